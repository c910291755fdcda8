/*
 * Gives a template test a running fake backend, a container whose toast, file, link and audio
 * services are recording or fake objects, and a private temporary directory. Constructing
 * TemplateFixture does the wiring; a test then reads services from container(), scripts
 * ctx.backend and inspects the shared fakes. The container and the fixture hold the same objects,
 * so what the code under test does shows in the members.
 */
#pragma once

// Fakes shared by the template tests: recorded toasts and a container wired
// to the fake backend, a temporary download cache and fake platform services.

#include "fake_backend/backend_test_context.h"
#include "fake_platform/fake_file_selector.h"
#include "fake_platform/fake_url_audio_player.h"
#include "fake_platform/recording_url_launcher.h"

#include "shared/core/storage_manager.h"
#include "shared/services/file_selector_provider.h"
#include "shared/services/music_player.h"
#include "shared/services/platform_services.h"
#include "shared/services/toast_service.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

namespace vemora::test {

class RecordingToasts : public ToastService {
public:
    using ToastService::show;
    // The duration is dropped and the text kept, in call order. The using declaration above keeps
    // the base class's other show overloads callable, which this override would otherwise hide.
    void show(const QString& text, std::chrono::milliseconds) override { shown.append(text); }
    QStringList shown;
};

struct TemplateFixture {
    QTemporaryDir temp;
    BackendTestContext ctx;
    std::shared_ptr<RecordingToasts> toasts = std::make_shared<RecordingToasts>();
    std::shared_ptr<FakeFileSelector> files = std::make_shared<FakeFileSelector>();
    std::shared_ptr<RecordingUrlLauncher> launcher = std::make_shared<RecordingUrlLauncher>();
    std::shared_ptr<FakeUrlAudioPlayer> player = std::make_shared<FakeUrlAudioPlayer>();

    TemplateFixture()
    {
        StorageManager::setTemporaryDirectory(temp.path());
        // Created up front, because cacheFiles() lists this same folder.
        QDir(temp.path()).mkpath(QStringLiteral("download"));
        ctx.container.overrideWithValue<ToastService>(toastServiceProvider, toasts);
        ctx.container.overrideWithValue<FileSelector>(fileSelectorProvider, files);
        ctx.container.overrideWithValue<UrlLauncher>(urlLauncherProvider, launcher);
        ctx.container.overrideWithValue<UrlAudioPlayer>(urlAudioPlayerProvider, player);
    }
    Container& container() { return ctx.container; }
    QString url(const QString& path) const { return ctx.backend.baseUrl() + path; }
    // Files in the download cache.
    QStringList cacheFiles() const
    {
        return QDir(QDir(temp.path()).filePath(QStringLiteral("download"))).entryList(QDir::Files);
    }
};

} // namespace vemora::test
