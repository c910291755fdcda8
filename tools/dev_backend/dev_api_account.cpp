// DevApi: the user's works and drafts, profile, device bindings and packages.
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

// --- works and drafts ----------------------------------------------------------

QJsonObject DevApi::workJson(const DevWork& work) const
{
    // The address goes into a copy, so the stored param keeps no audio_url of its own and
    // storedBytes() does not count one. It is built anew for each answer from the file name alone,
    // and a work without an audio file gets its param back as stored.
    QJsonObject param = work.param;
    if (!work.audioFile.isEmpty())
        param.insert(QStringLiteral("audio_url"), absolute(QStringLiteral("/files/") + work.audioFile));
    return {{QStringLiteral("id"), work.id},
            {QStringLiteral("status"), work.status},
            {QStringLiteral("param"), param},
            {QStringLiteral("created_at"), work.createdAt},
            {QStringLiteral("updated_at"), work.updatedAt}};
}

namespace {
// Only the param counts, as compact UTF-8 JSON: {"text":"你好"} is 17 bytes, three for each Chinese
// character. The id, status, times and the audio file itself are left out.
qint64 storedBytes(const DevWork& work) { return QJsonDocument(work.param).toJson(QJsonDocument::Compact).size(); }
// Every other status, "unsaved" included, counts as a draft in the quota.
bool isFinished(const DevWork& work) { return work.status == QLatin1String("completed"); }
} // namespace

// Compares the user's totals now with the totals the change would give. It reads the list as it
// stands, so call it before the list is altered: `next` must not be in it yet, and `replaced` must
// still be there, because its share is subtracted below.
bool DevApi::withinQuota(const Ex& ex, const DevUser& user, const DevWork* replaced, const DevWork& next)
{
    qsizetype drafts = 0;
    qsizetype works = 0;
    qint64 bytes = 0;
    for (const DevWork& w : user.works) {
        (isFinished(w) ? works : drafts) += 1;
        bytes += storedBytes(w);
    }
    qsizetype draftsAfter = drafts + (isFinished(next) ? 0 : 1);
    qsizetype worksAfter = works + (isFinished(next) ? 1 : 0);
    qint64 bytesAfter = bytes + storedBytes(next);
    // The replaced work leaves its own group, which need not be the one `next` joins. With 100
    // drafts, saving one again gives 100 + 1 - 1 = 100; turning a draft into a completed work
    // gives 99 drafts and one more work.
    if (replaced) {
        (isFinished(*replaced) ? worksAfter : draftsAfter) -= 1;
        bytesAfter -= storedBytes(*replaced);
    }
    QString refusal;
    // Each test needs both halves: over the limit, and more than before. At a limit of 100 with
    // 120 drafts kept, editing one leaves 120 and passes, while a new one makes 121 and is
    // refused. The first limit that fails supplies the words.
    if (draftsAfter > m_options.maxDrafts && draftsAfter > drafts)
        refusal = QStringLiteral("草稿数量已达上限（%1 个），请先删除不需要的草稿").arg(m_options.maxDrafts);
    else if (worksAfter > m_options.maxWorks && worksAfter > works)
        refusal = QStringLiteral("作品数量已达上限（%1 个），请先删除不需要的作品").arg(m_options.maxWorks);
    else if (bytesAfter > m_options.maxWorkBytesPerUser && bytesAfter > bytes)
        refusal = QStringLiteral("作品和草稿占用的空间已满，请先删除不需要的作品或草稿");
    if (refusal.isEmpty())
        return true;
    // Not "quota_exceeded": that one means no dubbing uses are left, and
    // the application answers it with the purchase page.
    ex->respond(FakeResponse::error(422, QStringLiteral("storage_limit_exceeded"), refusal));
    // The request has been answered by now, so a caller that gets false must return without
    // responding again.
    return false;
}

void DevApi::installWorkRoutes()
{
    const QString works = QStringLiteral("/api/v1/dubbing-works");
    // Both filters must pass, and an empty status lets every status through. The order is that of
    // the stored list, newest first, since POST puts new works at the front.
    onAuthorized("GET", works, [this](const Ex& ex, const QString& phone) {
        const QUrlQuery& query = ex->request().query;
        const QString status = queryText(query, "status");
        const QString keyword = queryText(query, "keyword");
        QJsonArray items;
        for (const DevWork& w : m_store->user(phone).works) {
            if (!status.isEmpty() && w.status != status)
                continue;
            if (!matchesKeyword(w.param, keyword, {"dubbing_name", "text"}))
                continue;
            items.append(workJson(w));
        }
        ex->respond(FakeResponse::json(200, cursorPage(items, query)));
    });
    onAuthorizedJson("POST", works, [this](const Ex& ex, const QString& phone, const QJsonObject& body) {
        DevWork work;
        work.id = m_store->newId(QStringLiteral("d"));
        // A missing status, or one that is not a string, counts as "draft". A client cannot create
        // a "completed" work here: that status gets the 400 below.
        work.status = body.value(QStringLiteral("status")).toString(QStringLiteral("draft"));
        if (work.status != QLatin1String("draft") && work.status != QLatin1String("unsaved")) {
            ex->respond(badRequest(QStringLiteral("status must be draft or unsaved")));
            return;
        }
        work.param = body.value(QStringLiteral("param")).toObject();
        work.createdAt = work.updatedAt = isoNow();
        // Checked before the work joins the list; afterwards it would be counted twice, once among
        // the user's works and once as `next`.
        if (!withinQuota(ex, m_store->user(phone), nullptr, work))
            return;
        m_store->user(phone).works.prepend(work);
        m_store->save(phone);
        ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("id"), work.id}}));
    });
    // One handler takes every method on a single work, so that the id is looked up in one place.
    // An unknown id therefore gets the 404 whatever the method is.
    onAuthorized("*", works + QStringLiteral("/*"), [this, works](const Ex& ex, const QString& phone) {
        // The id is what follows the prefix and its slash, percent-decoded:
        // "/api/v1/dubbing-works/abc" gives "abc".
        const QString id = QUrl::fromPercentEncoding(ex->request().path.mid(works.size() + 1).toUtf8());
        // A reference into the store, so the edits below change the stored list itself. Only the
        // caller's own works are searched: the id of another user's work gets the same 404 as one
        // that does not exist.
        QList<DevWork>& list = m_store->user(phone).works;
        const auto it = std::find_if(list.begin(), list.end(), [&](const DevWork& w) { return w.id == id; });
        if (it == list.end()) {
            ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error"), QStringLiteral("作品不存在")));
            return;
        }
        const QByteArray method = ex->request().method;
        if (method == "GET") {
            ex->respond(FakeResponse::json(200, workJson(*it)));
        } else if (method == "PUT") {
            // The route is registered without the JSON form because GET and DELETE share it, so
            // PUT reads its own body. On failure jsonBody() has already answered.
            const auto body = jsonBody(ex);
            if (!body)
                return;
            // The change is tried on a copy, so a refusal by withinQuota() leaves the stored work
            // and its update time untouched.
            DevWork changed = *it;
            changed.param = body->value(QStringLiteral("param")).toObject();
            if (!withinQuota(ex, m_store->user(phone), &*it, changed))
                return;
            // The new param replaces the old one whole, it is not merged: a key the client leaves
            // out is gone. The id, status, creation time and audio file stay as they were.
            it->param = changed.param;
            it->updatedAt = isoNow();
            m_store->save(phone);
            ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("id"), id}}));
        } else if (method == "DELETE") {
            // The iterator is invalid after this; nothing below may use it.
            list.erase(it);
            m_store->save(phone);
            ex->respond(FakeResponse::json(200, QJsonObject{}));
        } else {
            ex->respond(FakeResponse::error(405, QStringLiteral("invalid_request_error"), QStringLiteral("method not allowed")));
        }
    });
}

// --- profile, feedback, identities -------------------------------------------------

void DevApi::installProfileRoutes()
{
    onAuthorized("GET", QStringLiteral("/api/v1/users/profile"), [this](const Ex& ex, const QString& phone) {
        const QJsonObject defaults = m_catalog.value(QStringLiteral("profile")).toObject();
        // The open_id and the invite code both come from this digest, so a phone gets the same
        // ones at every request without either being stored. They take the first 16 and the first
        // 6 hex digits, so the code's digits repeat the start of the open_id in upper case.
        const QByteArray digest = QCryptographicHash::hash(phone.toUtf8(), QCryptographicHash::Sha256);
        // Keeps the first three and last four digits: 12345678901 becomes 123****8901.
        const QString masked = phone.left(3) + QStringLiteral("****") + phone.right(4);
        ex->respond(FakeResponse::json(
            200, QJsonObject{{QStringLiteral("open_id"), QStringLiteral("u_") + QString::fromLatin1(digest.toHex().left(16))},
                             {QStringLiteral("nick_name"), defaults.value(QStringLiteral("nick_name"))},
                             {QStringLiteral("avatar"), defaults.value(QStringLiteral("avatar"))},
                             {QStringLiteral("phone_num"), masked},
                             {QStringLiteral("invite_code"), defaults.value(QStringLiteral("invite_code_prefix")).toString()
                                                                 + QString::fromLatin1(digest.toHex().left(6).toUpper())},
                             {QStringLiteral("available_dubbings"), defaults.value(QStringLiteral("available_dubbings"))},
                             {QStringLiteral("is_agency"), defaults.value(QStringLiteral("is_agency")).toBool(false)}}));
    });
    onAuthorizedJson("POST", QStringLiteral("/api/v1/users/feedback"),
                     [](const Ex& ex, const QString&, const QJsonObject& body) {
                         // Trimmed first, so a text of spaces alone counts as empty and outer
                         // spaces do not count towards the length. The feedback is only checked
                         // and acknowledged; nothing is stored.
                         const QString content = body.value(QStringLiteral("content")).toString().trimmed();
                         if (content.isEmpty()) {
                             ex->respond(badRequest(QStringLiteral("请输入反馈内容")));
                             return;
                         }
                         // Exactly 2000 still passes. The size is in UTF-16 units, so a Chinese
                         // character usually counts one and an emoji two or more.
                         if (content.size() > 2000) {
                             ex->respond(badRequest(QStringLiteral("反馈内容过长")));
                             return;
                         }
                         ex->respond(FakeResponse::json(200, QJsonObject{}));
                     });
    onAuthorized("GET", QStringLiteral("/api/v1/user/identities"), [](const Ex& ex, const QString& phone) {
        // Only phone sign-in exists here: the phone is the one bound identity.
        const QStringList providers =
            ex->request().query.allQueryItemValues(QStringLiteral("provider"), QUrl::FullyDecoded);
        QJsonArray identities;
        // The provider parameter may be repeated. Without it every identity is wanted; a query
        // naming only other providers gets an empty list, not an error.
        if (providers.isEmpty() || providers.contains(QStringLiteral("phone")))
            identities.append(QJsonObject{{QStringLiteral("provider"), QStringLiteral("phone")},
                                          {QStringLiteral("identifier"), phone}});
        ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("identities"), identities}}));
    });
}

// --- device bindings -----------------------------------------------------------

void DevApi::installDeviceBindingRoutes()
{
    const QString bindings = QStringLiteral("/api/v1/device-bindings");
    onAuthorized("GET", bindings, [this](const Ex& ex, const QString& phone) {
        ex->respond(FakeResponse::json(200, m_store->user(phone).deviceBindings));
    });
    onAuthorizedJson("POST", bindings, [this](const Ex& ex, const QString& phone, const QJsonObject& body) {
        // The one required field. It is not compared with the bindings already kept, so posting
        // the same device again adds another entry.
        const QString key = body.value(QStringLiteral("device_mac")).toString();
        if (key.isEmpty()) {
            ex->respond(badRequest(QStringLiteral("device_mac is required")));
            return;
        }
        QJsonObject binding;
        binding.insert(QStringLiteral("id"), m_store->newId(QStringLiteral("b")));
        // Only the fields named here are copied, anything else in the body is dropped. Missing
        // ones become an empty text, or 0 for the numbers, so each binding has the same set of
        // keys.
        for (const char* field : {"device_mac", "device_name", "device_uuid", "remark"})
            binding.insert(QLatin1String(field), body.value(QLatin1String(field)).toString());
        for (const char* field : {"vid", "pid"})
            binding.insert(QLatin1String(field), body.value(QLatin1String(field)).toInteger());
        binding.insert(QStringLiteral("created_at"), isoNow());
        m_store->user(phone).deviceBindings.append(binding);
        m_store->save(phone);
        ex->respond(FakeResponse::json(200, binding));
    });
    onAuthorized("*", bindings + QStringLiteral("/*"), [this, bindings](const Ex& ex, const QString& phone) {
        const QString id = QUrl::fromPercentEncoding(ex->request().path.mid(bindings.size() + 1).toUtf8());
        // A reference into the store, as for works, so replace() and removeAt() below act on the
        // stored array.
        QJsonArray& list = m_store->user(phone).deviceBindings;
        // Stays -1 when no binding has the id, which the 404 below relies on.
        qsizetype at = -1;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).toObject().value(QStringLiteral("id")).toString() == id)
                at = i;
        }
        if (at < 0) {
            ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error"), QStringLiteral("绑定不存在")));
            return;
        }
        const QByteArray method = ex->request().method;
        if (method == "PUT") {
            const auto body = jsonBody(ex);
            if (!body)
                return;
            // Reading from a QJsonArray gives a copy, so the changed binding has to be put back
            // with replace(). Only the remark can be changed; a body without one clears it.
            QJsonObject binding = list.at(at).toObject();
            binding.insert(QStringLiteral("remark"), body->value(QStringLiteral("remark")).toString());
            list.replace(at, binding);
            m_store->save(phone);
            ex->respond(FakeResponse::json(200, binding));
        } else if (method == "DELETE") {
            list.removeAt(at);
            m_store->save(phone);
            ex->respond(FakeResponse::json(200, QJsonObject{}));
        } else {
            // GET ends here too: bindings are read only as the whole list.
            ex->respond(FakeResponse::error(405, QStringLiteral("invalid_request_error"), QStringLiteral("method not allowed")));
        }
    });
}

// --- the user's dubbing packages and their consumption -----------------------

void DevApi::installAccountListRoutes()
{
    onAuthorized("GET", QStringLiteral("/api/v1/dubbing-packages"), [this](const Ex& ex, const QString&) {
        // The packages come from the catalog and are the same for every user; the token is
        // required, but the phone is not used.
        const QJsonArray items = m_catalog.value(QStringLiteral("dubbing_packages")).toArray();
        ex->respond(FakeResponse::json(200, cursorPage(items, ex->request().query)));
    });
    onAuthorized("GET", QStringLiteral("/api/v1/dubbing-packages/consumptions"), [this](const Ex& ex, const QString&) {
        const QUrlQuery& query = ex->request().query;
        const QString packageId = queryText(query, "user_package_id");
        QJsonArray items;
        for (const QJsonValue& v : m_catalog.value(QStringLiteral("dubbing_consumptions")).toArray()) {
            // The query calls it user_package_id, the catalog entries package_id.
            if (v.toObject().value(QStringLiteral("package_id")).toString() == packageId)
                items.append(v);
        }
        // Filtered first and paged afterwards, so that a page is cut from matching entries only.
        ex->respond(FakeResponse::json(200, cursorPage(items, query)));
    });
}

} // namespace vemora::devbackend
