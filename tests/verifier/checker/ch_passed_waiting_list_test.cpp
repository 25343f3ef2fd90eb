// The convex-hull passed/waiting list, alone and in a search whose goals are
// checked against their traces.
#include "verifier/lists/ch_passed_waiting_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "../core/store_fixture.h"
#include "../core/trace_fixture.h"
#include "trace_search.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/traces/trace.h"

namespace {

using store::Range;

// The list holds plain pointers to the model's system, the state set and the sink, so it is
// declared after them and destroyed before them.
class HullListTest : public ::testing::Test {
protected:
    HullListTest() : css(new CSS(model.system.get(), true))
    {
        // The properties and the sink are set before init, the order each test relies on.
        int order = 0;
        list.setProperty(pipeline::keys::STATE_ORDER(order));
        list.setProperty(pipeline::keys::COLOR_STATE_SET(css.get()));
        list.setProperty(pipeline::keys::SYSTEM(model.system.get()));
        list.setSink(&sink);
        list.init();
    }

    // Hands the caller's reference over with the state: a test that puts a state does not release
    // it afterwards. The result tells whether the list took the state in or found it covered.
    bool put(SymbolicState* s)
    {
        Successor successor{base::pooled(s), nullptr, {}};
        return list.put(&successor);
    }

    // The zones of the next waiting state, which then becomes passed.
    std::vector<dbm::fed_t> takeAll()
    {
        // Drains the list, giving one federation for each waiting state. Tests also call this just
        // to turn waiting states into passed ones.
        std::vector<dbm::fed_t> out;
        SymbolicStateReference* reference = nullptr;
        while (list.get(&reference)) {
            SymbolicState* s = model.system->newSymbolicState();
            reference->getState(*s);
            reference->release(false);
            // The federation is copied out before the state goes back to its pool.
            out.push_back(s->federation);
            s->release();
        }
        return out;
    }

    // The convex hull of the zones of a state made for the purpose.
    dbm::fed_t hullOf(std::vector<std::pair<Range, Range>> zones)
    {
        SymbolicState* s = model.state(0, 0, std::move(zones));
        dbm::fed_t hull = s->federation;
        hull.convexHull();
        s->release();
        return hull;
    }

    // Counts waiting and passed states together, whereas size() counts only those waiting. The
    // second number of the pair is the passed ones.
    int64_t stored() const { return list.numberOfStates().first; }

    store::Model model;
    CSSRef css;
    store::KeepingSink sink;
    CHPassedWaitingList list;
};

TEST_F(HullListTest, DisjointZonesOfOneDiscretePartBecomeOneHull)
{
    EXPECT_TRUE(put(model.state(0, 0, {{{0, 1}, {0, 1}}})));
    EXPECT_TRUE(put(model.state(0, 0, {{{3, 4}, {3, 4}}})));
    EXPECT_EQ(stored(), 1) << "the first hull was merged into the second";
    // The merged hull waits once, although two puts succeeded for it.
    EXPECT_EQ(list.size(), 1u);
    const std::vector<dbm::fed_t> taken = takeAll();
    ASSERT_EQ(taken.size(), 1u);
    // The hull bridges the gap between the zones, so it also holds points of neither, such as 2,
    // 2.
    EXPECT_EQ(taken[0].relation(hullOf({{{0, 1}, {0, 1}}, {{3, 4}, {3, 4}}})), dbm::EQUAL);

    // Another discrete part has a hull of its own.
    EXPECT_TRUE(put(model.state(1, 0, {{{0, 1}, {0, 1}}})));
    EXPECT_TRUE(put(model.state(0, 1, {{{0, 1}, {0, 1}}})));
    // The drained hull still counts as passed: one entry each for the parts 0, 0 and 1, 0 and 0,
    // 1.
    EXPECT_EQ(stored(), 3);
}

TEST_F(HullListTest, ACoveredHullIsDropped)
{
    EXPECT_TRUE(put(model.state(0, 0, {{{0, 4}, {0, 4}}})));
    SymbolicState* inside = model.state(0, 0, {{{1, 2}, {1, 2}}});
    EXPECT_FALSE(put(inside));
    // A refused state is back in the pool once put returns, and the sink has not seen it.
    EXPECT_TRUE(model.inPool(inside));
    EXPECT_EQ(stored(), 1);
    EXPECT_EQ(sink.seen.size(), 1u);

    // Covering the held hull replaces it.
    EXPECT_TRUE(put(model.state(0, 0, {{{0, 5}, {0, 5}}})));
    // The hull up to 5 takes the place of the one up to 4, so the count stays at 1 instead of
    // growing to 2.
    EXPECT_EQ(stored(), 1);
}

TEST_F(HullListTest, SeveralZonesAreStoredAsTheirHull)
{
    EXPECT_TRUE(put(model.state(0, 0, {{{0, 1}, {0, 1}}, {{3, 4}, {3, 4}}})));
    EXPECT_EQ(stored(), 1);
    ASSERT_EQ(sink.seen.size(), 1u);
    // The sink gets the hull as a single zone, not the two zones that were put, so the search goes
    // on from the widened state.
    EXPECT_EQ(sink.seen[0].federation.size(), 1u);
    EXPECT_EQ(sink.seen[0].federation.relation(hullOf({{{0, 1}, {0, 1}}, {{3, 4}, {3, 4}}})),
              dbm::EQUAL);
}

TEST_F(HullListTest, DropHullRemovesTheDiscretePartsEntry)
{
    // Serves only to name the discrete part: dropHull does not take it over, so it is used twice
    // and released at the end.
    SymbolicState* other = model.state(2, 0, {{{0, 1}, {0, 1}}});
    list.dropHull(other);
    EXPECT_EQ(stored(), 0) << "nothing held for that discrete part";

    EXPECT_TRUE(put(model.state(2, 0, {{{0, 1}, {0, 1}}})));
    list.dropHull(other);
    EXPECT_EQ(stored(), 0);
    EXPECT_TRUE(takeAll().empty()) << "its key is passed over";
    other->release();
}

TEST_F(HullListTest, SplitHullRestoresTheExactZonesInTheHullsColour)
{
    SymbolicState* exact = model.state(0, 0, {{{0, 1}, {0, 1}}, {{3, 4}, {3, 4}}});
    // An id the hull does not have, to show below that the split zones take theirs from the exact
    // state.
    exact->stateId = 7;

    // A waiting hull: each exact zone waits with a key of its own.
    EXPECT_TRUE(put(model.state(0, 0, {{{0, 4}, {0, 4}}})));
    list.splitHull(exact);
    // The one hull gives way to two entries, one for each zone of the exact state.
    EXPECT_EQ(stored(), 2);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(sink.seen.size(), 1u) << "the zones were handed on as part of the hull";
    SymbolicStateReference* reference = nullptr;
    std::vector<dbm::fed_t> zones;
    while (list.get(&reference)) {
        SymbolicState* s = model.system->newSymbolicState();
        reference->getState(*s);
        EXPECT_EQ(s->storeMark, 1);
        EXPECT_EQ(s->stateId, 7);
        reference->release(false);
        zones.push_back(s->federation);
        s->release();
    }
    ASSERT_EQ(zones.size(), 2u);
    // The zones are compared as a union, so the order in which they come out does not matter.
    EXPECT_EQ(exact->federation.relation(dbm::fed_t(*zones[0].begin()).unionWith(zones[1])),
              dbm::EQUAL);

    // A passed hull: the zones stay passed and are not explored again.
    list.clear();
    EXPECT_TRUE(put(model.state(0, 0, {{{0, 4}, {0, 4}}})));
    // Draining makes the hull passed before it is split, which is what sets this half apart from
    // the first.
    EXPECT_EQ(takeAll().size(), 1u);
    list.splitHull(exact);
    EXPECT_EQ(stored(), 2);
    EXPECT_EQ(list.numberOfStates().second, 2) << "both passed";
    EXPECT_TRUE(takeAll().empty());
    // Read back as stored states, both carry the exact state's trace.
    std::unique_ptr<pipeline::Source<SymbolicStateReference*>> walk(list.enumerate());
    int walked = 0;
    // Unlike get, the walk also yields passed states, and here there are no others.
    while (walk->get(&reference)) {
        SymbolicState* s = model.system->newSymbolicState();
        reference->getState(*s);
        EXPECT_EQ(s->storeMark, 1);
        EXPECT_EQ(s->stateId, 7);
        s->release();
        ++walked;
    }
    EXPECT_EQ(walked, 2);
    // A later put of the discrete part folds into the first entry again.
    EXPECT_TRUE(put(model.state(0, 0, {{{6, 7}, {0, 1}}})));
    // Folding leaves 2 entries; a zone stored on its own would make 3.
    EXPECT_EQ(stored(), 2);
    exact->release();
}

TEST_F(HullListTest, APartKeptApartStoresItsZonesAsTheExactListDoes)
{
    // Only names the discrete part to keep apart; it is never put, so the test releases it itself.
    SymbolicState* probe = model.state(0, 0, {{{0, 1}, {0, 1}}});
    EXPECT_TRUE(list.keepApart(probe));
    EXPECT_FALSE(list.keepApart(probe)) << "kept apart already";

    EXPECT_TRUE(put(model.state(0, 0, {{{0, 1}, {0, 1}}, {{3, 4}, {3, 4}}})));
    EXPECT_TRUE(put(model.state(0, 0, {{{6, 7}, {6, 7}}})));
    // The first put brings two zones and the second one more, each an entry of its own.
    EXPECT_EQ(stored(), 3) << "no hull of the three zones";
    EXPECT_FALSE(put(model.state(0, 0, {{{3, 4}, {3, 4}}}))) << "covered by a stored zone";
    EXPECT_TRUE(put(model.state(0, 0, {{{2, 2}, {2, 2}}})))
        << "between the stored zones, where a hull would have covered it";
    EXPECT_EQ(stored(), 4);

    // Other discrete parts still fold into their hulls.
    EXPECT_TRUE(put(model.state(1, 0, {{{0, 1}, {0, 1}}})));
    EXPECT_TRUE(put(model.state(1, 0, {{{3, 4}, {3, 4}}})));
    // Four zones of the part kept apart and one hull for the part 1, 0.
    EXPECT_EQ(stored(), 5);

    // Clearing forgets the states, not the parts kept apart.
    list.clear();
    EXPECT_EQ(stored(), 0);
    // A search that starts over after a spurious goal depends on this: if clearing forgot the
    // part, the same hull would form again and lead to the same goal.
    EXPECT_TRUE(list.isKeptApart(probe));
    EXPECT_TRUE(put(model.state(0, 0, {{{0, 1}, {0, 1}}, {{3, 4}, {3, 4}}})));
    EXPECT_EQ(stored(), 2);
    probe->release();
}

TEST_F(HullListTest, NeedsItsStateSet)
{
    CHPassedWaitingList bare;
    SymbolicState* s = model.state(0, 0, {{{0, 1}, {0, 1}}});
    // Built here rather than through the fixture's put, so that the element outlives the throw and
    // can be looked at.
    Successor successor{base::pooled(s), nullptr, {}};
    EXPECT_THROW(bare.put(&successor), Bug);
    EXPECT_EQ(successor.state.get(), s) << "the state stays in its element";
}

TEST(HullSearch, ASpuriousGoalIsRefinedAwayWhenTracesAreChecked)
{
    {
        // Each run gets a model of its own, so nothing carries over from the unchecked search to
        // the checked one.
        fixture::HullModel h;
        // The last argument turns the checking of traces off, so the goal that only the hull
        // reaches is accepted.
        fixture::Search<CHPassedWaitingList> search(h.model.system.get(), fixture::at(h.p, 2),
                                                    false);
        ASSERT_NE(search.sink.reached, nullptr) << "the hull of x == 0 and x == 2 holds x == 1";
        EXPECT_EQ(search.sink.reached->getLocation(0), h.p->locations[2]);
    }
    {
        fixture::HullModel h;
        fixture::Search<CHPassedWaitingList> search(h.model.system.get(), fixture::at(h.p, 2),
                                                    true);
        // The one goal found is refuted by its trace, which makes the search keep the zones of L1
        // apart and begin again.
        EXPECT_EQ(search.spurious, 1);
        EXPECT_EQ(search.unconfirmed, 0);
        EXPECT_EQ(search.sink.reached, nullptr) << "the search started over and found no goal";
        EXPECT_EQ(search.list.size(), 0u);
        // That is 2 states before the restart and 3 after it.
        EXPECT_EQ(search.explored, 5)
            << "L0 and the hull of L1 before the goal; L0 and L1 twice after starting over, "
               "with x == 0 and x == 2 kept apart";
    }
}

} // namespace
