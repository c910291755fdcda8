#pragma once

#include "platform/store_client.h"
#include "shared/providers/container.h"
#include "utils/turn_queue.h"

#include <memory>

namespace vemora {

// The process's one store client with its connection users counted: the
// connection opens for the first user and ends when the last one leaves, so
// a recovery that ends its use never cuts a purchase's connection. Store work
// that must not interleave (a purchase, a recovery run) takes turns through
// session(); the turns are given in the order they were asked for.
class SharedStore {
public:
    explicit SharedStore(StoreClient* client, std::shared_ptr<void> keepAlive = {});

    StoreClient* client() const { return m_client; }

    // One more user of the connection; the first one opens it (raises when
    // the store refuses, and the user is then not counted).
    QCoro::Task<> acquire();
    void release();
    int users() const { return m_users; }

    using Turn = TurnQueue::Turn;
    // Waits for the turn; it ends when the returned Turn is released or destroyed.
    QCoro::Task<Turn> session() { return m_turns.take(); }
    bool isBusy() const { return m_turns.isTaken(); }

private:
    StoreClient* m_client;
    std::shared_ptr<void> m_keepAlive;
    int m_users = 0;
    TurnQueue m_turns;
};

extern const Provider<SharedStore> sharedStoreProvider;

} // namespace vemora
