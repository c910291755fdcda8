/*
 * Shows a numeric code as a row of painted boxes, while a one-pixel line edit takes the keyboard
 * input. The controller holds the text that counts: edits in the field are written to it, and its
 * valueChanged signal brings the field into step, repaints the boxes and reports a full code.
 * m_syncing marks the widget's own writes to the field, so that they do not travel back to the
 * controller.
 */
#include "features/auth/widgets/captcha_input_widget.h"

#include "shared/theme/app_theme.h"
#include "shared/theme/focus_ring.h"
#include "utils/text_editing_controller.h"

#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>
#include <QTimer>

namespace vemora {

namespace {
constexpr int boxHeight = 40;
constexpr int boxGap = 10;
} // namespace

// A length of at least 1 keeps boxRect() from dividing by zero.
CaptchaInputWidget::CaptchaInputWidget(TextEditingController* controller, int length,
                                       std::function<void(QString)> onCompleted, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_length(std::max(1, length)), m_onCompleted(std::move(onCompleted))
{
    setObjectName(QStringLiteral("captchaInput"));
    setFixedHeight(boxHeight);
    setCursor(Qt::IBeamCursor);

    // The field that takes the keyboard: one pixel, nothing of it visible.
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("codeField"));
    m_field->setGeometry(0, 0, 1, 1);
    m_field->setMaxLength(m_length);
    // For length 6 the pattern is [0-9]{0,6}; the lower bound of 0 lets the field be empty or
    // partly filled while typing.
    m_field->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(m_length)), m_field));
    m_field->setInputMethodHints(Qt::ImhDigitsOnly);
    m_field->setContextMenuPolicy(Qt::NoContextMenu);
    m_field->setDragEnabled(false);
    m_field->setFrame(false);
    m_field->setAccessibleName(QStringLiteral("验证码"));
    setFocusProxy(m_field);
    FocusRing::setShape(this, 12, 4); // around the row of boxes, clear of them

    // Any change but this widget's own: typing, pasting, or assistive technology setting the text.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_controller && !m_syncing)
            m_controller->setValue(TextEditingValue::collapsed(text, m_field->cursorPosition()));
    });
    // Passes on cursor moves without an edit. While the two texts differ, the textChanged handler
    // is the one to carry text and cursor over together.
    connect(m_field, &QLineEdit::cursorPositionChanged, this, [this](int, int position) {
        if (!m_controller || m_syncing || m_field->text() != m_controller->text())
            return;
        m_controller->setValue(TextEditingValue::collapsed(m_field->text(), position));
    });
    if (m_controller)
        connect(m_controller, &TextEditingController::valueChanged, this, &CaptchaInputWidget::onControllerChanged);
    // Focus events go to the field, but the outline that depends on them is painted by this
    // widget, hence the filter.
    m_field->installEventFilter(this);
}

bool CaptchaInputWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The box to type into is outlined only while the field has the keyboard.
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void CaptchaInputWidget::setInputEnabled(bool enabled)
{
    m_enabled = enabled;
    m_field->setEnabled(enabled);
    // A disabled field loses the keyboard focus, so it is asked for again here. Before the first
    // show this is left to showEvent().
    if (enabled && isVisible())
        m_field->setFocus();
    update();
}

void CaptchaInputWidget::onControllerChanged()
{
    if (!m_controller)
        return;
    const QString text = m_controller->text();
    if (m_field->text() != text) {
        // setText() emits its signals before it returns, so the flag needs to be up just for this
        // call.
        m_syncing = true;
        m_field->setText(text);
        m_syncing = false;
    }
    update();
    // Compares for the exact length: with 6 boxes, 5 characters report nothing. It comes last,
    // when the field already matches, so the callback may itself change the controller or disable
    // the input.
    if (text.size() == m_length && m_onCompleted)
        m_onCompleted(text);
}

void CaptchaInputWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_focusedOnce)
        return;
    m_focusedOnce = true;
    QPointer<CaptchaInputWidget> self(this);
    // Waits for the event loop, so the focus is requested after the show event has been handled.
    // m_enabled is checked at that point, since it may have changed in between.
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_enabled)
            self->m_field->setFocus();
    });
}

void CaptchaInputWidget::mousePressEvent(QMouseEvent* event)
{
    if (m_enabled)
        m_field->setFocus();
    // Accepted even when disabled input ignores it, so the press does not go on to the parent
    // widget.
    event->accept();
}

QRect CaptchaInputWidget::boxRect(int index) const
{
    // Example: width 290 with 6 boxes leaves 290 - 50 = 240, so boxes are 40 wide and start at 0,
    // 50, 100 and so on. The division rounds down; a remainder stays free at the right edge.
    const int boxWidth = (width() - boxGap * (m_length - 1)) / m_length;
    return QRect(index * (boxWidth + boxGap), 0, boxWidth, boxHeight);
}

void CaptchaInputWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = AppTheme::current();
    const QString text = m_controller ? m_controller->text() : QString();
    QFont font = this->font();
    font.setPixelSize(22);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    for (int i = 0; i < m_length; ++i) {
        // Half a pixel inwards on each side, so the thin outline is centred on pixels and is not
        // cut off at the widget's edge.
        const QRectF box = QRectF(boxRect(i)).adjusted(0.5, 0.5, -0.5, -0.5);
        // The box for the next digit: index 0 when empty, 3 after three digits. With all 6
        // entered, min(6, 5) keeps the outline on the last box.
        const bool current = m_enabled && i == std::min<int>(text.size(), m_length - 1) && m_field->hasFocus();
        painter.setPen(QPen(current ? theme.colors.primary : theme.colors.inputBorder, current ? 2 : 0.8));
        painter.setBrush(theme.colors.surface);
        painter.drawRoundedRect(box, 8, 8);
        if (i < text.size()) {
            painter.setPen(m_enabled ? theme.colors.onSurface : theme.colors.onSurfaceVariant);
            painter.drawText(box, Qt::AlignCenter, text.mid(i, 1));
        }
    }
}

} // namespace vemora
