/*
 * Constructing the delegate applies its last-window answer to the whole Qt application.
 */
#include "app_delegate.h"

#include <QGuiApplication>

namespace vemora::host {

AppDelegate::AppDelegate(QObject* parent) : QObject(parent)
{
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}

} // namespace vemora::host
