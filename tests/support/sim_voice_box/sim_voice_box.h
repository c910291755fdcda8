#pragma once

#include "features/device/services/jieli_rcsp/protocol/rcsp_key_material.h"
#include "sim_voice_box/fake_ble_radio.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <optional>

namespace vemora::test {

// One frame as the simulated box saw it.
struct SimFrame {
    int opCode = 0;
    bool isResponse = false;
    bool needResponse = false;
    int sn = 0;
    int status = 0;
    QByteArray data;
};

// An entry of a folder on the simulated box.
struct SimEntry {
    QString name;
    bool isFile = true;
    std::uint32_t cluster = 0;
    QByteArray content; // a file's bytes (its size is the content's size unless `size` is set)
    std::optional<qint64> size;
    bool latin1Name = false; // name sent in 8-bit form instead of UTF-16LE
    int devIndex = 1;
};

// Key values the simulator and tests use; no real box holds them.
rcsp::LinkKeyMaterial simLinkKeys();
rcsp::DeviceCheckKey simCheckKey();

// A voice box that speaks the link protocol from the other side: the link
// authentication, the commands the app sends, folder listings in several frames,
// uploads driven the way the box drives them, idle frames, and fault knobs.
// It records every frame and authentication message it receives.
class SimVoiceBox : public FakePeripheral {
    Q_OBJECT
public:
    enum class AuthOrder {
        answerFirst,  // answers the app's challenge, then sends its own challenge
        confirmFirst, // sends its challenge first; its confirmation reaches the app before its answer
    };
    enum class AuthFault { none, silent, wrongAnswer, wrongConfirmWord, reflectChallenge, neverConfirm };

    struct Config {
        QString id = QStringLiteral("sim-box-1");
        QString name = QStringLiteral("Lumbix Sim Box");
        int rssi = -50;
        int pid = 0x0302;
        QByteArray mac = QByteArray::fromHex("A1B2C3D4E5F6");

        rcsp::LinkKeyMaterial keys;
        rcsp::DeviceCheckKey checkKey;
        QByteArray uuid = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");

        // Target information records (length, type, value ...).
        QByteArray targetInfo = QByteArray::fromHex("02001203051234070A05D603020001030D00F4");
        // Storage records of the GetSysInfo reply (after its leading byte).
        QByteArray sysInfoRecords = QByteArray::fromHex("0A02020000000000000102");
        qint64 freeKb = 1024;
        qint64 totalKb = 4096;

        int entriesPerDataFrame = 2;
        int packetSize = 256;        // named in the StartLargeFileTransfer reply; -1: empty payload
        int windowSize = 1024;
        int nameRequests = 1;        // name requests per upload (more than one: the name was taken)
    };

    explicit SimVoiceBox(Config config, QObject* parent = nullptr);
    static Config defaultConfig();
    Config& config() { return m_config; }

    // Folder contents by folder cluster (the root is 0).
    QHash<std::uint32_t, QList<SimEntry>>& folders() { return m_folders; }

    // ---- fault knobs ----
    AuthOrder authOrder = AuthOrder::answerFirst;
    AuthFault authFault = AuthFault::none;
    QSet<int> silentOpCodes;       // commands never answered
    int dropNextReplies = 0;       // the next n replies are lost
    std::chrono::milliseconds replyDelay{0};
    bool wrongSn = false;          // replies carry the wrong sequence number
    QHash<int, int> statusFor;     // replies with an error status, by opcode
    QHash<int, int> statusOnceFor; // the next reply to an opcode only
    std::optional<QList<BleServiceInfo>> servicesOverride; // another GATT layout
    int stopSuccessAfterWindows = -1; // reports success after this many windows, file complete or not
    // Time spent inside the box's own handlers (for benchmarks).
    std::chrono::nanoseconds busyTime{0};
    QByteArray garbageBeforeFrames; // bytes sent before every frame
    int framesPerNotification = 1; // several frames in one notification
    int maxNotificationSize = 0;   // frames split into notifications of at most this size (0: MTU − 3)
    int stallAfterWindows = -1;    // stops requesting data after this many windows
    bool repeatWindows = false;    // requests every window twice
    int cancelAfterWindows = -1;   // the box cancels after this many windows
    int stopReason = 0;            // reason of the stop after the last window
    bool withholdBrowseEnd = false; // listings send their entries but never their end
    int refuseUploadNumber = 0;    // the n-th upload (counted from 1) is refused at its start (0: none)

    // Sends an AdvDeviceNotify command every `interval` while connected (0: never).
    void setIdleInterval(std::chrono::milliseconds interval);
    // The box drops the link.
    void disconnectNow();
    // Sends raw bytes as one notification / a command frame from the box.
    void sendRaw(const QByteArray& bytes);
    void sendCommand(int opCode, const QByteArray& payload, bool needResponse = false);

    // ---- records ----
    const QList<SimFrame>& receivedFrames() const { return m_frames; }
    QList<SimFrame> receivedFrames(int opCode) const;
    const QList<QByteArray>& receivedAuthMessages() const { return m_authMessages; }
    bool isAuthenticated() const { return m_appAnswerMatched && m_appConfirmed; }
    const QHash<QString, QByteArray>& storedFiles() const { return m_storedFiles; }
    QStringList answeredNames() const { return m_answeredNames; }
    bool isConnected() const { return m_radio != nullptr; }

    // FakePeripheral
    QString peripheralId() const override { return m_config.id; }
    BleScanResult advertisement() const override;
    QList<BleServiceInfo> services() const override;
    void connected(FakeBleRadio* radio) override;
    void disconnected() override;
    void written(const QString& characteristicUuid, const QByteArray& value, bool withResponse) override;

    static QByteArray encodeFrame(int opCode, bool isResponse, bool needResponse, int sn, int status,
                                  const QByteArray& payload);
    static QByteArray encodeEntry(const SimEntry& entry);

private:
    void handleAuth(const QByteArray& message);
    void handleFrame(const SimFrame& frame);
    void reply(const SimFrame& command, int status, const QByteArray& payload);
    void emitFrame(const QByteArray& frame);
    void flushPending();
    void notifyChunks(const QByteArray& bytes);
    void sendAuth(const QByteArray& message);
    void handleCustom(const SimFrame& frame);
    void handleBrowse(const SimFrame& frame);
    void handleDelete(const SimFrame& frame);
    void startUpload(const SimFrame& frame);
    void requestName();
    void requestWindow();
    void handleData(const SimFrame& frame);
    void finishUpload(int reason);
    SimEntry* findEntry(std::uint32_t cluster);
    int m_lastReplyStatus = 0;

    Config m_config;
    QPointer<FakeBleRadio> m_radio;
    QHash<std::uint32_t, QList<SimEntry>> m_folders;
    QByteArray m_rx;
    QList<SimFrame> m_frames;
    QList<QByteArray> m_authMessages;
    QList<QByteArray> m_pending;
    int m_sn = 0;
    QTimer m_idleTimer;

    // authentication
    QByteArray m_boxRandom;
    QByteArray m_appRandom;
    bool m_appAnswerMatched = false;
    bool m_appConfirmed = false;
    QByteArray m_heldAnswer;

    // upload
    struct Upload {
        quint32 size = 0;
        quint16 crc = 0;
        QByteArray data;
        qint64 windowStart = 0;
        qint64 windowEnd = 0;
        int windows = 0;
        int namesAsked = 0;
        QString name;
        bool active = false;
    } m_upload;
    QHash<QString, QByteArray> m_storedFiles;
    QStringList m_answeredNames;
    std::uint32_t m_nextCluster = 1000;
    int m_uploadsStarted = 0;
};

} // namespace vemora::test
