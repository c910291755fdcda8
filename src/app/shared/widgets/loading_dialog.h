#pragma once

#include <QString>

class QWidget;

namespace vemora {

// A plain blocking spinner. The back gesture does not close it; the caller
// closes it with the router's pop when its work is done.
class LoadingDialog {
public:
    static void show(QWidget* anchor, const QString& msg = QStringLiteral("加载中..."));
};

} // namespace vemora
