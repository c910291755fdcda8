#pragma once

#include <QCoro/QCoroTask>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;
class QVBoxLayout;

namespace vemora {

class AppRouter;
class IsAuthenticated;
class Paginator;
class ProfileNotifier;
struct UserProfile;

// The promotion card of the profile header: title, subtitle, a "去购买"
// pill and decorative squares, painted from the theme.
class PackageBanner : public QPushButton {
    Q_OBJECT
public:
    explicit PackageBanner(bool isAgency, QWidget* parent = nullptr);
    QString subtitle() const { return m_subtitle; }
    QSize sizeHint() const override { return {340, 92}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_subtitle;
};

// Avatar, name, phone number, remaining uses and the package banner.
class ProfileHeader : public QWidget {
    Q_OBJECT
public:
    ProfileHeader(AppRouter& router, const UserProfile& profile, std::function<void()> onRefresh,
                  QWidget* parent = nullptr);

private:
    QCoro::Task<> openPurchase();

    AppRouter& m_router;
    std::function<void()> m_onRefresh;
};

// The profile tab: the sign-in prompt while signed out, else the profile
// with the entries of the account's pages.
class ProfilePage : public QWidget {
    Q_OBJECT
public:
    explicit ProfilePage(AppRouter& router, QWidget* parent = nullptr);
    ~ProfilePage() override;

    // Pull-to-refresh: reloads the profile (a failure is toasted) and the cache size.
    QCoro::Task<> refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void watchProfile();
    QWidget* buildLoaded(const UserProfile& profile);
    QWidget* buildCard(const QString& title, const QList<QWidget*>& cells);
    QWidget* gridItem(const QString& icon, const QString& label, std::function<void()> onTap,
                      bool colorizeIcon = false);
    void pushRoute(const QString& name);
    void openCustomerService();
    QCoro::Task<> openStore();
    QCoro::Task<> clearCache();
    QCoro::Task<> signOut();

    AppRouter& m_router;
    std::shared_ptr<IsAuthenticated> m_auth;
    std::shared_ptr<ProfileNotifier> m_profile; // read only while signed in
    QMetaObject::Connection m_profileConnection;
    QString m_chatLink;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_current = nullptr;
    QScrollArea* m_scroll = nullptr;
    Paginator* m_paginator = nullptr;
    bool m_dialogOpen = false;
};

} // namespace vemora
