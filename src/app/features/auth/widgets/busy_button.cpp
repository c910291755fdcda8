#include "features/auth/widgets/busy_button.h"

#include "shared/widgets/spinner.h"

#include <QFontMetrics>

namespace vemora {

BusyButton::BusyButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setMinimumHeight(46);
    setCursor(Qt::PointingHandCursor);
    m_spinner = new Spinner(16, 2.0, this);
    m_spinner->setColor(Qt::white);
    m_spinner->hide();
}

void BusyButton::setBusy(bool busy, const QString& text)
{
    m_busy = busy;
    setText(text);
    setEnabled(!busy);
    m_spinner->setVisible(busy);
    placeSpinner();
}

void BusyButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    placeSpinner();
}

void BusyButton::placeSpinner()
{
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    const int x = (width() - textWidth) / 2 - m_spinner->width() - 8;
    m_spinner->move(std::max(0, x), (height() - m_spinner->height()) / 2);
}

} // namespace vemora
