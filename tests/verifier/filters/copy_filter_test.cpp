/*
 * Checks which state object travels in which element through the copy filter and some smaller
 * filters. The copy filter holds back one transition at a time: when another follows, the held one
 * leaves with a clone, and when the source has no more, the last leaves with the source itself,
 * followed by an end of batch. The smaller filters are fed single elements by hand. A state not
 * taken out of its element returns to the pool when the element is overwritten or destroyed.
 */
#include "verifier/filters/copy_filter.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "../core/successor_fixture.h"
#include "verifier/filters/transition_filter.h"

using namespace fixture;

namespace {

// Throws on the put with the given number (counting from 1), after taking
// the state as a list would.
class ThrowingSink : public pipeline::Sink<Successor> {
public:
    // The state is released before the exception leaves, because taken lives just for the if
    // statement. Ends of batch count as puts too, and failAt = 0 does not throw, since puts is at
    // least 1 by then.
    bool put(Successor* successor) override
    {
        ++puts;
        if (successor != nullptr) base::Pooled<SymbolicState> taken = std::move(successor->state);
        if (puts == failAt) throw std::runtime_error("downstream");
        return true;
    }
    int puts = 0;
    int failAt = 0;
};

class CopyFilterTest : public ::testing::Test {
protected:
    CopyFilterTest()
    {
        process = model.process("P", {"A", "B", "C", "D"});
        for (size_t k = 1; k <= 3; ++k) edges.push_back(model.edge(process, 0, k));
        single = model.edge(process, 1, 2);
        model.finish();
        transitions.setProperty(pipeline::keys::SYSTEM(model.system.get()));
        transitions.setSink(&copy);
        transitions.init();
        copy.setSink(&sink);
    }

    Model model;
    Process* process;
    // A -> B, A -> C, A -> D; and B -> C alone.
    std::vector<const Edge*> edges;
    const Edge* single;
    TransitionFilter transitions;
    LazyCopyFilter copy;
    RecordingSink sink{true, true};
};

TEST_F(CopyFilterTest, ClonesForAllButTheLastThenTheSourceThenOneEndOfBatch)
{
    SymbolicState* source = model.initial();
    source->stateId = 12;
    EXPECT_TRUE(transitions.put(source));

    ASSERT_EQ(sink.elements.size(), 4u);
    std::set<const SymbolicState*> states;
    // A -> B and A -> C travel with clones, A -> D with the source.
    for (size_t k = 0; k < 3; ++k) {
        const Seen& seen = sink.elements[k];
        EXPECT_EQ(seen.edges, (std::vector<const Edge*>{edges[k]})) << k;
        const Edge* alone[] = {edges[k], nullptr};
        EXPECT_EQ(seen.transition, TransitionTable::intern(alone)) << "interned";
        EXPECT_EQ(seen.locations[0], process->locations[0]);
        states.insert(seen.state);
    }
    EXPECT_EQ(states.size(), 3u) << "each transition has a state of its own";
    EXPECT_EQ(sink.elements[2].state, source) << "the last one gets the source itself";
    EXPECT_TRUE(sink.elements[3].endOfBatch);

    // The next source state starts afresh.
    sink.elements.clear();
    SymbolicState* next = model.initial();
    // No edge leaves D, so the copy filter holds nothing when this source ends.
    next->setLocation(0, process->locations[3]);
    EXPECT_TRUE(transitions.put(next));
    EXPECT_TRUE(sink.elements.empty()) << "no transitions: nothing, not even an end of batch";
    EXPECT_TRUE(model.inPool(next));
}

TEST_F(CopyFilterTest, EqualTransitionsOfDifferentSourcesShareOneInternedCopy)
{
    transitions.put(model.initial());
    transitions.put(model.initial());
    // Two sources give 2 * (3 transitions + 1 end of batch) = 8 elements, so the same edge of the
    // second source is four places further on.
    ASSERT_EQ(sink.elements.size(), 8u);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(sink.elements[k].transition, sink.elements[k + 4].transition);
}

TEST_F(CopyFilterTest, AFailureDownstreamDropsThePendingTransition)
{
    ThrowingSink failing;
    copy.setSink(&failing);
    // The clone for A -> B goes out when A -> C arrives, so the throw comes while the source is
    // still in the element upstream.
    failing.failAt = 1; // the first clone
    SymbolicState* source = model.initial();
    EXPECT_THROW(transitions.put(source), std::runtime_error);
    EXPECT_TRUE(model.inPool(source)) << "back with the transition filter's element";

    // The next source has a single transition; it must come out alone.
    copy.setSink(&sink);
    source = model.initial();
    source->setLocation(0, process->locations[1]);
    transitions.put(source);
    // A transition left over from the failed source would show up as a further element.
    ASSERT_EQ(sink.elements.size(), 2u);
    EXPECT_EQ(sink.elements[0].edges, (std::vector<const Edge*>{single}));
    EXPECT_EQ(sink.elements[0].state, source);
    EXPECT_TRUE(sink.elements[1].endOfBatch);
    // The copy filter learns of the end of a source from the transition filter's last element, not
    // from null, and answers null with Bug.
    EXPECT_THROW(copy.put(nullptr), Bug);
}

class SmallFiltersTest : public ::testing::Test {
protected:
    SmallFiltersTest()
    {
        a = model.integer("a", 1);
        Process* p = model.process("P", {"A", "B"});
        edge = model.edge(p, 0, 1);
        model.finish();
    }

    // A test sets transition[0] first; the second entry stays null and ends the list.
    Successor element(SymbolicState* state)
    {
        return Successor{base::pooled(state), transition, {}};
    }

    Model model;
    Variable* a;
    const Edge* edge;
    const Edge* transition[2] = {nullptr, nullptr};
    RecordingSink sink{true};
};

TEST_F(SmallFiltersTest, QueryFilterPassesWhatSatisfiesTheExpression)
{
    transition[0] = edge;
    QueryFilter f;
    f.setSink(&sink);
    SymbolicState* state = model.initial();
    Successor s = element(state);
    EXPECT_TRUE(f.put(&s)) << "without an expression everything passes";

    f.setProperty(pipeline::keys::EXPRESSION(new Equals(a, 2)));
    state = model.initial();
    s = element(state);
    EXPECT_FALSE(f.put(&s));
    EXPECT_EQ(s.state.get(), state) << "dropped, the state stays in its element";
    state = model.initial();
    state->getIntValues()[0] = 2;
    // Assigning to s releases the state it still holds. With a = 1 the element failed Equals(a,
    // 2); with a = 2 it reaches the sink, whose false becomes the filter's answer.
    s = element(state);
    sink.answer = false;
    EXPECT_FALSE(f.put(&s)) << "the sink's answer";
    EXPECT_EQ(sink.elements.size(), 2u);

    f.setProperty(pipeline::keys::EXPRESSION(new Failing()));
    state = model.initial();
    s = element(state);
    EXPECT_THROW(f.put(&s), CannotEvaluateExpression);
    EXPECT_EQ(s.state.get(), state);
    s = Successor{};
    EXPECT_TRUE(model.inPool(state)) << "and goes back with it";
    f.setProperty(pipeline::keys::EXPRESSION(nullptr));
}

TEST_F(SmallFiltersTest, CanonisationAndTheStateBridgePassEverythingOn)
{
    transition[0] = edge;
    CanonizeZoneFilter canonize;
    canonize.setSink(&sink);
    SymbolicState* state = model.initial();
    state->federation.up();
    const dbm::fed_t before = state->federation;
    Successor s = element(state);
    EXPECT_TRUE(canonize.put(&s));
    ASSERT_EQ(sink.elements.size(), 1u);
    EXPECT_EQ(sink.elements[0].federation.relation(before), dbm::EQUAL);

    struct StateSink : pipeline::Sink<SymbolicState> {
        bool put(SymbolicState* state) override
        {
            seen = state;
            // The sink gets a bare pointer and releases it itself, so the bridge must have taken
            // the state out of s; otherwise s would release it a second time. Afterwards seen
            // serves just as an address to compare.
            state->release();
            return false;
        }
        SymbolicState* seen = nullptr;
    } states;
    SuccessorToSymbolicStateFilter bridge;
    bridge.setSink(&states);
    state = model.initial();
    s = element(state);
    EXPECT_FALSE(bridge.put(&s));
    EXPECT_EQ(states.seen, state);
}

} // namespace
