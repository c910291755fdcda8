#pragma once

#include <QWidget>

#include <functional>

namespace vemora {

// Shown when a scan found nothing in time: an optional header, the picture,
// "扫描失败", the message and the button "重新扫描".
class ScanFailedView : public QWidget {
    Q_OBJECT
public:
    ScanFailedView(const QString& message, std::function<void()> onRetry, QWidget* header = nullptr,
                   QWidget* parent = nullptr);
};

} // namespace vemora
