/*
 * Declares the page that shows the application version and the outcome of update checks, with the
 * state that its coroutines write and render() displays.
 */
#pragma once

#include "shared/models/upgrade_info.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace vemora {

class AppRouter;
class UpgradeChecker;

// The version, the update check and the documents of the application.
class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(AppRouter& router, QWidget* parent = nullptr);
    ~AboutPage() override;

    bool hasUpdate() const { return m_hasUpdate; }
    bool isChecking() const { return m_isChecking; }

    QCoro::Task<> handleUpdateClick();

private:
    QCoro::Task<> loadCurrentVersion();
    QCoro::Task<> checkForUpdates();
    void render();
    QWidget* buildRow(const QString& title, QLabel* value);

    AppRouter& m_router;
    // The type is only declared here, so the destructor has to be defined in the source file.
    std::unique_ptr<UpgradeChecker> m_checker;
    QString m_currentVersion;
    bool m_hasUpdate = false;
    // Empty until a check has succeeded.
    QString m_updateText;
    std::optional<UpgradeInfo> m_upgradeInfo;
    bool m_isChecking = false;
    QLabel* m_versionValue = nullptr;
    QLabel* m_updateValue = nullptr;
};

} // namespace vemora
