#include "features/template/services/template_speaker_lookup.h"

#include "features/speaker/providers/speaker_provider.h"

namespace vemora {

void TemplateSpeakerLookup::request(qint64 id)
{
    if (id < 1 || m_pending.contains(id) || m_failed.contains(id))
        return;
    if (m_container.read(speakerProvider)->state().speakers.contains(id))
        return;
    fetch(id); // not awaited
}

QCoro::Task<> TemplateSpeakerLookup::fetch(qint64 id)
{
    m_pending.insert(id);
    // The lookup lives as long as the container; the notifier too.
    auto speakers = m_container.read(speakerProvider);
    const auto speaker = co_await speakers->getSpeaker(id);
    m_pending.remove(id);
    if (!speaker)
        m_failed.insert(id);
}

const Provider<TemplateSpeakerLookup> templateSpeakerLookupProvider{
    "templateSpeakerLookupProvider", [](Container& c) { return std::make_shared<TemplateSpeakerLookup>(c); }};

} // namespace vemora
