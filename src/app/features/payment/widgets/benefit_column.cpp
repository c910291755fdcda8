/*
 * Paints one table column as a single button whose checked state decides the look of all its
 * cells. The constructor fixes size, accessibility and input behaviour once from the cells and the
 * interactive flag; paintEvent() then reads the checked state and the current theme on each
 * repaint.
 */
#include "features/payment/widgets/benefit_column.h"
#include "shared/widgets/accessible_factory.h"

#include "shared/theme/app_theme.h"

#include <QAccessibleWidget>
#include <QPainter>

namespace vemora {

namespace {

// The label column takes no clicks: assistive technology reads it as text,
// not as a button that does nothing.
QAccessibleInterface* labelColumnAccessible(const QString&, QObject* object)
{
    auto* column = objectAs<BenefitColumn>(object);
    // A null result declines the object, which leaves interactive columns with the accessibility
    // of a normal button.
    if (!column || column->isInteractive())
        return nullptr;
    return new QAccessibleWidget(column, QAccessible::StaticText);
}

} // namespace

BenefitColumn::BenefitColumn(QStringList cells, bool interactive, QWidget* parent)
    : QAbstractButton(parent), m_cells(std::move(cells)), m_interactive(interactive)
{
    // The static initialiser runs once per process, so the factory is installed with the first
    // column and not again for later ones.
    static const bool accessible = [] {
        installAccessibleFactory(&labelColumnAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setObjectName(interactive ? QStringLiteral("benefitColumn") : QStringLiteral("benefitLabels"));
    setCheckable(interactive);
    // The size follows from the cells, which the initialiser list has already set: five cells give
    // 92 x 200 px.
    setFixedSize(sizeHint());
    setText(m_cells.join(QStringLiteral("，")));
    setAccessibleName(text());
    if (interactive) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    } else {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void BenefitColumn::paintEvent(QPaintEvent*)
{
    const ColorScheme& c = AppTheme::current().colors;
    QPainter p(this);
    QFont font = this->font();
    font.setPixelSize(13);
    const bool selected = m_interactive && isChecked();
    font.setBold(selected || !m_interactive);
    for (int row = 0; row < m_cells.size(); ++row) {
        const QRect cell(0, row * kRowHeight, width(), kRowHeight);
        if (row % 2 == 0)
            p.fillRect(cell, c.surfaceContainerHigh);
        // A copy per row, so that the underline of the first cell does not carry over to the rows
        // below.
        QFont cellFont = font;
        QColor colour = m_interactive ? c.onSurface : c.onSurfaceVariant;
        if (selected && row == 0) {
            colour = c.primaryText; // the brand red, lightened on the dark surfaces
            cellFont.setUnderline(true);
        }
        p.setFont(cellFont);
        p.setPen(colour);
        const QFontMetrics fm(cellFont);
        // Text is elided to the same width it is drawn in: 92 px less 4 px on either side leaves
        // 84.
        p.drawText(cell.adjusted(4, 0, -4, 0), Qt::AlignCenter,
                   fm.elidedText(m_cells.at(row), Qt::ElideRight, cell.width() - 8));
    }
}

} // namespace vemora
