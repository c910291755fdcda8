#pragma once

#include <memory>

class QNetworkAccessManager;

namespace vemora {

// Whether the private parts of Qt's network library, as compiled into this
// program, describe the library of version `running`: only the very version
// `builtAgainst` (another one, even a patch release, may lay them out otherwise).
bool privateNetworkPartsMatch(const char* running, const char* builtAgainst);

// Whether the Qt running is the one this program was built against, so that
// its private network parts may be used. Logs once per process when not.
bool privateNetworkPartsUsable();

// Holds the thread a network access manager runs its HTTP transfers on, for
// as long as it lives (a scope on the UI thread). The network thread stops at
// its next turn and waits there; once the hold ends it takes everything posted
// to it meanwhile, in order and in one go, before it looks at any connection
// again.
//
// Qt hands a transfer to that thread in two messages, its start and then its
// read bound, and drops a bound that arrives before the start. A UI thread
// descheduled between the two would leave the network thread reading the
// answer with no bound for as long as the peer keeps sending (it does not come
// back to its queue while a connection has bytes). Sent under one hold, the
// two arrive as one: nothing is read before the bound is in place, however
// the threads are scheduled.
//
// The UI thread never waits here; only the network thread does, and only for
// the scope's end.
//
// The network thread is reached through the manager's private part: with a Qt
// other than the one built against (privateNetworkPartsUsable()), nothing is
// held.
class NetworkThreadHold {
public:
    explicit NetworkThreadHold(QNetworkAccessManager* manager);
    ~NetworkThreadHold();
    // Whether the network thread is held.
    bool holds() const { return m_gate != nullptr; }
    NetworkThreadHold(const NetworkThreadHold&) = delete;
    NetworkThreadHold& operator=(const NetworkThreadHold&) = delete;

private:
    struct Gate;
    std::shared_ptr<Gate> m_gate;
};

} // namespace vemora
