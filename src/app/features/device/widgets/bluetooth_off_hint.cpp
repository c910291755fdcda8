/*
 * Builds both faces of the Bluetooth hint once, in the constructor, and afterwards only switches
 * which of them is visible. The faces share one outer layout, and setAdapterMissing shows one
 * exactly when it hides the other. The round icons are painted by a small local widget instead of
 * being loaded as images. The toast text is a free function that reuses the widget's title and
 * advice strings, so the page and the toast word a missing adapter alike.
 */
#include "features/device/widgets/bluetooth_off_hint.h"

#include "features/device/models/device_product_config.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemora {

namespace {

// A white glyph on a round tile in the primary colour.
class RoundIconTile : public QWidget {
public:
    enum class Glyph { bluetooth, location };
    // The fixed square size is what turns the ellipse drawn over rect() into a circle.
    RoundIconTile(Glyph glyph, QWidget* parent = nullptr) : QWidget(parent), m_glyph(glyph) { setFixedSize(56, 56); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::current().colors.primary);
        p.drawEllipse(rect());
        // Glyphs are described on a 24 by 24 grid and shown 28 pixels wide. On the 56 pixel tile
        // the origin moves to 28 - 14 = 14, and the scale then puts grid point (12, 12) at 14 + 12
        // * 28 / 24 = 28, the centre. With the two calls swapped, the offset would be scaled as
        // well.
        p.translate(width() / 2.0 - 14, height() / 2.0 - 14);
        p.scale(28.0 / 24, 28.0 / 24);
        QPen pen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        if (m_glyph == Glyph::bluetooth) {
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(bluetoothRunePath(6.5, 12, 17));
        } else {
            // The pin starts at its tip (12, 22) and curves up to (4.5, 9.5). The arc's box has
            // its centre at (12, 9.5) and a radius of 7.5; Qt counts angles counter-clockwise, so
            // a sweep of -180 from 180 runs over the top to (19.5, 9.5), where the last curve
            // returns to the tip.
            QPainterPath path;
            path.moveTo(12, 22);
            path.cubicTo(12, 22, 4.5, 14, 4.5, 9.5);
            path.arcTo(QRectF(4.5, 2, 15, 15), 180, -180);
            path.cubicTo(19.5, 14, 12, 22, 12, 22);
            path.addEllipse(QPointF(12, 9.5), 2.8, 2.8);
            // Under the odd-even rule the inner circle is a hole, through which the tile's colour
            // shows.
            path.setFillRule(Qt::OddEvenFill);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawPath(path);
        }
    }

private:
    Glyph m_glyph;
};

// The label has no parent until the caller adds it to a layout.
QLabel* line(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

BluetoothOffHint::BluetoothOffHint(AppRouter& router, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("BluetoothOffHint"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The adapter is there but off, or not allowed.
    m_off = new QWidget;
    m_off->setObjectName(QStringLiteral("bluetoothOffSteps"));
    auto* layout = new QVBoxLayout(m_off);
    layout->setContentsMargins(32, 48, 32, 24);
    layout->setSpacing(12);

    auto* icons = new QHBoxLayout;
    icons->addStretch();
    icons->addWidget(new RoundIconTile(RoundIconTile::Glyph::bluetooth));
    auto* plus = new QLabel(QStringLiteral("+"));
    QFont plusFont = plus->font();
    plusFont.setPixelSize(28);
    plus->setFont(plusFont);
    plus->setProperty("textRole", QStringLiteral("subdued"));
    icons->addSpacing(16);
    icons->addWidget(plus);
    icons->addSpacing(16);
    icons->addWidget(new RoundIconTile(RoundIconTile::Glyph::location));
    icons->addStretch();
    layout->addLayout(icons);
    layout->addSpacing(24);

    layout->addWidget(line(QStringLiteral("1.手机需要打开定位和蓝牙")));
    layout->addWidget(line(QStringLiteral("2.需要允许蓝牙和定位权限")));
    auto* third = new QHBoxLayout;
    third->setSpacing(0);
    third->addWidget(new QLabel(QStringLiteral("3.更多问题查看")));
    auto* help = new QPushButton(QStringLiteral("使用教程"));
    help->setObjectName(QStringLiteral("helpLink"));
    help->setProperty("buttonStyle", QStringLiteral("link"));
    help->setCursor(Qt::PointingHandCursor);
    QFont underlined = help->font();
    underlined.setUnderline(true);
    help->setFont(underlined);
    // The router is not owned here and may be gone by the time of a click, so the handler keeps a
    // guarded pointer rather than the reference.
    QPointer<AppRouter> guard(&router);
    connect(help, &QPushButton::clicked, this, [guard] {
        if (!guard)
            return;
        RouteArgs args;
        args.queryParameters.insert(QStringLiteral("tab"), QStringLiteral("lumbix"));
        // Nobody waits for the pushed route's result; the click handler returns at once.
        detach(guard->push(QStringLiteral("help"), args));
    });
    third->addWidget(help);
    third->addStretch();
    layout->addLayout(third);
    layout->addStretch();
    outer->addWidget(m_off);

    // The machine has no adapter: nothing on it can be switched on or allowed.
    m_missing = new QWidget;
    m_missing->setObjectName(QStringLiteral("bluetoothMissing"));
    auto* missing = new QVBoxLayout(m_missing);
    missing->setContentsMargins(32, 48, 32, 24);
    missing->setSpacing(12);
    missing->addWidget(new RoundIconTile(RoundIconTile::Glyph::bluetooth), 0, Qt::AlignHCenter);
    missing->addSpacing(24);
    auto* title = line(kNoAdapterTitle);
    title->setObjectName(QStringLiteral("noAdapterTitle"));
    title->setAlignment(Qt::AlignHCenter);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    missing->addWidget(title);
    auto* advice = line(kNoAdapterAdvice);
    advice->setAlignment(Qt::AlignHCenter);
    missing->addWidget(advice);
    missing->addStretch();
    outer->addWidget(m_missing);

    // Neither face has been hidden so far, so without this call both would appear, one below the
    // other.
    setAdapterMissing(false);
}

// A hidden widget takes no room in a layout, so the visible face gets the whole area.
void BluetoothOffHint::setAdapterMissing(bool missing)
{
    m_off->setVisible(!missing);
    m_missing->setVisible(missing);
}

// With a missing adapter, title and advice are joined by a full-width comma into one sentence;
// otherwise the user is just asked to switch Bluetooth on.
QString bluetoothOffToast(bool adapterMissing)
{
    return adapterMissing
               ? BluetoothOffHint::kNoAdapterTitle + QStringLiteral("，") + BluetoothOffHint::kNoAdapterAdvice
               : QStringLiteral("请先打开蓝牙");
}

} // namespace vemora
