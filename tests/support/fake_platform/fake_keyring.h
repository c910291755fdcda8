#pragma once

// A keyring service for the keyring store's tests: it answers at once from
// its own entries, holds back the requests `hold` picks (a password prompt,
// a stalled service) until the test answers them, and refuses everything
// while `gone` is set (a daemon that was stopped). comeBack() starts it
// again as the bus would, telling the store that watches it. stop() and
// resume() are a service process paused and continued: what it received
// meanwhile is carried out on resume, in order, also when the application that
// sent it has ended (see FakeKeyringClient).

#include "shared/services/keychain_secure_storage.h"

#include <QHash>
#include <QList>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace vemora::test {

class FakeKeyring : public KeyringBackend, public std::enable_shared_from_this<FakeKeyring> {
public:
    struct Request {
        Op op;
        QString key;
        QString value;
        Done done;
        bool answered = false;
    };

    QHash<QString, QString> entries;
    std::function<bool(Op, const QString&)> hold = [](Op, const QString&) { return false; };
    QList<std::shared_ptr<Request>> held;
    bool gone = false;         // every request fails: the service is not there
    bool refuseWrites = false; // writes fail, reads and removals work
    int started = 0;
    QList<std::pair<Op, QString>> answered; // every answer given, in order
    std::function<void()> appeared; // the store's watch on the service

    void watchService(std::function<void()> onAppeared) override { appeared = std::move(onAppeared); }

    // The service is on the bus again (its name taken anew).
    void comeBack()
    {
        gone = false;
        refuseWrites = false;
        if (appeared)
            appeared();
    }

    void start(Op op, const QString& key, const QString& value, Done done) override
    {
        ++started;
        auto request = std::make_shared<Request>(Request{op, key, value, std::move(done)});
        if (hold(op, key)) {
            held.append(request);
            return;
        }
        QTimer::singleShot(0, [self = shared_from_this(), request] { self->apply(*request); });
    }

    // Answers a held request: carried out, or refused as a dismissed prompt.
    void answerHeld(int index, bool success)
    {
        auto request = held.at(index);
        if (success) {
            apply(*request);
        } else {
            KeyringAnswer refused;
            refused.status = KeyringAnswer::Status::unreachable;
            refused.error = QStringLiteral("prompt dismissed");
            answer(*request, refused);
        }
    }

    void holdNothing()
    {
        hold = [](Op, const QString&) { return false; };
    }

    // The service stops after taking `taken` more requests: every later one
    // waits for resume().
    void stop(int taken = 0)
    {
        hold = [taken](Op, const QString&) mutable {
            return taken-- <= 0;
        };
    }

    // The service runs again and carries out every request it holds, in the
    // order they came.
    void resume()
    {
        holdNothing();
        for (const auto& request : QList(held))
            if (!request->answered)
                apply(*request);
    }

    int answeredCount(Op op) const
    {
        return int(std::count_if(answered.cbegin(), answered.cend(), [op](const auto& a) { return a.first == op; }));
    }

private:
    void apply(Request& r)
    {
        KeyringAnswer result;
        if (gone || (refuseWrites && r.op == Op::write)) {
            result.status = KeyringAnswer::Status::unreachable;
            result.error = gone ? QStringLiteral("The name is not activatable") : QStringLiteral("write refused");
        } else if (r.op == Op::write) {
            entries.insert(r.key, r.value);
        } else if (!entries.contains(r.key)) {
            result.status = KeyringAnswer::Status::notFound;
        } else if (r.op == Op::read) {
            result.value = entries.value(r.key);
        } else {
            entries.remove(r.key);
        }
        answer(r, result);
    }

    void answer(Request& r, const KeyringAnswer& given)
    {
        r.answered = true;
        answered.append({r.op, r.key});
        r.done(given);
    }
};

// One application process's connection to the service, for tests where the
// application ends: after end() nothing more reaches the service from it, and
// the service's answers to what it had sent before go nowhere, while the
// service still carries that out.
class FakeKeyringClient : public KeyringBackend {
public:
    explicit FakeKeyringClient(std::shared_ptr<FakeKeyring> service) : m_service(std::move(service)) {}

    void start(Op op, const QString& key, const QString& value, Done done) override
    {
        if (*m_ended)
            return;
        m_service->start(op, key, value, [ended = m_ended, done = std::move(done)](KeyringAnswer answer) {
            if (!*ended)
                done(std::move(answer));
        });
    }

    void end() { *m_ended = true; }

private:
    std::shared_ptr<FakeKeyring> m_service;
    std::shared_ptr<bool> m_ended = std::make_shared<bool>(false);
};

} // namespace vemora::test
