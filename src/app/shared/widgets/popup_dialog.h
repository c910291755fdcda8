#pragma once

#include "shared/models/popup_info.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QPointer>

#include <memory>

class QScrollArea;

namespace vemora {

class Container;
class OverlayDialog;
class PictureLoader;
class Spinner;

// The picture of a popup, loaded through the picture loader: a
// placeholder with a small spinner while it loads, the application logo when
// it cannot be loaded. It is a button when it runs the popup's action.
class PopupImage : public QAbstractButton {
    Q_OBJECT
public:
    enum class State { loading, loaded, failed };

    PopupImage(std::shared_ptr<PictureLoader> loader, const QString& url, int width, QWidget* parent = nullptr);
    State state() const { return m_state; }
    QSize sizeHint() const override;

signals:
    void stateChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load(const QString& url);
    void settle(State state, const QPixmap& pixmap);
    std::shared_ptr<PictureLoader> m_loader;
    int m_width;
    State m_state = State::loading;
    QPixmap m_pixmap;
    QSize m_shape; // the picture's own dimensions (its pixmap is scaled to the width shown)
    Spinner* m_spinner = nullptr;
};

// The view of one popup: its picture with the close cross above it and,
// when the popup has a button text, the button below. The picture or the
// button runs the popup's action; the cross only closes.
class PopupDialog : public QWidget {
    Q_OBJECT
public:
    PopupDialog(PopupInfo info, Container& container, OverlayDialog* dialog, QSize screen);

    // Opens the popup over the page `anchor` sits on; completes when it
    // closes. Neither a tap beside it nor a back request closes it.
    static QCoro::Task<> showPopup(QWidget* anchor, Container& container, PopupInfo info);
    static OverlayDialog* open(QWidget* anchor, Container& container, const PopupInfo& info);

    // 420 on a screen wider than 520, else the screen's width less 16.
    static int contentWidth(int screenWidth);

    const PopupInfo& info() const { return m_info; }
    PopupImage* image() const { return m_image; }

    // Runs the popup's action, then closes the popup; an action that hands
    // over to another program closes it as it starts.
    QCoro::Task<> handleAction();

private:
    // Runs the action of `info`, logging what it throws.
    static QCoro::Task<> runLogged(Container& container, PopupInfo info);
    void fitToContent();
    PopupInfo m_info;
    Container& m_container;
    QPointer<OverlayDialog> m_dialog;
    QSize m_screen;
    PopupImage* m_image = nullptr;
    QWidget* m_column = nullptr;
    QScrollArea* m_scroll = nullptr;
    bool m_running = false;
};

} // namespace vemora
