#include "verifier/filters/transition_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "../core/successor_fixture.h"

using namespace fixture;

namespace {

using Edges = std::vector<const Edge*>;

class TransitionFilterTest : public ::testing::Test {
protected:
    // Connects the filter to the recording sink, which gives the state
    // back at the end of each put, and initialises it.
    void start(TransitionFilter& f)
    {
        sink.givingBack = true;
        f.setProperty(pipeline::keys::SYSTEM(model.system.get()));
        f.setSink(&sink);
        f.init();
    }

    // The edge lists of the regular elements, and that exactly one
    // end-of-state element came last, carrying the state.
    std::vector<Edges> run(SymbolicState* state)
    {
        TransitionFilter f;
        start(f);
        EXPECT_TRUE(f.put(state));
        return collect(state);
    }

    std::vector<Edges> collect(SymbolicState* state)
    {
        std::vector<Edges> out;
        EXPECT_FALSE(sink.elements.empty());
        for (size_t k = 0; k < sink.elements.size(); ++k) {
            const Seen& seen = sink.elements[k];
            EXPECT_EQ(seen.state, state);
            // The transitions alias the filter's scratch buffer, so only the
            // edges recorded at the time tell which element it was.
            EXPECT_NE(seen.transition, nullptr);
            if (k + 1 == sink.elements.size()) {
                EXPECT_TRUE(seen.edges.empty()) << "the end-of-state element is last";
            } else {
                EXPECT_FALSE(seen.edges.empty());
                out.push_back(seen.edges);
            }
        }
        sink.elements.clear();
        return out;
    }

    Model model;
    RecordingSink sink{false};
};

TEST_F(TransitionFilterTest, WithoutEnabledEdgesOnlyTheEndOfStateIsPut)
{
    Variable* a = model.integer("a", 0);
    Process* p = model.process("P", {"A", "B"});
    model.edge(p, 0, 1, 0, ExpressionRef(new Equals(a, 1)));
    model.finish();
    SymbolicState* state = model.initial();

    TransitionFilter f;
    start(f);
    sink.givingBack = false;
    sink.answer = false;
    EXPECT_FALSE(f.put(state)) << "the answer is that of the end-of-state put";
    ASSERT_EQ(sink.elements.size(), 1u);
    EXPECT_TRUE(sink.elements[0].edges.empty());
    EXPECT_TRUE(isEmptyTransition(sink.elements[0].transition));
    EXPECT_EQ(sink.elements[0].state, state);
    EXPECT_TRUE(model.inPool(state)) << "a state nobody takes goes back with the element";
}

TEST_F(TransitionFilterTest, InternalEdgesComeFirstThenChannelsInNumberOrder)
{
    Variable* a = model.integer("a", 0);
    const int32_t c1 = model.channel("c1");
    const int32_t c2 = model.channel("c2");
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    Edge* p2 = model.edge(p, 0, 1, c2);                      // sends on c2, found first
    Edge* pTau = model.edge(p, 0, 1);                        // internal
    model.edge(p, 0, 1, 0, ExpressionRef(new Equals(a, 5))); // disabled
    Edge* pr1 = model.edge(p, 0, 1, -c1);
    Edge* q1 = model.edge(q, 0, 1, c1);
    Edge* qr2 = model.edge(q, 0, 1, -c2);
    Edge* qTau = model.edge(q, 0, 0);
    model.finish();
    SymbolicState* state = model.initial();

    EXPECT_EQ(run(state), (std::vector<Edges>{{pTau}, {qTau}, {q1, pr1}, {p2, qr2}}));
    state->release();
}

TEST_F(TransitionFilterTest, HandshakesPairSendersWithReceiversOfOtherProcesses)
{
    const int32_t c = model.channel("c");
    const int32_t d = model.channel("d");
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    Edge* s0 = model.edge(p, 0, 1, c);
    Edge* r0 = model.edge(p, 0, 1, -c); // same process as the sender s0
    Edge* s1 = model.edge(q, 0, 1, c);
    Edge* r1 = model.edge(q, 0, 1, -c);
    Edge* r2 = model.edge(q, 0, 0, -c);
    model.edge(p, 0, 1, d); // d: a sender and a receiver in one process only
    model.edge(p, 0, 1, -d);
    model.finish();
    SymbolicState* state = model.initial();

    EXPECT_EQ(run(state), (std::vector<Edges>{{s0, r1}, {s0, r2}, {s1, r0}}));
    state->release();
}

TEST_F(TransitionFilterTest, BroadcastsTakeEveryProcessThatCanReceiveProcessZeroFastest)
{
    const int32_t b = model.channel("b", true);
    Variable* ready = model.integer("ready", 1);
    Process* p0 = model.process("A", {"A", "B"});
    Process* p1 = model.process("B", {"A", "B"});
    Process* p2 = model.process("S", {"A", "B"});
    Edge* a0 = model.edge(p0, 0, 1, -b);
    Edge* a1 = model.edge(p0, 0, 0, -b);
    Edge* b0 = model.edge(p1, 0, 1, -b, ExpressionRef(new Equals(ready, 1)));
    Edge* b1 = model.edge(p1, 0, 0, -b, ExpressionRef(new Equals(ready, 1)));
    Edge* s = model.edge(p2, 0, 1, b);
    Edge* selfReceive = model.edge(p2, 0, 0, -b); // the sender's own process never receives
    (void)selfReceive;
    model.finish();
    SymbolicState* state = model.initial();

    EXPECT_EQ(run(state), (std::vector<Edges>{{s, a0, b0}, {s, a1, b0}, {s, a0, b1}, {s, a1, b1}}));

    // Without enabled receivers the sender goes alone.
    state->getIntValues()[0] = 0;
    state->setLocation(0, p0->locations[1]);
    EXPECT_EQ(run(state), (std::vector<Edges>{{s}}));
    state->release();
}

TEST_F(TransitionFilterTest, CommittedStatesRestrictWhoMayMove)
{
    const int32_t h = model.channel("h");
    const int32_t b = model.channel("b", true);
    Process* free = model.process("F", {"A", "B"});
    Process* held = model.process("C", {"c:A", "B"});
    Process* other = model.process("O", {"A", "B"});
    model.edge(free, 0, 1);              // internal, uncommitted: not emitted
    Edge* cTau = model.edge(held, 0, 1); // internal, committed: emitted
    Edge* send = model.edge(free, 0, 1, h);
    Edge* receive = model.edge(held, 0, 1, -h); // committed receiver: emitted
    model.edge(other, 0, 1, -h);                // two uncommitted: not emitted
    model.edge(other, 0, 1, b);                 // broadcast among uncommitted ones only
    model.edge(free, 0, 1, -b);
    model.finish();
    SymbolicState* state = model.initial();

    EXPECT_EQ(run(state), (std::vector<Edges>{{cTau}, {send, receive}}));
    state->release();
}

TEST_F(TransitionFilterTest, BroadcastOverflowReturnsTheStateToItsPoolAndEmitsNothing)
{
    const int32_t b = model.channel("go", true);
    model.edge(model.process("S", {"A", "B"}), 0, 1, b);
    for (int i = 0; i < 17; ++i) {
        Process* r = model.process("R" + std::to_string(i), {"A", "B"});
        model.edge(r, 0, 1); // an internal edge found before the overflow
        for (int k = 0; k < 16; ++k) model.edge(r, 0, 1, -b);
    }
    model.finish();
    // The initial state with the given processes moved on to their second
    // location.
    auto moved = [&](std::vector<size_t> processes) {
        SymbolicState* state = model.initial();
        for (size_t p : processes)
            state->setLocation(static_cast<uint32_t>(p), model.system->processes[p]->locations[1]);
        return state;
    };
    SymbolicState* state = moved({});

    TransitionFilter f;
    start(f);
    try {
        f.put(state);
        FAIL() << "no overflow";
    } catch (const SuccessorException& e) {
        EXPECT_STREQ(e.what(), "$Combinatorial_explosion_caused_overflow");
        EXPECT_STREQ(e.getContext(), "go");
        EXPECT_NE(std::string(e.getState()).find("R16.A"), std::string::npos) << e.getState();
    }
    EXPECT_TRUE(sink.elements.empty());
    EXPECT_TRUE(model.inPool(state));

    // The filter is usable afterwards: with one receiver fewer in the way the
    // count (16^16 = 2^64) still overflows ...
    EXPECT_THROW(f.put(moved({17})), SuccessorException);
    // ... and with the sender stopped the internal edges come.
    state = moved({17, 16, 0});
    EXPECT_TRUE(f.put(state));
    EXPECT_EQ(collect(state).size(), 15u) << "the internal edges of R0 .. R14";
    state->release();
}

// A broadcast's combinations are counted before the first is emitted: up
// to the limit every one comes, one more and none does, whether the count
// comes from many receivers or from many edges of few.
TEST_F(TransitionFilterTest, BroadcastsPastTheCombinationLimitAreRefusedBeforeTheFirst)
{
    struct Case {
        const char* what;
        int receivers;
        int edges; // receiving edges of each receiver
        uint64_t combinations;
    } cases[] = {
        {"16 receivers of 2 edges", 16, 2, uint64_t{1} << 16},
        {"17 receivers of 2 edges", 17, 2, uint64_t{1} << 17},
        {"2 receivers of 256 edges", 2, 256, uint64_t{1} << 16},
        {"2 receivers of 257 edges", 2, 257, 257 * 257},
    };
    for (const Case& c : cases) {
        Model local;
        const int32_t b = local.channel("go", true);
        local.edge(local.process("S", {"A", "B"}), 0, 1, b);
        for (int i = 0; i < c.receivers; ++i) {
            Process* r = local.process("R" + std::to_string(i), {"A", "B"});
            for (int k = 0; k < c.edges; ++k) local.edge(r, 0, 1, -b);
        }
        local.finish();
        RecordingSink counting{false};
        counting.givingBack = true;
        TransitionFilter f;
        f.setProperty(pipeline::keys::SYSTEM(local.system.get()));
        f.setSink(&counting);
        f.init();
        SymbolicState* state = local.initial();
        const bool fits = c.combinations <= TransitionFilter::COMBINATION_LIMIT;
        if (fits) {
            EXPECT_TRUE(f.put(state)) << c.what;
            EXPECT_EQ(counting.elements.size(), c.combinations + 1) << c.what;
            state->release();
        } else {
            EXPECT_THROW(f.put(state), SuccessorException) << c.what;
            EXPECT_TRUE(counting.elements.empty()) << c.what;
            EXPECT_TRUE(local.inPool(state)) << c.what;
        }
        // The concrete simulator's listing counts by the same limit.
        SymbolicState* again = local.initial();
        if (fits)
            EXPECT_EQ(f.offered(*again, *again, false).size(), c.combinations) << c.what;
        else
            EXPECT_THROW(f.offered(*again, *again, false), SuccessorException) << c.what;
        again->release();
    }
}

TEST_F(TransitionFilterTest, EvaluationErrorsPassThroughBeforeAnythingIsEmitted)
{
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    model.edge(p, 0, 1);
    model.edge(q, 0, 1, 0, ExpressionRef(new Failing()));
    model.finish();
    SymbolicState* state = model.initial();

    TransitionFilter f;
    start(f);
    try {
        f.put(state);
        FAIL() << "no error";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Division by zero");
    }
    EXPECT_TRUE(sink.elements.empty()) << "P's internal edge was not announced";
    EXPECT_TRUE(model.inPool(state)) << "the filter took the state";
}

TEST_F(TransitionFilterTest, LiveDynamicSlotsAndUndeclaredValuesGrowTheBuckets)
{
    const int32_t h = model.channel("h");
    const int32_t b = model.channel("b", true);
    Process* s = model.process("S", {"A", "B"});
    Edge* send = model.edge(s, 0, 1, h);
    Edge* shout = model.edge(s, 0, 1, b);
    // An edge whose synchronisation takes a value it did not declare: the
    // static sizing sees no receiver of h at all.
    Edge* hidden = model.edge(model.process("Q", {"A"}), 0, 0);
    hidden->setSync(constant(-h), {}, "h?");
    // A dynamic process with receivers on both channels in a live slot.
    Process* dyn = model.process("D", {"A", "B"}, true);
    std::vector<const Edge*> dynH, dynB;
    for (int k = 0; k < 6; ++k) dynH.push_back(model.edge(dyn, 0, 1, -h));
    for (int k = 0; k < 3; ++k) dynB.push_back(model.edge(dyn, 0, 1, -b));
    model.finish();
    dyn->analyseClocks(model.system.get(), false, true);
    SymbolicState* state = model.initial();
    ASSERT_EQ(state->getLocationCount(), 3u);
    state->setLocation(2, dyn->locations[0]);

    std::vector<Edges> want;
    want.push_back({send, hidden});
    for (const Edge* r : dynH) want.push_back({send, r});
    for (const Edge* r : dynB) want.push_back({shout, r});
    TransitionFilter f;
    start(f);
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(f.put(state));
        EXPECT_EQ(collect(state), want) << "round " << round;
    }
    state->release();
}

// The transitions of a state without a symbolic form come from the same
// rules: every kind of transition, the committed rule and the broadcast
// overflow, here on a state that put could take too.
TEST_F(TransitionFilterTest, OfferedGivesWhatPutEmitsAndStopsBroadcastsAtTheLimit)
{
    const int32_t h = model.channel("h");
    const int32_t b = model.channel("b", true);
    Process* free = model.process("F", {"A", "B"});
    Process* held = model.process("C", {"c:A", "B"});
    Process* other = model.process("O", {"A", "B"});
    model.edge(free, 0, 1);
    model.edge(held, 0, 1);
    model.edge(free, 0, 1, h);
    model.edge(held, 0, 1, -h);
    model.edge(other, 0, 1, -h);
    model.edge(held, 0, 1, b);
    model.edge(free, 0, 1, -b);
    model.edge(free, 0, 0, -b);
    model.edge(other, 0, 1, -b);
    model.finish();
    SymbolicState* state = model.initial();

    const auto edgesOf = [](const std::vector<Transition>& transitions) {
        std::vector<Edges> out;
        for (Transition t : transitions) {
            Edges edges;
            for (Transition e = t; *e != nullptr; ++e) edges.push_back(*e);
            out.push_back(edges);
        }
        return out;
    };
    TransitionFilter f;
    start(f);
    EXPECT_TRUE(f.put(state));
    const std::vector<Edges> emitted = collect(state);
    EXPECT_EQ(emitted.size(), 4u) << "C's internal edge, the handshake, two broadcasts";
    EXPECT_EQ(edgesOf(f.offered(*state, *state, true, UINT64_MAX)), emitted);
    // Counted as not committed, the state lets every process move: F's
    // internal edge and the handshake of F with O come in too.
    EXPECT_EQ(f.offered(*state, *state, false, UINT64_MAX).size(), 6u);
    EXPECT_TRUE(sink.elements.empty()) << "offered puts nothing";

    // Two ways to pick F's receiving edge: over a limit of one.
    try {
        f.offered(*state, *state, true, 1);
        FAIL() << "no overflow";
    } catch (const SuccessorException& e) {
        EXPECT_STREQ(e.what(), "$Combinatorial_explosion_caused_overflow");
        EXPECT_STREQ(e.getContext(), "b");
    }
    EXPECT_EQ(f.offered(*state, *state, true, 2).size(), 4u);
    state->release();
}

class Refusing : public TransitionFilter {
public:
    bool acceptTransition(int32_t sync) override { return sync != refused; }
    int32_t refused = 0;
};

TEST_F(TransitionFilterTest, TheAcceptHookSeesEveryEnabledEdgesSynchronisation)
{
    const int32_t c = model.channel("c");
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    Edge* tau = model.edge(p, 0, 1);
    Edge* send = model.edge(p, 0, 1, c);
    Edge* receive = model.edge(q, 0, 1, -c);
    model.finish();
    SymbolicState* state = model.initial();

    Refusing f;
    start(f);
    f.refused = -c;
    f.put(state);
    EXPECT_EQ(collect(state), (std::vector<Edges>{{tau}}));
    f.refused = 0;
    f.put(state);
    EXPECT_EQ(collect(state), (std::vector<Edges>{{send, receive}}));
    state->release();
}

TEST_F(TransitionFilterTest, TakesOnlyTheSharedSystemKey)
{
    TransitionFilter f;
    static constexpr pipeline::Key<System*> twin{"verifier:SYSTEM"};
    f.setProperty(twin(model.system.get()));
    EXPECT_EQ(f.getSystem(), nullptr);
    EXPECT_THROW(f.init(), Bug);

    const int32_t before = model.system->getRefCount();
    f.setProperty(pipeline::keys::SYSTEM(model.system.get()));
    EXPECT_EQ(model.system->getRefCount(), before + 1);
    f.setProperty(pipeline::keys::SYSTEM(nullptr));
    EXPECT_EQ(model.system->getRefCount(), before);
    EXPECT_THROW(f.put(nullptr), Bug) << "put before init";
}

} // namespace
