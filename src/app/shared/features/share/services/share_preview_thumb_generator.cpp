/*
 * Turns a text into a JPEG that fits a byte limit. The text is stripped of marks and whitespace,
 * broken into at most three lines and painted over a background picture in fixed 500 by 400
 * coordinates, which the painter scales to the wanted size. Generation walks down from the largest
 * size and best quality and stops at the first encoding that fits. No result is kept between
 * calls, and failures are raised as ShareStateError.
 */
#include "shared/features/share/services/share_preview_thumb_generator.h"

#include "utils/logger.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

namespace vemora {

namespace {

// The text box in design units, so its numbers hold at every output size. Three lines of the 28
// pixel font take 3 * 28 * 1.36 = 114.24 of the 124 units; a fourth would need 152.32, so these
// values have to change together.
constexpr double kTextLeft = 66;
constexpr double kTextTop = 154;
constexpr double kTextWidth = 326;
constexpr double kTextHeight = 124;
constexpr double kLineHeight = 1.36;
constexpr int kMaxLines = 3;
const QString kEllipsis = QStringLiteral("...");

QFont previewFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("PingFang SC"), QStringLiteral("STHeiti"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Source Han Sans SC"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("Droid Sans Fallback"), QStringLiteral("sans-serif")});
    font.setPixelSize(28);
    font.setWeight(QFont::Black);
    return font;
}

// Breaks `text` into lines of at most the box's width (anywhere, the text has
// no spaces left).
QStringList breakLines(const QString& text, const QFont& font)
{
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before textStart() and textLength() are read, since it decides how
        // many characters the line takes.
        line.setLineWidth(kTextWidth);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

QImage loadBackground()
{
    QImageReader reader(SharePreviewThumbGenerator::backgroundAsset);
    const QImage image = reader.read(); // the first frame
    if (image.isNull())
        throw ShareStateError("Failed to load share preview background: " + reader.errorString().toStdString());
    return image;
}

} // namespace

const QList<QSize>& SharePreviewThumbGenerator::sizeLadder()
{
    static const QList<QSize> sizes{{500, 400}, {480, 384}, {450, 360}, {420, 336}, {400, 320}, {375, 300}};
    return sizes;
}

const QList<int>& SharePreviewThumbGenerator::qualityLadder()
{
    static const QList<int> qualities{90, 85, 80, 75, 70, 65, 60};
    return qualities;
}

QString SharePreviewThumbGenerator::cleanText(const QString& text)
{
    // Takes "[2秒]" and "[1.5秒]" but not "[0.25秒]", as one decimal at most is matched. The next
    // pattern takes "[=hao3]" and, its letters being optional, "[=3]".
    static const QRegularExpression pause(QStringLiteral("\\[\\d+(\\.\\d)?秒\\]"));
    static const QRegularExpression pinyin(QStringLiteral("\\[=[a-zA-Z]*[0-5]\\]"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString cleaned = text;
    cleaned.remove(pause);
    cleaned.remove(pinyin);
    cleaned.remove(space);
    cleaned = cleaned.trimmed();
    return cleaned.isEmpty() ? defaultText : cleaned;
}

QStringList SharePreviewThumbGenerator::previewLines(const QString& text)
{
    const QFont font = previewFont();
    const QString cleaned = cleanText(text);
    QStringList lines = breakLines(cleaned, font);
    if (lines.size() <= kMaxLines)
        return lines;
    // The third line takes as much of the rest as fits before "...".
    const QFontMetricsF metrics(font);
    QString rest = lines.mid(kMaxLines - 1).join(QString());
    // Shortens from the end until text and dots fit together. A surrogate pair goes as a whole, so
    // that no half character is drawn.
    while (!rest.isEmpty() && metrics.horizontalAdvance(rest + kEllipsis) > kTextWidth)
        rest.chop(rest.size() > 1 && rest.at(rest.size() - 1).isLowSurrogate() ? 2 : 1);
    lines = lines.mid(0, kMaxLines - 1);
    lines << rest + kEllipsis;
    return lines;
}

QImage SharePreviewThumbGenerator::renderImage(const QSize& size, const QImage& background, const QString& text)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The width alone gives the factor, which suits the ladder's 5 : 4 sizes: 400 by 320 gives
    // 0.8, and 0.8 * 400 fills the 320 rows. Everything below is in design units, so lines break
    // alike at each size.
    const double scale = double(size.width()) / designWidth;
    painter.scale(scale, scale);
    painter.drawImage(QRectF(0, 0, designWidth, designHeight), background);

    const QFont font = previewFont();
    const QFontMetricsF metrics(font);
    const QStringList lines = previewLines(text);
    const double lineHeight = font.pixelSize() * kLineHeight;
    const double height = lineHeight * lines.size();
    // Centres the block: a single line is 38.08 high and starts at 154 + 42.96 = 196.96. A block
    // taller than the box would start at the box's top.
    const double top = kTextTop + (kTextHeight - height > 0 ? (kTextHeight - height) / 2 : 0);
    // Taller lines keep the glyphs centred in their line box.
    const double baselineOffset = (lineHeight - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    painter.setFont(font);
    painter.setPen(QColor(0x14, 0x17, 0x1D));
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QPointF(kTextLeft, top + i * lineHeight + baselineOffset), lines.at(i));
    painter.end();
    return image;
}

QByteArray SharePreviewThumbGenerator::encodeJpeg(const QImage& image, int quality)
{
    if (image.isNull())
        throw ShareStateError("Failed to read share preview image pixels");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.convertToFormat(QImage::Format_RGB888).save(&buffer, "JPEG", quality))
        throw ShareStateError("Failed to encode share preview image");
    return bytes;
}

QByteArray SharePreviewThumbGenerator::generateJpegWith(const QString& label, int limit, const QString& text,
                                                        const Encoder& encode)
{
    const QImage background = loadBackground();
    // At most 6 * 7 = 42 encodings, with each size drawn once for its seven qualities. A smaller
    // size comes only after the larger one failed at quality 60. An exception from `encode` ends
    // the search instead of moving on.
    for (const QSize& size : sizeLadder()) {
        const QImage image = renderImage(size, background, text);
        for (const int quality : qualityLadder()) {
            const QByteArray bytes = encode(image, quality);
            if (bytes.size() <= limit) {
                log.d(QStringLiteral("[SHARE] generated mini program %1: %2x%3, quality=%4, %5 bytes")
                          .arg(label)
                          .arg(size.width())
                          .arg(size.height())
                          .arg(quality)
                          .arg(bytes.size()));
                return bytes;
            }
        }
    }
    throw ShareStateError("Generated share JPEG image exceeds " + std::to_string(limit) + " bytes");
}

// There is no co_await inside, so the whole search runs on the calling thread before the task is
// returned; an exception surfaces when the task is awaited.
QCoro::Task<QByteArray> SharePreviewThumbGenerator::generateJpeg(QString label, int limit, QString text)
{
    co_return generateJpegWith(label, limit, text, &SharePreviewThumbGenerator::encodeJpeg);
}

} // namespace vemora
