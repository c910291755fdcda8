#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace vemora {

// A failure the share card cannot recover from (an image that cannot be made
// small enough, pixels that cannot be read).
class ShareStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Draws the preview text of a shared card onto the card picture and encodes
// it as a JPEG small enough for the card.
class SharePreviewThumbGenerator {
public:
    static constexpr int byteLimit = 122880; // 120 KiB
    static constexpr int designWidth = 500;
    static constexpr int designHeight = 400;
    static inline const QString defaultText = QStringLiteral("点击试听这条配音效果");
    static inline const QString backgroundAsset = QStringLiteral(":/assets/images/share_preview_template.png");

    // Sizes tried largest first; each is tried at every quality before the next.
    static const QList<QSize>& sizeLadder();
    static const QList<int>& qualityLadder();

    // Encodes one rendered image; replaceable in tests.
    using Encoder = std::function<QByteArray(const QImage& image, int quality)>;
    static QByteArray encodeJpeg(const QImage& image, int quality);

    // The first encoding whose length is at most `limit`; raises
    // ShareStateError when none of the sizes and qualities fits.
    static QCoro::Task<QByteArray> generateJpeg(QString label, int limit, QString text);
    static QByteArray generateJpegWith(const QString& label, int limit, const QString& text, const Encoder& encode);

    // The text without pause and reading marks and without whitespace; the
    // default text when nothing is left.
    static QString cleanText(const QString& text);
    // The lines the cleaned text is drawn in: at most three, the last cut
    // with "..." when the text does not fit.
    static QStringList previewLines(const QString& text);

    // The card at `size` (5 : 4): the background stretched over it and the text.
    static QImage renderImage(const QSize& size, const QImage& background, const QString& text);
};

} // namespace vemora
