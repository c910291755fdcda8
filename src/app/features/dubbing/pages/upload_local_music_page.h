#pragma once

#include "features/dubbing/models/local_music_file.h"
#include "shared/core/router/app_router.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace vemora {

class MusicPlayer;
class MusicSearchBox;
class ToastService;

// Picks local audio files, lists them with a search, and uploads the ticked
// ones one after another to the user's own music under a progress dialog.
// Answers true when it closes after a run in which any file was uploaded.
class UploadLocalMusicPage : public QWidget, public BackRequestHandler {
    Q_OBJECT
public:
    explicit UploadLocalMusicPage(AppRouter& router, QWidget* parent = nullptr);
    ~UploadLocalMusicPage() override;

    bool onBackRequest() override;

    const QList<LocalMusicFile>& musicFiles() const { return m_musicFiles; }
    bool isUploading() const { return m_isUploading; }
    // The file types the file dialog offers, in order.
    static const QStringList& extensions();

private:
    QCoro::Task<> loadLocalMusic();
    QCoro::Task<> uploadFiles();
    void toggleSelection(int index);
    void clearSearch();
    void leave();
    QList<int> filteredIndexes() const;
    QList<int> selectedIndexes() const;
    void render();
    void renderList();
    void renderButton();
    bool isShown() const;

    QPointer<AppRouter> m_router;
    std::shared_ptr<MusicPlayer> m_musicPlayer;
    std::shared_ptr<ToastService> m_toasts;
    QList<LocalMusicFile> m_musicFiles;
    bool m_isLoading = true;
    bool m_isUploading = false;
    std::optional<QString> m_errorMessage;
    QString m_searchKeyword;
    bool m_anyUploaded = false;

    MusicSearchBox* m_search = nullptr;
    QStackedWidget* m_body = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_listPage = nullptr;
    QWidget* m_listCard = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_noMatch = nullptr;
    QPushButton* m_upload = nullptr;
};

} // namespace vemora
