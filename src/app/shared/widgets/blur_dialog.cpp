#include "shared/widgets/blur_dialog.h"

#include "shared/theme/app_theme.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QVBoxLayout>

namespace vemora {

namespace {

QPixmap blurred(const QPixmap& source, double sigma)
{
    if (source.isNull())
        return {};
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(source);
    auto* effect = new QGraphicsBlurEffect;
    // The blur radius of the effect is about three times the Gaussian sigma.
    effect->setBlurRadius(sigma * 3.0);
    effect->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(effect);
    scene.addItem(item);
    QImage image(source.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(source.devicePixelRatio());
    image.fill(Qt::transparent);
    QPainter painter(&image);
    scene.render(&painter, QRectF(), QRectF(0, 0, source.width(), source.height()));
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace

BlurDialog::BlurDialog(QWidget* anchor) : OverlayDialog(anchor)
{
    setObjectName(QStringLiteral("BlurDialog"));
    if (parentWidget()) {
        m_snapshot = parentWidget()->grab();
        m_blurred = blurred(m_snapshot, 5.0);
    }
}

void BlurDialog::paintBackdrop(QPainter& painter)
{
    const double a = animationValue();
    if (!m_snapshot.isNull()) {
        painter.drawPixmap(rect(), m_snapshot);
        painter.setOpacity(a);
        painter.drawPixmap(rect(), m_blurred);
        painter.setOpacity(1.0);
    }
    QColor scrim = AppTheme::current().colors.onSurface;
    scrim.setAlphaF(0.3 * a);
    painter.fillRect(rect(), scrim);
}

QWidget* makeDialogCard(int width)
{
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("DialogCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setFixedWidth(width);
    return card;
}

} // namespace vemora
