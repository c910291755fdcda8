// Shape of the polyphone table.
#include "features/dubbing/models/dicts.h"

#include "gtest_qt_printers.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

using namespace vemora;

TEST(Dict, HoldsTheKeysInOrderWithTwoToSixReadings)
{
    const auto& entries = Dict::dict().entries();
    // A wrong size stops the test here, because indices up to 785 are read below.
    ASSERT_EQ(entries.size(), 786u);
    EXPECT_EQ(Dict::dict().size(), 786);
    // Ascending code points from 一 to 龟, then the four interjections.
    EXPECT_EQ(entries.front().key, QChar(0x4E00));
    EXPECT_EQ(entries[781].key, QChar(0x9F9F));
    // Stops at index 781, since the four interjections after it follow an order of their own.
    // Strictly ascending also means that no key repeats in this range.
    for (size_t i = 1; i < 782; ++i)
        EXPECT_LT(entries[i - 1].key.unicode(), entries[i].key.unicode()) << i;
    const QChar tail[] = {entries[782].key, entries[783].key, entries[784].key, entries[785].key};
    EXPECT_EQ(QString(tail, 4), QStringLiteral(u"嗯呃哦啊"));

    // The marker pattern is the wider one: it accepts tone 0 and no letters at all. A reading
    // needs at least one letter and a tone from 1 to 5, so hang2 must also fit as [=hang2].
    const QRegularExpression marker(QStringLiteral("^\\[=[a-z]*[0-5]\\]$"));
    const QRegularExpression reading(QStringLiteral("^[a-z]+[1-5]$"));
    QSet<QChar> keys;
    for (const auto& entry : entries) {
        SCOPED_TRACE(QString(entry.key).toStdString());
        keys.insert(entry.key);
        EXPECT_GE(entry.readings.size(), 2);
        EXPECT_LE(entry.readings.size(), 6);
        // A set drops repeats, so equal sizes mean that no reading is offered twice for one key.
        EXPECT_EQ(QSet<QString>(entry.readings.begin(), entry.readings.end()).size(), entry.readings.size());
        for (const QString& r : entry.readings) {
            EXPECT_TRUE(reading.match(r).hasMatch()) << r.toStdString();
            EXPECT_TRUE(marker.match(QStringLiteral("[=") + r + u']').hasMatch());
        }
        // Compares addresses: find has to return the list stored in this very entry, not a copy or
        // another key's list.
        EXPECT_EQ(Dict::dict().find(entry.key), &entry.readings);
    }
    // Covers the interjections too, which the ascending check left out.
    EXPECT_EQ(keys.size(), 786);
}

TEST(Dict, HoldsTheTableTotals)
{
    // Keys by number of readings, all readings, and keys with a neutral reading.
    std::map<qsizetype, int> byCount;
    int readings = 0;
    int neutralKeys = 0;
    for (const auto& entry : Dict::dict().entries()) {
        ++byCount[entry.readings.size()];
        readings += int(entry.readings.size());
        // Adds 0 or 1, so a key counts once however many of its readings are neutral.
        neutralKeys += std::any_of(entry.readings.begin(), entry.readings.end(),
                                   [](const QString& r) { return r.endsWith(u'5'); });
    }
    // The figures support each other: 691 + 80 + 12 + 2 + 1 is 786 keys, and 1382 + 240 + 48 + 10
    // + 6 is 1686 readings. A change to the table has to keep both sums in step.
    const std::map<qsizetype, int> expected{{2, 691}, {3, 80}, {4, 12}, {5, 2}, {6, 1}};
    EXPECT_EQ(byCount, expected);
    EXPECT_EQ(readings, 1686);
    EXPECT_EQ(neutralKeys, 45);
}

TEST(Dict, KeepsTheFixedRowsInMenuOrder)
{
    const struct
    {
        char16_t key;
        // Position counted from 1, so 一 with 1 sits at index 0 and 啊 with 786 at index 785.
        int entry;
        QStringList readings;
    } rows[] = {
        {u'一', 1, {"yi1", "yi4", "yi2"}},
        {u'个', 7, {"ge5", "ge3", "ge4"}},
        {u'为', 9, {"wei2", "wei4"}},
        {u'么', 11, {"me5", "ma5", "mo2", "yao1"}},
        {u'乐', 12, {"le4", "yue4"}},
        {u'了', 16, {"le5", "liao3", "liao4"}},
        {u'传', 30, {"zhuan4", "chuan2"}},
        {u'叉', 102, {"cha1", "cha2", "cha3", "cha4"}},
        {u'和', 138, {"he2", "he4", "hu2", "huo2", "huo4"}},
        {u'哪', 155, {"na3", "na5", "ne2", "nei3"}},
        {u'地', 196, {"di4", "de5"}},
        {u'好', 222, {"hao3", "hao4"}},
        {u'差', 248, {"cha4", "cha1", "chai1", "ci1"}},
        {u'得', 265, {"de2", "de5", "dei3"}},
        {u'恶', 273, {"e4", "e3", "wu1", "wu4"}},
        {u'拉', 295, {"la1", "la2", "la3", "la4"}},
        {u'数', 335, {"shu3", "shu4", "shuo4"}},
        {u'朴', 351, {"piao2", "po1", "po4", "pu3"}},
        {u'欸', 383, {"ei1", "ei2", "ei4", "ei3"}},
        {u'的', 474, {"de5", "di2", "di4"}},
        {u'着', 484, {"zhe5", "zhao1", "zhao2", "zhuo2"}},
        {u'落', 609, {"la4", "lao4", "luo1", "luo4"}},
        {u'行', 640, {"hang2", "xing2"}},
        {u'诶', 666, {"ei1", "ei2", "ei3", "ei4"}},
        {u'调', 668, {"diao4", "tiao2"}},
        {u'还', 697, {"hai2", "huan2"}},
        {u'都', 708, {"dou1", "du1"}},
        {u'重', 712, {"chong2", "zhong4"}},
        {u'长', 738, {"chang2", "zhang3"}},
        {u'嗯', 783, {"en4", "en2", "en3", "eng2", "eng3", "eng4"}},
        {u'哦', 785, {"o1", "o2", "e2", "o4"}},
        {u'啊', 786, {"a1", "a2", "a3", "a4", "a5"}},
    };
    const auto& entries = Dict::dict().entries();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry);
        EXPECT_EQ(entries[size_t(row.entry - 1)].key, QChar(row.key));
        // Lists are compared in order, so a row with the right readings in another sequence fails.
        EXPECT_EQ(Dict::dict().value(QChar(row.key)), row.readings);
    }
}

TEST(Dict, LooksUpOnlyKeys)
{
    // Includes U+4DFF, directly below the first key U+4E00, and a lone high surrogate, which is
    // what a lookup by single code unit meets in a character outside the basic plane. A missing
    // key yields an empty list.
    for (const char16_t c : {u'银', u'你', u'a', u'\0', u'\uFFFF', u'\u4DFF', char16_t(0xD842)}) {
        EXPECT_FALSE(Dict::dict().contains(QChar(c)));
        EXPECT_TRUE(Dict::dict().value(QChar(c)).isEmpty());
    }
    EXPECT_TRUE(Dict::dict().contains(QChar(u'行')));
}
