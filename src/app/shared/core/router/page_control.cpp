/*
 * Tracks open page names and the current page in static state that the calls update in turn.
 */
#include "shared/core/router/page_control.h"

namespace vemora {

void PageControl::onPageStart(const std::optional<QString>& name)
{
    s_pageList.push_back(name);
    if (s_currentPage)
        endPage();
    if (name)
        s_currentPage = name;
}

void PageControl::onPageEnd(const std::optional<QString>& name)
{
    // Searches from the newest entry, so of home, dubbing, home the last home goes;
    // std::next(it).base() turns the reverse iterator into a forward one on the same element.
    for (auto it = s_pageList.rbegin(); it != s_pageList.rend(); ++it) {
        if (*it == name) {
            s_pageList.erase(std::next(it).base());
            break;
        }
    }
    if (s_currentPage && name && *s_currentPage == *name)
        endPage();
}

void PageControl::onPageResume(const std::optional<QString>& name)
{
    if (name)
        s_currentPage = name;
}

void PageControl::endPage() { s_currentPage.reset(); }

void PageControl::reset()
{
    s_pageList.clear();
    s_currentPage.reset();
}

} // namespace vemora
