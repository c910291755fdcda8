/*
 * Fills a scroll area with placeholder cards in skeleton mode for display while real templates
 * load. Scroll bars, focus and mouse input are turned off, so the list is purely visual.
 */
#include "features/template/widgets/template_skeleton_list.h"

#include "features/template/widgets/template_list_item.h"

#include <QFrame>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace vemora {

TemplateSkeletonList::TemplateSkeletonList(Container& container, QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("TemplateSkeletonList"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget;
    content->setProperty("templateListBackground", true);
    content->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);
    for (int i = 0; i < kRowCount; ++i) {
        // Dividers go between cards only: six cards get five.
        if (i > 0) {
            auto* divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            layout->addWidget(divider);
        }
        auto* card = new TemplateListItem(container, Template::placeholder(), {}, QString(), 2);
        card->setSkeleton(true);
        layout->addWidget(card);
    }
    layout->addStretch(1);
    setWidget(content);
    // Applies to the viewport's children too, so taps don't reach the cards' buttons.
    viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Ignoring the event stops this list from scrolling and lets a parent widget handle the wheel.
void TemplateSkeletonList::wheelEvent(QWheelEvent* event) { event->ignore(); }

} // namespace vemora
