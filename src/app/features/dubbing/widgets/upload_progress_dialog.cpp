/*
 * Shows an upload's progress as a ring with a percentage inside a blur dialog and gives the caller
 * a controller to drive it. show() wires the controller, card and dialog together before opening.
 * After that, updateProgress() emits progressChanged, and the card's render function turns the
 * value into the arc, the text and the accessible description. The caller and the card share
 * ownership of the controller, which only watches the dialog through a QPointer. Once close() is
 * called or the dialog ends by itself, m_closed stays set and further updates are dropped.
 */
#include "features/dubbing/widgets/upload_progress_dialog.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/blur_dialog.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace vemora {

namespace {

// The track circle and, on it, the arc of the progress from the top, clockwise,
// with round ends. Colours are read from the theme at paint time.
class CircularProgressPainter : public QWidget {
public:
    explicit CircularProgressPainter(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("uploadProgressRing"));
        setFixedSize(80, 80);
        setAccessibleName(QStringLiteral("上传进度"));
    }

    void setProgress(double progress)
    {
        // A repeated value costs no repaint; updateProgress() emits even when the clamped value is
        // unchanged.
        if (progress == m_progress)
            return;
        m_progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& colors = AppTheme::current().colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double side = qMin(width(), height());
        // A pen is centred on its path, so the square is inset by half the stroke. At 80 px with a
        // stroke of 3 it runs from 1.5 to 78.5, and the ring just touches the widget's edges
        // without being cut off.
        const QRectF square((width() - side) / 2 + kStroke / 2, (height() - side) / 2 + kStroke / 2, side - kStroke,
                            side - kStroke);
        QPen track(colors.outlineVariant, kStroke);
        p.setPen(track);
        p.drawEllipse(square);
        QPen arc(colors.primary, kStroke);
        arc.setCapStyle(Qt::RoundCap);
        p.setPen(arc);
        // Qt counts angles counter-clockwise from 3 o'clock in 1/16 degrees:
        // start at the top (90) and sweep clockwise (negative).
        p.drawArc(square, 90 * 16, -qRound(m_progress * 360.0 * 16));
    }

private:
    static constexpr double kStroke = 3.0;
    double m_progress = 0.0;
};

} // namespace

void UploadProgressController::updateProgress(double value)
{
    if (m_closed)
        return;
    m_progress = qBound(0.0, value, 1.0);
    emit progressChanged(m_progress);
}

void UploadProgressController::close()
{
    if (m_closed)
        return;
    // Set before finish(), so that a close() made while the dialog is finishing returns at once.
    m_closed = true;
    if (m_dialog)
        m_dialog->finish({});
}

void UploadProgressController::attach(BlurDialog* dialog, std::shared_ptr<DialogCompletion> completion)
{
    m_dialog = dialog;
    // Holding the shared pointer keeps the completion, and so its signal, alive as long as the
    // controller.
    m_completion = std::move(completion);
    // However the dialog ends (its handle, or its page going away), the run sees it closed.
    connect(m_completion.get(), &DialogCompletion::completed, this, [this] { m_closed = true; });
    connect(dialog, &QObject::destroyed, this, [this] { m_closed = true; });
}

QString UploadProgressDialog::percentText(double progress)
{
    // Rounded down, so 0.999 reads 99% and 100% appears only at the end. The tiny addend makes up
    // for binary fractions: 0.29 * 100 comes out just below 29 and would otherwise show as 28%.
    return QString::number(static_cast<int>(std::floor(qBound(0.0, progress, 1.0) * 100.0 + 1e-9))) + QLatin1Char('%');
}

UploadProgressDialog::UploadProgressDialog(std::shared_ptr<UploadProgressController> controller, const QString& message,
                                           QWidget* parent)
    : QWidget(parent), m_controller(std::move(controller))
{
    setObjectName(QStringLiteral("DialogCard"));
    setProperty("dialogName", QStringLiteral("UploadProgressDialog"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(200);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    auto* ring = new CircularProgressPainter;
    auto* percent = new QLabel(ring);
    percent->setObjectName(QStringLiteral("uploadPercent"));
    percent->setAlignment(Qt::AlignCenter);
    // The label is a child of the ring without a layout, so it is given the ring's full size by
    // hand to centre the text.
    percent->setGeometry(0, 0, 80, 80);
    layout->addWidget(ring, 0, Qt::AlignHCenter);
    auto* text = new QLabel(message);
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("uploadMessage"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto render = [ring, percent](double progress) {
        ring->setProgress(progress);
        percent->setText(percentText(progress));
        ring->setAccessibleDescription(percent->text());
    };
    // The signal comes only with later updates; without this call the label would be empty until
    // the first one.
    render(m_controller->progress());
    connect(m_controller.get(), &UploadProgressController::progressChanged, this, render);
}

std::shared_ptr<UploadProgressController> UploadProgressDialog::show(QWidget* anchor, const QString& message)
{
    auto controller = std::make_shared<UploadProgressController>();
    auto* dialog = new BlurDialog(anchor);
    dialog->setBackDismissible(false);
    dialog->setContent(new UploadProgressDialog(controller, message));
    // Attached before open(), so the controller already hears of an end that comes while the
    // dialog is opening.
    controller->attach(dialog, dialog->completion());
    dialog->open();
    return controller;
}

} // namespace vemora
