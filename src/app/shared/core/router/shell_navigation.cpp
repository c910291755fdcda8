/*
 * Builds the shell's branch pages lazily and switches between them in one stacked widget. A branch
 * is built on its first visit and then reused, so its state survives a switch.
 */
#include "shared/core/router/app_router.h"

#include <QStackedWidget>

namespace vemora {

ShellNavigation::ShellNavigation(std::vector<BranchBuilder> builders, std::vector<QString> paths, QObject* parent)
    : QObject(parent), m_builders(std::move(builders)), m_paths(std::move(paths)), m_pages(m_builders.size())
{
}

QStackedWidget* ShellNavigation::branchView()
{
    if (!m_view) {
        m_view = new QStackedWidget;
        m_view->setObjectName(QStringLiteral("ShellBranches"));
        ensureBuilt(m_current);
    }
    return m_view;
}

void ShellNavigation::ensureBuilt(int index)
{
    if (!m_view)
        return;
    if (!m_pages[index]) {
        QWidget* page = m_builders[index]();
        m_pages[index] = page;
        m_view->addWidget(page);
    }
    m_view->setCurrentWidget(m_pages[index]);
}

void ShellNavigation::goBranch(int index)
{
    if (index < 0 || index >= branchCount())
        return;
    const bool changed = index != m_current;
    // Stored even while there is no view: ensureBuilt then returns at once, and branchView later
    // builds this branch first.
    m_current = index;
    ensureBuilt(index);
    // Emitted after the switch, and not when the current branch is chosen again.
    if (changed)
        emit currentIndexChanged(index);
}

QWidget* ShellNavigation::branchPage(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_pages.size()))
        return nullptr;
    return m_pages[index];
}

} // namespace vemora
