/*
 * Draws the label's text itself, shortened afresh on each paint, so the cut follows the width
 * while the stored text stays whole.
 */
#include "features/device/widgets/elided_label.h"

#include "utils/string_utils.h"

#include <QPainter>

namespace vemora {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    // Ignoring the width hint lets a layout squeeze a long text instead of growing for it, down to
    // the 40 pixel minimum.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(40);
    setTextFormat(Qt::PlainText);
    setToolTip(StringUtils::plainToolTip(text));
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    const QRect area = contentsRect();
    p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

} // namespace vemora
