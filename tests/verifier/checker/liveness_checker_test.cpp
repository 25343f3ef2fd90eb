// The liveness and leads-to checkers on small hand-built models of one
// process P with one clock x, run as the model checker runs them, with a
// trace store so that witnesses are pairs of trace records.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "model/location.h"
#include "verifier/core/keys.h"
#include "search_harness.h"
#include "../core/trace_fixture.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/lists/css.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/liveness/leadsto_checker.h"
#include "verifier/liveness/liveness_checker.h"
#include "verifier/traces/trace.h"

using namespace fixture;

namespace {

// The exact passed list, counting the states offered to it.
class CountingPassedList : public CSSPassedList {
public:
    static int64_t puts;
    static pipeline::Connectable* create(const FilterConfiguration*)
    {
        return new CountingPassedList();
    }
    bool put(Successor* successor) override
    {
        ++puts;
        return CSSPassedList::put(successor);
    }
};
int64_t CountingPassedList::puts = 0;

// P: A -> B -> A, both edges with guard x >= 1 and update x := 0; both
// invariants x <= 2 unless A's is left out; a location C without incoming
// edges, and optionally an edge from B to a location D without outgoing
// edges.
struct Ring {
    explicit Ring(bool invariantA = true, bool deadEnd = false)
    {
        x = model.clock("x");
        p = model.process("P", {"A", "B", "C", "D"});
        if (invariantA) p->locations[A]->setInvariant(clockBound(1, 0, 2), "x <= 2");
        p->locations[B]->setInvariant(clockBound(1, 0, 2), "x <= 2");
        model.edge(p, A, B, 0, {}, clockAtLeast(1, 1), ExpressionRef(new Assign(x, 0)));
        model.edge(p, B, A, 0, {}, clockAtLeast(1, 1), ExpressionRef(new Assign(x, 0)));
        if (deadEnd) model.edge(p, B, D, 0, {}, clockAtLeast(1, 1), {});
        model.finish();
    }
    ExpressionRef in(size_t location) const { return at(p, location); }
    ExpressionRef notIn(size_t location) const
    {
        return ExpressionRef(new NotExpression(at(p, location)));
    }

    static constexpr size_t A = 0, B = 1, C = 2, D = 3;
    Model model;
    Variable* x;
    Process* p;
};

// The settings, registry and job of one query.
struct Query {
    explicit Query(Model& model, int32_t representation = 1)
    {
        registry->setFactory("passed-list", representation == 1
                                                ? CountingPassedList::create
                                                : passedListFactory(representation));
        registry->setFactory("passed-waiting-list", CSSPassedWaitingList::create);
        registry->alias("extrapolation-filter", "lu-local-extrapolation-filter");
        system = model.system.get();
        css = new CSS(system, true);
        settings.reduce = true;
        settings.colourStateSet = css.get();
        settings.system = system;
        settings.traceStore = store.get();
        settings.expressionInfo = &bounds;
        settings.silent = false;
        settings.extrapolateLU = false; // as for every query that is not a simple one
        settings.passedSize = 20;
        CountingPassedList::puts = 0;
    }

    // E[] p: the witness, if any.
    WitnessResult possiblyAlways(ExpressionRef p)
    {
        job->addExpression(VORN::expression_t(), p);
        job->acceptExpressions(bounds);
        return checkLiveness(registry.get(), settings, job.get(), p.get());
    }
    // p --> q, given p and the negation of q.
    WitnessResult leadsTo(ExpressionRef p, ExpressionRef notQ)
    {
        job->addExpression(VORN::expression_t(), p);
        job->addExpression(VORN::expression_t(), notQ);
        job->acceptExpressions(bounds);
        settings.silent = true; // the outer search has no progress filter here
        return checkLeadsTo(registry.get(), settings, job.get());
    }

    // The location of P after replaying the record's transitions from its
    // initial location.
    const Location* locationOf(int32_t record) const
    {
        const TraceRef trace = store->getTrace(record);
        const Location* location = system->processes[0]->initial;
        for (trace->rewind(); !trace->atEnd(); trace->next())
            location = trace->current()[0]->target();
        return location;
    }

    System* system;
    base::ref<FilterConfiguration> registry{new DefaultFilterConfiguration()};
    CSSRef css;
    base::ref<MemoryTraceStore> store{new MemoryTraceStore()};
    base::ref<TestJob> job{new TestJob(PK_EG)};
    ExtrapolationInfo bounds;
    PipelineSettings settings;
};

TEST(LivenessChecker, AnInvariantTurnsTheEndlessDelayIntoADeadlock)
{
    for (const bool invariant : {true, false}) {
        Model model;
        model.clock("x");
        Process* p = model.process("P", {"A"});
        if (invariant) p->locations[0]->setInvariant(clockBound(1, 0, 3), "x <= 3");
        model.finish();
        Query q(model);
        const WitnessResult r = q.possiblyAlways(constant(1));
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.witness, std::make_pair(0, 0)) << "the initial state's record, twice";
    }
}

TEST(LivenessChecker, ACycleInsidePNamesTheStatesThatOpenAndCloseIt)
{
    Ring ring;
    Query q(ring.model);
    const WitnessResult r =
        q.possiblyAlways(ExpressionRef(new OrExpr(ring.in(Ring::A), ring.in(Ring::B))));
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.witness.first, 0) << "the first A state";
    EXPECT_NE(r.witness.second, 0);
    EXPECT_EQ(q.locationOf(r.witness.second), ring.p->locations[Ring::A]);
    EXPECT_EQ(q.store->createTrace(r.witness.first, r.witness.second)->size(), 2u);
}

TEST(LivenessChecker, EventuallyHoldsUnlessTimeMayPassForEverBeforeIt)
{
    for (const bool invariant : {true, false}) {
        Ring ring(invariant);
        Query q(ring.model);
        // A<> P.B: a witness for the negation refutes it.
        const WitnessResult r = q.possiblyAlways(ring.notIn(Ring::B));
        EXPECT_EQ(r.found, !invariant);
        if (r.found) {
            EXPECT_EQ(r.witness.first, r.witness.second);
            EXPECT_EQ(q.locationOf(r.witness.first), ring.p->locations[Ring::A]);
            EXPECT_EQ(r.witness.first, 0) << "the initial state";
        }
    }
}

TEST(LivenessChecker, WithoutWitnessEveryStateEndsPassedAndBothStacksEmpty)
{
    Ring ring(true, true);
    Query q(ring.model);
    q.registry->setFactory("passed-list", CSSPassedList::create);
    std::unique_ptr<LivenessChecker> checker(LivenessChecker::create(q.registry.get()));
    std::vector<std::pair<int, int>> reports;
    auto* sink = pipeline::makeSinkAdapter<std::pair<int, int>>([&](std::pair<int, int>* w) {
        reports.push_back(*w);
        return true;
    });
    std::unique_ptr<pipeline::Sink<std::pair<int, int>>> owned(sink);
    // E[] P.A: A is left for B within two time units, and B lies outside
    // p, so nothing stays in p for ever.
    const ExpressionRef p = ring.in(Ring::A);
    q.job->addExpression(VORN::expression_t(), p);
    setPipelineProperties(*checker, q.settings);
    checker->setSink(sink);
    checker->setProperty(pipeline::keys::JOB(q.job.get()));
    checker->setProperty(pipeline::keys::EXPRESSION(p.get()));
    checker->init();

    auto start = [&] {
        Successor initial{base::pooled(ring.model.initial()), nullptr, {}};
        initial.state->stateId = q.store->add(nullptr, -1);
        return initial;
    };
    Successor first = start();
    EXPECT_TRUE(checker->put(&first));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(checker->getStack()->isEmpty());
    EXPECT_EQ(checker->getWaitingStack()->size(), 0u);
    const int64_t ticks = q.job->ticks;
    EXPECT_GT(ticks, 0);
    auto* passed = static_cast<CSSPassedList*>(checker->getPassedList());
    EXPECT_EQ(q.css->count(passed->getColour()), 1) << "the one A state";

    // A second search from the same state stops at the passed list.
    Successor second = start();
    EXPECT_TRUE(checker->put(&second));
    EXPECT_EQ(q.job->ticks, ticks);
    checker->cleanup();
    EXPECT_EQ(q.css->count(passed->getColour()), 0);
}

TEST(LivenessChecker, PFalseInTheInitialStateEndsAtOnce)
{
    Ring ring;
    Query q(ring.model);
    const WitnessResult r = q.possiblyAlways(ring.in(Ring::B));
    EXPECT_FALSE(r.found);
    EXPECT_EQ(q.job->ticks, 0);
}

TEST(LivenessChecker, SilentSearchesDoNotTick)
{
    Ring ring;
    Query q(ring.model);
    q.settings.silent = true;
    const WitnessResult r =
        q.possiblyAlways(ExpressionRef(new OrExpr(ring.in(Ring::A), ring.in(Ring::B))));
    EXPECT_TRUE(r.found);
    EXPECT_EQ(q.job->ticks, 0);
}

TEST(LivenessChecker, AnEvaluationErrorLeavesNothingBehindAndTheNextRunWorks)
{
    Model model;
    model.clock("x");
    Process* p = model.process("P", {"A", "B"});
    model.edge(p, 0, 1, 0, ExpressionRef(new Failing()));
    model.finish();
    Query q(model);
    EXPECT_THROW(q.possiblyAlways(constant(1)), CannotEvaluateExpression);
    // Under the sanitiser a state left on a stack would show up as a leak.
    Query again(model);
    EXPECT_THROW(again.possiblyAlways(constant(1)), CannotEvaluateExpression);
}

TEST(LivenessChecker, MissingPartsOfTheRegistryAreBugs)
{
    DefaultFilterConfiguration registry; // no "passed-list"
    EXPECT_THROW(LivenessChecker::create(&registry), Bug);
    registry.setFactory("passed-list", CSSPassedList::create);
    std::unique_ptr<LivenessChecker> checker(LivenessChecker::create(&registry));
    EXPECT_THROW(checker->init(), Bug) << "no expression";
}

TEST(LivenessChecker, EveryRepresentationFindsTheCycle)
{
    for (int32_t representation : {0, 2, 3}) {
        Ring ring;
        Query q(ring.model, representation);
        const WitnessResult r =
            q.possiblyAlways(ExpressionRef(new OrExpr(ring.in(Ring::A), ring.in(Ring::B))));
        EXPECT_TRUE(r.found) << representation;
        EXPECT_EQ(r.witness.first, 0) << representation;
    }
}

// ---- Leads-to -----------------------------------------------------------------------------

TEST(LeadsToChecker, ALeadsToBUnlessTimeMayPassForEverInA)
{
    for (const bool invariant : {true, false}) {
        Ring ring(invariant);
        Query q(ring.model);
        const WitnessResult r = q.leadsTo(ring.in(Ring::A), ring.notIn(Ring::B));
        EXPECT_EQ(r.found, !invariant);
        if (r.found) {
            EXPECT_EQ(r.witness.first, r.witness.second);
            EXPECT_EQ(q.locationOf(r.witness.first), ring.p->locations[Ring::A]);
            EXPECT_EQ(r.witness.first, 0) << "ends in the initial A state";
        }
    }
}

TEST(LeadsToChecker, APNeverReachedStartsNoInnerSearch)
{
    Ring ring;
    Query q(ring.model);
    const WitnessResult r = q.leadsTo(ring.in(Ring::C), ring.notIn(Ring::B));
    EXPECT_FALSE(r.found);
    EXPECT_EQ(CountingPassedList::puts, 0);
}

TEST(LeadsToChecker, ADeadlockWithQFalseAllTheWayIsACounterExample)
{
    // B --> A fails: from B the run may go to D and stay there.
    Ring ring(true, true);
    Query q(ring.model);
    const WitnessResult r = q.leadsTo(ring.in(Ring::B), ring.notIn(Ring::A));
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.witness.first, r.witness.second);
    EXPECT_EQ(q.locationOf(r.witness.first), ring.p->locations[Ring::D]);
    // The trace runs from the initial state through B into D.
    EXPECT_EQ(q.store->getTrace(r.witness.first)->size(), 2u);
}

TEST(LeadsToChecker, ACycleAvoidingQIsACounterExample)
{
    // A --> D: the run may go round A -> B -> A for ever.
    Ring ring(true, true);
    Query q(ring.model);
    const WitnessResult r = q.leadsTo(ring.in(Ring::A), ring.notIn(Ring::D));
    ASSERT_TRUE(r.found);
    EXPECT_NE(r.witness.first, r.witness.second);
    EXPECT_EQ(q.locationOf(r.witness.first), ring.p->locations[Ring::A]);
    EXPECT_EQ(q.locationOf(r.witness.second), ring.p->locations[Ring::A]);
    EXPECT_EQ(q.store->createTrace(r.witness.first, r.witness.second)->size(), 2u);
}

} // namespace
