// The exact re-check of stopwatch candidates on clock polyhedra.
#include "verifier/filters/polyhedra_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "../core/trace_fixture.h"
#include "verifier/checker/default_filter_configuration.h"

using namespace fixture;

namespace {

// Clocks x, y, z. P: L0, where y stands still, goes to L1, where x stands
// still and z <= 3; L0 -> L2 needs y >= 1, which never holds. So z = x + y
// all along, which a zone cannot express.
struct Stopwatches {
    // Clocks are numbered from 1 in the order they are added, so 1, 2 and 3 in the rates, guards
    // and queries below mean x, y and z, and 0 is the reference clock. An urgent start forbids
    // delay in L0 and keeps every clock at 0 there.
    explicit Stopwatches(bool urgentStart = false)
    {
        f.clock("x");
        f.clock("y");
        f.clock("z");
        p = f.process("P", {urgentStart ? "u:L0" : "L0", "L1", "L2"});
        p->locations[0]->addRate(ExpressionRef(new Constant(2)), ExpressionRef(new Constant(0)),
                                 false);
        p->locations[1]->addRate(ExpressionRef(new Constant(1)), ExpressionRef(new Constant(0)),
                                 false);
        p->locations[1]->setInvariant(clockBound(3, 0, 3), "z <= 3");
        toL1 = f.edge(p, 0, 1);
        toL2 = f.edge(p, 0, 2, 0, {}, clockAtLeast(2, 1));
        f.finish();
        f.system->usesStopwatches = true;
        f.system->mode = 0;

        // The trace store is a small tree: the root stands for the initial state and has no
        // predecessor, and both other entries are one step away from it. The index of an entry is
        // what a candidate carries as its stateId.
        root = store->add(nullptr, -1);
        inL1 = store->add(step({toL1}), root);
        inL2 = store->add(step({toL2}), root);

        filter.setSink(&sink);
        filter.setProperty(pipeline::keys::TRACESTORE(store.get()));
        filter.setProperty(pipeline::keys::SYSTEM(f.system.get()));
        filter.setProperty(pipeline::keys::DBM_OK_POL_NOK(&candidate));
    }

    // Puts a candidate recorded at the index through the filter with the
    // query; whether it came through.
    bool check(int32_t index, const ExpressionRef& query)
    {
        // The filter gets a raw pointer, so the query must outlive the put. A query built in the
        // argument list does, because temporaries live until the end of the full expression.
        filter.setProperty(pipeline::keys::EXPRESSION(query.get()));
        SymbolicState* state = f.initial();
        // The state is a fresh initial one whatever the index, and the element's step is toL1 even
        // for root and inL2. A query about L1 can therefore hold only through the replay of the
        // stored trace.
        state->stateId = index;
        last = state;
        Successor element{base::pooled(state), step({toL1}), {}};
        return filter.put(&element);
    }

    // P.L1 && x >= a && y >= b
    ExpressionRef inL1With(int32_t a, int32_t b)
    {
        // With z = x + y and the invariant z <= 3, this can hold only if a + b <= 3.
        return conjoin(at(p, 1), conjoin(clockAtLeast(1, a), clockAtLeast(2, b)));
    }

    // Members are destroyed in reverse order, so the filter goes before the store and the model
    // whose raw pointers it was given.
    Model f;
    Process* p;
    Edge* toL1;
    Edge* toL2;
    base::ref<MemoryTraceStore> store{new MemoryTraceStore()};
    int32_t root, inL1, inL2;
    PolyhedraFilter filter;
    RecordingSink sink{true};
    // Set by the filter through the pointer it was given. ReplayCases expects it set for confirmed
    // candidates as well as refused ones, so it does not tell the outcome.
    bool candidate = false;
    SymbolicState* last = nullptr;
};

TEST(PolyhedraFilter, ZonesReachWhatThePolyhedraRefuse)
{
    Stopwatches s;
    // The zone-based successor in L1 satisfies x >= 2 && y >= 2: its zone
    // lost z = x + y.
    DefaultFilterConfiguration registry;
    std::unique_ptr<pipeline::Filter<Successor, Successor>> successor(
        registry.require<pipeline::Filter<Successor, Successor>>("successor-filter"));
    std::unique_ptr<pipeline::Filter<Successor, Successor>> delay(
        registry.require<pipeline::Filter<Successor, Successor>>("delay-filter"));
    RecordingSink zones(true, true);
    successor->setSink(delay.get());
    delay->setSink(&zones);
    SymbolicState* start = s.f.initial();
    // Without this delay x would still be 0 when L1 is entered and, standing still there, could
    // never reach 2.
    start->delay();
    Successor element{base::pooled(start), step({s.toL1}), {}};
    ASSERT_TRUE(successor->put(&element));
    // Evaluating clock constraints can narrow a state, so the query runs on a clone, which has to
    // be released by hand. The point x = 2, y = 2, z = 3 shows the gap: it meets the invariant and
    // the query but not z = x + y.
    SymbolicState* reached = zones.held.at(0)->clone();
    EXPECT_EQ(s.inL1With(2, 2)->evaluate(reached), 1);
    reached->release();

    EXPECT_FALSE(s.check(s.inL1, s.inL1With(2, 2))) << "z = x + y >= 4 > 3";
    EXPECT_TRUE(s.candidate);
    EXPECT_TRUE(s.sink.elements.empty());
    EXPECT_TRUE(s.f.inPool(s.last)) << "a refused candidate goes back to the pool";

    EXPECT_TRUE(s.check(s.inL1, s.inL1With(1, 1))) << "x = y = 1, z = 2";
    ASSERT_EQ(s.sink.elements.size(), 1u);
    // The filter passes on the candidate's own state, not one made during the replay.
    EXPECT_EQ(s.sink.elements[0].state, s.last);
}

TEST(PolyhedraFilter, ReplayCases)
{
    // Index and query are functions because each case builds its own model, and both depend on
    // that model's process and store.
    struct Case {
        const char* name;
        bool urgentStart;
        int32_t (*index)(const Stopwatches&);
        ExpressionRef (*query)(Stopwatches&);
        bool confirmed;
    };
    // The first case finds x >= 5 in L0, which has no invariant, before the step whose guard y >=
    // 1 would fail. For the root, z >= 1 holds after the delay while y >= 1 cannot, since y stands
    // still in L0.
    const Case cases[] = {
        {"holds after the initial delay, no step replayed", false,
         [](const Stopwatches& s) { return s.inL2; },
         [](Stopwatches& s) { return conjoin(at(s.p, 0), clockAtLeast(1, 5)); }, true},
        {"the initial state itself", false, [](const Stopwatches& s) { return s.root; },
         [](Stopwatches& s) { return conjoin(at(s.p, 0), clockAtLeast(3, 1)); }, true},
        {"the initial state itself, query fails", false,
         [](const Stopwatches& s) { return s.root; },
         [](Stopwatches& s) { return conjoin(at(s.p, 0), clockAtLeast(2, 1)); }, false},
        {"a guard that fails on the polyhedron", false, [](const Stopwatches& s) { return s.inL2; },
         [](Stopwatches& s) { return at(s.p, 2); }, false},
        {"no delay in an urgent location", true, [](const Stopwatches& s) { return s.root; },
         [](Stopwatches& s) { return conjoin(at(s.p, 0), clockAtLeast(1, 1)); }, false},
        // At L0 the query narrows the polyhedron to x = 0 before it fails;
        // the replay must go on from the whole polyhedron to find x >= 1 in
        // L1, where x stands still.
        {"a failed query does not narrow the replay", false,
         [](const Stopwatches& s) { return s.inL1; },
         [](Stopwatches& s) {
             // The contradictory location L2 comes last, so that x <= 0 has already been applied
             // when the conjunction fails.
             ExpressionRef first = conjoin(at(s.p, 0), conjoin(clockBound(1, 0, 0), at(s.p, 2)));
             ExpressionRef then = conjoin(at(s.p, 1), clockAtLeast(1, 1));
             return ExpressionRef(new OrExpr(first, then));
         },
         true},
    };
    for (const Case& c : cases) {
        Stopwatches s(c.urgentStart);
        EXPECT_EQ(s.check(c.index(s), c.query(s)), c.confirmed) << c.name;
        EXPECT_TRUE(s.candidate) << c.name;
        EXPECT_EQ(s.sink.elements.size(), c.confirmed ? 1u : 0u) << c.name;
    }
}

TEST(PolyhedraFilter, NeedsItsParameters)
{
    Stopwatches s;
    PolyhedraFilter bare;
    RecordingSink sink(true);
    bare.setSink(&sink);
    ExpressionRef query = at(s.p, 0);
    // Only the query is set, so the put has to fail on the absent system.
    bare.setProperty(pipeline::keys::EXPRESSION(query.get()));
    SymbolicState* state = s.f.initial();
    Successor element{base::pooled(state), step({s.toL1}), {}};
    EXPECT_THROW(bare.put(&element), Bug) << "no system";
    // The throw leaves the state with the element, which returns it to the pool when it goes out
    // of scope, before the model does.
    EXPECT_EQ(element.state.get(), state);
}

} // namespace
