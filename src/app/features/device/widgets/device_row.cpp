/*
 * Builds two kinds of device card from the same picture and text helpers. DeviceRow is a passive
 * card painted by the style sheet, while SelectableDeviceCard is a button that paints its own
 * background, edge and mark. Its look follows m_selected, which is set just at construction, so
 * showing another selection takes a new card.
 */
#include "features/device/widgets/device_row.h"
#include "shared/widgets/accessible_button.h"

#include "features/device/widgets/elided_label.h"

#include "shared/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vemora {

namespace {

// The pixmap is not scaled to the label, so the caller has to supply one that fits 60 by 60.
QLabel* iconLabel(const QPixmap& icon)
{
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("deviceIcon"));
    label->setFixedSize(60, 60);
    label->setPixmap(icon);
    return label;
}

// The equal stretches above and below keep the two lines centred vertically. `titleOut` may be
// null; otherwise it receives the name label, which the card's widget tree owns.
QVBoxLayout* texts(const QString& title, const QString& subtitle, QLabel** titleOut)
{
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* name = new ElidedLabel(title); // a long name ends in an ellipsis
    name->setObjectName(QStringLiteral("deviceName"));
    QFont font = name->font();
    font.setPixelSize(16);
    font.setWeight(QFont::Medium);
    name->setFont(font);
    // Long names give way to the actions instead of widening the card.
    auto* model = new QLabel(subtitle);
    model->setTextFormat(Qt::PlainText);
    model->setObjectName(QStringLiteral("deviceModel"));
    model->setProperty("textRole", QStringLiteral("subdued"));
    column->addStretch();
    column->addWidget(name);
    column->addWidget(model);
    column->addStretch();
    if (titleOut)
        *titleOut = name;
    return column;
}

} // namespace

DeviceRow::DeviceRow(const QPixmap& icon, const QString& title, const QString& subtitle, QWidget* trailing,
                     QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("deviceRow"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setProperty("deviceCard", true);
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    layout->addWidget(iconLabel(icon));
    layout->addLayout(texts(title, subtitle, &m_title), 1);
    if (trailing)
        layout->addWidget(trailing, 0, Qt::AlignVCenter);
}

QString DeviceRow::title() const { return m_title->text(); }

SelectableDeviceCard::SelectableDeviceCard(const QPixmap& icon, const QString& title, const QString& subtitle,
                                           bool selected, QWidget* parent)
    : QAbstractButton(parent), m_selected(selected)
{
    AccessibleButton::readAsOne(this); // its title, the model as the description
    setObjectName(QStringLiteral("deviceCard"));
    setCheckable(true);
    setChecked(selected);
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    // The right margin keeps the texts off the painted mark: the mark takes 22 pixels plus 12 to
    // the edge, 34 in all, which leaves a gap of 14.
    layout->setContentsMargins(12, 12, 48, 12);
    layout->setSpacing(12);
    layout->addWidget(iconLabel(icon));
    layout->addLayout(texts(title, subtitle, nullptr), 1);
    // Clicks on the picture or texts must fall through to the button itself.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The floor of 84 is the picture's 60 plus the two margins of 12; with the fixed vertical policy
// this hint is the card's height.
QSize SelectableDeviceCard::sizeHint() const { return layout()->sizeHint().expandedTo(QSize(200, 84)); }

void SelectableDeviceCard::paintEvent(QPaintEvent*)
{
    const ColorScheme& colors = AppTheme::current().colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(card, colors.surfaceContainerHigh);
    if (m_selected) {
        QColor edge = colors.primary;
        edge.setAlphaF(0.8);
        p.setPen(QPen(edge, 1.5));
        p.drawPath(card);
    }
    const QRectF mark(width() - 12 - 22, height() / 2.0 - 11, 22, 22);
    if (m_selected) {
        p.setPen(QPen(colors.primary, 6));
        // Inset by 3, the circle is 16 across and the 6 wide pen covers radius 5 to 11, so the
        // ring fills the 22 pixel mark and leaves a hole of 10.
        p.drawEllipse(mark.adjusted(3, 3, -3, -3));
    } else {
        p.setPen(QPen(colors.inputBorder, 1.5));
        p.drawEllipse(mark.adjusted(1, 1, -1, -1));
    }
}

} // namespace vemora
