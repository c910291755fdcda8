#pragma once

#include "platform/url_launcher.h"

#include <QCoro/QCoroTimer>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace vemora::test {

// A URL opener that opens nothing: it records each address and gives the
// answer it was told to. Told to hold, it answers only at release(), as the
// system's opener does while the browser it started keeps it waiting.
class RecordingUrlLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> openUrl(QUrl url) override
    {
        opened.append(url);
        if (hold) {
            QTimer gate;
            gate.setSingleShot(true);
            gate.start(std::chrono::minutes(1));
            m_gate = &gate;
            co_await gate;
        }
        co_return answer;
    }
    // Lets a held opening answer now.
    void release()
    {
        if (m_gate)
            m_gate->start(0);
    }

    QList<QUrl> opened;
    bool answer = true;
    bool hold = false;

private:
    QPointer<QTimer> m_gate;
};

} // namespace vemora::test
