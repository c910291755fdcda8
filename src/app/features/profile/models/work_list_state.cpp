/*
 * Writes a list state as one line of text, testing the variant's alternatives in turn and
 * shortening the works to their ids.
 */
#include "features/profile/models/work_list_state.h"

namespace vemora {

QString toString(const WorkListState& state)
{
    using namespace work_list_state;
    if (std::holds_alternative<Initial>(state))
        return QStringLiteral("WorkListState.initial()");
    if (std::holds_alternative<Loading>(state))
        return QStringLiteral("WorkListState.loading()");
    if (const auto* e = std::get_if<Error>(&state))
        return QStringLiteral("WorkListState.error(message: %1)").arg(e->message);
    // The three tests above leave Loaded as the alternative held here.
    const auto& l = std::get<Loaded>(state);
    QStringList ids;
    for (const Work& w : l.works)
        ids << w.id;
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    // One arg() call fills in all six values, so a "%2" inside an id is not taken for a
    // placeholder.
    return QStringLiteral("WorkListState.loaded(works: [%1], hasMore: %2, nextCursor: %3, isLoadingMore: %4, "
                          "isSelectMode: %5, selectedIds: {%6})")
        .arg(ids.join(QStringLiteral(", ")), flag(l.hasMore), l.nextCursor.value_or(QStringLiteral("null")),
             flag(l.isLoadingMore), flag(l.isSelectMode), l.selectedIds.join(QStringLiteral(", ")));
}

} // namespace vemora
