#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace vemora {

// The record of pages open on the root navigator, oldest first, and the page
// taken as the current one.
class PageControl {
public:
    static void onPageStart(const std::optional<QString>& name);
    static void onPageEnd(const std::optional<QString>& name);
    static void onPageResume(const std::optional<QString>& name);

    static const std::vector<std::optional<QString>>& pageList() { return s_pageList; }
    static const std::optional<QString>& currentPage() { return s_currentPage; }
    static void reset();

private:
    static void endPage();
    static inline std::vector<std::optional<QString>> s_pageList;
    static inline std::optional<QString> s_currentPage;
};

} // namespace vemora
