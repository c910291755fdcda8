#pragma once

#include "fake_backend/backend_test_context.h"
#include "fake_platform/fake_file_selector.h"
#include "fake_platform/fake_url_audio_player.h"
#include "features/auth/providers/auth_provider.h"
#include "frame_fixture.h"
#include "qcoro_test_helpers.h"
#include "shared/core/router/app_router.h"
#include "widget_lookup.h"

#include <QAbstractButton>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <any>
#include <memory>

namespace vemora::devbackend {
class DevApi;
}

namespace vemora::test {

// The application's router in a window over the development API on a fake
// backend, with a works store of the test's own on the works resource, the
// fake file dialogs and the fake audio player.
class WorksFrame {
public:
    WorksFrame();
    ~WorksFrame();

    void signIn(const QString& phone = QStringLiteral("13800138000"));
    void signOut();

    // The works and drafts the works resource serves (GET by status, keyword
    // and cursor; DELETE by id, failing for the ids in `failDeletes`).
    void serve(QList<QJsonObject> works);
    QList<QJsonObject>& stored() { return *m_store; }
    QSet<QString> failDeletes;
    // A finished work (with audio unless `audio` is false) or a draft.
    QJsonObject work(const QString& id, const QString& name, bool audio = true, const QString& text = {}) const;
    QJsonObject draft(const QString& id, const QString& name, const QString& text = {}) const;
    int listRequests() const;

    AppRouter& router() { return frame.router(); }
    Container& container() { return ctx.container; }
    QWidget* window() { return &frame.window(); }
    template<typename T>
    T* top()
    {
        return frame.top<T>();
    }
    template<typename T>
    T* waitTop(int ms = 5000)
    {
        return QTest::qWaitFor([&] { return top<T>() != nullptr; }, ms) ? top<T>() : nullptr;
    }
    bool toasted(const QString& message, int ms = 8000)
    {
        return QTest::qWaitFor([&] { return frame.toasts().contains(message); }, ms);
    }
    // The first visible button under `root` whose text, accessible name or object name is `name`.
    static QAbstractButton* button(QWidget* root, const QString& name) { return visibleButton(root, name); }
    static bool click(QWidget* root, const QString& name) { return clickVisibleButton(root, name); }
    QImage shot();

    BackendTestContext ctx;
    std::unique_ptr<devbackend::DevApi> api;
    std::shared_ptr<FakeFileSelector> files = std::make_shared<FakeFileSelector>();
    std::shared_ptr<FakeUrlAudioPlayer> player = std::make_shared<FakeUrlAudioPlayer>();
    // What the stand-in editor (route "dubbing", a page named "DubbingPage")
    // was opened with, in order.
    QList<std::any> editorExtras;
    FrameFixture frame;
    std::shared_ptr<AuthNotifier> auth;

private:
    std::shared_ptr<QList<QJsonObject>> m_store = std::make_shared<QList<QJsonObject>>();
};

} // namespace vemora::test
