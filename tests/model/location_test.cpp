/*
 * Checks how locations are numbered, stored and read back, from the table that owns the numbering
 * up to variables that report where a process stands. The table tests reserve room for static
 * locations first, then add locations and compare the returned pointers and ids with what the
 * table hands back. Further tests look at one location's derived data: channel sets sized from the
 * shared channel table, and active clocks computed from clock bounds. The last test puts a process
 * in a location through a state and reads that back through location variables.
 */
#include "model/location.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/exceptions.h"
#include "model_fixture.h"

namespace {

TEST(LocationTable, ReserveAcceptsTheLimitAndRefusesOneMore)
{
    LocationTable table;
    // Reserving the limit must not commit memory for it.
    EXPECT_NO_THROW(table.reserve(16777216));
    EXPECT_EQ(table.getCapacity(), 16777216u);
    // A refused request must leave the earlier reservation in force, so the capacity is read again
    // after the exception. FAIL returns from the test, so a missing exception also skips the
    // checks below.
    try {
        table.reserve(16777217);
        FAIL() << "no exception";
    } catch (const LimitExceeded& e) {
        EXPECT_STREQ(e.what(), "Cannot handle systems with more than 16777216 locations");
    }
    EXPECT_EQ(table.getCapacity(), 16777216u);
    EXPECT_EQ(table.size(), 0u);
}

TEST(LocationTable, StaticIdsComeFirstAndDynamicOnesFollow)
{
    LocationTable table;
    // The reservation equals the number of static locations added below. It lets C, added after D,
    // still get id 2, while D is found at 3 and E at 4.
    table.reserve(3);
    // The three flags are committed, urgent and dynamic, in that order. B sets the first and D the
    // last two, so swapped flags would show in the checks.
    Location* s0 = table.addLocation(0, 0, "A", false, false, false);
    Location* s1 = table.addLocation(0, 1, "B", true, false, false);
    Location* d0 = table.addLocation(2, 0, "D", false, true, true);
    Location* s2 = table.addLocation(1, 0, "C", false, false, false);
    Location* d1 = table.addLocation(2, 1, "E", false, false, true);

    // The size counts static locations (A, B, C), while the total adds the dynamic ones (D, E),
    // giving 3 and 5.
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.totalSize(), 5u);
    EXPECT_EQ(table.get(0), s0);
    EXPECT_EQ(table.get(2), s2);
    EXPECT_EQ(table.get(3), d0);
    EXPECT_EQ(table.get(4), d1);
    EXPECT_EQ(s1->id, 1);
    EXPECT_EQ(s2->id, 2);
    EXPECT_EQ(d1->id, 4);
    EXPECT_TRUE(s1->committed);
    EXPECT_TRUE(d0->urgent);
    EXPECT_EQ(s2->process, 1);

    // A new dynamic location gets the next id after all of them.
    EXPECT_EQ(table.addLocation(2, 2, "F", false, false, true)->id, 5);
    // Reading through a const reference requires get to work on a const table.
    const LocationTable& view = table;
    EXPECT_EQ(view.get(1)->name, "B");
}

TEST(LocationTable, StaticLocationsNeverMoveAndTheReservedCountIsAHardLimit)
{
    LocationTable table;
    const size_t n = 1000;
    table.reserve(n);
    // The pointers are kept from the moment of insertion. If the table moved its elements while
    // growing, the addresses compared below would differ.
    std::vector<Location*> seen;
    for (size_t i = 0; i < n; ++i) {
        seen.push_back(table.addLocation(0, static_cast<int32_t>(i), "L", false, false, false));
    }
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(table.get(i), seen[i]);
        ASSERT_EQ(seen[i]->id, static_cast<int32_t>(i));
    }
    // With 1000 places reserved and filled, the next static location is refused, and the size must
    // still be 1000 afterwards.
    try {
        table.addLocation(0, 0, "extra", false, false, false);
        FAIL() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Location table capacity exceeded");
    }
    EXPECT_EQ(table.size(), n);
    // Dynamic locations are not bound by the reservation.
    EXPECT_EQ(table.addLocation(0, 0, "dyn", false, false, true)->id, static_cast<int32_t>(n));
}

TEST(Location, FreshLocationHasNothingDerived)
{
    // The arguments are id, process, index, name, committed and urgent; the three numbers differ
    // so that a mix-up would be noticed.
    Location l(7, 2, 3, "Idle", false, true);
    EXPECT_EQ(l.id, 7);
    EXPECT_EQ(l.process, 2);
    EXPECT_EQ(l.index, 3);
    EXPECT_FALSE(l.loopEntry);
    EXPECT_FALSE(l.floatGuard);
    EXPECT_FALSE(l.channels.any());
    EXPECT_EQ(l.channels.getChannelCount(), 0u);
    EXPECT_EQ(l.invariant.get(), nullptr);
    EXPECT_TRUE(l.activeClocks.empty());
    EXPECT_EQ(l.entered, 0u);
    // Even without clocks the bounds have one entry, the one for index 0.
    EXPECT_EQ(l.clockBounds.getLowerBounds().size(), 1u);

    l.setInvariant(ExpressionRef(new Constant(1)), "x <= 5");
    // The last argument comes back as the varying flag of the stored rate.
    l.addRate(ExpressionRef(new Constant(1)), ExpressionRef(new Constant(0)), true);
    EXPECT_EQ(l.invariantText, "x <= 5");
    ASSERT_EQ(l.rates.size(), 1u);
    EXPECT_TRUE(l.rates[0].varying);
}

TEST(Location, ChannelSetsFollowTheChannelTable)
{
    // The channel table is shared by the whole program, so the test empties it before filling it
    // and again at the end. Otherwise its 40 channels would be seen by tests that run later.
    ChannelTable::clear();
    for (int i = 0; i < 40; ++i) ChannelTable::addChannel(false, ChannelTable::HANDSHAKE, "c");
    Location l(0, 0, 0, "A", false, false);
    // The sets take their size from the table at this call, so it has to follow the addition of
    // the channels. 40 channels at 32 bits a word need two words.
    l.resetChannelSets();
    EXPECT_EQ(l.channels.getChannelCount(), 40u);
    EXPECT_EQ(l.urgentChannels.getWordCount(), 2u);
    ChannelTable::clear();
}

// A system with three clocks and one process in one location, built anew for each test, so bounds
// set in one test do not reach another. The raw pointers refer to objects of the system and are
// not owned here.
class ActiveClocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order of these calls fixes the clock indices the tests use: 0 for the reference
        // clock, 1 for x and 2 for h.
        system->addClock("t(0)", false, 0.0);
        x = system->addClock("x", false, 0.0);
        h = system->addClock("h", false, 0.0);
        h->hybrid = true;
        // addProcess adds a static location, so room for it must be reserved first.
        system->reserveLocations(1);
        process = addProcess(*system, "Train", {"Cross"});
        location = process->locations[0];
    }

    SystemRef system{new System()};
    Variable* x = nullptr;
    Variable* h = nullptr;
    Process* process = nullptr;
    Location* location = nullptr;
};

TEST_F(ActiveClocks, OnlyClocksWithABoundAreActive)
{
    location->clockBounds.updateUpperBound(1, 0);
    location->computeActiveClocks(system.get());
    // Two clocks are active yet the size is 1: it counts words of storage, not clocks.
    ASSERT_EQ(location->activeClocks.size(), 1u);
    // The reference clock always has bound 0; x has its upper bound 0; h has
    // none.
    EXPECT_TRUE(location->isClockActive(0));
    EXPECT_TRUE(location->isClockActive(1));
    EXPECT_FALSE(location->isClockActive(2));
}

TEST_F(ActiveClocks, AnActiveHybridClockNamesTheClockAndTheProcess)
{
    // A hybrid clock without a bound is accepted; it becomes an error once a bound, here the lower
    // bound 4, makes it active.
    location->computeActiveClocks(system.get());
    EXPECT_FALSE(location->isClockActive(2));

    location->clockBounds.updateLowerBound(2, 4);
    try {
        location->computeActiveClocks(system.get());
        FAIL() << "no exception";
    } catch (const ModelFailure& e) {
        EXPECT_STREQ(e.what(), "Hybrid clock h should not be active in Train");
    }
}

TEST(LocationVariable, ReadsWhetherTheProcessIsThereAndPrintsItsKind)
{
    System system;
    system.reserveLocations(3);
    Process* p = addProcess(system, "P", {"L", "M", "N"});
    Location* l = p->locations[0];
    l->committed = true;
    p->locations[1]->urgent = true;
    // M is both urgent and committed, and the text below shows only urgent, so urgent wins. N is
    // neither and prints an empty kind.
    p->locations[1]->committed = true;

    // Process constant first (id 0), then the location variables.
    system.addConstant(9, false);
    system.addConstant(9, false);
    // The ids continue after the process constant 0 and the two constants 1 and 2, so these three
    // get 3, 4 and 5, the numbers that open the printed texts.
    Variable* inL = system.addLocationVariable(0, l, false);
    Variable* inM = system.addLocationVariable(0, p->locations[1], false);
    Variable* inN = system.addLocationVariable(0, p->locations[2], false);

    ModelState state(&system);
    state.setLocation(0, l);
    EXPECT_EQ(inL->getValue(&state), 1);
    EXPECT_EQ(inM->evaluate(&state), 0);
    EXPECT_EQ(inL->getName(), "L");
    // The value follows from the state's location, so it cannot be assigned; moving the process
    // goes through setLocation.
    EXPECT_THROW(inL->setValue(&state, 0), Bug);

    std::ostringstream os;
    os << *inL << '|' << *inM << '|' << *inN;
    EXPECT_EQ(os.str(), "3:location:committed:L|4:location:urgent:M|5:location::N");
}

} // namespace
