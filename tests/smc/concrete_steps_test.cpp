// The delay race and the random transition on small compiled models: the
// distributions of the draws, the cuts and bounds of a delay, the
// model-sanity reports and the reproducibility of a seeded run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/exceptions.h"
#include "base/random.h"
#include "concrete_fixture.h"
#include "model/location.h"
#include "model/process.h"
#include "verifier/core/keys.h"
#include "smc/delay_step.h"
#include "smc/transition_step.h"

using namespace smcfixture;
namespace keys = pipeline::keys;

namespace {

// Plain copies of the successor's fields, so a record stays valid after put has returned.
struct Seen {
    int64_t process;
    bool immediate;
    double delay;
};

// Ends the chain behind the delay step: it accepts each successor and executes no transition, so
// only the race and the passing of time are seen.
class CaptureSuccessors : public pipeline::Sink<ConcreteSuccessor> {
public:
    std::vector<Seen> seen;
    bool put(ConcreteSuccessor* s) override
    {
        seen.push_back({s->process, s->immediate, s->delay});
        return true;
    }
};

// Stands in for a query or for the end of a chain, where the number of states shown is what
// matters.
class CountStates : public pipeline::Sink<ConcreteState> {
public:
    int count = 0;
    bool answer = true;
    bool put(ConcreteState*) override
    {
        ++count;
        return answer;
    }
};

// A delay step on the model, with a feedback text and an abort flag.
struct DelayHarness {
    ConcreteDelay delay{false};
    CaptureSuccessors sink;
    std::string feedback;
    bool aborted = false;
    // Written by the delay step through the pointer set in the constructor, as are aborted and the
    // feedback text.
    bool deadEnd = false;

    // Properties, flags and sink are all in place before init runs.
    explicit DelayHarness(System* system)
    {
        delay.setProperty(keys::SYSTEM(system));
        delay.setProperty(keys::FEEDBACK(&feedback));
        delay.aborted = &aborted;
        delay.setDeadEndFlag(&deadEnd);
        delay.setSink(&sink);
        delay.init();
    }

    // n fresh steps from copies of the state.
    std::vector<Seen> draw(const ConcreteState& from, int n)
    {
        sink.seen.clear();
        for (int i = 0; i < n; ++i) {
            // The step moves the clocks of the state it is given, so each draw works on its own
            // copy.
            ConcreteState s(from);
            // Delays kept from the previous draw would carry over into this one, and the samples
            // would no longer be independent.
            delay.clearDelayCache();
            delay.put(&s);
        }
        return sink.seen;
    }
};

struct Moments {
    // The extremes start at the opposite infinities, so the first sample replaces both.
    double mean = 0, min = INF, max = -INF;
};

Moments moments(const std::vector<Seen>& seen)
{
    Moments m;
    for (const Seen& s : seen) {
        m.mean += s.delay;
        m.min = std::min(m.min, s.delay);
        m.max = std::max(m.max, s.delay);
    }
    // Needs at least one sample, since an empty list would give 0/0; the caller checks the count
    // first.
    m.mean /= static_cast<double>(seen.size());
    return m;
}

// Invariant, rate and guard apply to A and its one edge. B has no invariant and therefore carries
// a rate of its own.
std::string oneProcess(const std::string& invariant, const std::string& rate,
                       const std::string& guard)
{
    return modelXml("clock x;",
                    templateXml("P", "", {{"A", invariant, rate, ""}, {"B", "", "1", ""}}, "A",
                                {{"A", "B", guard, "", "", ""}}),
                    "system P;");
}

TEST(ConcreteDelay, DrawsFromTheEnablingTimeToTheInvariantBound)
{
    struct Case {
        const char* name;
        std::string xml;
        // The lowest value may occur, the highest may not.
        double mean, lowest, highest;
    } cases[] = {
        {"guard x>=3 under x<=5 at 2: uniform [1,3)", oneProcess("x <= 5", "", "x >= 3"), 2, 1, 3},
        {"enabled now: uniform [0,3)", oneProcess("x <= 5", "", ""), 1.5, 0, 3},
        {"no invariant, rate 2: exponential", oneProcess("", "2", ""), 0.5, 0, INF},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Compiled model(k.xml);
        auto state = model.initial();
        // With x at 2 the guard x >= 3 opens after 1 and the invariant x <= 5 closes after 3, so
        // the mean is (1+3)/2 = 2. The exponential case ignores x and has mean 1/2 from its rate
        // 2.
        state->getClockValues().values[1] = 2;
        DelayHarness h(model.system.get());
        const std::vector<Seen> seen = h.draw(*state, 4000);
        ASSERT_EQ(seen.size(), 4000u);
        const Moments m = moments(seen);
        // Standard error below 0.01 for all three; five of them.
        EXPECT_NEAR(m.mean, k.mean, 0.05);
        EXPECT_GE(m.min, k.lowest);
        // For the exponential case, whose limit is INF, this says that each drawn delay is finite.
        EXPECT_LT(m.max, k.highest);
        for (const Seen& s : seen) EXPECT_EQ(s.process, 0);
    }
}

// A written rate of 0 means waiting for ever, which is a legal dead end. Leaving the rate out is
// an error once the process has an edge to take and no invariant limits its delay.
TEST(ConcreteDelay, ExponentialRatesZeroAndMissing)
{
    {
        Compiled model(oneProcess("", "0", ""));
        auto state = model.initial();
        DelayHarness h(model.system.get());
        const std::vector<Seen> seen = h.draw(*state, 3);
        ASSERT_EQ(seen.size(), 3u);
        // Nobody wins the race, which the successor shows as process -1 with an infinite delay.
        EXPECT_EQ(seen[0].process, -1);
        EXPECT_EQ(seen[0].delay, INF);
        EXPECT_TRUE(h.deadEnd);
    }
    {
        Compiled model(oneProcess("", "", ""));
        auto state = model.initial();
        DelayHarness h(model.system.get());
        try {
            h.draw(*state, 1);
            // Reached only if the draw did not throw.
            FAIL() << "no exception";
        } catch (const SystemException& e) {
            EXPECT_STREQ(e.what(), "Location P.A has unbounded delay but no positive rate.");
        }
    }
}

// When several processes draw the same smallest delay, the winner has to be chosen at random and
// not by index.
TEST(ConcreteDelay, EqualDelaysTieUniformlyAndLosersKeepTheirDelay)
{
    // Invariant y <= 5 and guard y >= 5 leave a single moment, so a process starting at y = 2
    // draws 5 - 2 = 3 without any spread.
    const std::string p =
        templateXml("P", "clock y;", {{"A", "y <= 5", "", ""}, {"B", "", "1", ""}}, "A",
                    {{"A", "B", "y >= 5", "", "", ""}});
    Compiled model(modelXml("", p, "P1 = P(); P2 = P(); system P1, P2;"));
    // y is local to each process; both start at 2 and draw exactly 3.
    auto state = model.initial();
    // Starts at 1 because entry 0 is the reference clock.
    for (size_t k = 1; k < state->getClockValues().values.size(); ++k)
        state->getClockValues().values[k] = 2;
    DelayHarness h(model.system.get());
    const std::vector<Seen> seen = h.draw(*state, 2000);
    int first = 0;
    for (const Seen& s : seen) {
        EXPECT_DOUBLE_EQ(s.delay, 3);
        if (s.process == 0) ++first;
    }
    // The standard error of the share is about 0.011 for 2000 draws, so the tolerance is more than
    // four of them.
    EXPECT_NEAR(first / 2000.0, 0.5, 0.05);
}

TEST(ConcreteDelay, KeptDelayCountsDownForTheLoser)
{
    // No global state: drawn delays are kept. Both processes draw 3; one
    // wins, the other keeps 0 left.
    const std::string p =
        templateXml("P", "clock y;", {{"A", "y <= 5", "", ""}, {"B", "", "1", ""}}, "A",
                    {{"A", "B", "y >= 5", "", "", ""}});
    Compiled model(modelXml("", p, "P1 = P(); P2 = P(); system P1, P2;"));
    // Precondition of the test: the delay of the loser is looked up in the cache below, and it is
    // kept there because the model has no global state.
    ASSERT_FALSE(model->hasGlobalState);
    auto state = model.initial();
    for (size_t k = 1; k < state->getClockValues().values.size(); ++k)
        state->getClockValues().values[k] = 2;
    DelayHarness h(model.system.get());
    ConcreteState s(*state);
    h.delay.put(&s);
    ASSERT_EQ(h.sink.seen.size(), 1u);
    // The two processes are numbered 0 and 1, so this is the one that did not win.
    const int64_t loser = 1 - h.sink.seen[0].process;
    EXPECT_TRUE(h.delay.getCacheValid()[static_cast<size_t>(loser)]);
    // The loser drew 3 and 3 have passed, so what is left is 0 up to rounding.
    EXPECT_NEAR(h.delay.getCachedDelays()[static_cast<size_t>(loser)], 0, 1e-12);
}

TEST(ConcreteDelay, WatchedPredicateCutsTheDelay)
{
    // P draws exactly 5 (x <= 6, guard x >= 6, x = 1); the watch x >= 4 is
    // the guard of Q's receiving edge, which takes no part in the race.
    const std::string xml = modelXml(
        "clock x; broadcast chan c;",
        templateXml("P", "", {{"A", "x <= 6", "", ""}, {"B", "", "1", ""}}, "A",
                    {{"A", "B", "x >= 6", "", "", ""}}) +
            templateXml("Q", "", {{"W", "", "", ""}}, "W", {{"W", "W", "x >= 4", "c?", "", ""}}),
        "system P, Q;");
    Compiled model(xml);
    auto state = model.initial();
    state->getClockValues().values[1] = 1;
    DelayHarness h(model.system.get());
    CountStates query;
    h.delay.setQuery(&query);
    const Process* q = model->findProcess("Q");
    // The edge's compiled clock guard doubles as the watched expression. The cast is needed
    // because the key takes a non-const pointer.
    h.delay.setProperty(keys::EXPRESSION(const_cast<Expression*>(q->edges[0]->clockGuardFacts())));
    ConcreteState s(*state);
    h.delay.put(&s);
    // The watch holds 3 after x = 1, before the race's delay of 5 is over, so time stops at x = 4.
    EXPECT_DOUBLE_EQ(s.getClockValues().values[1], 4);
    // The query sees the state at the moment of the cut.
    EXPECT_EQ(query.count, 1);
    // A cut delay is not followed by a move, so no successor is handed on.
    EXPECT_TRUE(h.sink.seen.empty());
}

// Nothing can ever move: P has no edge, Q only receives (its guard x >= 4
// serves as the watched predicate). A run without bound waits for ever, or
// until the watch cuts; a run bounded by steps ends in the state as it is.
TEST(ConcreteDelay, StepBoundedRunEndsInAStateNothingLeaves)
{
    // Neither location has a rate, and no exception is expected here, unlike for a process that
    // has an edge of its own to take.
    const std::string xml = modelXml(
        "clock x; broadcast chan c;",
        templateXml("P", "", {{"A", "", "", ""}}, "A", {}) +
            templateXml("Q", "", {{"W", "", "", ""}}, "W", {{"W", "W", "x >= 4", "c?", "", ""}}),
        "system P, Q;");
    Compiled model(xml);
    auto state = model.initial();
    state->getClockValues().values[1] = 1;
    const Process* q = model->findProcess("Q");
    struct Case {
        const char* name;
        bool stepBounded;
        bool watched;
        // Expected value of x after the step, starting from 1.
        double x;
        bool deadEnd;
        // How often the query must be shown the state.
        int shown;
    } cases[] = {
        {"unbounded: the infinite delay passes", false, false, INF, true, 1},
        {"unbounded, watched: cut where the watch holds", false, true, 4, false, 1},
        {"step-bounded: ends as it is", true, false, 1, true, 0},
        {"step-bounded, watched: ends as it is", true, true, 1, true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new harness for each case keeps the dead-end flag, the watch and kept delays from
        // leaking into the next.
        DelayHarness h(model.system.get());
        CountStates query;
        h.delay.setQuery(&query);
        h.delay.setStepBounded(k.stepBounded);
        if (k.watched)
            h.delay.setProperty(
                keys::EXPRESSION(const_cast<Expression*>(q->edges[0]->clockGuardFacts())));
        ConcreteState s(*state);
        h.delay.put(&s);
        // Exact comparison also works for the infinite value, where a difference of two infinities
        // would be NaN. The cut case gives 1 + 3 = 4 without rounding.
        EXPECT_EQ(s.getClockValues().values[1], k.x);
        EXPECT_EQ(h.deadEnd, k.deadEnd);
        EXPECT_EQ(query.count, k.shown);
        // The sink is checked for step-bounded runs alone, which must not hand on any successor.
        if (!k.stepBounded) continue;
        EXPECT_TRUE(h.sink.seen.empty());
    }
}

// A process that cannot move must not keep a time-bounded run from finishing: the bound turns the
// endless wait into a finite delay.
TEST(ConcreteDelay, StuckClockBoundedRunReachesItsBound)
{
    const std::string xml = modelXml(
        "clock x;", templateXml("P", "", {{"A", "x' == 0", "", ""}}, "A", {}), "system P;");
    Compiled model(xml);
    {
        // Without a bound the infinite delay passes: the stopped clock keeps
        // its value and the run is a dead end.
        auto state = model.initial();
        state->getClockValues().values[1] = 1.5;
        DelayHarness h(model.system.get());
        ConcreteState s(*state);
        h.delay.put(&s);
        EXPECT_TRUE(h.deadEnd);
        // Zero rate times an infinite delay would be NaN, so a stopped clock has to be left out
        // when time advances.
        EXPECT_EQ(s.getClockValues().values[1], 1.5);
        ASSERT_EQ(h.sink.seen.size(), 1u);
        EXPECT_EQ(h.sink.seen[0].process, 0);
    }
    // Changes the system, so the next block takes a new initial state that includes the added
    // clock.
    model->addTimeClock();
    {
        auto state = model.initial();
        // The added clock is the last one, so its number is the clock count less one.
        const size_t time = model->clocks.size() - 1;
        DelayHarness h(model.system.get());
        h.delay.setBound(ExpressionRef(), 10);
        // At 7.5 there are 2.5 left to the bound of 10, and the step passes 2.6, which takes the
        // run just beyond it. At 10.5 the bound is already behind, and the step passes 1.
        for (const auto& [now, passes] : {std::pair{7.5, 2.6}, std::pair{10.5, 1.0}}) {
            ConcreteState s(*state);
            s.getClockValues().values[time] = now;
            // The harness serves both rounds, so the records of the first are dropped.
            h.sink.seen.clear();
            h.delay.put(&s);
            ASSERT_EQ(h.sink.seen.size(), 1u);
            EXPECT_NEAR(h.sink.seen[0].delay, passes, 1e-12);
            // With a bound the wait is finite, so it does not count as a dead end.
            EXPECT_FALSE(h.deadEnd);
        }
    }
    model->removeTimeClock();
}

TEST(ConcreteDelay, InsideTheMarginOfAStrictInvariantNoTimePasses)
{
    // Delays drawn up to a strict bound stop a hair below it; the state
    // still satisfies the invariant there and must move at once.
    struct Case {
        const char* name;
        // Strict upper bounds are taken 1e-9 early. At 1 - 5e-10 only 5e-10 remain, less than that
        // margin, so no delay is left. At 1 - 2e-9 about 1e-9 is left after the margin, and time
        // may still pass.
        double x;
        bool immediate;
    } cases[] = {
        {"well below the bound", 0.5, false},
        {"inside the margin", 1.0 - 5e-10, true},
        {"just below the margin", 1.0 - 2e-9, false},
    };
    Compiled model(oneProcess("x < 1", "", ""));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto state = model.initial();
        state->getClockValues().values[1] = k.x;
        DelayHarness h(model.system.get());
        ConcreteState s(*state);
        EXPECT_TRUE(h.delay.put(&s));
        ASSERT_EQ(h.sink.seen.size(), 1u);
        EXPECT_EQ(h.sink.seen[0].immediate, k.immediate);
        // The strict invariant must still hold after the delay, also in the case where no time
        // passes.
        EXPECT_LT(s.getClockValues().values[1], 1.0);
    }
}

// Two ways of being stuck: an invariant that runs out with no edge to take, which names the
// location, and a committed location whose edge is disabled, which names the whole state.
TEST(ConcreteDelay, TimeLocksAreReported)
{
    {
        Compiled model(modelXml(
            "clock x;", templateXml("P", "", {{"A", "x <= 5", "", ""}}, "A", {}), "system P;"));
        auto state = model.initial();
        DelayHarness h(model.system.get());
        ConcreteState s(*state);
        EXPECT_FALSE(h.delay.put(&s));
        EXPECT_TRUE(h.aborted);
        // The text shows x=0, so the lock is reported without first advancing the clock to the
        // bound 5. The empty line is where integer variables would be listed.
        EXPECT_EQ(h.feedback, "Location P.A\n[ x=0 ]\n\nis time-locked.\n");
    }
    {
        // A committed location without an enabled edge: the whole state.
        Compiled model(
            modelXml("int n;",
                     templateXml("P", "", {{"A", "", "", "committed"}, {"B", "", "1", ""}}, "A",
                                 {{"A", "B", "n == 1", "", "", ""}}),
                     "system P;"));
        // n starts at 0, so the guard n == 1 is false, and a committed location does not let time
        // pass until that changes.
        auto state = model.initial();
        DelayHarness h(model.system.get());
        ConcreteState s(*state);
        EXPECT_FALSE(h.delay.put(&s));
        EXPECT_EQ(h.feedback, "State\n( P.A )\n[ ]\nn=0 \nis time-locked.\n");
    }
}

// A delay and a transition step chained, as a checker wires them.
struct Chain {
    ConcreteDelay delay{false};
    ConcreteTrans trans;
    // The word is special only in certain places in C++, so it is allowed as a member name.
    CountStates final;
    std::string feedback;
    bool aborted = false;
    bool deadEnd = false;
    // Raised by the transition step for each transition it takes; a round in which nobody moves
    // leaves it unchanged.
    int64_t steps = 0;

    explicit Chain(System* system)
    {
        // The casts give both steps one common base type, without which the braced list would have
        // no element type.
        for (pipeline::Connectable* c : {static_cast<pipeline::Connectable*>(&delay),
                                         static_cast<pipeline::Connectable*>(&trans)}) {
            c->setProperty(keys::SYSTEM(system));
            c->setProperty(keys::FEEDBACK(&feedback));
        }
        // One flag for both steps, so a report from either is seen in the same place.
        delay.aborted = trans.aborted = &aborted;
        delay.setDeadEndFlag(&deadEnd);
        trans.setStepCount(&steps);
        // The transition step works directly on the delay step's validity flags, so it can drop
        // the kept delay of a winner that could not move.
        trans.setDelayCache(&delay.getCacheValid());
        // States travel from the delay through the transition to the counter, so a single put on
        // the delay runs the whole step.
        delay.setSink(&trans);
        trans.setSink(&final);
        delay.init();
        trans.init();
    }
};

// Hands the transition step a chosen winner without running the race. The successor points to the
// caller's state, which must outlive it; process -1 stands for no winner.
ConcreteSuccessor moveOf(ConcreteState& s, int64_t process)
{
    ConcreteSuccessor successor;
    successor.state = &s;
    successor.process = process;
    return successor;
}

TEST(ConcreteTrans, BranchWeightsChooseTheAlternative)
{
    struct Case {
        const char* name;
        // Weight expressions as written in the model. With w = 1 the text "w - 2" gives -1, which
        // counts as 0, so the shares are 1/2, 0 and 1/2.
        std::vector<std::string> weights;
        // Expected share of each target location index (B1, B2, ...).
        std::vector<double> shares;
    } cases[] = {
        {"1 and 3", {"1", "3"}, {0.25, 0.75}},
        {"1, -1 and 1", {"1", "w - 2", "1"}, {0.5, 0, 0.5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<Loc> locations{{"A", "", "1", ""}};
        // One edge leads into the branch point; the loop below adds a weighted edge from it to
        // each target.
        std::vector<Tr> transitions{{"A", "bp", "", "", "", ""}};
        for (size_t i = 0; i < k.weights.size(); ++i) {
            const std::string target = "B" + std::to_string(i + 1);
            locations.push_back({target, "", "1", ""});
            transitions.push_back({"bp", target, "", "", "", k.weights[i]});
        }
        Compiled model(modelXml(
            "int w = 1;", templateXml("P", "", locations, "A", transitions, {"bp"}), "system P;"));
        auto state = model.initial();
        Chain chain(model.system.get());
        std::vector<int> counts(k.weights.size(), 0);
        const int n = 4000;
        for (int i = 0; i < n; ++i) {
            // A transition changes the state in place, so each trial starts from a copy.
            ConcreteState s(*state);
            ConcreteSuccessor successor = moveOf(s, 0);
            ASSERT_TRUE(chain.trans.put(&successor));
            // A has index 0 and the targets follow in order, so subtracting 1 turns B1 into
            // counter 0.
            ++counts[static_cast<size_t>(s.getLocation(0)->index - 1)];
        }
        // The standard error is at most 0.008 for 4000 trials, so the tolerance is about five of
        // them.
        for (size_t i = 0; i < counts.size(); ++i)
            EXPECT_NEAR(counts[i] / double(n), k.shares[i], 0.04) << "target " << i;
        // Passing through the branch point counts as one step together with the edge that leads to
        // it.
        EXPECT_EQ(chain.steps, n);
    }
}

// When all weights are 0 there is no alternative to draw, so the edge into the branch point cannot
// be taken either. What follows depends on whether time may still pass.
TEST(ConcreteTrans, ZeroWeightsDropTheBranchPoint)
{
    Compiled model(modelXml("int w = 0;",
                            templateXml("P", "", {{"A", "", "1", ""}, {"B", "", "1", ""}}, "A",
                                        {{"A", "bp", "", "", "", ""},
                                         {"bp", "B", "", "", "", "w"},
                                         {"bp", "B", "", "", "", "w"}},
                                        {"bp"}),
                            "system P;"));
    auto state = model.initial();
    Chain chain(model.system.get());
    ConcreteState s(*state);
    ConcreteSuccessor successor = moveOf(s, 0);
    // Not immediate: the state goes on unchanged.
    EXPECT_TRUE(chain.trans.put(&successor));
    EXPECT_EQ(s.getLocation(0)->name, "A");
    // The unchanged state still reaches the end of the chain, but no step is counted.
    EXPECT_EQ(chain.final.count, 1);
    EXPECT_EQ(chain.steps, 0);
    // Immediate: nothing can move although time may not pass.
    successor.immediate = true;
    // The same state can be used again because the first call left it as it was.
    EXPECT_FALSE(chain.trans.put(&successor));
    EXPECT_TRUE(chain.aborted);
    EXPECT_NE(chain.feedback.find("is time-locked."), std::string::npos);
}

TEST(ConcreteTrans, CandidatesAreFilteredByTheirClockGuards)
{
    // At x = 3.5 only the last two edges are enabled.
    Compiled model(modelXml(
        "clock x;",
        templateXml(
            "P", "",
            {{"A", "", "1", ""}, {"B1", "", "1", ""}, {"B2", "", "1", ""}, {"B3", "", "1", ""}},
            "A",
            {{"A", "B1", "x < 1", "", "", ""},
             {"A", "B2", "x >= 3", "", "", ""},
             {"A", "B3", "", "", "", ""}}),
        "system P;"));
    auto state = model.initial();
    // Makes x < 1 false and x >= 3 true; the third edge has no guard.
    state->getClockValues().values[1] = 3.5;
    Chain chain(model.system.get());
    std::vector<int> counts(3, 0);
    const int n = 2000;
    for (int i = 0; i < n; ++i) {
        ConcreteState s(*state);
        ConcreteSuccessor successor = moveOf(s, 0);
        chain.trans.put(&successor);
        ++counts[static_cast<size_t>(s.getLocation(0)->index - 1)];
    }
    // Not even one draw may pick the disabled edge, while the two enabled ones share the draws
    // evenly.
    EXPECT_EQ(counts[0], 0);
    EXPECT_NEAR(counts[1] / double(n), 0.5, 0.05);
    EXPECT_NEAR(counts[2] / double(n), 0.5, 0.05);
}

// S sends on c and, once in S1, has an edge that receives on c: taking it too would mean that the
// sender heard its own broadcast. R gets the given number of identical receiving edges, so 1 is a
// normal receiver and 2 an ambiguous one. T shows through got that a receiver's update is
// executed.
std::string broadcastModel(int receivingEdgesOfR)
{
    std::vector<Tr> r;
    for (int i = 0; i < receivingEdgesOfR; ++i) r.push_back({"R0", "R1", "", "c?", "", ""});
    return modelXml("broadcast chan c; int got;",
                    templateXml("S", "", {{"S0", "", "1", ""}, {"S1", "", "1", ""}}, "S0",
                                {{"S0", "S1", "", "c!", "", ""}, {"S1", "S1", "", "c?", "", ""}}) +
                        templateXml("R", "", {{"R0", "", "1", ""}, {"R1", "", "1", ""}}, "R0", r) +
                        templateXml("T", "", {{"T0", "", "1", ""}, {"T1", "", "1", ""}}, "T0",
                                    {{"T0", "T1", "", "c?", "got = got + 1", ""}}),
                    "system S, R, T;");
}

TEST(ConcreteTrans, BroadcastJoinsEveryEnabledReceiver)
{
    Compiled model(broadcastModel(1));
    auto state = model.initial();
    Chain chain(model.system.get());
    bool cover = true;
    // Turns on the counting of edge visits and entered locations that is checked at the end.
    chain.trans.setProperty(keys::SMCCOVER(cover));
    ConcreteState s(*state);
    ConcreteSuccessor successor = moveOf(s, 0);
    ASSERT_TRUE(chain.trans.put(&successor));
    EXPECT_EQ(s.getLocation(0)->name, "S1");
    EXPECT_EQ(s.getLocation(1)->name, "R1");
    EXPECT_EQ(s.getLocation(2)->name, "T1");
    // The one integer variable of the model is got, raised once by T.
    EXPECT_EQ(s.getIntValues()[0], 1);
    // The array lists the sender's edge first, then the receivers' edges in process order, and
    // ends with a null pointer.
    const Edge* const* t = chain.trans.getTransition();
    ASSERT_NE(t[0], nullptr);
    ASSERT_NE(t[1], nullptr);
    ASSERT_NE(t[2], nullptr);
    EXPECT_EQ(t[3], nullptr);
    EXPECT_EQ(t[1]->process()->name, "R");
    uint64_t visits = 0, entered = 0;
    for (const ProcessRef& p : model->processes)
        for (const EdgeRef& e : p->edges) visits += model->edgeVisits[e.get()];
    for (size_t i = 0; i < model->locations.size(); ++i)
        entered += model->locations.get(i)->entered;
    // One edge each for S, R and T. A fourth would mean that S had also received its own message.
    EXPECT_EQ(visits, 3u);
    EXPECT_EQ(entered, 3u);
}

// Out of a committed state a step must move some process out of a committed
// location: the race and the transition step together take exactly the
// steps that do, and are time-locked only where none can be taken.
TEST(ConcreteChain, CommittedStatesTakeOnlyStepsLeavingACommittedLocation)
{
    const struct {
        const char* name;
        const char* senderKind;
        const char* receiverKind;
        // With n at 0 the guard n == 1 keeps the receiver from hearing. If only the receiver is
        // committed, sending would leave it where it is, so the step is not allowed and the state
        // is locked.
        const char* receiverGuard;
        const char* senderAfter; // empty: time-locked
        const char* receiverAfter;
    } cases[] = {
        {"committed receiver hears a normal sender", "", "committed", "", "S1", "R1"},
        {"committed sender, normal receiver", "committed", "", "", "S1", "R1"},
        {"committed receiver that cannot hear", "", "committed", "n == 1", "", ""},
        {"committed sender, receiver that cannot hear", "committed", "", "n == 1", "S1", "R0"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Compiled model(
            modelXml("broadcast chan c; int n;",
                     templateXml("S", "", {{"S0", "", "", k.senderKind}, {"S1", "", "1", ""}}, "S0",
                                 {{"S0", "S1", "", "c!", "", ""}}) +
                         templateXml("R", "", {{"R0", "", "", k.receiverKind}, {"R1", "", "1", ""}},
                                     "R0", {{"R0", "R1", k.receiverGuard, "c?", "", ""}}),
                     "system S, R;"));
        // Shared by all runs as the starting point; each run copies it.
        auto state = model.initial();
        // Every draw of the race: whichever process it picks must move.
        for (int run = 0; run < 20; ++run) {
            // A new chain per run, so an abort flag or a kept delay does not reach the next one.
            Chain chain(model.system.get());
            ConcreteState s(*state);
            // The delay step passes its successor straight to the transition step, so this one
            // result covers both, and a failure in either gives false.
            const bool moved = chain.delay.put(&s);
            EXPECT_EQ(moved, std::string(k.senderAfter) != "");
            EXPECT_EQ(chain.aborted, !moved);
            if (!moved) {
                EXPECT_NE(chain.feedback.find("is time-locked"), std::string::npos);
                // After a time lock there is no later location to compare.
                continue;
            }
            EXPECT_EQ(s.getLocation(0)->name, k.senderAfter);
            EXPECT_EQ(s.getLocation(1)->name, k.receiverAfter);
        }
    }
}

// Both edges of R listen on c and are enabled, so it is not determined which of them the broadcast
// takes. The step must report this instead of choosing one.
TEST(ConcreteTrans, TwoEnabledReceiversInOneProcessViolateInputDeterminism)
{
    Compiled model(broadcastModel(2));
    auto state = model.initial();
    Chain chain(model.system.get());
    ConcreteState s(*state);
    ConcreteSuccessor successor = moveOf(s, 0);
    EXPECT_FALSE(chain.trans.put(&successor));
    EXPECT_TRUE(chain.aborted);
    const std::string trailer = "\nviolates input determinism.";
    ASSERT_GE(chain.feedback.size(), trailer.size());
    EXPECT_EQ(chain.feedback.substr(chain.feedback.size() - trailer.size()), trailer);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // report names the receiver R and not the sender S.
    EXPECT_EQ(chain.feedback.rfind("Location R.R0\n", 0), 0u);
}

// With no winner the call succeeds but shows no state to the sink. A winner that finds no edge
// differs: its unchanged state is passed on.
TEST(ConcreteTrans, NoMoverChangesNothing)
{
    Compiled model(broadcastModel(1));
    auto state = model.initial();
    Chain chain(model.system.get());
    ConcreteState s(*state);
    ConcreteSuccessor successor = moveOf(s, -1);
    EXPECT_TRUE(chain.trans.put(&successor));
    EXPECT_EQ(chain.final.count, 0);
    EXPECT_EQ(s.getLocation(0)->name, "S0");
}

TEST(ConcreteTrans, ViolatedInvariantAfterTheTransitionIsReported)
{
    Compiled model(modelXml("clock x;",
                            templateXml("P", "", {{"A", "", "1", ""}, {"B", "x <= 1", "", ""}}, "A",
                                        {{"A", "B", "", "", "", ""}}),
                            "system P;"));
    auto state = model.initial();
    // The edge does not reset x, so P arrives in B with x = 2 although B demands x <= 1.
    state->getClockValues().values[1] = 2;
    Chain chain(model.system.get());
    ConcreteState s(*state);
    ConcreteSuccessor successor = moveOf(s, 0);
    EXPECT_FALSE(chain.trans.put(&successor));
    // The report describes the state after the move, hence P.B, and then adds the transition that
    // led there.
    EXPECT_EQ(
        chain.feedback.rfind("Location P.B\n[ x=2 ]\n\nviolates model sanity with transition\n", 0),
        0u);
    EXPECT_NE(chain.feedback.find("P.A->P.B"), std::string::npos);
}

// Runs the chain from the initial state until the step limit or a dead end;
// returns (process, delay, first edge's target) per step.
std::vector<std::tuple<int64_t, double, std::string>> run(System* system, int limit,
                                                          double timeLimit)
{
    // One state is carried through the whole run and changed in place, not copied for each step.
    std::unique_ptr<ConcreteState> s(system->getInitialConcreteState());
    Chain chain(system);
    CaptureSuccessors seen;
    // Sits between delay and transition, because the chain itself does not show who won and after
    // how long.
    struct Tap : pipeline::Filter<ConcreteSuccessor, ConcreteSuccessor> {
        CaptureSuccessors* record;
        pipeline::Sink<ConcreteSuccessor>* next;
        bool put(ConcreteSuccessor* s) override
        {
            // Recorded before it is forwarded, so the entry holds what the race decided and not
            // what the transition made of it.
            record->put(s);
            return next->put(s);
        }
        void setSink(pipeline::Sink<ConcreteSuccessor>* s) override { next = s; }
    } tap;
    tap.record = &seen;
    tap.setSink(&chain.trans);
    // Replaces the direct link to the transition step that the constructor set up.
    chain.delay.setSink(&tap);
    std::vector<std::tuple<int64_t, double, std::string>> steps;
    double time = 0;
    // An infinite delay also ends the loop through the time limit, unless that limit is INF; then
    // the dead-end flag does it.
    for (int i = 0; i < limit && !chain.deadEnd && !chain.aborted && time <= timeLimit; ++i) {
        // Comparing the counter before and after tells whether this round took a transition;
        // otherwise the target is recorded as "-".
        const int64_t before = chain.steps;
        chain.delay.put(s.get());
        const Seen& last = seen.seen.back();
        time += last.delay;
        std::string target = "-";
        if (chain.steps != before && chain.trans.getTransition()[0] != nullptr)
            target = chain.trans.getTransition()[0]->target()->name;
        steps.emplace_back(last.process, last.delay, target);
    }
    return steps;
}

TEST(ConcreteSteps, ProcessWaitingOnASharedFlagMovesOnceItIsSet)
{
    // A meta flag is no global state, so drawn delays are kept; P's first
    // draw is infinite and must not be kept.
    const std::string xml =
        modelXml("meta int flag;",
                 templateXml("P", "", {{"Wait", "", "1", ""}, {"Go", "", "1", ""}}, "Wait",
                             {{"Wait", "Go", "flag == 1", "", "", ""}}) +
                     templateXml("Q", "", {{"Run", "", "1", ""}, {"Stop", "", "", ""}}, "Run",
                                 {{"Run", "Stop", "", "", "flag = 1", ""}}),
                 "system P, Q;");
    Compiled model(xml);
    // Precondition: if the flag counted as global state, the rule for kept delays would not be the
    // one tested here.
    ASSERT_FALSE(model->hasGlobalState);
    for (int round = 0; round < 20; ++round) {
        // Q needs 1 time unit on average to set the flag and P another 1 to react, so a limit of
        // 100 leaves ample room.
        const auto steps = run(model.system.get(), 10, 100);
        bool moved = false;
        double time = 0;
        for (const auto& [process, delay, target] : steps) {
            time += delay;
            // P is the one process with a location of this name, so the target alone identifies
            // its move.
            if (target == "Go") {
                moved = true;
                break;
            }
        }
        // Had P's infinite first draw been kept, it would go on losing the race and this would
        // fail.
        EXPECT_TRUE(moved);
        EXPECT_LT(time, 100);
    }
}

// Covers winner, delay and target of each step, with the delays compared as exact doubles.
TEST(ConcreteSteps, OneSeedBaseGivesOneRun)
{
    Compiled model(readExample("lossy-retry.xml"));
    base::RandomGenerator::setSeedBase(1234);
    const auto first = run(model.system.get(), 40, INF);
    // The base is set again before the second run, so that both start their random numbers from
    // the same point.
    base::RandomGenerator::setSeedBase(1234);
    const auto second = run(model.system.get(), 40, INF);
    // Two empty runs would be equal as well and prove nothing.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    base::RandomGenerator::setSeedBase(99);
    const auto third = run(model.system.get(), 40, INF);
    // A different base must change the run; otherwise the equality above could come from a model
    // without chance or from an ignored seed.
    EXPECT_NE(first, third);
}

TEST(ConcreteTrans, NoMoveClearsTheWinnersKeptDelayWhateverItsIndex)
{
    Compiled model(broadcastModel(1));
    auto state = model.initial();
    Chain chain(model.system.get());
    // A winner numbered past the static processes (a dynamic one) without
    // an edge: its kept delay must go, else it wins with delay 0 for ever.
    std::vector<bool> cache(5, true);
    // Replaces the link to the delay step's own flags with a vector that has room for index 4; the
    // model itself has processes 0 to 2.
    chain.trans.setDelayCache(&cache);
    ConcreteState s(*state);
    ConcreteSuccessor successor = moveOf(s, 4);
    EXPECT_TRUE(chain.trans.put(&successor));
    // Only the winner's entry is cleared; the others keep their delays.
    EXPECT_FALSE(cache[4]);
    EXPECT_TRUE(cache[0]);
    // The state is passed on although nobody moved.
    EXPECT_EQ(chain.final.count, 1);
}

TEST(ConcreteSteps, FischerWithRatesKeepsMutualExclusion)
{
    Compiled model(readExample("fischer-rates.xml"));
    std::unique_ptr<ConcreteState> s(model->getInitialConcreteState());
    Chain chain(model.system.get());
    int entered = 0;
    // The same state runs through all rounds, so the exclusion is checked after each step of one
    // long run.
    for (int i = 0; i < 3000 && !chain.aborted && !chain.deadEnd; ++i) {
        chain.delay.put(s.get());
        // Counts the processes whose current location is named critical, whichever process it is.
        int critical = 0;
        for (size_t p = 0; p < s->getLocationCount(); ++p)
            if (s->getLocation(static_cast<uint32_t>(p))->name == "critical") ++critical;
        EXPECT_LE(critical, 1);
        // Sums the rounds spent in the critical location, not the number of entries.
        entered += critical;
    }
    EXPECT_FALSE(chain.aborted) << chain.feedback;
    EXPECT_FALSE(chain.deadEnd);
    // Without this the exclusion would also hold for a run in which no process gets that far.
    EXPECT_GT(entered, 0);
}

} // namespace
