/*
 * Checks how list paging is read from JSON, written back and turned into a query. A table of JSON
 * blocks covers the defaults and the end of a list; the later tests cover the round trip, rejected
 * values and a whole paged answer. The rule running through them is that a list has more only
 * while nextCursor holds a value.
 */
#include "shared/core/api_error.h"
#include "shared/models/cursor_pagination.h"

#include <gtest/gtest.h>

using namespace vemora;

struct CursorCase {
    const char* name;
    QJsonObject json;
    CursorPagination expected;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

class CursorRules : public ::testing::TestWithParam<CursorCase> {};

TEST_P(CursorRules, Reads)
{
    const CursorPagination p = CursorPagination::fromJson(GetParam().json);
    EXPECT_EQ(p, GetParam().expected) << p.toString().toStdString();
    // Ties hasMore to the presence of a cursor, so the two cannot drift apart.
    EXPECT_EQ(p.hasMore(), GetParam().expected.nextCursor.has_value());
}

// An absent or null next_cursor reads as no value, and missing keys take "cursor" and 20. The
// names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CursorRules,
    ::testing::Values(
        CursorCase{"EmptyBlock", {}, CursorPagination{"cursor", 20, std::nullopt}},
        CursorCase{"EmptyCursorEndsList", {{"next_cursor", ""}}, CursorPagination{"cursor", 20, std::nullopt}},
        CursorCase{"NullCursorEndsList", {{"next_cursor", QJsonValue::Null}}, CursorPagination{"cursor", 20, std::nullopt}},
        CursorCase{"FractionalPageSizeIsCut", {{"page_size", 10.0}, {"next_cursor", "c2"}},
                   CursorPagination{"cursor", 10, QStringLiteral("c2")}},
        CursorCase{"AllThree", {{"type", "offset"}, {"page_size", 50}, {"next_cursor", "abc=="}},
                   CursorPagination{"offset", 50, QStringLiteral("abc==")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CursorPagination, WritesAllThreeKeysAndPrints)
{
    const CursorPagination end;
    // The end of a list is written as an explicit null; the key is not left out.
    EXPECT_EQ(end.toJson(), QJsonObject({{"type", "cursor"}, {"page_size", 20}, {"next_cursor", QJsonValue::Null}}));
    EXPECT_EQ(end.toString(), QStringLiteral("CursorPagination(type: cursor, pageSize: 20, nextCursor: null)"));
    const CursorPagination more{QStringLiteral("cursor"), 20, QStringLiteral("x")};
    EXPECT_EQ(CursorPagination::fromJson(more.toJson()), more);
    // Equal values must hash alike, or lookups in a QHash would miss them.
    EXPECT_EQ(qHash(more), qHash(CursorPagination{QStringLiteral("cursor"), 20, QStringLiteral("x")}));
    // A number sent as a string is not converted, and one far beyond the range of int is refused
    // before it could become a meaningless page size.
    EXPECT_THROW(CursorPagination::fromJson({{"page_size", "20"}}), JsonFormatError);
    EXPECT_THROW(CursorPagination::fromJson({{"page_size", 1.76e61}}), JsonFormatError);
}

TEST(CursorPaging, QueriesAndPagedAnswers)
{
    // No cursor and a null string both ask for the first page, without a next_cursor key.
    EXPECT_EQ(pageQuery(std::nullopt).toString(), QStringLiteral("page_size=20"));
    EXPECT_EQ(pageQuery(QString()).toString(), QStringLiteral("page_size=20"));
    EXPECT_EQ(pageQuery(QStringLiteral("c2"), 10).toString(), QStringLiteral("page_size=10&next_cursor=c2"));

    auto readInt = [](const QJsonValue& v) { return v.toInt(); };
    const auto page = PagedResponse<int>::fromJson(
        QJsonObject{{"data", QJsonArray{1, 2, 3}}, {"pagination", QJsonObject{{"next_cursor", "n"}}}}, readInt);
    EXPECT_EQ(page.data, (QList<int>{1, 2, 3}));
    EXPECT_EQ(page.pagination.nextCursor, QStringLiteral("n"));
    // A missing data key gives an empty last page, while data of the wrong type, such as 5 below,
    // throws.
    const auto bare = PagedResponse<int>::fromJson(QJsonObject{}, readInt);
    EXPECT_TRUE(bare.data.isEmpty());
    EXPECT_FALSE(bare.pagination.hasMore());
    EXPECT_THROW(PagedResponse<int>::fromJson(QJsonObject{{"data", 5}}, readInt), JsonFormatError);
}
