#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace vemora {

enum class BannerActionType { none, jumpUrl, jumpPage };
QString toString(BannerActionType type);

// One picture of the home carousel and what a tap on it does.
struct HomeBanner {
    QString imageUrl;
    std::optional<QString> linkUrl;
    std::optional<QString> action;

    bool operator==(const HomeBanner&) const = default;

    // Throws JsonFormatError without a string "image_url" or for a non-text link or action.
    static HomeBanner fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;

    // From the action text ("jump_url@<address>", "jump_page@<location>"), or
    // the plain link when there is no action.
    BannerActionType actionType() const;
    std::optional<QString> actionTarget() const;
};

size_t qHash(const HomeBanner& b, size_t seed = 0);

} // namespace vemora
