#include "verifier/lists/css.h"

#include <set>

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "store_fixture.h"

namespace {

using store::Range;

struct KeyRecord {
    int32_t a;
    int32_t b;
};

class CSSTest : public ::testing::TestWithParam<bool> {
protected:
    CSSTest() : css(new CSS(model.system.get(), GetParam())) {}
    ~CSSTest() override { SymbolicState::setCostFunction(nullptr); }

    // Stores every zone of the state under the colour (pending, as a list
    // files it) and gives the state back.
    std::vector<CSS::Entry*> storeState(SymbolicState* s, int32_t colour)
    {
        std::vector<CSS::Entry*> made;
        const CSS::SearchKey key = css->makeKey(s);
        for (const dbm::zone_t& zone : s->federation) {
            CSS::Entry* e = css->allocateEntry(sizeof(KeyRecord));
            css->makeEntry(key, zone, colour, e);
            made.push_back(e);
        }
        s->release();
        return made;
    }

    // Entries of the state's discrete part with a colour the set matches.
    std::vector<CSS::Entry*> find(SymbolicState* s, const ColourSet& colours)
    {
        std::vector<CSS::Entry*> found;
        const CSS::SearchKey key = css->makeKey(s);
        for (CSS::Iterator it = css->lookup(key, colours); it.current != nullptr;
             css->nextMatch(it))
            found.push_back(it.current);
        return found;
    }

    void manyZonesOfOnePart();

    store::Model model;
    CSSRef css;
};

TEST_P(CSSTest, ColoursAreHandedOutOnceFromOne)
{
    EXPECT_EQ(css->newColour(), 1);
    EXPECT_EQ(css->newColour(), 2);
    EXPECT_EQ(css->newColour(), 3);
    EXPECT_EQ(css->getColourCounts().size(), 4u);
}

TEST_P(CSSTest, StoredStateUnpacksToWhatWasStored)
{
    const int32_t c = css->newColour();
    SymbolicState* original = model.state(2, 9, {{{1, 4}, {0, 3}}}, 55);
    const dbm::fed_t zone = original->federation;
    CSS::Entry* e = storeState(original, c)[0];

    SymbolicState* out = model.system->newSymbolicState();
    out->getMetaValues()[0] = 0;
    css->unpack(e, *out);
    EXPECT_EQ(out->getLocation(0), model.process->locations[2]);
    const PublicState* view = out;
    EXPECT_EQ(view->getIntValues()[0], 9);
    EXPECT_EQ(view->getMetaValues()[0], 55);
    EXPECT_EQ(out->federation.size(), 1u);
    EXPECT_EQ(out->federation.relation(zone), dbm::EQUAL);
    out->release();
}

TEST_P(CSSTest, EntryWithoutMetaValuesUnpacksTheInitialOnes)
{
    const int32_t c = css->newColour();
    CSS::Entry* e = storeState(model.state(1, 3, {{{0, 2}, {0, 2}}}, 42), c)[0];
    css->dropMeta(e);
    SymbolicState* out = model.system->newSymbolicState();
    out->getMetaValues()[0] = 99; // what a pooled state may still hold
    css->unpack(e, *out);
    const PublicState* view = out;
    EXPECT_EQ(view->getMetaValues()[0], 7);
    out->release();
}

TEST_P(CSSTest, StatesDifferingOnlyInMetaValuesShareADiscretePart)
{
    const int32_t c = css->newColour();
    storeState(model.state(1, 3, {{{0, 2}, {0, 2}}}, 10), c);
    SymbolicState* probe = model.state(1, 3, {{{0, 2}, {0, 2}}}, 20);
    EXPECT_EQ(find(probe, {}).size(), 1u);
    probe->release();

    // Another integer value or location is another discrete part.
    for (auto [location, value] : {std::pair{1, 4}, std::pair{2, 3}}) {
        SymbolicState* other = model.state(location, value, {{{0, 2}, {0, 2}}}, 10);
        EXPECT_TRUE(find(other, {}).empty());
        other->release();
    }
}

TEST_P(CSSTest, RelateADropsTheEqualZoneAndKeepsTheDisjointOne)
{
    const int32_t c = css->newColour();
    CSS::Entry* stored = storeState(model.state(0, 0, {{{0, 2}, {0, 2}}}), c)[0];
    SymbolicState* s = model.state(0, 0, {{{0, 2}, {0, 2}}, {{5, 6}, {5, 6}}});
    ASSERT_EQ(s->federation.size(), 2u);
    EXPECT_EQ(css->relateA(s->federation, 0, stored), 0);
    ASSERT_EQ(s->federation.size(), 1u);
    EXPECT_EQ(s->federation.begin()->at(0, 1), dbm::makeBound(-5, dbm::WEAK));
    s->release();

    SymbolicState* again = model.state(0, 0, {{{0, 2}, {0, 2}}, {{5, 6}, {5, 6}}});
    EXPECT_FALSE(css->checkInclusion(css->makeKey(again), again->federation, {}, {}));
    EXPECT_EQ(again->federation.size(), 1u);
    again->release();
}

TEST_P(CSSTest, CoveringZoneRemovesOnlyEntriesOfRemovableColours)
{
    const int32_t removable = css->newColour();
    const int32_t kept = css->newColour();
    storeState(model.state(0, 0, {{{1, 2}, {1, 2}}}), removable);
    storeState(model.state(0, 0, {{{1, 2}, {1, 3}}}), kept);
    EXPECT_EQ(css->size(), 2u);

    SymbolicState* big = model.state(0, 0, {{{0, 5}, {0, 5}}});
    EXPECT_FALSE(css->checkInclusion(css->makeKey(big), big->federation,
                                     {static_cast<uint32_t>(removable)}, {}));
    EXPECT_EQ(big->federation.size(), 1u);
    EXPECT_EQ(css->count(removable), 0);
    EXPECT_EQ(css->count(kept), 1);
    EXPECT_EQ(css->size(), 1u);
    big->release();
}

// Many zones of one discrete part, most of them apart from the new zone:
// the new zone removes exactly the stored zones it covers, is covered by a
// zone that includes it, and lookup walks the survivors newest first while
// the current entry is removed.
TEST_P(CSSTest, ManyZonesOfOnePartAreComparedExactly)
{
    for (bool indexParts : {false, true}) {
        SCOPED_TRACE(indexParts ? "indexed parts" : "chains");
        css = new CSS(model.system.get(), GetParam(), indexParts);
        manyZonesOfOnePart();
    }
}

void CSSTest::manyZonesOfOnePart()
{
    const int32_t c = css->newColour();
    // Boxes k <= x <= k+1, 20-k <= y <= 21-k: pairwise apart, none inside
    // another.
    std::vector<CSS::Entry*> boxes;
    for (int32_t k = 0; k < 20; ++k)
        boxes.push_back(storeState(model.state(0, 0, {{{k, k + 1}, {20 - k, 21 - k}}}), c)[0]);
    // Another discrete part with the same zones stays out of every answer.
    storeState(model.state(1, 0, {{{3, 4}, {17, 18}}}), c);

    // Covers boxes 5 to 8 and meets 4 and 9 only in part.
    SymbolicState* wide = model.state(0, 0, {{{5, 9}, {12, 16}}});
    const CSS::SearchKey key = css->makeKey(wide);
    EXPECT_FALSE(css->checkInclusion(key, wide->federation, {}, {}));
    EXPECT_EQ(css->count(c), 21 - 4);
    std::vector<CSS::Entry*> left = find(wide, {});
    ASSERT_EQ(left.size(), 16u);
    std::vector<CSS::Entry*> expected;
    for (int32_t k = 19; k >= 0; --k) {
        if (k < 5 || k > 8) expected.push_back(boxes[static_cast<size_t>(k)]);
    }
    EXPECT_EQ(left, expected);
    wide->release();

    // Inside box 12, and covered by nothing else.
    SymbolicState* inside = model.state(0, 0, {{{12, 12}, {8, 9}}});
    EXPECT_TRUE(css->checkInclusion(css->makeKey(inside), inside->federation, {}, {}));
    inside->release();
    SymbolicState* between = model.state(0, 0, {{{12, 13}, {8, 10}}});
    EXPECT_FALSE(css->isCovered(css->makeKey(between), between->federation, {}));
    EXPECT_EQ(between->federation.size(), 1u);

    // Removing each entry as the walk passes it leaves the rest in order.
    std::vector<CSS::Entry*> walked;
    const CSS::SearchKey betweenKey = css->makeKey(between);
    const ColourSet all;
    for (CSS::Iterator it = css->lookup(betweenKey, all); it.current != nullptr;) {
        CSS::Entry* e = it.current;
        css->nextMatch(it);
        walked.push_back(e);
        css->setColour(e, 0);
    }
    EXPECT_EQ(walked, expected);
    EXPECT_TRUE(find(between, {}).empty());
    EXPECT_EQ(css->count(c), 1);

    // Clearing one colour of a part that holds two leaves the other's
    // entries in order, and they still cover what they include.
    const int32_t other = css->newColour();
    std::vector<CSS::Entry*> kept;
    for (int32_t k = 0; k < 12; ++k) {
        const int32_t colour = k % 3 == 0 ? other : c;
        CSS::Entry* e = storeState(model.state(0, 0, {{{k, k + 1}, {20 - k, 21 - k}}}), colour)[0];
        if (colour == other) kept.insert(kept.begin(), e);
    }
    css->clearColours({static_cast<uint32_t>(c)}, 0);
    EXPECT_EQ(css->count(c), 0);
    EXPECT_EQ(find(between, {}), kept);
    SymbolicState* inBox = model.state(0, 0, {{{3, 4}, {17, 17}}});
    EXPECT_TRUE(css->isCovered(css->makeKey(inBox), inBox->federation, {}));
    inBox->release();
    between->release();
}

int32_t metaCost(const SymbolicState& s)
{
    const PublicState* view = &s;
    return view->getMetaValues()[0];
}

TEST_P(CSSTest, CostDecidesBetweenEqualZones)
{
    SymbolicState::setCostFunction(&metaCost);
    const int32_t c = css->newColour();
    CSS::Entry* stored = storeState(model.state(0, 0, {{{0, 2}, {0, 2}}}, 5), c)[0];
    ASSERT_EQ(stored->cost, 5);
    struct Case {
        int32_t cost;
        int expected;
        size_t zonesLeft;
    } cases[] = {{4, 1, 1}, {5, 2, 0}, {6, 2, 0}};
    for (const Case& k : cases) {
        SymbolicState* s = model.state(0, 0, {{{0, 2}, {0, 2}}}, k.cost);
        EXPECT_EQ(css->relateA(s->federation, k.cost, stored), k.expected) << k.cost;
        EXPECT_EQ(s->federation.size(), k.zonesLeft) << k.cost;
        s->release();
    }
    // A larger zone only covers the entry when it is no more costly.
    SymbolicState* larger = model.state(0, 0, {{{0, 4}, {0, 4}}}, 6);
    EXPECT_EQ(css->relateA(larger->federation, 6, stored), 0);
    larger->release();
}

TEST_P(CSSTest, RemovedPendingEntryKeepsItsMemoryWithColourZero)
{
    const int32_t c = css->newColour();
    std::vector<CSS::Entry*> entries =
        storeState(model.state(0, 0, {{{0, 1}, {0, 1}}, {{3, 4}, {3, 4}}}), c);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0]->isPending());
    css->remove(entries[0]);
    EXPECT_EQ(entries[0]->colour(), 0u);
    EXPECT_TRUE(entries[0]->isPending());
    EXPECT_EQ(css->count(c), 1);
    css->freeEntry(entries[0]); // the list's part once it pops the key

    entries[1]->clearPending();
    css->remove(entries[1]); // freed by the store (ASan would see a later use)
    EXPECT_EQ(css->count(c), 0);
    EXPECT_EQ(css->size(), 0u);
}

TEST_P(CSSTest, RecolouringMovesCountsAndClearingMatchesOnlyListedColours)
{
    const int32_t a = css->newColour();
    const int32_t b = css->newColour();
    std::vector<CSS::Entry*> e =
        storeState(model.state(0, 0, {{{0, 1}, {0, 1}}, {{3, 4}, {3, 4}}, {{6, 7}, {6, 7}}}), a);
    ASSERT_EQ(e.size(), 3u);
    for (CSS::Entry* entry : e) entry->clearPending();
    css->setColour(e[0], b);
    EXPECT_EQ(css->count(a), 2);
    EXPECT_EQ(css->count(b), 1);

    css->clearColours({}, 0); // an empty set clears nothing
    EXPECT_EQ(css->size(), 3u);
    css->clearColours({static_cast<uint32_t>(a)}, b);
    EXPECT_EQ(css->count(b), 3);
    css->clearColours({static_cast<uint32_t>(b)}, 0);
    EXPECT_EQ(css->size(), 0u);
    EXPECT_EQ(css->count(b), 0);
}

TEST_P(CSSTest, JoinHullIsTheConvexUnionWithTheEntry)
{
    const int32_t c = css->newColour();
    CSS::Entry* e = storeState(model.state(0, 0, {{{4, 5}, {4, 5}}}), c)[0];
    SymbolicState* s = model.state(0, 0, {{{0, 1}, {0, 1}}, {{2, 2}, {0, 1}}});
    css->joinHull(s->federation, e);
    ASSERT_EQ(s->federation.size(), 1u);
    const dbm::zone_t& hull = *s->federation.begin();
    EXPECT_EQ(hull.at(1, 0), dbm::makeBound(5, dbm::WEAK));
    EXPECT_EQ(hull.at(0, 1), dbm::makeBound(0, dbm::WEAK));
    EXPECT_EQ(hull.at(2, 0), dbm::makeBound(5, dbm::WEAK));
    s->release();
}

// Entries added during a walk may double the buckets; the walk still sees
// every entry that was there before exactly once.
TEST_P(CSSTest, WalkSurvivesTheTableGrowing)
{
    const int32_t walked = css->newColour();
    const int32_t added = css->newColour();
    const int n = 300;
    for (int v = 0; v < n; ++v) storeState(model.state(v % 3, v % 11, {{{v, v}, {0, -1}}}), walked);
    const size_t bucketsBefore = 4096;
    std::multiset<const CSS::Entry*> seen;
    ColourSet colours{static_cast<uint32_t>(walked)};
    int extra = 0;
    for (CSS::Iterator it = css->begin(colours); it.current != nullptr; css->next(it)) {
        seen.insert(it.current);
        for (int k = 0; k < 40; ++k, ++extra)
            storeState(
                model.state(extra % 3, extra % 11, {{{1000 + extra, 1000 + extra}, {0, -1}}}),
                added);
    }
    EXPECT_GT(css->size(), 2 * bucketsBefore); // the table did grow
    EXPECT_EQ(seen.size(), static_cast<size_t>(n));
    EXPECT_EQ(std::set<const CSS::Entry*>(seen.begin(), seen.end()).size(), seen.size());
}

INSTANTIATE_TEST_SUITE_P(Representations, CSSTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Compact" : "Copy";
                         });

} // namespace
