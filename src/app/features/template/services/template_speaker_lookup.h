#pragma once

#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QSet>

namespace vemora {

// Fetches the missing speakers of template cards: one request per id while it
// is on its way, and none again for an id that failed until a template list
// loads a new first page (forgetFailures). Keeps re-rendered lists from
// sending a request per card and per render.
class TemplateSpeakerLookup {
public:
    explicit TemplateSpeakerLookup(Container& container) : m_container(container) {}

    // Starts a lookup of `id` unless it is below 1, cached, on its way or failed.
    void request(qint64 id);
    void forgetFailures() { m_failed.clear(); }

    bool isPending(qint64 id) const { return m_pending.contains(id); }
    bool hasFailed(qint64 id) const { return m_failed.contains(id); }

private:
    QCoro::Task<> fetch(qint64 id);

    Container& m_container;
    QSet<qint64> m_pending;
    QSet<qint64> m_failed;
};

extern const Provider<TemplateSpeakerLookup> templateSpeakerLookupProvider;

} // namespace vemora
