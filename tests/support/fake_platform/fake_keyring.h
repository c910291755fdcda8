#pragma once

// A keyring service for the keyring store's tests: it answers at once from
// its own entries, holds back the requests `hold` picks (a password prompt,
// a stalled service) until the test answers them, and refuses everything
// while `gone` is set (a daemon that was stopped). comeBack() starts it
// again as the bus would, telling the store that watches it.

#include "shared/services/keychain_secure_storage.h"

#include <QHash>
#include <QList>
#include <QTimer>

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
    };

    QHash<QString, QString> entries;
    std::function<bool(Op, const QString&)> hold = [](Op, const QString&) { return false; };
    QList<std::shared_ptr<Request>> held;
    bool gone = false;         // every request fails: the service is not there
    bool refuseWrites = false; // writes fail, reads and removals work
    int started = 0;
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
            request->done(refused);
        }
    }

    void holdNothing()
    {
        hold = [](Op, const QString&) { return false; };
    }

private:
    void apply(const Request& r)
    {
        KeyringAnswer answer;
        if (gone || (refuseWrites && r.op == Op::write)) {
            answer.status = KeyringAnswer::Status::unreachable;
            answer.error = gone ? QStringLiteral("The name is not activatable") : QStringLiteral("write refused");
        } else if (r.op == Op::write) {
            entries.insert(r.key, r.value);
        } else if (!entries.contains(r.key)) {
            answer.status = KeyringAnswer::Status::notFound;
        } else if (r.op == Op::read) {
            answer.value = entries.value(r.key);
        } else {
            entries.remove(r.key);
        }
        r.done(answer);
    }
};

} // namespace vemora::test
