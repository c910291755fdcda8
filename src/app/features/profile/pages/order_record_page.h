#pragma once

#include "features/profile/providers/order_record_provider.h"

#include <QWidget>

#include <memory>

class QStackedLayout;

namespace vemora {

class AppRouter;
class Paginator;
class RecordList;

// One order: name and amount, then trade number, time and payment icon.
class OrderRecordItem : public QWidget {
    Q_OBJECT
public:
    explicit OrderRecordItem(const OrderRecord& order, QWidget* parent = nullptr);

    // The yuan text of the amount with "元", "-" in front for a refund.
    static QString amountText(const OrderRecord& order);
    // The refund icon, else the payment method's.
    static QString displayIcon(const OrderRecord& order);
    static QString payMethodIcon(const QString& payMethod);
};

// The user's paid and completed orders.
class OrderRecordPage : public QWidget {
    Q_OBJECT
public:
    explicit OrderRecordPage(AppRouter& router, QWidget* parent = nullptr);
    ~OrderRecordPage() override;

    // What the body shows: "loading", "error", "empty" or "list".
    QString showing() const { return m_showing; }

private:
    void render();
    void reload();

    AppRouter& m_router;
    std::shared_ptr<OrderRecordNotifier> m_orders;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_errorView = nullptr;
    QWidget* m_emptyView = nullptr;
    Paginator* m_paginator = nullptr;
    RecordList* m_list = nullptr;
    QString m_showing;
};

} // namespace vemora
