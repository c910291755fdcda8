/*
 * Asks for consent to the terms and returns the answer from a coroutine: true for agreeing, false
 * for refusing. The dialog is built in full first, then opened and awaited in the last statement.
 * Links in the text push a document page through the router while the question stays unanswered.
 * Acting on a refusal is left to the caller.
 */
#include "shared/widgets/user_term_dialog.h"

#include "shared/core/detached_task.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/focus_ring.h"

#include "shared/core/router/app_router.h"
#include "shared/widgets/blur_dialog.h"
#include "shared/widgets/dialog_parts.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemora {

QCoro::Task<std::optional<bool>> UserTermDialog::show(QWidget* anchor, AppRouter& router)
{
    auto* dialog = new OverlayDialog(anchor);
    dialog->setObjectName(QStringLiteral("UserTermDialog"));
    // A back request must not count as an answer; the user has to press one of the two buttons.
    dialog->setBackDismissible(false);

    QWidget* card = makeDialogCard(300);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("服务协议和隐私政策"));
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setPixelSize(17);
    font.setWeight(QFont::Medium);
    title->setFont(font);
    layout->addWidget(title);

    // A document's name never breaks across lines; the link colour reads on
    // the dialog in either theme.
    const ThemeData& theme = AppTheme::current();
    const QString linkColour = readableOn(theme.brand.link, theme.colors.dialogBackground).name();
    // The colour is joined in directly, leaving %1 for the link target and %2 for the name. Both
    // are filled by one arg() call, so neither value is searched for placeholders.
    const QString link = QStringLiteral("<a href=\"%1\" style=\"color:") + linkColour
                         + QStringLiteral("; text-decoration:none;\">%2</a>");
    // Rich text keeps no inline run together, and Chinese text may break
    // between any two characters: word joiners hold a name on one line.
    const auto unbroken = [](const QString& name) {
        QString joined;
        for (qsizetype i = 0; i < name.size(); ++i) {
            // Joiners go between characters only: the six characters of 《隐私政策》 get five. This
            // works per UTF-16 unit, which suits these names because each character takes one.
            if (i > 0)
                joined += QChar(0x2060);
            joined += name.at(i);
        }
        return joined;
    };
    auto* body = new QLabel(QStringLiteral("感谢您使用Vemora，在使用我们的软件之前，请您仔细阅读")
                            + link.arg(QStringLiteral("user_agreement"), unbroken(QStringLiteral("《用户使用协议》")))
                            + QStringLiteral("和")
                            + link.arg(QStringLiteral("privacy_policy"), unbroken(QStringLiteral("《隐私政策》")))
                            + QStringLiteral("。为了保证您可以正常使用本软件的所有功能，请同意我们的协议。"));
    body->setObjectName(QStringLiteral("termsBody"));
    body->setWordWrap(true);
    body->setTextFormat(Qt::RichText);
    // Links answer to mouse and keyboard, but the text cannot be selected.
    body->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    FocusRing::setShape(body, 4, 3); // while Tab walks its links: clear of the letters
    // The handler lives as long as the label, which may be longer than the router; a link pressed
    // after that does nothing.
    QPointer<AppRouter> routerGuard(&router);
    QObject::connect(body, &QLabel::linkActivated, body, [routerGuard](const QString& name) {
        if (!routerGuard)
            return;
        RouteArgs args;
        args.pathParameters.insert(QStringLiteral("name"), name);
        // The link target doubles as the document name in the route. Any target other than
        // user_agreement gets the privacy title, so a third link would need its own case here.
        args.queryParameters.insert(QStringLiteral("title"), name == QLatin1String("user_agreement")
                                                                  ? QStringLiteral("用户使用协议")
                                                                  : QStringLiteral("隐私政策"));
        detach(routerGuard->push(QStringLiteral("markdown"), args));
    });
    layout->addWidget(body);

    auto* agree = makeDialogButton(QStringLiteral("同意并继续"), true, QStringLiteral("agreeButton"));
    QObject::connect(agree, &QPushButton::clicked, dialog, [dialog] { dialog->finish(true); });
    layout->addWidget(agree);
    auto* refuse = new QPushButton(QStringLiteral("不同意并退出应用"));
    refuse->setObjectName(QStringLiteral("refuseButton"));
    refuse->setProperty("buttonStyle", QStringLiteral("text"));
    refuse->setCursor(Qt::PointingHandCursor);
    QObject::connect(refuse, &QPushButton::clicked, dialog, [dialog] { dialog->finish(false); });
    layout->addWidget(refuse, 0, Qt::AlignHCenter);

    // The button handlers are connected before this point, so no click can come too early; their
    // finish() value becomes the result.
    co_return co_await openForResult<bool>(dialog, card);
}

} // namespace vemora
