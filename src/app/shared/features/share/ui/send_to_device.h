#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace vemora {

class Container;

// Sends finished audio to the voice box: downloads `audioUrl` behind the
// download dialog over `context` into a copy named `fileName`, then opens the
// send page with it (its result is not used). A failed download toasts
// "下载音频失败，请检查网络后重试". `stillShown` tells whether the view that
// asked is still there when the download ends; if not, nothing follows.
QCoro::Task<> sendWorkToDevice(QWidget* context, Container& container, QString audioUrl, QString fileName,
                               std::function<bool()> stillShown);

} // namespace vemora
