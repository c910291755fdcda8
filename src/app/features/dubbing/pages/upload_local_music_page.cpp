/*
 * Lets the user pick audio files, search and tick them, and upload the ticked ones. The
 * constructor builds the fixed widgets, then a zero timer starts loadLocalMusic(), whose file
 * dialog fills m_musicFiles. That list is the one source for ticks: the rows, the search and the
 * upload all refer to files by their position in it. Handlers change the members first and then
 * call render(), or renderButton() when only a tick changed. Both coroutines test their PageGuard
 * after a wait, because the page can be gone by the time they resume.
 */
#include "features/dubbing/pages/upload_local_music_page.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"
#include "shared/widgets/svg_icon.h"

#include "features/dubbing/providers/user_music_provider.h"
#include "features/dubbing/widgets/music_list_item.h"
#include "features/dubbing/widgets/music_search_box.h"
#include "features/dubbing/widgets/upload_progress_dialog.h"
#include "platform/file_selector.h"
#include "shared/services/file_selector_provider.h"
#include "shared/services/music_player.h"
#include "shared/services/toast_service.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/spinner.h"
#include "shared/widgets/surface_card.h"
#include "utils/logger.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace vemora {

namespace {

// The values are indexes into m_body, so their order must stay the order in which the constructor
// adds the pages to it.
enum BodyPage { loadingPage, errorPage, emptyPage, listPage };

// Plain text is forced because titles and artists come from the picked files: QLabel would
// otherwise guess the format and could render a title such as "<b>x</b>" as markup. The label has
// no parent until a layout takes it.
QLabel* plainLabel(const QString& text, const char* objectName = nullptr, const char* role = nullptr)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    if (objectName)
        label->setObjectName(QString::fromLatin1(objectName));
    if (role)
        label->setProperty("textRole", QString::fromLatin1(role));
    return label;
}

// One picked file: the tick mark, the title over the artist and size, and the
// preview button at the right. A tap anywhere but the preview button ticks or
// unticks the file.
class LocalMusicRow : public QAbstractButton {
public:
    LocalMusicRow(const LocalMusicFile& file, std::shared_ptr<MusicPlayer> player, QWidget* parent = nullptr)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("localMusicRow"));
        setCheckable(true);
        // Set while nobody is connected yet; renderList() connects to toggled only after the row
        // is built, so this does not count as a user's tick.
        setChecked(file.isSelected);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(file.title());
        setAccessibleDescription(file.metadataText());
        setMinimumHeight(64);
        auto* layout = new QHBoxLayout(this);
        // The left margin of 48 keeps the texts clear of the mark, which paintEvent() draws from x
        // = 16 to x = 38.
        layout->setContentsMargins(48, 8, 4, 8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_title = plainLabel(QString(), "rowTitle");
        m_meta = plainLabel(QString(), "rowMeta", "subdued");
        // The full texts are kept apart from the labels, which hold only the shortened form.
        // Cutting from the label's own text would never bring characters back when the row grows
        // wider.
        m_titleText = file.title();
        m_metaText = file.metadataText();
        for (QLabel* l : {m_title, m_meta}) {
            // Lets a press on the texts through to the row, so that it ticks the file.
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            l->setMinimumWidth(20);
            // With the Ignored policy a long title neither widens the row nor pushes the play
            // button out; the label takes the width that is left and resizeEvent() cuts the text
            // to it.
            l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            texts->addWidget(l);
        }
        layout->addLayout(texts, 1);
        m_play = new MusicPlayButton(std::move(player), file.song.uri, true);
        m_play->setObjectName(QStringLiteral("rowPlayButton"));
        layout->addWidget(m_play);
    }

    MusicPlayButton* playButton() const { return m_play; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QAbstractButton::resizeEvent(event);
        // One line each, cut with an ellipsis.
        m_title->setText(m_title->fontMetrics().elidedText(m_titleText, Qt::ElideRight, m_title->width()));
        m_meta->setText(m_meta->fontMetrics().elidedText(m_metaText, Qt::ElideRight, m_meta->width()));
    }

    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& colors = AppTheme::current().colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A circle of 22 px, centred vertically: in a row 64 px high it spans y = 21 to y = 43.
        const QRectF mark(16, height() / 2.0 - 11, 22, 22);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            // During an upload the rows are disabled, so ticked files show their mark in the muted
            // colour.
            p.setBrush(isEnabled() ? colors.primary : colors.onSurfaceVariant);
            p.drawEllipse(mark);
            QPen tick(colors.onPrimary, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(tick);
            QPainterPath path;
            // The tick is two strokes measured from the circle. With the circle at x = 16 and its
            // centre at y = 32, they run from (22, 32) down to (26, 36) and up to (33, 28).
            path.moveTo(mark.left() + 6, mark.center().y());
            path.lineTo(mark.left() + 10, mark.center().y() + 4);
            path.lineTo(mark.right() - 5, mark.center().y() - 4);
            p.drawPath(path);
        } else {
            p.setPen(QPen(colors.outline, 1.5));
            p.setBrush(Qt::NoBrush);
            // Drawn 1 px inside, since half of the 1.5 px pen falls outside the path and would
            // leave the 22 px square.
            p.drawEllipse(mark.adjusted(1, 1, -1, -1));
        }
    }

private:
    QLabel* m_title;
    QLabel* m_meta;
    QString m_titleText;
    QString m_metaText;
    MusicPlayButton* m_play;
};

} // namespace

// Suffixes without a dot, handed as they are to the file dialog's filter in loadLocalMusic(). The
// list is a function static, so the returned reference stays valid.
const QStringList& UploadLocalMusicPage::extensions()
{
    static const QStringList list{QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("aac"),
                                  QStringLiteral("m4a"), QStringLiteral("flac"), QStringLiteral("ogg"),
                                  QStringLiteral("wma")};
    return list;
}

UploadLocalMusicPage::UploadLocalMusicPage(AppRouter& router, QWidget* parent) : QWidget(parent), m_router(&router)
{
    setObjectName(QStringLiteral("UploadLocalMusicPage"));
    setAutoFillBackground(true);
    Container& c = router.container();
    // Kept as a shared pointer so that the destructor can stop the preview without going through
    // m_router, which may be null by then.
    m_musicPlayer = c.read(musicPlayerProvider);
    m_toasts = c.read(toastServiceProvider);

    PageGuard self(this, m_router);
    QVBoxLayout* layout = addAppBarColumn(this, QStringLiteral("选择本地音乐"), [self] {
        if (self)
            self->leave();
    });

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 12, 16, 4);
    m_search = new MusicSearchBox;
    m_search->setCloseOnBlanks(true);
    searchRow->addWidget(m_search);
    layout->addLayout(searchRow);
    // Each edit filters anew: the keyword is stored first because render() reads it through
    // filteredIndexes().
    connect(m_search, &MusicSearchBox::textEdited, this, [this](const QString& text) {
        m_searchKeyword = text;
        render();
    });
    connect(m_search, &MusicSearchBox::closeClicked, this, [this] { clearSearch(); });

    m_body = new QStackedWidget;
    // Loading.
    auto* loading = new QWidget;
    auto* ll = new QVBoxLayout(loading);
    ll->addStretch();
    ll->addWidget(new Spinner, 0, Qt::AlignHCenter);
    ll->addSpacing(16);
    auto* scanning = plainLabel(QStringLiteral("正在扫描本地音乐..."), "loadingText", "subdued");
    scanning->setAlignment(Qt::AlignCenter);
    ll->addWidget(scanning);
    ll->addStretch();
    m_body->addWidget(loading);
    // Error.
    auto* error = new QWidget;
    auto* el = new QVBoxLayout(error);
    el->setContentsMargins(24, 0, 24, 0);
    el->addStretch();
    auto* errorIcon = new SvgIconView(QStringLiteral(":/assets/svgs/ic_warning.svg"), 64);
    errorIcon->setObjectName(QStringLiteral("errorIcon"));
    el->addWidget(errorIcon, 0, Qt::AlignHCenter);
    m_error = plainLabel(QString(), "errorText");
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    el->addWidget(m_error);
    auto* retry = new QPushButton(QStringLiteral("重试"));
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setProperty("buttonStyle", QStringLiteral("text"));
    // Runs the whole load again, so the file dialog opens once more and the error text gives way
    // to the loading page.
    connect(retry, &QPushButton::clicked, this, [this] { loadLocalMusic(); });
    el->addWidget(retry, 0, Qt::AlignHCenter);
    el->addStretch();
    m_body->addWidget(error);
    // Empty.
    auto* empty = new QWidget;
    auto* yl = new QVBoxLayout(empty);
    yl->addStretch();
    auto* emptyIcon = new SvgIconView(QStringLiteral(":/assets/svgs/ic_music_off.svg"), 64);
    emptyIcon->setObjectName(QStringLiteral("emptyIcon"));
    yl->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    auto* none = plainLabel(QStringLiteral("未找到本地音乐"), "emptyText");
    none->setAlignment(Qt::AlignCenter);
    yl->addWidget(none);
    auto* hint = plainLabel(QStringLiteral("请确保设备上有音乐文件"), "emptyHint", "subdued");
    hint->setAlignment(Qt::AlignCenter);
    yl->addWidget(hint);
    yl->addStretch();
    m_body->addWidget(empty);
    // The list.
    m_listPage = new QWidget;
    auto* lp = new QVBoxLayout(m_listPage);
    lp->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    setUpListScrollArea(scroll, QStringLiteral("localMusicList"));
    auto* content = new QWidget;
    auto* cl = new QVBoxLayout(content);
    cl->setContentsMargins(16, 8, 16, 16);
    m_listCard = new SurfaceCard; // the card the rows sit in
    m_listCard->setObjectName(QStringLiteral("localMusicCard"));
    m_rows = new QVBoxLayout(m_listCard);
    m_rows->setContentsMargins(0, 4, 0, 4);
    m_rows->setSpacing(0);
    cl->addWidget(m_listCard);
    // Takes the spare height, so that a card with few rows keeps its own height instead of
    // stretching over the page.
    cl->addStretch();
    scroll->setWidget(content);
    lp->addWidget(scroll, 1);
    // Shares the list page with the scroll area. renderList() shows exactly one of the two, so
    // each gets the full height in turn.
    m_noMatch = plainLabel(QStringLiteral("未找到匹配的音乐"), "noMatchText", "subdued");
    m_noMatch->setAlignment(Qt::AlignCenter);
    lp->addWidget(m_noMatch, 1);
    m_body->addWidget(m_listPage);
    layout->addWidget(m_body, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 8, 16, 16);
    m_upload = new QPushButton;
    m_upload->setObjectName(QStringLiteral("uploadButton"));
    m_upload->setMinimumHeight(44);
    connect(m_upload, &QPushButton::clicked, this, [this] { uploadFiles(); });
    bottom->addWidget(m_upload);
    layout->addLayout(bottom);

    // m_isLoading starts as true, so this first call shows the loading page; it also gives the
    // upload button its text, which it has not had until now.
    render();
    // The file dialog opens as soon as the page is on the stack.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->loadLocalMusic();
    });
}

// Also covers the ways out that do not pass through leave(), such as a cancelled file dialog.
UploadLocalMusicPage::~UploadLocalMusicPage()
{
    // Leaving the page ends any preview of a picked file.
    detach(m_musicPlayer->stop());
}

bool UploadLocalMusicPage::isShown() const { return pageShown(this, m_router); }

// Goes through leave(), so that going back gives the same answer as the app bar's button.
bool UploadLocalMusicPage::onBackRequest()
{
    leave();
    return true;
}

// Closes the page with its answer: true once any upload has succeeded, otherwise an empty value.
// Does nothing when the router no longer exists.
void UploadLocalMusicPage::leave()
{
    if (!m_router)
        return;
    detach(m_musicPlayer->stop());
    // The picker refreshes its list whenever something was uploaded.
    m_router->remove(this, m_anyUploaded ? std::any(true) : std::any());
}

// Ends in one of three ways: an exception shows the error page with its text, a cancelled or empty
// choice closes the page, and a choice replaces m_musicFiles. If the page is no longer shown after
// the dialog, no member is touched.
QCoro::Task<> UploadLocalMusicPage::loadLocalMusic()
{
    PageGuard self(this, m_router);
    m_isLoading = true;
    m_errorMessage.reset();
    render();
    // Held in the coroutine's own frame, so the selector lives until the dialog has answered.
    std::shared_ptr<FileSelector> selector = m_router->container().read(fileSelectorProvider);
    std::optional<QStringList> picked;
    try {
        QList<FileTypeFilter> filters{FileTypeFilter{QStringLiteral("音频"), extensions()}};
        picked = co_await selector->openFiles(QStringLiteral("选择音乐"), filters);
    } catch (const std::exception& e) {
        if (!self.shown())
            co_return;
        m_isLoading = false;
        m_errorMessage = QStringLiteral("选择文件失败：") + QString::fromUtf8(e.what());
        render();
        co_return;
    }
    if (!self.shown())
        co_return;
    if (!picked || picked->isEmpty()) {
        m_router->remove(this);
        co_return;
    }
    QList<LocalMusicFile> files;
    // Empty paths are dropped. If nothing else was picked, m_musicFiles ends up empty and render()
    // shows the empty page.
    for (const QString& path : std::as_const(*picked))
        if (!path.isEmpty())
            files.append(LocalMusicFile::fromPath(path));
    m_musicFiles = files;
    m_isLoading = false;
    render();
}

// Returns positions in m_musicFiles, not copies, so a row found by a search still ticks the right
// file. Case is ignored on both sides: the keyword "LO" finds the title "Hello". An empty keyword
// returns every position.
QList<int> UploadLocalMusicPage::filteredIndexes() const
{
    QList<int> out;
    const QString keyword = m_searchKeyword.toLower();
    for (int i = 0; i < m_musicFiles.size(); ++i) {
        const LocalMusicFile& f = m_musicFiles.at(i);
        if (keyword.isEmpty() || f.title().toLower().contains(keyword) || f.artist().toLower().contains(keyword))
            out.append(i);
    }
    return out;
}

// Looks at the whole list, not at what the search shows. With five files ticked and a search that
// shows two of them, the button still says five and all five are uploaded.
QList<int> UploadLocalMusicPage::selectedIndexes() const
{
    QList<int> out;
    for (int i = 0; i < m_musicFiles.size(); ++i)
        if (m_musicFiles.at(i).isSelected)
            out.append(i);
    return out;
}

// The only place where a user's tick reaches m_musicFiles. It is refused during an upload, because
// uploadFiles() works from positions it collected at the start. Only the button is rendered again,
// so the clicked row and the scroll position stay.
void UploadLocalMusicPage::toggleSelection(int index)
{
    if (m_isUploading || index < 0 || index >= m_musicFiles.size())
        return;
    m_musicFiles[index].isSelected = !m_musicFiles[index].isSelected;
    renderButton();
}

// The stored keyword is emptied along with the field, since filtering reads m_searchKeyword and
// not the field's text.
void UploadLocalMusicPage::clearSearch()
{
    m_searchKeyword.clear();
    m_search->clear();
    render();
}

// Picks the body page by priority: loading, then error, then empty, then the list. Rows are
// rebuilt only in the last case.
void UploadLocalMusicPage::render()
{
    m_search->setVisible(!m_musicFiles.isEmpty() || !m_searchKeyword.isEmpty());
    if (m_isLoading) {
        m_body->setCurrentIndex(loadingPage);
    } else if (m_errorMessage) {
        m_error->setText(*m_errorMessage);
        m_body->setCurrentIndex(errorPage);
    } else if (m_musicFiles.isEmpty()) {
        m_body->setCurrentIndex(emptyPage);
    } else {
        m_body->setCurrentIndex(listPage);
        renderList();
    }
    renderButton();
}

void UploadLocalMusicPage::renderList()
{
    // takeAt() hands over the layout item, which must be deleted here, but the item does not own
    // its widget. The widget goes by deleteLater(), so a row still handling an event is not
    // destroyed under it.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    const QList<int> shown = filteredIndexes();
    const bool noMatch = !m_searchKeyword.isEmpty() && shown.isEmpty();
    m_noMatch->setVisible(noMatch);
    // Found by the name the constructor gives to setUpListScrollArea(); the two strings must stay
    // equal, or findChild() returns null.
    m_listPage->findChild<QScrollArea*>(QStringLiteral("localMusicList"))->setVisible(!noMatch);
    for (int index : shown) {
        auto* row = new LocalMusicRow(m_musicFiles.at(index), m_musicPlayer);
        row->setEnabled(!m_isUploading);
        row->playButton()->setEnabled(true);
        // The position in the picked files, not in what the search shows.
        // The checked state, which a click and assistive technology's toggle both change.
        connect(row, &QAbstractButton::toggled, this, [this, index, row](bool on) {
            // A click on an unticked file arrives with on = true while the file says false, so the
            // file is flipped. The line after it then changes nothing. If toggleSelection()
            // refused, it sets the row back, and the second toggled signal this causes already
            // agrees with the file, so it ends there.
            if (on != m_musicFiles.at(index).isSelected)
                toggleSelection(index);
            row->setChecked(m_musicFiles.at(index).isSelected);
        });
        m_rows->addWidget(row);
    }
}

void UploadLocalMusicPage::renderButton()
{
    const int selected = selectedIndexes().size();
    if (m_isUploading)
        m_upload->setText(QStringLiteral("上传中..."));
    else if (selected > 0)
        m_upload->setText(QStringLiteral("确认上传 (%1首)").arg(selected));
    else
        m_upload->setText(QStringLiteral("请选择音乐"));
    m_upload->setEnabled(selected > 0 && !m_isUploading);
    // The style sheet does not follow a changed dynamic property by itself, so the button is
    // polished again, and only when the value really changes.
    if (m_upload->property("busy").toBool() != m_isUploading) {
        m_upload->setProperty("busy", m_isUploading);
        m_upload->style()->unpolish(m_upload);
        m_upload->style()->polish(m_upload);
    }
    for (auto* row : m_listCard->findChildren<LocalMusicRow*>())
        row->setEnabled(!m_isUploading);
}

// Uploads the ticked files one at a time. A file that fails does not stop the run; a closed
// progress dialog or a page no longer shown does, before the next file starts.
QCoro::Task<> UploadLocalMusicPage::uploadFiles()
{
    const QList<int> selected = selectedIndexes();
    if (selected.isEmpty() || m_isUploading)
        co_return;
    PageGuard self(this, m_router);
    // Set before the first wait, so a second click returns at the check above, and ticks cannot
    // change while the run lasts.
    m_isUploading = true;
    m_errorMessage.reset();
    render();
    std::shared_ptr<UploadProgressController> controller = UploadProgressDialog::show(this);
    std::shared_ptr<UserMusicNotifier> notifier = m_router->container().read(userMusicProvider);
    const int n = selected.size();
    int successes = 0;
    QList<int> failed;
    QList<int> uploaded;
    for (int i = 0; i < n; ++i) {
        // The page is tested first, because the lines below read m_musicFiles, which is gone with
        // the page.
        if (!self.shown() || controller->isClosed())
            break;
        // A copy, so that name and path do not depend on the page's list during the wait.
        const LocalMusicFile file = m_musicFiles.at(selected.at(i));
        const QString path = file.song.uri;
        if (!QFileInfo::exists(path)) {
            uploaded.append(selected.at(i)); // gone from disk: nothing left to retry
            continue;
        }
        const QString name = file.song.title.isEmpty() ? QStringLiteral("未知歌曲") : file.song.title;
        const QString suffix = QFileInfo(path).suffix();
        // The name sent is built from the title, with the suffix of the file on disk: title "Rain"
        // at "/m/01.mp3" gives "Rain.mp3".
        const QString fileName = suffix.isEmpty() ? name : name + QLatin1Char('.') + suffix;
        std::function<void(double)> onProgress = [controller, i, n](double p) {
            // Turns one file's share into that of the whole run: with four files, the second one
            // (i = 1) half done gives (1 + 0.5) / 4 = 0.375.
            controller->updateProgress((i + p) / n);
        };
        std::optional<UserBgm> track;
        try {
            track = co_await notifier->upload(name, fileName, path, onProgress);
        } catch (const std::exception& e) {
            // The exception ends here; track stays empty, so the file is counted as failed below
            // and the loop goes on.
            log.w(QStringLiteral("[UploadLocalMusic] upload failed: ") + QString::fromUtf8(e.what()));
        }
        if (track) {
            ++successes;
            uploaded.append(selected.at(i));
        } else {
            failed.append(selected.at(i));
        }
        // Moves the bar to the end of this file's share even when it failed: after the second of
        // four files it stands at 0.5.
        if (!controller->isClosed())
            controller->updateProgress(double(i + 1) / n);
    }
    // Comes before the check for the page, so the progress dialog is closed even when the page has
    // gone.
    controller->close();
    if (!self.shown())
        co_return;
    // Never set back, so a later run in which everything fails still lets leave() answer true.
    if (successes > 0)
        m_anyUploaded = true;
    m_isUploading = false;
    if (successes > 0 && failed.isEmpty()) {
        leave();
        co_return;
    }
    // If files 0, 1 and 2 were ticked and 1 failed, 0 and 2 lose their ticks and the button then
    // offers one file.
    if (successes > 0) {
        // Stay with only the files that failed ticked, so that a second run retries them.
        for (int index : std::as_const(uploaded))
            m_musicFiles[index].isSelected = false;
    }
    render();
    m_toasts->show(QStringLiteral("上传失败，请重试"), std::chrono::seconds(4));
}

} // namespace vemora
