/*
 * Assembles a mini-program card from the caller's options, falling back to build settings for what
 * is absent. The thumbnail is generated from the preview text where possible and otherwise read
 * from the bundled logo, so a failed generation costs the card its picture but not the share. Only
 * a logo that is unusable as well makes building fail.
 */
#include "shared/features/share/services/social_share_service.h"

#include "config/app_config.h"
#include "shared/features/share/services/share_preview_thumb_generator.h"
#include "utils/logger.h"

#include <QFile>

namespace vemora {

SocialShareService::Settings SocialShareService::Settings::fromBuild()
{
    Settings settings;
    settings.webPageUrl = AppConfig::shareWebPageUrl();
    settings.userName = AppConfig::miniProgramUserName();
    settings.flavor = AppConfig::flavor();
    return settings;
}

SocialShareService::SocialShareService(Settings settings, ThumbMaker makeThumb)
    : m_settings(std::move(settings)), m_makeThumb(std::move(makeThumb))
{
    // An empty function is replaced here, so that the thumbnail code can call the maker without
    // checking it.
    if (!m_makeThumb)
        m_makeThumb = [](QString label, int limit, QString text) {
            return SharePreviewThumbGenerator::generateJpeg(std::move(label), limit, std::move(text));
        };
}

// Case and outer spaces don't matter: " Test " gives test. Any other text, including an empty one,
// counts as release.
WechatMiniProgramType SocialShareService::miniProgramTypeOf(const QString& flavor)
{
    const QString f = flavor.trimmed().toLower();
    if (f == QLatin1String("test"))
        return WechatMiniProgramType::test;
    if (f == QLatin1String("preview"))
        return WechatMiniProgramType::preview;
    return WechatMiniProgramType::release;
}

QCoro::Task<WechatMiniProgramShareModel> SocialShareService::buildMiniProgramShareModel(QString path, QString title,
                                                                                       CardOptions options)
{
    WechatMiniProgramShareModel card;
    card.thumbData = co_await loadMiniProgramThumbData(options.previewText);
    card.hdImageData = co_await loadMiniProgramHdImageData(options.previewText);
    card.miniProgramType = resolveMiniProgramType();
    // value_or replaces only an absent option; one that is set to an empty string stays empty on
    // the card.
    card.webPageUrl = options.webPageUrl.value_or(m_settings.webPageUrl);
    card.userName = options.userName.value_or(m_settings.userName);
    card.path = path;
    card.title = title;
    card.description = options.description.value_or(QStringLiteral("Vemora试听"));
    co_return card;
}

QCoro::Task<QByteArray> SocialShareService::loadMiniProgramThumbData(std::optional<QString> previewText)
{
    constexpr int limit = SharePreviewThumbGenerator::byteLimit;
    if (previewText && !previewText->trimmed().isEmpty()) {
        try {
            const QString label = QStringLiteral("thumbData");
            const QString text = *previewText;
            const ThumbMaker makeThumb = m_makeThumb; // lives in this frame while it runs
            const QByteArray bytes = co_await makeThumb(label, limit, text);
            // Checked again because an injected maker need not keep to the limit: 122880 bytes
            // pass, 122881 or none fall through to the logo.
            if (!bytes.isEmpty() && bytes.size() <= limit)
                co_return bytes;
            log.d(QStringLiteral("[SHARE] generated mini program thumbData is invalid: %1 bytes").arg(bytes.size()));
        } catch (const std::exception& e) {
            log.d(QStringLiteral("[SHARE] failed to generate mini program thumbData: ") + QString::fromUtf8(e.what()));
        }
    }
    // A logo that cannot be opened counts as zero bytes and meets the same check. This throw lies
    // outside the try block, so it reaches whoever awaits the card.
    QFile logo(m_settings.logoAsset);
    const QByteArray bytes = logo.open(QIODevice::ReadOnly) ? logo.readAll() : QByteArray();
    if (bytes.isEmpty() || bytes.size() > limit)
        throw ShareStateError("WeChat mini program thumbData must be non-empty and <= " + std::to_string(limit)
                              + " bytes, got " + std::to_string(bytes.size()));
    co_return bytes;
}

// Answers none whatever the text, so cards built here carry no HD image.
QCoro::Task<std::optional<QByteArray>> SocialShareService::loadMiniProgramHdImageData(std::optional<QString>)
{
    co_return std::nullopt;
}

const Provider<SocialShareService> socialShareServiceProvider{
    "socialShareServiceProvider", [](Container&) { return std::make_shared<SocialShareService>(); }};

} // namespace vemora
