// The screens tests' contrast check: it has to see every text that is drawn,
// painted ones too, against what is under each.

#include "contrast.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/paint_cache.h"
#include "shared/widgets/theme_installer.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

// Paints `text` in `ink` over a `fill` rectangle, directly or through a PaintCache.
class Painted : public QWidget {
public:
    Painted(QString text, QColor ink, QColor fill, int pixels = 13, bool cached = false)
        : m_text(std::move(text)), m_ink(ink), m_fill(fill), m_pixels(pixels), m_cached(cached)
    {
        setFixedHeight(pixels + 16);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        auto draw = [this](QPainter& p) {
            if (m_fill.isValid())
                p.fillRect(rect(), m_fill);
            QFont f = font();
            f.setPixelSize(m_pixels);
            p.setFont(f);
            p.setPen(m_ink);
            p.drawText(rect(), Qt::AlignCenter, m_text);
        };
        if (m_cached)
            m_cache.paint(*this, painter, 1, draw);
        else
            draw(painter);
    }

private:
    QString m_text;
    QColor m_ink, m_fill;
    int m_pixels;
    bool m_cached;
    PaintCache m_cache;
};

// A half-black veil over the whole window, as a dialog's backdrop.
class Veil : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 140)); }
};

} // namespace

TEST(ContrastCheck, FindsEveryFaintTextPaintedOrNotAgainstWhatIsUnderIt)
{
    QWidget window;
    QPalette white;
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    window.setPalette(white);
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("浅色标签"));
    QPalette faint = label->palette();
    faint.setColor(QPalette::WindowText, QColor(0xAA, 0xAA, 0xAA));
    label->setPalette(faint);
    auto* disabled = new Painted(QStringLiteral("停用的淡字"), QColor(0xCC, 0xCC, 0xCC), {});
    disabled->setEnabled(false);
    struct Case {
        QWidget* widget;
        const char* text;
        bool found;
    };
    const Case cases[] = {
        {new Painted(QStringLiteral("画出的淡字"), QColor(0xBB, 0xBB, 0xBB), {}), "画出的淡字", true},
        {new Painted(QStringLiteral("画出的深字"), QColor(0x33, 0x33, 0x33), {}), "画出的深字", false},
        {label, "浅色标签", true},
        // Large text needs 3:1 only.
        {new Painted(QStringLiteral("大字"), QColor(0x88, 0x88, 0x88), {}, 28), "大字", false},
        // Measured against its own chip, not against the page.
        {new Painted(QStringLiteral("深底白字"), Qt::white, QColor(0x2A, 0x2A, 0x2A)), "深底白字", false},
        {new Painted(QStringLiteral("粉底白字"), Qt::white, QColor(0xEE, 0x8E, 0x84)), "粉底白字", true},
        // Kept as a picture, still seen.
        {new Painted(QStringLiteral("缓存的淡字"), QColor(0xC0, 0xC0, 0xC0), {}, 13, true), "缓存的淡字", true},
        // Inactive controls need no contrast.
        {disabled, "停用的淡字", false},
        // Measured as painted: a colour mixed in floating point that stands
        // 4.5:1 out only before it is rounded to 8 bits a channel.
        {new Painted(QStringLiteral("舍入的字"), QColor::fromRgbF(129.6 / 255, 18 / 255.0, 4.2 / 255),
                     QColor(0xE9, 0x95, 0x8C)),
         "舍入的字", true},
        {new Painted(QStringLiteral("够深的字"), QColor(0x77, 0x11, 0x04), QColor(0xE9, 0x95, 0x8C)), "够深的字",
         false},
    };
    for (const Case& c : cases)
        layout->addWidget(c.widget);
    window.resize(240, 420);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto findings = [&] {
        QStringList texts;
        for (const ContrastFinding& f : lowContrast(&window, window.grab().toImage()))
            texts.append(f.what);
        return texts.join(QLatin1Char('\n'));
    };
    const QString found = findings();
    for (const Case& c : cases)
        EXPECT_EQ(found.contains(QString::fromUtf8(c.text)), c.found) << c.text << "\nfound:\n" << found.toStdString();

    // Under a dialog's veil the page's texts are not read: nothing is found.
    Veil veil(&window);
    veil.setGeometry(window.rect());
    veil.show();
    EXPECT_EQ(findings(), QString());
}

namespace {

// A card as the package page draws it: a filled shape, then a strip along its
// bottom with white text on a pale tint.
class StripCard : public QWidget {
public:
    StripCard() { setFixedSize(110, 110); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        p.fillPath(shape, QColor(0xF6, 0xF7, 0xF8));
        QPainterPath strip;
        strip.addRect(QRectF(0, height() - 30, width(), 30));
        p.fillPath(shape.intersected(strip), QColor(0xE8, 0x96, 0x8B));
        p.setPen(Qt::white);
        p.drawText(QRectF(0, height() - 30, width(), 30), Qt::AlignCenter, QStringLiteral("共30条"));
    }
};

} // namespace

// Widgets painted one after another each have their own visible part: the
// cards in a scrolled list under a bar are measured where they are.
TEST(ContrastCheck, CardsInAListUnderABarAreMeasuredOnTheirOwnFill)
{
    installTheme(AppTheme::lightTheme());
    QWidget window;
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppBar(QStringLiteral("超值配音包"), [] {}));
    auto* list = new QScrollArea;
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->addWidget(new StripCard);
    row->addWidget(new StripCard);
    list->setWidget(content);
    list->setWidgetResizable(true);
    layout->addWidget(list, 1);
    window.resize(300, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QStringList found;
    for (const ContrastFinding& f : lowContrast(&window, window.grab().toImage()))
        found.append(f.what + QLatin1Char(' ') + f.background.name());
    const QString all = found.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("\"共\" #e8968b"))) << all.toStdString();
}

// A busy button is inert but its text is read; a slider's track needs 3:1
// against what is beside it, on either side of the handle.
TEST(ContrastCheck, BusyButtonsAndSliderTracksAreMeasured)
{
    QWidget window;
    window.setStyleSheet(QStringLiteral(
        "QWidget { background: #121212; }"
        "QPushButton { background: #FFF0EE; color: white; border: none; padding: 8px; }"
        "QPushButton[readable=\"true\"] { color: #B81A06; }"
        "QSlider { background: transparent; }"
        "QSlider::groove:horizontal { height: 4px; background: #333333; }"
        "QSlider[readable=\"true\"]::groove:horizontal { background: #6E6E6E; }"
        "QSlider::sub-page:horizontal { background: #D81E07; }"
        "QSlider::handle:horizontal { background: #D81E07; width: 12px; margin: -4px 0; border-radius: 6px; }"));
    auto* layout = new QVBoxLayout(&window);
    auto addButton = [&](const char* text, bool busy, bool readable) {
        auto* button = new QPushButton(QString::fromUtf8(text));
        button->setEnabled(false);
        button->setProperty("busy", busy);
        button->setProperty("readable", readable);
        layout->addWidget(button);
    };
    addButton("上传中...", true, false);
    addButton("保存中...", true, true);
    addButton("请选择", false, false); // disabled, not busy: not read
    auto addSlider = [&](const char* name, bool readable) {
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setObjectName(QString::fromLatin1(name));
        slider->setProperty("readable", readable);
        slider->setValue(40);
        layout->addWidget(slider);
    };
    addSlider("faintTrack", false);
    addSlider("clearTrack", true);
    window.resize(240, 260);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QStringList found;
    for (const ContrastFinding& f : lowContrast(&window, window.grab().toImage()))
        found.append(f.what);
    const QString all = found.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("上传中"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("保存中"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("请选择"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("#faintTrack"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("#clearTrack"))) << all.toStdString();
}
