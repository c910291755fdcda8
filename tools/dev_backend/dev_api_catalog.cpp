// DevApi: settings, speakers, music and templates.
#include "dev_api_support.h"

#include "dev_store.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <array>
#include <cmath>

namespace vemora::devbackend {

using namespace vemora::test;

// --- settings, speakers, music, templates ------------------------------------

QJsonObject DevApi::speakerJson(const QJsonObject& speaker) const
{
    // Voice and category_ids serve this backend only, for voiceOf() and the category filter, which
    // read them from the catalog entry. They are removed from a copy, so the catalog keeps them.
    QJsonObject s = speaker;
    s.remove(QStringLiteral("voice"));
    s.remove(QStringLiteral("category_ids"));
    s.insert(QStringLiteral("avatar"), QJsonValue::Null);
    // The file name carries the speaker's id: 12 gives /files/speaker-12.mp3.
    s.insert(QStringLiteral("sample_audio"),
             absolute(QStringLiteral("/files/speaker-%1.mp3").arg(speaker.value(QStringLiteral("id")).toInteger())));
    return s;
}

QJsonObject DevApi::musicJson(const QJsonObject& track) const
{
    // Built field by field, so anything else a catalog track holds stays here. The id has to be a
    // JSON string, unlike a speaker's number: toString() on a number gives an empty text, and the
    // address would lose its id.
    return {{QStringLiteral("id"), track.value(QStringLiteral("id"))},
            {QStringLiteral("name"), track.value(QStringLiteral("name"))},
            {QStringLiteral("audio_url"),
             absolute(QStringLiteral("/files/music-%1.mp3").arg(track.value(QStringLiteral("id")).toString()))},
            {QStringLiteral("category_id"), track.value(QStringLiteral("category_id"))}};
}

QJsonObject DevApi::templateJson(const QJsonObject& item) const
{
    QJsonObject param = item.value(QStringLiteral("param")).toObject();
    // take() reads the id and removes it in one step, so the client sees the track's address and
    // name in place of the catalog's reference. When no track has that id, the param simply has
    // neither bgm_url nor bgm_name.
    const QString bgmId = param.take(QStringLiteral("bgm_id")).toString();
    for (const QJsonValue& m : m_catalog.value(QStringLiteral("music")).toArray()) {
        if (m.toObject().value(QStringLiteral("id")).toString() == bgmId) {
            param.insert(QStringLiteral("bgm_url"), musicJson(m.toObject()).value(QStringLiteral("audio_url")));
            param.insert(QStringLiteral("bgm_name"), m.toObject().value(QStringLiteral("name")));
        }
    }
    const QString id = item.value(QStringLiteral("id")).toString();
    // Set after the catalog's param was copied, so these two win over any audio_url or codec
    // written there.
    param.insert(QStringLiteral("audio_url"), absolute(QStringLiteral("/files/template-%1.mp3").arg(id)));
    param.insert(QStringLiteral("codec"), QStringLiteral("mp3"));
    return {{QStringLiteral("id"), id},
            {QStringLiteral("use_count"), item.value(QStringLiteral("use_count"))},
            {QStringLiteral("param"), param}};
}

QString DevApi::voiceOf(qint64 speakerId) const
{
    for (const QJsonValue& s : m_catalog.value(QStringLiteral("speakers")).toArray()) {
        if (s.toObject().value(QStringLiteral("id")).toInteger() == speakerId)
            return s.toObject().value(QStringLiteral("voice")).toString();
    }
    // Reached only for an id the catalog does not have. A speaker listed without a voice returns
    // an empty text above instead.
    return QStringLiteral("cmn");
}

// These routes are registered on the backend directly, not through onAuthorized(), so their
// handlers ask for no token. They read the catalog at each request and change only copies of its
// entries.
void DevApi::installCatalogRoutes()
{
    m_backend.on("GET", QStringLiteral("/api/v1/config/settings"), [this](const Ex& ex) {
        QJsonObject settings = m_catalog.value(QStringLiteral("settings")).toObject();
        const QString image = settings.value(QStringLiteral("dubbing_package_promotion_image")).toString();
        // Only a path of this server is completed; an empty value or a full address is passed on
        // as it is.
        if (image.startsWith(QLatin1Char('/')))
            settings.insert(QStringLiteral("dubbing_package_promotion_image"), absolute(image));
        ex->respond(FakeResponse::json(200, settings));
    });
    // The release offer; VEMORA_DEV_UPGRADE ("plain" or "forced") makes the
    // program offer one, to look at the upgrade dialog.
    m_backend.on("GET", QStringLiteral("/api/v1/config/upgrade"), [this](const Ex& ex) {
        QJsonObject upgrade = m_catalog.value(QStringLiteral("upgrade")).toObject();
        // Read at each request, so a change made within the running program counts from the next
        // one. Any other value leaves the catalog's answer alone, while "plain" also sets
        // force_update to false, whatever the catalog says.
        const QString mode = qEnvironmentVariable("VEMORA_DEV_UPGRADE");
        if (mode == QLatin1String("plain") || mode == QLatin1String("forced")) {
            upgrade.insert(QStringLiteral("has_update"), true);
            upgrade.insert(QStringLiteral("force_update"), mode == QLatin1String("forced"));
        }
        ex->respond(FakeResponse::json(200, upgrade));
    });
    // The popups of a page event; VEMORA_DEV_POPUPS=force shows them at every
    // event (to look at them again the same day).
    m_backend.on("GET", QStringLiteral("/api/v1/config/popups"), [this](const Ex& ex) {
        const QUrlQuery query(ex->request().query);
        const QString page = query.queryItemValue(QStringLiteral("page"));
        const QString event = query.queryItemValue(QStringLiteral("event"));
        const bool force = qEnvironmentVariable("VEMORA_DEV_POPUPS") == QLatin1String("force");
        QJsonArray popups;
        for (const QJsonValue& p : m_catalog.value(QStringLiteral("popups")).toArray()) {
            QJsonObject o = p.toObject();
            // Both must match exactly. They only choose the popup, so they are removed from the
            // answer below.
            if (o.value(QStringLiteral("page")).toString() != page || o.value(QStringLiteral("event")).toString() != event)
                continue;
            o.remove(QStringLiteral("page"));
            o.remove(QStringLiteral("event"));
            o.insert(QStringLiteral("image_url"), absolute(o.value(QStringLiteral("image_url")).toString()));
            // Without the variable the key is not touched, so a force value in the catalog entry
            // still goes out.
            if (force)
                o.insert(QStringLiteral("force"), true);
            popups.append(o);
        }
        ex->respond(FakeResponse::json(200, popups));
    });
    m_backend.on("GET", QStringLiteral("/static/popups/*"), [](const Ex& ex) {
        // Only the last segment of the path is used, so deeper folders in the request make no
        // difference: /static/popups/a/b.png reads b.png from the resources built into the
        // program.
        QFile file(QStringLiteral(":/dev_backend/") + ex->request().path.section(QLatin1Char('/'), -1));
        // The ending is tested first, so a resource of another type in that folder is never
        // opened.
        if (!ex->request().path.endsWith(QLatin1String(".png")) || !file.open(QIODevice::ReadOnly)) {
            ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error")));
            return;
        }
        ex->respond(FakeResponse{200, {}, true, {{"Content-Type", "image/png"}}, file.readAll()});
    });
    m_backend.on("GET", QStringLiteral("/api/v1/config/banners"), [this](const Ex& ex) {
        QJsonArray banners;
        for (const QJsonValue& b : m_catalog.value(QStringLiteral("banners")).toArray()) {
            const QJsonObject o = b.toObject();
            banners.append(QJsonObject{{QStringLiteral("image_url"), absolute(o.value(QStringLiteral("image_url")).toString())},
                                       {QStringLiteral("link_url"), o.value(QStringLiteral("link_url"))},
                                       {QStringLiteral("action"), o.value(QStringLiteral("action"))}});
        }
        ex->respond(FakeResponse::json(200, banners));
    });
    m_backend.on("POST", QStringLiteral("/api/v1/ads/track-event"), [this](const Ex& ex) {
        // The body is read only to check that it is a JSON object, and the event is then dropped.
        // Otherwise jsonBody() has already answered.
        if (jsonBody(ex))
            ex->respond(FakeResponse::json(200, QJsonObject{}));
    });

    m_backend.on("GET", QStringLiteral("/api/v1/speakers/categories"), [this](const Ex& ex) {
        ex->respond(FakeResponse::json(200, m_catalog.value(QStringLiteral("speaker_categories")).toArray()));
    });
    m_backend.on("GET", QStringLiteral("/api/v1/speakers"), [this](const Ex& ex) {
        const QUrlQuery& query = ex->request().query;
        const QString category = queryText(query, "category_id");
        QList<qint64> ids;
        // Several ids come as a repeated parameter, ids=3&ids=8. A value that is not a number,
        // such as "3,8", becomes 0 and still fills the list, so it narrows the result instead of
        // being ignored.
        for (const QString& id : query.allQueryItemValues(QStringLiteral("ids")))
            ids.append(id.toLongLong());
        QJsonArray items;
        for (const QJsonValue& v : m_catalog.value(QStringLiteral("speakers")).toArray()) {
            const QJsonObject s = v.toObject();
            if (!ids.isEmpty() && !ids.contains(s.value(QStringLiteral("id")).toInteger()))
                continue;
            // The category is compared as text, so category_ids in the catalog must hold strings;
            // a number there would never match.
            if (!category.isEmpty() && !s.value(QStringLiteral("category_ids")).toArray().contains(category))
                continue;
            // The filters above need the catalog's own entry, since speakerJson() drops
            // category_ids. The result keeps the catalog's order, not that of the ids asked for.
            items.append(speakerJson(s));
        }
        ex->respond(FakeResponse::json(200, cursorPage(items, query)));
    });

    m_backend.on("GET", QStringLiteral("/api/v1/templates/categories"), [this](const Ex& ex) {
        QJsonArray categories;
        for (const QJsonValue& v : m_catalog.value(QStringLiteral("template_categories")).toArray()) {
            QJsonObject c = v.toObject();
            c.remove(QStringLiteral("color"));
            const QString image = c.value(QStringLiteral("image_url")).toString();
            // A category without an image gets null; absolute() is called only when there is a
            // path to complete.
            c.insert(QStringLiteral("image_url"), image.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(absolute(image)));
            categories.append(c);
        }
        ex->respond(FakeResponse::json(200, categories));
    });
    m_backend.on("GET", QStringLiteral("/api/v1/templates"), [this](const Ex& ex) {
        const QUrlQuery& query = ex->request().query;
        const QString category = queryText(query, "category_id");
        const QString keyword = queryText(query, "keyword");
        QJsonArray items;
        for (const QJsonValue& v : m_catalog.value(QStringLiteral("templates")).toArray()) {
            const QJsonObject t = v.toObject();
            if (!category.isEmpty() && t.value(QStringLiteral("category_id")).toString() != category)
                continue;
            // The keyword is matched against the param as the catalog has it, before
            // templateJson() adds the addresses and the music's name, so a track's name is not
            // searched.
            if (!matchesKeyword(t.value(QStringLiteral("param")).toObject(), keyword, {"dubbing_name", "text"}))
                continue;
            items.append(templateJson(t));
        }
        ex->respond(FakeResponse::json(200, cursorPage(items, query)));
    });
}

} // namespace vemora::devbackend
