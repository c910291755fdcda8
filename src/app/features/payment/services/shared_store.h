#pragma once

#include "features/device/services/jieli_rcsp/protocol/completer.h"
#include "platform/store_client.h"
#include "shared/providers/container.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>
#include <utility>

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

    class Turn {
    public:
        Turn() = default;
        explicit Turn(SharedStore* store) : m_store(store) {}
        Turn(Turn&& other) noexcept : m_store(std::exchange(other.m_store, nullptr)) {}
        Turn& operator=(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() { release(); }
        void release();

    private:
        SharedStore* m_store = nullptr;
    };
    // Waits for the turn; it ends when the returned Turn is released or destroyed.
    QCoro::Task<Turn> session();
    bool isBusy() const { return m_busy; }

private:
    void passTurn();

    StoreClient* m_client;
    std::shared_ptr<void> m_keepAlive;
    int m_users = 0;
    bool m_busy = false;
    QList<rcsp::Completer<bool>> m_waiting;
};

extern const Provider<SharedStore> sharedStoreProvider;

} // namespace vemora
