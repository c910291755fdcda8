/*
 * Compares cached states and joins category entries with the speakers they refer to. An entry
 * holds ids in page order while the speakers sit in one map keyed by id, so a category read looks
 * each id up there.
 */
#include "features/speaker/models/speaker_state.h"

namespace vemora {

bool SpeakerState::operator==(const SpeakerState& other) const
{
    if (speakers.size() != other.speakers.size())
        return false;
    // Both maps iterate in ascending key order, and the size check above keeps jt from running
    // past its end.
    for (auto it = speakers.cbegin(), jt = other.speakers.cbegin(); it != speakers.cend(); ++it, ++jt) {
        if (it.key() != jt.key())
            return false;
        // Distinct pointers still count as equal when the speakers behind them are equal.
        if (it.value() != jt.value() && !(it.value() && jt.value() && *it.value() == *jt.value()))
            return false;
    }
    return categories == other.categories && categoryStates == other.categoryStates
        && isCategoriesLoading == other.isCategoriesLoading && categoriesError == other.categoriesError;
}

std::optional<CategoryLoadState> SpeakerState::getCategoryState(const QString& categoryId) const
{
    auto it = categoryStates.constFind(categoryId);
    if (it == categoryStates.cend())
        return std::nullopt;
    return *it;
}

QList<Speaker> SpeakerState::getSpeakersForCategory(const QString& categoryId) const
{
    QList<Speaker> list;
    auto it = categoryStates.constFind(categoryId);
    if (it == categoryStates.cend())
        return list;
    for (qint64 id : it->speakerIds) {
        // An id with no cached speaker is skipped, so the result can be shorter than speakerIds.
        if (auto s = speakers.value(id))
            list.append(*s);
    }
    return list;
}

std::optional<Speaker> SpeakerState::speaker(qint64 id) const
{
    if (auto s = speakers.value(id))
        return *s;
    return std::nullopt;
}

} // namespace vemora
