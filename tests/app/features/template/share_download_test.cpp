#include "flood_peer.h"
#include "gtest_qt_printers.h"
#include "param_names.h"
#include "qcoro_test_helpers.h"
#include "template_test_support.h"

#include "features/profile/models/work.h"
#include "shared/features/share/dialogs/export_dialog.h"
#include "shared/features/share/dialogs/share_dialog.h"
#include "shared/features/share/models/shareable_dubbing.h"
#include "shared/features/share/services/audio_download_service.h"
#include "shared/features/share/ui/send_to_device.h"
#include "features/template/widgets/template_list_item.h"
#include "shared/core/router/app_router.h"
#include "shared/core/storage_manager.h"
#include "shared/widgets/overlay_dialog.h"

#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/mount.h>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

// An MP3 of `size` bytes, as far as its tag tells.
QByteArray mp3(qsizetype size) { return QByteArray("ID3") + QByteArray(size - 3, 'a'); }

const QByteArray kAudio = mp3(4003);

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

OverlayDialog* exportDialog()
{
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->objectName() == QLatin1String("ExportDialog") && w->isVisible())
            return static_cast<OverlayDialog*>(w);
    }
    return nullptr;
}

} // namespace

TEST(DownloadRoad, SaveCopiesAndASecondDownloadOpensNoDialog)
{
    TemplateFixture f;
    f.ctx.backend.onResponse("GET", "/files/a.mp3", FakeResponse{200, {}, true, {{"Content-Type", "audio/mpeg"}}, kAudio});
    QWidget anchor;
    anchor.resize(390, 700);
    anchor.show();
    f.files->saveAnswer = QDir(f.temp.path()).filePath(QStringLiteral("saved.mp3"));

    ShareableDubbing dubbing{f.url("/files/a.mp3"), QStringLiteral("文本"), QStringLiteral("店铺_1.mp3")};
    EXPECT_TRUE(runTask(ShareDialog::show(&anchor, f.container(), dubbing))) << f.toasts->shown.join('|').toStdString();
    EXPECT_EQ(readFile(*f.files->saveAnswer), kAudio);
    EXPECT_EQ(f.files->lastTitle, "保存音频文件");
    EXPECT_EQ(f.files->lastSuggestedName, "店铺_1.mp3");
    EXPECT_EQ(f.toasts->shown, QStringList{"已保存到本地"});
    const QString cacheName = AudioDownloadService::cacheFileName(dubbing.audioUrl);
    EXPECT_EQ(f.cacheFiles(), QStringList{cacheName}); // no ".part" left behind
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+\\.mp3$")).match(cacheName).hasMatch());

    // From the cache: no request, no dialog, straight to the save dialog.
    ASSERT_TRUE(QTest::qWaitFor([] { return exportDialog() == nullptr; }, 5000));
    bool sawDialog = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { sawDialog = sawDialog || exportDialog(); });
    watch.start(1);
    f.files->saveAnswer.reset(); // cancelled this time: nothing is said
    EXPECT_FALSE(runTask(ShareDialog::show(&anchor, f.container(), dubbing)));
    EXPECT_FALSE(sawDialog);
    EXPECT_EQ(f.ctx.backend.requestCount("/files/a.mp3"), 1);
    EXPECT_EQ(f.files->saveCalls, 2);
    EXPECT_EQ(f.toasts->shown.size(), 1);

    // A failing save dialog is reported.
    f.files->failWith = QStringLiteral("无权限");
    EXPECT_FALSE(runTask(ShareDialog::show(&anchor, f.container(), dubbing)));
    EXPECT_EQ(f.toasts->shown.last(), "保存文件失败: 无权限");

    // A named copy for the send page replaces an older one.
    auto service = f.container().read(audioDownloadServiceProvider);
    const auto present = ExportDialog::presenter(&anchor, f.container());
    const auto path = runTask(service->downloadForShare(present, dubbing.audioUrl, QStringLiteral("店铺_1.mp3"))).path;
    ASSERT_TRUE(path);
    EXPECT_EQ(readFile(*path), kAudio);
    EXPECT_EQ(runTask(service->downloadForShare(present, dubbing.audioUrl, QStringLiteral("店铺_1.mp3"))).path, path);
}

TEST(DownloadRoad, FailedAnswersLeaveNoCacheFile)
{
    TemplateFixture f;
    f.ctx.backend.onResponse("GET", "/files/missing.mp3", FakeResponse::error(404, "not_found_error", "没有"));
    f.ctx.backend.onResponse("GET", "/files/partial.mp3", FakeResponse{203, {}, true, {}, kAudio});
    // A body cut short: the connection closes before the announced length.
    f.ctx.backend.on("GET", "/files/cut.mp3", [](const FakeExchangePtr& ex) {
        ex->respondPartially(200, {{"Content-Type", "audio/mpeg"}}, mp3(1000), 4000);
        ex->closeAbruptly();
    });
    QWidget anchor;
    anchor.show();
    f.files->saveAnswer = QDir(f.temp.path()).filePath(QStringLiteral("saved.mp3"));

    for (const char* path : {"/files/missing.mp3", "/files/partial.mp3", "/files/cut.mp3"}) {
        SCOPED_TRACE(path);
        f.toasts->shown.clear();
        ShareableDubbing dubbing{f.url(QString::fromLatin1(path)), {}, QStringLiteral("x.mp3")};
        EXPECT_FALSE(runTask(ShareDialog::show(&anchor, f.container(), dubbing)));
        EXPECT_TRUE(f.cacheFiles().isEmpty()) << f.cacheFiles().join(',').toStdString();
        EXPECT_EQ(f.toasts->shown.last(), "下载文件失败,请确保网络畅通");
    }
    EXPECT_EQ(f.files->saveCalls, 0);
    // A retry asks the server again (nothing bad was cached).
    ShareableDubbing again{f.url("/files/missing.mp3"), {}, QStringLiteral("x.mp3")};
    runTask(ShareDialog::show(&anchor, f.container(), again));
    EXPECT_EQ(f.ctx.backend.requestCount("/files/missing.mp3"), 2);

    // Only web addresses are downloaded.
    auto service = f.container().read(audioDownloadServiceProvider);
    const auto present = ExportDialog::presenter(&anchor, f.container());
    const SharedCopy refused =
        runTask(service->downloadForShare(present, QStringLiteral("file:///etc/hostname"), QStringLiteral("h.mp3")));
    EXPECT_EQ(refused.path, std::nullopt);
    EXPECT_EQ(refused.diskFault, std::nullopt);
    EXPECT_TRUE(f.cacheFiles().isEmpty());
}

TEST(DownloadRoad, ProgressThenBackCancelsAndLeavesNoFile)
{
    TemplateFixture f;
    // Head and a first part of a longer body, then nothing.
    f.ctx.backend.on("GET", "/files/slow.mp3", [](const FakeExchangePtr& ex) {
        ex->respondPartially(200, {{"Content-Type", "audio/mpeg"}}, mp3(524288), 2097152);
    });
    QWidget anchor;
    anchor.resize(390, 700);
    anchor.show();
    ShareableDubbing dubbing{f.url("/files/slow.mp3"), {}, QStringLiteral("slow.mp3")};
    auto saved = startTask(ShareDialog::show(&anchor, f.container(), dubbing));

    ASSERT_TRUE(QTest::qWaitFor([] { return exportDialog() != nullptr; }, 5000));
    auto* label = exportDialog()->findChild<QLabel*>(QStringLiteral("exportMessage"));
    ASSERT_TRUE(label);
    ASSERT_TRUE(QTest::qWaitFor([&] { return label->text() == QLatin1String("0.5M/2.0M"); }, 5000))
        << label->text().toStdString();

    exportDialog()->finish({}); // the back gesture
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.done(); }, 5000));
    EXPECT_FALSE(saved.value());
    EXPECT_TRUE(f.cacheFiles().isEmpty());
    EXPECT_EQ(f.files->saveCalls, 0);
    ASSERT_EQ(f.toasts->shown.size(), 2);
    EXPECT_EQ(f.toasts->shown[0], "关闭对话框"); // the client's cancellation message
    EXPECT_EQ(f.toasts->shown[1], "下载文件失败,请确保网络畅通");
}

// A captive portal's page answered 200 in place of a work's audio is no
// work: saving it, the user reads the download's failure text, never
// "已保存到本地", and an earlier file at the chosen path stays; sending it
// to the box says the send road's failure text and opens no send page.
TEST(DownloadRoad, AWebPageInPlaceOfTheAudioIsAFailedDownload)
{
    TemplateFixture f;
    f.ctx.backend.onResponse("GET", "/files/portal.mp3",
                             FakeResponse::text(200, "<html><body>请先登录 Wi-Fi</body></html>", "text/html"));
    QWidget anchor;
    anchor.resize(390, 700);
    anchor.show();
    const QString saved = QDir(f.temp.path()).filePath(QStringLiteral("saved.mp3"));
    QFile earlier(saved);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier work");
    earlier.close();
    f.files->saveAnswer = saved;

    ShareableDubbing dubbing{f.url("/files/portal.mp3"), {}, QStringLiteral("店铺_1.mp3")};
    EXPECT_FALSE(runTask(ShareDialog::show(&anchor, f.container(), dubbing)));
    EXPECT_EQ(f.toasts->shown, QStringList{QStringLiteral("下载文件失败,请确保网络畅通")});
    EXPECT_EQ(f.files->saveCalls, 0);
    EXPECT_EQ(readFile(saved), QByteArray("earlier work"));
    EXPECT_TRUE(f.cacheFiles().isEmpty()) << f.cacheFiles().join(',').toStdString();

    f.toasts->shown.clear();
    auto router = f.container().read(routerProvider);
    QWidget routerHost;
    router->createView(&routerHost);
    runTask(sendWorkToDevice(&anchor, f.container(), dubbing.audioUrl, dubbing.fileName, [] { return true; }));
    EXPECT_EQ(f.toasts->shown, QStringList{QStringLiteral("下载音频失败，请检查网络后重试")});
    EXPECT_NE(router->currentRouteName(), QStringLiteral("deviceSend"));
    EXPECT_TRUE(f.cacheFiles().isEmpty()) << f.cacheFiles().join(',').toStdString();
    EXPECT_EQ(f.ctx.backend.requestCount("/files/portal.mp3"), 2);
}

// A work's audio announced larger than a download takes: refused before any
// byte reaches the disk, and the user reads why, not a network fault, both
// when saving and when sending to the box.
// A page that an earlier version kept in the cache in place of the audio is
// not handed out as the work: it is fetched anew.
TEST(DownloadRoad, ACachedPageIsFetchedAnew)
{
    TemplateFixture f;
    f.ctx.backend.onResponse("GET", "/files/a.mp3", FakeResponse{200, {}, true, {{"Content-Type", "audio/mpeg"}}, kAudio});
    QWidget anchor;
    anchor.resize(390, 700);
    anchor.show();
    ShareableDubbing dubbing{f.url("/files/a.mp3"), QStringLiteral("文本"), QStringLiteral("店铺_1.mp3")};
    const QString cached =
        QDir(f.temp.path()).filePath(QStringLiteral("download/") + AudioDownloadService::cacheFileName(dubbing.audioUrl));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(cached).absolutePath()));
    QFile page(cached);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><body>Wi-Fi sign-in</body></html>");
    page.close();

    f.files->saveAnswer = QDir(f.temp.path()).filePath(QStringLiteral("saved.mp3"));
    EXPECT_TRUE(runTask(ShareDialog::show(&anchor, f.container(), dubbing))) << f.toasts->shown.join('|').toStdString();
    EXPECT_EQ(f.ctx.backend.requestCount("/files/a.mp3"), 1);
    EXPECT_EQ(readFile(*f.files->saveAnswer), kAudio);
    EXPECT_EQ(readFile(cached), kAudio);
}

TEST(DownloadRoad, OversizedAudioIsRefusedAndToldAsTooLarge)
{
    TemplateFixture f;
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: "
                            + QByteArray::number(kMaxDownloadBytes + 1) + "\r\n\r\n";
    FloodPeer peer(head, 64 * 1024 * 1024);
    QWidget anchor;
    anchor.resize(390, 700);
    anchor.show();
    f.files->saveAnswer = QDir(f.temp.path()).filePath(QStringLiteral("saved.mp3"));

    ShareableDubbing dubbing{peer.baseUrl() + QStringLiteral("/big.mp3"), {}, QStringLiteral("big.mp3")};
    EXPECT_FALSE(runTask(ShareDialog::show(&anchor, f.container(), dubbing), 30000));
    EXPECT_EQ(f.toasts->shown, QStringList{QStringLiteral("文件过大，已停止下载")});
    EXPECT_TRUE(f.cacheFiles().isEmpty()) << f.cacheFiles().join(',').toStdString();
    EXPECT_EQ(f.files->saveCalls, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.cutOff(); }, 5000)) << peer.written();

    f.toasts->shown.clear();
    auto service = f.container().read(audioDownloadServiceProvider);
    const SharedCopy copy = runTask(
        service->downloadForShare(ExportDialog::presenter(&anchor, f.container()), dubbing.audioUrl, dubbing.fileName),
        30000);
    EXPECT_EQ(copy.path, std::nullopt);
    EXPECT_TRUE(copy.tooLarge);
    EXPECT_EQ(copy.diskFault, std::nullopt);
    EXPECT_EQ(f.toasts->shown, QStringList{QStringLiteral("文件过大，已停止下载")});
    EXPECT_TRUE(f.cacheFiles().isEmpty());
}

TEST(DownloadRoad, CacheNameIsTheAddressSha256InDecimal)
{
    // Values worked out independently of this code.
    EXPECT_EQ(AudioDownloadService::cacheFileName(QStringLiteral("https://a/1.mp3")),
              "58957030411034919595082215780732384533602692131204090705280068561994173255399.mp3");
    EXPECT_EQ(AudioDownloadService::cacheFileName(QString()),
              "102987336249554097029535212322581322789799900648198034993379397001115665086549.mp3");
}

struct FileNameCase {
    const char* name;
    QString input;
    QString stem;
};

class DownloadFileName : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(DownloadFileName, KeepsOnlyNameCharacters)
{
    const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7));
    EXPECT_EQ(ShareableDubbing::buildDownloadFileName(GetParam().input, at), GetParam().stem + "_20260304050607.mp3");
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadFileName,
                         ::testing::Values(FileNameCase{"PunctuationOnly", QStringLiteral("!?，。 ..."), QStringLiteral("配音")},
                                           FileNameCase{"ParentPath", QStringLiteral("../x"), QStringLiteral("x")},
                                           FileNameCase{"ChineseWithSpaces", QStringLiteral(" 新品 上市! "), QStringLiteral("新品上市")},
                                           FileNameCase{"Empty", QString(), QStringLiteral("配音")},
                                           FileNameCase{"Mixed", QStringLiteral("Ab1/\\:店"), QStringLiteral("Ab1店")}),
                         CaseNameOf());

TEST(ShareableDubbingTest, FromTemplateParamAndWork)
{
    const auto d = ShareableDubbing::fromTemplateParam(
        QJsonObject{{"audio_url", "https://a/1.mp3"}, {"text", "<speak>嗨</speak>"}, {"dubbing_name", QJsonValue::Null}},
        QStringLiteral("t1"));
    EXPECT_EQ(d.audioUrl, "https://a/1.mp3");
    EXPECT_EQ(d.text, "<speak>嗨</speak>");
    EXPECT_TRUE(d.fileName.startsWith("配音_"));

    const Work work = Work::fromJson(QJsonObject{{"id", "w1"}, {"status", "completed"}});
    const auto w = ShareableDubbing::fromWork(work);
    EXPECT_EQ(w.audioUrl, "");
    EXPECT_TRUE(w.fileName.startsWith("未命名_"));
}

TEST(CustomerServiceChat, OpensHttpsOnly)
{
    TemplateFixture f;
    EXPECT_TRUE(runTask(
        ShareDialog::openCustomerServiceChat(f.container(), QStringLiteral("https://work.example.com/kf?id=1"))));
    for (const char* link : {"http://work.example.com/kf", "javascript:alert(1)", "file:///etc/passwd", "", "https://"})
        EXPECT_FALSE(runTask(ShareDialog::openCustomerServiceChat(f.container(), QString::fromLatin1(link)))) << link;
    ASSERT_EQ(f.launcher->opened.size(), 1);
    EXPECT_EQ(f.launcher->opened.first(), QUrl("https://work.example.com/kf?id=1"));
    f.launcher->answer = false; // the opener's answer is passed on
    EXPECT_FALSE(
        runTask(ShareDialog::openCustomerServiceChat(f.container(), QStringLiteral("https://work.example.com/kf"))));
}

namespace {

// A folder on a file system of its own: a small one that the test fills up,
// or a read-only one. Mounting needs the right to (root in the test session);
// without it the case is skipped.
class SmallDisk {
public:
    // `before`: further files (by relative path) there before the disk filled up.
    explicit SmallDisk(bool readOnly, const QList<std::pair<QString, QByteArray>>& before = {})
    {
        m_mounted = ::mount("tmpfs", m_dir.path().toLocal8Bit().constData(), "tmpfs", 0, "size=256k") == 0;
        if (!m_mounted)
            return;
        // What a user's folder holds before the disk filled up.
        QDir(m_dir.path()).mkpath(QStringLiteral("download"));
        QList<std::pair<QString, QByteArray>> files = before;
        files.append({QStringLiteral("saved.mp3"), QByteArray("old audio")});
        for (const auto& [name, bytes] : files) {
            QFile file(path(name));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
        if (readOnly) {
            m_mounted = ::mount("tmpfs", m_dir.path().toLocal8Bit().constData(), "tmpfs",
                                MS_REMOUNT | MS_RDONLY, "size=256k")
                == 0;
            return;
        }
        QFile filler(path(QStringLiteral("filler")));
        filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
    }
    ~SmallDisk()
    {
        if (m_mounted || QFileInfo(m_dir.path()).exists())
            ::umount2(m_dir.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

struct DiskCase {
    const char* name;
    bool readOnly;
    const char* toastStart;
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

} // namespace

class DiskFaults : public ::testing::TestWithParam<DiskCase> {};

// A full or read-only disk is told as such, never as a network fault, and a
// file that was there before stays whole.
TEST_P(DiskFaults, AreToldAsDiskFaultsAndKeepTheOldFile)
{
    SmallDisk disk(GetParam().readOnly);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small file system here";
    TemplateFixture f;
    f.ctx.backend.onResponse("GET", "/files/big.mp3",
                             FakeResponse{200, {}, true, {{"Content-Type", "audio/mpeg"}}, mp3(512 * 1024)});
    QWidget anchor;
    anchor.show();

    // The download cache on that disk: the download cannot be written.
    StorageManager::setTemporaryDirectory(disk.path(QStringLiteral(".")));
    ShareableDubbing dubbing{f.url("/files/big.mp3"), {}, QStringLiteral("x.mp3")};
    EXPECT_FALSE(runTask(ShareDialog::show(&anchor, f.container(), dubbing)));
    ASSERT_FALSE(f.toasts->shown.isEmpty());
    EXPECT_TRUE(f.toasts->shown.last().startsWith(QString::fromUtf8(GetParam().toastStart)))
        << f.toasts->shown.join('|').toStdString();
    EXPECT_FALSE(f.toasts->shown.contains(QStringLiteral("下载文件失败,请确保网络畅通")));
    EXPECT_EQ(QDir(disk.path(QStringLiteral("download"))).entryList(QDir::Files), QStringList{});
    EXPECT_EQ(f.files->saveCalls, 0);

    // Downloaded into a roomy cache, then saved over the old file on that disk.
    StorageManager::setTemporaryDirectory(f.temp.path());
    f.toasts->shown.clear();
    f.files->saveAnswer = disk.path(QStringLiteral("saved.mp3"));
    EXPECT_FALSE(runTask(ShareDialog::show(&anchor, f.container(), dubbing)));
    ASSERT_EQ(f.toasts->shown.size(), 1);
    EXPECT_TRUE(f.toasts->shown.first().startsWith(QStringLiteral("保存文件失败: ") + GetParam().toastStart))
        << f.toasts->shown.first().toStdString();
    EXPECT_EQ(readFile(disk.path(QStringLiteral("saved.mp3"))), QByteArray("old audio"));
}

// Sending a work or a template to the device downloads it and copies it under
// its own name: a disk that takes neither the download nor the copy is told
// as such, never as the network.
TEST_P(DiskFaults, AreToldAsDiskFaultsWhenSendingToTheDevice)
{
    TemplateFixture f;
    const QString url = f.url("/files/send.mp3");
    f.ctx.backend.onResponse("GET", "/files/send.mp3",
                             FakeResponse{200, {}, true, {{"Content-Type", "audio/mpeg"}}, mp3(512 * 1024)});
    // The copy: the download is in the cache already, its copy does not fit.
    const QByteArray cached = mp3(100 * 1024);
    SmallDisk disk(GetParam().readOnly,
                   {{QStringLiteral("download/") + AudioDownloadService::cacheFileName(url), cached}});
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small file system here";
    auto router = f.container().read(routerProvider);
    QWidget routerHost;
    router->createView(&routerHost);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    window.resize(390, 700);
    window.show();
    TemplateParam param;
    param.dubbingName = QStringLiteral("开业");
    param.text = QStringLiteral("文");
    param.audioUrl = url;
    auto* card = new TemplateListItem(f.container(), Template{QStringLiteral("t"), 0, param}, {}, {}, 2);
    layout->addWidget(card);
    QCoreApplication::processEvents(); // laid out and shown
    const QString network = QStringLiteral("下载音频失败，请检查网络后重试");
    const QString told = QString::fromUtf8(GetParam().toastStart);
    const auto toldDiskFault = [&] {
        return std::any_of(f.toasts->shown.cbegin(), f.toasts->shown.cend(),
                           [&](const QString& t) { return t.startsWith(told); });
    };

    StorageManager::setTemporaryDirectory(disk.path(QStringLiteral(".")));
    QTest::mouseClick(card->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(toldDiskFault, 5000)) << f.toasts->shown.join('|').toStdString();
    EXPECT_FALSE(f.toasts->shown.contains(network)) << f.toasts->shown.join('|').toStdString();
    EXPECT_NE(router->currentRouteName(), QStringLiteral("deviceSend"));
    EXPECT_EQ(f.ctx.backend.requestCount("/files/send.mp3"), 0);

    // The download: the cache on that disk cannot take it.
    QFile::remove(disk.path(QStringLiteral("download/") + AudioDownloadService::cacheFileName(url)));
    f.toasts->shown.clear();
    QTest::mouseClick(card->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(toldDiskFault, 5000)) << f.toasts->shown.join('|').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([] { return exportDialog() == nullptr; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.toasts->shown.contains(network)) << f.toasts->shown.join('|').toStdString();
    EXPECT_EQ(f.toasts->shown.size(), 1) << f.toasts->shown.join('|').toStdString();
    EXPECT_NE(router->currentRouteName(), QStringLiteral("deviceSend"));
    StorageManager::setTemporaryDirectory(f.temp.path());
}

INSTANTIATE_TEST_SUITE_P(Table, DiskFaults,
                         ::testing::Values(DiskCase{"Full", false, "磁盘空间不足"},
                                           DiskCase{"ReadOnly", true, "无法写入文件: "}),
                         [](const auto& info) { return std::string(info.param.name); });
