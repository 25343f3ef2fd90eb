/*
 * The tests record delays and transitions in a ConcreteRun and compare both its folded log and its
 * replayed text with hand-worked values. Fixture loads and compiles a small two-process model and
 * supplies the start state and the edges to append. Replay goes through printConcreteRun, which
 * walks the run and calls RecordingSerializer, so each state, delay and transition becomes a line
 * that can be checked exactly. The order of the appended steps matters, since folding joins
 * neighbours only and each replayed state builds on the one before it.
 */
#include "verifier/traces/concrete_run.h"

#include "base/object.h"
#include "compiler/compiler.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/system.h"
#include "modellib/loader.h"
#include "modellib/system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// P counts its moves from A to B and back in i; in B clock y is stopped.
// Q only waits, so that a second process contributes its rate list.
const char* const model = R"(<?xml version="1.0" encoding="utf-8"?><nta>
<declaration>clock x, y; int i; double d;</declaration>
<template><name>P</name>
<location id="a"><name>A</name></location>
<location id="b"><name>B</name><label kind="invariant">y' == 0</label></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="assignment">i = i + 1</label></transition>
<transition><source ref="b"/><target ref="a"/><label kind="assignment">i = i + 1, d = 1.5</label></transition>
<transition><source ref="a"/><target ref="a"/><label kind="assignment">i = i + 1</label></transition>
</template>
<template><name>Q</name><location id="w"><name>W</name></location><init ref="w"/></template>
<system>p = P(); q = Q(); system p, q;</system></nta>)";

// The document is declared first and so destroyed last, after the compiler, which was given a
// plain pointer to it. A test declares its Fixture before its runs, so the edges placed in a run
// outlive it.
struct Fixture {
    std::unique_ptr<VORN::TimedAutomataSystem> document{new VORN::TimedAutomataSystem()};
    base::ref<Compiler> compiler;
    SystemRef system;
    std::unique_ptr<ConcreteState> start;

    Fixture()
    {
        // EXPECT is used since the ASSERT macros cannot be used in a constructor. A failed load is
        // therefore reported, but construction goes on.
        EXPECT_EQ(VORN::loadXmlModelText(model, *document, true), 0);
        EXPECT_TRUE(document->getErrors().empty());
        compiler = base::ref<Compiler>(new Compiler(document.get()));
        system = SystemRef(compiler->compileSystem());
        system->analyseClockUsage();
        system->analyseProcesses();
        // The unique_ptr takes over the returned state. Tests that need other values change a
        // copy, so the start state stays at i=0 and x=y=0.
        start.reset(system->getInitialConcreteState());
    }

    // The edge of process p from source to target location names.
    const Edge* edge(const char* source, const char* target) const
    {
        // Each pair of location names occurs once in the model, so the first match is the only
        // one.
        for (const auto& e : system->findProcess("p")->edges)
            if (e->source()->name == source && e->target()->name == target) return e.get();
        // The test is marked as failed but keeps running with the null result.
        ADD_FAILURE() << "no edge " << source << " -> " << target;
        return nullptr;
    }
};

// Writes each call as one short line: "S <location of p> i=.. x=.. y=..",
// "D <delay>" or "T <source>-><target>".
class RecordingSerializer : public ConcreteTraceSerializer {
public:
    std::ostream& writeState(std::ostream& os, const ConcreteState& state) override
    {
        // The declared clocks begin at index 1: x is 1 and y is 2. Index 0 is not one of them.
        const auto& c = state.getClockValues().values;
        os << "S " << state.getLocation(0)->name << " i=" << state.getIntValues()[0]
           << " d=" << state.getFPValues()[0] << " x=" << c[1] << " y=" << c[2] << "\n";
        return os;
    }
    std::ostream& writeDelay(std::ostream& os, double delay) override
    {
        return os << "D " << delay << "\n";
    }
    std::ostream& writeTransition(std::ostream& os, Transition t) override
    {
        // Only the first edge is printed, which is enough because the transitions here hold one
        // edge followed by a null.
        return os << "T " << t[0]->source()->name << "->" << t[0]->target()->name << "\n";
    }
};

std::string replay(const ConcreteRun& run)
{
    std::ostringstream os;
    // With 17 significant digits two different doubles print differently. The default of 6 would
    // show 2.9999999 as 3 and hide whether a clock had been snapped.
    os.precision(17);
    RecordingSerializer serializer;
    printConcreteRun(run, os, serializer);
    return os.str();
}

// Gives one number per log entry, so the length shows how many entries were kept and each value
// how many equal steps were folded into it.
std::vector<uint64_t> counts(const ConcreteRun& run)
{
    std::vector<uint64_t> result;
    for (const RunLogEntry& e : run.getLog()) result.push_back(e.count());
    return result;
}

TEST(ConcreteRun, EmptyRunReplaysTheStartStateOnly)
{
    Fixture f;
    ConcreteRun run(*f.start);
    EXPECT_EQ(run.countTransitions(), 0);
    EXPECT_EQ(run.getFinalState(), nullptr);
    EXPECT_EQ(replay(run), "S A i=0 d=0 x=0 y=0\n");
}

// Only neighbours fold: the last 0.5 follows 0.25 and opens a new entry. The first entry, 2 times
// 0.5, replays as two delay lines but a single state at x=1, then 0.25 leads to 1.25 and 0.5 to
// 1.75.
TEST(ConcreteRun, EqualDelaysFoldAndReplayOneStatePerEntry)
{
    Fixture f;
    ConcreteRun run(*f.start);
    for (double d : {0.5, 0.5, 0.25, 0.5}) run.appendDelay(d);
    EXPECT_EQ(counts(run), (std::vector<uint64_t>{2, 1, 1}));
    EXPECT_TRUE(run.getLog()[0].isDelay());
    EXPECT_EQ(run.countTransitions(), 0);
    EXPECT_EQ(replay(run), "S A i=0 d=0 x=0 y=0\n"
                           "D 0.5\nD 0.5\nS A i=0 d=0 x=1 y=1\n"
                           "D 0.25\nS A i=0 d=0 x=1.25 y=1.25\n"
                           "D 0.5\nS A i=0 d=0 x=1.75 y=1.75\n");
    // Replay leaves the record as it was, so it can be replayed again.
    EXPECT_EQ(replay(run), replay(run));
}

// The first two delays are neighbouring doubles, so folding has to compare exactly, without a
// tolerance. NaN is unequal even to itself, so two of them stay separate entries.
TEST(ConcreteRun, OnlyIdenticalDelaysFold)
{
    Fixture f;
    ConcreteRun run(*f.start);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    run.appendDelay(0.5);
    run.appendDelay(0.5000000000000001);
    run.appendDelay(nan);
    run.appendDelay(nan);
    EXPECT_EQ(counts(run), (std::vector<uint64_t>{1, 1, 1, 1}));
}

// Unlike folded delays, folded transitions replay a state after every repetition, because each one
// runs the update again: one entry with count 3 gives i=1, 2 and 3.
TEST(ConcreteRun, RepeatedTransitionFoldsAndReplaysItsUpdatesEachTime)
{
    Fixture f;
    ConcreteRun run(*f.start);
    const Edge* loop[] = {f.edge("A", "A"), nullptr};
    const Edge* loopCopy[] = {f.edge("A", "A"), nullptr};
    run.appendTransition(loop);
    run.appendTransition(loopCopy); // equal edges, another array
    run.appendTransition(loop);
    EXPECT_EQ(counts(run), std::vector<uint64_t>{3});
    EXPECT_FALSE(run.getLog()[0].isDelay());
    // Interning equal edge arrays yields the same transition, which is why the call with loopCopy
    // could join the entry begun with loop.
    EXPECT_EQ(run.getLog()[0].transition(), TransitionTable::intern(loop));
    EXPECT_EQ(run.countTransitions(), 3);
    EXPECT_EQ(replay(run), "S A i=0 d=0 x=0 y=0\n"
                           "T A->A\nS A i=1 d=0 x=0 y=0\n"
                           "T A->A\nS A i=2 d=0 x=0 y=0\n"
                           "T A->A\nS A i=3 d=0 x=0 y=0\n");
}

TEST(ConcreteRun, ReplayMovesLocationsAndHonoursStoppedClocks)
{
    Fixture f;
    ConcreteRun run(*f.start);
    const Edge* toB[] = {f.edge("A", "B"), nullptr};
    const Edge* toA[] = {f.edge("B", "A"), nullptr};
    run.appendDelay(1);
    run.appendTransition(toB);
    run.appendDelay(2);
    run.appendTransition(toA);
    run.appendTransition(toB);
    // In B y is stopped: an infinite delay leaves it as it is instead of
    // making it not a number.
    run.appendDelay(std::numeric_limits<double>::infinity());
    EXPECT_EQ(run.countTransitions(), 3);
    // The delay of 2 in B moves x from 1 to 3 while y stays at 1. The edge back to A sets d to
    // 1.5, which later steps keep.
    EXPECT_EQ(replay(run), "S A i=0 d=0 x=0 y=0\n"
                           "D 1\nS A i=0 d=0 x=1 y=1\n"
                           "T A->B\nS B i=1 d=0 x=1 y=1\n"
                           "D 2\nS B i=1 d=0 x=3 y=1\n"
                           "T B->A\nS A i=2 d=1.5 x=3 y=1\n"
                           "T A->B\nS B i=3 d=1.5 x=3 y=1\n"
                           "D inf\nS B i=3 d=1.5 x=inf y=1\n");
}

TEST(ConcreteRun, ReplayedClocksSnapOntoNearbyIntegers)
{
    // A distance of 1e-11 from 3, on either side, is snapped, while 1e-7 is kept as it is.
    const struct {
        double delay;
        double expected;
    } cases[] = {{2.99999999999, 3}, {2.9999999, 2.9999999}, {3.00000000001, 3}};
    for (const auto& c : cases) {
        Fixture f;
        ConcreteRun run(*f.start);
        run.appendDelay(c.delay);
        std::ostringstream expected;
        expected.precision(17);
        // The delay line keeps the recorded value; only the clocks are snapped. Both streams use
        // the same precision, so the texts can be compared directly.
        expected << "S A i=0 d=0 x=0 y=0\nD " << c.delay << "\nS A i=0 d=0 x=" << c.expected
                 << " y=" << c.expected << "\n";
        EXPECT_EQ(replay(run), expected.str()) << c.delay;
    }
}

// Updates that drew random numbers cannot be redone alike: the values
// recorded after them are put back, and such a step stands alone.
TEST(ConcreteRun, RecordedValuesReplaceRecomputedOnes)
{
    Fixture f;
    ConcreteRun run(*f.start);
    const Edge* loop[] = {f.edge("A", "A"), nullptr};
    ConcreteState after(*f.start);
    after.getIntValues()[0] = 40;
    after.getFPValues()[0] = 0.125;
    after.getClockValues().values[1] = 7;
    run.appendTransition(loop);
    // Passing a state stores its values with this step. The edge alone would give i=2, but replay
    // shows 40 with d=0.125 and x=7. The next plain step is recomputed from there and gives 41.
    run.appendTransition(loop, &after);
    run.appendTransition(loop);
    EXPECT_EQ(counts(run), (std::vector<uint64_t>{1, 1, 1}));
    EXPECT_EQ(run.countTransitions(), 3);
    EXPECT_EQ(replay(run), "S A i=0 d=0 x=0 y=0\n"
                           "T A->A\nS A i=1 d=0 x=0 y=0\n"
                           "T A->A\nS A i=40 d=0.125 x=7 y=0\n"
                           "T A->A\nS A i=41 d=0.125 x=7 y=0\n");
}

TEST(ConcreteRun, FinalStateIsACopyReplacedOnEachSet)
{
    Fixture f;
    ConcreteRun run(*f.start);
    ConcreteState end(*f.start);
    end.getIntValues()[0] = 5;
    run.setFinalState(end);
    // Changing the source after the call must not reach the stored state, which still reads 5
    // until the next set. The start state is unaffected throughout.
    end.getIntValues()[0] = 6;
    ASSERT_NE(run.getFinalState(), nullptr);
    EXPECT_EQ(run.getFinalState()->getIntValues()[0], 5);
    run.setFinalState(end);
    EXPECT_EQ(run.getFinalState()->getIntValues()[0], 6);
    EXPECT_EQ(run.getStartState().getIntValues()[0], 0);
}

} // namespace
