/*
 * Copies the compiled-in rows into a vector of entries on first use and builds an index over the
 * span from the lowest to the highest key. Look-ups by code unit go through that index, so their
 * cost does not depend on the number of rows. The look-up methods differ in what they return for a
 * key that is not there.
 */
#include "features/dubbing/models/dicts.h"

#include <algorithm>
#include <initializer_list>

namespace vemora {

namespace {

struct Row
{
    char16_t key;
    std::initializer_list<const char*> readings;
};

const Row kRows[] = {
#include "features/dubbing/models/dicts_data.inc"
};

} // namespace

int Dict::Map::indexOf(QChar key) const
{
    const char16_t c = key.unicode();
    // With keys from 0x4E00 to 0x4E05 the index has 6 slots, so 0x4E06 gives offset 6 and is
    // refused.
    if (c < m_first || size_t(c - m_first) >= m_index.size())
        return -1;
    return m_index[c - m_first];
}

const Dict::Entry* Dict::Map::entry(QChar key) const
{
    const int i = indexOf(key);
    return i < 0 ? nullptr : &m_entries[size_t(i)];
}

const QStringList* Dict::Map::find(QChar key) const
{
    const Entry* e = entry(key);
    return e ? &e->readings : nullptr;
}

QStringList Dict::Map::value(QChar key) const
{
    const QStringList* readings = find(key);
    return readings ? *readings : QStringList();
}

const Dict::Map& Dict::dict()
{
    static const Map map = [] {
        Map m;
        m.m_entries.reserve(std::size(kRows));
        char16_t lo = 0xFFFF;
        char16_t hi = 0;
        for (const Row& row : kRows) {
            QStringList readings;
            for (const char* r : row.readings)
                readings << QString::fromLatin1(r);
            m.m_entries.push_back({QChar(row.key), readings, QString(QChar(row.key))});
            lo = std::min(lo, row.key);
            hi = std::max(hi, row.key);
        }
        m.m_first = lo;
        m.m_index.assign(size_t(hi - lo) + 1, -1);
        // Slots of code units without a row keep -1. A key listed twice keeps both entries, but
        // look-ups find the later one.
        for (size_t i = 0; i < m.m_entries.size(); ++i)
            m.m_index[m.m_entries[i].key.unicode() - lo] = short(i);
        return m;
    }();
    return map;
}

} // namespace vemora
