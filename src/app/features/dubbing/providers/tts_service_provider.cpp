/*
 * Sends the edited script to the speech backend as SSML and stores the reply in the dubbing state.
 * The dubbing's generation number is noted before the request and compared afterwards, so
 * progress, result and failure reach only the dubbing that asked for them.
 */
#include "features/dubbing/providers/tts_service_provider.h"

#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/services/dubbing_api_service.h"
#include "features/dubbing/services/script_conversion.h"
#include "shared/services/toast_service.h"

namespace vemora {

// QString counts UTF-16 units: 30 give 2000 ms and 31 give 5000 ms, and a character outside the
// basic plane counts as two.
int ttsFailureToastMs(const QString& text) { return text.size() <= 30 ? 2000 : 5000; }

QCoro::Task<std::optional<TtsResult>> TtsService::synthesize(std::shared_ptr<CancelToken> cancelToken)
{
    // Everything is read once, before the request: the service may be
    // disposed while it waits and still completes on what it holds.
    const auto dubbing = m_container.read(dubbingProvider);
    const auto api = m_container.read(dubbingApiServiceProvider);
    const auto toast = m_container.read(toastServiceProvider);
    const auto* editing = editingOf(dubbing->state());
    if (!editing || editing->text.isEmpty() || !editing->speaker)
        co_return std::nullopt;
    // Text and speaker are copied, so later edits do not affect the running request.
    const QString text = editing->text;
    const Speaker speaker = *editing->speaker;
    const quint64 generation = dubbing->generation();

    dubbing->setProcessing(true, QStringLiteral("语音合成中..."));
    const QString ssml = script_conversion::toSsml(text);
    if (!script_conversion::isValidSsml(ssml)) {
        dubbing->setProcessing(false, QString());
        toast->show(QStringLiteral("文本包含特殊字符（如 < >），请修改后重试"), std::chrono::milliseconds(3000));
        co_return std::nullopt;
    }

    // The callback holds the notifier weakly, so a late progress report neither keeps it alive nor
    // reaches one that is gone.
    QPointer<DubbingNotifier> guard(dubbing.get());
    // Lambdas are bound to locals before they cross a co_await.
    DubbingApiService::ProgressCallback onProgress = [guard, generation](int percent, const QString& message) {
        if (guard && guard->generation() == generation)
            guard->updateProgress(percent, message);
    };
    auto result = co_await api->synthesizeTts(ssml, speaker.id, speaker.maxSampleRate, cancelToken,
                                              std::move(onProgress));
    // A reply for a dubbing that has been closed and replaced is not stored.
    const bool current = dubbing->generation() == generation;
    if (result.isOk()) {
        TtsResult tts = TtsResult::fromResponse(result.value());
        if (!current)
            co_return std::nullopt;
        dubbing->setTtsResult(tts);
        co_return tts;
    }
    // Left alone for a replaced dubbing, whose successor may be processing something of its own.
    if (current)
        dubbing->setProcessing(false, QString());
    const ApiError& error = result.error();
    // Thrown after the processing flag is cleared and before the toast, so the caller gets the
    // sign-in error and no message is shown here. It is thrown for a replaced dubbing too.
    if (api_error_type::shouldRedirectToLogin(error.type()))
        throw error;
    if (current) {
        const QString text = error.toString();
        toast->show(text, std::chrono::milliseconds(ttsFailureToastMs(text)));
    }
    co_return std::nullopt;
}

const Provider<TtsService> ttsServiceProvider{
    "ttsServiceProvider", [](Container& c) { return std::make_shared<TtsService>(c); },
    ProviderLifetime::autoDispose};

} // namespace vemora
