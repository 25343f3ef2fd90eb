#include "pipeline/pipeline.h"
#include "pipeline/property.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

using pipeline::Key;
using pipeline::Property;

namespace {

struct Base {
    int id = 0;
};
struct Derived : Base {};
struct Unrelated {};

inline constexpr Key<bool> FLAG{"test:FLAG"};
inline constexpr Key<int32_t> COUNT{"test:COUNT"};
inline constexpr Key<double> RATE{"test:RATE"};
inline constexpr Key<Base*> TARGET{"test:TARGET"};
inline constexpr Key<const void*> OPAQUE{"test:OPAQUE"};
inline constexpr Key<void> SIGNAL{"test:SIGNAL"};
// Same name as FLAG, but another key.
inline constexpr Key<bool> FLAG_TWIN{"test:FLAG"};

template <class K, class V>
constexpr bool sends = std::is_invocable_v<const K&, V>;

// A value that converts silently in C++ is refused at the sender: a pointer
// where a flag is wanted (the old way of passing flags), numbers of another
// type, pointers to unrelated types.
static_assert(sends<Key<bool>, bool>);
static_assert(!sends<Key<bool>, bool*>);
static_assert(!sends<Key<bool>, const bool*>);
static_assert(!sends<Key<bool>, int>);
static_assert(sends<Key<int32_t>, int32_t>);
static_assert(!sends<Key<int32_t>, double>);
static_assert(!sends<Key<int32_t>, int32_t*>);
static_assert(sends<Key<double>, double>);
static_assert(!sends<Key<double>, int>);
static_assert(!sends<Key<double>, const double*>);
static_assert(sends<Key<Base*>, Base*>);
static_assert(sends<Key<Base*>, Derived*>);
static_assert(sends<Key<Base*>, std::nullptr_t>);
static_assert(!sends<Key<Base*>, Unrelated*>);
static_assert(!sends<Key<Base*>, const Base*>);
static_assert(!sends<Key<Base*>, Base>);
static_assert(sends<Key<const void*>, Unrelated*>);
static_assert(std::is_invocable_v<const Key<void>&>);
static_assert(!std::is_invocable_v<const Key<void>&, bool>);

// Something a pointer value may be taken into, like a counted reference.
struct Holder {
    Base* held = nullptr;
    Holder& operator=(Base* b)
    {
        held = b;
        return *this;
    }
};

// Reads every test key the way receivers do.
struct Receiver : pipeline::Connectable {
    bool flag = false;
    int32_t count = -1;
    double rate = 0;
    Holder target;
    int signals = 0;
    int calls = 0;
    void setProperty(const Property& property) override
    {
        ++calls;
        if (property.is(SIGNAL)) ++signals;
        property.take(FLAG, flag) || property.take(COUNT, count) || property.take(RATE, rate) ||
            property.take(TARGET, target);
    }
};

} // namespace

TEST(Property, EachKeyCarriesItsOwnTypeToTheReceiver)
{
    Receiver r;
    Derived d;
    r.setProperty(FLAG(true));
    r.setProperty(COUNT(-7));
    r.setProperty(RATE(0.25));
    r.setProperty(TARGET(&d));
    r.setProperty(SIGNAL());
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.count, -7);
    EXPECT_EQ(r.rate, 0.25);
    EXPECT_EQ(r.target.held, &d);
    EXPECT_EQ(r.signals, 1);

    r.setProperty(TARGET(nullptr));
    EXPECT_EQ(r.target.held, nullptr);
    r.setProperty(FLAG(false));
    EXPECT_FALSE(r.flag);
}

TEST(Property, AKeyWithAnEqualNameIsAnotherKey)
{
    Receiver r;
    r.setProperty(FLAG_TWIN(true));
    EXPECT_FALSE(r.flag);
    EXPECT_EQ(r.calls, 1);

    const Property twin = FLAG_TWIN(true);
    EXPECT_STREQ(twin.name(), FLAG.name);
    EXPECT_FALSE(twin.is(FLAG));
    EXPECT_EQ(twin.get(FLAG), nullptr);
    ASSERT_NE(twin.get(FLAG_TWIN), nullptr);
    EXPECT_TRUE(*twin.get(FLAG_TWIN));
}

TEST(Property, HoldsACopyOfItsValue)
{
    int32_t count = 3;
    const Property kept = COUNT(count);
    count = 9;
    ASSERT_NE(kept.get(COUNT), nullptr);
    EXPECT_EQ(*kept.get(COUNT), 3);

    // A pointer value is copied as a pointer: what it points to stays the
    // sender's.
    int word = 1;
    const Property opaque = OPAQUE(&word);
    ASSERT_NE(opaque.get(OPAQUE), nullptr);
    EXPECT_EQ(*opaque.get(OPAQUE), &word);
}

TEST(Property, ACompoundPassesEveryPropertyToItsMembersUnchanged)
{
    pipeline::ConnectableCollection members;
    auto* first = new Receiver;
    auto* second = new Receiver;
    members.add(first);
    members.add(second);
    members.setProperty(RATE(1.5));
    members.setProperty(SIGNAL());
    for (const Receiver* r : {first, second}) {
        EXPECT_EQ(r->rate, 1.5);
        EXPECT_EQ(r->signals, 1);
    }
}
