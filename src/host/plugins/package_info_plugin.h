/*
 * Answers the version query with the application version held by QCoreApplication, read again at
 * each call.
 */
#pragma once

#include "platform/host_info.h"

#include <QCoreApplication>
#include <QObject>

namespace vemora::host {

class PackageInfoPlugin : public QObject, public PackageInfoService {
    Q_OBJECT
public:
    using QObject::QObject;
    QString version() override { return QCoreApplication::applicationVersion(); }
};

} // namespace vemora::host
