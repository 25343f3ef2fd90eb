/*
 * Exercises the plain discrete state: one vector of location pointers, static processes first and
 * dynamic slots after them, next to separate vectors of integer, meta and floating-point values.
 * The operations differ in how much of this they cover: copying takes it all, assign takes static
 * locations, integers and meta values, and equals compares static locations and integers alone.
 * The last tests cover the bit helper and the exception that carries a position and a state id.
 */
#include "model/state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/exceptions.h"
#include "test_state.h"

namespace {

TEST(DiscreteState, FreshStateHasOneEntryPerProcessAndZeroValues)
{
    // The arguments are static processes, dynamic slots, integers, meta values and floating-point
    // values, so 3 + 1 gives 4 locations.
    RecordingState s(3, 1, 4, 2, 1);
    EXPECT_EQ(s.getLocationCount(), 4u);
    EXPECT_EQ(s.getStaticProcessCount(), 3u);
    EXPECT_EQ(s.getDynamicProcessSlots(), 1u);
    EXPECT_EQ(s.getIntValues(), std::vector<int32_t>(4, 0));
    EXPECT_EQ(s.getMetaValues(), std::vector<int32_t>(2, 0));
    EXPECT_EQ(s.getFPValues().size(), 1u);
    EXPECT_EQ(s.getSystem(), nullptr);
    EXPECT_EQ(s.getDynamicProcessCount(), 0u);
}

TEST(DiscreteState, GrowingAddsNullSlotsAfterTheExistingOnes)
{
    RecordingState s(3, 1, 0);
    for (uint32_t i = 0; i < 4; ++i) s.setLocation(i, loc(i + 1));

    // growLocations takes the number of slots to add, here 4 to 6. reserveDynamicProcesses takes
    // the total wanted: 2 is already met by the 3 present, and 5 brings the vector to 3 + 5 = 8.
    EXPECT_TRUE(s.growLocations(2));
    ASSERT_EQ(s.getLocationCount(), 6u);
    EXPECT_EQ(s.getDynamicProcessSlots(), 3u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(s.getLocation(i), loc(i + 1));
    EXPECT_EQ(s.getLocation(4), nullptr);
    EXPECT_EQ(s.getLocation(5), nullptr);

    s.reserveDynamicProcesses(2);
    EXPECT_EQ(s.getLocationCount(), 6u);
    EXPECT_EQ(s.getDynamicProcessSlots(), 3u);

    s.reserveDynamicProcesses(5);
    EXPECT_EQ(s.getDynamicProcessSlots(), 5u);
    EXPECT_EQ(s.getLocation(7), nullptr);
    EXPECT_EQ(s.getLocation(3), loc(4));
}

TEST(DiscreteState, GrowingBeyondAddressableMemoryIsRefusedAndChangesNothing)
{
    RecordingState s(2, 0, 0);
    s.setLocation(1, loc(3));
    try {
        // That many pointers need more bytes than size_t can express, so the request has to fail
        // with the old vector still intact.
        s.growLocations(SIZE_MAX / 2);
        FAIL() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Unable to reallocate Location Vector");
    }
    EXPECT_EQ(s.getLocationCount(), 2u);
    EXPECT_EQ(s.getLocation(1), loc(3));
}

TEST(DiscreteState, CopyIsExact)
{
    RecordingState s(2, 1, 3, 1, 2);
    s.growLocations(1);
    s.setLocation(0, loc(1));
    s.setLocation(1, loc(2));
    // Slot 2 stays null and has to come across as null, as does the slot count after growing.
    s.setLocation(3, loc(5));
    s.getIntValues() = {1, 2, 3};
    s.getMetaValues() = {9};
    s.getFPValues() = {0.5, 1.5};

    RecordingState copy(s);
    EXPECT_EQ(copy.getLocationCount(), 4u);
    EXPECT_EQ(copy.getDynamicProcessSlots(), 2u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(copy.getLocation(i), s.getLocation(i));
    EXPECT_EQ(copy.getIntValues(), s.getIntValues());
    EXPECT_EQ(copy.getMetaValues(), s.getMetaValues());
    EXPECT_EQ(copy.getFPValues(), s.getFPValues());

    // The copy owns its vectors.
    copy.setLocation(0, loc(7));
    copy.getIntValues()[0] = 42;
    EXPECT_EQ(s.getLocation(0), loc(1));
    EXPECT_EQ(s.getIntValues()[0], 1);
}

TEST(DiscreteState, EqualityLooksAtStaticLocationsAndIntegersOnly)
{
    RecordingState a(2, 1, 2, 1, 1);
    a.setLocation(0, loc(1));
    a.setLocation(1, loc(2));
    a.getIntValues() = {4, 5};

    RecordingState b(a);
    // None of the next four changes touches what equals looks at, even though b ends up with six
    // locations against three.
    b.getMetaValues()[0] = 3;
    b.getFPValues()[0] = 2.5;
    b.setLocation(2, loc(9));
    b.growLocations(3);
    EXPECT_TRUE(a.equals(b));
    EXPECT_TRUE(b.equals(a));

    struct Case {
        const char* what;
        void (*change)(RecordingState&);
    };
    const Case cases[] = {
        {"static location", [](RecordingState& s) { s.setLocation(1, loc(3)); }},
        {"integer value", [](RecordingState& s) { s.getIntValues()[1] = 6; }},
        {"integer length", [](RecordingState& s) { s.getIntValues().push_back(0); }},
    };
    // Each change works on a new copy of a, and both directions are asked. With the added 0, {4,
    // 5} and {4, 5, 0} agree in every shared entry, so the lengths must be compared as well.
    for (const Case& c : cases) {
        RecordingState d(a);
        c.change(d);
        EXPECT_FALSE(a.equals(d)) << c.what;
        EXPECT_FALSE(d.equals(a)) << c.what;
    }
}

TEST(DiscreteState, AssignCopiesStaticLocationsIntegersAndMetaOnly)
{
    RecordingState source(2, 1, 2, 1, 1);
    source.setLocation(0, loc(1));
    source.setLocation(1, loc(2));
    source.setLocation(2, loc(3));
    source.getIntValues() = {7, 8};
    source.getMetaValues() = {9};
    source.getFPValues() = {1.25};

    RecordingState target(2, 1, 2, 1, 1);
    target.setLocation(2, loc(6));
    target.getFPValues() = {4.5};
    // Slot 2 and the 4.5 survive because assign leaves dynamic slots and floating-point values
    // alone; the states still compare equal, as equals ignores both.
    target.assign(source);

    EXPECT_EQ(target.getLocation(0), loc(1));
    EXPECT_EQ(target.getLocation(1), loc(2));
    EXPECT_EQ(target.getLocation(2), loc(6));
    EXPECT_EQ(target.getIntValues(), (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(target.getMetaValues(), (std::vector<int32_t>{9}));
    EXPECT_EQ(target.getFPValues(), (std::vector<double>{4.5}));
    EXPECT_TRUE(target.equals(source));
}

TEST(DiscreteState, AssignFromAStateWithMoreProcessesStaysInsideTheVector)
{
    RecordingState source(5, 0, 1);
    for (uint32_t i = 0; i < 5; ++i) source.setLocation(i, loc(i + 1));
    RecordingState target(2, 0, 1);
    // Only the two slots the target has are filled from the five of the source; the vector does
    // not grow.
    target.assign(source);
    EXPECT_EQ(target.getLocationCount(), 2u);
    EXPECT_EQ(target.getLocation(1), loc(2));
    EXPECT_FALSE(source.equals(target));
}

// Bit n lands in word n / 32 at position n % 32: 33 gives word 1, value 2, and 64 gives word 2,
// value 1.
TEST(DiscreteState, SetBitAddressesWordsLeastSignificantFirst)
{
    uint32_t bits[3] = {0, 0, 0};
    DiscreteState::setBit(bits, 0);
    DiscreteState::setBit(bits, 31);
    DiscreteState::setBit(bits, 33);
    DiscreteState::setBit(bits, 64);
    EXPECT_EQ(bits[0], 0x80000001u);
    EXPECT_EQ(bits[1], 2u);
    EXPECT_EQ(bits[2], 1u);
}

TEST(CannotEvaluateExpression, CarriesPositionStateAndContextThroughCopies)
{
    CannotEvaluateExpression e("Division by zero", 4, 9, 12, "x");
    CannotEvaluateExpression copy(e);
    EXPECT_STREQ(copy.what(), "Division by zero");
    EXPECT_EQ(copy.getStart(), 4);
    EXPECT_EQ(copy.getEnd(), 9);
    EXPECT_EQ(copy.getStateId(), 12);
    EXPECT_EQ(copy.getContext(), "x");

    copy.setPosition(1, 2);
    copy.setStateId(-1);
    EXPECT_EQ(e.getStart(), 4);
    EXPECT_EQ(copy.getEnd(), 2);

    CannotEvaluateExpression bare("m");
    EXPECT_EQ(bare.getStart(), 0);
    EXPECT_EQ(bare.getEnd(), 2147483647);
    EXPECT_EQ(bare.getStateId(), -1);
    EXPECT_EQ(bare.getContext(), "");
    // This binding compiles only if the exception derives publicly from std::runtime_error, so a
    // handler for that type catches it too.
    const std::runtime_error& asBase = bare;
    EXPECT_STREQ(asBase.what(), "m");
}

} // namespace
