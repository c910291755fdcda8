#include "shared/widgets/blur_dialog.h"

#include "shared/theme/app_theme.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QEvent>
#include <QPainter>
#include <QTimer>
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
    takeSnapshot();
}

void BlurDialog::takeSnapshot()
{
    QWidget* page = parentWidget();
    if (!page)
        return;
    // Like page->grab(), but leaves this dialog out once it is shown.
    QPixmap picture(page->size() * page->devicePixelRatioF());
    picture.setDevicePixelRatio(page->devicePixelRatioF());
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    page->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    const auto children = page->children();
    for (QObject* object : children) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child == this || child->isWindow() || child->isHidden())
            continue;
        // A dialog still fading out after its answer is gone for the user:
        // it must not stay behind this one's veil.
        if (auto* dialog = qobject_cast<OverlayDialog*>(child); dialog && dialog->isFinished())
            continue;
        child->render(&painter, child->pos(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    painter.end();
    m_snapshot = picture;
    m_blurred = blurred(m_snapshot, 5.0);
    update();
}

void BlurDialog::changeEvent(QEvent* event)
{
    OverlayDialog::changeEvent(event);
    // A new theme restyles the page beneath: picture it again once it has its
    // new look (the palette and the style sheet change one after the other).
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && !m_snapshotDue) {
        m_snapshotDue = true;
        QTimer::singleShot(0, this, [this] {
            m_snapshotDue = false;
            takeSnapshot();
        });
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
    // A veil that dims the page in both themes.
    QColor scrim = AppTheme::current().colors.scrim;
    scrim.setAlphaF(scrim.alphaF() * a);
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
