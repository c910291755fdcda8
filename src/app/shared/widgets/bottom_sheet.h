#pragma once

#include "shared/widgets/overlay_dialog.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace vemora {

// A modal sheet docked at the bottom of the page, full width, over a 20 %
// black scrim. A tap on the scrim or a back request closes it.
class BottomSheet : public OverlayDialog {
    Q_OBJECT
public:
    explicit BottomSheet(QWidget* anchor);

    // Docks the content at the bottom; its height is its size hint.
    void dock();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// Shows the view made by `builder` in a bottom sheet; completes when it has closed.
QCoro::Task<> showBottomSheet(QWidget* anchor, std::function<QWidget*(BottomSheet*)> builder);

} // namespace vemora
