#pragma once

#include "shared/models/popup_info.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace vemora {

class ApiClient;
class AppPreferences;
class PopupApiService;

// Shows the backend's popups for a page event, each at most once per its
// interval (kept as a stamp per popup in the preferences store). One lives
// in the container; it does nothing until the shell starts it with init().
class PopupManager {
public:
    using Clock = std::function<qint64()>;                  // milliseconds since the epoch
    using Delay = std::function<QCoro::Task<>(int seconds)>; // waits before a popup shows
    using Present = std::function<QCoro::Task<>(QWidget* anchor, Container& container, PopupInfo info)>;

    explicit PopupManager(Container& container) : m_container(container) {}

    // Keeps the API service and the preferences; a second call replaces them.
    void init(std::shared_ptr<ApiClient> apiClient, std::shared_ptr<AppPreferences> preferences);
    bool isInitialized() const { return m_api && m_preferences; }

    // Asks for the popups of `page` and `event` and shows the due ones, one
    // after another, over the page on top. Does nothing once `context` is
    // gone. Never raises.
    QCoro::Task<> check(QPointer<QWidget> context, QString page, QString event);

    // The preference key of a popup's stamp (kept apart from the other entries).
    static QString stampKey(const QString& name) { return QStringLiteral("popup_stamp/") + name; }
    // The stamp of a moment: its UTC day number times 24.
    static qint64 stampAt(qint64 msSinceEpoch);

    // Tests: the clock, the wait, the presentation, and back to uninitialised.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setDelay(Delay delay) { m_delay = std::move(delay); }
    void setPresent(Present present) { m_present = std::move(present); }
    void reset();

private:
    Container& m_container;
    std::shared_ptr<PopupApiService> m_api;
    std::shared_ptr<AppPreferences> m_preferences;
    Clock m_clock;
    Delay m_delay;
    Present m_present;
};

extern const Provider<PopupManager> popupManagerProvider;

} // namespace vemora
