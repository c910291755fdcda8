#pragma once

// Dubbing, speaker and works routes of the fake backend: event streams whose
// events arrive over time, streamed audio with its announced length, and
// lists paged with cursors.

#include "fake_backend/fake_backend.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <limits>

namespace vemora::test {

// One event-stream block: "event: <name>\ndata: <compact JSON>\n\n".
QByteArray sseEvent(const QString& name, const QJsonObject& data);
QByteArray sseProgress(int percent, const QString& message);
QByteArray sseError(const QString& type, const QString& message = {});

// Result data of a synthesis or music analysis ("done").
QJsonObject ttsDone(const QString& ttsId, int durationMs = 2000);
QJsonObject bgmDone(const QString& bgmId, int durationMs = 9000);

// Answers `path` with an event stream: each block sent `intervalMs` after the
// previous one; `breakAtEnd` closes the connection instead of ending the body.
void onEventStream(FakeBackend& backend, const QString& path, QList<QByteArray> blocks, int intervalMs = 10,
                   bool breakAtEnd = false);
// Answers `path` with consecutive event streams (the last one repeats).
void onEventStreamSequence(FakeBackend& backend, const QString& path, QList<QList<QByteArray>> streams,
                           int intervalMs = 5);

// Streams `audio` in pieces of `chunkSize`, `intervalMs` apart, with the
// given "X-Duration-Ms" values (none, one, or several headers).
void onAudioStream(FakeBackend& backend, const QString& path, const QByteArray& audio, QList<QByteArray> durations,
                   int chunkSize = 1024, int intervalMs = 5, const QByteArray& contentType = "audio/ogg");

// One page of a cursor-paged list: {"data": items[i..i+size], "pagination":
// {"type": "cursor", "page_size": size, "next_cursor": "c<i+size>" or null}},
// i read from the request's "next_cursor" ("c<i>"; 0 when absent) and size
// from its "page_size" (`defaultSize` when absent, kept within 1..`maxSize`).
QJsonObject cursorPage(const QJsonArray& items, const QUrlQuery& query, int defaultSize = 1,
                       int maxSize = std::numeric_limits<int>::max());

// Answers `path` with the pages of `items` (see cursorPage).
void onCursorPages(FakeBackend& backend, const QString& path, QJsonArray items);

// The session ends once an export was asked for: the works list `worksPath`
// is empty until then and answered 401 after, and every renewal is refused.
void onSessionEndingAfterExport(FakeBackend& backend, const QString& worksPath, const QString& exportPath);

} // namespace vemora::test
