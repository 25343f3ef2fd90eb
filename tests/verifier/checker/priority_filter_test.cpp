#include "verifier/filters/priority_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "../core/feature_models.h"
#include "model/step_back.h"
#include "verifier/core/keys.h"
#include "../core/successor_fixture.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/filters/transition_filter.h"

using namespace fixture;

namespace {

// Runs the model's initial state, delayed, through a transition filter and a
// priority filter into the sink.
void runThroughPriorities(Model& model, pipeline::Sink<Successor>& sink)
{
    TransitionFilter transition;
    PriorityFilter priority;
    transition.setProperty(pipeline::keys::SYSTEM(model.system.get()));
    priority.setProperty(pipeline::keys::SYSTEM(model.system.get()));
    transition.setSink(&priority);
    priority.setSink(&sink);
    transition.init();
    SymbolicState* source = model.initial();
    source->federation.up();
    transition.put(source);
}

// A hand-built model run through transition filter -> priority filter ->
// recording sink.
class PriorityFilterTest : public ::testing::Test {
protected:
    // Channel priorities: every pair (higher, lower) is related; the
    // relation is closed and the order recorded as total or not.
    void order(const std::vector<std::pair<int32_t, int32_t>>& pairs)
    {
        for (const auto& [higher, lower] : pairs)
            model.system->addPriorityRelation({higher}, {lower});
        std::string message;
        ASSERT_TRUE(model.system->checkPriorityConsistency(message)) << message;
        model.system->hasPriorities = true;
    }

    // Runs the source state (initial state, delayed when there are clocks)
    // through the chain.
    void run(SymbolicState* source = nullptr)
    {
        transition.setProperty(pipeline::keys::SYSTEM(model.system.get()));
        priority.setProperty(pipeline::keys::SYSTEM(model.system.get()));
        transition.setSink(&priority);
        priority.setSink(&sink);
        transition.init();
        priority.init();
        if (source == nullptr) {
            source = model.initial();
            source->federation.up();
        }
        marker = source;
        EXPECT_TRUE(transition.put(source));
    }

    std::vector<std::vector<const Edge*>> emitted() const
    {
        std::vector<std::vector<const Edge*>> out;
        for (const Seen& s : sink.successors()) out.push_back(s.edges);
        return out;
    }

    Model model;
    TransitionFilter transition;
    PriorityFilter priority;
    RecordingSink sink{true, true};
    SymbolicState* marker = nullptr;
};

TEST_F(PriorityFilterTest, TotalOrderWithoutClocksEmitsOnlyTheTopLevelAndClosesTheBatch)
{
    const int32_t a = model.channel("a");
    const int32_t b = model.channel("b");
    Process* p = model.process("P", {"A", "B", "C"});
    Process* q = model.process("Q", {"A", "B", "C"});
    model.edge(p, 0, 1, a);
    Edge* sendB = model.edge(p, 0, 2, b);
    model.edge(q, 0, 1, -a);
    Edge* receiveB = model.edge(q, 0, 2, -b);
    model.finish();
    order({{a, 0}, {b, a}});
    ASSERT_TRUE(model.system->priorityOrderTotal);

    run();
    ASSERT_EQ(sink.elements.size(), 2u);
    EXPECT_EQ(sink.elements[0].edges, (std::vector<const Edge*>{sendB, receiveB}));
    EXPECT_EQ(sink.elements[0].state, marker) << "the only element takes the marker's state";
    EXPECT_TRUE(sink.elements[1].endOfBatch);
}

TEST_F(PriorityFilterTest, TotalOrderWithClocksRestrictsLowerLevelsToWhereHigherOnesAreDisabled)
{
    Variable* x = model.clock("x");
    (void)x;
    const int32_t a = model.channel("a");
    const int32_t b = model.channel("b");
    const int32_t c = model.channel("c");
    Process* p = model.process("P", {"A", "B", "C", "D"});
    Process* q = model.process("Q", {"A", "B", "C", "D"});
    Edge* sendA = model.edge(p, 0, 1, a, {}, clockBound(1, 0, 3)); // x <= 3
    Edge* sendB = model.edge(p, 0, 2, b, {}, clockBound(1, 0, 5)); // x <= 5
    Edge* sendC = model.edge(p, 0, 3, c);
    Edge* receiveA = model.edge(q, 0, 1, -a);
    Edge* receiveB = model.edge(q, 0, 2, -b);
    Edge* receiveC = model.edge(q, 0, 3, -c);
    model.finish();
    order({{a, 0}, {b, a}, {c, 0}, {a, c}}); // default < c < a < b
    ASSERT_TRUE(model.system->priorityOrderTotal);

    run();
    const std::vector<Seen> seen = sink.successors();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].edges, (std::vector<const Edge*>{sendB, receiveB}));
    EXPECT_TRUE(isZone(seen[0].federation, {})) << "the top level fires from the whole zone";
    EXPECT_EQ(seen[1].edges, (std::vector<const Edge*>{sendA, receiveA}));
    EXPECT_TRUE(
        isZone(seen[1].federation, {dbm::clockcons_t{0, 1, dbm::makeBound(-5, dbm::STRICT)}}));
    EXPECT_EQ(seen[2].edges, (std::vector<const Edge*>{sendC, receiveC}));
    EXPECT_TRUE(
        isZone(seen[2].federation, {dbm::clockcons_t{0, 1, dbm::makeBound(-5, dbm::STRICT)}}));
    EXPECT_TRUE(sink.elements.back().endOfBatch);
    EXPECT_TRUE(model.inPool(marker)) << "the marker's state is released at the end";
}

// The conditions that travel with the elements, read by evaluating them on
// the zones x <= 4 and x > 6.
TEST_F(PriorityFilterTest, LowerLevelsCarryTheConjunctionOfTheHigherLevelsDisablingConditions)
{
    model.clock("x");
    const int32_t a = model.channel("a");
    const int32_t b = model.channel("b");
    Process* p = model.process("P", {"A", "B", "C"});
    Process* q = model.process("Q", {"A", "B", "C"});
    model.edge(p, 0, 1, a);
    model.edge(p, 0, 2, b, {}, clockBound(1, 0, 5));
    model.edge(q, 0, 1, -a);
    model.edge(q, 0, 2, -b);
    model.finish();
    order({{a, 0}, {b, a}});

    struct ConditionSink : pipeline::Sink<Successor> {
        bool put(Successor* s) override
        {
            if (s == nullptr) return true;
            conditions.push_back(s->condition);
            return true;
        }
        std::vector<ExpressionRef> conditions;
    } conditions;
    runThroughPriorities(model, conditions);

    ASSERT_EQ(conditions.conditions.size(), 2u);
    EXPECT_FALSE(conditions.conditions[0]) << "no condition on the top level";
    ASSERT_TRUE(conditions.conditions[1]);
    SymbolicState* probe = model.initial();
    probe->federation.up();
    probe->federation.constrain(1, 0, dbm::makeBound(4, dbm::WEAK));
    EXPECT_EQ(conditions.conditions[1]->evaluate(probe), 0) << "b is enabled at x <= 4";
    probe->federation.setInit();
    probe->federation.constrain(0, 1, dbm::makeBound(-6, dbm::STRICT));
    EXPECT_NE(conditions.conditions[1]->evaluate(probe), 0);
    probe->release();
}

TEST_F(PriorityFilterTest, ALevelEnabledEverywhereBlocksAllLowerLevels)
{
    model.clock("x");
    const int32_t a = model.channel("a");
    const int32_t b = model.channel("b");
    Process* p = model.process("P", {"A", "B", "C"});
    Process* q = model.process("Q", {"A", "B", "C"});
    model.edge(p, 0, 1, a);
    Edge* sendB = model.edge(p, 0, 2, b, {}, clockBound(0, 1, 0)); // x >= 0: everywhere
    model.edge(q, 0, 1, -a);
    model.edge(q, 0, 2, -b);
    model.finish();
    order({{a, 0}, {b, a}});

    run();
    const std::vector<Seen> seen = sink.successors();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].edges[0], sendB);
    EXPECT_TRUE(model.inPool(marker));
}

TEST_F(PriorityFilterTest, ABatchWithoutTransitionsReleasesTheStateAndStillEndsTheBatch)
{
    for (bool clocks : {false, true}) {
        SCOPED_TRACE(clocks ? "clocks" : "no clocks");
        Model local;
        if (clocks) local.clock("x");
        local.process("P", {"A"});
        local.finish();
        for (bool total : {false, true}) {
            local.system->priorityOrderTotal = total;
            PriorityFilter f;
            f.setProperty(pipeline::keys::SYSTEM(local.system.get()));
            RecordingSink out(true);
            f.setSink(&out);
            SymbolicState* state = local.initial();
            Successor end{base::pooled(state), EMPTY_TRANSITION, {}};
            EXPECT_TRUE(f.put(&end));
            ASSERT_EQ(out.elements.size(), 1u);
            EXPECT_TRUE(out.elements[0].endOfBatch);
            EXPECT_TRUE(local.inPool(state));
        }
    }
}

// Internal edges of P, Q and R (no channels, so no channel decides): the
// larger process priority, as an unsigned number, wins; equal priorities
// keep both. Under both orders, with and without clocks.
TEST_F(PriorityFilterTest, ProcessPrioritiesDecideBetweenUnorderedChannels)
{
    struct Case {
        const char* what;
        std::vector<int32_t> priorities;
        std::vector<size_t> kept; // process indices, in emission order
    };
    const Case cases[] = {
        {"the higher process wins", {1, 2, 0}, {1}},
        {"equal priorities keep both", {3, 3, 1}, {0, 1}},
        {"-1 is the largest unsigned priority", {-1, 5, 7}, {0}},
    };
    for (const Case& c : cases) {
        for (bool clocks : {false, true}) {
            for (bool total : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (clocks ? ", clocks" : "") +
                             (total ? ", total" : ", partial"));
                Model local;
                if (clocks) local.clock("x");
                std::vector<Edge*> edges;
                for (size_t i = 0; i < 3; ++i) {
                    Process* p = local.process(std::string(1, char('P' + i)), {"A", "B"});
                    p->priority = c.priorities[i];
                    edges.push_back(local.edge(p, 0, 1));
                }
                local.finish();
                local.system->priorityOrderTotal = total;
                RecordingSink out(true);
                runThroughPriorities(local, out);
                std::vector<std::vector<const Edge*>> want;
                for (size_t k : c.kept) want.push_back({edges[k]});
                // With clocks a dominated one would leave restricted to where
                // the dominating ones are disabled: nowhere here.
                std::vector<std::vector<const Edge*>> got;
                for (const Seen& s : out.successors()) got.push_back(s.edges);
                EXPECT_EQ(got, want);
            }
        }
    }
}

// Sender P (priority 1, guard x <= 5) broadcasts to Q (priority 10, guard
// x <= 2); R (priority 5) moves alone.
TEST_F(PriorityFilterTest, ABroadcastRanksAndIsDisabledByItsSenderAlone)
{
    model.clock("x");
    const int32_t c = model.channel("c", true);
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    Process* r = model.process("R", {"A", "B"});
    Edge* send = model.edge(p, 0, 1, c, {}, clockBound(1, 0, 5));
    Edge* receive = model.edge(q, 0, 1, -c, {}, clockBound(1, 0, 2));
    Edge* alone = model.edge(r, 0, 1);
    model.finish();

    // The sender's priority is the broadcast's: R (5) is above it although
    // the receiver's 10 is not.
    p->priority = 1;
    q->priority = 10;
    r->priority = 5;
    SymbolicState* probe = model.initial();
    const std::vector<const Edge*> broadcast{send, receive, nullptr};
    const std::vector<const Edge*> internal{alone, nullptr};
    EXPECT_TRUE(PriorityFilter::higherPriority(probe, internal.data(), broadcast.data()));
    EXPECT_FALSE(PriorityFilter::higherPriority(probe, broadcast.data(), internal.data()));
    probe->release();

    // Above R, the broadcast disables R only where its sender's guard fails:
    // R fires from x > 5, not from x > 2.
    p->priority = 10;
    q->priority = 1;
    run();
    const std::vector<Seen> seen = sink.successors(); // in arrival order
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].edges, (std::vector<const Edge*>{alone}));
    EXPECT_TRUE(
        isZone(seen[0].federation, {dbm::clockcons_t{0, 1, dbm::makeBound(-5, dbm::STRICT)}}));
    EXPECT_EQ(seen[1].edges, (std::vector<const Edge*>{send, receive}));
    EXPECT_TRUE(isZone(seen[1].federation, {}));
}

// A clock guard that cannot be evaluated: the transition filter leaves it
// to the zone operations, so it first fails where the priority filter
// restricts a dominated transition by its negation.
class FailingClockGuard : public Failing {
public:
    FailingClockGuard() { trivial = false; }
    ExpressionRef negate() override { return ExpressionRef(new FailingClockGuard()); }
};

// Channels b > a, c unrelated: a partial order.
TEST_F(PriorityFilterTest, PartialOrderWithClocksDropsCoveredTransitionsAndRestrictsTheOthers)
{
    struct Case {
        const char* what;
        ExpressionRef guardOfB;
        bool aEmitted;
        bool fails = false;
    };
    const Case cases[] = {
        {"b enabled everywhere covers a", {}, false},
        {"b enabled on x <= 5 leaves a the rest", clockBound(1, 0, 5), true},
        {"b's guard cannot be evaluated", ExpressionRef(new FailingClockGuard()), false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Model local;
        local.clock("x");
        const int32_t a = local.channel("a");
        const int32_t b = local.channel("b");
        local.channel("c");
        Process* p = local.process("P", {"A", "B", "C"});
        Process* q = local.process("Q", {"A", "B", "C"});
        Edge* sendA = local.edge(p, 0, 1, a);
        Edge* sendB = local.edge(p, 0, 2, b, {}, k.guardOfB);
        local.edge(q, 0, 1, -a);
        local.edge(q, 0, 2, -b);
        local.finish();
        local.system->addPriorityRelation({b}, {a});
        std::string message;
        ASSERT_TRUE(local.system->checkPriorityConsistency(message));
        ASSERT_FALSE(local.system->priorityOrderTotal);

        TransitionFilter t;
        PriorityFilter f;
        RecordingSink out(true);
        t.setProperty(pipeline::keys::SYSTEM(local.system.get()));
        f.setProperty(pipeline::keys::SYSTEM(local.system.get()));
        t.setSink(&f);
        f.setSink(&out);
        t.init();
        SymbolicState* source = local.initial();
        source->federation.up();
        if (k.fails) {
            // The error passes; the source state and the copy made for a go
            // back to the pool (the sanitizer build finds any other loss).
            local.initial()->release(); // the copy is taken from the pool
            const size_t pooled = local.system->freeStates.size();
            EXPECT_THROW(t.put(source), CannotEvaluateExpression);
            EXPECT_TRUE(out.successors().empty());
            EXPECT_TRUE(local.inPool(source));
            EXPECT_EQ(local.system->freeStates.size(), pooled + 1) << "the copy is back too";
            continue;
        }
        t.put(source);

        // In arrival order: a (restricted) before b (from the whole zone).
        const std::vector<Seen> seen = out.successors();
        ASSERT_EQ(seen.size(), k.aEmitted ? 2u : 1u);
        if (k.aEmitted) {
            EXPECT_EQ(seen[0].edges[0], sendA);
            EXPECT_TRUE(isZone(seen[0].federation,
                               {dbm::clockcons_t{0, 1, dbm::makeBound(-5, dbm::STRICT)}}));
        }
        EXPECT_EQ(seen.back().edges[0], sendB);
        EXPECT_TRUE(isZone(seen.back().federation, {}));
        EXPECT_TRUE(out.elements.back().endOfBatch);
        EXPECT_TRUE(local.inPool(source));
    }
}

TEST_F(PriorityFilterTest, PartialOrderWithoutClocksGivesTheLastKeptTransitionTheMarkersState)
{
    const int32_t a = model.channel("a");
    const int32_t b = model.channel("b");
    Process* p = model.process("P", {"A", "B", "C", "D"});
    Process* q = model.process("Q", {"A", "B", "C", "D"});
    Process* r = model.process("R", {"A", "B"});
    Edge* internal = model.edge(r, 0, 1);
    model.edge(p, 0, 1, a);
    Edge* sendB = model.edge(p, 0, 2, b);
    model.edge(q, 0, 1, -a);
    Edge* receiveB = model.edge(q, 0, 2, -b);
    model.finish();
    model.system->addPriorityRelation({b}, {a});
    std::string message;
    ASSERT_TRUE(model.system->checkPriorityConsistency(message));
    ASSERT_FALSE(model.system->priorityOrderTotal);

    run();
    const std::vector<Seen> seen = sink.successors();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].edges, std::vector<const Edge*>{internal});
    EXPECT_NE(seen[0].state, marker);
    EXPECT_EQ(seen[1].edges, (std::vector<const Edge*>{sendB, receiveB}));
    EXPECT_EQ(seen[1].state, marker);
}

TEST_F(PriorityFilterTest, EqualTransitionsNeverDominateAndEqualRanksKeepTheirArrivalOrder)
{
    model.clock("x");
    const int32_t a = model.channel("a");
    const int32_t b = model.channel("b");
    Process* p = model.process("P", {"A", "B", "C"});
    Process* q = model.process("Q", {"A", "B", "C"});
    Process* r = model.process("R", {"A", "B"});
    Edge* internalR = model.edge(r, 0, 1);
    Edge* sendA = model.edge(p, 0, 1, a, {}, clockBound(1, 0, 1));
    Edge* sendB = model.edge(p, 0, 2, b, {}, clockBound(1, 0, 1));
    Edge* receiveA = model.edge(q, 0, 1, -a);
    Edge* receiveB = model.edge(q, 0, 2, -b);
    model.finish();
    // a and b on one level above the default: the handshakes (in channel
    // order a, b) come before the internal edge, which arrived first.
    order({{a, 0}, {b, 0}});
    ASSERT_TRUE(model.system->priorityOrderTotal);

    SymbolicState* probe = model.initial();
    const std::vector<const Edge*> one{sendA, receiveA, nullptr};
    const std::vector<const Edge*> same{sendA, receiveA, nullptr};
    EXPECT_FALSE(PriorityFilter::higherPriority(probe, one.data(), same.data()));
    probe->release();

    run();
    EXPECT_EQ(emitted(), (std::vector<std::vector<const Edge*>>{
                             {sendA, receiveA}, {sendB, receiveB}, {internalR}}));
}

// x_i - x_j <= bound as a compiled clock comparison (a ClockExpr), whose
// conjunctions merge into one node.
ExpressionRef clockAtMost(int32_t i, int32_t j, int32_t bound)
{
    Constraint k;
    k.clockI = ExpressionRef(new Constant(i));
    k.clockJ = ExpressionRef(new Constant(j));
    k.bound = ExpressionRef(new Constant(bound));
    k.clocksI = {i};
    k.clocksJ = {j};
    k.low = k.high = bound;
    return ExpressionRef(new ClockExpr(k));
}

// The node kinds of a condition: C<n> a ClockExpr of n constraints, S a
// single constraint, (l & r) an AndExpr.
std::string shape(const Expression* e)
{
    if (e == nullptr) return "-";
    if (const auto* a = dynamic_cast<const AndExpr*>(e))
        return "(" + shape(a->getLeft()) + " & " + shape(a->getRight()) + ")";
    if (const auto* c = dynamic_cast<const ClockExpr*>(e))
        return "C" + std::to_string(c->getConstraints().size());
    if (dynamic_cast<const SimpleConstraintExpr*>(e) != nullptr) return "S";
    return "?";
}

// The clock constraints a condition applies, in the order it applies them.
std::vector<dbm::clockcons_t> applied(Expression* condition, SymbolicState* on)
{
    StepBackBuffers buffers;
    const PublicState* view = on;
    buffers.ints = view->getIntValues();
    buffers.metas = view->getMetaValues();
    StepBackRecorder recorder(on, buffers);
    condition->evaluate(&recorder);
    return buffers.constraints;
}

// Internal edges of H (priority 2: h0, h1, h2), L (1: l1), K (2: k1) and
// M (0: m1, m2), unordered channels, so the order is partial: the
// transitions of H and K of one priority, arriving around L's, restrict L
// and M. Each dominated transition carries the conjunction of the negated
// guards of every transition above it, in arrival order, as one built a
// transition at a time: the leading clock comparisons merged into one node.
TEST(PriorityFilterGroups, DominatedTransitionsCarryTheirDominatorsInArrivalOrder)
{
    Model model;
    model.clock("x");
    auto process = [&](const char* name, int32_t priority) {
        Process* p = model.process(name, {"A", "B"});
        p->priority = priority;
        return p;
    };
    Process* h = process("H", 2);
    Process* l = process("L", 1);
    Process* k = process("K", 2);
    Process* m = process("M", 0);
    Edge* h0 = model.edge(h, 0, 1, 0, {}, clockAtMost(1, 0, 2));
    Edge* h1 = model.edge(h, 0, 1, 0, {}, clockAtMost(1, 0, 3));
    Edge* h2 = model.edge(h, 0, 1, 0, {}, clockBound(1, 0, 5));
    Edge* l1 = model.edge(l, 0, 1, 0, {}, clockAtMost(1, 0, 7));
    Edge* k1 = model.edge(k, 0, 1, 0, {}, clockAtMost(1, 0, 4));
    Edge* m1 = model.edge(m, 0, 1);
    Edge* m2 = model.edge(m, 0, 1, 0, {}, clockAtMost(1, 0, 9));
    model.finish();
    model.system->priorityOrderTotal = false;

    struct Emitted {
        const Edge* edge;
        dbm::fed_t federation;
        ExpressionRef condition;
    };
    struct Sink : pipeline::Sink<Successor> {
        bool put(Successor* s) override
        {
            if (s == nullptr) return true;
            seen.push_back({s->transition[0], s->state->federation, s->condition});
            return true;
        }
        std::vector<Emitted> seen;
    } sink;
    runThroughPriorities(model, sink);

    // x > c, as the negation of x <= c applies it.
    auto above = [](int32_t c) { return dbm::clockcons_t{0, 1, dbm::makeBound(-c, dbm::STRICT)}; };
    struct Want {
        const Edge* edge;
        std::string shape;
        std::vector<dbm::clockcons_t> applied;
        int32_t from; // the zone x > from; -1 the whole zone
    };
    const std::vector<Want> want = {
        {h0, "-", {}, -1},
        {h1, "-", {}, -1},
        {h2, "-", {}, -1},
        {l1, "((C2 & S) & C1)", {above(2), above(3), above(5), above(4)}, 5},
        {k1, "-", {}, -1},
        {m1, "(((C2 & S) & C1) & C1)", {above(2), above(3), above(5), above(7), above(4)}, 7},
        {m2, "(((C2 & S) & C1) & C1)", {above(2), above(3), above(5), above(7), above(4)}, 7},
    };
    ASSERT_EQ(sink.seen.size(), want.size());
    SymbolicState* probe = model.initial();
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const Emitted& got = sink.seen[i];
        EXPECT_EQ(got.edge, want[i].edge);
        if (want[i].from < 0)
            EXPECT_TRUE(isZone(got.federation, {}));
        else
            EXPECT_TRUE(isZone(got.federation, {above(want[i].from)}));
        EXPECT_EQ(shape(got.condition.get()), want[i].shape);
        if (!got.condition) continue;
        const std::vector<dbm::clockcons_t> constraints = applied(got.condition.get(), probe);
        ASSERT_EQ(constraints.size(), want[i].applied.size());
        for (size_t c = 0; c < constraints.size(); ++c) {
            EXPECT_EQ(constraints[c].i, want[i].applied[c].i);
            EXPECT_EQ(constraints[c].j, want[i].applied[c].j);
            EXPECT_EQ(constraints[c].value, want[i].applied[c].value);
        }
    }
    probe->release();
}

// A state with fifty thousand transitions of H above the one of L:
// comparing every transition with every other, conjoining their conditions
// a node at a time (copying the merged clock comparisons at each) and
// evaluating a chain as long as the transitions took minutes or overflowed
// the stack. H's guards are x <= i, so L fires where x > 49,999; without
// clocks it does not fire.
TEST(PriorityFilterGroups, FiftyThousandTransitionsOfOneStateAreLinear)
{
    constexpr int32_t count = 50000;
    enum class Guards { None, Single, Compiled };
    struct Case {
        const char* what;
        bool total;
        Guards guards;
    };
    const Case cases[] = {
        {"partial order, single constraints", false, Guards::Single},
        {"partial order, clock comparisons", false, Guards::Compiled},
        {"total order, single constraints", true, Guards::Single},
        {"total order, clock comparisons", true, Guards::Compiled},
        {"partial order, no clocks: L is dropped", false, Guards::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool clocks = c.guards != Guards::None;
        Model model;
        if (clocks) model.clock("x");
        Process* h = model.process("H", {"A", "B"});
        Process* l = model.process("L", {"A", "B"});
        h->priority = 1;
        for (int32_t i = 0; i < count; ++i) {
            ExpressionRef guard;
            if (c.guards == Guards::Single) guard = clockBound(1, 0, i);
            if (c.guards == Guards::Compiled) guard = clockAtMost(1, 0, i);
            model.edge(h, 0, 1, 0, {}, guard);
        }
        Edge* low = model.edge(l, 0, 1);
        model.finish();
        model.system->priorityOrderTotal = c.total;

        struct Sink : pipeline::Sink<Successor> {
            bool put(Successor* s) override
            {
                if (s == nullptr) return true;
                ++emitted;
                if (s->transition[0] == low) federation = s->state->federation;
                return true;
            }
            const Edge* low = nullptr;
            size_t emitted = 0;
            dbm::fed_t federation{1};
        } sink;
        sink.low = low;
        runThroughPriorities(model, sink);
        EXPECT_EQ(sink.emitted, static_cast<size_t>(count) + (clocks ? 1 : 0));
        if (clocks) {
            EXPECT_TRUE(
                isZone(sink.federation,
                       {dbm::clockcons_t{0, 1, dbm::makeBound(-(count - 1), dbm::STRICT)}}));
        }
    }
}

// The acceptance model: chan priority a < b; P can send on a and on b.
TEST(CompiledPriorities, OnlyTheHigherChannelFiresWhereItIsEnabled)
{
    using namespace features;
    for (bool clocks : {false, true}) {
        SCOPED_TRACE(clocks ? "with clock x" : "without clocks");
        const std::string p =
            templ("P", "", clocks ? "clock x;" : "", location("A") + location("B") + location("C"),
                  "A", edge("A", "B", "", "a!") + edge("A", "C", clocks ? "x <= 5" : "", "b!"));
        const std::string q = templ("Q", "", "", location("A") + location("B") + location("C"), "A",
                                    edge("A", "B", "", "a?") + edge("A", "C", "", "b?"));
        Compiled m(model("chan a, b; chan priority a < b;", p + q, "system P, Q;"));
        ASSERT_NE(m.system, nullptr);
        ASSERT_TRUE(m.system->hasPriorities);

        DefaultFilterConfiguration registry;
        registry.alias("copy-filter", "priority-filter");
        using StateFilter = pipeline::Filter<SymbolicState, Successor>;
        using ChainFilter = pipeline::Filter<Successor, Successor>;
        std::unique_ptr<StateFilter> t(registry.require<StateFilter>("transition-filter"));
        std::unique_ptr<ChainFilter> f(registry.require<ChainFilter>("copy-filter"));
        ASSERT_NE(dynamic_cast<PriorityFilter*>(f.get()), nullptr);
        RecordingSink out(true);
        t->setSink(f.get());
        f->setSink(&out);
        t->setProperty(pipeline::keys::SYSTEM(m.system));
        f->setProperty(pipeline::keys::SYSTEM(m.system));
        t->init();
        f->init();
        SymbolicState* source = m.system->getInitialState();
        source->federation.up();
        t->put(source);

        const Edge* sendA = m.edgeOf("P", "A", "B");
        const Edge* sendB = m.edgeOf("P", "A", "C");
        // The order of the two depends on whether the compiled channel
        // order is total; what each covers does not.
        const std::vector<Seen> seen = out.successors();
        ASSERT_EQ(seen.size(), clocks ? 2u : 1u);
        for (const Seen& s : seen) {
            if (s.edges[0] == sendB) {
                EXPECT_TRUE(isZone(s.federation, {}));
            } else {
                EXPECT_EQ(s.edges[0], sendA);
                EXPECT_TRUE(isZone(s.federation,
                                   {dbm::clockcons_t{0, 1, dbm::makeBound(-5, dbm::STRICT)}}));
            }
        }
        t->cleanup();
        f->cleanup();
    }
}

} // namespace
