/*
 * Exercises ConcreteState, where a clock holds a double, and CCSymbolicState, which carries such
 * values next to a zone. The tests build a system first, then its processes, then a state, since a
 * state takes its clocks and variables from the system. Clock tests set values directly and check
 * both the answer of a constraint and whether it moved a clock. Process tests work on the instance
 * table, which each state has for itself although the Process objects in it belong to the system
 * and are shared between states.
 */
#include "model/concrete_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "dbm/fed.h"
#include "model/variable.h"
#include "model_fixture.h"
#include "modellib/records.h"

namespace {

using dbm::makeBound;
using dbm::STRICT;
using dbm::WEAK;

// The reference clock and the clocks x (1) and y (2); one process P with
// locations A and B.
struct ClockSystem {
    SystemRef system{new System()};
    Process* p;

    // The reference clock has to be added first, since clocks are numbered in order of addition
    // and the constraints use 0 for it. The number of reserved locations matches the two that the
    // process adds.
    ClockSystem()
    {
        system->reserveLocations(2);
        system->addClock("t(0)", false, 0.0);
        system->addClock("x", false, 1.5);
        system->addClock("y", false, 0.0);
        p = addProcess(*system, "P", {"A", "B"});
    }

    // Replaces the initial values of x and y, so the 1.5 given to x above plays no part. Clock 0
    // is left as constructed; the cases need it to be 0 for le(1, 0, 3) to mean x <= 3.
    std::unique_ptr<ConcreteState> state(double x, double y)
    {
        auto s = std::make_unique<ConcreteState>(system.get());
        s->setLocation(0, p->locations[0]);
        s->getClockValues().values[1] = x;
        s->getClockValues().values[2] = y;
        return s;
    }
};

TEST(ConcreteState, ConstrainSnapsOntoNonStrictBounds)
{
    struct Case {
        const char* name;
        double x, y;
        std::vector<dbm::clockcons_t> constraints;
        bool result;
        double xAfter, yAfter;
    };
    // The excess over a non-strict bound is judged relative to clock i. For 3 + 1e-14 against x <=
    // 3 it is about 1e-14 / 3 = 3.3e-15, below the limit of 1e-14, so x becomes exactly 3. For
    // 3.001 it is about 3.3e-4, so the constraint fails and x stays. In the difference case the
    // target is the bound plus y, 1 + 2 = 3.
    const Case cases[] = {
        {"excess below 1e-14 relative", 3 + 1e-14, 0, {le(1, 0, 3)}, true, 3.0, 0},
        {"clear excess", 3.001, 0, {le(1, 0, 3)}, false, 3.001, 0},
        {"strict at the bound", 3.0, 0, {lt(1, 0, 3)}, false, 3.0, 0},
        {"strict just below", 2.999, 0, {lt(1, 0, 3)}, true, 2.999, 0},
        {"difference snaps to bound plus x_j", 3 + 1e-14, 2, {le(1, 2, 1)}, true, 3.0, 2},
        // The excess is divided by the value of clock i, here the reference
        // clock 0: a lower bound is never snapped.
        {"lower bound divides by x0", 3 - 1e-15, 0, {le(0, 1, -3)}, false, 3 - 1e-15, 0},
        {"snap kept before a failing constraint",
         5 + 1e-14,
         4,
         {le(1, 0, 5), lt(2, 0, 4)},
         false,
         5.0,
         4},
        {"no constraints", 7, 8, {}, true, 7, 8},
    };
    ClockSystem f;
    for (const Case& c : cases) {
        auto s = f.state(c.x, c.y);
        // A false result does not promise an unchanged state. Constraints are taken in order, so
        // in the case with two of them x has already moved to 5 when y < 4 fails.
        EXPECT_EQ(s->constrain(c.constraints.data(), c.constraints.size()), c.result) << c.name;
        EXPECT_EQ(s->getClockValues().values[1], c.xAfter) << c.name;
        EXPECT_EQ(s->getClockValues().values[2], c.yAfter) << c.name;
    }
}

TEST(ConcreteState, TightenSnapsAndTightenDoubleOnlyTests)
{
    ClockSystem f;
    auto s = f.state(3 + 1e-14, 1);
    // A strict bound gets no tolerance and does not move the clock.
    EXPECT_FALSE(s->tighten(1, 0, makeBound(3, STRICT)));
    EXPECT_EQ(s->getClockValues().values[1], 3 + 1e-14);
    EXPECT_TRUE(s->tighten(1, 2, makeBound(2, WEAK)));
    EXPECT_EQ(s->getClockValues().values[1], 3.0) << "moved onto 2 + y";
    // This holds exactly, thanks to the snap of the previous call; with bound 2 the excess is a
    // whole unit, and x stays where it is.
    EXPECT_TRUE(s->tighten(1, 0, makeBound(3, WEAK)));
    EXPECT_FALSE(s->tighten(1, 0, makeBound(2, WEAK)));
    EXPECT_EQ(s->getClockValues().values[1], 3.0);

    auto d = f.state(2.0 + 1e-15, 0);
    // The tolerance applies here as well: 2 + 1e-15 passes x <= 2, but the value is left as it
    // was. The strict test refuses it, and against 1.99 the excess of 0.01 is too large.
    EXPECT_TRUE(d->tightenDouble(1, 0, false, 2.0));
    EXPECT_EQ(d->getClockValues().values[1], 2.0 + 1e-15) << "tightenDouble never snaps";
    EXPECT_FALSE(d->tightenDouble(1, 0, true, 2.0));
    EXPECT_FALSE(d->tightenDouble(1, 0, false, 1.99));
    EXPECT_TRUE(d->tightenDouble(0, 1, true, -1.5)) << "0 - x < -1.5";
}

TEST(ConcreteState, ClockAccessAndGrowthWithTheSystem)
{
    ClockSystem f;
    // Brought in by a dynamic clock otherwise, which would shift the count.
    f.system->addTimeClock();
    auto s = f.state(1.25, 2);
    s->resetClock(1, 7);
    // The destination comes first: clock 2 takes the 7 that clock 1 was just reset to.
    s->copyClock(2, 1);
    double v = 0;
    s->getClock(2, v, SourcePosition{3, 4});
    EXPECT_EQ(v, 7.0);
    s->setClock(1, SourcePosition(), 0.5);
    EXPECT_EQ(s->getClockValues().values[1], 0.5);
    EXPECT_EQ(s->getClockValues().total, 4u);
    EXPECT_EQ(s->getConcreteState(), s.get());
    EXPECT_EQ(s->getSymbolicState(), nullptr);

    // A dynamic clock the system gains afterwards: a copy has one more
    // value, 0.0 at the end; the original reaches it as 0.0 on demand.
    Variable* z = f.system->addClock("z", true, 0.0);
    const uint32_t zc = static_cast<uint32_t>(static_cast<ClockVariable*>(z)->getClock());
    // The copy takes its size from the system as it is now, not from the state it copies, which
    // still lacks a value for z.
    ConcreteState copy(*s);
    EXPECT_EQ(copy.getClockValues().total, s->getClockValues().total + 1);
    EXPECT_EQ(copy.getClockValues().values.back(), 0.0);
    EXPECT_EQ(copy.getClockValues().values[1], 0.5);
    EXPECT_EQ(copy.getClockValues().dynamicCount, 1u);
    // Reading is enough to make the original grow, so the setClock that follows already finds a
    // place for z.
    s->getClock(zc, v, SourcePosition());
    EXPECT_EQ(v, 0.0);
    s->setClock(zc, SourcePosition(), 4.0);
    EXPECT_EQ(s->getClockValues().total, f.system->clocks.size() + 1);

    // A number beyond every clock of the system is never written.
    EXPECT_THROW(s->setClock(zc + 1, SourcePosition(), 1.0), Bug);
    // The temporary vector lives until the end of the full expression, so its data pointer is
    // valid throughout the call.
    EXPECT_THROW(s->constrain(std::vector{le(zc + 5, 0, 1)}.data(), 1), Bug);
}

TEST(ConcreteState, PrintWritesTheClocksAfterTheDiscreteText)
{
    ClockSystem f;
    auto s = f.state(1.5, 2);
    std::ostringstream os;
    // Under these settings 1.5 and 2 would appear as 1.50 and 2.00. The expected text shows that
    // print chooses its own format, which it must then undo. The reference clock is not printed.
    os.setf(std::ios_base::fixed);
    os.precision(2);
    s->print(os);
    EXPECT_EQ(os.str(), "( P.A ) \nx=1.5 y=2\n");
    EXPECT_TRUE(os.flags() & std::ios_base::fixed) << "the caller's format is put back";
    EXPECT_EQ(os.precision(), 2);
}

TEST(ConcreteState, UrgencyCommittedAndEnteredCounts)
{
    SystemRef system(new System());
    system->reserveLocations(3);
    system->addClock("t(0)", false, 0.0);
    Process* p = addProcess(*system, "P", {"A"});
    Process* q = addProcess(*system, "Q", {"U", "C"});
    // Locations are numbered across processes in order of addition: A is 0, U is 1 and C is 2.
    system->locations.get(1)->urgent = true;
    system->locations.get(2)->committed = true;
    ConcreteState s(system.get());
    s.setLocation(0, p->locations[0]);
    s.setLocation(1, q->locations[0]);

    // The mask has one entry per process. With a null pointer both processes count and urgent U
    // forbids delay; with {1, 0} Q is ignored and P alone allows it.
    const uint8_t onlyP[] = {1, 0};
    EXPECT_FALSE(s.mayDelay(nullptr));
    EXPECT_TRUE(s.mayDelay(onlyP));
    EXPECT_FALSE(s.hasCommittedLocation());
    s.setLocation(1, q->locations[1]);
    EXPECT_TRUE(s.hasCommittedLocation());

    s.countEnteredLocations();
    s.countEnteredLocations();
    // Each call adds one to the locations occupied at that moment. Q had left U before the first
    // call, so U stays at 0.
    EXPECT_EQ(p->locations[0]->entered, 2u);
    EXPECT_EQ(q->locations[1]->entered, 2u);
    EXPECT_EQ(q->locations[0]->entered, 0u);
}

// P, Q and R: running instances of one dynamic template, after a static
// process S; a bound variable for sums over them.
struct DynamicSystem {
    SystemRef system{new System()};
    Process* s;
    std::vector<Process*> instances;
    Variable* bound;

    DynamicSystem()
    {
        system->reserveLocations(4);
        system->addClock("t(0)", false, 0.0);
        system->addClock("x", false, 0.0);
        // The start value -1 is no process id, so a binding made by a sum is visible; the range
        // has to admit the ids of the instances.
        bound = system->addStateVariable("k", -1, 100, -1, false);
        // S is added before the instances and so takes id 0, leaving 1, 2 and 3 for P, Q and R.
        // The tests rely on these numbers.
        s = addProcess(*system, "S", {"I"});
        system->dynamicTemplates.push_back(nullptr);
        system->dynamicTemplateExpressions.resize(1);
        for (const char* name : {"P", "Q", "R"})
            instances.push_back(addProcess(*system, name, {"L"}, true));
    }

    // Lists the table's processes in their stored order, including those that have exited and wait
    // behind the running ones for reuse.
    std::vector<Process*> processesOf(const TemplateInstances& e) const
    {
        std::vector<Process*> result;
        for (const ProcessRef& p : e.processes) result.push_back(p.get());
        return result;
    }
};

TEST(ConcreteState, InitialStateRunsEveryDynamicInstance)
{
    DynamicSystem f;
    // The system hands over a raw pointer that the caller owns.
    std::unique_ptr<ConcreteState> state(f.system->getInitialConcreteState());
    const InstanceTable* table = state->getInstances();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->size(), 1u);
    const TemplateInstances& e = (*table)[0];
    Process* p = f.instances[0];
    Process* q = f.instances[1];
    Process* r = f.instances[2];
    EXPECT_EQ(e.liveCount, 3);
    EXPECT_EQ(f.processesOf(e), (std::vector<Process*>{p, q, r}));
    // While everything runs, ids matches processes entry for entry; after an exit it is the
    // shorter one, since it lists running instances alone.
    EXPECT_EQ(e.ids, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(r->instancePosition, 2);
    EXPECT_EQ(state->getLocation(0), f.s->locations[0]);
    EXPECT_EQ(state->getDynamicProcessSlots(), 3u);
    EXPECT_EQ(state->getIntValues()[0], -1);

    // A copy has a table of its own: exits in it leave the original alone.
    ConcreteState copy(*state);
    ASSERT_NE(copy.getInstances(), state->getInstances());
    // P leaves position 0 and R, the last one running, takes its place in the copy's table. That
    // writes 0 into R's instancePosition, a field the original sees too, so a position found there
    // need not fit the table at hand.
    copy.exitProcess(p->id);
    EXPECT_EQ(e.liveCount, 3);
    EXPECT_EQ((*copy.getInstances())[0].liveCount, 2);
    EXPECT_EQ(r->instancePosition, 0) << "the processes are shared by both tables";
    // So the original finds R by its own table, where it is still last.
    state->exitProcess(r->id);
    // R is already last in this table, so the order stays and its id is dropped. Its position is
    // set back to 2, correcting what the copy had written.
    EXPECT_EQ(f.processesOf(e), (std::vector<Process*>{p, q, r}));
    EXPECT_EQ(e.ids, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(r->instancePosition, 2);
}

TEST(ConcreteState, ExitProcessSwapsTheLastRunningInstanceIn)
{
    DynamicSystem f;
    std::unique_ptr<ConcreteState> state(f.system->getInitialConcreteState());
    Process* p = f.instances[0];
    Process* q = f.instances[1];
    Process* r = f.instances[2];
    // The instances get locations first, so that the null left by an exit can be told from a
    // location that was never set.
    for (Process* d : f.instances)
        state->setLocation(static_cast<uint32_t>(d->id), d->locations[0]);
    const TemplateInstances& e = (*state->getInstances())[0];

    state->exitProcess(p->id);
    // P at 0 trades places with R at 2, and the last id is then dropped, which leaves {3, 2}.
    // Running instances thus stay packed at the front, at the price of their order.
    EXPECT_EQ(f.processesOf(e), (std::vector<Process*>{r, q, p}));
    EXPECT_EQ(e.ids, (std::vector<int32_t>{r->id, q->id}));
    EXPECT_EQ(e.liveCount, 2);
    EXPECT_EQ(state->getLocation(static_cast<uint32_t>(p->id)), nullptr);
    EXPECT_EQ(state->getLocation(static_cast<uint32_t>(q->id)), q->locations[0]);
    EXPECT_EQ(r->instancePosition, 0);
    EXPECT_EQ(p->instancePosition, 0) << "kept until the process is reused";

    // Neither an exited process, a static one nor a number outside the
    // system is a running instance.
    EXPECT_THROW(state->exitProcess(p->id), Bug);
    EXPECT_THROW(state->exitProcess(f.s->id), Bug);
    EXPECT_THROW(state->exitProcess(42), Bug);
    EXPECT_EQ(e.liveCount, 2);

    // The last running instance exits in place.
    state->exitProcess(q->id);
    // Q at position 1 was the last of the two still running, so no swap was needed.
    EXPECT_EQ(f.processesOf(e), (std::vector<Process*>{r, q, p}));
    EXPECT_EQ(e.ids, (std::vector<int32_t>{r->id}));

    // Clears the locations of the dynamic processes and leaves that of the static process S alone.
    state->resetDynamicProcesses();
    EXPECT_EQ(e.liveCount, 0);
    EXPECT_TRUE(e.ids.empty());
    EXPECT_EQ(e.processes.size(), 3u) << "kept for reuse";
    EXPECT_EQ(state->getLocation(static_cast<uint32_t>(r->id)), nullptr);
    EXPECT_EQ(state->getLocation(0), f.s->locations[0]);
}

TEST(ConcreteState, ResetDynamicProcessesWithoutATableChangesNothing)
{
    ClockSystem f;
    std::unique_ptr<ConcreteState> s(f.system->getInitialConcreteState());
    // A system without dynamic templates gives its states no instance table, so the reset has
    // nothing to do and no process can exit.
    EXPECT_EQ(s->getInstances(), nullptr);
    s->resetDynamicProcesses();
    EXPECT_EQ(s->getLocationCount(), 1u);
    EXPECT_EQ(s->getLocation(0), f.p->locations[0]);
    EXPECT_THROW(s->exitProcess(0), Bug);
}

TEST(ConcreteState, DynamicSumAddsTheBodyOverTheRunningInstances)
{
    DynamicSystem f;
    std::unique_ptr<ConcreteState> state(f.system->getInitialConcreteState());
    VORN::tmpldecl_t templ;
    // The index selects the entry in the state's instance table; 0 is the one template this system
    // has.
    templ.dynamicIndex = 0;
    base::ref<DynamicSumExpression> sum(
        new DynamicSumExpression(&templ, ExpressionRef(new DoubleConstant(0.5)), f.bound));

    // The sum is left in resultRegister, 3 * 0.5 = 1.5 for three instances. The returned integer
    // is 1 here and 0 once nothing runs.
    EXPECT_EQ(sum->evaluate(state.get()), 1);
    EXPECT_EQ(state->resultRegister, 1.5);
    // The variable is bound to each instance's id in turn and is not restored afterwards, so it
    // keeps R's id, 3.
    EXPECT_EQ(state->getIntValues()[0], 3) << "bound to the last instance";

    // Id 1 is P; two instances remain and give 2 * 0.5 = 1.0.
    state->exitProcess(1);
    EXPECT_EQ(sum->evaluate(state.get()), 1);
    EXPECT_EQ(state->resultRegister, 1.0);
    state->resetDynamicProcesses();
    EXPECT_EQ(sum->evaluate(state.get()), 0);
    EXPECT_EQ(state->resultRegister, 0.0);

    // A template the state has no instances of.
    templ.dynamicIndex = 1;
    base::ref<DynamicSumExpression> other(
        new DynamicSumExpression(&templ, ExpressionRef(new DoubleConstant(0.5)), f.bound));
    EXPECT_THROW(other->evaluate(state.get()), Bug);
    // Without the table even index 0, which worked above, is an error, unlike a table with no
    // running instance, which sums to 0.
    state->releaseInstanceTable();
    EXPECT_THROW(sum->evaluate(state.get()), Bug);
}

TEST(ConcreteState, InitialStateTakesInitialValuesAndChecksInvariants)
{
    SystemRef system(new System());
    system->reserveLocations(2);
    system->addClock("t(0)", false, 0.0);
    system->addClock("x", false, 1.5);
    system->addStateVariable("a", 0, 10, 4, false);
    system->addFPVariable("f", false, 2.5);
    Process* p = addProcess(*system, "P", {"A"});
    Process* q = addProcess(*system, "Q", {"B"});
    // x <= 2 holds at 1.5 in P; x > 2 fails in Q.
    p->locations[0]->setInvariant(simpleConstraint(1, 0, 2, false), "x <= 2");
    // x > 2 is written as 0 - x < -2. Its position is what the exception must report as start and
    // end.
    ExpressionRef invariant = simpleConstraint(0, 1, -2, true);
    invariant->position = SourcePosition{17, 22};
    q->locations[0]->setInvariant(invariant, "x > 2");

    try {
        // The delete matters if no exception comes: the state is then released before the test is
        // failed.
        delete system->getInitialConcreteState();
        FAIL() << "no exception";
    } catch (const InitialStateUndefinedException& e) {
        EXPECT_STREQ(e.what(), "Invalid invariant for this state");
        EXPECT_EQ(e.getStart(), 17);
        EXPECT_EQ(e.getEnd(), 22);
        EXPECT_EQ(e.getInvariantText(), "x > 2");
    }

    // Replacing the failing invariant is enough for the same system to yield a state; the failed
    // attempt left nothing behind that prevents it.
    q->locations[0]->setInvariant(simpleConstraint(1, 0, 2, false), "x <= 2");
    std::unique_ptr<ConcreteState> s(system->getInitialConcreteState());
    EXPECT_EQ(s->getClockValues().values, (std::vector<double>{0.0, 1.5}));
    EXPECT_EQ(s->getIntValues(), (std::vector<int32_t>{4}));
    EXPECT_EQ(s->getFPValues(), (std::vector<double>{2.5}));
    EXPECT_EQ(s->getLocation(1), q->locations[0]);
}

TEST(ConcreteState, CCSymbolicStateCarriesValuesBesideTheInitialZone)
{
    ClockSystem f;
    auto concrete = f.state(1.5, 2);
    CCSymbolicState cc(*concrete);
    EXPECT_EQ(cc.getClockValues().values, concrete->getClockValues().values);
    EXPECT_EQ(cc.getLocation(0), f.p->locations[0]);
    // Three dimensions: the reference clock, x and y.
    dbm::fed_t init(3);
    init.setInit();
    EXPECT_EQ(cc.federation.relation(init), dbm::EQUAL);

    cc.setClock(1, SourcePosition(), 9.0);
    EXPECT_EQ(cc.getClockValues().values[1], 9.0);
    EXPECT_EQ(cc.federation.relation(init), dbm::EQUAL) << "setClock leaves the zone";
    // Unlike setClock, resetClock changes the zone along with the value: y is then exactly 4, so y
    // <= 4 holds and y < 4 fails.
    cc.resetClock(2, 4);
    double v = 0;
    cc.getClock(2, v, SourcePosition());
    EXPECT_EQ(v, 4.0);
    EXPECT_TRUE(cc.tighten(2, 0, makeBound(4, WEAK)));
    EXPECT_FALSE(cc.tighten(2, 0, makeBound(4, STRICT))) << "the zone was reset too";
    cc.copyClock(1, 2);
    EXPECT_EQ(cc.getClockValues().values[1], 4.0);
    EXPECT_FALSE(cc.tighten(1, 0, makeBound(4, STRICT)));

    std::unique_ptr<SymbolicState> copy(cc.clone());
    // The clone comes back as its base type; the cast fails if clone yields a plain SymbolicState,
    // which would lose the clock values.
    auto* ccCopy = dynamic_cast<CCSymbolicState*>(copy.get());
    ASSERT_NE(ccCopy, nullptr);
    EXPECT_EQ(ccCopy->getClockValues().values, cc.getClockValues().values);
    EXPECT_EQ(ccCopy->federation.relation(cc.federation), dbm::EQUAL);
    // Writing to the clone must not reach the original: the values are copied, not shared.
    ccCopy->setClock(1, SourcePosition(), 0.25);
    EXPECT_EQ(cc.getClockValues().values[1], 4.0);
}

} // namespace
