/*
 * Grabs a small widget that paints through a PaintCache and counts how often its drawing callback
 * runs, so both a stale picture and a needless redraw fail the test.
 */
#include "shared/widgets/paint_cache.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

using namespace vemora;

namespace {
// Draws its colour through the cache and counts the fresh drawings.
class Swatch : public QWidget {
public:
    QColor colour = Qt::red;
    int drawn = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The colour is the key, so whatever the callback draws from must be in the key or the
        // size.
        m_cache.paint(*this, painter, colour.rgba(), [this](QPainter& p) {
            ++drawn;
            p.fillRect(rect(), colour);
        });
    }

private:
    PaintCache m_cache;
};

// Grabbing renders the widget without showing it, so each call is one paint request.
QRgb centre(QWidget& w)
{
    const QImage image = w.grab().toImage();
    return image.pixel(image.width() / 2, image.height() / 2);
}
} // namespace

TEST(PaintCache, DrawsAfreshOnlyWhenTheKeyOrTheSizeChanges)
{
    Swatch swatch;
    swatch.resize(40, 20);
    EXPECT_EQ(centre(swatch), QColor(Qt::red).rgba());
    EXPECT_EQ(centre(swatch), QColor(Qt::red).rgba());
    // Two grabs, one drawing: the second came from the cache.
    EXPECT_EQ(swatch.drawn, 1);

    swatch.colour = Qt::blue;
    EXPECT_EQ(centre(swatch), QColor(Qt::blue).rgba());
    EXPECT_EQ(swatch.drawn, 2);

    swatch.resize(80, 30);
    // (75, 25) lies outside the old 40 x 20, so a picture kept from before would miss it.
    const QImage image = swatch.grab().toImage();
    EXPECT_EQ(image.pixel(75, 25), QColor(Qt::blue).rgba()); // the whole new size is covered
    EXPECT_EQ(swatch.drawn, 3);
}
