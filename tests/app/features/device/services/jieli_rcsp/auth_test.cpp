/*
 * Runs the app's authenticator against a simulated box and checks how each exchange ends.
 * startAuth writes a challenge through the link; the box's notifications return as dataReceived
 * chunks, and those shaped like authentication messages go to handleAuthData until the state
 * leaves authenticating. The box's order and fault settings choose the scenario, and they have to
 * be set before startAuth. Callback counters and the messages the box received show whether a
 * result was reported once and what the app sent.
 */
#include "features/device/services/jieli_rcsp/protocol/link_cipher.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_auth.h"
#include "features/device/services/jieli_rcsp/ble/ble_central_impl.h"
#include "sim_voice_box/sim_voice_box.h"

#include "qcoro_test_helpers.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace vemora;
using namespace vemora::rcsp;
using namespace vemora::test;
using namespace std::chrono_literals;

// Pins the cipher alone, so a failure here can be told from one in the message exchange tested
// below.
TEST(LinkCipher, MatchesThePublishedVector)
{
    // All-zero key, random value and address.
    const QByteArray out = LinkCipher::e1(QByteArray(16, 0), QByteArray(16, 0), QByteArray(6, 0));
    EXPECT_EQ(out.toHex(), QByteArray("056c0fe648afcdd4bd40fef76693b113"));
}

namespace {

// The app's authenticator wired to the simulated box through the fake radio,
// the way the link wires it: raw writes, auth-shaped notifications handed over.
class AuthFixture {
public:
    // Declaration order matters: members are destroyed in reverse, so the authenticator goes
    // before the link it writes to, and the link before the box and the radio it points to.
    FakeBleRadio radio;
    SimVoiceBox box{SimVoiceBox::defaultConfig()};
    BleCentralImpl link{&radio};
    // Counters instead of flags, so a callback that fires twice is noticed.
    int successes = 0;
    int failures = 0;
    std::unique_ptr<RcspAuthenticator> auth;

    explicit AuthFixture(LinkKeyMaterial keys = simLinkKeys())
    {
        // The box has to be on the radio before connect looks for it. When the constructor returns
        // the link is up, and a test only has to call startAuth.
        radio.addPeripheral(&box);
        vemora::test::runTask(link.connect(BleDevice{box.peripheralId(), {}, {}, {}, QStringLiteral("box"), 0}));
        RcspAuthenticator::Options options;
        options.keys = keys;
        // Keeps the cases in which the box stays silent short, well inside the 10 s the tests
        // wait.
        options.stepTimeout = 150ms;
        // The write is started but not awaited; a QCoro task begins running when it is called.
        auth = std::make_unique<RcspAuthenticator>(
            [this](const QByteArray& bytes) { link.write(bytes); }, [this] { ++successes; }, [this] { ++failures; },
            options);
        // With the authenticator as context object, the connection ends when it is destroyed.
        QObject::connect(&link, &BleManager::dataReceived, auth.get(), [this](const QByteArray& chunk) {
            if (RcspAuthenticator::isAuthData(chunk))
                auth->handleAuthData(chunk);
        });
    }

    // Every state but authenticating counts, idle too, so waiting on this makes sense only after
    // startAuth.
    bool settled() const { return auth->state() != AuthState::authenticating; }
    // First byte of each message the box received, in order of arrival. The cast to unsigned char
    // keeps bytes from 0x80 up from turning negative where char is signed.
    QList<int> typesSentByApp() const
    {
        QList<int> types;
        for (const auto& m : box.receivedAuthMessages())
            types << static_cast<unsigned char>(m[0]);
        return types;
    }
};

// One row of the table below; the name serves both the failure output and the generated test name.
struct AuthCase {
    const char* name;
    SimVoiceBox::AuthOrder order;
    SimVoiceBox::AuthFault fault;
    AuthState expected;
};

class AuthAgainstBox : public ::testing::TestWithParam<AuthCase> {};

} // namespace

TEST_P(AuthAgainstBox, EndsAsExpected)
{
    const AuthCase& c = GetParam();
    AuthFixture f;
    f.box.authOrder = c.order;
    f.box.authFault = c.fault;
    f.auth->startAuth();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.settled(); }, 10000)) << c.name;
    ASSERT_TRUE(waitForPostedEvents(3)); // late messages must not change the outcome
    EXPECT_EQ(f.auth->state(), c.expected) << c.name;
    // Exactly one callback for the outcome reached and none for the other.
    EXPECT_EQ(f.successes, c.expected == AuthState::authenticated ? 1 : 0) << c.name;
    EXPECT_EQ(f.failures, c.expected == AuthState::failed ? 1 : 0) << c.name;
    if (c.expected == AuthState::authenticated) {
        // The first type is checked before sorting, because afterwards 0x00 would lead in any
        // case. Sorting then lets 0x01 and 0x02 come in either order, as the box's order setting
        // may swap them, while a repeated or absent type still fails.
        QList<int> types = f.typesSentByApp();
        ASSERT_FALSE(types.isEmpty());
        EXPECT_EQ(types.first(), 0x00) << "the challenge goes first";
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, (QList<int>{0x00, 0x01, 0x02})) << c.name;
        EXPECT_TRUE(f.box.isAuthenticated());
    }
}

// Both message orders must succeed. The five faults all use answerFirst and must all end in
// failed.
INSTANTIATE_TEST_SUITE_P(
    Orders, AuthAgainstBox,
    ::testing::Values(
        AuthCase{"answer first", SimVoiceBox::AuthOrder::answerFirst, SimVoiceBox::AuthFault::none,
                 AuthState::authenticated},
        AuthCase{"confirmation before answer", SimVoiceBox::AuthOrder::confirmFirst, SimVoiceBox::AuthFault::none,
                 AuthState::authenticated},
        AuthCase{"wrong answer", SimVoiceBox::AuthOrder::answerFirst, SimVoiceBox::AuthFault::wrongAnswer,
                 AuthState::failed},
        AuthCase{"silent box", SimVoiceBox::AuthOrder::answerFirst, SimVoiceBox::AuthFault::silent, AuthState::failed},
        AuthCase{"wrong confirmation word", SimVoiceBox::AuthOrder::answerFirst,
                 SimVoiceBox::AuthFault::wrongConfirmWord, AuthState::failed},
        AuthCase{"never confirms", SimVoiceBox::AuthOrder::answerFirst, SimVoiceBox::AuthFault::neverConfirm,
                 AuthState::failed},
        AuthCase{"reflected challenge", SimVoiceBox::AuthOrder::answerFirst,
                 SimVoiceBox::AuthFault::reflectChallenge, AuthState::failed}),
    [](const ::testing::TestParamInfo<AuthCase>& info) {
        // gtest allows only letters, digits and underscores in these names, so "silent box"
        // becomes "silent_box".
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

// The table row for this fault checks only that it fails. Here the list of sent types must also
// hold the opening challenge alone, which shows that nothing went out before the failure.
TEST(RcspAuthenticator, ReflectedChallengeIsNeverAnswered)
{
    AuthFixture f;
    f.box.authFault = SimVoiceBox::AuthFault::reflectChallenge;
    f.auth->startAuth();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.settled(); }, 10000));
    EXPECT_EQ(f.auth->state(), AuthState::failed);
    EXPECT_EQ(f.typesSentByApp(), QList<int>{0x00}) << "the app must not answer its own challenge";
}

TEST(RcspAuthenticator, KeyMismatchFailsAndLateMessagesAreIgnored)
{
    LinkKeyMaterial other = simLinkKeys();
    // XOR with a non-zero value changes the byte whatever it was, so the two sides are sure to
    // hold different keys.
    other.linkKey[0] = char(other.linkKey[0] ^ 0x55);
    AuthFixture f(other);
    f.auth->startAuth();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.settled(); }, 10000));
    EXPECT_EQ(f.auth->state(), AuthState::failed);
    EXPECT_EQ(f.failures, 1);

    // A second fixture with its own radio and box, so nothing from the failed run reaches it.
    AuthFixture ok;
    ok.auth->startAuth();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ok.settled(); }, 10000));
    ASSERT_EQ(ok.auth->state(), AuthState::authenticated);
    // A message of valid shape with a made-up body, handed over directly. After success it must
    // change neither the state nor the counters.
    ok.auth->handleAuthData(QByteArray(1, 0) + QByteArray(16, 7));
    EXPECT_EQ(ok.auth->state(), AuthState::authenticated);
    EXPECT_EQ(ok.successes, 1);

    // stopAuth ends without a callback; a restart begins afresh with a new challenge.
    ok.auth->startAuth();
    // No event loop turn lies between start and stop, so the exchange is cut off while it is under
    // way. The sum below stays at 1, from the earlier success.
    ok.auth->stopAuth();
    EXPECT_EQ(ok.auth->state(), AuthState::idle);
    EXPECT_EQ(ok.successes + ok.failures, 1);
}

TEST(RcspAuthenticator, RecognisesAuthenticationShapes)
{
    // Length and first byte decide together: 17 bytes for types 0 and 1, 5 bytes for type 2. One
    // byte more, another type or an empty chunk is refused.
    EXPECT_TRUE(RcspAuthenticator::isAuthData(QByteArray(17, 0)));
    EXPECT_TRUE(RcspAuthenticator::isAuthData(QByteArray(1, 1) + QByteArray(16, 0)));
    EXPECT_TRUE(RcspAuthenticator::isAuthData(QByteArray(1, 2) + QByteArray("abcd")));
    EXPECT_FALSE(RcspAuthenticator::isAuthData(QByteArray(1, 2) + QByteArray("abcde")));
    EXPECT_FALSE(RcspAuthenticator::isAuthData(QByteArray(1, 3) + QByteArray(16, 0)));
    EXPECT_FALSE(RcspAuthenticator::isAuthData(QByteArray()));
}
