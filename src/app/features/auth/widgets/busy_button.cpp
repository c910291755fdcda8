/*
 * A push button that shows a spinner to the left of its centred text while busy. setBusy() changes
 * text, enabled state and style, then recolours and places the spinner; resize, palette and style
 * events repeat the part they affect.
 */
#include "features/auth/widgets/busy_button.h"

#include "shared/widgets/spinner.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStyle>

namespace vemora {

BusyButton::BusyButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setMinimumHeight(46);
    setCursor(Qt::PointingHandCursor);
    m_spinner = new Spinner(16, 2.0, this);
    m_spinner->hide();
    followTextColour();
}

void BusyButton::setBusy(bool busy, const QString& text)
{
    m_busy = busy;
    setText(text);
    // Comes before followTextColour(), which picks the palette group by isEnabled().
    setEnabled(!busy);
    // The style sheet keeps a busy button's text readable on its faded fill;
    // the ring takes the same colour.
    if (property("busy").toBool() != busy) {
        // Style sheet rules that select on a dynamic property are not applied anew when it
        // changes; unpolish and polish force that.
        setProperty("busy", busy);
        style()->unpolish(this);
        style()->polish(this);
    }
    followTextColour();
    m_spinner->setVisible(busy);
    placeSpinner();
}

void BusyButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    placeSpinner();
}

void BusyButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        followTextColour();
}

void BusyButton::followTextColour()
{
    m_spinner->setColor(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
}

void BusyButton::placeSpinner()
{
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    // Example: width 300, text 60 and spinner 16 give 120 - 16 - 8 = 96. Long text would give a
    // negative x, which is held at 0.
    const int x = (width() - textWidth) / 2 - m_spinner->width() - 8;
    m_spinner->move(std::max(0, x), (height() - m_spinner->height()) / 2);
}

} // namespace vemora
