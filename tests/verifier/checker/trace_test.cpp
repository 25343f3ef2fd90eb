// Traces, the memory trace store and the filter that records successors.
#include "verifier/traces/trace.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "base/exceptions.h"
#include "model/edge.h"
#include "verifier/core/keys.h"
#include "../core/successor_fixture.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/filters/polyhedra_filter.h"

using namespace fixture;

namespace {

// Distinct one-edge transitions t[0], t[1], ... for the store to record.
struct Steps {
    // Both vectors get their final size here and are not resized later, so the pointer that
    // operator[] hands out stays good while the Steps object lives. The nullptr after the edge
    // closes the transition.
    explicit Steps(size_t n) : edges(n), arrays(n)
    {
        for (size_t i = 0; i < n; ++i) {
            edges[i] = EdgeRef(new Edge());
            arrays[i] = {edges[i].get(), nullptr};
        }
    }
    Transition operator[](size_t i) const { return arrays[i].data(); }

    std::vector<EdgeRef> edges;
    std::vector<std::array<const Edge*, 2>> arrays;
};

// Rewinds first, so the result does not depend on where the cursor stood, and leaves the trace at
// its end.
std::vector<Transition> walk(Trace& trace)
{
    std::vector<Transition> out;
    for (trace.rewind(); !trace.atEnd(); trace.next()) out.push_back(trace.current());
    return out;
}

TEST(MemoryTraceStore, IndexesArePositionsAcrossBlockBoundaries)
{
    Steps t(1);
    MemoryTraceStore store;
    EXPECT_EQ(store.add(nullptr, -1), 0);
    // Index 0 is the root, so the loop fills 1 to 32, each the child of the one before. The two
    // removals below drop 32 and 31, and the next add must get 31 again, with 30 as its parent.
    for (int32_t i = 1; i < 33; ++i) EXPECT_EQ(store.add(t[0], i - 1), i);
    store.removeLast();
    store.removeLast();
    EXPECT_EQ(store.add(t[0], 30), 31);
    EXPECT_EQ(store.add(t[0], 31), 32) << "the second block is used again";
    EXPECT_EQ(store.size(), 33u);
    // Dropping back below a boundary keeps one spare block, no more.
    for (int i = 0; i < 33; ++i) store.removeLast();
    EXPECT_EQ(store.size(), 0u);
    // With no record left the usage must still lie between 512 and 1023, which tells one spare
    // block from none and from two.
    EXPECT_GE(store.memoryUsage(), 512u);
    EXPECT_LT(store.memoryUsage(), 1024u);
    EXPECT_EQ(store.add(nullptr, -1), 0);
}

TEST(MemoryTraceStore, TracesWalkTheParentChain)
{
    Steps t(3);
    MemoryTraceStore store;
    ASSERT_EQ(store.add(t[0], -1), 0) << "a root's own transition is never part of a trace";
    ASSERT_EQ(store.add(t[1], 0), 1);
    ASSERT_EQ(store.add(t[2], 1), 2);

    TraceRef root = store.getTrace(0);
    EXPECT_NE(dynamic_cast<MTSTrace*>(root.get()), nullptr);
    EXPECT_EQ(root->size(), 0u);
    EXPECT_TRUE(root->atEnd());

    EXPECT_EQ(walk(*store.getTrace(2)), (std::vector<Transition>{t[1], t[2]}));
    // The start is exclusive and the end inclusive: from 1 to 2 gives t[2] alone, because t[1] is
    // the step that led into record 1.
    EXPECT_EQ(walk(*store.createTrace(1, 2)), (std::vector<Transition>{t[2]}));
    EXPECT_EQ(walk(*store.createTrace(0, 2)), (std::vector<Transition>{t[1], t[2]}));

    // A trace is rewound when handed out and stays valid when the store
    // changes.
    TraceRef two = store.getTrace(2);
    // Read before any walk(), whose own rewind would hide a trace handed out with its cursor
    // elsewhere.
    EXPECT_EQ(two->current(), t[1]);
    store.removeLast();
    EXPECT_EQ(walk(*two), (std::vector<Transition>{t[1], t[2]}));
}

TEST(MemoryTraceStore, DegenerateAndInvalidArguments)
{
    Steps t(3);
    MemoryTraceStore store;
    store.add(nullptr, -1);
    store.add(t[1], 0);
    store.add(t[2], 1);

    struct Empty {
        int32_t from, to;
    };
    // Records 0 to 2 exist. Equal ends, an end or a start past the last record, and an end of -1
    // give an empty trace instead of an exception, unlike the end of -7 further down.
    for (Empty c : {Empty{2, 2}, Empty{0, 5}, Empty{5, 1}, Empty{0, -1}}) {
        TraceRef trace = store.createTrace(c.from, c.to);
        EXPECT_NE(dynamic_cast<NullTrace*>(trace.get()), nullptr) << c.from << " to " << c.to;
        EXPECT_EQ(trace->size(), 0u);
    }

    // The parents of 1 lead to 0 and then to -1 without meeting 2. The exception is caught by hand
    // because EXPECT_THROW would not compare its message.
    try {
        store.createTrace(2, 1);
        ADD_FAILURE() << "2 is not an ancestor of 1";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Invalid arguments in call to MemoryTraceStore::createTrace");
    }
    EXPECT_THROW(store.createTrace(-1, 2), Bug) << "-1 is no ancestor";

    TraceRef none = store.getTrace(-1);
    EXPECT_NE(dynamic_cast<NullTrace*>(none.get()), nullptr);
    EXPECT_EQ(none->current(), EMPTY_TRANSITION);

    // Indexes the store never handed out are refused, not read.
    EXPECT_THROW(store.getTrace(3), Bug);
    EXPECT_THROW(store.getTrace(-2), Bug);
    EXPECT_THROW(store.createTrace(0, -7), Bug);
    // With three records a parent may be -1 or 0 to 2; 3 would be the index of the new record
    // itself. A refused add must leave the size at 3.
    EXPECT_THROW(store.add(t[0], 3), Bug);
    EXPECT_THROW(store.add(t[0], -2), Bug);
    EXPECT_EQ(store.size(), 3u);
    MemoryTraceStore empty;
    EXPECT_THROW(empty.removeLast(), Bug);
}

TEST(ConcatTrace, JoinsWithoutCopying)
{
    Steps t(5);
    TraceRef first(new MTSTrace({t[0], t[1], t[2]}));
    TraceRef second(new MTSTrace({t[3], t[4]}));
    TraceRef empty(new NullTrace());

    // When one side is empty, concat hands back the other argument itself. A null second part
    // counts as empty, but an empty first part gives back the second even if that is null.
    EXPECT_EQ(ConcatTrace::concat(empty, second), second);
    EXPECT_EQ(ConcatTrace::concat(first, empty), first);
    EXPECT_EQ(ConcatTrace::concat(empty, empty), empty);
    EXPECT_EQ(ConcatTrace::concat(first, TraceRef()), first);
    EXPECT_FALSE(ConcatTrace::concat(empty, TraceRef()));

    TraceRef both = ConcatTrace::concat(first, second);
    EXPECT_EQ(both->size(), 5u);
    EXPECT_EQ(walk(*both), (std::vector<Transition>{t[0], t[1], t[2], t[3], t[4]}));
    EXPECT_TRUE(both->atEnd());
    EXPECT_EQ(both->current(), EMPTY_TRANSITION);
    // Stepping on from the end must leave the cursor at the end.
    both->next();
    EXPECT_TRUE(both->atEnd());
    // Walked twice, the same steps.
    EXPECT_EQ(walk(*both).size(), 5u);

    // Made directly with an empty first part, the cursor stands on the
    // second part's first step.
    ConcatTrace direct(empty, second);
    EXPECT_EQ(walk(direct), (std::vector<Transition>{t[3], t[4]}));
}

// The trace store filter in front of a sink that keeps or refuses.
struct Recording {
    Recording()
    {
        filter.setSink(&sink);
        filter.setProperty(pipeline::keys::TRACESTORE(store.get()));
        // The root goes straight into the store, not through the filter, so it takes index 0 and
        // the first recorded successor gets 1.
        root = store->add(nullptr, -1);
        f.process("P", {"A", "B"});
        f.finish();
    }
    // The state goes in with its parent's index as stateId; once the filter has recorded the
    // successor, stateId holds the index of the new record. The result is the sink's answer,
    // passed back through the filter.
    bool put(Transition transition, int32_t parent)
    {
        SymbolicState* state = f.initial();
        state->stateId = parent;
        Successor element{base::pooled(state), transition, {}};
        return filter.put(&element);
    }

    Model f;
    base::ref<MemoryTraceStore> store{new MemoryTraceStore()};
    TraceStoreFilter filter;
    RecordingSink sink{true};
    int32_t root = -1;
};

TEST(TraceStoreFilter, RecordsKeptSuccessorsOnly)
{
    Steps t(2);
    Recording r;
    EXPECT_TRUE(r.put(t[0], r.root));
    ASSERT_EQ(r.store->size(), 2u);
    EXPECT_EQ(r.sink.elements.back().state->stateId, 1) << "the state names its record";

    // The filter records before it passes the successor on, so a refusal has to take record 2 out
    // again. That index is then free for the successor kept next, whose trace is read below as
    // getTrace(2).
    r.sink.answer = false;
    EXPECT_FALSE(r.put(t[1], 1));
    EXPECT_EQ(r.store->size(), 2u) << "a refused successor leaves no record";

    r.sink.answer = true;
    EXPECT_TRUE(r.put(t[1], 1));
    // Recorded transitions are the interned copies, which outlive the
    // scratch buffers of the filters that wrote them.
    EXPECT_EQ(
        walk(*r.store->getTrace(2)),
        (std::vector<Transition>{TransitionTable::intern(t[0]), TransitionTable::intern(t[1])}));

    // Without a store the successor passes unrecorded.
    r.filter.setProperty(pipeline::keys::TRACESTORE(nullptr));
    // The state keeps the stateId it came with, its parent's 2, since no new record exists to
    // name.
    EXPECT_TRUE(r.put(t[0], 2));
    EXPECT_EQ(r.store->size(), 3u);
    EXPECT_EQ(r.sink.elements.back().state->stateId, 2);
}

// A sink that records a successor of its own before refusing.
class SinkThatRecords : public pipeline::Sink<Successor> {
public:
    explicit SinkThatRecords(TraceStore* store) : store(store) {}
    bool put(Successor* successor) override
    {
        // The filter has already set stateId to the record it just added, so the record made here
        // becomes that one's child.
        store->add(successor->transition, successor->state->stateId);
        return false;
    }
    TraceStore* store;
};

TEST(TraceStoreFilter, RemovesOnlyTheRecordItAdded)
{
    Steps t(1);
    Recording r;
    SinkThatRecords sink(r.store.get());
    r.filter.setSink(&sink);
    EXPECT_FALSE(r.put(t[0], r.root));
    // The root is 0, the filter's record 1 and the sink's 2. Removing the last record would take
    // the sink's instead of the filter's. The trace of 2 has two steps, as the root adds none.
    ASSERT_EQ(r.store->size(), 3u) << "the record behind it may be a child: both stay";
    EXPECT_EQ(walk(*r.store->getTrace(2)).size(), 2u);
}

TEST(TraceStoreFilter, TheRegistryMakesTheTraceAndPolyhedraFilters)
{
    DefaultFilterConfiguration registry;
    // The caller owns what create() returns, hence the unique_ptr; the casts then check which
    // filter each name stands for.
    std::unique_ptr<pipeline::Connectable> recorder(registry.create("tracestore-filter"));
    auto* filter = dynamic_cast<TraceStoreFilter*>(recorder.get());
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->getStore(), nullptr) << "made without a store";
    std::unique_ptr<pipeline::Connectable> polyhedra(registry.create("polyhedra-filter"));
    EXPECT_NE(dynamic_cast<PolyhedraFilter*>(polyhedra.get()), nullptr);
}

} // namespace
