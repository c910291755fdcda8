/*
 * Checks how the record of open pages and the current page follow page starts, ends and resumes,
 * first through direct calls and then through a navigator observer that turns route changes into
 * them. The record is shared by the whole process, so each test resets it before its first event.
 * After that the tests compare the ordered list and the current page, where an empty optional
 * stands for a page without a name or for no page at all.
 */
#include "shared/core/router/page_control.h"
#include "shared/core/router/route_navigator_observer.h"

#include <gtest/gtest.h>

using namespace vemora;

namespace {
// A null pointer in the list gives an empty optional, so names({"A", nullptr}) is "A" followed by
// an unnamed page.
std::vector<std::optional<QString>> names(std::initializer_list<const char*> list)
{
    std::vector<std::optional<QString>> out;
    for (const char* n : list)
        out.push_back(n ? std::optional<QString>(QString::fromLatin1(n)) : std::nullopt);
    return out;
}
} // namespace

TEST(PageControl, PushPopAndReplaceKeepTheRecord)
{
    PageControl::reset();
    PageControl::onPageStart(QStringLiteral("A"));
    PageControl::onPageStart(QStringLiteral("B"));
    EXPECT_EQ(PageControl::pageList(), names({"A", "B"}));
    EXPECT_EQ(PageControl::currentPage(), QStringLiteral("B"));

    // Popping B: end B, resume A.
    PageControl::onPageEnd(QStringLiteral("B"));
    PageControl::onPageResume(QStringLiteral("A"));
    EXPECT_EQ(PageControl::pageList(), names({"A"}));
    EXPECT_EQ(PageControl::currentPage(), QStringLiteral("A"));

    // Replacing A by C.
    PageControl::onPageEnd(QStringLiteral("A"));
    PageControl::onPageStart(QStringLiteral("C"));
    EXPECT_EQ(PageControl::pageList(), names({"C"}));
    EXPECT_EQ(PageControl::currentPage(), QStringLiteral("C"));
}

TEST(PageControl, UnnamedPagesAndUnknownEnds)
{
    PageControl::reset();
    PageControl::onPageStart(QStringLiteral("A"));
    // An unnamed page is recorded but does not become current; the current one ends.
    PageControl::onPageStart(std::nullopt);
    EXPECT_EQ(PageControl::pageList(), names({"A", nullptr}));
    EXPECT_EQ(PageControl::currentPage(), std::nullopt);
    // Ending a page that is not there changes nothing; the last occurrence goes.
    PageControl::onPageEnd(QStringLiteral("X"));
    PageControl::onPageStart(QStringLiteral("A"));
    // The list is A, unnamed, A at this point; the later A goes and the first one keeps its place
    // ahead of the unnamed page.
    PageControl::onPageEnd(QStringLiteral("A"));
    EXPECT_EQ(PageControl::pageList(), names({"A", nullptr}));
    PageControl::onPageResume(std::nullopt);
    EXPECT_EQ(PageControl::currentPage(), std::nullopt);
}

TEST(RouteNavigatorObserver, FeedsPageControl)
{
    PageControl::reset();
    RouteNavigatorObserver observer;
    const RouteInfo a{QStringLiteral("A"), QStringLiteral("/a")};
    const RouteInfo b{QStringLiteral("B"), QStringLiteral("/b")};
    const RouteInfo c{QStringLiteral("C"), QStringLiteral("/c")};
    observer.didPush(a, std::nullopt);
    observer.didPush(b, a);
    observer.didPop(b, a);
    EXPECT_EQ(PageControl::pageList(), names({"A"}));
    EXPECT_EQ(PageControl::currentPage(), QStringLiteral("A"));
    // The new route comes first and the old one second.
    observer.didReplace(c, a);
    EXPECT_EQ(PageControl::pageList(), names({"C"}));
    EXPECT_EQ(PageControl::currentPage(), QStringLiteral("C"));
    // With no previous route to resume, the list empties and no page is current.
    observer.didRemove(c, std::nullopt);
    EXPECT_TRUE(PageControl::pageList().empty());
    EXPECT_EQ(PageControl::currentPage(), std::nullopt);
}
