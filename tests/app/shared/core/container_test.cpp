/*
 * Tests how a Container creates, shares, replaces and releases the objects its providers make. The
 * providers build Counter objects, whose static tallies of constructions and destructions let a
 * test see when an instance is made or dies. The last test uses the app's global providers, which
 * throw until they are overridden.
 */
#include "shared/providers/container.h"
#include "shared/providers/global_providers.h"

#include <gtest/gtest.h>

using namespace vemora;

namespace {

// The tallies are shared by all instances and outlive each test. Copies would not be counted in
// created, so the providers build each object in place with make_shared.
struct Counter {
    static inline int created = 0;
    static inline int destroyed = 0;
    int value = 0;
    explicit Counter(int v = 0) : value(v) { ++created; }
    ~Counter() { ++destroyed; }
};

// No lifetime is given, so this one gets the default, under which the container keeps the
// instance.
const Provider<Counter> keptProvider{"keptProvider", [](Container&) { return std::make_shared<Counter>(1); }};
const Provider<Counter> disposedProvider{"disposedProvider",
                                         [](Container&) { return std::make_shared<Counter>(2); },
                                         ProviderLifetime::autoDispose};
const ProviderFamily<Counter, int> familyProvider{"familyProvider",
                                                  [](Container&, const int& arg) {
                                                      return std::make_shared<Counter>(arg);
                                                  },
                                                  ProviderLifetime::autoDispose};

class ContainerTest : public ::testing::Test {
protected:
    // Without this reset, the counts of an earlier test in the same process would carry over.
    void SetUp() override { Counter::created = Counter::destroyed = 0; }
};

} // namespace

TEST_F(ContainerTest, KeptAliveProviderIsCreatedOnceAndLivesWithTheContainer)
{
    {
        Container c;
        auto a = c.read(keptProvider);
        // Drops the only outside handle, so the second read finds the same instance only if the
        // container itself holds it.
        a.reset();
        auto b = c.read(keptProvider);
        EXPECT_EQ(b->value, 1);
        EXPECT_EQ(Counter::created, 1);
        EXPECT_EQ(Counter::destroyed, 0);
    }
    // b is destroyed before c, being declared later, so the container's own end releases the last
    // reference.
    EXPECT_EQ(Counter::destroyed, 1);
}

TEST_F(ContainerTest, AutoDisposedProviderDiesWithItsLastHandleAndStartsAfresh)
{
    Container c;
    auto a = c.read(disposedProvider);
    auto b = c.read(disposedProvider);
    EXPECT_EQ(a.get(), b.get());
    a.reset();
    b.reset();
    EXPECT_EQ(Counter::destroyed, 1);
    // Asking whether it exists must not create it: created reaches 2 only through the read that
    // follows.
    EXPECT_FALSE(c.exists(disposedProvider));
    auto again = c.read(disposedProvider);
    EXPECT_EQ(Counter::created, 2);
}

TEST_F(ContainerTest, FamiliesAreKeyedByArgument)
{
    Container c;
    auto one = c.read(familyProvider, 1);
    auto oneAgain = c.read(familyProvider, 1);
    auto two = c.read(familyProvider, 2);
    EXPECT_EQ(one.get(), oneAgain.get());
    EXPECT_NE(one.get(), two.get());
    // The argument is both the key and the value passed to the factory, so key 2 yields a Counter
    // of 2.
    EXPECT_EQ(two->value, 2);
}

TEST_F(ContainerTest, OverridesReplaceTheValue)
{
    Container c;
    auto fixed = std::make_shared<Counter>(42);
    c.overrideWithValue(keptProvider, fixed);
    EXPECT_EQ(c.read(keptProvider).get(), fixed.get());

    Container d;
    d.overrideWith(keptProvider, [](Container&) { return std::make_shared<Counter>(9); });
    EXPECT_EQ(d.read(keptProvider)->value, 9);
}

TEST_F(ContainerTest, InvalidateRecreates)
{
    Container c;
    // A raw pointer, so that no handle keeps the old instance alive. It must not be dereferenced
    // after the invalidate; the counts show the re-creation, since a new object could reuse the
    // old address.
    auto first = c.read(keptProvider).get();
    c.invalidate(keptProvider);
    // Invalidating builds nothing by itself; the next read does.
    EXPECT_EQ(Counter::created, 1);
    auto second = c.read(keptProvider);
    EXPECT_EQ(Counter::created, 2);
    EXPECT_NE(first, nullptr);
}

TEST_F(ContainerTest, GlobalProvidersMustBeOverridden)
{
    Container c;
    // EXPECT_THROW checks only the type, so the message needs a catch block.
    try {
        c.read(sharedPreferencesProvider);
        FAIL() << "expected UnimplementedError";
    } catch (const UnimplementedError& e) {
        EXPECT_STREQ(e.what(), "sharedPreferencesProvider must be overridden in the provider container");
    }
    EXPECT_THROW(c.read(deviceInfoProvider), UnimplementedError);

    // The failed read above leaves nothing behind that blocks a later override.
    c.overrideWithValue(deviceInfoProvider, std::make_shared<DeviceInfo>());
    auto info = c.read(deviceInfoProvider);
    // The change is made through one handle and seen through another, as both point to the same
    // object.
    info->appVersion = QStringLiteral("1.0.0");
    EXPECT_EQ(c.read(deviceInfoProvider)->appVersion, "1.0.0");
}
