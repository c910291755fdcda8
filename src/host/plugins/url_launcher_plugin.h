#pragma once

#include "platform/url_launcher.h"

#include <QString>

#include <chrono>

namespace vemora::host {

// Opens addresses with the desktop's opener (xdg-open), and learns from its
// exit status whether it did: the opener starts at once also when nothing can
// open the address (no browser at all), and only its status tells.
class UrlLauncherPlugin : public UrlLauncher {
    Q_OBJECT
public:
    // Long enough for xdg-open to try every way it knows on a busy machine
    // (seconds when nothing can open the address).
    static constexpr std::chrono::milliseconds defaultSettleTime{30000};

    // `opener`: the program that opens the address given as its one argument
    // (empty: xdg-open from the PATH). An opener that is still running after
    // `settle` has handed the address to a program it waits for (a browser
    // started in the foreground): the address counts as opened. An opened
    // address shows itself; only a failure needs the answer early.
    explicit UrlLauncherPlugin(QString opener = {}, std::chrono::milliseconds settle = defaultSettleTime,
                               QObject* parent = nullptr);

    QCoro::Task<bool> openUrl(QUrl url) override;

private:
    QString m_opener;
    std::chrono::milliseconds m_settle;
};

} // namespace vemora::host
