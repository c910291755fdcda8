#pragma once

#include "qcoro_test_helpers.h"

#include "shared/core/api_client.h"
#include "shared/core/http_transport.h"
#include "shared/providers/container.h"

#include <QChildEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTest>

namespace vemora::test {

// Watches the requests of the app's API client on its own side of the wire:
// started() counts the requests it has handed to its network manager (each
// reply becomes the manager's child at once), answered() the answers the
// manager has received. A test that must show that something sent nothing, or
// that a late answer changed nothing, waits on these instead of sleeping.
class ApiTraffic : public QObject {
public:
    explicit ApiTraffic(Container& container)
        : m_manager(container.read(apiClientProvider)->transport()->manager())
    {
        m_manager->installEventFilter(this);
        connect(m_manager, &QNetworkAccessManager::finished, this, [this] { ++m_answered; });
    }
    ~ApiTraffic() override
    {
        if (m_manager)
            m_manager->removeEventFilter(this);
    }

    int started() const { return m_started; }
    int answered() const { return m_answered; }
    // Requests handed to the manager whose answers have not ended yet.
    int inFlight() const
    {
        int n = 0;
        if (m_manager)
            for (const QNetworkReply* reply : m_manager->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly))
                n += reply->isFinished() ? 0 : 1;
        return n;
    }
    // Waits until the client has an answer for every request it made, also
    // for those that the answers set off in turn.
    bool settle(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([this] { return inFlight() == 0 && waitForPostedEvents(3) && inFlight() == 0; },
                               timeoutMs);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_manager && event->type() == QEvent::ChildAdded)
            ++m_started;
        return false;
    }

private:
    QPointer<QNetworkAccessManager> m_manager;
    int m_started = 0;
    int m_answered = 0;
};

} // namespace vemora::test
