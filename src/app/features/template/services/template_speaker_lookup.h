#pragma once

#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QSet>

#include <memory>

namespace vemora {

// Fetches the missing speakers of template cards: one request per id while it
// is on its way, and none again for an id that failed until a template list
// loads a new first page (forgetFailures). Keeps re-rendered lists from
// sending a request per card and per render.
class TemplateSpeakerLookup {
public:
    explicit TemplateSpeakerLookup(Container& container) : m_container(container) {}
    ~TemplateSpeakerLookup() { *m_alive = false; }

    // Starts a lookup of `id` unless it is below 1, cached, on its way or failed.
    void request(qint64 id);
    void forgetFailures() { m_failed.clear(); }
    // Fetches the missing speakers among `ids` in one request (the speaker
    // cache's preload); cards asking for them meanwhile send nothing. Ids the
    // answer did not bring are then asked one by one.
    QCoro::Task<> preload(QList<qint64> ids);

    bool isPending(qint64 id) const { return m_pending.contains(id); }
    bool hasFailed(qint64 id) const { return m_failed.contains(id); }

private:
    QCoro::Task<> fetch(qint64 id);

    Container& m_container;
    QSet<qint64> m_pending;
    QSet<qint64> m_failed;
    // Answers that arrive after the container has ended touch nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

extern const Provider<TemplateSpeakerLookup> templateSpeakerLookupProvider;

} // namespace vemora
