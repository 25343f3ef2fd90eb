/*
 * Drives a state whose clock values form a polyhedron through the steps of a model run: building
 * the initial state, letting time pass, constraining, resetting and copying clocks. Each test sets
 * up a small system, adjusts the rates or invariant of its initial location, and then asks for an
 * initial state. The outcome is read by asking whether a bound holds throughout the polyhedron.
 * Failures are covered too: contradictory rates, an initial invariant that does not hold, and
 * operations this kind of state refuses.
 */
#include "model/polyhedra_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "base/exceptions.h"
#include "model/variable.h"
#include "model_fixture.h"

namespace {

using dbm::makeBound;
using dbm::STRICT;
using dbm::WEAK;

// Tells whether x_i - x_j <= v, or < v if strict, holds at every point of the polyhedron, not just
// at some. After a free delay x <= 5 gives false, although some points satisfy it. A lower bound
// puts the reference clock first: x >= 3 is asked as (0, 1, -3).
bool holds(PolyhedraState& s, uint32_t i, uint32_t j, int32_t v, bool strict = false)
{
    return s.tighten(i, j, makeBound(v, strict ? STRICT : WEAK));
}

// Clocks x0 (reference), x1 (initial value 1.5, which the polyhedral
// state does not use) and x2; one process P in location A, whose rates the
// tests set.
struct PolySystem {
    SystemRef system{new System()};
    Process* p;
    Location* a;

    // Clock indices follow the order of addition, so x is 1 and y is 2. Two locations are reserved
    // because addProcess adds A and B as static ones, and A, being first, becomes the initial
    // location.
    PolySystem()
    {
        system->reserveLocations(2);
        system->addClock("t(0)", false, 0.0);
        system->addClock("x", false, 1.5);
        system->addClock("y", false, 0.0);
        system->addStateVariable("v", 0, 9, 7, false);
        p = addProcess(*system, "P", {"A", "B"});
        a = p->locations[0];
    }

    // Appends a rate to A and never replaces one, so a second call for the same clock leaves both
    // in force.
    void rate(int32_t clock, int32_t value)
    {
        a->addRate(ExpressionRef(new Constant(clock)), ExpressionRef(new Constant(value)), false);
    }

    // Builds a new state from the system as it is now and hands over its ownership. Rates or
    // invariants changed between calls therefore count for the next state.
    std::unique_ptr<PolyhedraState> initial()
    {
        return std::unique_ptr<PolyhedraState>(system->getInitialPolyhedraState());
    }
};

TEST(PolyhedraState, InitialStateIsTheZeroPoint)
{
    PolySystem f;
    auto s = f.initial();
    EXPECT_EQ(s->getPolyhedron().getDimension(), 3u);
    EXPECT_FALSE(s->getPolyhedron().isEmpty());
    EXPECT_TRUE(holds(*s, 1, 0, 0)) << "clock initial values are not used";
    EXPECT_TRUE(holds(*s, 2, 0, 0));
    EXPECT_EQ(s->getLocation(0), f.a);
    // The 7 given to v when it was added comes back as its value; the clocks are not among these
    // values.
    EXPECT_EQ(s->getIntValues(), (std::vector<int32_t>{7}));

    // The discrete text only.
    std::ostringstream os;
    s->print(os);
    EXPECT_EQ(os.str(), "( P.A ) v=7 \n");
}

TEST(PolyhedraState, DelayFollowsTheRatesOfTheCurrentLocations)
{
    PolySystem f;
    {
        auto s = f.initial();
        s->delay();
        // Without rates both clocks advance at the same speed. The two differences bounded by 0
        // mean x = y, and x has no upper bound.
        EXPECT_TRUE(holds(*s, 1, 2, 0));
        EXPECT_TRUE(holds(*s, 2, 1, 0));
        EXPECT_FALSE(holds(*s, 1, 0, 5));
    }
    f.rate(2, 0);
    f.rate(1, 1);
    {
        auto s = f.initial();
        s->delay();
        EXPECT_TRUE(holds(*s, 2, 0, 0)) << "y is stopped";
        EXPECT_FALSE(holds(*s, 1, 0, 5));
        EXPECT_FALSE(f.system->stopwatchSeen) << "the polyhedral delay keeps no flag";
    }
    // x now has the rates 1 and 0 at once. Adding the second is accepted; the conflict surfaces
    // when a state is built and delayed.
    f.rate(1, 0);
    EXPECT_THROW(f.initial()->delay(), ModelFailure) << "x'==1 and x'==0 together";
}

TEST(PolyhedraState, DelayThatCannotMoveChangesNothing)
{
    PolySystem f;
    f.rate(1, 0);
    f.rate(2, 0);
    auto s = f.initial();
    s->delay();
    EXPECT_TRUE(holds(*s, 1, 0, 0));
    EXPECT_TRUE(holds(*s, 2, 0, 0));
    EXPECT_FALSE(s->getPolyhedron().isEmpty());

    // x < 0 excludes the origin, which leaves nothing. Delaying the empty polyhedron must then
    // keep it empty.
    const dbm::clockcons_t empty[] = {{1, 0, makeBound(0, STRICT)}};
    EXPECT_FALSE(s->constrain(empty, 1));
    s->delay();
    EXPECT_TRUE(s->getPolyhedron().isEmpty());
}

TEST(PolyhedraState, ClockOperationsReachThePolyhedron)
{
    PolySystem f;
    auto s = f.initial();
    s->delay();
    // The window is x <= 4 and x > 2. Since the delay kept x = y, it bounds y as well: y lies
    // above 2 and at most at 4.
    const dbm::clockcons_t window[] = {{1, 0, makeBound(4, WEAK)}, {0, 1, makeBound(-2, STRICT)}};
    EXPECT_TRUE(s->constrain(window, 2));
    EXPECT_TRUE(holds(*s, 2, 0, 4));
    EXPECT_FALSE(holds(*s, 2, 0, 2, true)) << "2 < y is possible, y < 2 is not everywhere";
    EXPECT_TRUE(holds(*s, 0, 2, -2, true));

    // The reset moves x alone; y keeps its range until the copy.
    s->resetClock(1, 3);
    EXPECT_TRUE(holds(*s, 1, 0, 3));
    EXPECT_TRUE(holds(*s, 0, 1, -3));
    // The first argument is the target. Copied the other way, y would still range up to 4 and y <=
    // 3 would fail.
    s->copyClock(2, 1);
    EXPECT_TRUE(holds(*s, 2, 0, 3));
    EXPECT_TRUE(holds(*s, 0, 2, -3));

    // x = y = 3 now: x <= 2 empties it.
    const dbm::clockcons_t contradiction[] = {{1, 0, makeBound(2, WEAK)},
                                              {0, 2, makeBound(-100, WEAK)}};
    EXPECT_FALSE(s->constrain(contradiction, 2));
    EXPECT_TRUE(s->getPolyhedron().isEmpty());
    EXPECT_TRUE(holds(*s, 1, 0, -7)) << "an empty polyhedron satisfies everything";
}

// Each case pairs a call with the exact text of its exception. The lambdas capture nothing, so
// they convert to plain function pointers and get the state as an argument.
TEST(PolyhedraState, DbmOnlyOperationsAreBugs)
{
    PolySystem f;
    auto s = f.initial();
    struct Case {
        const char* message;
        void (*call)(PolyhedraState&);
    };
    const Case cases[] = {
        {"PolyhedraState::tightenDouble may not be called.",
         [](PolyhedraState& st) { st.tightenDouble(1, 0, false, 1.0); }},
        {"PolyhedraState::setClock is not implemented",
         [](PolyhedraState& st) { st.setClock(1, SourcePosition(), 1.0); }},
        {"PolyhedraState::getClock is not implemented",
         [](PolyhedraState& st) {
             double v;
             st.getClock(1, v, SourcePosition());
         }},
    };
    for (const Case& c : cases) {
        try {
            c.call(*s);
            // Unlike FAIL, this does not return, so the remaining cases still run after a missing
            // exception.
            ADD_FAILURE() << c.message;
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A null result tells a caller that the state is neither symbolic nor concrete.
    EXPECT_EQ(s->getSymbolicState(), nullptr);
    EXPECT_EQ(s->getConcreteState(), nullptr);
}

TEST(PolyhedraState, FailedInitialInvariantThrowsWithItsPosition)
{
    PolySystem f;
    // x > 0 cannot hold where every clock is 0.
    ExpressionRef invariant = simpleConstraint(0, 1, 0, true);
    // The position is set by hand because the exception must carry the invariant's own start and
    // end, here 40 and 45, along with its text.
    invariant->position = SourcePosition{40, 45};
    f.a->setInvariant(invariant, "x > 0");
    try {
        // The delete matters only if no exception comes, when the state would otherwise leak
        // before the failure is reported.
        delete f.system->getInitialPolyhedraState();
        FAIL() << "no exception";
    } catch (const InitialStateUndefinedException& e) {
        EXPECT_EQ(e.getStart(), 40);
        EXPECT_EQ(e.getEnd(), 45);
        EXPECT_EQ(e.getInvariantText(), "x > 0");
    }

    // x <= 0 holds there.
    f.a->setInvariant(simpleConstraint(1, 0, 0, false), "x <= 0");
    // This succeeds only if the second invariant replaced the first; x > 0 still in force would
    // throw again.
    auto s = f.initial();
    EXPECT_TRUE(holds(*s, 1, 0, 0));
}

} // namespace
