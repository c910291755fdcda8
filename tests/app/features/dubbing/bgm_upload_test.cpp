/*
 * Uploads a generated file through the whole chain on a fake backend: a sign request, a form post
 * to storage, then registration of the stored key as a track. The fake library's fields, set
 * before the upload, choose what the signature contains and how storage answers, and its records
 * show what was posted. Several failure cases count requests to a later step to show how far the
 * chain got. The row-text test needs no backend: it checks how the size, length and missing tags
 * of a local file are shown.
 */
#include "fake_backend/backend_test_context.h"
#include "fake_backend/music_routes.h"
#include "qcoro_test_helpers.h"

#include "features/dubbing/models/local_music_file.h"
#include "features/dubbing/providers/user_music_provider.h"
#include "features/dubbing/services/bgm_api_service.h"
#include "shared/core/cancel_token.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

// The members are ready before the constructor body runs, so the body can use the context and the
// directory. The temporary directory and its file go away with the fixture.
struct UploadFixture {
    UploadFixture()
    {
        ctx.storeTokens(makeJwtExpiringIn(3600), QStringLiteral("refresh"));
        path = dir.filePath(QStringLiteral("晨光 demo.mp3"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // 3 MiB plus 17 bytes is 3145745, not a multiple of 1024. The local QFile closes, and so
        // flushes, when the constructor returns, before an upload reads the file.
        f.write(QByteArray(3 * 1024 * 1024 + 17, 'x'));
    }

    // Calls the service directly, without the provider, so tests see the error itself. The path is
    // read at call time, which lets a test point it elsewhere first.
    ApiResult<UserBgm> upload(QList<double>* progress = nullptr, std::shared_ptr<CancelToken> cancel = {})
    {
        std::function<void(double)> onProgress = [progress](double p) {
            if (progress)
                progress->append(p);
        };
        return runTask(api->upload(QStringLiteral("晨光"), QStringLiteral("晨光.mp3"), path, onProgress, cancel), 60000);
    }

    BackendTestContext ctx;
    std::shared_ptr<FakeMusicLibrary> music = installMusicRoutes(ctx.backend);
    std::shared_ptr<BgmApiService> api = ctx.container.read(bgmApiServiceProvider);
    QTemporaryDir dir;
    QString path;
};

} // namespace

TEST(BgmUpload, FormOrderFileNameNoTokenAndProgress)
{
    UploadFixture f;
    // The form fields carry a key of their own. It replaces the signed key in the posted form and
    // moves to the front; the remaining fields keep their order.
    f.music->signFormFields = {{"policy", "p"}, {"key", "user-bgm/u1/override.mp3"}, {"Signature", "s"}, {"x-oss-a", "1"}};
    auto user = f.ctx.container.read(userMusicProvider);
    QList<double> progress;
    std::function<void(double)> onProgress = [&progress](double p) { progress.append(p); };
    const auto track =
        runTask(user->upload(QStringLiteral("晨光"), QStringLiteral("晨光.mp3"), f.path, onProgress), 60000);
    ASSERT_TRUE(track.has_value());
    EXPECT_EQ(track->name, QStringLiteral("晨光"));
    EXPECT_EQ(user->state().bgmList.first(), *track);
    EXPECT_FALSE(user->state().isUploading);
    EXPECT_FALSE(user->state().uploadProgress.has_value());

    ASSERT_EQ(f.music->uploads.size(), 1);
    const StoredUpload& form = f.music->uploads.first();
    const QList<QPair<QString, QString>> fields{
        {"key", "user-bgm/u1/override.mp3"}, {"policy", "p"}, {"Signature", "s"}, {"x-oss-a", "1"}};
    EXPECT_EQ(form.fields, fields);
    // S3-style storage ignores form fields after the file, so the file part has to come last.
    EXPECT_EQ(form.partNames.last(), QStringLiteral("file"));
    EXPECT_EQ(form.fileName, QStringLiteral("abc123.mp3")); // the last segment of the signed key
    EXPECT_TRUE(form.fileContentType.isEmpty());
    EXPECT_EQ(form.fileSize, QFileInfo(f.path).size());
    EXPECT_FALSE(form.hadAuthorization);
    // The backend calls themselves carry the sign-in.
    EXPECT_TRUE(f.ctx.backend.requests("/api/v1/upload/sign").first().hasHeader("Authorization"));
    const QJsonObject sign = f.ctx.backend.requests("/api/v1/upload/sign").first().json();
    EXPECT_EQ(sign.value("type"), QStringLiteral("user-bgm"));
    EXPECT_EQ(sign.value("filename"), QStringLiteral("晨光.mp3"));
    const QJsonObject reg = f.ctx.backend.requests("/api/v1/user-bgm").first().json();
    // Registration uses the signed key, ending in abc123.mp3, and not the override.mp3 that the
    // form field put in its place.
    EXPECT_EQ(reg.value("audio_key"), QStringLiteral("user-bgm/u1/20240101/abc123.mp3"));

    // The shortest run that passes is 0, 0.01, one value in between, 0.99 and 1, which makes five.
    ASSERT_GE(progress.size(), 5);
    EXPECT_EQ(progress.at(0), 0.0);
    EXPECT_EQ(progress.at(1), 0.01);
    EXPECT_EQ(progress.at(progress.size() - 2), 0.99);
    EXPECT_EQ(progress.last(), 1.0);
    for (int i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress.at(i), progress.at(i - 1) - 1e-9);
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 0.01 && p < 0.99; }));
}

TEST(BgmUpload, StorageFailures)
{
    struct Case {
        const char* name;
        FakeMusicLibrary::StorageAnswer answer;
        QString message;
    };
    // Only a Message element in the storage answer reaches the caller; the other three cases give
    // the same general text.
    const Case cases[] = {
        {"403 with Message", FakeMusicLibrary::StorageAnswer::forbiddenWithMessage,
         QStringLiteral("The request signature does not match.")},
        {"403 without Message", FakeMusicLibrary::StorageAnswer::forbiddenWithoutMessage, QStringLiteral("上传失败")},
        {"closed connection", FakeMusicLibrary::StorageAnswer::close, QStringLiteral("上传失败")},
        {"stall", FakeMusicLibrary::StorageAnswer::stall, QStringLiteral("上传失败")},
    };
    for (const Case& c : cases) {
        UploadFixture f;
        // Only the stalled answer waits for the time limit; the others must
        // not run into it on a loaded machine.
        const bool stalls = c.answer == FakeMusicLibrary::StorageAnswer::stall;
        f.api->setStorageTimeouts({5000, 5000, stalls ? 400 : 15000});
        f.music->storageAnswer = c.answer;
        const auto result = f.upload();
        ASSERT_TRUE(result.isErr()) << c.name;
        EXPECT_EQ(result.error().type(), ApiErrorType::internalServer) << c.name;
        EXPECT_EQ(result.error().message(), c.message) << c.name;
        EXPECT_EQ(f.ctx.backend.requestCount("/api/v1/user-bgm"), 0) << c.name; // nothing registered
    }
    // The first Message spans a line break and is passed over, so the second one supplies the
    // text.
    EXPECT_EQ(storageFailureMessage("<Message>a\nb</Message><Message>c</Message>"), QStringLiteral("c"));
}

TEST(BgmUpload, UnsafeSignsAreRefusedUnsent)
{
    struct Case {
        const char* name;
        QString host;
        QList<QPair<QString, QString>> fields;
        QString key;
    };
    const QString good = QStringLiteral("user-bgm/a.mp3");
    // A multipart header puts field and file names in double quotes, so a quote inside one would
    // end it early. The last case reaches the file name through the key, whose final segment is
    // used for it.
    const Case cases[] = {
        {"foreign http host", QStringLiteral("http://oss.example/upload"), {}, good},
        {"not an address", QStringLiteral("oss"), {}, good},
        {"quote in a field name", {}, {{"a\"b", "1"}}, good},
        {"line break in a value", {}, {{"policy", "1\r\nX-Evil: 1"}}, good},
        {"quote in the file name", {}, {}, QStringLiteral("user-bgm/a\".mp3")},
    };
    for (const Case& c : cases) {
        UploadFixture f;
        f.music->signHost = c.host;
        f.music->signFormFields = c.fields;
        f.music->signKey = c.key;
        const auto result = f.upload();
        ASSERT_TRUE(result.isErr()) << c.name;
        EXPECT_EQ(result.error().type(), ApiErrorType::internalServer) << c.name;
        EXPECT_EQ(f.ctx.backend.requestCount(FakeMusicLibrary::storagePath), 0) << c.name;
    }
}

TEST(BgmUpload, CancelEndsTheStoragePost)
{
    UploadFixture f;
    f.music->storageAnswer = FakeMusicLibrary::StorageAnswer::stall;
    auto cancel = CancelToken::create();
    // Cancelling as the storage request arrives makes sure the post is already under way; the
    // stalled answer keeps it open until then.
    QObject::connect(&f.ctx.backend, &FakeBackend::requestReceived, [&](const RecordedRequest& r) {
        if (r.path == FakeMusicLibrary::storagePath)
            cancel->cancel(QStringLiteral("closed"));
    });
    const auto result = f.upload(nullptr, cancel);
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(result.error().message(), QStringLiteral("上传失败"));
}

TEST(BgmUpload, AMissingFileFailsWithItsReason)
{
    UploadFixture f;
    f.path = f.dir.filePath(QStringLiteral("gone.mp3"));
    const auto result = f.upload();
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(result.error().type(), ApiErrorType::internalServer);
    EXPECT_FALSE(result.error().message().value_or(QString()).isEmpty());
    EXPECT_EQ(f.ctx.backend.requestCount(FakeMusicLibrary::storagePath), 0);
}

TEST(LocalMusicFile, RowTexts)
{
    // Kilobytes show one decimal below 10 (9728 / 1024 = 9.5) and none from there on. Megabytes
    // show it only when it is not zero: 1572864 gives 1.5MB, 3145728 gives 3MB. A size of 0 gives
    // an empty text.
    const std::pair<qint64, const char*> sizes[] = {{0, ""},         {512, "512B"},       {1023, "1023B"},
                                                     {1024, "1.0KB"}, {9728, "9.5KB"},     {10240, "10KB"},
                                                     {12288, "12KB"}, {1048576, "1MB"},    {1572864, "1.5MB"},
                                                     {3355443, "3.2MB"}, {3145728, "3MB"}, {10485760, "10MB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(formatFileSize(bytes), QString::fromLatin1(text)) << bytes;
    // Minutes are not carried into hours: 7500000 ms is 7500 s, shown as 125:00. Part seconds are
    // cut, so 999 ms reads 00:00, while exactly 0 gives no text.
    const std::pair<qint64, const char*> durations[] = {{0, ""}, {187000, "03:07"}, {7500000, "125:00"}, {999, "00:00"}};
    for (const auto& [ms, text] : durations)
        EXPECT_EQ(formatDuration(ms), QString::fromLatin1(text)) << ms;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.b.mp3"));
    LocalMusicFile missing = LocalMusicFile::fromPath(path);
    EXPECT_EQ(missing.title(), QStringLiteral("a.b"));
    EXPECT_EQ(missing.metadataText(), QStringLiteral("未知艺术家"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1536, 'x'));
    f.close();
    // The object was made before the file existed, so the size must be read when the text is asked
    // for: 1536 / 1024 = 1.5.
    EXPECT_EQ(missing.metadataText(), QStringLiteral("未知艺术家  1.5KB"));
    // With a path but no title the placeholder is shown, not the file name. 65000 ms is 1 min 5 s.
    LocalMusicFile untitled{Song::fromMap({{"uri", path}, {"duration", 65000}}), true};
    EXPECT_EQ(untitled.title(), QStringLiteral("未知歌曲"));
    EXPECT_EQ(untitled.metadataText(), QStringLiteral("未知艺术家  01:05  1.5KB"));
    EXPECT_THROW(Song::fromMap({{"duration", QStringLiteral("long")}}), std::invalid_argument);
}

// The development backend's storage keeps what was posted and serves it back
// under the registered track's address, each signing with a key of its own.
TEST(BgmUpload, StoredFileIsServedAtTheTrackAddress)
{
    UploadFixture f;
    f.music->numberedKeys = true;
    const auto first = f.upload();
    const auto second = f.upload();
    ASSERT_TRUE(first.isOk());
    ASSERT_TRUE(second.isOk());
    const QString url = first.value().audioUrl;
    EXPECT_TRUE(url.startsWith(f.ctx.backend.baseUrl() + FakeMusicLibrary::objectPath)) << url.toStdString();
    EXPECT_NE(url, second.value().audioUrl);

    // This manager adds no sign-in, so the address must work without one.
    QNetworkAccessManager nam;
    QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(url)));
    // qWaitFor runs the event loop, which the in-process server needs in order to answer.
    ASSERT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("audio/mpeg"));
    EXPECT_EQ(reply->readAll().size(), QFileInfo(f.path).size());
    reply->deleteLater();
}
