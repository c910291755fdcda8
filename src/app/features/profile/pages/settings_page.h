#pragma once

#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>

namespace vemora {

class AppRouter;
class SettingCard;
class ThemeModeNotifier;

// The theme mode and the account-closing item.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(AppRouter& router, QWidget* parent = nullptr);
    ~SettingsPage() override;

    static QString themeModeLabel(int mode);

private:
    void render();
    QCoro::Task<> closeAccount();

    AppRouter& m_router;
    std::shared_ptr<ThemeModeNotifier> m_theme;
    std::shared_ptr<void> m_wechatBinding; // watched while the page is open
    SettingCard* m_themeCard = nullptr;
    bool m_closing = false;
};

} // namespace vemora
