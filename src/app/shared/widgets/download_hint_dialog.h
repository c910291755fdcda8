#pragma once

#include <QCoro/QCoroTask>

class QWidget;

namespace vemora {

class Container;

// Warns that a download uses up a dubbing. True at once when the user chose
// not to be asked again; otherwise true only from "确认下载".
class DownloadHintDialog {
public:
    static QCoro::Task<bool> show(QWidget* anchor, Container& container);
};

} // namespace vemora
