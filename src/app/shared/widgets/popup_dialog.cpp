/*
 * Shows a picture popup over the page and runs its action when the picture or button is clicked.
 * The static opener builds an overlay and puts the dialog view in it; the view's picture starts
 * loading at once and settles a single time as loaded or failed. Each settling signals the view,
 * which measures itself again and caps its height to the screen. A click goes through one guarded
 * coroutine that closes the overlay either before or after the action, depending on whether the
 * action leaves the application.
 */
#include "shared/widgets/popup_dialog.h"
#include "shared/core/detached_task.h"

#include "shared/core/router/app_routes.h"
#include "shared/core/router/app_router.h"
#include "shared/services/picture_loader.h"
#include "shared/services/popup_action.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/circle_image.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/spinner.h"
#include "utils/logger.h"
#include "utils/web_url.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace vemora {

namespace {

// Box heights used while the picture's own shape is unknown or will never come.
constexpr int kLoadingHeight = 200;
constexpr int kFailedHeight = 180;
constexpr double kCorner = 12;
const QString kLogo = QStringLiteral(":/assets/images/logo.png");

// The close cross: white strokes on the dimmed page, in both themes.
QIcon closeCrossIcon()
{
    // 56 device pixels at ratio 2 make 28 x 28 logical ones, the close button's icon size; the
    // coordinates below are logical.
    QPixmap pixmap(56, 56);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.5));
    p.drawEllipse(QRectF(1, 1, 26, 26));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9.5, 9.5), QPointF(18.5, 18.5));
    p.drawLine(QPointF(18.5, 9.5), QPointF(9.5, 18.5));
    return QIcon(pixmap);
}

// The pages of a popup's action, opened on the root navigator.
class RouterPopupPages : public PopupActionPages {
public:
    // Keeps only a reference, so the container must outlive every page call still being awaited.
    explicit RouterPopupPages(Container& container) : m_container(container) {}

    QCoro::Task<> openWebPage(QString address) override
    {
        // The local shared pointer lives in the coroutine frame and keeps the router alive until
        // the push completes.
        std::shared_ptr<AppRouter> router = m_container.read(routerProvider);
        RouteArgs args;
        args.extra = address;
        co_await router->push(QStringLiteral("webView"), args);
    }
    bool mayOpen(const QString& location) const override
    {
        return isJumpableLocation(*m_container.read(routerProvider), location);
    }
    QCoro::Task<> openLocation(QString location) override
    {
        std::shared_ptr<AppRouter> router = m_container.read(routerProvider);
        co_await router->pushLocation(location);
    }

private:
    Container& m_container;
};

} // namespace

PopupImage::PopupImage(std::shared_ptr<PictureLoader> loader, const QString& url, int width, QWidget* parent)
    : QAbstractButton(parent), m_loader(std::move(loader)), m_width(width)
{
    setObjectName(QStringLiteral("popupImage"));
    setAccessibleName(QStringLiteral("弹窗图片"));
    setCursor(Qt::PointingHandCursor);
    m_spinner = new Spinner(24, 3, this);
    // Centred in the loading box by hand, as no layout holds the spinner; at width 420 it sits at
    // (198, 88).
    m_spinner->move((m_width - 24) / 2, (kLoadingHeight - 24) / 2);
    setFixedSize(sizeHint());
    load(url);
}

// Depends on the state, so whoever changes the state must apply the size again. A loaded 800 x 600
// picture at width 420 gives 420 * 600 / 800 = 315 high.
QSize PopupImage::sizeHint() const
{
    switch (m_state) {
    case State::loading:
        return {m_width, kLoadingHeight};
    case State::failed:
        return {m_width, kFailedHeight};
    case State::loaded:
        break;
    }
    // The full size is preferred because the decoded pixmap's sides are already rounded. A shape
    // without width gives height 0, raised to 1 below.
    const QSize shape = m_shape.isValid() ? m_shape : m_pixmap.size();
    const int height = shape.width() > 0 ? qRound(double(m_width) * shape.height() / shape.width()) : 0;
    return {m_width, std::max(1, height)};
}

void PopupImage::load(const QString& url)
{
    const QUrl address(url.trimmed());
    if (!isValidWebUrl(address)) {
        // Settled after the constructor, so a listener connected meanwhile hears it.
        QTimer::singleShot(0, this, [this] { settle(State::failed, QPixmap()); });
        return;
    }
    // Decoded for the width it is shown at; its height follows its shape.
    m_loader->load(
        address, this, [this] { return QSize(int(std::ceil(m_width * devicePixelRatioF())), 0); },
        Qt::KeepAspectRatioByExpanding,
        [this](const Picture& picture) {
            // A null image is how the loader's answer reports failure here.
            if (picture.image.isNull())
                settle(State::failed, QPixmap());
            else {
                // Must be set before settling, which reads it through sizeHint.
                m_shape = picture.fullSize;
                settle(State::loaded, QPixmap::fromImage(picture.image));
            }
        });
}

// Leaves the loading state once; any later outcome is ignored, so stateChanged is emitted at most
// once. State and pixmap are stored before the resize because sizeHint reads both, and the signal
// comes last so listeners measure the final size.
void PopupImage::settle(State state, const QPixmap& pixmap)
{
    if (m_state != State::loading)
        return;
    m_state = state;
    m_pixmap = state == State::loaded ? pixmap : QPixmap(kLogo);
    m_spinner->hide();
    setFixedSize(sizeHint());
    update();
    emit stateChanged();
}

void PopupImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    switch (m_state) {
    case State::loading: {
        QPainterPath path;
        path.addRoundedRect(box, kCorner, kCorner);
        p.fillPath(path, AppTheme::current().colors.surface);
        break;
    }
    case State::failed: {
        // The logo, scaled to fit the box.
        if (m_pixmap.isNull())
            break;
        // A square logo in a 420 x 180 box becomes 180 x 180, drawn from x = 120.
        const QSizeF fitted = QSizeF(m_pixmap.size()).scaled(box.size(), Qt::KeepAspectRatio);
        p.drawPixmap(QRectF(QPointF(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2),
                            fitted),
                     m_pixmap, QRectF(m_pixmap.rect()));
        break;
    }
    case State::loaded: {
        QPainterPath path;
        path.addRoundedRect(box, kCorner, kCorner);
        // The clip rounds the picture's corners; the box already has the picture's proportions, so
        // filling it distorts nothing beyond rounding.
        p.setClipPath(path);
        p.drawPixmap(box, m_pixmap, QRectF(m_pixmap.rect()));
        break;
    }
    }
}

// A screen 521 wide gives 420, one of 520 gives 504 (8 px free on each side), and one of 16 or
// less gives 0.
int PopupDialog::contentWidth(int screenWidth)
{
    return screenWidth > 520 ? 420 : std::max(0, screenWidth - 16);
}

PopupDialog::PopupDialog(PopupInfo info, Container& container, OverlayDialog* dialog, QSize screen)
    : m_info(std::move(info)), m_container(container), m_dialog(dialog), m_screen(screen)
{
    setObjectName(QStringLiteral("PopupDialog"));
    const int width = contentWidth(screen.width());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("popupScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus); // its close button and picture take the keyboard
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    outer->addWidget(m_scroll);

    m_column = new QWidget;
    m_column->setObjectName(QStringLiteral("popupColumn"));
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("popupClose"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setToolTip(QStringLiteral("关闭"));
    close->setIcon(closeCrossIcon());
    close->setIconSize(QSize(28, 28));
    close->setFixedSize(28, 28);
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setFocusPolicy(Qt::StrongFocus);
    // The action may have finished the overlay already, and the overlay itself may be gone.
    connect(close, &QToolButton::clicked, this, [this] {
        if (m_dialog && !m_dialog->isFinished())
            m_dialog->finish({});
    });
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addStretch(1);
    top->addWidget(close);
    column->addLayout(top);

    m_image = new PopupImage(m_container.read(pictureLoaderProvider), m_info.imageUrl, width);
    column->addWidget(m_image, 0, Qt::AlignHCenter);
    connect(m_image, &PopupImage::stateChanged, this, [this] { fitToContent(); });

    // Without button text the picture itself is the control, reachable by keyboard too.
    if (m_info.buttonText.isEmpty()) {
        m_image->setFocusPolicy(Qt::StrongFocus);
        connect(m_image, &QAbstractButton::clicked, this, [this] {
            detach(handleAction());
        });
    } else {
        // The picture is inert; the button acts.
        m_image->setEnabled(false);
        m_image->setFocusPolicy(Qt::NoFocus);
        m_image->setCursor(Qt::ArrowCursor);
        // Adds 4 to the layout's own spacing of 8, so the button stands 12 below the picture.
        column->addSpacing(12 - column->spacing());
        auto* button = new QPushButton(m_info.buttonText);
        button->setObjectName(QStringLiteral("popupActionButton"));
        button->setMinimumSize(200, 44);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this] {
            detach(handleAction());
        });
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    m_scroll->setWidget(m_column);
    // Has to follow setWidget, which turns the background filling of its widget on.
    m_column->setAutoFillBackground(false); // the page shows through around the picture
    m_scroll->setFixedWidth(width);
    // First fit, at the loading height; it also covers a picture that settled before the signal
    // was connected.
    fitToContent();
}

// Makes the scroll area as high as its column, up to 90% of the screen: on a screen 1000 high, a
// column of 1200 gets 900 and scrolls.
void PopupDialog::fitToContent()
{
    m_column->adjustSize();
    const int wanted = m_column->sizeHint().height();
    const int cap = int(m_screen.height() * 0.9);
    m_scroll->setFixedHeight(std::min(wanted, cap));
    adjustSize();
    // False when called from the constructor under open, as the overlay does not hold this view
    // yet; afterwards the overlay is handed the resized view again.
    if (m_dialog && m_dialog->content() == this)
        m_dialog->setContent(this);
}

OverlayDialog* PopupDialog::open(QWidget* anchor, Container& container, const PopupInfo& info)
{
    auto* dialog = new OverlayDialog(anchor);
    dialog->setObjectName(QStringLiteral("PopupOverlay"));
    dialog->setBackDismissible(false);
    // An overlay that has no size yet is measured by the anchor's window; without an anchor the
    // empty size stays.
    const QSize screen = dialog->size().isEmpty() && anchor ? anchor->window()->size() : dialog->size();
    auto* view = new PopupDialog(info, container, dialog, screen);
    dialog->setContent(view);
    dialog->open();
    return dialog;
}

// Completes when the popup closes. The info is taken by value, as a coroutine must not rely on a
// caller's temporary.
QCoro::Task<> PopupDialog::showPopup(QWidget* anchor, Container& container, PopupInfo info)
{
    OverlayDialog* dialog = open(anchor, container, info);
    // Held in the frame so that the completion outlasts the wait even if the dialog object does
    // not.
    std::shared_ptr<DialogCompletion> completion = dialog->completion();
    co_await dialog->waitClosed();
}

// Runs the popup's action for one click; clicks that arrive while it runs are dropped. An action
// that stays in the application keeps the popup up until it ends, then closes it, also after a
// logged failure.
QCoro::Task<> PopupDialog::handleAction()
{
    if (m_running)
        co_return;
    // A guarded local copy, since this view and the overlay may both be destroyed during the
    // awaits below.
    QPointer<OverlayDialog> dialog = m_dialog;
    if (popupActionLeavesApp(m_info.action)) {
        // Another program takes over (the browser, the chat): the popup goes
        // as the action starts, not once the opener reports back, and the
        // action finishes without it (its failure toast shows over the page).
        m_running = true;
        // Taken out of the members before the overlay is finished, because that can end this
        // view's life.
        Container& container = m_container;
        const PopupInfo info = m_info;
        if (dialog && !dialog->isFinished())
            dialog->finish({});
        co_await runLogged(container, info); // nothing of this view is used from here on
        co_return;
    }
    {
        // The inner scope drops the busy flag before the overlay is finished.
        BusyFlag running(this, &PopupDialog::m_running);
        co_await runLogged(m_container, m_info);
    }
    // Checked again: the close button works during the action and may have finished the overlay
    // meanwhile.
    if (dialog && !dialog->isFinished())
        dialog->finish({});
}

// Uses its parameters and no member of the view, so it can go on after the view is gone. A
// std::exception ends here as a log line; other exception types reach the awaiting caller.
QCoro::Task<> PopupDialog::runLogged(Container& container, PopupInfo info)
{
    try {
        // Lives in this coroutine's frame, so the action can use it by reference until it
        // completes.
        RouterPopupPages pages(container);
        co_await runPopupAction(container, pages, info);
    } catch (const std::exception& e) {
        log.e(QStringLiteral("popup action 执行失败: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vemora
