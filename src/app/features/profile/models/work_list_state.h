#pragma once

#include "features/profile/models/work.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace vemora {

namespace work_list_state {
// Nothing asked for yet.
struct Initial {
    bool operator==(const Initial&) const = default;
};
// The first load runs and no list is on screen.
struct Loading {
    bool operator==(const Loading&) const = default;
};
// A list is on screen.
struct Loaded {
    QList<Work> works;
    bool hasMore = false;
    std::optional<QString> nextCursor;
    bool isLoadingMore = false;
    bool isSelectMode = false;
    QStringList selectedIds; // a set kept in insertion order

    bool operator==(const Loaded&) const = default;
};
// The last first-page load failed.
struct Error {
    QString message;
    bool operator==(const Error&) const = default;
};
} // namespace work_list_state

// The paged list of finished works or of drafts.
using WorkListState = std::variant<work_list_state::Initial, work_list_state::Loading, work_list_state::Loaded,
                                   work_list_state::Error>;

QString toString(const WorkListState& state);

} // namespace vemora
