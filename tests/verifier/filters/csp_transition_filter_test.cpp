/*
 * Checks which edges fire together when processes synchronise by alphabet: a step on a shared
 * channel needs one edge from every process whose alphabet holds it, while other steps move alone.
 * A test builds a model, closes it with finish() and puts the initial state through the filter
 * into a recording sink. There each transition arrives as a list of edges, and an empty list marks
 * the end. The expected lists are compared in order, so the tests pin the order of enumeration as
 * well as its content. Committed locations, the bound on combinations and live dynamic processes
 * are covered too.
 */
#include "verifier/filters/csp_transition_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "../core/successor_fixture.h"

using namespace fixture;

namespace {

using Transitions = std::vector<std::vector<const Edge*>>;

class CSPFilterTest : public ::testing::Test {
protected:
    // A process with locations A (initial), B, C whose alphabet holds the
    // given channels.
    Process* process(const std::string& name, const std::vector<int32_t>& alphabet,
                     bool committed = false, bool dynamic = false)
    {
        // The "c:" prefix makes the initial location committed. Edges name these locations by
        // index, 0 for A up to 2 for C.
        Process* p = model.process(name, {committed ? "c:A" : "A", "B", "C"}, dynamic);
        for (int32_t channel : alphabet) p->addCSPChannel(channel);
        return p;
    }

    // Runs the initial state (with the given dynamic slots filled) through
    // the filter, which takes it, and answers the transitions announced
    // before the end.
    Transitions run(const std::vector<Process*>& live = {})
    {
        // The system and the sink are set before init(), and the model must already be finished,
        // since put() works from what init() was given.
        filter.setProperty(pipeline::keys::SYSTEM(model.system.get()));
        filter.setSink(&sink);
        filter.init();
        SymbolicState* state = model.initial();
        // The id of a process is also its slot in the state, so each live instance is placed in
        // its own slot at its first location.
        for (Process* p : live) state->setLocation(static_cast<uint32_t>(p->id), p->locations[0]);
        filter.put(state);
        EXPECT_FALSE(sink.elements.empty());
        // EXPECT_FALSE lets the test go on after a failure, so back() needs its own guard against
        // an empty list.
        if (!sink.elements.empty()) {
            EXPECT_EQ(sink.elements.back().edges.size(), 0u);
        }
        EXPECT_TRUE(model.inPool(state)) << "nobody took the state at the end";
        return announced(sink);
    }

    // The transitions announced before the end; they alias the filter's
    // scratch list, so only the edges recorded on the way count.
    static Transitions announced(const RecordingSink& sink)
    {
        Transitions out;
        for (const Seen& s : sink.elements) {
            if (!s.edges.empty()) out.push_back(s.edges);
        }
        return out;
    }

    // Declared first and therefore destroyed last: the filter is handed a bare pointer to this
    // model's system, which has to outlive it.
    Model model;
    CSPTransitionFilter filter;
    RecordingSink sink{false};
};

// P and Q could pair up, but R holds the channel and offers no edge, so there are 1 * 1 * 0 = 0
// combinations and only the end arrives.
TEST_F(CSPFilterTest, AChannelFiresOnlyWhenEveryProcessOfItsAlphabetTakesPart)
{
    const int32_t a = model.channel("a");
    Process* p = process("P", {a});
    Process* q = process("Q", {a});
    process("R", {a}); // has the channel, but no edge on it
    model.edge(p, 0, 1, a);
    model.edge(q, 0, 1, a);
    model.finish();
    EXPECT_EQ(run(), Transitions{});
}

TEST_F(CSPFilterTest, CombinationsVaryTheFirstProcessFastest)
{
    const int32_t a = model.channel("a");
    Process* p = process("P", {a});
    Process* q = process("Q", {a});
    Edge* p0 = model.edge(p, 0, 1, a);
    Edge* p1 = model.edge(p, 0, 2, a);
    Edge* q0 = model.edge(q, 0, 1, a);
    Edge* q1 = model.edge(q, 0, 2, a);
    model.finish();
    // P's edge changes with each transition, and Q's moves from q0 to q1 only once P has gone
    // through p0 and p1.
    EXPECT_EQ(run(), (Transitions{{p0, q0}, {p1, q0}, {p0, q1}, {p1, q1}}));
}

TEST_F(CSPFilterTest, AChannelOfOneAlphabetAndUnsharedStepsMoveAloneFirst)
{
    const int32_t a = model.channel("a");
    const int32_t own = model.channel("own");
    Process* p = process("P", {a, own});
    Process* q = process("Q", {a});
    Edge* shared = model.edge(p, 0, 1, a);
    Edge* alone = model.edge(p, 0, 2, own);
    Edge* internal = model.edge(q, 0, 2);
    Edge* other = model.edge(q, 0, 1, a);
    Edge* receiving = model.edge(q, 0, 1, -own); // a negative value moves alone
    model.finish();
    // Only P has "own" in its alphabet, so that edge needs no partner. The lone steps come first,
    // in process order, although the shared edge of P was added before its lone one.
    EXPECT_EQ(run(), (Transitions{{alone}, {internal}, {receiving}, {shared, other}}));
}

TEST_F(CSPFilterTest, InACommittedStateOnlyStepsWithACommittedParticipantFire)
{
    struct Case {
        const char* what;
        bool pCommitted, rCommitted;
        size_t transitions; // shared a of P and Q, internal of R
    };
    const Case cases[] = {
        {"a participant of the channel is committed", true, false, 1},
        {"only the internal step's process is committed", false, true, 1},
        {"nobody committed", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whether a location is committed is fixed when its process is built, so each case needs a
        // fresh model, and with it a fresh filter and sink.
        Model local;
        const int32_t a = local.channel("a");
        Process* p = local.process("P", {c.pCommitted ? "c:A" : "A", "B"});
        Process* q = local.process("Q", {"A", "B"});
        Process* r = local.process("R", {c.rCommitted ? "c:A" : "A", "B"});
        p->addCSPChannel(a);
        q->addCSPChannel(a);
        Edge* send = local.edge(p, 0, 1, a);
        Edge* receive = local.edge(q, 0, 1, a);
        Edge* internal = local.edge(r, 0, 1);
        local.finish();
        CSPTransitionFilter f;
        RecordingSink out(false);
        f.setProperty(pipeline::keys::SYSTEM(local.system.get()));
        f.setSink(&out);
        f.init();
        f.put(local.initial());
        const Transitions got = announced(out);
        Transitions want;
        // With P committed, R's internal step has no committed participant and drops out; with R
        // committed, the pair on the channel does. These two conditions hold for rows with at most
        // one flag set. The internal step is pushed first because lone steps are announced before
        // shared ones.
        if (!c.pCommitted) want.push_back({internal});
        if (!c.rCommitted) want.push_back({send, receive});
        EXPECT_EQ(got, want);
        EXPECT_EQ(got.size(), c.transitions);
    }
}

TEST_F(CSPFilterTest, TooManyCombinationsAreAnOverflowBeforeAnythingIsAnnounced)
{
    // 65 processes with two edges each on a: 2^65 combinations.
    const int32_t a = model.channel("a");
    for (int i = 0; i < 65; ++i) {
        Process* p = process("P" + std::to_string(i), {a});
        model.edge(p, 0, 1, a);
        model.edge(p, 0, 2, a);
        if (i == 0) model.edge(p, 0, 1); // an internal step too
    }
    model.finish();
    filter.setProperty(pipeline::keys::SYSTEM(model.system.get()));
    filter.setSink(&sink);
    filter.init();
    SymbolicState* state = model.initial();
    // A try block instead of EXPECT_THROW, because the text of the exception is checked as well as
    // its type.
    try {
        filter.put(state);
        ADD_FAILURE() << "no overflow";
    } catch (const SuccessorException& e) {
        EXPECT_NE(std::string(e.what()).find("$Combinatorial_explosion_caused_overflow"),
                  std::string::npos)
            << e.what();
    }
    // P0's internal step would be announced ahead of the channel's combinations, so an empty sink
    // shows that the overflow is found before even the lone steps go out.
    EXPECT_TRUE(sink.elements.empty());
    EXPECT_TRUE(model.inPool(state)) << "the filter took the state";
}

// The combinations of a shared channel are bounded as a broadcast's are:
// 2^16 come, 2^17 are refused before the first.
TEST_F(CSPFilterTest, CombinationsPastTheLimitAreAnOverflow)
{
    // These two counts straddle the limit: 16 processes give 65536 combinations and 17 give
    // 131072.
    for (int processes : {16, 17}) {
        Model local;
        const int32_t a = local.channel("a");
        for (int i = 0; i < processes; ++i) {
            Process* p = local.process("P" + std::to_string(i), {"A", "B"});
            p->addCSPChannel(a);
            // Two edges with the same ends and channel still count as two choices, so each process
            // doubles the number of combinations.
            local.edge(p, 0, 1, a);
            local.edge(p, 0, 1, a);
        }
        local.finish();
        CSPTransitionFilter f;
        RecordingSink counting{false};
        f.setProperty(pipeline::keys::SYSTEM(local.system.get()));
        f.setSink(&counting);
        f.init();
        SymbolicState* state = local.initial();
        const uint64_t combinations = uint64_t{1} << processes;
        if (combinations <= TransitionFilter::COMBINATION_LIMIT) {
            f.put(state);
            // One element for each combination plus the one that marks the end, 65537 for 16
            // processes.
            EXPECT_EQ(counting.elements.size(), combinations + 1) << processes;
        } else {
            EXPECT_THROW(f.put(state), SuccessorException) << processes;
            EXPECT_TRUE(counting.elements.empty()) << processes;
        }
        // Holds on both paths: neither a full enumeration nor a refusal may take the state out of
        // the pool.
        EXPECT_TRUE(local.inPool(state)) << processes;
    }
}

// Live dynamic instances (concrete states only) put edges into buckets sized
// for the static processes.
TEST_F(CSPFilterTest, BucketsGrowForEdgesOfLiveDynamicInstances)
{
    const int32_t a = model.channel("a");
    Process* p = process("P", {a});
    Process* q = process("Q", {a});
    Edge* send = model.edge(p, 0, 1, a);
    Edge* receive = model.edge(q, 0, 1, a);
    std::vector<Process*> live;
    std::vector<const Edge*> dynamicEdges;
    for (int i = 0; i < 3; ++i) {
        Process* d = process("D" + std::to_string(i), {a}, false, true);
        live.push_back(d);
        // The targets run 1, 2, 1, so the first and third edge of an instance differ only by
        // identity. Edge k of instance i lands at index 3 * i + k of dynamicEdges.
        for (int k = 0; k < 3; ++k) dynamicEdges.push_back(model.edge(d, 0, 1 + k % 2, a));
    }
    model.finish();
    for (Process* d : live) d->analyseClocks(model.system.get(), false, true);
    const Transitions got = run(live);
    // Each instance with an alphabet takes part: 3 * 3 * 3 choices.
    ASSERT_EQ(got.size(), 27u);
    // P and Q have one edge each, so only the instances vary. The first transition takes edge 0 of
    // each, at indices 0, 3 and 6; the last takes edge 2 of each, at 2, 5 and 8.
    EXPECT_EQ(got[0], (std::vector<const Edge*>{send, receive, dynamicEdges[0], dynamicEdges[3],
                                                dynamicEdges[6]}));
    EXPECT_EQ(got[26], (std::vector<const Edge*>{send, receive, dynamicEdges[2], dynamicEdges[5],
                                                 dynamicEdges[8]}));
}

} // namespace
