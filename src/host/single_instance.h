#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QWidget;

namespace vemora::host {

// One running copy of the program per user and data folder. The first copy
// holds a lock file and listens on a local socket beside it; a later copy
// finds the lock held, asks the first over the socket to come to the front
// and leaves, so that two copies never share the keyring entries, the drafts
// database and the audio device.
//
// The exchange: the later copy sends "activate\n", the first answers "ok\n"
// and emits activationRequested(). A socket left behind by a copy that
// crashed is removed before listening; the lock of a process that no longer
// runs is taken over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,    // this is the one copy: go on starting
        handedOver, // the running copy was asked to come to the front: exit
        unanswered, // a copy holds the lock but did not answer in time: exit
    };

    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    // `key` names the lock file and the socket inside `folder`.
    SingleInstance(QString folder, QString key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The folder and key for this user: the runtime folder, and a key made
    // from the application's data folder (so that separate homes, as in the
    // end-to-end tests, are separate copies).
    static QString defaultFolder();
    static QString defaultKey();

    Role claim(std::chrono::milliseconds timeout = defaultTimeout);

    QString socketPath() const;
    QString lockPath() const;

    // Shows the window unminimised in front and gives it the focus.
    static void bringToFront(QWidget* window);

signals:
    void activationRequested();

private:
    Role listen(); // as the one copy
    Role askRunningCopy(std::chrono::milliseconds timeout);
    void serve(class QLocalSocket* socket);

    QString m_folder;
    QString m_key;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

} // namespace vemora::host
