#pragma once

#include "shared/providers/container.h"
#include "shared/services/wechat_bridge.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace vemora {

// Builds the mini-program cards shared through the WeChat bridge, with their
// generated thumbnail.
class SocialShareService {
public:
    struct Settings {
        QString webPageUrl;  // the card's default web page
        QString userName;    // the default mini-program account id
        QString flavor;      // the build's flavour text
        QString logoAsset = QStringLiteral(":/assets/images/logo.png"); // the thumbnail's fallback
        static Settings fromBuild();
    };
    // Makes the thumbnail's JPEG: label, byte limit, text.
    using ThumbMaker = std::function<QCoro::Task<QByteArray>(QString label, int limit, QString text)>;

    explicit SocialShareService(Settings settings = Settings::fromBuild(), ThumbMaker makeThumb = {});

    struct CardOptions {
        std::optional<QString> description;
        std::optional<QString> previewText;
        std::optional<QString> userName;
        std::optional<QString> webPageUrl;
    };
    // The card for a mini program's `path`; absent options take the defaults
    // ("Vemora试听", the build's account and web page). The default argument is
    // value-initialised, not `= {}`: see tryApiCall.
    QCoro::Task<WechatMiniProgramShareModel> buildMiniProgramShareModel(QString path, QString title,
                                                                        CardOptions options = CardOptions());

    WechatMiniProgramType resolveMiniProgramType() const { return miniProgramTypeOf(m_settings.flavor); }
    static WechatMiniProgramType miniProgramTypeOf(const QString& flavor);

    // The generated thumbnail of `previewText`, or the logo when there is no
    // text or the generated one fails; raises ShareStateError when the logo
    // is empty or over the limit too.
    QCoro::Task<QByteArray> loadMiniProgramThumbData(std::optional<QString> previewText);
    QCoro::Task<std::optional<QByteArray>> loadMiniProgramHdImageData(std::optional<QString> previewText);

private:
    Settings m_settings;
    ThumbMaker m_makeThumb;
};

extern const Provider<SocialShareService> socialShareServiceProvider;

} // namespace vemora
