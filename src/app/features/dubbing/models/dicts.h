#pragma once

#include <QChar>
#include <QStringList>

#include <vector>

namespace vemora {

// The fixed dictionary of polyphonic characters: each key is one UTF-16 code
// unit, each value its readings (pinyin with a tone digit) in the order the
// correction menu offers them. Compiled in; built once at first use.
class Dict
{
public:
    struct Entry
    {
        QChar key;
        QStringList readings;
        QString text; // the key as a one-character text
    };

    // Ordered view of the table with map-style look-up.
    class Map
    {
    public:
        bool contains(QChar key) const { return indexOf(key) >= 0; }
        // The readings of `key`; empty when it is not a key.
        QStringList value(QChar key) const;
        const QStringList* find(QChar key) const;
        // The entry of `key`, or nullptr.
        const Entry* entry(QChar key) const;
        qsizetype size() const { return qsizetype(m_entries.size()); }
        // Entries in dictionary order.
        const std::vector<Entry>& entries() const { return m_entries; }

    private:
        friend class Dict;
        int indexOf(QChar key) const;

        std::vector<Entry> m_entries;
        char16_t m_first = 0;
        std::vector<short> m_index; // code unit - m_first -> entry, or -1
    };

    static const Map& dict();
};

} // namespace vemora
