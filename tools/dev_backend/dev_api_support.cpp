/*
 * Builds the small values that route handlers put into answers or read out of requests: errors,
 * timestamps, tokens, pages, filters, mix settings and a generated picture. The functions keep no
 * state between calls apart from a checksum table that is built once. Request values are brought
 * into range here, so missing or mistyped fields become defaults instead of errors.
 */
#include "dev_api_support.h"

#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>

namespace vemora::devbackend {

using namespace vemora::test;

FakeResponse badRequest(const QString& message)
{
    return FakeResponse::error(400, QStringLiteral("invalid_request_error"), message);
}

QString isoNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

// Uses the URL alphabet without "=" padding, so the result can stand in a query or path unescaped.
QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString randomToken()
{
    // The buffer may start uninitialised because the next call fills all of it. The 32 bytes
    // become 43 characters of text.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(base64Url(bytes));
}

QJsonObject cursorPage(const QJsonArray& items, const QUrlQuery& query)
{
    // The qualifier is required: an unqualified name would find only this namespace's
    // two-parameter function.
    return test::cursorPage(items, query, 20, 100);
}

QString queryText(const QUrlQuery& query, const char* key)
{
    // Percent escapes are decoded, so "%2F" arrives as "/". A missing key gives an empty string.
    return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

bool matchesKeyword(const QJsonObject& object, const QString& keyword, std::initializer_list<const char*> keys)
{
    // No keyword means no filter. Fields that are not strings read as empty and so never match.
    if (keyword.isEmpty())
        return true;
    for (const char* key : keys) {
        if (object.value(QLatin1String(key)).toString().contains(keyword, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QJsonArray toJsonArray(const QList<int>& values)
{
    QJsonArray a;
    for (int v : values)
        a.append(v);
    return a;
}

// Each field falls back to its default when absent or of the wrong type, then is clamped: a
// voice_volume of 3 becomes 2.0, and a missing bgm_volume becomes 0.5.
MixSettings mixSettingsOf(const QJsonObject& p)
{
    MixSettings s;
    s.voiceDelayMs = p.value(QStringLiteral("voice_delay_ms")).toInt(0);
    s.bgmStartMs = p.value(QStringLiteral("bgm_start_ms")).toInt(0);
    s.voiceVolume = std::clamp(p.value(QStringLiteral("voice_volume")).toDouble(1.0), 0.0, 2.0);
    s.bgmVolume = std::clamp(p.value(QStringLiteral("bgm_volume")).toDouble(0.5), 0.0, 2.0);
    s.voiceLoopMode = p.value(QStringLiteral("voice_loop_mode")).toBool(false);
    s.voiceGapMs = std::clamp(p.value(QStringLiteral("voice_gap_ms")).toInt(3000), 0, 60000);
    s.bgmVolumeDown = p.value(QStringLiteral("bgm_volume_down")).toBool(false);
    s.voiceSpeed = std::clamp(p.value(QStringLiteral("voice_speed")).toDouble(1.0), 0.25, 4.0);
    s.voiceDelayMs = std::clamp(s.voiceDelayMs, 0, 600000);
    s.bgmStartMs = std::clamp(s.bgmStartMs, 0, 3600000);
    return s;
}

QByteArray gradientPng(int width, int height, quint32 from)
{
    // The table for the CRC-32 that PNG uses, computed on first use and shared by later calls.
    static const auto crcTable = [] {
        std::array<quint32, 256> table{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return table;
    }();
    auto crc = [](const QByteArray& bytes) {
        quint32 c = 0xFFFFFFFFu;
        for (const char b : bytes)
            c = crcTable[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
        return c ^ 0xFFFFFFFFu;
    };
    auto be32 = [](quint32 v) {
        QByteArray out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[i] = char((v >> (24 - 8 * i)) & 0xFF);
        return out;
    };
    auto chunk = [&](const char* type, const QByteArray& data) {
        // The checksum covers the type and the data, while the length counts the data alone.
        const QByteArray body = QByteArray(type, 4) + data;
        return be32(quint32(data.size())) + body + be32(crc(body));
    };
    const int r0 = (from >> 16) & 0xFF, g0 = (from >> 8) & 0xFF, b0 = from & 0xFF;
    QByteArray raw;
    raw.reserve((width * 3 + 1) * height);
    for (int y = 0; y < height; ++y) {
        // Each row starts with filter type 0, hence the extra byte per row in the reserve above.
        raw.append('\0');
        for (int x = 0; x < width; ++x) {
            double t = 0.55 * (double(x) / width + double(y) / height);
            // Two soft light circles.
            const double dx1 = x - width * 0.78, dy1 = y - height * 0.3;
            const double dx2 = x - width * 0.15, dy2 = y - height * 0.85;
            if (dx1 * dx1 + dy1 * dy1 < (height * 0.35) * (height * 0.35))
                t += 0.18;
            if (dx2 * dx2 + dy2 * dy2 < (height * 0.25) * (height * 0.25))
                t += 0.12;
            // The cap limits the blend to 60 % towards white: a red of 100 reaches at most 193.
            t = std::min(t, 1.0);
            raw.append(char(r0 + (255 - r0) * t * 0.6));
            raw.append(char(g0 + (255 - g0) * t * 0.6));
            raw.append(char(b0 + (255 - b0) * t * 0.6));
        }
    }
    QByteArray header = be32(quint32(width)) + be32(quint32(height));
    header.append(char(8)); // bit depth
    header.append(char(2)); // truecolour
    header.append(3, '\0');
    // qCompress puts a four-byte length before the zlib stream; PNG wants only the stream, so
    // mid(4) drops it.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", qCompress(raw, 6).mid(4))
        + chunk("IEND", {});
}

} // namespace vemora::devbackend
