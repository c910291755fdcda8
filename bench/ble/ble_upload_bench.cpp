// Upload of a file (4 MB by default) through the link service, the real central,
// the fake radio and the simulated voice box, with a modelled Bluetooth LE link:
// MTU 244, writes without response, the box's windows.
//
// Printed per configuration:
//  - protocol efficiency: file bytes / bytes on the air, counted at the ATT layer
//    (each write and notification + its 3-byte ATT header) and at the link layer
//    (+ 4 bytes L2CAP and 10 bytes of packet overhead: preamble, access address,
//    header, CRC);
//  - CPU time per MB on the app side (process CPU time minus the time spent in
//    the simulated box's handlers);
//  - the time on a modelled 1 Mbit/s link against the ideal (file bits at
//    1 Mbit/s): every link-layer packet costs its bits, an inter-frame space
//    (150 us), the peer's empty packet (80 us) and another inter-frame space;
//    each window costs one extra connection interval (7.5 ms) for the box's
//    request to reach the app.
#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"
#include "sim_voice_box/sim_voice_box.h"

#include "qcoro_test_helpers.h"

#include <limits>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <optional>

using namespace vemora;
using namespace vemora::rcsp;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop until `task` completes, however long it takes.
template<typename T>
T run(QCoro::Task<T> task)
{
    return vemora::test::runTask(std::move(task), std::numeric_limits<int>::max());
}

struct Config {
    const char* name;
    int packetSize;
    int windowSize;
};

bool runOne(const Config& config, const QString& path, qint64 fileSize)
{
    FakeBleRadio radio;
    radio.setPlatformMtu(244);
    SimVoiceBox::Config boxConfig = SimVoiceBox::defaultConfig();
    boxConfig.packetSize = config.packetSize;
    boxConfig.windowSize = config.windowSize;
    SimVoiceBox box(boxConfig);
    BleCharacteristicInfo write{rcsp_gatt::writeUuid, false, true, false, false, false};
    BleCharacteristicInfo notify{rcsp_gatt::notifyUuid, false, false, false, true, false};
    box.servicesOverride = QList<BleServiceInfo>{BleServiceInfo{rcsp_gatt::serviceUuid, {write, notify}}};
    radio.addPeripheral(&box);

    JieliRcspService::Options options;
    options.auth.keys = simLinkKeys();
    options.checkKey = simCheckKey();
    // The storage refresh after a write waits 800 ms; it is not part of the transfer.
    options.timing.refreshPause = 0ms;
    JieliRcspService service(&radio, options);
    const auto connected =
        run(service.connect(BleDevice{box.peripheralId(), {}, {}, {}, QStringLiteral("Lumbix Sim Box"), 0}, false));
    if (connected.isErr()) {
        std::printf("connect failed: %s\n", qPrintable(connected.toString()));
        return false;
    }
    box.setIdleInterval(500ms);
    if (run(service.getStorageDevices()).isErr())
        return false;

    radio.clearWrites();
    const qint64 notificationsBefore = radio.notificationCount();
    const qint64 notificationBytesBefore = radio.notificationBytes();
    const auto boxBusyBefore = box.busyTime;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const auto result = run(service.uploadFile(path, {}, QStringLiteral("bench.mp3")));
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore - double((box.busyTime - boxBusyBefore).count()) / 1e9;
    if (result.isErr()) {
        std::printf("upload failed: %s\n", qPrintable(result.toString()));
        return false;
    }

    qint64 writes = 0, writeBytes = 0;
    for (const auto& w : radio.writes()) {
        ++writes;
        writeBytes += w.size();
    }
    const qint64 notes = radio.notificationCount() - notificationsBefore;
    const qint64 noteBytes = radio.notificationBytes() - notificationBytesBefore;
    const qint64 packets = writes + notes;
    const double attBytes = double(writeBytes + noteBytes + 3 * packets);
    const double llBytes = attBytes + double((4 + 10) * packets);
    const qint64 windows = (fileSize + config.windowSize - 1) / config.windowSize;

    const double bitUs = 1.0; // 1 Mbit/s
    const double airUs = llBytes * 8 * bitUs + double(packets) * (150 + 80 + 150);
    const double modelledS = (airUs + double(windows) * 7500.0) / 1e6;
    const double idealS = double(fileSize) * 8 / 1e6;
    const double mb = double(fileSize) / (1024.0 * 1024.0);

    std::printf("%-34s packet %5d B, window %5d B: %6lld writes, %4lld notifications\n", config.name,
                config.packetSize, config.windowSize, (long long)writes, (long long)notes);
    std::printf("    efficiency: %.1f %% (ATT), %.1f %% (link layer)\n", 100.0 * double(fileSize) / attBytes,
                100.0 * double(fileSize) / llBytes);
    std::printf("    app CPU: %.1f ms per MB (simulated upload took %.2f s of wall time)\n", cpu * 1000.0 / mb,
                wallSeconds);
    std::printf("    modelled 1 Mbit/s: %.2f s (air only %.2f s) vs ideal %.2f s = %.0f %% of ideal speed\n", modelledS,
                airUs / 1e6, idealS, 100.0 * idealS / modelledS);
    run([](JieliRcspService* s) -> QCoro::Task<bool> {
        co_await s->dispose();
        co_return true;
    }(&service));
    return box.storedFiles().value(QStringLiteral("bench.mp3")).size() == fileSize;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double mbArg = argc > 1 ? std::atof(argv[1]) : 4.0;
    const qint64 fileSize = qint64(mbArg * 1024 * 1024);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("upload.bin"));
    {
        QByteArray bytes(fileSize, Qt::Uninitialized);
        quint32 x = 2463534242u;
        for (qint64 i = 0; i < fileSize; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            bytes[i] = char(x & 0xFF);
        }
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    std::printf("Upload of %.1f MB, MTU 244 (241-byte writes), writes without response\n\n", mbArg);
    const Config configs[] = {
        {"warm-up (not counted)", 230, 16 * 1024},
        {"one packet per write", 230, 16 * 1024},
        {"one packet per write, 4 KB windows", 230, 4 * 1024},
        {"packets of 8 full writes", 8 * 241 - 11, 16 * 1024},
        {"the link's default packet size", 265, 16 * 1024},
    };
    bool ok = true;
    for (const Config& c : configs)
        ok = runOne(c, path, fileSize) && ok;
    std::printf("\n%s\n", ok ? "all uploads stored intact" : "AN UPLOAD FAILED");
    return ok ? 0 : 1;
}
