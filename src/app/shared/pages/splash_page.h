#pragma once

#include "shared/core/router/app_router.h"

#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QWidget>

#include <chrono>
#include <functional>

namespace vemora {

// The splash's clock: a steady reading and a wait, both read through the
// container so that tests can check the floor with a clock of their own.
struct SplashClock {
    std::function<std::chrono::milliseconds()> now;
    std::function<QCoro::Task<>(std::chrono::milliseconds)> wait;

    // The steady clock of the machine and a precise timer.
    static SplashClock system();
};

inline const Provider<SplashClock> splashClockProvider{
    "splashClockProvider", [](Container&) { return std::make_shared<SplashClock>(SplashClock::system()); }};

// The first page: shows the launch image while the start-up chain runs, then
// moves to the home tab.
class SplashPage : public QWidget, public BackRequestHandler {
    Q_OBJECT
public:
    explicit SplashPage(Container& container, QWidget* parent = nullptr);

    // The start-up chain; true when the application may go on to the home tab.
    QCoro::Task<bool> premise();

    bool onBackRequest() override { return true; } // blocked

signals:
    // The chain has finished (with its outcome).
    void premiseFinished(bool ok);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QCoro::Task<> processCallback();
    Container& m_container;
    QImage m_image;  // decoded off the GUI thread
    QImage m_scaled; // m_image at the page's size
    bool m_dark = false;
};

} // namespace vemora
