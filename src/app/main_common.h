#pragma once

#include <QCoro/QCoroTask>

class QWidget;

namespace vemora {

class Container;
class PluginRegistry;

// Entry of the application library: sets the environment and runs mainCommon.
void appMain(PluginRegistry* registry, QWidget* window);

// Builds the provider container and starts the root view inside `window`.
QCoro::Task<> mainCommon(PluginRegistry* registry, QWidget* window);

// The container of the running application (null before mainCommon has built it).
Container* appContainer();

} // namespace vemora

// The exported entry the host resolves in libApp.so. Returns 0 when the
// application has started.
extern "C" int vemora_app_main(vemora::PluginRegistry* registry, QWidget* window);
