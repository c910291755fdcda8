/*
 * Shows the progress of a transfer as a ring, a file name and a status line. The dialog holds no
 * progress of its own: each change signal from the values object leads to render(), which copies
 * percent, name and status into the widgets. The ring picks between a timer-driven spin and a
 * still, filled arc by its percent. open() wraps the widget in a card inside a blur dialog and
 * reports when that dialog completes.
 */
#include "features/device/widgets/transfer_progress_dialog.h"

#include "features/device/widgets/percent_ring.h"
#include "shared/widgets/blur_dialog.h"
#include "utils/string_utils.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace vemora {

ProgressRing::ProgressRing(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("progressRing"));
    setFixedSize(80, 80);
    setAccessibleName(QStringLiteral("传输进度"));
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // 8 degrees every 16 ms makes a full turn in 45 ticks, about 720 ms.
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void ProgressRing::setPercent(int percent)
{
    m_percent = percent;
    setAccessibleDescription(percent < 1 ? QString() : QString::number(percent) + QLatin1Char('%'));
    // Has to follow the assignment above, since isSpinning() reads m_percent.
    updateTimer();
    update();
}

void ProgressRing::updateTimer()
{
    // The percent can be set before the ring is on screen, as the dialog's constructor does. The
    // timer then stays off until showEvent() comes back here, and a hidden ring costs no ticks.
    if (isSpinning() && isVisible())
        m_timer->start();
    else
        m_timer->stop();
}

void ProgressRing::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void ProgressRing::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void ProgressRing::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const qreal stroke = 6;
    const QRectF ring = paintRingTrack(p, rect(), stroke);
    p.setPen(ringArcPen(stroke));
    if (isSpinning()) {
        // drawArc() counts in sixteenths of a degree, counterclockwise from three o'clock. The
        // negated start angle therefore makes the quarter arc turn clockwise as m_angle grows.
        p.drawArc(ring, -m_angle * 16, 90 * 16);
        return;
    }
    const int clamped = qBound(0, m_percent, 100);
    // Starts at twelve o'clock, and the negative span fills clockwise: 25 % gives -(0.25 * 360 *
    // 16) = -1440, a quarter turn.
    p.drawArc(ring, 90 * 16, -int(clamped / 100.0 * 360 * 16));
    paintRingPercent(p, rect(), m_percent, 18, QFont::DemiBold);
}

// Lets QTextLayout break the text line by line and joins the pieces with newlines. Text that fits
// comes back whole; empty text or `lines` of 0 gives an empty string.
QString elideToLines(const QString& text, const QFont& font, int width, int lines)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList out;
    int consumed = 0;
    while (out.size() < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The line's start and length mean nothing until it has a width, so this comes before they
        // are read.
        line.setLineWidth(width);
        const bool last = out.size() == lines - 1;
        // The last permitted line takes all the remaining text and elides that. With two lines and
        // 50 characters, if the first line ends after 20, the second would stop short of 50, so
        // characters 20 to 49 are elided to `width`.
        if (last && line.textStart() + line.textLength() < text.size()) {
            out << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            consumed = int(text.size());
            break;
        }
        out << text.mid(line.textStart(), line.textLength());
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    Q_UNUSED(consumed);
    return out.join(QLatin1Char('\n'));
}

TransferProgressDialog::TransferProgressDialog(TransferProgressValues* values, QWidget* parent)
    : QWidget(parent), m_values(values)
{
    setObjectName(QStringLiteral("TransferProgressDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 28, 24, 24);
    layout->setSpacing(14);
    m_ring = new ProgressRing;
    layout->addWidget(m_ring, 0, Qt::AlignHCenter);
    m_fileName = new QLabel;
    m_fileName->setTextFormat(Qt::PlainText);
    m_fileName->setObjectName(QStringLiteral("progressFileName"));
    m_fileName->setAlignment(Qt::AlignCenter);
    QFont nameFont = m_fileName->font();
    nameFont.setPixelSize(15);
    nameFont.setWeight(QFont::Medium);
    m_fileName->setFont(nameFont);
    layout->addWidget(m_fileName);
    m_status = new QLabel;
    m_status->setTextFormat(Qt::PlainText);
    m_status->setObjectName(QStringLiteral("progressStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_status->setProperty("textRole", QStringLiteral("subdued"));
    layout->addWidget(m_status);
    if (values)
        connect(values, &TransferProgressValues::changed, this, &TransferProgressDialog::render);
    // The signal reports later changes only, so the present values are drawn once here.
    render();
}

void TransferProgressDialog::render()
{
    // The QPointer turns null when the values object is deleted; the dialog then keeps what it
    // showed last.
    if (!m_values)
        return;
    m_ring->setPercent(m_values->percent());
    // 252 is the card's 300 less the 24 pixel margin on either side. The tooltip carries the full
    // name for when it is cut here.
    m_fileName->setText(elideToLines(m_values->fileName(), m_fileName->font(), 252, 2));
    m_fileName->setToolTip(StringUtils::plainToolTip(m_values->fileName()));
    m_status->setText(m_values->status());
}

QPointer<OverlayDialog> TransferProgressDialog::open(QWidget* anchor, TransferProgressValues* values,
                                                     std::function<void()> onClosed)
{
    auto* dialog = new BlurDialog(anchor);
    dialog->setBackDismissible(false);
    QWidget* card = makeDialogCard(300);
    card->setProperty("dialogName", QStringLiteral("TransferProgressDialog"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TransferProgressDialog(values));
    dialog->setContent(card);
    // Connected before open(), so a completion cannot slip by unheard. With `dialog` as context
    // the callback is dropped if the dialog is destroyed first.
    QObject::connect(dialog->completion().get(), &DialogCompletion::completed, dialog,
                     [onClosed = std::move(onClosed)] {
                         if (onClosed)
                             onClosed();
                     });
    dialog->open();
    // The caller gets a guarded pointer, which reads null once the dialog is gone, so test it
    // before use.
    return dialog;
}

} // namespace vemora
