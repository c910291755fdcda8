/*
 * Measures how clearly a widget tree's painting stands out from what lies behind it, and turns
 * what falls short into test failures. Texts are found by rendering the tree into a recording
 * paint device, whose engine replays the drawing onto an image and samples the background just
 * before each text goes down. Indicators, slider tracks and surface edges are read from a
 * screenshot instead, which must show the same root with one pixel per widget coordinate. Ordinary
 * text needs 4.5:1, large text and the other parts 3:1. Focus rings are measured apart, by
 * comparing a grab with the focus against one without it, and a Tab walk applies that to the stops
 * it reaches.
 */
#include "contrast.h"

#include "shared/widgets/focus_style.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/popup_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QSet>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QTextItem>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace vemora::test {

namespace {

// Turns an sRGB channel from 0 to 1 into linear light, as the WCAG contrast formula wants it. The
// short straight piece handles the darkest values; 0.5 takes the power branch and gives about
// 0.214.
double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1.
double luminance(const QColor& c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The commonest colour of `r` in `image`, and how many of its pixels have it.
QColor commonest(const QImage& image, const QRect& r, int* count = nullptr)
{
    QHash<QRgb, int> counts;
    // Clipping to the image keeps pixel() in range. If nothing is left, the loops do not run and
    // the result is black with a count of 0.
    const QRect inside = r.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb best = 0;
    int bestCount = 0;
    // Between colours with equal counts, the one the hash yields first wins, so a tie has no fixed
    // outcome.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    if (count)
        *count = bestCount;
    return QColor::fromRgb(best);
}

// The colour `ink` shows in over `background`, as painted: rounded to the
// 8 bits a channel has on the screen.
QColor over(const QColor& ink, const QColor& background, double opacity)
{
    // The pen's own alpha and the painter's opacity multiply. Opaque black at opacity 0.5 over
    // white comes out as a grey of about 128 in each channel.
    const double a = ink.alphaF() * opacity;
    const QColor mixed = QColor::fromRgbF(ink.redF() * a + background.redF() * (1 - a),
                                          ink.greenF() * a + background.greenF() * (1 - a),
                                          ink.blueF() * a + background.blueF() * (1 - a));
    return QColor::fromRgb(mixed.rgb());
}

// Large means 18 points, or 14 points when bold, expressed in pixels at 96 dpi: 18 * 96 / 72 = 24,
// and 14 * 96 / 72 = 18.67, which just passes 18.66.
bool isLarge(const QFont& font, double dpi)
{
    // pixelSize() is -1 for a font set in points, so its size is converted with the device's dpi.
    const double px = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * dpi / 72.0;
    return px >= 24 || (font.weight() >= QFont::Bold && px >= 18.66) || (font.bold() && px >= 18.66);
}

// One text as it was drawn, with what paintedTexts needs afterwards to tell whether it was painted
// over or mostly clipped away.
struct Recorded {
    PaintedText text;
    QRect full;       // the whole text box, clipped or not
    QImage afterward; // the pixels of `text.area` just after the text was drawn
};

// Paints everything it is given onto a picture, as the raster painter would,
// and notes each text with the colour under it at that moment.
class RecordingEngine : public QPaintEngine {
public:
    // Claiming all features keeps QPainter from emulating transforms, opacity or brushes itself,
    // so they arrive in updateState as they were set. The canvas and the list are borrowed and
    // must outlive the engine.
    RecordingEngine(QImage* canvas, QList<Recorded>* out, double dpi)
        : QPaintEngine(QPaintEngine::AllFeatures), m_canvas(canvas), m_out(out), m_dpi(dpi)
    {
    }

    // Starts without a transform or user clip. The canvas is not cleared, so painting from one
    // session stays under the next.
    bool begin(QPaintDevice*) override
    {
        m_painter.begin(m_canvas);
        m_transform = QTransform();
        m_userClip.reset();
        m_clipEnabled = false;
        applyClip();
        return true;
    }
    bool end() override
    {
        m_painter.end();
        return true;
    }
    Type type() const override { return QPaintEngine::User; }

    // Forwards just the parts of the state marked as changed. The transform has to come before the
    // clip, because the clip below is mapped through m_transform.
    void updateState(const QPaintEngineState& state) override
    {
        const DirtyFlags f = state.state();
        if (f & DirtyTransform) {
            m_transform = state.transform();
            m_painter.setTransform(m_transform);
        }
        if (f & DirtyPen)
            m_painter.setPen(state.pen());
        if (f & DirtyBrush)
            m_painter.setBrush(state.brush());
        if (f & DirtyBrushOrigin)
            m_painter.setBrushOrigin(state.brushOrigin());
        if (f & DirtyBackground)
            m_painter.setBackground(state.backgroundBrush());
        if (f & DirtyBackgroundMode)
            m_painter.setBackgroundMode(state.backgroundMode());
        if (f & DirtyFont)
            m_painter.setFont(state.font());
        if (f & DirtyHints) {
            // setRenderHints with true only adds hints, so the old ones are taken away first;
            // otherwise antialiasing, once on, would never go off.
            m_painter.setRenderHints(QPainter::RenderHints::fromInt(0xFF), false);
            m_painter.setRenderHints(state.renderHints(), true);
        }
        if (f & DirtyCompositionMode)
            m_painter.setCompositionMode(state.compositionMode());
        if (f & DirtyOpacity)
            m_painter.setOpacity(state.opacity());
        if (f & (DirtyClipPath | DirtyClipRegion)) {
            // The clip is kept in canvas coordinates, so a later change of transform does not move
            // it.
            QRegion mapped;
            if (f & DirtyClipRegion)
                mapped = m_transform.map(state.clipRegion());
            else
                mapped = QRegion(m_transform.map(state.clipPath()).toFillPolygon().toPolygon(),
                                 state.clipPath().fillRule());
            switch (state.clipOperation()) {
            case Qt::NoClip: m_userClip.reset(); break;
            case Qt::ReplaceClip: m_userClip = mapped; break;
            // Intersecting when no clip is set yet acts like replacing it.
            case Qt::IntersectClip: m_userClip = m_userClip ? m_userClip->intersected(mapped) : mapped; break;
            }
            m_clipEnabled = state.clipOperation() != Qt::NoClip;
            applyClip();
        } else if (f & DirtyClipEnabled) {
            // Switching clipping off leaves m_userClip in place, so switching it on again brings
            // the same region back.
            m_clipEnabled = state.isClipEnabled();
            applyClip();
        }
    }

    void drawPath(const QPainterPath& path) override
    {
        // Each draw call starts this way, because the system clip can change without a call to
        // updateState.
        syncClip();
        m_painter.drawPath(path);
    }
    void drawRects(const QRectF* rects, int count) override
    {
        syncClip();
        m_painter.drawRects(rects, count);
    }
    void drawLines(const QLineF* lines, int count) override
    {
        syncClip();
        m_painter.drawLines(lines, count);
    }
    void drawEllipse(const QRectF& r) override
    {
        syncClip();
        m_painter.drawEllipse(r);
    }
    void drawPoints(const QPointF* points, int count) override
    {
        syncClip();
        m_painter.drawPoints(points, count);
    }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
    {
        syncClip();
        // The mode carries the fill rule, which QPainter takes through different calls; a polyline
        // is left open and unfilled.
        switch (mode) {
        case PolylineMode: m_painter.drawPolyline(points, count); break;
        case ConvexMode: m_painter.drawConvexPolygon(points, count); break;
        case OddEvenMode: m_painter.drawPolygon(points, count, Qt::OddEvenFill); break;
        case WindingMode: m_painter.drawPolygon(points, count, Qt::WindingFill); break;
        }
    }
    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override
    {
        syncClip();
        m_painter.drawPixmap(r, pm, sr);
    }
    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags flags) override
    {
        syncClip();
        m_painter.drawImage(r, image, sr, flags);
    }
    void drawTiledPixmap(const QRectF& r, const QPixmap& pm, const QPointF& p) override
    {
        syncClip();
        m_painter.drawTiledPixmap(r, pm, p);
    }

    // The order matters: the background is sampled before the text is drawn, and the copy of the
    // same area is taken right after it, before anything else can paint there.
    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        syncClip();
        // `p` lies on the baseline, so the box starts one ascent above it. With the baseline at
        // 20, an ascent of 12 and a descent of 4, it spans 8 to 24.
        const QRectF box(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        const QRect full = m_transform.mapRect(box).toAlignedRect().intersected(m_canvas->rect());
        QRegion shown(full);
        if (!m_clip.isEmpty())
            shown &= m_clip;
        const QRect area = shown.boundingRect();
        // Blank text and slivers under two pixels have nothing worth judging. They are still drawn
        // below, so that the canvas stays complete.
        const bool measured = !item.text().trimmed().isEmpty() && area.width() >= 2 && area.height() >= 2;
        Recorded r;
        if (measured) {
            r.full = full;
            r.text.text = item.text();
            r.text.area = area;
            r.text.background = commonest(*m_canvas, area);
            // The ink is worked out from the pen rather than read from the pixels, because
            // antialiased strokes may show the full colour nowhere.
            r.text.ink = over(m_painter.pen().color(), r.text.background, m_painter.opacity());
            r.text.large = isLarge(item.font(), m_dpi);
            // While a widget paints through render(), its painter still names that widget as the
            // device, which ties the text to its control. The devType check is what makes the cast
            // valid.
            QPaintDevice* device = painter() ? painter()->device() : nullptr;
            if (device && device->devType() == QInternal::Widget)
                r.text.widget = static_cast<QWidget*>(device);
            // An invisible pen (a field whose digits show elsewhere) draws nothing to measure.
            if (m_painter.pen().color().alpha() == 0 || m_painter.pen().style() == Qt::NoPen)
                r.text.text.clear();
        }
        m_painter.drawTextItem(p, item);
        if (measured && !r.text.text.isEmpty()) {
            r.afterward = m_canvas->copy(area);
            m_out->append(r);
        }
    }

private:
    // Qt gives each widget it renders its own system clip, not always by a
    // new begin(): a clip left from the widget before would hide (or show)
    // the wrong parts.
    void syncClip()
    {
        // Comparing with the region last used avoids rebuilding the clip for each draw call while
        // Qt stays on the same widget.
        if (systemClip() != m_systemClip)
            applyClip();
    }

    // Joins Qt's system clip with the clip set by the painting code and gives the result to both
    // m_painter and m_clip, so drawing and text measuring agree on what shows.
    void applyClip()
    {
        m_systemClip = systemClip();
        QRegion clip = systemClip();
        // An empty system clip means that Qt set none, so the user clip stands alone. Otherwise
        // the overlap counts: 0 to 100 with 80 to 150 leaves 80 to 100.
        if (m_clipEnabled && m_userClip)
            clip = clip.isEmpty() ? *m_userClip : clip.intersected(*m_userClip);
        // Two clips that do not meet also leave an empty region, so whether there is a clip cannot
        // be read from `clip` itself.
        const bool clipped = !systemClip().isEmpty() || (m_clipEnabled && m_userClip);
        m_clip = clipped ? clip : QRegion();
        // The regions are already in canvas coordinates. Under the current transform the painter
        // would map them a second time, so it is reset here and put back after the clip is set.
        m_painter.setTransform(QTransform());
        if (clipped)
            m_painter.setClipRegion(clipped && clip.isEmpty() ? QRegion(0, 0, 0, 0) : clip);
        else
            m_painter.setClipping(false);
        m_painter.setTransform(m_transform);
        // Nothing at all may show: keep that apart from "no clip".
        if (clipped && clip.isEmpty())
            m_clip = QRegion(-1, -1, 1, 1);
    }

    QImage* m_canvas;
    QList<Recorded>* m_out;
    double m_dpi;
    QPainter m_painter;
    QTransform m_transform;
    // In canvas coordinates; unset when no clip was given or it was removed with NoClip.
    std::optional<QRegion> m_userClip;
    bool m_clipEnabled = false;
    QRegion m_clip; // empty: everything shows
    QRegion m_systemClip; // the system clip m_clip was made with
};

// An image posing as the device a widget renders to. It hands painters the recording engine and
// keeps both the finished picture and the texts noted on the way.
class RecordingDevice : public QPaintDevice {
public:
    // The engine is given the parameter `dpi`, as m_dpi is declared last and not yet initialised
    // at that point.
    RecordingDevice(const QSize& size, const QColor& fill, double dpi)
        : m_canvas(size, QImage::Format_ARGB32_Premultiplied), m_engine(&m_canvas, &m_texts, dpi), m_dpi(dpi)
    {
        // The engine never clears the canvas, so this fill is what shows wherever the widgets
        // paint nothing.
        m_canvas.fill(fill);
    }
    // The base class makes this function const, while painting changes the engine, hence the cast.
    QPaintEngine* paintEngine() const override { return const_cast<RecordingEngine*>(&m_engine); }
    const QImage& canvas() const { return m_canvas; }
    QList<Recorded>& texts() { return m_texts; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_canvas.width();
        case PdmHeight: return m_canvas.height();
        // Millimetres follow from the dpi, so that size and resolution agree: 960 pixels at 96 dpi
        // are 254 mm.
        case PdmWidthMM: return qRound(m_canvas.width() * 25.4 / m_dpi);
        case PdmHeightMM: return qRound(m_canvas.height() * 25.4 / m_dpi);
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return qRound(m_dpi);
        // A ratio of 1, here and in the scaled form below, keeps one widget coordinate equal to
        // one canvas pixel, which the recorded areas rely on.
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QImage m_canvas;
    QList<Recorded> m_texts;
    // Points to the two members above. Declared after them, it is destroyed before them, while its
    // painter's canvas still exists.
    RecordingEngine m_engine;
    double m_dpi;
};

// Whether `w` and its ancestors up to `root` are enabled (inactive controls
// need no contrast). A busy control (the dynamic property "busy") is inert
// but tells what is going on: it is read like an enabled one.
bool active(const QWidget* w, const QWidget* root)
{
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        // The exception for busy holds for `w` alone; a disabled ancestor makes it inactive all
        // the same.
        if (!p->isEnabled() && !(p == w && p->property("busy").toBool()))
            return false;
        if (p == root)
            return true;
    }
    // A widget that does not lie below `root` is judged by its whole parent chain.
    return true;
}

// Stricter than active(): hidden widgets are out as well, busy ones get no exception, and a widget
// that is not below `root` is refused, since its position could not be mapped onto the screenshot.
bool measurable(const QWidget* w, const QWidget* root)
{
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (!p->isVisible() || !p->isEnabled())
            return false;
        if (p == root)
            return true;
    }
    return false;
}

QString describe(const QWidget* w, const QString& text)
{
    if (!w)
        return QStringLiteral("? \"%1\"").arg(text.left(24));
    return QStringLiteral("%1#%2 \"%3\"")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text.left(24));
}

// The check box and radio indicators of `root` against the surface around them.
void measureIndicators(QWidget* root, const QImage& shot, QList<ContrastFinding>* found)
{
    for (QWidget* w : root->findChildren<QWidget*>()) {
        auto* box = qobject_cast<QCheckBox*>(w);
        if ((!box && !qobject_cast<QRadioButton*>(w)) || !measurable(w, root))
            continue;
        auto* button = static_cast<QAbstractButton*>(w);
        QStyleOptionButton option;
        option.initFrom(button);
        // Only the style knows where it puts the indicator inside the control.
        const QRect indicator = button->style()->subElementRect(
            box ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, button);
        // Three pixels of the surroundings are taken in on each side, so that the surface can come
        // out as the commonest colour, then the rectangle is moved into the screenshot's
        // coordinates.
        const QRect area =
            indicator.adjusted(-3, -3, 3, 3).translated(w->mapTo(root, QPoint(0, 0))).intersected(shot.rect());
        if (area.width() < 2 || area.height() < 2)
            continue;
        // childAt gives the topmost child at that point. A widget other than the control or one of
        // its children means that the indicator is hidden there.
        QWidget* hit = root->childAt(area.center());
        if (hit && hit != w && !w->isAncestorOf(hit))
            continue; // under something else
        const QColor background = commonest(shot, area);
        // 1 is the lowest ratio there is, so a blank area reports the background as its own ink.
        // The strongest pixel counts, which lets a thin outline or a check mark carry the whole
        // indicator.
        double ratio = 1;
        QColor ink = background;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = QColor::fromRgb(shot.pixel(x, y));
                if (const double k = contrastRatio(c, background); k > ratio) {
                    ratio = k;
                    ink = c;
                }
            }
        // The small allowance forgives rounding: 2.996 passes as 3.0, while 2.99 is reported.
        if (ratio + 0.005 < 3.0)
            found->append({describe(w, button->text()), ratio, 3.0, ink, background});
    }
}

// The tracks of the sliders of `root` against what is beside them: the
// track on each side of the handle (filled and unfilled) against the rows
// just above and below it.
void measureSliderTracks(QWidget* root, const QImage& shot, QList<ContrastFinding>* found)
{
    for (QSlider* slider : root->findChildren<QSlider*>()) {
        if (slider->orientation() != Qt::Horizontal || !measurable(slider, root))
            continue;
        // QSlider's own initStyleOption is protected, so the option is filled in by hand. The
        // style places the handle from the range and the position, so those must be set before
        // asking for the rectangles.
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.subControls = QStyle::SC_All;
        const QPoint at = slider->mapTo(root, QPoint(0, 0));
        const QRect groove =
            slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider).translated(at);
        const QRect handle =
            slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).translated(at);
        // The samples beside the groove reach three rows away from it, so they have to lie inside
        // the screenshot too.
        if (groove.width() < 8 || groove.height() < 1 || !shot.rect().contains(groove.adjusted(0, -4, 0, 4)))
            continue;
        QWidget* hit = root->childAt(groove.center());
        if (hit && hit != slider && !slider->isAncestorOf(hit))
            continue; // under something else
        const int mid = groove.center().y();
        // One row through the middle on each side, kept clear of the rounded ends and the handle.
        // With the groove from 0 to 99 and the handle from 40 to 55, the sides run from 2 to 37
        // and from 58 to 97. At either end of the range one side becomes too short and is skipped.
        const QRect sides[] = {QRect(QPoint(groove.left() + 2, mid), QPoint(handle.left() - 3, mid)),
                               QRect(QPoint(handle.right() + 3, mid), QPoint(groove.right() - 2, mid))};
        for (const QRect& part : sides) {
            if (part.width() < 4)
                continue;
            int count = 0;
            const QColor track = commonest(shot, part, &count);
            // The commonest colour must fill at least half of the row, otherwise it does not stand
            // for the track.
            if (count * 2 < part.width())
                continue; // no single colour along it
            // Beside it: the rows just above and below the groove, over the same span.
            const QRect above(part.left(), groove.top() - 3, part.width(), 2);
            const QRect below(part.left(), groove.bottom() + 2, part.width(), 2);
            // One weak neighbour is enough, and the break keeps a side from being reported for
            // both.
            for (const QRect& beside : {above, below}) {
                const QColor next = commonest(shot, beside);
                if (const double k = contrastRatio(track, next); k + 0.005 < 3.0) {
                    found->append({describe(slider, QStringLiteral("(track)")), k, 3.0, track, next});
                    break;
                }
            }
        }
    }
}

// The edges of the dialogs and sheets open over the page: the surface just
// inside each side against what shows just outside it.
void measureSurfaceEdges(QWidget* root, const QImage& shot, QList<ContrastFinding>* found)
{
    for (OverlayDialog* dialog : root->findChildren<OverlayDialog*>()) {
        QWidget* content = dialog->content();
        if (qobject_cast<PopupDialog*>(content))
            continue; // a picture over the veil, not a surface
        if (!content || !measurable(content, root))
            continue;
        const QRect r(content->mapTo(root, QPoint(0, 0)), content->size());
        // The three outermost lines of one side, and a strip three pixels thick outside it. The
        // pixel next to the border belongs to neither: with the top at 100, rows 96 to 98 are
        // outside and 100 to 102 inside.
        struct Side {
            const char* name;
            QRect inside[3];
            QRect outside;
        };
        const int inset = 16; // clear of rounded corners
        auto row = [&](int y) {
            return QRect(r.left() + inset, y, r.width() - 2 * inset, 1);
        };
        auto column = [&](int x) {
            return QRect(x, r.top() + inset, 1, r.height() - 2 * inset);
        };
        const Side sides[] = {
            {"top",
             {row(r.top()), row(r.top() + 1), row(r.top() + 2)},
             QRect(r.left() + inset, r.top() - 4, r.width() - 2 * inset, 3)},
            {"bottom",
             {row(r.bottom()), row(r.bottom() - 1), row(r.bottom() - 2)},
             QRect(r.left() + inset, r.bottom() + 2, r.width() - 2 * inset, 3)},
            {"left",
             {column(r.left()), column(r.left() + 1), column(r.left() + 2)},
             QRect(r.left() - 4, r.top() + inset, 3, r.height() - 2 * inset)},
            {"right",
             {column(r.right()), column(r.right() - 1), column(r.right() - 2)},
             QRect(r.right() + 2, r.top() + inset, 3, r.height() - 2 * inset)},
        };
        for (const Side& side : sides) {
            // A side at the edge of the window has nothing beside it to compare with, as with a
            // sheet that fills the full width.
            if (!shot.rect().contains(side.outside) || side.outside.isEmpty())
                continue;
            int outsideCount = 0;
            const QColor outside = commonest(shot, side.outside, &outsideCount);
            // Asks for four fifths of the strip in whole numbers: of 200 by 3 pixels, 480 must
            // share the colour.
            if (outsideCount * 5 < side.outside.width() * side.outside.height() * 4)
                continue; // a picture or a mixed page behind: no single colour to hold against
            double best = 1;
            QColor edge = outside;
            bool solid = true;
            for (const QRect& line : side.inside) {
                int count = 0;
                const QColor c = commonest(shot, line, &count);
                // Each of the three lines has to be four fifths one colour; a single mixed line
                // rules the side out.
                solid = solid && count * 5 >= line.width() * line.height() * 4;
                // The best line decides, so a border one pixel wide is enough even where the
                // surface itself is close to the page.
                if (const double k = contrastRatio(c, outside); k > best) {
                    best = k;
                    edge = c;
                }
            }
            if (!solid)
                continue; // a picture, not a surface
            if (best + 0.005 < 3.0)
                found->append({describe(content, QStringLiteral("(%1 edge)").arg(QLatin1String(side.name))), best, 3.0,
                               edge, outside});
        }
    }
}

} // namespace

// The WCAG ratio, from 1 for equal colours to 1.05 / 0.05 = 21 for black on white. The order of
// the arguments does not matter.
double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QList<PaintedText> paintedTexts(QWidget* root)
{
    // The window colour stands in for a background that `root` itself does not paint.
    RecordingDevice device(root->size(), root->palette().color(QPalette::Window), root->logicalDpiY());
    root->render(&device);
    QList<PaintedText> texts;
    // Whether a text was painted over can be told only now that the whole tree has been drawn.
    const QImage& finished = device.canvas();
    for (Recorded& r : device.texts()) {
        // Drawn over later (a dialog's veil, a page on top): most of its pixels changed.
        int changed = 0;
        const QRect a = r.text.area;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (finished.pixel(a.left() + x, a.top() + y) != r.afterward.pixel(x, y))
                    ++changed;
        // More than 35 percent counts as covered: for an area of 100 by 20 pixels, that is over
        // 700 changed ones.
        r.text.covered = changed * 100 > a.width() * a.height() * 35;
        // Mostly clipped away (a row scrolled out of its list): too little shows to judge.
        if (a.width() * a.height() * 2 < r.full.width() * r.full.height())
            r.text.covered = true;
        texts.append(r.text);
    }
    return texts;
}

QList<ContrastFinding> lowContrast(QWidget* root, const QImage& shot)
{
    QList<ContrastFinding> found;
    // A control may draw the same text more than once. The key holds the description and both
    // colours, so the same text in another colour is still reported.
    QSet<QString> seen;
    for (const PaintedText& t : paintedTexts(root)) {
        // Text drawn by something other than a widget cannot be traced to a control, so it is left
        // out along with covered and inactive text.
        if (t.covered || !t.widget || !active(t.widget, root))
            continue;
        const double needed = t.large ? 3.0 : 4.5;
        const double ratio = contrastRatio(t.ink, t.background);
        if (ratio + 0.005 >= needed)
            continue;
        const QString what = describe(t.widget, t.text);
        const QString key = what + t.ink.name() + t.background.name();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        found.append({what, ratio, needed, t.ink, t.background});
    }
    // From here on the caller's screenshot is read, not the recorded canvas, so `root` must not
    // have changed since it was taken.
    measureIndicators(root, shot, &found);
    measureSliderTracks(root, shot, &found);
    measureSurfaceEdges(root, shot, &found);
    return found;
}

void expectReadable(QWidget* root, const QImage& shot, const QString& screen)
{
    // ADD_FAILURE does not end the test, so one run lists the findings of the whole screen.
    for (const ContrastFinding& f : lowContrast(root, shot))
        ADD_FAILURE() << screen.toStdString() << ": " << f.what.toStdString() << " is " << f.ratio << ":1 (needs "
                      << f.needed << "), " << f.ink.name().toStdString() << " on " << f.background.name().toStdString();
}

void keepScreen(QWidget* shown, const QImage& shot, const QString& screen)
{
    // Saving is off unless the variable is set, and comes before the check so that the picture is
    // there to go with the failures.
    const QString dir = qEnvironmentVariable("VEMORA_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        shot.save(QDir(dir).filePath(screen + QStringLiteral(".png")));
    expectReadable(shown, shot, screen);
}

void keepScreen(QWidget* shown, const QString& screen)
{
    // Lets pending layout and style changes happen before the picture is taken.
    QCoreApplication::processEvents();
    keepScreen(shown, shown->grab().toImage(), screen);
}

FocusRingMeasure measureFocusRing(QWidget* control)
{
    FocusRingMeasure m;
    QWidget* window = control->window();
    // A ring may lie outside its control, so six pixels around it are included as far as the
    // window reaches.
    const QRect area =
        QRect(control->mapTo(window, QPoint(0, 0)), control->size()).adjusted(-6, -6, 6, 6).intersected(window->rect());
    // The scale for the pixel count: a control of 100 by 30 has a perimeter of 260.
    m.perimeter = 2 * (control->width() + control->height());
    // A guarded pointer, because the events processed below could delete the widget.
    QPointer<QWidget> before = QApplication::focusWidget();
    // From no focus to the control, so the focus moves (and the ring follows it).
    if (QWidget* focus = QApplication::focusWidget())
        focus->clearFocus();
    // Marks the focus change as one made by the keyboard, as a real Tab does, for styles that show
    // the focus only then.
    window->setAttribute(Qt::WA_KeyboardFocusChange, true);
    control->setFocus(Qt::TabFocusReason);
    // The ring follows the focus through events, so they must run before each of the two grabs.
    QCoreApplication::processEvents();
    const QImage ringed = window->grab(area).toImage();
    if (QWidget* focus = QApplication::focusWidget())
        focus->clearFocus();
    QCoreApplication::processEvents();
    const QImage plain = window->grab(area).toImage();
    // Both grabs show the same area, so a pixel that differs by 3:1 or more was changed clearly by
    // the focus. Faint glows and soft edges do not count.
    for (int y = 0; y < std::min(ringed.height(), plain.height()); ++y)
        for (int x = 0; x < std::min(ringed.width(), plain.width()); ++x)
            if (contrastRatio(ringed.pixelColor(x, y), plain.pixelColor(x, y)) >= 3.0)
                ++m.strongPixels;
    // Giving the focus back lets a Tab walk go on from where it stood.
    if (before)
        before->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    return m;
}

// Tabs through the window and returns the stops in order, checking the ring at each. Missing or
// weak rings are recorded as failures without ending the walk.
QList<QWidget*> expectRingOnEveryTabStop(QWidget* window, const QString& screen)
{
    QList<QWidget*> stops;
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) {
        ADD_FAILURE() << screen.toStdString() << ": the window is not active";
        return stops;
    }
    // Counts Tabs in a row that left the focus where it was. Three are let through; the fourth
    // falls to the repeat check below and ends the walk.
    int stayed = 0;
    // The bound ends the walk even if the focus never comes round.
    for (int i = 0; i < 120; ++i) {
        QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(from, Qt::Key_Tab);
        QCoreApplication::processEvents();
        QWidget* stop = QApplication::focusWidget();
        // Tab between the links of one text keeps the focus on it (a few
        // times at most); any other stop that comes round again ends the walk.
        if (stop && !stops.isEmpty() && stop == stops.last() && ++stayed < 4)
            continue;
        stayed = 0;
        if (!stop || stops.contains(stop))
            break;
        stops.append(stop);
        const std::string name = describe(stop, stop->accessibleName()).toStdString();
        // The ring may belong to another widget than the one with the focus, so that widget is the
        // one measured.
        QWidget* ringed = FocusStyle::ringTarget(stop);
        if (!ringed) {
            // Text fields are the only stops that may go without a ring.
            const bool field = qobject_cast<QLineEdit*>(stop) || qobject_cast<QTextEdit*>(stop)
                               || qobject_cast<QPlainTextEdit*>(stop);
            EXPECT_TRUE(field) << screen.toStdString() << ": no focus ring on " << name;
            continue;
        }
        // This must come before the measurement, which moves the focus about and hands it back to
        // the stop afterwards.
        EXPECT_EQ(FocusStyle::ringedWidget(), ringed) << screen.toStdString() << ": " << name;
        const FocusRingMeasure ring = measureFocusRing(ringed);
        EXPECT_TRUE(ring.visible()) << screen.toStdString() << ": the ring on " << name << " has " << ring.strongPixels
                                    << " clear pixels for a perimeter of " << ring.perimeter;
    }
    return stops;
}

} // namespace vemora::test
