/*
 * Collects a free text and sends it to the backend, with a loading dialog over the page during the
 * request. The constructor builds the field and the button, whose click starts submit() as a
 * detached task. submit() rejects blank text and a second call during a running one, and reports
 * the outcome by toast. Success also removes the page from the router if it is still shown; a
 * failure leaves the text in the field for another try.
 */
#include "features/profile/pages/feedback_page.h"

#include "features/profile/services/profile_api_service.h"
#include "features/profile/widgets/account_widgets.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/page_guard.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/loading_dialog.h"
#include "shared/widgets/overlay_dialog.h"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemora {

FeedbackPage::FeedbackPage(AppRouter& router, QWidget* parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("FeedbackPage"));
    auto* body = buildAccountPageFrame(this, router, QStringLiteral("意见反馈"));
    body->setContentsMargins(16, 16, 16, 16);
    m_text = new QPlainTextEdit;
    m_text->setObjectName(QStringLiteral("feedbackText"));
    m_text->setAccessibleName(QStringLiteral("意见或建议"));
    // Tab moves on to the button; by default it would insert a tab character into the text.
    m_text->setTabChangesFocus(true);
    m_text->setPlaceholderText(QStringLiteral(
        "您可以在此处填写您的意见或建议，我们会尽快做出反馈，同时您也可以直接加客服微信，我们会尽力做到秒回您的问题，"
        "并为您提供一对一的服务"));
    // The hint is painted in the empty field; a screen reader reads it as the description.
    m_text->setAccessibleDescription(m_text->placeholderText());
    // Exactly ten lines high.
    const int lines = QFontMetrics(m_text->font()).lineSpacing() * 10;
    // With a line spacing of 20 and a document margin of 4 this gives 200 + 8 + 16 + 4 = 228
    // pixels.
    m_text->setFixedHeight(lines + 2 * int(m_text->document()->documentMargin()) + 16 + 4);
    body->addWidget(m_text);
    body->addSpacing(20);
    auto* submitButton = new QPushButton(QStringLiteral("提交"));
    submitButton->setObjectName(QStringLiteral("submitButton"));
    submitButton->setMinimumHeight(44);
    submitButton->setCursor(Qt::PointingHandCursor);
    body->addWidget(submitButton);
    body->addStretch();
    connect(submitButton, &QPushButton::clicked, this, [this] {
        detach(submit());
    });
}

QCoro::Task<> FeedbackPage::submit()
{
    Container* c = &m_router.container();
    auto toasts = c->read(toastServiceProvider);
    // Trimmed before the test, so a text of spaces and line breaks counts as empty.
    const QString text = m_text->toPlainText().trimmed();
    if (text.isEmpty()) {
        toasts->show(QStringLiteral("请输入建议内容"));
        co_return;
    }
    if (m_submitting)
        co_return;
    // Set before the first wait, so a second click during the request stops at the test above.
    BusyFlag submitting(this, &FeedbackPage::m_submitting);
    PageGuard self(this, m_router);
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    // Held weakly, because the dialog may be gone by the time the request ends.
    QPointer<OverlayDialog> loading = LoadingDialog::show(this);
    auto api = c->read(profileApiServiceProvider);
    const auto result = co_await api->submitFeedback(text);
    // Closed before the page and the result are looked at, so every path below leaves no loading
    // dialog behind.
    if (loading)
        loading->finish({});
    if (!self)
        co_return;
    if (result.isErr()) {
        const ApiError& error = result.error();
        // Prefers the error's own message and falls back to the default text for its type.
        toasts->show(error.message().value_or(api_error_type::defaultMessage(error.type())));
        co_return;
    }
    toasts->show(QStringLiteral("提交成功"));
    if (self.shown())
        m_router.remove(this);
}

} // namespace vemora
