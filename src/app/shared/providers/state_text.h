#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// The text forms of states, as their toString functions write them.
namespace vemora::state_text {

inline QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

inline QString optionalText(const std::optional<QString>& v) { return v.value_or(QStringLiteral("null")); }

// "[a, b]" of each element's toString().
template<typename T>
QString list(const QList<T>& values)
{
    QStringList items;
    for (const T& v : values)
        items << v.toString();
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// "<name>.loading()", "<name>.error(message: ...)" or "<name>.loaded(<fields>)"
// for a state that is one of the three; `fields` writes out the loaded one.
template<typename Loading, typename Error, typename Loaded, typename State, typename Fields>
QString loadState(const QString& name, const State& state, Fields fields)
{
    if (std::holds_alternative<Loading>(state))
        return name + QStringLiteral(".loading()");
    if (const auto* e = std::get_if<Error>(&state))
        return name + QStringLiteral(".error(message: ") + e->message + QLatin1Char(')');
    return name + QStringLiteral(".loaded(") + fields(std::get<Loaded>(state)) + QLatin1Char(')');
}

// The fields of a loaded page of a paged list: "<rowsName>: [...],
// isLoadingMore: ..., hasMore: ..., nextCursor: ...".
template<typename Loaded, typename T>
QString pagedFields(const QString& rowsName, const QList<T>& rows, const Loaded& loaded)
{
    return rowsName + QStringLiteral(": ") + list(rows) + QStringLiteral(", isLoadingMore: ")
        + flag(loaded.isLoadingMore) + QStringLiteral(", hasMore: ") + flag(loaded.hasMore)
        + QStringLiteral(", nextCursor: ") + optionalText(loaded.nextCursor);
}

} // namespace vemora::state_text
