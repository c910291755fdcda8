/*
 * Builds the title bar of a page and the column it heads. The callback decides the shape of the
 * bar: with one, the back button and an equally wide spacer frame the title; without one, both are
 * hidden and the title takes the whole width.
 */
#include "shared/widgets/app_bar.h"

#include "shared/theme/focus_ring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace vemora {

QToolButton* makeBackButton()
{
    auto* back = new QToolButton;
    back->setObjectName(QStringLiteral("backButton"));
    back->setText(QStringLiteral("‹"));
    // The arrow is all a sighted user sees; everyone else hears what it does.
    back->setAccessibleName(QStringLiteral("返回"));
    back->setToolTip(QStringLiteral("返回"));
    back->setFocusPolicy(Qt::StrongFocus);
    back->setAutoRaise(true);
    back->setFixedWidth(40);
    FocusRing::setShape(back, 6);
    return back;
}

AppBar::AppBar(const QString& title, std::function<void()> onBack, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AppBar"));
    setProperty("appBar", true);
    // A plain QWidget subclass paints no style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(48);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    auto* back = makeBackButton();
    back->setCursor(Qt::PointingHandCursor);
    back->setVisible(static_cast<bool>(onBack));
    // Calling an empty std::function throws, so the click is connected only when there is a
    // callback.
    if (onBack)
        connect(back, &QToolButton::clicked, this, [onBack] { onBack(); });
    m_title = new QLabel(title);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("appBarTitle"));
    m_title->setProperty("appBarTitle", true);
    m_title->setAlignment(Qt::AlignCenter);
    // Balances the back button so the title sits in the middle; a bar without
    // one (a tab's root) needs neither.
    auto* balance = new QWidget;
    // Has to equal the fixed width of the back button, or the centred title shifts by half the
    // difference.
    balance->setFixedWidth(40);
    balance->setVisible(static_cast<bool>(onBack));
    layout->addWidget(back);
    layout->addWidget(m_title, 1);
    layout->addWidget(balance);
}

QString AppBar::title() const { return m_title->text(); }

QVBoxLayout* addAppBarColumn(QWidget* page, const QString& title, std::function<void()> onBack)
{
    // `page` must not have a layout yet: Qt refuses to install a second one.
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AppBar(title, std::move(onBack)));
    return layout;
}

} // namespace vemora
