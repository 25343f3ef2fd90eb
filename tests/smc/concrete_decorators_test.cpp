// Bounds that the decorators derive from clock constraints, and the text of
// the model-sanity reports.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "concrete_fixture.h"
#include "dbm/constraints.h"
#include "smc/concrete_decorators.h"
#include "smc/simu_error.h"

using namespace smcfixture;

namespace {

// The single location has no invariant and no edge, so the bounds seen in the tests come from the
// constraints they hand in, not from the model.
std::string twoClockModel()
{
    return modelXml("clock x, y;", templateXml("P", "", {{"A", "", "", ""}}, "A", {}), "system P;");
}

// An expected lower of -1 or upper of INF means that the constraint sets no bound on that side.
struct BoundCase {
    const char* name;
    // x_i - x_j < c or <= c; clock 1 is x, 2 is y.
    uint32_t i, j;
    bool strict;
    double c;
    double x, y, rx, ry;
    // Truth at the given values, before time passes. A violated constraint may still give a lower,
    // the delay after which it starts to hold.
    bool holds;
    double lower, upper;
    bool atBound;
};

TEST(CSDecorator, BoundsOfSingleConstraints)
{
    Compiled model(twoClockModel());
    auto state = model.initial();
    const uint32_t x = model.clock("x");
    const uint32_t y = model.clock("y");
    ASSERT_EQ(x, 1u);
    ASSERT_EQ(y, 2u);
    // A bound is (c - (x_i - x_j)) divided by the difference of the rates. For x-y<=2 at x=1 with
    // rates 2 and 1 that is (2-1)/(2-1) = 1, an upper because the constraint holds now. For x<=5
    // at 6 with rate -1 it is (5-6)/-1 = 1, a lower because it is violated now. Strict bounds move
    // by 1e-9 into the allowed side.
    const BoundCase cases[] = {
        {"x<=5 at 2", 1, 0, false, 5, 2, 0, 1, 1, true, -1, 3, false},
        {"x<=5 at 2 rate 2", 1, 0, false, 5, 2, 0, 2, 1, true, -1, 1.5, false},
        {"x<=5 at 2 rate 0", 1, 0, false, 5, 2, 0, 0, 1, true, -1, INF, false},
        {"x<=5 at 6 rate -1", 1, 0, false, 5, 6, 0, -1, 1, false, 1, INF, false},
        {"x<5 at 2", 1, 0, true, 5, 2, 0, 1, 1, true, -1, 3 - 1e-9, false},
        {"x<=5 just above 5", 1, 0, false, 5, 5 + 1e-15, 0, 1, 1, true, -1, INF, true},
        {"x<=5 at 5 rate -1 holds", 1, 0, false, 5, 5, 0, -1, 1, true, -1, INF, false},
        {"x<=5 at 4 rate -1 holds", 1, 0, false, 5, 4, 0, -1, 1, true, -1, INF, false},
        {"x<=5 at 7 rate 1", 1, 0, false, 5, 7, 0, 1, 1, false, -1, INF, false},
        {"x>=3 at 1", 0, 1, false, -3, 1, 0, 1, 1, false, 2, INF, false},
        {"x>3 at 1", 0, 1, true, -3, 1, 0, 1, 1, false, 2 + 1e-9, INF, false},
        {"x>=3 at 4", 0, 1, false, -3, 4, 0, 1, 1, true, -1, INF, false},
        {"x>=3 at 5 rate -1", 0, 1, false, -3, 5, 0, -1, 1, true, -1, 2, false},
        {"x>=3 at 3 rate -1", 0, 1, false, -3, 3, 0, -1, 1, true, -1, INF, true},
        {"x-y<=2 rates 2,1", 1, 2, false, 2, 1, 0, 2, 1, true, -1, 1, false},
        {"x-y<=2 equal rates", 1, 2, false, 2, 1, 0, 1, 1, true, -1, INF, false},
        {"x-y<=2 violated", 1, 2, false, 2, 4, 0, 1, 2, false, 2, INF, false},
    };
    for (const BoundCase& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<double>& values = state->getClockValues().values;
        values[x] = k.x;
        values[y] = k.y;
        const std::vector<double> before = values;
        // Entry 0 belongs to the reference clock, which counts as standing still whatever its
        // entry says: x>=3 at 1 becomes true after (3-1)/1 = 2.
        const double rates[] = {1, k.rx, k.ry};
        // Bounds accumulate in a decorator, so each case needs a new one.
        CSDecorator decorator(state.get(), rates);
        EXPECT_EQ(decorator.tightenDouble(k.i, k.j, k.strict, k.c), k.holds);
        EXPECT_DOUBLE_EQ(decorator.lower, k.lower);
        EXPECT_DOUBLE_EQ(decorator.upper, k.upper);
        EXPECT_EQ(decorator.atBound, k.atBound);
        // The clock values are only read.
        EXPECT_EQ(values, before);
    }
}

// At x=1 the first constraint, x>=3, fails and leaves lower at 2. The second, x<=5, would set
// upper to 4, so an infinite upper shows that it was not evaluated.
TEST(CSDecorator, ConstraintListStopsAtTheFirstFailure)
{
    Compiled model(twoClockModel());
    auto state = model.initial();
    state->getClockValues().values[1] = 1;
    const double rates[] = {1, 1, 1};
    CSDecorator decorator(state.get(), rates);
    const dbm::clockcons_t list[] = {{0, 1, dbm::makeBound(-3, dbm::WEAK)},
                                     {1, 0, dbm::makeBound(5, dbm::WEAK)}};
    EXPECT_FALSE(decorator.constrain(list, 2));
    EXPECT_DOUBLE_EQ(decorator.lower, 2);
    EXPECT_EQ(decorator.upper, INF);
    // A strict encoded bound gets the margin.
    decorator.resetBounds();
    // With x still 1 the strict bound gives 5 - 1 = 4, less the margin of 1e-9.
    const dbm::clockcons_t strict[] = {{1, 0, dbm::makeBound(5, dbm::STRICT)}};
    EXPECT_TRUE(decorator.constrain(strict, 1));
    EXPECT_DOUBLE_EQ(decorator.upper, 4 - 1e-9);
    // An empty list holds trivially, and its null pointer must not be read.
    EXPECT_TRUE(decorator.constrain(nullptr, 0));
}

// An event is a later moment at which the constraint's truth changes. Each evaluation is bracketed
// by a begin and an end call, and the end call folds its event into minDelay.
TEST(PCSDecorator, KeepsTheEarliestPositiveEvent)
{
    Compiled model(twoClockModel());
    auto state = model.initial();
    state->getClockValues().values[1] = 2;
    const double rates[] = {1, 1, 1};
    PCSDecorator decorator(state.get(), rates);
    // An operand without an event before any event: -1.
    decorator.beginEvaluation();
    decorator.tightenDouble(1, 0, false, 1); // already violated: no event
    decorator.endEvaluation();
    // Here -1 stands for no event so far. A plain minimum would stay at -1, so the first real
    // event has to replace it.
    EXPECT_EQ(decorator.minDelay, -1);
    decorator.beginEvaluation();
    decorator.tightenDouble(1, 0, false, 6); // stops holding after 4
    decorator.endEvaluation();
    EXPECT_DOUBLE_EQ(decorator.minDelay, 4);
    decorator.beginEvaluation();
    // From x=2 the bound 3.5 is reached after 1.5, earlier than the 4 kept so far.
    decorator.tightenDouble(0, 1, false, -3.5); // starts holding after 1.5
    decorator.endEvaluation();
    EXPECT_DOUBLE_EQ(decorator.minDelay, 1.5);
    decorator.beginEvaluation();
    decorator.endEvaluation(); // no event: unchanged
    EXPECT_DOUBLE_EQ(decorator.minDelay, 1.5);
}

// Two processes let a report name either the whole state or one process, and n fills the line of
// integer variables.
std::string reportModel()
{
    return modelXml("clock x; int n = 3;",
                    templateXml("P1", "", {{"L1", "", "", ""}}, "L1", {}) +
                        templateXml("P2", "", {{"L2", "", "", ""}}, "L2", {}),
                    "system P1, P2;");
}

TEST(SimuError, TimeLockReportOfTheWholeState)
{
    Compiled model(reportModel());
    // The clock is added before the state is taken, so that the state has a value for it:
    // reference clock, x and #time make three.
    model->addTimeClock();
    auto state = model.initial();
    std::vector<double>& values = state->getClockValues().values;
    ASSERT_EQ(values.size(), 3u);
    values[1] = 2.5;
    values[2] = 7;
    bool aborted = false;
    // Stale text that the report must replace, not extend.
    std::string feedback = "old";
    SimuError reports;
    reports.aborted = &aborted;
    reports.feedback = &feedback;
    // Process -1 asks for the whole state; the index 1 further down selects P2.
    reports.reportTimeLock(*state, -1);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(feedback, "State\n( P1.L1 P2.L2 )\n[ x=2.5 #time=7 ]\nn=3 \nis time-locked.\n");

    // Clock values print with up to 32 significant digits and no trailing zeros, so 0.1 shows the
    // exact double while 2.5 stays short.
    values[1] = 0.1;
    reports.reportInputDeterminism(*state, 1);
    EXPECT_EQ(feedback, "Location P2.L2\n[ x=0.10000000000000000555111512312578 #time=7 ]\nn=3 "
                        "\nviolates input determinism.");
    model->removeTimeClock();
}

// The feedback pointer is left unset, and a report must still raise the abort flag.
TEST(SimuError, WithoutFeedbackOnlyTheFlagIsSet)
{
    Compiled model(reportModel());
    auto state = model.initial();
    bool aborted = false;
    SimuError reports;
    reports.aborted = &aborted;
    reports.reportHybridGuard(*state, 0);
    EXPECT_TRUE(aborted);
}

} // namespace
