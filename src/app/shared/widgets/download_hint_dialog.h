#pragma once

#include <QCoro/QCoroTask>

#include <memory>

class QWidget;

namespace vemora {

class AppPreferences;

// Warns that a download uses up a dubbing. True at once when the user chose
// not to be asked again; otherwise true only from "确认下载".
class DownloadHintDialog {
public:
    static QCoro::Task<bool> show(QWidget* anchor, std::shared_ptr<AppPreferences> preferences);
};

} // namespace vemora
