/*
 * Joins the development backend, the scripted store, the receipt outbox and the purchase ledger
 * through the provider container, so that payment tests run the application's own services. The
 * container's overrides hand out the fixture's current members, which restart() builds from the
 * files in the temporary folder. The other helpers run a request to its end on the event loop or
 * count what the backend has recorded.
 */
#include "payment_fixture.h"

#include "features/auth/providers/auth_provider.h"
#include "features/payment/services/payment_clock.h"

#include <utility>

namespace vemora::test {

PaymentFixture::PaymentFixture()
{
    devbackend::DevApiOptions options;
    options.useEspeak = false;
    dev = std::make_unique<devbackend::DevApi>(ctx.backend, options);
    // The three lambdas below read the members when their provider is built, so they can be
    // registered before restart() fills them. Nothing may read those providers before that.
    ctx.container.overrideWithValue<PaymentClock>(paymentClockProvider, clock);
    ctx.container.overrideWith(sharedStoreProvider, [this](Container&) { return m_shared; });
    ctx.container.overrideWith(receiptPersistenceProvider, [this](Container&) { return m_outbox; });
    ctx.container.overrideWith(purchaseLedgerProvider, [this](Container&) { return m_ledger; });
    restart();
    runTask(ctx.container.read(authProvider)->initialized());
}

PaymentFixture::~PaymentFixture()
{
    // Drops the fixture's ledger first and handles waiting events while the store, the clock and
    // the backend context still exist.
    m_ledger.reset();
    QCoreApplication::processEvents();
}

void PaymentFixture::signIn(const QString& phone)
{
    // Set before the login starts, so the ledger's account callback already answers for the new
    // user while the login runs.
    account = QStringLiteral("open-") + phone;
    runTask(ctx.container.read(authProvider)->loginWithPhoneCode(phone, QStringLiteral("123456")));
}

void PaymentFixture::restart()
{
    m_ledger.reset();
    store = std::make_shared<ScriptedStore>(storeFile());
    m_shared = std::make_shared<SharedStore>(store.get(), store);
    // The outbox's callback holds its own share of the clock and does not need the fixture. The
    // ledger's callback reads account through this, so a later signIn() is seen without a restart.
    auto c = clock;
    m_outbox = std::make_shared<ReceiptPersistence>(receiptsDir(), [c] { return c->now; });
    m_ledger = std::make_shared<PurchaseLedger>(api(), m_outbox, m_shared, clock, [this] { return account; });
}

DubbingPackageConfig PaymentFixture::package(int index)
{
    const auto list = runTask(api()->getDubbingPackagePricing());
    EXPECT_TRUE(list.isOk());
    return list.value().at(index);
}

CreateOrderResponse PaymentFixture::createOrder(const DubbingPackageConfig& p)
{
    const auto created = runTask(api()->createOrder(CreateOrderRequest::forPackage(p.id)));
    EXPECT_TRUE(created.isOk()) << created.toString().toStdString();
    return created.value();
}

QString PaymentFixture::orderStatus(const QString& orderId)
{
    const auto found = runTask(api()->getOrderById(orderId));
    // A failed lookup gives an empty string, so a comparison with "paid" fails the test without
    // touching a missing value.
    return found.isOk() ? found.value().orderStatus : QString();
}

int PaymentFixture::verifyPosts(const QString& tradeNo) const
{
    int n = 0;
    // An empty trade number counts every verification request.
    for (const RecordedRequest& r : ctx.backend.requests(QStringLiteral("/api/v1/payments/apple/verify")))
        n += tradeNo.isEmpty() || r.json().value("trade_no").toString() == tradeNo;
    return n;
}

void PaymentFixture::failVerification(int status, const QString& type, const QString& message)
{
    // Removes the previous failure first, so repeated calls leave one override and a single
    // restoreVerification() ends it.
    restoreVerification();
    ctx.backend.onResponse("POST", QStringLiteral("/api/v1/payments/apple/verify"),
                           FakeResponse::error(status, type, message));
    m_verificationFailing = true;
}

void PaymentFixture::restoreVerification()
{
    // The exchange clears the flag as it reads it, which makes a second call do nothing.
    if (std::exchange(m_verificationFailing, false))
        ctx.backend.dropRoute("POST", QStringLiteral("/api/v1/payments/apple/verify"));
}

} // namespace vemora::test
