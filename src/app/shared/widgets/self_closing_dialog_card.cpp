/*
 * Lets a card end its own dialog: scheduleClose() sets a flag that is not cleared again and books
 * a frame callback, and tryClose() then finishes the dialog or, while another one is on top, books
 * the next frame. m_frameCallback holds the pending booking, 0 for none.
 */
#include "shared/widgets/self_closing_dialog_card.h"

#include "shared/services/frame_ticker.h"
#include "shared/widgets/blur_dialog.h"

namespace vemora {

SelfClosingDialogCard::SelfClosingDialogCard(BlurDialog* dialog, std::shared_ptr<FrameTicker> ticker, QWidget* parent)
    : QWidget(parent), m_dialog(dialog), m_ticker(std::move(ticker))
{
}

SelfClosingDialogCard::~SelfClosingDialogCard()
{
    if (m_frameCallback != 0)
        m_ticker->cancelFrameCallback(m_frameCallback);
}

BlurDialog* SelfClosingDialogCard::dialog() const { return m_dialog; }

void SelfClosingDialogCard::scheduleClose()
{
    if (m_closing)
        return;
    m_closing = true;
    closeAtNextFrame();
}

void SelfClosingDialogCard::closeAtNextFrame()
{
    QPointer<SelfClosingDialogCard> self(this);
    m_frameCallback = m_ticker->scheduleFrameCallback([self] {
        if (self)
            self->tryClose();
    });
}

void SelfClosingDialogCard::tryClose()
{
    // This booking is spent; zero keeps the destructor from cancelling it.
    m_frameCallback = 0;
    if (!m_dialog)
        return;
    if (OverlayDialog::topmost(m_dialog->parentWidget()) == m_dialog) {
        m_dialog->finish({});
        return;
    }
    closeAtNextFrame();
}

} // namespace vemora
