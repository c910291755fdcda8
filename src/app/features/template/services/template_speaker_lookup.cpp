/*
 * Tracks which speaker ids are being fetched and which failed, so that repeated requests from
 * cards cost nothing. An id stays in m_pending until its answer, then is either in the speaker
 * cache or in m_failed.
 */
#include "features/template/services/template_speaker_lookup.h"

#include "features/speaker/providers/speaker_provider.h"
#include "shared/core/detached_task.h"

namespace vemora {

void TemplateSpeakerLookup::request(qint64 id)
{
    if (id < 1 || m_pending.contains(id) || m_failed.contains(id))
        return;
    if (m_container.read(speakerProvider)->state().speakers.contains(id))
        return;
    detach(fetch(id));
}

QCoro::Task<> TemplateSpeakerLookup::fetch(qint64 id)
{
    // Runs before the first wait, so the id is pending by the time request returns.
    m_pending.insert(id);
    // A copy of the pointer, since this object may be gone after the wait; the flag must be tested
    // before any member is touched.
    const std::shared_ptr<bool> alive = m_alive;
    auto speakers = m_container.read(speakerProvider);
    const auto speaker = co_await speakers->getSpeaker(id);
    if (!*alive)
        co_return;
    m_pending.remove(id);
    if (!speaker)
        m_failed.insert(id);
}

QCoro::Task<> TemplateSpeakerLookup::preload(QList<qint64> ids)
{
    auto speakers = m_container.read(speakerProvider);
    QList<qint64> asked;
    for (qint64 id : std::as_const(ids)) {
        // Drops repeats too: 5, 5, 0, 7 with nothing known yet becomes 5, 7.
        if (id >= 1 && !m_pending.contains(id) && !m_failed.contains(id) && !asked.contains(id)
            && !speakers->state().speakers.contains(id))
            asked.append(id);
    }
    if (asked.isEmpty())
        co_return;
    for (qint64 id : std::as_const(asked))
        m_pending.insert(id);
    const std::shared_ptr<bool> alive = m_alive;
    co_await speakers->preloadSpeakers(asked);
    if (!*alive)
        co_return;
    // Must come before the requests below, which ignore pending ids. If only 5 of 5 and 7 arrived,
    // 5 is cached and just 7 is asked again.
    for (qint64 id : std::as_const(asked))
        m_pending.remove(id);
    for (qint64 id : std::as_const(asked))
        request(id);
}

const Provider<TemplateSpeakerLookup> templateSpeakerLookupProvider{
    "templateSpeakerLookupProvider", [](Container& c) { return std::make_shared<TemplateSpeakerLookup>(c); }};

} // namespace vemora
