#pragma once

// What the route groups of DevApi (dev_api*.cpp) share: the cache entries of
// synthesis and music analysis, answer and query helpers, the progress event
// stream and generated pictures. Not part of DevApi's interface.

#include "dev_api.h"
#include "dev_audio.h"
#include "fake_backend/dubbing_routes.h"
#include "fake_backend/fake_backend.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>
#include <QUrlQuery>

#include <initializer_list>
#include <memory>

namespace vemora::devbackend {

struct DevApi::TtsEntry {
    std::shared_ptr<const Pcm> pcm;
    qint64 serial = 0; // its age among cache entries
    QString owner;
    QString text;
    qint64 speakerId = 0;
    int sampleRate = 24000;
    QDateTime expiresAt;
};

struct DevApi::BgmEntry {
    std::shared_ptr<const Pcm> pcm;
    qint64 serial = 0;
    QString owner;
    QString url;
    QString name;
    QDateTime expiresAt;
};

inline constexpr int kPeaksPerSecond = 10;
inline constexpr int kCacheHours = 2;
inline constexpr qsizetype kCacheEntries = 64;
// The longest text one synthesis speaks, in characters as the editor counts them.
inline constexpr int kMaxSynthesisChars = 10000;

// Where the signed upload form is posted (the one body that is not JSON).
inline const QString kStoragePath = QStringLiteral("/oss/user-bgm");

inline const test::FakeHeaders kEventStreamHeaders{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};

test::FakeResponse badRequest(const QString& message);
QString isoNow();
QByteArray base64Url(const QByteArray& bytes);
QString randomToken();
// A page of `items` (test::cursorPage): 20 unless "page_size" asks for 1 to 100.
QJsonObject cursorPage(const QJsonArray& items, const QUrlQuery& query);
QString queryText(const QUrlQuery& query, const char* key);
bool matchesKeyword(const QJsonObject& object, const QString& keyword, std::initializer_list<const char*> keys);
QJsonArray toJsonArray(const QList<int>& values);
MixSettings mixSettingsOf(const QJsonObject& p);
// A PNG picture of `width` x `height`: a diagonal gradient from `from` to a
// lighter tone with soft round shapes, for banners and category tiles.
QByteArray gradientPng(int width, int height, quint32 from);

// Sends "progress" events over time while the work is under way, then
// "done" (or "error") once the result is there.
class ProgressStream : public QObject {
public:
    ProgressStream(test::FakeExchangePtr exchange, int intervalMs, QStringList messages)
        : m_exchange(std::move(exchange)), m_messages(std::move(messages))
    {
        m_exchange->startChunked(200, kEventStreamHeaders);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start(qMax(1, intervalMs));
        tick();
    }
    void complete(const QJsonObject& data)
    {
        m_result = test::sseEvent(QStringLiteral("done"), data);
    }
    void fail(const QString& type, const QString& message) { m_result = test::sseError(type, message); }

private:
    void tick()
    {
        if (!m_exchange->isOpen()) {
            stop();
            return;
        }
        // Progress climbs towards 90 % while the work runs; after at least a
        // few events the result goes out.
        if (!m_result.isEmpty() && m_sent >= 3) {
            if (!m_result.startsWith("event: error"))
                m_exchange->sendChunk(test::sseProgress(100, QStringLiteral("完成")));
            m_exchange->sendChunk(m_result);
            m_exchange->finish();
            stop();
            return;
        }
        m_percent = m_percent + (90 - m_percent) / 3;
        const QString message = m_messages.value(qMin(m_sent, int(m_messages.size()) - 1));
        m_exchange->sendChunk(test::sseProgress(m_percent, message));
        ++m_sent;
    }
    void stop()
    {
        m_timer.stop();
        deleteLater();
    }

    test::FakeExchangePtr m_exchange;
    QStringList m_messages;
    QTimer m_timer;
    QByteArray m_result;
    int m_percent = 0;
    int m_sent = 0;
};

} // namespace vemora::devbackend
