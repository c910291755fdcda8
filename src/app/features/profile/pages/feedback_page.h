#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

class QPlainTextEdit;

namespace vemora {

class AppRouter;

// A free text sent to the backend.
class FeedbackPage : public QWidget {
    Q_OBJECT
public:
    explicit FeedbackPage(AppRouter& router, QWidget* parent = nullptr);

    QCoro::Task<> submit();

private:
    AppRouter& m_router;
    QPlainTextEdit* m_text = nullptr;
    bool m_submitting = false;
};

} // namespace vemora
