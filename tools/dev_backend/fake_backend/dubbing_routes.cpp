/*
 * Builds the replies of a fake HTTP backend (server-sent events, audio in chunks, cursor pages)
 * and registers handlers that send them. The builders only return bytes or JSON; the registering
 * functions prepare such data once and capture it by value, so their arguments need not outlive
 * the call. The handler for an ending session is different: it keeps a reference to the backend
 * and asks it for its request count each time.
 */
#include "fake_backend/dubbing_routes.h"

#include <QJsonDocument>

#include <algorithm>
#include <memory>

namespace vemora::test {

QByteArray sseEvent(const QString& name, const QJsonObject& data)
{
    // Compact JSON stays on one line, which matters because a line break would end the data field.
    // The empty line closes the event.
    return "event: " + name.toUtf8() + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray sseProgress(int percent, const QString& message)
{
    return sseEvent(QStringLiteral("progress"),
                    QJsonObject{{QStringLiteral("percent"), percent}, {QStringLiteral("message"), message}});
}

QByteArray sseError(const QString& type, const QString& message)
{
    QJsonObject data{{QStringLiteral("type"), type}};
    if (!message.isEmpty())
        data.insert(QStringLiteral("message"), message);
    return sseEvent(QStringLiteral("error"), data);
}

namespace {
// The peaks are fixed whatever the duration: five at 50 per second span 100 ms. Only the id's key,
// the id and the duration vary.
QJsonObject resultData(const char* idKey, const QString& id, int durationMs)
{
    return QJsonObject{{QLatin1String(idKey), id},
                       {QStringLiteral("peaks"), QJsonArray{1, 5, 9, 5, 1}},
                       {QStringLiteral("peaks_per_second"), 50},
                       {QStringLiteral("duration_ms"), durationMs},
                       {QStringLiteral("expires_at"), QStringLiteral("2026-12-17T08:00:00Z")}};
}

const FakeHeaders kEventStreamHeaders{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
} // namespace

QJsonObject ttsDone(const QString& ttsId, int durationMs) { return resultData("tts_id", ttsId, durationMs); }
QJsonObject bgmDone(const QString& bgmId, int durationMs) { return resultData("bgm_id", bgmId, durationMs); }

void onEventStream(FakeBackend& backend, const QString& path, QList<QByteArray> blocks, int intervalMs,
                   bool breakAtEnd)
{
    backend.on("POST", path, [=](const FakeExchangePtr& exchange) {
        exchange->streamChunks(200, kEventStreamHeaders, blocks, intervalMs, breakAtEnd);
    });
}

void onEventStreamSequence(FakeBackend& backend, const QString& path, QList<QList<QByteArray>> streams,
                           int intervalMs)
{
    // Shared, so that the handler, which cannot change its own captures, can still take streams
    // off, and copies of it draw from the same queue.
    auto queue = std::make_shared<QList<QList<QByteArray>>>(std::move(streams));
    backend.on("POST", path, [queue, intervalMs](const FakeExchangePtr& exchange) {
        // The last stream is never removed: streams A and B answer three requests with A, B, B.
        // The list needs at least one stream, as first() requires an element.
        const QList<QByteArray> blocks = queue->size() > 1 ? queue->takeFirst() : queue->first();
        exchange->streamChunks(200, kEventStreamHeaders, blocks, intervalMs);
    });
}

void onAudioStream(FakeBackend& backend, const QString& path, const QByteArray& audio, QList<QByteArray> durations,
                   int chunkSize, int intervalMs, const QByteArray& contentType)
{
    QList<QByteArray> chunks;
    // Ten bytes in chunks of 4 give 4, 4 and 2. `chunkSize` must be above zero, or the loop does
    // not advance.
    for (qsizetype at = 0; at < audio.size(); at += chunkSize)
        chunks.append(audio.mid(at, chunkSize));
    FakeHeaders headers{{"Content-Type", contentType}};
    // Each duration becomes a header entry of its own; an empty list sends none.
    for (const QByteArray& d : durations)
        headers.append({"X-Duration-Ms", d});
    backend.on("POST", path, [=](const FakeExchangePtr& exchange) {
        exchange->streamChunks(200, headers, chunks, intervalMs);
    });
}

QJsonObject cursorPage(const QJsonArray& items, const QUrlQuery& query, int defaultSize, int maxSize)
{
    // A page_size of 0 or one that is no number becomes 1, not the default. The inner qMax keeps
    // the upper bound from falling below 1, which std::clamp does not allow.
    const int size = std::clamp(query.hasQueryItem(QStringLiteral("page_size"))
                                    ? query.queryItemValue(QStringLiteral("page_size")).toInt()
                                    : defaultSize,
                                1, qMax(1, maxSize));
    const QString cursor = query.queryItemValue(QStringLiteral("next_cursor"));
    // A cursor is "c" and the index of the next item. With 45 items and a size of 20 the pages
    // hand out "c20", "c40" and then null. Anything unreadable or negative starts from the
    // beginning.
    const qsizetype start = cursor.startsWith(QLatin1Char('c')) ? qMax(0, cursor.mid(1).toInt()) : 0;
    QJsonArray page;
    for (qsizetype i = start; i < qMin(items.size(), start + size); ++i)
        page.append(items.at(i));
    const qsizetype next = start + size;
    const QJsonValue nextCursor =
        next < items.size() ? QJsonValue(QStringLiteral("c%1").arg(next)) : QJsonValue(QJsonValue::Null);
    return {{QStringLiteral("data"), page},
            {QStringLiteral("pagination"), QJsonObject{{QStringLiteral("type"), QStringLiteral("cursor")},
                                                       {QStringLiteral("page_size"), size},
                                                       {QStringLiteral("next_cursor"), nextCursor}}}};
}

void onCursorPages(FakeBackend& backend, const QString& path, QJsonArray items)
{
    // No position is kept between requests; each page follows from the query alone.
    backend.on("GET", path, [items](const FakeExchangePtr& exchange) {
        exchange->respond(FakeResponse::json(200, cursorPage(items, exchange->request().query)));
    });
}

void onSessionEndingAfterExport(FakeBackend& backend, const QString& worksPath, const QString& exportPath)
{
    // Decided anew on each request: an empty page until `exportPath` has been requested, 401 from
    // then on. The backend is captured by reference and has to outlive the handler.
    backend.on("GET", worksPath, [&backend, exportPath](const FakeExchangePtr& ex) {
        if (backend.requestCount(exportPath) > 0)
            ex->respond(FakeResponse::error(401, QStringLiteral("auth_access_token_expired")));
        else
            ex->respond(FakeResponse::json(200, cursorPage(QJsonArray{}, ex->request().query, 20)));
    });
    // Refused from the start, so a client that gets the 401 above cannot renew its token and the
    // session is over.
    backend.onResponse("POST", QStringLiteral("/api/v1/auth/refresh-token"),
                       FakeResponse::error(401, QStringLiteral("auth_refresh_token_expired")));
}

} // namespace vemora::test
