/*
 * Checks how a share card gets its picture and its fields. The thumbnail tests hand the generator
 * a fake encoder to record its attempts, then decode a really generated JPEG and look at its
 * pixels. The service tests replace the generator with small coroutines that throw, return too
 * much or return nothing, and follow the path from such a maker to the bundled logo or to an
 * error. Coroutine results are obtained through runTask. The resources must be registered before a
 * test runs, since the logo is read from them.
 */
#include "gtest_qt_printers.h"
#include "param_names.h"
#include "qcoro_test_helpers.h"

#include "resources/app_resources.h"
#include "shared/features/share/services/share_preview_thumb_generator.h"
#include "shared/features/share/services/social_share_service.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

using Attempt = std::pair<QSize, int>;

// The card picture and the logo come from the application's resources.
[[maybe_unused]] const bool resourcesReady = [] {
    // Runs during static initialisation, so the resources are there before the first test body;
    // the returned value only gives the constant something to hold.
    initAppResources();
    return true;
}();

// Gives an empty array when the resource cannot be opened. ThumbFallsBackToTheLogo asserts it is
// not empty first, so that an empty result there cannot pass for the logo.
QByteArray logoBytes()
{
    QFile logo(QStringLiteral(":/assets/images/logo.png"));
    return logo.open(QIODevice::ReadOnly) ? logo.readAll() : QByteArray();
}

// Leaves logoAsset at its default, which the fallback tests expect to be the bundled logo.
SocialShareService::Settings testSettings()
{
    SocialShareService::Settings s;
    s.webPageUrl = QStringLiteral("https://www.example.com/");
    s.userName = QStringLiteral("gh_default");
    s.flavor = QStringLiteral("release");
    return s;
}

} // namespace

// The fake encoder decides by size alone whether an attempt fits, so the order of the attempts can
// be read without depending on a real JPEG encoder.
TEST(SharePreviewThumb, LadderStepsQualityBeforeSize)
{
    std::vector<Attempt> attempts;
    // Only the second encoding fits.
    auto encode = [&](const QImage& image, int quality) {
        attempts.emplace_back(image.size(), quality);
        // The attempt is recorded before this test, so the first call sees a count of 1 and
        // returns 1001 bytes, one over the limit. The second returns exactly 1000, which must be
        // accepted: the limit is inclusive.
        return QByteArray(attempts.size() == 1 ? 1001 : 1000, 'j');
    };
    const QByteArray bytes = SharePreviewThumbGenerator::generateJpegWith("thumbData", 1000, "你好", encode);
    EXPECT_EQ(bytes.size(), 1000);
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0], Attempt(QSize(500, 400), 90));
    EXPECT_EQ(attempts[1], Attempt(QSize(500, 400), 85));

    // Nothing fits: every size at every quality, then a state error.
    attempts.clear();
    auto tooBig = [&](const QImage& image, int quality) {
        attempts.emplace_back(image.size(), quality);
        return QByteArray(2000, 'j');
    };
    try {
        SharePreviewThumbGenerator::generateJpegWith("thumbData", 1000, "你好", tooBig);
        FAIL() << "no error";
    } catch (const ShareStateError& e) {
        EXPECT_STREQ(e.what(), "Generated share JPEG image exceeds 1000 bytes");
    }
    // Seven qualities, 90 down to 60 in steps of 5, at six sizes make 42 attempts. Index 7 is
    // therefore the first attempt at the second size, with the quality back at 90.
    ASSERT_EQ(attempts.size(), 42u);
    EXPECT_EQ(attempts[7], Attempt(QSize(480, 384), 90));
    EXPECT_EQ(attempts.back(), Attempt(QSize(375, 300), 60));
}

TEST(SharePreviewThumb, RealJpegFitsAndShowsTheText)
{
    const QByteArray bytes = runTask(SharePreviewThumbGenerator::generateJpeg(
        "thumbData", SharePreviewThumbGenerator::byteLimit, QStringLiteral("欢迎光临[0.5秒]本店，新品上市全场八折，会员再享双倍积分，活动时间有限，先到先得，欢迎选购")));
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_LE(bytes.size(), SharePreviewThumbGenerator::byteLimit);
    // QBuffer wants a non-const pointer and keeps it, so the bytes must outlive the reader. The
    // cast is harmless because the reader opens the buffer for reading only.
    QBuffer buffer(const_cast<QByteArray*>(&bytes));
    QImageReader reader(&buffer, "jpeg");
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(500, 400));
    // Saves the decoded picture for viewing by eye only when the variable is set; the checks do
    // not depend on it.
    if (const QString dir = qEnvironmentVariable("VEMORA_SCREENSHOT_DIR"); !dir.isEmpty())
        image.save(QDir(dir).filePath(QStringLiteral("share_thumb.png")));

    // Dark glyph pixels inside the text box, none of that colour outside it.
    auto darkIn = [](const QImage& img, const QRect& area) {
        int dark = 0;
        // QRect's bottom and right are the last pixels inside it, hence the inclusive loops: the
        // text box below covers rows 154 to 277 and columns 66 to 391.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                dark += qGray(img.pixel(x, y)) < 60;
        return dark;
    };
    EXPECT_GT(darkIn(image, QRect(66, 154, 326, 124)), 100);
    EXPECT_EQ(darkIn(image, QRect(0, 0, 500, 120)), 0);
}

// One row of the table: the raw text and the exact lines expected from it.
struct CleanCase {
    const char* name;
    QString text;
    QStringList lines;
};

class PreviewText : public ::testing::TestWithParam<CleanCase> {};

TEST_P(PreviewText, DrawnLines)
{
    EXPECT_EQ(SharePreviewThumbGenerator::previewLines(GetParam().text), GetParam().lines);
}

// Marks and whitespace go before the text is tested for being empty: "[0.3秒] [=hang2]  " leaves
// nothing, so the placeholder line is drawn, just as for no text.
INSTANTIATE_TEST_SUITE_P(
    Table, PreviewText,
    ::testing::Values(CleanCase{"MarksOnly", QStringLiteral("[0.3秒] [=hang2]  "), {QStringLiteral("点击试听这条配音效果")}},
                      CleanCase{"Empty", QString(), {QStringLiteral("点击试听这条配音效果")}},
                      CleanCase{"MarksAndSpacesRemoved", QStringLiteral("银行[=hang2] 开门[1秒]啦\n"), {QStringLiteral("银行开门啦")}},
                      // Two decimals make no pause mark.
                      CleanCase{"NotAPauseMark", QStringLiteral("好[1.25秒]"), {QStringLiteral("好[1.25秒]")}}),
    CaseNameOf());

TEST(SharePreviewThumb, LongTextIsCutInThreeLines)
{
    const QString longText = QString(QStringLiteral("这是一段很长的配音文本")).repeated(8);
    const QStringList lines = SharePreviewThumbGenerator::previewLines(longText);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("..."))) << lines[2].toStdString();
    // Without the three dots, the joined lines must be a prefix of the text, so no character is
    // lost or repeated where a line breaks.
    EXPECT_TRUE(longText.startsWith(lines[0] + lines[1] + lines[2].chopped(3)));
    // The text has 88 characters; even with the dots the lines hold fewer, so something was really
    // cut.
    EXPECT_LT((lines[0] + lines[1] + lines[2]).size(), longText.size());
}

// A maker that throws, exceeds the limit or returns nothing must not cost the user the card: the
// logo takes its place. Only a logo that is itself too big is an error.
TEST(SocialShare, ThumbFallsBackToTheLogo)
{
    const QByteArray logo = logoBytes();
    ASSERT_FALSE(logo.isEmpty());
    ASSERT_LE(logo.size(), SharePreviewThumbGenerator::byteLimit);

    int made = 0;
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // exception comes out of the awaited task and not out of the call itself.
    auto failing = [&](QString, int, QString) -> QCoro::Task<QByteArray> {
        ++made;
        throw ShareStateError("boom");
        co_return QByteArray();
    };
    auto oversize = [&](QString, int limit, QString) -> QCoro::Task<QByteArray> {
        ++made;
        // One byte past whatever limit the service passes in, the smallest result that must be
        // rejected.
        co_return QByteArray(limit + 1, 'x');
    };
    auto empty = [&](QString, int, QString) -> QCoro::Task<QByteArray> {
        ++made;
        co_return QByteArray();
    };
    for (const SocialShareService::ThumbMaker& maker : {SocialShareService::ThumbMaker(failing),
                                                       SocialShareService::ThumbMaker(oversize),
                                                       SocialShareService::ThumbMaker(empty)}) {
        SocialShareService service(testSettings(), maker);
        EXPECT_EQ(runTask(service.loadMiniProgramThumbData(QStringLiteral("文本"))), logo);
    }
    // Three makers, three calls: a failed maker is not tried again.
    EXPECT_EQ(made, 3);

    // No text, or only spaces: the logo without generating anything.
    SocialShareService service(testSettings(), failing);
    EXPECT_EQ(runTask(service.loadMiniProgramThumbData(std::nullopt)), logo);
    EXPECT_EQ(runTask(service.loadMiniProgramThumbData(QStringLiteral("  "))), logo);
    EXPECT_EQ(made, 3);
    // The HD picture has no logo to fall back on, so a failing maker gives no value.
    EXPECT_EQ(runTask(service.loadMiniProgramHdImageData(QStringLiteral("文本"))), std::nullopt);

    // A logo over the limit makes the card fail.
    QTemporaryDir dir;
    auto settings = testSettings();
    settings.logoAsset = dir.filePath(QStringLiteral("big.png"));
    QFile big(settings.logoAsset);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 122880 + 1 bytes. The failing maker leads to this file, and its size alone is enough for the
    // error, so it need not be a real PNG.
    big.write(QByteArray(122881, 'p'));
    big.close();
    SocialShareService bigLogo(settings, failing);
    try {
        runTask(bigLogo.loadMiniProgramThumbData(QStringLiteral("文本")));
        FAIL() << "no error";
    } catch (const ShareStateError& e) {
        EXPECT_STREQ(e.what(), "WeChat mini program thumbData must be non-empty and <= 122880 bytes, got 122881");
    }
}

TEST(SocialShare, CardDefaultsAndGivenValues)
{
    QStringList texts;
    auto maker = [&](QString, int, QString text) -> QCoro::Task<QByteArray> {
        texts << text;
        co_return QByteArray("jpeg");
    };
    SocialShareService service(testSettings(), maker);
    // The second option is the text for the thumbnail, as the recorded texts show; the others are
    // left unset to get the defaults.
    const auto card = runTask(service.buildMiniProgramShareModel(QStringLiteral("pages/a"), QStringLiteral("标题"),
                                                                 {std::nullopt, QStringLiteral("试听"), std::nullopt,
                                                                  std::nullopt}));
    EXPECT_EQ(card.path, "pages/a");
    EXPECT_EQ(card.title, "标题");
    EXPECT_EQ(card.description, "Vemora试听");
    EXPECT_EQ(card.userName, "gh_default");
    EXPECT_EQ(card.webPageUrl, "https://www.example.com/");
    EXPECT_EQ(card.thumbData, QByteArray("jpeg"));
    EXPECT_EQ(card.hdImageData, std::nullopt);
    EXPECT_EQ(card.miniProgramType, WechatMiniProgramType::release);
    // A single entry means the maker ran once for the whole card.
    EXPECT_EQ(texts, QStringList{"试听"});

    // Empty texts given are kept: the defaults are not used.
    const auto given = runTask(service.buildMiniProgramShareModel(
        {}, QStringLiteral("Vemora"), {QStringLiteral("说明"), std::nullopt, QString(), QString()}));
    EXPECT_EQ(given.userName, "");
    EXPECT_EQ(given.webPageUrl, "");
    EXPECT_EQ(given.description, "说明");
    // No thumbnail text was given here, so the picture is the logo and the maker is not asked.
    EXPECT_EQ(given.thumbData, logoBytes());
}

TEST(SocialShare, FlavourGivesTheMiniProgramType)
{
    // Case and surrounding spaces are ignored, and an unknown flavour such as "beta" counts as
    // release.
    const std::vector<std::pair<QString, WechatMiniProgramType>> cases{
        {QStringLiteral(" Preview "), WechatMiniProgramType::preview},
        {QStringLiteral("TEST"), WechatMiniProgramType::test},
        {QStringLiteral("release"), WechatMiniProgramType::release},
        {QStringLiteral(""), WechatMiniProgramType::release},
        {QStringLiteral("beta"), WechatMiniProgramType::release},
    };
    for (const auto& [flavor, type] : cases)
        EXPECT_EQ(SocialShareService::miniProgramTypeOf(flavor), type) << flavor.toStdString();
}
