/*
 * Converts a banner to and from JSON and works out what a tap on it does. The action text decides
 * first, by its prefix; the link counts only when that text is missing or empty. actionType and
 * actionTarget test the same cases in the same order, so a change to one needs the same change in
 * the other.
 */
#include "features/home/models/banner_models.h"

#include "shared/models/json_fields.h"

#include <QHashFunctions>

namespace vemora {

namespace {
const QString kJumpUrl = QStringLiteral("jump_url@");
const QString kJumpPage = QStringLiteral("jump_page@");
QString optText(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }
} // namespace

QString toString(BannerActionType type)
{
    switch (type) {
    case BannerActionType::none:
        return QStringLiteral("BannerActionType.none");
    case BannerActionType::jumpUrl:
        return QStringLiteral("BannerActionType.jumpUrl");
    case BannerActionType::jumpPage:
        return QStringLiteral("BannerActionType.jumpPage");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

HomeBanner HomeBanner::fromJson(const QJsonObject& o)
{
    return {json::requireString(o, "image_url"), json::optString(o, "link_url"), json::optString(o, "action")};
}

QJsonObject HomeBanner::toJson() const
{
    return {{QStringLiteral("image_url"), imageUrl},
            {QStringLiteral("link_url"), json::orNull(linkUrl)},
            {QStringLiteral("action"), json::orNull(action)}};
}

QString HomeBanner::toString() const
{
    // One arg call with all three values fills the places in a single pass, so a "%2" inside an
    // address stays as it is.
    return QStringLiteral("HomeBanner(imageUrl: %1, linkUrl: %2, action: %3)").arg(imageUrl, optText(linkUrl), optText(action));
}

BannerActionType HomeBanner::actionType() const
{
    if (!action || action->isEmpty())
        return linkUrl && !linkUrl->isEmpty() ? BannerActionType::jumpUrl : BannerActionType::none;
    if (action->startsWith(kJumpUrl))
        return BannerActionType::jumpUrl;
    if (action->startsWith(kJumpPage))
        return BannerActionType::jumpPage;
    // An action with another prefix gives none, even when a link is present.
    return BannerActionType::none;
}

std::optional<QString> HomeBanner::actionTarget() const
{
    if (!action || action->isEmpty())
        return linkUrl;
    // "jump_url@abc" gives "abc"; the bare prefix gives an empty text, not nullopt.
    if (action->startsWith(kJumpUrl))
        return action->mid(kJumpUrl.size());
    if (action->startsWith(kJumpPage))
        return action->mid(kJumpPage.size());
    return std::nullopt;
}

size_t qHash(const HomeBanner& b, size_t seed)
{
    // has_value is hashed apart from the text because equality tells a missing link from an empty
    // one.
    return qHashMulti(seed, QStringLiteral("HomeBanner"), b.imageUrl, b.linkUrl.has_value(), b.linkUrl.value_or(QString()),
                      b.action.has_value(), b.action.value_or(QString()));
}

} // namespace vemora
