/*
 * Keeps the process-wide list of accessibility factories and hands each to Qt once; a null or
 * already listed function pointer changes nothing.
 */
#include "shared/widgets/accessible_factory.h"

namespace vemora {

namespace {
QList<QAccessible::InterfaceFactory>& factories()
{
    static QList<QAccessible::InterfaceFactory> installed;
    return installed;
}
} // namespace

void installAccessibleFactory(QAccessible::InterfaceFactory factory)
{
    if (!factory || factories().contains(factory))
        return;
    factories().append(factory);
    QAccessible::installFactory(factory);
}

QList<QAccessible::InterfaceFactory> installedAccessibleFactories() { return factories(); }

} // namespace vemora
