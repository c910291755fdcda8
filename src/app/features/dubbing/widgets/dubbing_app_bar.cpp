/*
 * Lays out a fixed-height row with a back button, a title and a help button, and turns clicks on
 * the two buttons into the callbacks given at construction. Everything is set up in the
 * constructor.
 */
#include "features/dubbing/widgets/dubbing_app_bar.h"

#include "features/dubbing/widgets/icon_text_button.h"

#include <QHBoxLayout>
#include <QLabel>

namespace vemora {

DubbingAppBar::DubbingAppBar(std::function<void()> onBack, std::function<void()> onHelp, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DubbingAppBar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 8, 0);
    m_back = new IconTextButton(QStringLiteral(":/assets/svgs/ic_back_arrow.svg"), QString(),
                                IconTextButton::Layout::horizontal, 24);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setTone(IconTextButton::Tone::text);
    // The button has an icon but no text, so this name is what a screen reader can announce.
    m_back->setAccessibleName(QStringLiteral("返回"));
    m_back->setFixedSize(44, 44);
    auto* title = new QLabel(QStringLiteral("配音制作"));
    title->setObjectName(QStringLiteral("dubbingTitle"));
    QFont font = title->font();
    font.setPixelSize(18);
    title->setFont(font);
    m_help = new IconTextButton(QStringLiteral(":/assets/svgs/ic_help_circle.svg"), QStringLiteral("使用教程"),
                                IconTextButton::Layout::horizontal, 16);
    m_help->setObjectName(QStringLiteral("helpButton"));
    m_help->setTone(IconTextButton::Tone::text);
    layout->addWidget(m_back);
    layout->addWidget(title);
    // Takes up the spare width, which keeps the title beside the back button and pushes help to
    // the right edge.
    layout->addStretch();
    layout->addWidget(m_help);
    // The callback is copied into the connection and may be empty; a click then does nothing.
    connect(m_back, &QAbstractButton::clicked, this, [onBack] {
        if (onBack)
            onBack();
    });
    connect(m_help, &QAbstractButton::clicked, this, [onHelp] {
        if (onHelp)
            onHelp();
    });
}

} // namespace vemora
