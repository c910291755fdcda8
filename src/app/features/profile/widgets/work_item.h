#pragma once

#include "features/profile/models/work.h"
#include "shared/widgets/long_press.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace vemora {

class KeyText;

// What a WorkItem shows besides its work, and what its controls do. An
// action left empty leaves its button out ("去制作" is always there).
struct WorkItemConfig {
    bool showSelectMode = false;
    bool isSelected = false;
    std::optional<QString> speakerName;
    std::optional<QString> speakerAvatar;
    bool showActionButtons = true;
    std::function<void()> onSelect;
    std::function<void()> onLongPress;
    std::function<void()> onPlay;
    std::function<void()> onSend;
    std::function<void()> onDownload;
    std::function<void()> onShare;
    std::function<void()> onMake;
};

// The card of one work or draft: speaker, name with its play button, the
// script preview (four lines, a tap expands it), length and time, and the
// actions. In select mode a check mark leads and a tap anywhere selects.
// A long press (or the context-menu key) runs the long-press action; a press
// that moves a few pixels is a drag of the list instead.
class WorkItem : public QWidget {
    Q_OBJECT
public:
    WorkItem(Work work, WorkItemConfig config, QWidget* parent = nullptr);

    const Work& work() const { return m_work; }
    // Applies new inputs; the expanded flag stays.
    void setConfig(WorkItemConfig config);
    const WorkItemConfig& config() const { return m_config; }
    bool isExpanded() const { return m_expanded; }

    QAbstractButton* checkMark() const { return m_check; }
    QAbstractButton* playButton() const { return m_play; }
    QAbstractButton* actionButton(const QString& label) const;
    KeyText* preview() const { return m_preview; }
    QString speakerText() const;
    QString infoText() const;

    // How long a press must last to count as a long press.
    static constexpr int kLongPressMs = 500;
    // The accessible action that stands for the long press.
    static QString selectModeAction();
    // Runs an accessible action of the card (press, the long press, the menu).
    void runAccessibleAction(const QString& action);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();
    void showAvatar();
    void toggleExpanded();
    void longPress();
    void startPress(const QMouseEvent* event);

    Work m_work;
    WorkItemConfig m_config;
    bool m_expanded = false;
    bool m_longPressed = false;
    LongPress m_press;

    QAbstractButton* m_check = nullptr;
    QWidget* m_avatarBox = nullptr;
    QPointer<QWidget> m_avatar;
    std::optional<QString> m_shownAvatar;
    bool m_avatarShown = false;
    QLabel* m_speakerName = nullptr;
    QWidget* m_actions = nullptr;
    QAbstractButton* m_send = nullptr;
    QAbstractButton* m_download = nullptr;
    QAbstractButton* m_share = nullptr;
    QAbstractButton* m_make = nullptr;
    KeyText* m_title = nullptr;
    QAbstractButton* m_play = nullptr;
    KeyText* m_preview = nullptr;
    QLabel* m_length = nullptr;
    QLabel* m_time = nullptr;
};

// The bar of select mode: "取消" and "删除" (half transparent and inert while
// nothing is selected).
class BatchDeleteBottomBar : public QWidget {
    Q_OBJECT
public:
    BatchDeleteBottomBar(bool hasSelection, std::function<void()> onCancel, std::function<void()> onDelete,
                         QWidget* parent = nullptr);
    void setHasSelection(bool hasSelection);
    QAbstractButton* cancelButton() const { return m_cancel; }
    QAbstractButton* deleteButton() const { return m_delete; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* m_cancel = nullptr;
    QAbstractButton* m_delete = nullptr;
};

} // namespace vemora
