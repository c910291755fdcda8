#pragma once

#include "features/profile/models/work.h"
#include "features/speaker/models/speaker.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace vemora {

class AppRouter;
class SpeakerNotifier;
class WorkListNotifier;
struct SpeakerState;

// Picks finished works of the account to put on a voice box. Closes with the
// ticked works (a QList<Work>, in the list's order) or, going back, with none.
class SelectWorksPage : public QWidget {
    Q_OBJECT
public:
    explicit SelectWorksPage(AppRouter& router, QWidget* parent = nullptr);

    const QStringList& selectedIds() const { return m_selectedIds; }
    // What the content shows: "loading", "error", "empty" or "list".
    QString showing() const { return m_showing; }

    // The cached speaker of `speakerId`; none without an id or when none is cached.
    static std::optional<Speaker> findSpeaker(const SpeakerState& state, std::optional<qint64> speakerId);

private:
    bool isShown() const;
    QCoro::Task<> start();
    void toggle(const QString& id);
    void confirm();
    void render();
    void renderList();
    QWidget* buildWorkList();
    QWidget* buildWorkItem(const Work& work, const SpeakerState& speakers);
    QWidget* buildBottomButton();

    QPointer<AppRouter> m_router;
    std::shared_ptr<WorkListNotifier> m_works;
    std::shared_ptr<SpeakerNotifier> m_speakers;
    QStringList m_selectedIds; // a set, in the order ticked
    QString m_showing;

    QStackedWidget* m_stack = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_messageView = nullptr;
    QWidget* m_listView = nullptr;
    QVBoxLayout* m_cards = nullptr;
    QPushButton* m_confirm = nullptr;
};

} // namespace vemora
