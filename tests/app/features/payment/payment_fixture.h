#pragma once

#include "dev_api.h"
#include "fake_backend/backend_test_context.h"
#include "features/payment/services/order_api_service.h"
#include "features/payment/services/purchase_ledger.h"
#include "features/payment/services/receipt_persistence.h"
#include "features/payment/services/shared_store.h"
#include "qcoro_test_helpers.h"
#include "scripted_store/manual_clock.h"
#include "scripted_store/scripted_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace vemora::test {

// The purchase road against the development backend's routes over real
// sockets, a scripted store whose unfinished transactions live in a file, an
// outbox in a temporary folder and a clock the test moves. restart() builds
// the store, the outbox and the ledger again from their files, as a new run
// of the application would.
class PaymentFixture : public ::testing::Test {
protected:
    PaymentFixture();
    ~PaymentFixture() override;

    void signIn(const QString& phone = QStringLiteral("13800000001"));
    // The process's store, outbox and ledger, built again from their files.
    void restart();

    std::shared_ptr<OrderApiService> api() { return ctx.container.read(orderApiServiceProvider); }
    PurchaseLedger& ledger() { return *m_ledger; }
    ReceiptPersistence& outbox() { return *m_outbox; }

    // A package of the development catalogue (its second one: 98 yuan).
    DubbingPackageConfig package(int index = 1);
    CreateOrderResponse createOrder(const DubbingPackageConfig& p);
    QString orderStatus(const QString& orderId);
    int verifyPosts(const QString& tradeNo = {}) const;
    // The paths of the verify route's requests answered by `status` from now on.
    void failVerification(int status = 500, const QString& type = QStringLiteral("internal_server_error"),
                          const QString& message = {});
    // The verify route answers as the development backend does again.
    void restoreVerification();

    QString receiptsDir() const { return temp.filePath(QStringLiteral("receipts")); }
    QString storeFile() const { return temp.filePath(QStringLiteral("store.json")); }

    BackendTestContext ctx;
    std::unique_ptr<devbackend::DevApi> dev;
    QTemporaryDir temp;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QString account = QStringLiteral("open-13800000001");
    std::shared_ptr<ScriptedStore> store;

private:
    std::shared_ptr<ReceiptPersistence> m_outbox;
    std::shared_ptr<SharedStore> m_shared;
    std::shared_ptr<PurchaseLedger> m_ledger;
    bool m_verificationFailing = false;
};

} // namespace vemora::test
