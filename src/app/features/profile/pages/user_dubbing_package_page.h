#pragma once

#include "features/profile/providers/user_dubbing_package_provider.h"

#include <QLabel>
#include <QWidget>

#include <memory>

namespace vemora {

class AppRouter;
class Paginator;
class ProfileNotifier;
class RecordList;

// The status label of a package: the status colour over a tint of it.
class StatusBadge : public QLabel {
    Q_OBJECT
public:
    explicit StatusBadge(const QString& status, QWidget* parent = nullptr);

    static QString labelFor(const QString& status);
    static QColor colorFor(const QString& status, bool dark);
    // The colour laid at 20% (dark) or 10% (light) over the surface colour.
    static QColor backgroundFor(const QString& status, bool dark, const QColor& surface);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_status;
};

// The user's dubbing packages under the account's remaining uses.
class UserDubbingPackagePage : public QWidget {
    Q_OBJECT
public:
    explicit UserDubbingPackagePage(AppRouter& router, QWidget* parent = nullptr);
    ~UserDubbingPackagePage() override;

private:
    void render();
    void renderHeader();
    QWidget* buildCard(const UserDubbingPackage& package);

    AppRouter& m_router;
    std::shared_ptr<UserDubbingPackageNotifier> m_packages;
    std::shared_ptr<ProfileNotifier> m_profile;
    QWidget* m_header = nullptr;
    QLabel* m_total = nullptr;
    QLabel* m_footnote = nullptr;
    Paginator* m_paginator = nullptr;
    RecordList* m_list = nullptr;
};

} // namespace vemora
