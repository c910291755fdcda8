#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace vemora {

// Cancels the requests it was handed to. Shared between the code that starts
// a request and the code that may cancel it; cancelling aborts every running
// request that holds the token, and a request started with a cancelled token
// fails at once. Such requests fail with the `cancel` kind.
class CancelToken : public QObject {
    Q_OBJECT
public:
    static std::shared_ptr<CancelToken> create() { return std::make_shared<CancelToken>(); }

    // The first call wins; later calls change nothing.
    void cancel(const QString& reason = {});
    bool isCancelled() const { return m_cancelled; }
    const QString& reason() const { return m_reason; }

signals:
    void cancelled(const QString& reason);

private:
    bool m_cancelled = false;
    QString m_reason;
};

} // namespace vemora
