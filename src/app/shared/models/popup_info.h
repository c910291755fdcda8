#pragma once

#include <QDebug>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace vemora {

// An image popup placed by the backend on a page event.
struct PopupInfo {
    QString name; // identifies the popup on this client (its stamp's key)
    QString imageUrl;
    QString buttonText;
    QString action;
    int showDelaySeconds = 0;
    int popupIntervalHours = 24;
    bool force = false;
    std::optional<QString> miniprogramTitle;
    std::optional<QString> miniprogramUserName;
    std::optional<QString> miniprogramPath;
    std::optional<QString> miniprogramWebPageUrl;

    bool operator==(const PopupInfo&) const = default;

    // Raises JsonFormatError when "name" or "image_url" is not a text, or
    // another field has the wrong type.
    static PopupInfo fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

QDebug operator<<(QDebug debug, const PopupInfo& info);

} // namespace vemora
