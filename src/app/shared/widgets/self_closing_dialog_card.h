#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

namespace vemora {

class BlurDialog;
class FrameTicker;

// The card of a blur dialog that follows some work and closes itself once the
// work has ended: at the next frame, and only while it is the top dialog of
// its page (a popup over it delays the close until it has gone).
class SelfClosingDialogCard : public QWidget {
    Q_OBJECT
public:
    ~SelfClosingDialogCard() override;

    bool isClosing() const { return m_closing; }

protected:
    SelfClosingDialogCard(BlurDialog* dialog, std::shared_ptr<FrameTicker> ticker, QWidget* parent = nullptr);

    BlurDialog* dialog() const;
    // Closes the dialog from the next frame on; later calls change nothing.
    void scheduleClose();

private:
    void closeAtNextFrame();
    void tryClose();

    QPointer<BlurDialog> m_dialog;
    std::shared_ptr<FrameTicker> m_ticker;
    int m_frameCallback = 0;
    bool m_closing = false;
};

} // namespace vemora
