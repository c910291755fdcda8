#include "shared/widgets/vemora_root_view.h"

#include <QStackedLayout>

namespace vemora {

Vemora::Vemora(Container& container, QWidget* parent) : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("Vemora"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    setContent(new QWidget);
}

void Vemora::setContent(QWidget* page)
{
    if (m_content) {
        m_stack->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = page;
    if (page) {
        m_stack->addWidget(page);
        m_stack->setCurrentWidget(page);
    }
}

} // namespace vemora
