#pragma once

#include "features/profile/providers/dubbing_consumption_provider.h"

#include <QWidget>

#include <memory>

namespace vemora {

class AppRouter;
class Paginator;
class RecordList;

// The consumption records of one package, as rows of one card.
class DubbingConsumptionPage : public QWidget {
    Q_OBJECT
public:
    DubbingConsumptionPage(AppRouter& router, QString userPackageId, QWidget* parent = nullptr);
    ~DubbingConsumptionPage() override;

    const QString& userPackageId() const { return m_userPackageId; }

private:
    void render();

    QString m_userPackageId;
    std::shared_ptr<DubbingConsumptionNotifier> m_records; // keeps the entry alive while the page is open
    Paginator* m_paginator = nullptr;
    RecordList* m_list = nullptr;
};

} // namespace vemora
