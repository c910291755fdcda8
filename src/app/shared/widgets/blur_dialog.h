#pragma once

#include "shared/widgets/overlay_dialog.h"

#include <functional>
#include <optional>

namespace vemora {

// The modal layer of showBlurDialog: the page behind is blurred (sigma 5 x a)
// and dimmed with the on-surface colour at 0.3 x a while the dialog fades in with a.
class BlurDialog : public OverlayDialog {
    Q_OBJECT
public:
    explicit BlurDialog(QWidget* anchor);

protected:
    void paintBackdrop(QPainter& painter) override;
    void changeEvent(QEvent* event) override;

private:
    // Pictures the page beneath (without this dialog) and blurs it.
    void takeSnapshot();
    QPixmap m_blurred;
    bool m_snapshotDue = false;
};

// A card with rounded corners in the dialog colour, the common look of the blur dialogs.
QWidget* makeDialogCard(int width = 300);

// Shows the view made by `builder` in a BlurDialog and completes with the
// result the view closes it with (BlurDialog::finish(T)), or nothing.
template<typename T>
QCoro::Task<std::optional<T>> showBlurDialog(QWidget* anchor, std::function<QWidget*(BlurDialog*)> builder)
{
    auto* dialog = new BlurDialog(anchor);
    QWidget* content = builder(dialog);
    co_return co_await openForResult<T>(dialog, content);
}

} // namespace vemora
