/*
 * Shows the account's bound devices and runs the actions on them: add, unbind, rename and manage.
 * render() picks one of four stacked views from the sign-in and binding states and rebuilds the
 * list; it runs again when the sign-in, binding or profile state changes. The buttons start
 * detached coroutines, which can outlive the page, so they hold it through a QPointer and test
 * that after awaits before touching members again. Adding, unbinding and managing share one
 * Bluetooth link and drop its connection before they go on. m_adding and m_connecting keep a
 * second add or manage run from starting alongside the first.
 */
#include "features/device/pages/device_list_page.h"

#include "features/auth/providers/auth_provider.h"
#include "features/device/models/device_product_config.h"
#include "features/device/models/scan_bind_result.h"
#include "features/device/providers/device_bind_flow.h"
#include "features/device/providers/device_binding_provider.h"
#include "features/device/services/device_connection.h"
#include "features/device/widgets/bluetooth_off_hint.h"
#include "features/device/widgets/bluetooth_permission_dialog.h"
#include "features/device/widgets/device_page_parts.h"
#include "features/device/widgets/device_row.h"
#include "features/device/widgets/layout_items.h"
#include "features/profile/providers/profile_provider.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/services/toast_service.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/auth_required_widget.h"
#include "shared/widgets/blur_dialog.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/dialog_parts.h"
#include "shared/widgets/input_dialog.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/spinner.h"
#include "shared/widgets/svg_icon.h"
#include "utils/logger.h"

#include <QCoro/QCoroTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vemora {

using rcsp::BleDevice;
using rcsp::JieliRcspService;

DeviceListPage::DeviceListPage(Container& container, AppRouter& router, QWidget* parent)
    : QWidget(parent), m_container(container), m_router(&router)
{
    setObjectName(QStringLiteral("DeviceListPage"));
    setAutoFillBackground(true);
    m_toasts = container.read(toastServiceProvider);
    m_signedIn = container.read(isAuthenticatedProvider);
    m_connection = container.read(deviceConnectionProvider);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AppBar(QStringLiteral("设备列表")));
    m_stack = new QStackedWidget;
    layout->addWidget(m_stack, 1);

    m_signedOutView = new AuthRequiredWidget(router, QStringLiteral("登录后可管理和绑定设备"));
    m_stack->addWidget(m_signedOutView);
    m_loadingView = spinnerView();
    m_stack->addWidget(m_loadingView);
    m_errorView = new QWidget;
    auto* errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->addStretch();
    auto* errorText = new QLabel(QStringLiteral("加载失败"));
    errorText->setObjectName(QStringLiteral("loadFailed"));
    errorText->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(errorText);
    auto* retryButton = new QPushButton(QStringLiteral("重试"));
    retryButton->setObjectName(QStringLiteral("retryButton"));
    connect(retryButton, &QPushButton::clicked, this, &DeviceListPage::retry);
    errorLayout->addWidget(retryButton, 0, Qt::AlignHCenter);
    errorLayout->addStretch();
    m_stack->addWidget(m_errorView);

    auto* scroll = plainScrollArea(QStringLiteral("设备列表"));
    auto* body = new QWidget;
    m_content = new QVBoxLayout(body);
    m_content->setContentsMargins(16, 16, 16, 24);
    m_content->setSpacing(12);
    scroll->setWidget(body);
    m_listView = new Paginator(scroll);
    // The refresh callback belongs to the list view and may be started late, so it holds the page
    // weakly.
    QPointer<DeviceListPage> self(this);
    m_listView->setOnRefresh([self]() -> QCoro::Task<> {
        if (!self || !self->m_bindings)
            co_return;
        // Copied into the coroutine before the await: the refresh then works on one object even if
        // retry() replaces m_bindings meanwhile, and it needs nothing from the page afterwards.
        auto bindings = self->m_bindings;
        co_await bindings->refresh();
    });
    m_stack->addWidget(m_listView);

    connect(m_signedIn.get(), &Notifier::stateChanged, this, &DeviceListPage::render);
    // Has to come before render(), which reads m_bindings once the user is signed in. The four
    // views must exist by then too.
    watchBindings();
    render();
}

DeviceListPage::~DeviceListPage() = default;

void DeviceListPage::watchBindings()
{
    // Drops the subscription to the previous bindings object, so that after retry() a change there
    // no longer redraws the page. On the first call the handle is empty and this does nothing.
    disconnect(m_bindingsSubscription);
    m_bindings = m_container.read(deviceBindingProvider);
    m_bindingsSubscription = connect(m_bindings.get(), &Notifier::stateChanged, this, &DeviceListPage::render);
}

void DeviceListPage::watchProfile()
{
    // Read once signed in; the profile follows later sign-ins on its own.
    if (m_profile)
        return;
    m_profile = m_container.read(profileProvider);
    connect(m_profile.get(), &Notifier::stateChanged, this, &DeviceListPage::render);
}

// False until the profile has loaded, so the section is absent at first and appears when the
// profile's change triggers render(). Agency accounts do not get it.
bool DeviceListPage::showsRecommendation() const
{
    if (!m_profile)
        return false;
    const auto* loaded = std::get_if<ProfileStateLoaded>(&m_profile->state());
    return loaded && !loaded->profile.isAgency;
}

void DeviceListPage::retry()
{
    // The order matters: watchBindings() reads the provider after the invalidation, and render()
    // then shows the state of the object that read returned.
    m_container.invalidate(deviceBindingProvider);
    watchBindings();
    render();
}

bool DeviceListPage::isShown() const
{
    // The tab lives inside the shell: it is shown while neither it nor the
    // shell has been taken off the stack.
    for (const QWidget* w = this; w; w = w->parentWidget()) {
        // One marked ancestor is enough to count as removed. An unset property reads as false.
        // Visibility plays no part: a hidden tab that is still on the stack counts as shown.
        if (w->property("routeRemoved").toBool())
            return false;
    }
    return true;
}

// Answers from the stack's current widget and not from the providers, so it tells which view was
// last chosen. A widget other than the first three means the list.
QString DeviceListPage::showing() const
{
    if (m_stack->currentWidget() == m_signedOutView)
        return QStringLiteral("signedOut");
    if (m_stack->currentWidget() == m_loadingView)
        return QStringLiteral("loading");
    if (m_stack->currentWidget() == m_errorView)
        return QStringLiteral("error");
    return QStringLiteral("list");
}

void DeviceListPage::render()
{
    // Sign-in is tested first, so a signed-out user sees the sign-in prompt whatever state the
    // bindings are in, and the profile is not read for them.
    if (!m_signedIn->state()) {
        m_stack->setCurrentWidget(m_signedOutView);
        return;
    }
    watchProfile();
    const DeviceBindingsState& state = m_bindings->state();
    if (std::holds_alternative<device_bindings::Loading>(state)) {
        m_stack->setCurrentWidget(m_loadingView);
        return;
    }
    if (std::holds_alternative<device_bindings::Error>(state)) {
        m_stack->setCurrentWidget(m_errorView);
        return;
    }
    m_stack->setCurrentWidget(m_listView);
    m_listView->setLoading(false);
    // The rows are rebuilt from scratch on each pass that has data. Nothing held in a row widget,
    // such as focus, survives a state change.
    discardLayoutItems(m_content);
    const auto& bindings = std::get<device_bindings::Data>(state).bindings;
    if (bindings.isEmpty())
        m_content->addWidget(buildEmptyState());
    for (const auto& binding : bindings)
        m_content->addWidget(buildDeviceItem(binding));
    m_content->addWidget(buildAddButton());
    if (showsRecommendation())
        m_content->addWidget(buildRecommendSection());
    // Shows the new widgets at once instead of waiting for the queued show that a layout posts for
    // children added to a visible parent. The stretch is added after this loop because its item
    // has no widget, and widget() would return null here.
    for (int i = 0; i < m_content->count(); ++i)
        m_content->itemAt(i)->widget()->show();
    m_content->addStretch();
}

QWidget* DeviceListPage::buildEmptyState()
{
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("emptyCard"));
    card->setProperty("deviceCard", true);
    // Lets the plain QWidget paint the background that a style sheet gives it.
    card->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 24, 16, 24);
    layout->setSpacing(12);
    auto* picture = new QLabel;
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(renderSvgIcon(QStringLiteral(":/assets/svgs/ic_device_empty.svg"), QSize(120, 90), QColor(),
                                     devicePixelRatioF()));
    layout->addWidget(picture);
    auto* text = new QLabel(QStringLiteral("未绑定设备，去绑定"));
    text->setObjectName(QStringLiteral("emptyText"));
    text->setAlignment(Qt::AlignCenter);
    text->setProperty("textRole", QStringLiteral("subdued"));
    layout->addWidget(text);
    return card;
}

QWidget* DeviceListPage::buildAction(const QString& label, const QString& icon, const QString& objectName,
                                     std::function<void()> onTap)
{
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setText(label);
    button->setAccessibleName(label);
    button->setProperty("deviceAction", true);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // The tint is taken from the theme in force when the button is built; a button already on
    // screen keeps its colour.
    button->setIcon(QIcon(renderSvgIcon(icon, QSize(22, 22), AppTheme::current().colors.primary, 2.0)));
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    // The page is the connection's context object, so the callback is cut off once the page is
    // destroyed.
    connect(button, &QToolButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    return button;
}

QWidget* DeviceListPage::buildDeviceItem(const DeviceBindingResponse& binding)
{
    const DeviceProductConfig model = DeviceProductConfig::getByVidPid(binding.vid, binding.pid);
    auto* actions = new QWidget;
    auto* actionLayout = new QHBoxLayout(actions);
    actionLayout->setContentsMargins(0, 0, 0, 0);
    actionLayout->setSpacing(4);
    // The three callbacks below capture the binding by value. The row and the state it came from
    // can be replaced while an action is still waiting for a dialog or the link.
    QPointer<DeviceListPage> self(this);
    actionLayout->addWidget(buildAction(QStringLiteral("解绑"), QStringLiteral(":/assets/svgs/ic_device_unbind.svg"),
                                        QStringLiteral("unbindButton"), [self, binding] {
                                            if (self) {
                                                detach(self->unbindDevice(binding));
                                            }
                                        }));
    actionLayout->addWidget(buildAction(QStringLiteral("备注"), QStringLiteral(":/assets/svgs/ic_device_remark.svg"),
                                        QStringLiteral("remarkButton"), [self, binding] {
                                            if (self) {
                                                detach(self->remarkDevice(binding));
                                            }
                                        }));
    actionLayout->addWidget(buildAction(QStringLiteral("管理"), QStringLiteral(":/assets/svgs/ic_device_manage.svg"),
                                        QStringLiteral("manageButton"), [self, binding] {
                                            if (self) {
                                                detach(self->manageDevice(binding));
                                            }
                                        }));
    auto* row = new DeviceRow(model.buildIcon(devicePixelRatioF()), binding.displayName(), model.name, actions);
    // Tags the row with the server's id, so it can be told apart from rows with the same display
    // name.
    row->setProperty("bindingId", binding.id);
    return row;
}

QWidget* DeviceListPage::buildAddButton()
{
    auto* button = new QPushButton(QStringLiteral("新增绑定"));
    button->setObjectName(QStringLiteral("addBindingButton"));
    button->setMinimumHeight(44);
    button->setCursor(Qt::PointingHandCursor);
    QPointer<DeviceListPage> self(this);
    connect(button, &QPushButton::clicked, this, [self] {
        if (self) {
            // A second press while an add is running is harmless: addDevice() returns at its
            // m_adding check.
            detach(self->addDevice());
        }
    });
    return button;
}

QWidget* DeviceListPage::buildRecommendSection()
{
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("recommendSection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(12);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    auto* title = new QLabel(QStringLiteral("为你推荐"));
    QFont font = title->font();
    font.setPixelSize(16);
    font.setWeight(QFont::Medium);
    title->setFont(font);
    layout->addWidget(title);
    layout->addWidget(buildProductCard());
    return section;
}

QWidget* DeviceListPage::buildProductCard()
{
    auto* card = new QPushButton;
    card->setObjectName(QStringLiteral("productCard"));
    card->setProperty("buttonStyle", QStringLiteral("card"));
    card->setAccessibleName(QStringLiteral("Lumbix 买配音包送"));
    card->setCursor(Qt::PointingHandCursor);
    // A push button takes its size hint from its own text and icon, not from a layout inside it.
    // The height is therefore set by hand: the 72-pixel picture plus margins of 12 above and below
    // make 96.
    card->setMinimumHeight(96);
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    auto* picture = new QLabel;
    picture->setFixedSize(72, 72);
    picture->setScaledContents(true);
    picture->setPixmap(QPixmap(QStringLiteral(":/assets/images/ic_recommend_lumbix.png")));
    layout->addWidget(picture);
    auto* column = new QVBoxLayout;
    auto* nameRow = new QHBoxLayout;
    auto* name = new QLabel(QStringLiteral("Lumbix"));
    QFont font = name->font();
    font.setPixelSize(16);
    font.setWeight(QFont::Medium);
    name->setFont(font);
    nameRow->addWidget(name);
    auto* badge = new QLabel(QStringLiteral("买配音包送"));
    badge->setProperty("chip", true);
    nameRow->addWidget(badge);
    nameRow->addStretch();
    column->addLayout(nameRow);
    auto* line = new QLabel(QStringLiteral("蓝牙U盘，手机一键发送"));
    line->setProperty("textRole", QStringLiteral("subdued"));
    column->addWidget(line);
    layout->addLayout(column, 1);
    // The labels cover the button and would take the mouse events meant for it. The loop has to
    // follow addLayout(), which is what makes the labels of the nested column children of the
    // card.
    for (QWidget* child : card->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPointer<AppRouter> router = m_router;
    connect(card, &QPushButton::clicked, this, [router] {
        if (router) {
            detach(router->push(QStringLiteral("purchasePackage")));
        }
    });
    return card;
}

// Runs one add from start to finish: free the link, let the user choose a box on the bind page,
// then create the binding from the choice.
QCoro::Task<> DeviceListPage::addDevice()
{
    if (m_adding)
        co_return;
    // Holds m_adding for the rest of the coroutine, through the awaits and the early returns, so
    // the check above turns repeated presses away.
    BusyFlag adding(this, &DeviceListPage::m_adding);
    QPointer<DeviceListPage> self(this);
    auto connection = m_connection;
    auto toasts = m_toasts;
    // Awaited before the bind page opens, so the shared link is released by the time that page
    // runs. The user may leave during the wait, hence the checks that follow.
    co_await releaseSharedLink(connection);
    if (!self || !isShown() || !m_router)
        co_return;
    QPointer<AppRouter> router = m_router;
    RouteArgs args;
    // Hands the bind page the keys of the boxes already bound. They are collected at this point,
    // after the wait above.
    args.extra = QVariantMap{{QStringLiteral("boundDeviceIds"), boundDeviceKeys(*m_bindings)}};
    const std::any result = co_await router->push(QStringLiteral("deviceBind"), args);
    // The pointer form of any_cast gives null for an empty result or one of another type instead
    // of throwing. Leaving the bind page without a choice therefore ends the action quietly.
    const auto* chosen = std::any_cast<ScanBindResult>(&result);
    if (!chosen || !self)
        co_return;
    const ScanBindResult picked = *chosen;
    auto bindings = m_bindings;
    // Lets createBindingFrom() ask during its own waits whether the page still exists and is still
    // on the stack.
    std::function<bool()> stillWanted = [self] { return self && self->isShown(); };
    const bool created = co_await createBindingFrom(picked, connection, bindings, stillWanted);
    // The toast appears on success alone, and not after the user has left the page.
    if (created && self && isShown())
        toasts->show(QStringLiteral("绑定成功"));
}

// The binding is taken by value: a coroutine keeps its parameters in its frame, while a reference
// could dangle once the row that started it is rebuilt.
QCoro::Task<> DeviceListPage::unbindDevice(DeviceBindingResponse binding)
{
    QPointer<DeviceListPage> self(this);
    const auto answer = co_await ConfirmDialog::show(this, QStringLiteral("确定解绑「") + binding.displayName()
                                                               + QStringLiteral("」？"),
                                                     QStringLiteral("解绑"), QStringLiteral("提示"),
                                                     QStringLiteral("取消"));
    // A dialog closed without an answer gives an empty optional, which stops the action just as an
    // explicit "no" does.
    if (answer != std::optional<bool>(true) || !self)
        co_return;
    QPointer<JieliRcspService> link = m_connection->shared();
    // From here on the coroutine works with locals, so it needs no further check of the page: a
    // confirmed unbinding is carried through and reported even if the page is destroyed meanwhile.
    auto connection = m_connection;
    auto bindings = m_bindings;
    auto toasts = m_toasts;
    // The link is disconnected before the binding is deleted, and the configured pause follows the
    // disconnect. When nothing is linked, both steps are skipped.
    if (link && isLinked(*link)) {
        co_await link->disconnect();
        co_await QCoro::sleepFor(connection->timing().afterDisconnect);
    }
    const bool deleted = co_await bindings->deleteBinding(binding.id);
    toasts->show(deleted ? QStringLiteral("已解绑") : QStringLiteral("解绑失败"));
}

QCoro::Task<> DeviceListPage::remarkDevice(DeviceBindingResponse binding)
{
    QPointer<DeviceListPage> self(this);
    const QString current = binding.remark;
    // Named locals: no temporary that needs destroying sits inside the co_await.
    std::function<QLineEdit*()> makeField = [current]() -> QLineEdit* {
        auto* field = new QLineEdit(current);
        field->setObjectName(QStringLiteral("remarkField"));
        field->setPlaceholderText(QStringLiteral("输入备注名称"));
        field->setAccessibleName(QStringLiteral("设备备注"));
        field->setClearButtonEnabled(true);
        return field;
    };
    // Returns the text unchanged, even when empty. An empty text asks for the remark to be
    // cleared, which has to stay distinct from the empty optional of a cancelled dialog.
    std::function<std::optional<QString>(const QString&)> asTyped = [](const QString& text) -> std::optional<QString> {
        return text;
    };
    const QString dialogName = QStringLiteral("RemarkDialog");
    const QString title = QStringLiteral("设备备注");
    const std::optional<QString> value = co_await InputDialog::ask(this, dialogName, title, makeField, asTyped);
    if (!value || !self)
        co_return;
    auto bindings = m_bindings;
    auto toasts = m_toasts;
    // An empty value is sent like any other. After that displayName() falls back to the advertised
    // name.
    const bool saved = co_await bindings->updateRemark(binding.id, *value);
    if (!saved)
        toasts->show(QStringLiteral("保存失败"));
    else
        toasts->show(value->isEmpty() ? QStringLiteral("已清除备注") : QStringLiteral("备注已保存"));
}

// Connects to the bound box under a time limit, waits for its storage and opens the management
// page. An early exit after the attempt has failed or the storage is not ready comes with a toast.
QCoro::Task<> DeviceListPage::manageDevice(DeviceBindingResponse binding)
{
    // Unlike a repeated add, a repeated manage is answered with a message, since connecting can
    // take a while.
    if (m_connecting) {
        m_toasts->show(QStringLiteral("正在连接中，请稍候"));
        co_return;
    }
    BusyFlag connecting(this, &DeviceListPage::m_connecting);
    QPointer<DeviceListPage> self(this);
    auto connection = m_connection;
    auto toasts = m_toasts;
    QPointer<JieliRcspService> link = connection->shared();
    try {
        std::function<bool()> shown = [this] { return isShown(); };
        const BluetoothCheck check = co_await checkBluetooth(QPointer<QWidget>(this), link, shown);
        // The switched-off case gets its toast here. Other results that are not ready end the
        // action without a message from this method.
        if (check == BluetoothCheck::off)
            toasts->show(bluetoothOffToast(bluetoothAdapterMissing(link)));
        if (check != BluetoothCheck::ready)
            co_return;
        // An existing connection is dropped even if it is to the wanted box, so the attempt below
        // starts with a scan on a free link.
        if (isLinked(*link))
            co_await link->disconnect();
        if (!self || !link)
            co_return;
        if (isShown())
            toasts->show(QStringLiteral("正在连接..."));

        // The attempt runs under the time limit; when the limit passes first,
        // the attempt is abandoned: its scan is stopped and a connection that
        // still completes is dropped, so nothing lands on the shared link later.
        rcsp::Completer<int> outcome; // 1 success, 0 failure, -1 time-out
        // Shared ownership, because the attempt is detached and may still be running when this
        // coroutine has returned.
        auto abandoned = std::make_shared<bool>(false);
        // The number lets a late attempt find out whether a newer one has begun since.
        const int number = connection->beginAttempt();
        // The lambda captures nothing and receives its state as parameters. Parameters are copied
        // into the coroutine's frame, while captures would live in the lambda object, which is
        // gone when this block ends.
        auto attempt = [](QPointer<JieliRcspService> l, DeviceBindingResponse b, std::shared_ptr<bool> gone,
                          std::shared_ptr<DeviceConnection> c, int n, rcsp::Completer<int> done) -> QCoro::Task<> {
            const bool ok = co_await scanConnectVerify(l, b, gone, c, n);
            done.complete(ok ? 1 : 0);
        };
        detach(attempt(link, binding, abandoned, connection, number, outcome));
        QTimer limit;
        limit.setSingleShot(true);
        // The timer and the attempt complete copies of the same outcome, and the wait below ends
        // with whichever comes first: -1 from the timer, 1 or 0 from the attempt.
        QObject::connect(&limit, &QTimer::timeout, [outcome]() mutable { outcome.complete(-1); });
        limit.start(connection->timing().manageLimit);
        const std::optional<int> answered = co_await outcome.wait();
        // A wait that ends without a value counts as a failure, not as a time-out.
        const int result = answered.value_or(0);
        limit.stop();
        // The flag is set before the scan is stopped, so that an attempt woken by the stop already
        // sees it and gives up.
        if (result < 0) {
            *abandoned = true;
            if (link)
                co_await link->stopScan();
        }
        if (!self || !link)
            co_return;
        // A time-out and a plain failure differ in their text, and the time-out message is given
        // 4000 ms.
        if (result != 1) {
            if (result < 0)
                toasts->show(QStringLiteral("连接超时，请确认设备已开机且未被其他手机连接"), std::chrono::milliseconds(4000));
            else
                toasts->show(QStringLiteral("连接失败，请确认设备已开机且未被其他手机连接"));
            co_return;
        }
        // A connected box may not have its storage ready yet, and the management page is not
        // opened without it.
        const bool storageReady = co_await ensureStorageReady(link);
        if (!self || !link)
            co_return;
        if (!storageReady) {
            // The connection was made for the management page, so it is given up when that page
            // cannot open.
            co_await link->disconnect();
            toasts->show(QStringLiteral("设备存储未就绪，请稍后重试"));
            co_return;
        }
        if (!isShown() || !m_router)
            co_return;
        QVariantMap extra;
        // The page receives the live link itself, already connected and with a storage selected,
        // along with the name and ids to display.
        extra.insert(QStringLiteral("rcspService"), QVariant::fromValue(RcspServicePointer(link.data())));
        extra.insert(QStringLiteral("deviceDisplayName"), binding.displayName());
        extra.insert(QStringLiteral("vid"), binding.vid);
        extra.insert(QStringLiteral("pid"), binding.pid);
        QPointer<AppRouter> router = m_router;
        RouteArgs args;
        args.extra = extra;
        // The wait lasts until the management page is left. m_connecting stays set for that time,
        // so another manage request is turned away.
        co_await router->push(QStringLiteral("deviceManage"), args);
    } catch (const std::exception& e) {
        // The coroutine was started detached, with no caller waiting to handle an exception, so it
        // is logged here.
        log.w(QStringLiteral("管理设备失败: ") + QString::fromUtf8(e.what()));
    }
}

// Scans for the bound box, connects to it and compares its UUID. It works on its parameters alone
// and uses no page member, so it can go on after the page is gone. True means the link is
// connected to an accepted box; the link and the abandoned flag are tested again after the awaits
// that lead there.
QCoro::Task<bool> DeviceListPage::scanConnectVerify(QPointer<JieliRcspService> link, DeviceBindingResponse binding,
                                                    std::shared_ptr<bool> abandoned,
                                                    std::shared_ptr<DeviceConnection> connection, int attempt)
{
    if (!link)
        co_return false;
    try {
        auto scan = link->startScan();
        auto it = co_await scan.begin();
        while (it != scan.end()) {
            if (*abandoned || !link)
                co_return false;
            // A copy, because the device is still needed across the awaits below.
            const BleDevice device = *it;
            // A box bound without an advertised MAC is kept under its platform
            // id, so the match is on the device key, not on the MAC alone.
            const bool matches = (device.mac && *device.mac == binding.deviceMac)
                || deviceKeyOf(device) == binding.deviceMac;
            if (matches) {
                co_await link->stopScan();
                if (*abandoned || !link)
                    co_return false;
                const auto connected = co_await link->connect(device, true);
                if (!link)
                    co_return false;
                // Say attempt 4 times out and the user starts attempt 5. If the connection of 4
                // completes late, isLatestAttempt(4) is false and the link is left to 5. Without a
                // newer attempt, 4 drops the connection itself.
                if (*abandoned) {
                    // A newer attempt owns the link now: leave its connection alone.
                    if ((connected.isOk() || isLinked(*link)) && connection->isLatestAttempt(attempt))
                        co_await link->disconnect();
                    co_return false;
                }
                if (connected.isErr())
                    co_return false;
                // A binding stored without a UUID has nothing to compare, so the match on the
                // device key is enough.
                if (binding.deviceUuid.isEmpty())
                    co_return true;
                const auto& info = link->deviceInfo();
                const QString uuid = compactUuid(info ? info->uuid : std::nullopt);
                // A box that reports no UUID is accepted as well. A mismatch needs two non-empty
                // values that differ.
                if (uuid.isEmpty() || uuid == binding.deviceUuid)
                    co_return true;
                // The key matched but the UUID did not: the box is let go and the loop moves on to
                // the next scan result.
                co_await link->disconnect();
                if (!link)
                    co_return false;
            }
            co_await ++it;
        }
    } catch (const std::exception& e) {
        // Catching here turns an error into a plain false, so the caller's attempt still completes
        // its outcome at once instead of leaving the user to wait for the time limit.
        log.w(QStringLiteral("查找设备失败: ") + QString::fromUtf8(e.what()));
    }
    // Reached when the scan ended without an accepted box or an exception broke it off.
    co_return false;
}

QCoro::Task<bool> DeviceListPage::ensureStorageReady(QPointer<JieliRcspService> link)
{
    // Read before the first await: m_connection belongs to the page, which may be destroyed while
    // this coroutine waits.
    const auto pause = m_connection->timing().storageRetryPause;
    // Up to three queries, with a pause after each one that falls short, the last included. A full
    // failure thus takes three pauses on top of the queries.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!link)
            co_return false;
        const auto storage = co_await link->getStorageDevices();
        // A successful query is not enough, as it may leave no storage selected; both must hold.
        // The link is tested again because it can vanish during the query.
        if (link && storage.isOk() && link->selectedStorage())
            co_return true;
        co_await QCoro::sleepFor(pause);
    }
    co_return false;
}

} // namespace vemora
