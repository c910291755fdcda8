#pragma once

#include "shared/models/popup_info.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace vemora {

class ApiClient;
class AppPreferences;
class Container;
class PopupApiService;

// Shows the backend's popups for a page event, each at most once per its
// interval (kept as a stamp per popup in the preferences store).
class PopupManager {
public:
    using Clock = std::function<qint64()>;                  // milliseconds since the epoch
    using Delay = std::function<QCoro::Task<>(int seconds)>; // waits before a popup shows
    using Present = std::function<QCoro::Task<>(QWidget* anchor, Container& container, PopupInfo info)>;

    PopupManager() = delete;

    // Keeps the API service and the preferences; a second call replaces them.
    static void init(std::shared_ptr<ApiClient> apiClient, std::shared_ptr<AppPreferences> preferences);
    static bool isInitialized();

    // Asks for the popups of `page` and `event` and shows the due ones, one
    // after another, over the page on top. Does nothing once `context` is
    // gone. Never raises.
    static QCoro::Task<> check(QPointer<QWidget> context, Container& container, QString page, QString event);

    // The preference key of a popup's stamp (kept apart from the other entries).
    static QString stampKey(const QString& name) { return QStringLiteral("popup_stamp/") + name; }
    // The stamp of a moment: its UTC day number times 24.
    static qint64 stampAt(qint64 msSinceEpoch);

    // Tests: the clock, the wait, the presentation, and back to uninitialised.
    static void setClock(Clock clock);
    static void setDelay(Delay delay);
    static void setPresent(Present present);
    static void reset();
};

} // namespace vemora
