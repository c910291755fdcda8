/*
 * Converts the account record and sign-in identities to and from JSON, and renders profiles and
 * profile states as text. Only the open id is required in a profile; the optional texts stay unset
 * when absent, and displayName() relies on that to choose its source.
 */
#include "features/profile/models/user_profile.h"

#include "shared/models/json_fields.h"

#include <QStringList>

namespace vemora {

namespace {
// Works on whole code points, since the emoji range lies above U+FFFF. Characters outside these
// ranges are refused, accented Latin letters among them.
bool isShown(char32_t c)
{
    return (c >= 0x20 && c <= 0x7E) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x303F)
        || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x1F000 && c <= 0x1FFFF) || (c >= 0x2600 && c <= 0x27BF);
}

// Makes an unset value print as null, distinct from an empty text.
QString optText(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }
} // namespace

UserProfile UserProfile::fromJson(const QJsonObject& json)
{
    UserProfile p;
    p.openId = json::requireString(json, "open_id");
    p.nickName = json::optString(json, "nick_name");
    p.avatar = json::optString(json, "avatar");
    p.phoneNum = json::optString(json, "phone_num");
    p.inviteCode = json::optString(json, "invite_code");
    p.availableDubbings = json::optInt(json, "available_dubbings").value_or(0);
    p.isAgency = json::optBool(json, "is_agency").value_or(false);
    return p;
}

QJsonObject UserProfile::toJson() const
{
    return {{QStringLiteral("open_id"), openId},
            {QStringLiteral("nick_name"), json::orNull(nickName)},
            {QStringLiteral("avatar"), json::orNull(avatar)},
            {QStringLiteral("phone_num"), json::orNull(phoneNum)},
            {QStringLiteral("invite_code"), json::orNull(inviteCode)},
            {QStringLiteral("available_dubbings"), availableDubbings},
            {QStringLiteral("is_agency"), isAgency}};
}

QString UserProfile::toString() const
{
    return QStringLiteral("UserProfile(openId: %1, nickName: %2, avatar: %3, phoneNum: %4, inviteCode: %5, "
                          "availableDubbings: %6, isAgency: %7)")
        .arg(openId, optText(nickName), optText(avatar), optText(phoneNum), optText(inviteCode))
        .arg(availableDubbings)
        .arg(isAgency ? QStringLiteral("true") : QStringLiteral("false"));
}

QString UserProfile::displayName() const
{
    // Only an unset value falls through to the next source. A nickname that is empty, or loses all
    // its characters below, gives an empty name and not the phone number.
    const QString source = nickName ? *nickName : phoneNum ? *phoneNum : openId;
    QString kept;
    kept.reserve(source.size());
    // UCS-4 joins surrogate pairs into one value; checked as UTF-16 units, both halves of an emoji
    // would be dropped. "José 😀" becomes "Jos 😀".
    for (const char32_t c : source.toUcs4()) {
        if (isShown(c)) {
            const char32_t one[1] = {c};
            kept += QString::fromUcs4(one, 1);
        }
    }
    // Trimmed last, because dropping characters can leave spaces at either end.
    return kept.trimmed();
}

Identity Identity::fromJson(const QJsonObject& json)
{
    return {json::requireString(json, "provider"), json::requireString(json, "identifier")};
}

QJsonObject Identity::toJson() const
{
    return {{QStringLiteral("provider"), provider}, {QStringLiteral("identifier"), identifier}};
}

QString toString(const ProfileState& state)
{
    if (std::holds_alternative<ProfileStateLoading>(state))
        return QStringLiteral("ProfileState.loading()");
    if (const auto* l = std::get_if<ProfileStateLoaded>(&state))
        return QStringLiteral("ProfileState.loaded(profile: ") + l->profile.toString() + QLatin1Char(')');
    // Reached only when the state is neither loading nor loaded. std::get throws for any other
    // alternative, so a state added to the variant needs its own branch above.
    return QStringLiteral("ProfileState.error(message: ") + std::get<ProfileStateError>(state).message
        + QLatin1Char(')');
}

} // namespace vemora
