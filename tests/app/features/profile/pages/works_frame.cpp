/*
 * Sets up the application's router in a test window, with the file dialogs, audio player and
 * editor page replaced by fakes. The constructor installs the overrides, starts the development
 * API, opens the home page and waits for authentication to be ready; a test then signs in, hands
 * its works to serve() and pushes pages. The list and delete handlers share one store, so a
 * deleted work is missing from the next list answer.
 */
#include "works_frame.h"

#include "fake_backend/dev_api_session.h"
#include "fake_backend/dubbing_routes.h"

#include "features/profile/providers/profile_provider.h"
#include "shared/core/router/app_routes.h"
#include "shared/services/file_selector_provider.h"
#include "shared/services/music_player.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/theme_installer.h"

#include <QDir>
#include <QJsonArray>

namespace vemora::test {

namespace {
const QString kWorks = QStringLiteral("/api/v1/dubbing-works");
const QByteArray kAudio = QByteArray("ID3") + QByteArray(3000, 'a');
} // namespace

// The callback uses files, player and editorExtras, so these must stay declared before frame,
// which is constructed with it.
WorksFrame::WorksFrame()
    : frame(ctx, [this](Container& c) {
          c.overrideWithValue<FileSelector>(fileSelectorProvider, files);
          c.overrideWithValue<UrlAudioPlayer>(urlAudioPlayerProvider, player);
          installProfileRefresh(c);
          // The route table with a stand-in editor in front of the real one.
          c.overrideWith(routerProvider, [this](Container& c) {
              auto router = std::make_shared<AppRouter>(c);
              router->addRoute({QStringLiteral("dubbing"), QStringLiteral("/dubbing"), AppRouter::Transition::none,
                                [this](AppRouter&, const RouteState& s) -> QWidget* {
                                    editorExtras.append(s.extra);
                                    auto* page = new QWidget;
                                    page->setObjectName(QStringLiteral("DubbingPage"));
                                    return page;
                                }});
              buildRouteTable(*router);
              return router;
          });
      })
{
    installTheme(AppTheme::lightTheme());
    QDir(frame.temporaryPath()).mkpath(QStringLiteral("download"));
    api = startDevApi(ctx.backend, 5);
    // Answers the audio addresses that work() builds, such as /files/work-w1.mp3.
    ctx.backend.onResponse("GET", QStringLiteral("/files/work-*"),
                           FakeResponse{200, {}, true, {{"Content-Type", "audio/mpeg"}}, kAudio});
    frame.attach();
    frame.router().go(QStringLiteral("/home"));
    auth = ctx.container.read(authProvider);
    // Without this wait a test's sign-in could overlap the start-up of authentication.
    runTask(auth->initialized());
}

// Leaves the pushed pages while the router, container and fakes they use still exist; the members
// are destroyed only after this body.
WorksFrame::~WorksFrame()
{
    frame.router().go(QStringLiteral("/home"));
    // The closed pages go away on the event loop.
    waitForPostedEvents(2);
}

void WorksFrame::signIn(const QString& phone)
{
    runTask(auth->loginWithPhoneCode(phone, QStringLiteral("123456")));
}

void WorksFrame::signOut() { runTask(auth->localLogout()); }

// The text defaults to one containing the name, while text_len is 12 whatever the text. Without
// audio the "audio_url" key is left out, not set empty.
QJsonObject WorksFrame::work(const QString& id, const QString& name, bool audio, const QString& text) const
{
    QJsonObject param{{"dubbing_name", name}, {"text", text.isEmpty() ? name + QStringLiteral("的文案") : text},
                      {"text_len", 12}, {"speaker_id", 1}};
    if (audio)
        param.insert("audio_url", ctx.backend.baseUrl() + QStringLiteral("/files/work-%1.mp3").arg(id));
    return {{"id", id}, {"status", "completed"}, {"param", param},
            {"created_at", "2026-03-01T08:30:00Z"}, {"updated_at", "2026-03-02T09:00:00Z"}};
}

QJsonObject WorksFrame::draft(const QString& id, const QString& name, const QString& text) const
{
    QJsonObject d = work(id, name, false, text);
    // Replaces the "completed" set by work(), so only requests for drafts list it.
    d.insert("status", "draft");
    return d;
}

// Swaps the contents of the shared list and registers the handlers anew, which also ends an error
// answer a test has put on the list route.
void WorksFrame::serve(QList<QJsonObject> works)
{
    *m_store = std::move(works);
    auto store = m_store;
    ctx.backend.on("GET", kWorks, [store](const FakeExchangePtr& ex) {
        const QUrlQuery& q = ex->request().query;
        const QString status = q.queryItemValue("status");
        // Full decoding is needed because the default form can leave escapes such as %25 in the
        // keyword.
        const QString keyword = q.queryItemValue("keyword", QUrl::FullyDecoded);
        QJsonArray matching;
        for (const QJsonObject& w : std::as_const(*store)) {
            const QJsonObject p = w.value("param").toObject();
            if (w.value("status").toString() != status)
                continue;
            if (!keyword.isEmpty() && !p.value("dubbing_name").toString().contains(keyword, Qt::CaseInsensitive)
                && !p.value("text").toString().contains(keyword, Qt::CaseInsensitive))
                continue;
            matching.append(w);
        }
        // Pages are cut after filtering, so the cursor runs over the matches alone.
        ex->respond(FakeResponse::json(200, cursorPage(matching, q)));
    });
    // failDeletes is read at each request, so a test may fill it after serve().
    ctx.backend.on("DELETE", kWorks + QStringLiteral("/*"), [this, store](const FakeExchangePtr& ex) {
        // The extra 1 skips the slash: /api/v1/dubbing-works/w2 gives "w2".
        const QString id = ex->request().path.mid(kWorks.size() + 1);
        if (failDeletes.contains(id)) {
            ex->respond(FakeResponse::error(500, "internal_server_error", "删除出错"));
            return;
        }
        store->removeIf([&](const QJsonObject& w) { return w.value("id").toString() == id; });
        ex->respond(FakeResponse::json(200, QJsonObject{}));
    });
}

// Counts from the start of the frame, so tests compare with a number taken earlier.
int WorksFrame::listRequests() const { return int(ctx.backend.requests(kWorks).size()); }

QImage WorksFrame::shot()
{
    QCoreApplication::processEvents();
    return window()->grab().toImage();
}

} // namespace vemora::test
