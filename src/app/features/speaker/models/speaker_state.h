#pragma once

#include "features/speaker/models/speaker.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace vemora {

// The paging position of one speaker category.
struct CategoryLoadState {
    QList<qint64> speakerIds;
    std::optional<QString> nextCursor;
    bool hasMore = true;
    bool isLoading = false;

    bool operator==(const CategoryLoadState&) const = default;
};

// The process-wide cache of speakers and speaker categories. Speakers are
// shared between states, never copied.
struct SpeakerState {
    QMap<qint64, std::shared_ptr<const Speaker>> speakers;
    QList<SpeakerCategory> categories;
    QMap<QString, CategoryLoadState> categoryStates;
    bool isCategoriesLoading = false;
    std::optional<QString> categoriesError;

    bool operator==(const SpeakerState& other) const;

    bool isCategoriesLoaded() const
    {
        return !isCategoriesLoading && !categoriesError && !categories.isEmpty();
    }
    std::optional<CategoryLoadState> getCategoryState(const QString& categoryId) const;
    QList<Speaker> getSpeakersForCategory(const QString& categoryId) const;
    std::optional<Speaker> speaker(qint64 id) const;
};

} // namespace vemora
