/*
 * Stores the progress values; each setter emits changed() after storing, even when the new value
 * equals the old one.
 */
#include "features/device/providers/transfer_progress_values.h"

namespace vemora {

void TransferProgressValues::setPercent(int percent)
{
    m_percent = percent;
    emit changed();
}

void TransferProgressValues::setFileName(const QString& name)
{
    m_fileName = name;
    emit changed();
}

void TransferProgressValues::setStatus(const QString& status)
{
    m_status = status;
    emit changed();
}

} // namespace vemora
