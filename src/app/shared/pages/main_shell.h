#pragma once

#include "shared/core/router/app_router.h"

#include <QPointer>
#include <QWidget>

class QTimer;

namespace vemora {

class Container;
struct AppFrameHooks;
class ShellNavigation;
class ShellBottomBar;

// The frame around the four tabs (home, works, device, profile): the bottom
// bar with its centre button, the sign-in guard of the works and device tabs,
// and the double-back exit.
class MainShell : public QWidget, public BackRequestHandler {
    Q_OBJECT
public:
    static constexpr int leaveWindowMs = 2000;

    MainShell(Container& container, ShellNavigation* navigation, QWidget* parent = nullptr);
    ~MainShell() override;

    ShellNavigation* navigation() const { return m_navigation; }
    // A tap on tab item `index`.
    void onTabTapped(int index);
    // A press of the centre button.
    void onCentreButton();
    // A back request: the first one shows a prompt and holds the request back;
    // another one within 2 s lets it through.
    bool onBackRequest() override;
    bool leaveFlag() const { return m_leaveFlag; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> afterFirstFrame();
    Container& m_container;
    std::shared_ptr<AppFrameHooks> m_hooks;
    QPointer<AppRouter> m_router;
    QPointer<ShellNavigation> m_navigation;
    std::function<void()> m_placeBar;
    ShellBottomBar* m_bar = nullptr;
    QTimer* m_leaveTimer = nullptr;
    bool m_leaveFlag = false;
    bool m_firstFrameDone = false;
};

} // namespace vemora
