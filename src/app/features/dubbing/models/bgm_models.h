#pragma once

#include "shared/models/cursor_pagination.h"

#include <QByteArray>
#include <QDebug>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace vemora {

// One category of the music library.
struct BgmCategory {
    QString id;
    QString categoryName; // "name"

    bool operator==(const BgmCategory&) const = default;
    static BgmCategory fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;
};

// One track of the music library.
struct FeaturedBgm {
    QString id;
    QString name;
    QString audioUrl; // "audio_url"
    std::optional<QString> categoryId; // "category_id"

    bool operator==(const FeaturedBgm&) const = default;
    static FeaturedBgm fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;
};

// One track the signed-in user uploaded.
struct UserBgm {
    QString id;
    QString name;
    QString audioUrl; // "audio_url"

    bool operator==(const UserBgm&) const = default;
    static UserBgm fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;
};

// One page of library tracks; "pagination" is required.
struct FeaturedBgmListResponse {
    QList<FeaturedBgm> data;
    CursorPagination pagination;

    bool operator==(const FeaturedBgmListResponse&) const = default;
    static FeaturedBgmListResponse fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

// One page of the user's tracks; "pagination" is required.
struct UserBgmListResponse {
    QList<UserBgm> data;
    CursorPagination pagination;

    bool operator==(const UserBgmListResponse&) const = default;
    static UserBgmListResponse fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

// The signed object-storage form of one upload.
struct UploadSignResponse {
    QString host;   // the full address the form goes to
    QString key;    // object key; its last "/" segment names the file part
    QString cdnUrl; // "cdn_url"
    qint64 expireAt = 0; // "expire_at"
    // "form_fields" in the server's order.
    QList<QPair<QString, QString>> formFields;

    bool operator==(const UploadSignResponse&) const = default;
    // `raw` is the answer's body: the form fields keep the order they have in
    // it (a decoded JSON object would sort them). Throws JsonFormatError.
    static UploadSignResponse fromJson(const QJsonObject& json, const QByteArray& raw = {});
    QJsonObject toJson() const;
    QString toString() const;
};

size_t qHash(const BgmCategory& v, size_t seed = 0);
size_t qHash(const FeaturedBgm& v, size_t seed = 0);
size_t qHash(const UserBgm& v, size_t seed = 0);
size_t qHash(const UploadSignResponse& v, size_t seed = 0);

QDebug operator<<(QDebug debug, const UserBgm& v);
QDebug operator<<(QDebug debug, const UploadSignResponse& v);

// The keys of the object held by the top-level member `member` of the JSON
// text `raw`, in the order they are written; empty when there is none.
QStringList jsonMemberKeyOrder(const QByteArray& raw, const QString& member);

} // namespace vemora
