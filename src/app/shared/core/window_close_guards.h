#pragma once

#include "platform/window_close_guard.h"

#include <QList>
#include <QPointer>

namespace vemora {

class PluginRegistry;

// One open screen's say over closing the window; several screens may hold
// one at once (an editor opened over another editor).
class ScreenCloseGuard : public QObject {
public:
    using QObject::QObject;

    // True when the window may close as far as this screen goes. False when
    // the screen asks its user first: it closes the window again itself once
    // they have chosen to leave, and cancels the close (`cancelClose`) when
    // they chose to stay.
    virtual bool mayCloseWindow() = 0;
    // The close is off (this screen's user or another's chose to stay): a
    // choice to leave made for it no longer holds.
    virtual void closeCancelled() {}
};

// The guard the host asks before the window closes. Registered once under
// the host's key, it asks every screen's guard in turn, the newest first, and
// lets the window close only when all of them do. A screen whose question is
// answered with leaving closes the window again, and the next screen is
// asked then.
class WindowCloseGuards : public WindowCloseGuard {
public:
    // Adds `guard` above those there are; it counts until it is destroyed.
    // The list is registered with `registry` when it is not yet.
    static void add(PluginRegistry& registry, ScreenCloseGuard* guard);
    // Tells every screen's guard that the close is off.
    static void cancelClose(PluginRegistry& registry);

    bool mayCloseWindow() override;

private:
    QList<QPointer<ScreenCloseGuard>> m_guards;
};

} // namespace vemora
