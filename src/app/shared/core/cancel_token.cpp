/*
 * Latches the first cancellation and its reason before emitting, so slots already see them.
 */
#include "shared/core/cancel_token.h"

namespace vemora {

void CancelToken::cancel(const QString& reason)
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    m_reason = reason;
    emit cancelled(reason);
}

} // namespace vemora
