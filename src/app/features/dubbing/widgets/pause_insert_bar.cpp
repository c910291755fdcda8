/*
 * Offers one button for a break of 0 and one for 0.3, and a third, shown on request, that ends
 * editing and asks for a preview. Both break buttons go through addBreak(), which lets
 * TextControllerUtils change the controller and passes a refusal for length on as a toast request.
 * The controller is watched, not owned.
 */
#include "features/dubbing/widgets/pause_insert_bar.h"

#include "utils/text_controller.h"
#include "utils/text_editing_controller.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace vemora {

PauseInsertBar::PauseInsertBar(TextEditingController* controller, bool showDoneButton, QWidget* parent)
    : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("pauseInsertBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->addWidget(new QLabel(QStringLiteral("停顿控制"), this));

    auto* noPause = new QPushButton(QStringLiteral("不要停"), this);
    noPause->setObjectName(QStringLiteral("noPauseButton"));
    auto* pause = new QPushButton(QStringLiteral("停0.3秒"), this);
    pause->setObjectName(QStringLiteral("pauseButton"));
    m_doneButton = new QPushButton(QStringLiteral("完成并试听"), this);
    m_doneButton->setObjectName(QStringLiteral("doneAndPlayButton"));
    m_doneButton->setDefault(true);
    // A click leaves the keyboard in the editor, at its cursor; Tab reaches them.
    for (QPushButton* b : {noPause, pause, m_doneButton})
        b->setFocusPolicy(Qt::TabFocus);

    row->addWidget(noPause);
    row->addWidget(pause);
    row->addStretch(1);
    row->addWidget(m_doneButton);
    // Has to follow the creation of the button, which the setter uses without a check.
    setShowDoneButton(showDoneButton);

    connect(noPause, &QPushButton::clicked, this, [this] { addBreak(0); });
    connect(pause, &QPushButton::clicked, this, [this] { addBreak(0.3); });
    connect(m_doneButton, &QPushButton::clicked, this, [this] {
        // The click itself leaves the focus in the editor, so it is taken away here, before
        // listeners of doneAndPlay run.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        emit doneAndPlay();
    });
}

void PauseInsertBar::setShowDoneButton(bool show)
{
    m_doneButton->setVisible(show);
}

void PauseInsertBar::addBreak(double time)
{
    // The QPointer turns null when the controller is destroyed, so a later click does nothing.
    if (!m_controller)
        return;
    if (TextControllerUtils::addBreak(*m_controller, time) == TextControllerUtils::BreakOutcome::tooLong)
        emit toastRequested(TextControllerUtils::breakTooLongMessage);
}

} // namespace vemora
