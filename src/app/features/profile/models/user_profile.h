#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <variant>

namespace vemora {

// The signed-in user's account record.
struct UserProfile {
    QString openId;
    std::optional<QString> nickName;
    std::optional<QString> avatar;
    std::optional<QString> phoneNum;
    std::optional<QString> inviteCode;
    qint64 availableDubbings = 0; // dubbing uses left
    bool isAgency = false;

    bool operator==(const UserProfile&) const = default;

    // Throws JsonFormatError without a text "open_id" or for a value of the wrong type.
    static UserProfile fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;

    // The nickname (an empty one included), else the phone number, else the
    // open id, keeping only printable ASCII, CJK, CJK punctuation, full-width
    // forms, symbols and emoji; trimmed.
    QString displayName() const;
};

// One external sign-in identity bound to the account.
struct Identity {
    QString provider;
    QString identifier;

    bool operator==(const Identity&) const = default;
    static Identity fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

struct ProfileStateLoading {
    bool operator==(const ProfileStateLoading&) const = default;
};
struct ProfileStateLoaded {
    UserProfile profile;
    bool operator==(const ProfileStateLoaded&) const = default;
};
struct ProfileStateError {
    QString message;
    bool operator==(const ProfileStateError&) const = default;
};
using ProfileState = std::variant<ProfileStateLoading, ProfileStateLoaded, ProfileStateError>;

QString toString(const ProfileState& state);

} // namespace vemora
