// vemora-dev-backend as a person meets it: started as a program, signed in
// with the code it prints, synthesis and a streamed mix preview that the audio
// engine decodes, a work kept across a restart with --data-dir, a --log file
// that keeps its size, and bad input.

#include "decoders.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>

#include <memory>

namespace {

// Upper bound in milliseconds for each wait in these tests. The waits end as soon as their
// condition holds, so the full minute is spent when something has gone wrong, not on a normal run.
constexpr int kWaitMs = 60000;

// One HTTP reply, copied out so that it outlives the network object it came from. The status stays
// 0 when no HTTP answer arrived, so a comparison with an expected status fails instead of passing
// by accident.
struct Answer {
    int status = 0;
    QByteArray body;
    // One entry for each readyRead signal. The boundaries show when bytes reached the client, not
    // how the server framed them, and tests count the entries to tell a streamed answer from one
    // sent in a single piece.
    QList<QByteArray> chunks; // as they arrived
    QList<QNetworkReply::RawHeaderPair> headers;
    // A body that is malformed or holds a top-level array gives an empty object. Lookups on it
    // then yield empty values, so a bad answer shows up as a failed comparison and not as a crash.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QByteArray header(const QByteArray& name) const
    {
        // HTTP header names ignore case, so "x-duration-ms" is found when asked for as
        // "X-Duration-Ms". The first match wins, and a missing header gives an empty array.
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

// Owns one running backend process and the client that talks to it. Output and replies arrive
// through Qt signals, so they are handled while one of the waits runs the event loop, and not
// between waits. Destroying the object stops the process.
class DevBackend {
public:
    // Blocks until the program reports its address or has exited. It does not throw or assert on
    // failure: base() is simply left empty, which is why the tests check base() before their first
    // request and print the output if it is empty.
    explicit DevBackend(QStringList arguments, int eventIntervalMs = 20)
    {
        m_process.setProgram(QStringLiteral(VEMORA_DEV_BACKEND));
        m_process.setArguments(arguments << QStringLiteral("--event-interval") << QString::number(eventIntervalMs));
        // Keeps standard error out of m_output, so text searches see just what the program prints
        // to standard output.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // Connected before start() so the first lines cannot be missed. It goes on appending for
        // the life of the process, which waitForOutput() depends on.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_output += QString::fromUtf8(m_process.readAllStandardOutput()); });
        m_process.start();
        // The second condition ends the wait early when the program fails to start or quits at
        // once, for example on a refused option. Without it such a failure would take the full
        // minute.
        QTest::qWaitFor([this] { return m_output.contains(QLatin1String("listening on")) || m_process.state() == QProcess::NotRunning; },
                        kWaitMs);
        // The port is taken from the printed line, so no fixed port is assumed and two instances
        // need not clash. The captured part has no trailing slash, so paths passed to call() must
        // begin with one.
        const auto match = QRegularExpression(QStringLiteral("listening on (http://127\\.0\\.0\\.1:[0-9]+)")).match(m_output);
        if (match.hasMatch())
            m_base = match.captured(1);
    }
    ~DevBackend() { stop(); }
    // Harmless to call twice, since a stopped process returns at once. The program is first asked
    // to end and is killed only if it ignores that for the whole wait. The last wait makes sure it
    // is really gone, so that a successor can open the same data folder.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(kWaitMs))
            m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }
    QString base() const { return m_base; }
    QString output() const { return m_output; }
    bool waitForOutput(const QString& text)
    {
        // Searches everything printed since the start, so text that appeared before this call
        // counts too.
        return QTest::qWaitFor([&] { return m_output.contains(text); }, kWaitMs);
    }

    // Sends one request and waits for its end, running the event loop meanwhile. The other request
    // helpers go through here.
    Answer call(const QByteArray& method, const QString& path, const QByteArray& body = {},
                const QString& token = {}, const QList<QPair<QByteArray, QByteArray>>& headers = {})
    {
        // Addresses the backend hands out, such as an audio_url, are absolute and used as they
        // are. Anything else is taken as a path under the base address.
        QNetworkRequest request(QUrl(path.startsWith(QLatin1String("http")) ? path : m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        // An empty token sends no Authorization header at all, which is what the cases for missing
        // sign-in rely on.
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        // The verb is passed through unchanged, so GET, POST and DELETE share this one path.
        QNetworkReply* reply = m_network.sendCustomRequest(request, method, body);
        Answer answer;
        QObject::connect(reply, &QNetworkReply::readyRead, [&] {
            // Draining the reply on each signal keeps every chunk down to the bytes that are new
            // since the last one.
            const QByteArray chunk = reply->readAll();
            answer.chunks.append(chunk);
            answer.body += chunk;
        });
        QTest::qWaitFor([&] { return reply->isFinished(); }, kWaitMs);
        answer.body += reply->readAll();
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status and headers must be read before the reply is released, because Answer keeps
        // copies and no link to the reply.
        answer.headers = reply->rawHeaderPairs();
        reply->deleteLater();
        return answer;
    }
    Answer post(const QString& path, const QJsonObject& body, const QString& token = {})
    {
        return call("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }
    // Asks for a code first, then logs in with it. The answer to the first request is not looked
    // at. The code has to be the one the program was started with, or 123456 in the tests that set
    // none. A refused login returns an object without tokens, so callers see empty strings.
    QJsonObject signIn(const QString& phone, const QString& code)
    {
        post(QStringLiteral("/api/v1/auth/send-code"), {{"phone_num", phone}, {"country_code", "86"}, {"purpose", "login"}});
        return post(QStringLiteral("/api/v1/auth/login"),
                    {{"identity_type", "phone"}, {"identifier", phone}, {"code", code}, {"platform", "macos"}})
            .json();
    }

private:
    QProcess m_process;
    QString m_output;
    QString m_base;
    QNetworkAccessManager m_network;
};

// The "data" objects of the events named `name` in an event stream.
QList<QJsonObject> events(const QByteArray& stream, const QByteArray& name)
{
    QList<QJsonObject> found;
    for (const QByteArray& block : stream.split('\n')) {
        static thread_local QByteArray current;
        // The two prefixes are 7 and 6 characters long. From "event: done" the name "done" is
        // kept, and the following "data: {...}" line is parsed from its brace on. Each data line
        // is read as a complete JSON document, so an object spread over several data lines would
        // not be put together.
        if (block.startsWith("event: "))
            current = block.mid(7).trimmed();
        else if (block.startsWith("data: ") && current == name)
            found.append(QJsonDocument::fromJson(block.mid(6)).object());
    }
    return found;
}

// Returns the tts_id of the first "done" event, or an empty string when the stream has none. The
// whole answer is handed out through the pointer in either case, so a caller can print the body
// after a failure.
QString synthesize(DevBackend& backend, const QString& token, Answer* answer = nullptr)
{
    const Answer a = backend.post(QStringLiteral("/api/v1/dubbing/tts"),
                                  {{"text", "<speak>欢迎光临<break time=\"300ms\"/>本店</speak>"}, {"speaker_id", 2}, {"sample_rate", 24000}},
                                  token);
    if (answer)
        *answer = a;
    const auto done = events(a.body, "done");
    // The emptiness check comes first because first() must not be called on an empty list.
    return done.isEmpty() ? QString() : done.first().value("tts_id").toString();
}

// Takes the decoder's PCM output and keeps totals instead of samples: enough to work out the
// duration and to tell sound from silence.
class CountingSink : public vemora::audio::PcmSink {
public:
    bool setFormat(int sampleRate, int channels) override
    {
        rate = sampleRate;
        // The parameter hides the field of the same name, so the assignment needs this->.
        this->channels = channels;
        return true;
    }
    bool write(const std::int16_t* samples, std::size_t n) override
    {
        // n counts frames, not single samples: 1000 stereo frames are 2000 values to scan but add
        // 1000 to the total. Dividing by 32768 brings the peak into 0 to 1, and doing so before
        // abs() lets -32768 become exactly 1.0 without integer overflow.
        for (std::size_t i = 0; i < n * std::size_t(channels); ++i)
            peak = std::max(peak, std::abs(samples[i] / 32768.0f));
        frames += n;
        return true;
    }
    int rate = 0;
    int channels = 1;
    std::size_t frames = 0;
    float peak = 0;
};

TEST(DevBackendProgram, servesSettingsAndSignsInWithThePrintedCodeThenRotatesTokens)
{
    // Short enough for the test to wait for the expiry, yet long enough for one authorised request
    // before it.
    constexpr qint64 kTtlSeconds = 2;
    DevBackend backend({QStringLiteral("--sms-code"), QStringLiteral("654321"), QStringLiteral("--access-ttl"),
                        QString::number(kTtlSeconds)});
    ASSERT_FALSE(backend.base().isEmpty()) << backend.output().toStdString();
    EXPECT_TRUE(backend.output().contains(QLatin1String("654321")));

    const Answer settings = backend.call("GET", QStringLiteral("/api/v1/config/settings"));
    EXPECT_EQ(settings.status, 200);
    EXPECT_TRUE(settings.json().value("app_help_link").isString());

    // A wrong code is refused; the printed one signs in.
    const Answer wrong = backend.post(QStringLiteral("/api/v1/auth/login"),
                                      {{"identity_type", "phone"}, {"identifier", "13912345678"}, {"code", "111111"}});
    EXPECT_EQ(wrong.status, 422);
    EXPECT_EQ(wrong.json().value("error").toObject().value("type").toString(), "auth_verification_code_invalid");
    // Taken before the sign-in, so the lower bound on the expiry holds however long the requests
    // take.
    const qint64 signInStartedMs = QDateTime::currentMSecsSinceEpoch();
    const QJsonObject tokens = backend.signIn(QStringLiteral("13912345678"), QStringLiteral("654321"));
    // Standard output and the HTTP answer travel separately, so the printed line may arrive after
    // the login has finished. Hence a wait and not a plain check.
    EXPECT_TRUE(backend.waitForOutput(QStringLiteral("SMS code for 13912345678: 654321")));
    const QString access = tokens.value("access_token").toString();
    const QString refresh = tokens.value("refresh_token").toString();
    ASSERT_FALSE(access.isEmpty());
    // The token lives its whole time, not only what is left of the current second.
    const QJsonObject claims = QJsonDocument::fromJson(
        QByteArray::fromBase64(access.section(QLatin1Char('.'), 1, 1).toLatin1(), QByteArray::Base64UrlEncoding)).object();
    // The claims are the middle part of the token. With a start at 10,900 ms and a life of 2 s,
    // the expiry must be at least 12,900 ms: an exp of 12 fails and 13 passes. A missing exp reads
    // as 0 and fails as well.
    EXPECT_GE(claims.value("exp").toInteger() * 1000, signInStartedMs + kTtlSeconds * 1000);
    EXPECT_EQ(backend.call("GET", QStringLiteral("/api/v1/dubbing-works?status=draft"), {}, access).status, 200);

    // The access token expires; the refresh token gives a new pair once.
    Answer expired;
    // Repeats the request until it is no longer accepted. The last answer stays in expired, so the
    // checks below look at the very refusal that ended the loop.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            expired = backend.call("GET", QStringLiteral("/api/v1/dubbing-works"), {}, access);
            return expired.status != 200;
        },
        kWaitMs));
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.json().value("error").toObject().value("type").toString(), "auth_access_token_expired");
    const Answer refreshed = backend.post(QStringLiteral("/api/v1/auth/refresh-token"), {{"refresh_token", refresh}});
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_NE(refreshed.json().value("refresh_token").toString(), refresh);
    EXPECT_EQ(backend.call("GET", QStringLiteral("/api/v1/dubbing-works"), {}, refreshed.json().value("access_token").toString()).status, 200);
    // The same refresh token a second time: the first use must have consumed it, so a stale copy
    // cannot open another session.
    const Answer reused = backend.post(QStringLiteral("/api/v1/auth/refresh-token"), {{"refresh_token", refresh}});
    EXPECT_EQ(reused.status, 401);
    EXPECT_EQ(reused.json().value("error").toObject().value("type").toString(), "auth_refresh_token_invalid");
}

TEST(DevBackendProgram, synthesisStreamsProgressAndTheMixPreviewStreamsAudioTheEngineDecodes)
{
    // Steps far enough apart that a loaded machine still reads them apart.
    DevBackend backend({}, 150);
    ASSERT_FALSE(backend.base().isEmpty()) << backend.output().toStdString();
    const QString token = backend.signIn(QStringLiteral("13800138000"), QStringLiteral("123456")).value("access_token").toString();

    Answer tts;
    const QString ttsId = synthesize(backend, token, &tts);
    ASSERT_FALSE(ttsId.isEmpty()) << tts.body.toStdString();
    EXPECT_GE(events(tts.body, "progress").size(), 3);
    EXPECT_GT(tts.chunks.size(), 1); // progress arrived over time
    const QJsonObject done = events(tts.body, "done").first();
    const qint64 ttsMs = done.value("duration_ms").toInteger();
    EXPECT_GT(ttsMs, 500);
    const QJsonArray peaks = done.value("peaks").toArray();
    // The number of peaks is the duration times the rate, rounded up. At 1234 ms and 50 peaks per
    // second, (61,700 + 999) / 1000 gives 62, so the last partial interval has a peak of its own.
    EXPECT_EQ(peaks.size(), (ttsMs * done.value("peaks_per_second").toInt() + 999) / 1000);
    // Silence could have the right length and number of peaks, so at least one peak has to be
    // clearly above zero.
    EXPECT_TRUE(std::any_of(peaks.begin(), peaks.end(), [](const QJsonValue& p) { return p.toInt() > 1000; }));

    const QJsonArray music = backend.call("GET", QStringLiteral("/api/v1/bgm?category_id=cheerful&page_size=20")).json().value("data").toArray();
    ASSERT_FALSE(music.isEmpty());
    const Answer bgm = backend.post(QStringLiteral("/api/v1/dubbing/bgm"),
                                    {{"bgm_url", music.first().toObject().value("audio_url")}, {"bgm_name", "m"}}, token);
    // value(0) gives an empty object when there is no "done" event, so the failure is reported by
    // the assertion below together with the body.
    const QString bgmId = events(bgm.body, "done").value(0).value("bgm_id").toString();
    ASSERT_FALSE(bgmId.isEmpty()) << bgm.body.toStdString();

    const Answer preview = backend.post(QStringLiteral("/api/v1/dubbing/mix-preview"),
                                        {{"tts_id", ttsId}, {"bgm_id", bgmId},
                                         {"params", QJsonObject{{"voice_delay_ms", 1000}, {"bgm_volume", 0.3}}}}, token);
    ASSERT_EQ(preview.status, 200);
    const qint64 durationMs = preview.header("X-Duration-Ms").toLongLong();
    EXPECT_EQ(durationMs, 1000 + ttsMs + 1000); // delay, voice, a second of music after it
    // Several pieces show that the mix is sent while it is being made and not in one block at the
    // end.
    EXPECT_GT(preview.chunks.size(), 2);

    CountingSink sink;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(preview.body.constData());
    const auto format = vemora::audio::detectFormat(bytes, std::size_t(preview.body.size()));
    ASSERT_EQ(format, vemora::audio::StreamFormat::ogg);
    auto decoder = vemora::audio::makeDecoder(format, sink);
    // Feeds the pieces exactly as they arrived, so the decoder has to cope with boundaries that
    // fall anywhere in the Ogg data. finish() then tells it that no more is coming.
    for (const QByteArray& chunk : preview.chunks)
        ASSERT_TRUE(decoder->feed(reinterpret_cast<const std::uint8_t*>(chunk.constData()), std::size_t(chunk.size())))
            << decoder->error();
    ASSERT_TRUE(decoder->finish()) << decoder->error();
    // Shows that the decoder announced a format, and keeps the division below from dividing by
    // zero.
    ASSERT_GT(sink.rate, 0);
    // Frames turned into milliseconds: 168,000 frames at 48,000 per second are 3500 ms, which
    // would match a voice of 1500 ms. The tolerance of 30 ms leaves room for codec padding and
    // rounding.
    EXPECT_NEAR(double(sink.frames) * 1000 / sink.rate, double(durationMs), 30.0);
    EXPECT_GT(sink.peak, 0.05f);
}

// The music library's tracks play: a track of every category serves audio
// at its address (they are all made the same way).
TEST(DevBackendProgram, servesTheFileOfATrackOfEveryCategory)
{
    DevBackend backend({});
    ASSERT_FALSE(backend.base().isEmpty()) << backend.output().toStdString();
    // This answer is a bare array, for which Answer::json() would return an empty object, so the
    // body is parsed here.
    const QJsonArray categories =
        QJsonDocument::fromJson(backend.call("GET", QStringLiteral("/api/v1/bgm/categories")).body).array();
    ASSERT_GT(categories.size(), 1);
    for (const QJsonValue& category : categories) {
        const QString id = category.toObject().value("id").toString();
        const QJsonArray music = backend.call("GET", QStringLiteral("/api/v1/bgm?category_id=%1&page_size=1").arg(id))
                                     .json()
                                     .value("data")
                                     .toArray();
        ASSERT_FALSE(music.isEmpty()) << id.toStdString();
        const QString url = music.first().toObject().value("audio_url").toString();
        const Answer file = backend.call("GET", url);
        EXPECT_EQ(file.status, 200) << url.toStdString();
        // Looks at the bytes as well as the status, because an error page sent with 200 would
        // otherwise pass.
        const auto format = vemora::audio::detectFormat(reinterpret_cast<const std::uint8_t*>(file.body.constData()),
                                                        std::size_t(file.body.size()));
        EXPECT_TRUE(format == vemora::audio::StreamFormat::mp3 || format == vemora::audio::StreamFormat::ogg)
            << url.toStdString();
    }
}

// The --log file stays within its size however large the heads: long
// values are cut, and a full file moves aside for a new one.
TEST(DevBackendProgram, requestLogFileStaysWithinItsSize)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("requests.jsonl"));
    constexpr qint64 kLimit = 64 * 1024;
    DevBackend backend({QStringLiteral("--log"), logPath, QStringLiteral("--log-max-bytes"), QString::number(kLimit)});
    ASSERT_FALSE(backend.base().isEmpty()) << backend.output().toStdString();
    // One such header nearly fills the 64 KiB limit by itself, and 200 of them come to about 12
    // MB. The limit can hold only if values are cut before they are written.
    const QByteArray filler(60 * 1024, 'f');
    constexpr int kRequests = 200;
    for (int i = 0; i < kRequests; ++i)
        ASSERT_EQ(
            backend.call("GET", QStringLiteral("/api/v1/config/settings?n=%1").arg(i), {}, {}, {{"X-Filler", filler}})
                .status,
            200);
    // The last request's line is written once its answer has started.
    const auto lastLine = [&] {
        // Opened afresh on each poll, since the path may by then name a new file. A missing file
        // or a half-written last line gives an empty object, so the poll goes on.
        QFile file(logPath);
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        // Trimming removes the final newline, which would otherwise make the last element empty.
        // Splitting an empty file still gives one element, so last() is valid.
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return lastLine().value("query").toString() == QStringLiteral("n=%1").arg(kRequests - 1); }, kWaitMs));
    const QJsonObject line = lastLine();
    EXPECT_EQ(line.value("status").toInt(), 200);
    const QString logged = line.value("headers").toObject().value("X-Filler").toString();
    EXPECT_LT(logged.size(), 1024);
    // The cut value ends with the original length, 60 * 1024 = 61440, so a reader of the log can
    // tell how much was dropped.
    EXPECT_TRUE(logged.endsWith(QStringLiteral("(61440 chars)"))) << logged.right(40).toStdString();
    EXPECT_LE(QFileInfo(logPath).size(), kLimit);
    // The file moved aside has to be more than half full, which rules out a log that rotates far
    // too early.
    EXPECT_GT(QFileInfo(logPath + QStringLiteral(".1")).size(), kLimit / 2);
    EXPECT_LE(QFileInfo(logPath + QStringLiteral(".1")).size(), kLimit);
    // The current log and one predecessor: older ones must not pile up beside them.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST(DevBackendProgram, anExportedWorkSurvivesARestartWithItsDataFolder)
{
    QTemporaryDir dir;
    // Declared outside the block below so that they outlast the first backend. The end of that
    // block stops the program, and the second one then starts on the same folder with nothing but
    // what was saved there.
    QString refresh;
    QString access;
    QString workId;
    {
        DevBackend backend({QStringLiteral("--data-dir"), dir.path()});
        ASSERT_FALSE(backend.base().isEmpty()) << backend.output().toStdString();
        const QJsonObject tokens = backend.signIn(QStringLiteral("13700001111"), QStringLiteral("123456"));
        const QString token = tokens.value("access_token").toString();
        access = token;
        refresh = tokens.value("refresh_token").toString();
        const QString ttsId = synthesize(backend, token);
        const Answer exported = backend.post(QStringLiteral("/api/v1/dubbing/export"),
                                             {{"tts_id", ttsId}, {"bgm_id", QJsonValue::Null}, {"params", QJsonObject{}},
                                              {"title", "开业"}, {"artist", QJsonValue::Null}, {"draft_id", QJsonValue::Null}},
                                             token);
        const auto progress = events(exported.body, "progress");
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.first().value("step").toString(), "mixing");
        workId = events(exported.body, "done").value(0).value("work_id").toString();
        ASSERT_FALSE(workId.isEmpty()) << exported.body.toStdString();
    }
    // The state holds the token signing key: the owner's alone.
    constexpr int kGroupAndOthers = 0x0077;
    // Qt keeps permissions as hex digits, with group and others in the lowest two. Read and write
    // for the owner alone is 0x6600, which the mask turns into 0; a file readable by everybody
    // would leave 0x0044.
    EXPECT_EQ(QFileInfo(dir.path()).permissions() & kGroupAndOthers, 0);
    // Takes in the folder's own files and whatever lies directly in "users", subfolders included,
    // so an entry of either kind there is checked.
    const QFileInfoList stateFiles =
        QDir(dir.path()).entryInfoList(QDir::Files)
        + QDir(dir.filePath(QStringLiteral("users"))).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    ASSERT_EQ(stateFiles.size(), 2); // the state, the user's data
    for (const QFileInfo& file : stateFiles)
        EXPECT_EQ(file.permissions() & kGroupAndOthers, 0) << file.fileName().toStdString();
    DevBackend again({QStringLiteral("--data-dir"), dir.path()});
    ASSERT_FALSE(again.base().isEmpty());
    // So does the session: its access token still works.
    EXPECT_EQ(again.call("GET", QStringLiteral("/api/v1/dubbing-works"), {}, access).status, 200);
    // The sign-in survives too: the refresh token still works.
    const Answer refreshed = again.post(QStringLiteral("/api/v1/auth/refresh-token"), {{"refresh_token", refresh}});
    ASSERT_EQ(refreshed.status, 200);
    const QString token = refreshed.json().value("access_token").toString();
    const QJsonArray works =
        again.call("GET", QStringLiteral("/api/v1/dubbing-works?status=completed&page_size=20"), {}, token).json().value("data").toArray();
    ASSERT_EQ(works.size(), 1);
    const QJsonObject work = works.first().toObject();
    EXPECT_EQ(work.value("id").toString(), workId);
    EXPECT_EQ(work.value("param").toObject().value("dubbing_name").toString(), "开业");
    const QString audioUrl = work.value("param").toObject().value("audio_url").toString();
    // The new process may listen on another port, so the address must be built from the current
    // base and not repeated from the first run. The requests below would otherwise go to a server
    // that has stopped.
    ASSERT_TRUE(audioUrl.startsWith(again.base()));
    const Answer audio = again.call("GET", audioUrl);
    EXPECT_EQ(audio.status, 200);
    EXPECT_GT(audio.body.size(), 1000);
    EXPECT_EQ(audio.header("Content-Length").toLongLong(), audio.body.size());
    // Players seek with byte ranges.
    const Answer part = again.call("GET", audioUrl, {}, {}, {{"Range", "bytes=100-199"}});
    EXPECT_EQ(part.status, 206);
    // Byte ranges include both ends, so 100-199 is 100 bytes starting at offset 100. Content-Range
    // then gives the size of the whole file after the slash.
    EXPECT_EQ(part.body, audio.body.mid(100, 100));
    EXPECT_EQ(part.header("Content-Range"), "bytes 100-199/" + QByteArray::number(audio.body.size()));
    // A range that starts past the end of the file has nothing to send and must be refused, not
    // answered with an empty or complete body.
    EXPECT_EQ(again.call("GET", audioUrl, {}, {}, {{"Range", "bytes=999999999-"}}).status, 416);
}

// --help names the environment switches the README tells of, beside the options.
TEST(DevBackendProgram, helpNamesItsOptionsAndEnvironmentSwitches)
{
    QProcess help;
    // Run directly and not through DevBackend, because this call is expected to print its text and
    // exit without ever listening.
    help.start(QStringLiteral(VEMORA_DEV_BACKEND), {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(kWaitMs));
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    for (const char* name : {"--sms-code", "--data-dir", "--log", "--log-max-bytes", "VEMORA_DEV_SMS_CODE",
                             "VEMORA_DEV_POPUPS", "VEMORA_DEV_UPGRADE"})
        EXPECT_TRUE(text.contains(QLatin1String(name))) << name;
}

TEST(DevBackendProgram, answersBadInputWithTheErrorShape)
{
    DevBackend backend({});
    ASSERT_FALSE(backend.base().isEmpty());
    // One bad request and the refusal it should get. The name appears in failure messages to tell
    // the rows apart.
    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
        QString type;
    };
    // The oversized body is 17 MiB of spaces, which is no valid JSON either. Expecting 413 and not
    // 400 therefore also checks that the size is judged before the content.
    const QList<Case> cases{
        {"unknown route", "GET", "/api/v1/nothing-here", {}, 404, "not_found_error"},
        {"malformed JSON", "POST", "/api/v1/auth/send-code", "{\"phone_num\": ", 400, "invalid_request_error"},
        {"JSON that is no object", "POST", "/api/v1/auth/login", "[1,2]", 400, "invalid_request_error"},
        {"not a mainland mobile", "POST", "/api/v1/auth/send-code", "{\"phone_num\":\"12345\"}", 400, "invalid_request_error"},
        {"works without sign-in", "GET", "/api/v1/dubbing-works", {}, 401, "authentication_error"},
        {"body over the limit", "POST", "/api/v1/auth/login", QByteArray(17 * 1024 * 1024, ' '), 413, "invalid_request_error"},
        // The user's own music is a user's route like any other.
        {"own music without sign-in", "GET", "/api/v1/user-bgm", {}, 401, "authentication_error"},
        {"adding music without sign-in", "POST", "/api/v1/user-bgm", "{\"name\":\"x\",\"audio_key\":\"k\"}", 401, "authentication_error"},
        {"deleting music without sign-in", "DELETE", "/api/v1/user-bgm/u1000", {}, 401, "authentication_error"},
        {"upload signing without sign-in", "POST", "/api/v1/upload/sign", "{\"filename\":\"a.mp3\"}", 401, "authentication_error"},
        // Music files only for the catalogue's tracks, not one made for any name.
        {"music of no track", "GET", "/files/music-made-up-name.mp3", {}, 404, "not_found_error"},
    };
    for (const Case& c : cases) {
        // No token is passed for any row, so the 401 rows need no setup. One backend serves the
        // whole table, so a request that brought it down would make the later rows fail too.
        const Answer a = backend.call(c.method, c.path, c.body);
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(a.json().value("error").toObject().value("type").toString(), c.type) << c.name;
    }
    // Still serving.
    EXPECT_EQ(backend.call("GET", QStringLiteral("/api/v1/config/settings")).status, 200);
}

} // namespace
