#pragma once

#include "features/speaker/models/speaker_state.h"
#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace vemora {

// The process-wide cache of speakers and categories. No operation throws or
// shows anything; failures leave the state as described per operation.
class SpeakerNotifier : public StateNotifier<SpeakerState> {
    Q_OBJECT
public:
    explicit SpeakerNotifier(Container& container) : m_container(container) {}

    // Fetches the categories unless they are loaded.
    QCoro::Task<> loadCategories();
    // Fetches the categories again.
    QCoro::Task<> refreshCategories();
    // The first page of a category (also with `refresh`), or its next page.
    QCoro::Task<> loadSpeakers(QString categoryId, bool refresh = false);
    // Fetches, in one request, the listed speakers that are not cached yet.
    QCoro::Task<> preloadSpeakers(QList<qint64> ids);
    // The cached speaker, else fetched and cached.
    QCoro::Task<std::optional<Speaker>> getSpeaker(qint64 id);
    // The first speaker of the first category.
    QCoro::Task<std::optional<Speaker>> getDefaultSpeaker();

private:
    QCoro::Task<> fetchCategories(bool logged);
    void putSpeakers(const QList<Speaker>& speakers);

    Container& m_container;
    quint64 m_categoryRequest = 0;
};

extern const Provider<SpeakerNotifier> speakerProvider;

} // namespace vemora
