#include "verifier/lists/css.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "../core/store_fixture.h"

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
    EXPECT_EQ(css->relateA(s->federation, 0, stored), CSS::Cover::APART);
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

// A part of the table whose zones a walk finds to be many moves to an index
// of its own; the part answers as before: lookups, inclusion both ways,
// removal, reading entries back and walks over the whole store.
TEST_P(CSSTest, APartOfManyZonesMovesToAnIndex)
{
    const int32_t c = css->newColour();
    std::vector<CSS::Entry*> boxes;
    for (int32_t k = 0; k < 20; ++k)
        boxes.push_back(storeState(model.state(0, 0, {{{k, k + 1}, {20 - k, 21 - k}}}), c)[0]);
    storeState(model.state(1, 0, {{{3, 4}, {17, 18}}}), c);
    EXPECT_EQ(css->indexedParts(), 0u);

    // A zone apart from all of them: the walk meets all twenty.
    SymbolicState* apart = model.state(0, 0, {{{30, 31}, {30, 31}}});
    EXPECT_FALSE(css->checkInclusion(css->makeKey(apart), apart->federation, {}, {}));
    EXPECT_EQ(css->indexedParts(), 1u);
    EXPECT_EQ(find(apart, {}), std::vector<CSS::Entry*>(boxes.rbegin(), boxes.rend()));
    // Stored now, it is the newest of the index.
    CSS::Entry* newest = storeState(apart, c)[0];
    SymbolicState* probe = model.state(0, 0, {{{0, 0}, {0, 0}}});
    EXPECT_EQ(find(probe, {}).front(), newest);
    probe->release();

    // Covered by box 12; covering boxes 5 to 8.
    SymbolicState* inside = model.state(0, 0, {{{12, 12}, {8, 9}}});
    EXPECT_TRUE(css->checkInclusion(css->makeKey(inside), inside->federation, {}, {}));
    inside->release();
    SymbolicState* wide = model.state(0, 0, {{{5, 9}, {12, 16}}});
    EXPECT_FALSE(css->checkInclusion(css->makeKey(wide), wide->federation, {}, {}));
    wide->release();
    EXPECT_EQ(css->count(c), 22 - 4);
    EXPECT_EQ(css->size(), 18u);

    SymbolicState* out = model.system->newSymbolicState();
    css->unpack(boxes[12], *out);
    EXPECT_EQ(out->getLocation(0), model.process->locations[0]);
    EXPECT_EQ(out->federation.begin()->at(1, 0), dbm::makeBound(13, dbm::WEAK));
    out->release();

    boxes[12]->clearPending();
    css->remove(boxes[12]);
    std::multiset<const CSS::Entry*> seen;
    const ColourSet all;
    for (CSS::Iterator it = css->begin(all); it.current != nullptr; css->next(it))
        seen.insert(it.current);
    EXPECT_EQ(seen.size(), 17u);
    EXPECT_EQ(std::set<const CSS::Entry*>(seen.begin(), seen.end()).size(), seen.size());
    EXPECT_EQ(seen.count(boxes[12]), 0u);
}

// Random zones put into the store the way a passed/waiting list puts them,
// against a plain list: whether the table holds a part, an index took it
// over, or every part is indexed from the start, a zone is covered exactly
// when a stored zone of its part includes it (whether tested alone or on the
// way in), and otherwise removes the stored zones it includes.
TEST_P(CSSTest, StoredZonesAgreeWithAPlainListInEveryLayout)
{
    struct Stored {
        int part;
        dbm::zone_t zone;
    };
    for (bool indexParts : {false, true}) {
        SCOPED_TRACE(indexParts ? "indexed parts" : "table");
        css = new CSS(model.system.get(), GetParam(), indexParts);
        const int32_t c = css->newColour();
        std::mt19937 rng(99);
        std::vector<Stored> plain;
        for (int step = 0; step < 900; ++step) {
            const int part = static_cast<int>(rng() % 3);
            const int32_t x = static_cast<int32_t>(rng() % 6), y = static_cast<int32_t>(rng() % 6);
            SymbolicState* s = model.state(part, 0,
                                           {{{x, x + static_cast<int32_t>(rng() % 4)},
                                             {y, y + static_cast<int32_t>(rng() % 4)}}});
            // Some zones also bound how far x runs ahead of y.
            if (rng() % 2 == 0) {
                s->federation.constrain(
                    1, 2, dbm::makeBound(static_cast<int32_t>(rng() % 5) - 2, dbm::WEAK));
            }
            if (s->federation.isEmpty()) {
                s->release();
                continue;
            }
            const dbm::zone_t zone = *s->federation.begin();
            bool covered = false;
            for (const Stored& p : plain)
                covered |= p.part == part && (zone.relation(p.zone) & dbm::SUBSET) != 0;
            if (!covered) {
                plain.erase(std::remove_if(plain.begin(), plain.end(),
                                           [&](const Stored& p) {
                                               return p.part == part &&
                                                      zone.relation(p.zone) == dbm::SUPERSET;
                                           }),
                            plain.end());
                plain.push_back({part, zone});
            }
            const CSS::SearchKey key = css->makeKey(s);
            // The test alone, which walks only the zones that may include
            // this one, agrees.
            dbm::fed_t probe = s->federation;
            EXPECT_EQ(css->isCovered(key, probe, {}), covered) << step;
            EXPECT_EQ(css->checkInclusion(key, s->federation, {}, {}), covered) << step;
            if (!covered) {
                CSS::Entry* e = css->allocateEntry(sizeof(KeyRecord));
                css->makeEntry(key, *s->federation.begin(), c, e);
                e->clearPending();
            }
            s->release();
            ASSERT_EQ(css->size(), plain.size()) << step;
        }
        // Every stored zone is one of the plain list's.
        SymbolicState* out = model.system->newSymbolicState();
        const ColourSet all;
        size_t matched = 0;
        for (CSS::Iterator it = css->begin(all); it.current != nullptr; css->next(it)) {
            css->unpack(it.current, *out);
            for (const Stored& p : plain) {
                matched +=
                    out->getLocation(0) == model.process->locations[static_cast<size_t>(p.part)] &&
                    p.zone.relation(*out->federation.begin()) == dbm::EQUAL;
            }
        }
        out->release();
        EXPECT_EQ(matched, plain.size());
        // The parts hold enough zones to move to an index.
        EXPECT_EQ(css->indexedParts(), 3u);
    }
}

// Many discrete parts of one or two zones and a few of many, as a search
// under maximal bounds makes them, with entries removed from outside (a list
// forgetting passed states) as well as by covering zones: each part's
// entries are those of a plain list, newest first, whether the part holds
// them itself or in an index, has lost some or all of them, or took over the
// record of a part that went. Once everything goes, no part stays where every
// part is indexed, and new parts take the records of those that went.
TEST_P(CSSTest, ManySmallPartsAgreeWithAPlainListThroughRemovals)
{
    struct Stored {
        int part;
        dbm::zone_t zone;
        CSS::Entry* entry;
    };
    constexpr int PARTS = 600;
    const auto stateOf = [&](int part, std::vector<std::pair<Range, Range>> zones) {
        return model.state(part % 3, part / 3, std::move(zones));
    };
    for (bool indexParts : {false, true}) {
        SCOPED_TRACE(indexParts ? "indexed parts" : "table");
        css = new CSS(model.system.get(), GetParam(), indexParts);
        const int32_t c = css->newColour();
        std::mt19937 rng(2024);
        std::vector<Stored> plain;
        const auto check = [&](int part) {
            std::vector<CSS::Entry*> expected;
            for (auto it = plain.rbegin(); it != plain.rend(); ++it) {
                if (it->part == part) expected.push_back(it->entry);
            }
            SymbolicState* probe = stateOf(part, {});
            EXPECT_EQ(find(probe, {}), expected) << "part " << part;
            probe->release();
        };
        for (int step = 0; step < 6000; ++step) {
            // A quarter of the zones go to four parts, which move to an
            // index; the others hold one or two zones.
            const int part = static_cast<int>(rng() % 4 == 0 ? rng() % 4 : rng() % PARTS);
            const uint32_t what = rng() % 10;
            if (what < 6) {
                const auto x = static_cast<int32_t>(rng() % 8), y = static_cast<int32_t>(rng() % 8);
                SymbolicState* s = stateOf(part, {{{x, x + static_cast<int32_t>(rng() % 4)},
                                                   {y, y + static_cast<int32_t>(rng() % 4)}}});
                const dbm::zone_t zone = *s->federation.begin();
                bool covered = false;
                for (const Stored& p : plain)
                    covered |= p.part == part && (zone.relation(p.zone) & dbm::SUBSET) != 0;
                const CSS::SearchKey key = css->makeKey(s);
                ASSERT_EQ(css->checkInclusion(key, s->federation, {}, {}), covered) << step;
                if (!covered) {
                    plain.erase(std::remove_if(plain.begin(), plain.end(),
                                               [&](const Stored& p) {
                                                   return p.part == part &&
                                                          zone.relation(p.zone) == dbm::SUPERSET;
                                               }),
                                plain.end());
                    CSS::Entry* e = css->allocateEntry(0);
                    css->makeEntry(key, zone, c, e);
                    e->clearPending();
                    plain.push_back({part, zone, e});
                }
                s->release();
            } else if (what < 9 && !plain.empty()) {
                const size_t k = rng() % plain.size();
                const int gone = plain[k].part;
                css->setColour(plain[k].entry, 0);
                plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(k));
                check(gone);
            } else {
                check(part);
            }
            ASSERT_EQ(css->size(), plain.size()) << step;
        }
        for (int part = 0; part < PARTS; ++part) check(part);
        std::multiset<const CSS::Entry*> seen;
        const ColourSet all;
        for (CSS::Iterator it = css->begin(all); it.current != nullptr; css->next(it))
            seen.insert(it.current);
        std::multiset<const CSS::Entry*> stored;
        for (const Stored& p : plain) stored.insert(p.entry);
        EXPECT_EQ(seen, stored);

        css->clearColours(ColourSet{static_cast<uint32_t>(c)}, 0);
        EXPECT_EQ(css->size(), 0u);
        if (indexParts) {
            EXPECT_EQ(css->indexedParts(), 0u);
        }
        plain.clear();
        for (int part = 0; part < PARTS; part += 7) {
            SymbolicState* s = stateOf(part, {{{part, part + 1}, {0, 1}}});
            const dbm::zone_t zone = *s->federation.begin();
            plain.push_back({part, zone, storeState(s, c)[0]});
        }
        for (int part = 0; part < PARTS; ++part) check(part);
        if (indexParts) {
            EXPECT_EQ(css->indexedParts(), plain.size());
        }
    }
}

// A part holds its first two entries itself; removing the older and storing
// another moves the newer to the first slot, and a third makes the index:
// removal from outside always takes the right entry, and the walk stays
// newest first.
TEST_P(CSSTest, APartsFewEntriesKeepTheirOrderAsTheyMove)
{
    css = new CSS(model.system.get(), GetParam(), true);
    const int32_t c = css->newColour();
    const auto store = [&](int32_t k) {
        CSS::Entry* e = storeState(model.state(1, 2, {{{2 * k, 2 * k + 1}, {0, 9}}}), c)[0];
        e->clearPending();
        return e;
    };
    const auto entries = [&] {
        SymbolicState* probe = model.state(1, 2, {});
        std::vector<CSS::Entry*> found = find(probe, {});
        probe->release();
        return found;
    };
    CSS::Entry* a = store(0);
    CSS::Entry* b = store(1);
    css->setColour(a, 0);
    CSS::Entry* d = store(2);
    EXPECT_EQ(entries(), (std::vector<CSS::Entry*>{d, b}));
    css->setColour(b, 0);
    EXPECT_EQ(entries(), std::vector<CSS::Entry*>{d});
    CSS::Entry* e = store(3);
    CSS::Entry* f = store(4);
    EXPECT_EQ(entries(), (std::vector<CSS::Entry*>{f, e, d}));
    css->setColour(e, 0);
    EXPECT_EQ(entries(), (std::vector<CSS::Entry*>{f, d}));
    // Both left are found by the zones they cover.
    for (int32_t k : {2, 4}) {
        SymbolicState* inside = model.state(1, 2, {{{2 * k, 2 * k}, {1, 2}}});
        EXPECT_TRUE(css->isCovered(css->makeKey(inside), inside->federation, {})) << k;
        inside->release();
    }
}

// A walk over a part's entries that removes each one after moving on, as the
// sweep-line list does, meets them all newest first, however many the part
// holds, and where every part is indexed the part goes with its last entry.
TEST_P(CSSTest, ALookupThatRemovesEveryEntryEndsWithThePart)
{
    for (int32_t count : {1, 2, 3, 9, 40}) {
        SCOPED_TRACE(testing::Message() << count << " zones");
        css = new CSS(model.system.get(), GetParam(), true);
        const int32_t c = css->newColour();
        std::vector<CSS::Entry*> stored;
        for (int32_t k = 0; k < count; ++k) {
            stored.push_back(storeState(model.state(2, 0, {{{2 * k, 2 * k + 1}, {0, 9}}}), c)[0]);
            stored.back()->clearPending();
        }
        storeState(model.state(0, 0, {{{0, 1}, {0, 1}}}), c);
        SymbolicState* probe = model.state(2, 0, {});
        const CSS::SearchKey key = css->makeKey(probe);
        const ColourSet all;
        std::vector<CSS::Entry*> visited;
        for (CSS::Iterator it = css->lookup(key, all); it.current != nullptr;) {
            CSS::Entry* entry = it.current;
            css->nextMatch(it);
            visited.push_back(entry);
            css->setColour(entry, 0);
        }
        EXPECT_EQ(visited, std::vector<CSS::Entry*>(stored.rbegin(), stored.rend()));
        EXPECT_EQ(css->indexedParts(), 1u);
        EXPECT_EQ(css->size(), 1u);
        // The key finds its part gone, and a new zone makes it anew.
        SymbolicState* fresh = model.state(2, 0, {{{0, 1}, {0, 1}}});
        CSS::Entry* again = css->allocateEntry(0);
        css->makeEntry(key, *fresh->federation.begin(), c, again);
        fresh->release();
        EXPECT_EQ(find(probe, {}), std::vector<CSS::Entry*>{again});
        EXPECT_EQ(css->indexedParts(), 2u);
        probe->release();
    }
}

// A key keeps the part it found. Where every part is indexed, that part may
// go (its last entry removed from outside) and its record serve another
// discrete part before the key stores a zone: the zone goes to the key's own
// part all the same.
TEST_P(CSSTest, AKeyWhosePartWentStoresInItsOwnPart)
{
    css = new CSS(model.system.get(), GetParam(), true);
    const int32_t c = css->newColour();
    SymbolicState* first = model.state(0, 1, {{{0, 1}, {0, 1}}});
    const CSS::SearchKey key = css->makeKey(first);
    EXPECT_FALSE(css->checkInclusion(key, first->federation, {}, {}));
    CSS::Entry* gone = css->allocateEntry(0);
    css->makeEntry(key, *first->federation.begin(), c, gone);
    gone->clearPending();
    css->setColour(gone, 0);
    EXPECT_EQ(css->indexedParts(), 0u);

    CSS::Entry* other = storeState(model.state(2, 5, {{{0, 1}, {0, 1}}}), c)[0];
    EXPECT_EQ(css->indexedParts(), 1u);
    CSS::Entry* again = css->allocateEntry(0);
    css->makeEntry(key, *first->federation.begin(), c, again);
    EXPECT_EQ(find(first, {}), std::vector<CSS::Entry*>{again});
    SymbolicState* probe = model.state(2, 5, {});
    EXPECT_EQ(find(probe, {}), std::vector<CSS::Entry*>{other});
    EXPECT_EQ(css->indexedParts(), 2u);
    probe->release();
    first->release();
}

int32_t metaCost(const SymbolicState& s)
{
    const PublicState* view = &s;
    return view->getMetaValues()[0];
}

// A cover test starts in the block where the part's last cover was found,
// but that entry may since have changed colour or gone, and the cover may
// lie in another block: every answer is the one a walk of all the zones
// gives.
TEST_P(CSSTest, CoverTestsSeeEveryEntryWhereverTheLastCoverWas)
{
    css = new CSS(model.system.get(), GetParam(), true);
    const int32_t c = css->newColour();
    const int32_t other = css->newColour();
    // Zone k holds x in [2k, 2k + 1]: each query below has one cover, and
    // forty zones fill five blocks of the part's index.
    std::vector<CSS::Entry*> entries;
    for (int32_t k = 0; k < 40; ++k) {
        CSS::Entry* e = storeState(model.state(0, 0, {{{2 * k, 2 * k + 1}, {0, 50}}}), c)[0];
        e->clearPending();
        entries.push_back(e);
    }
    const auto covered = [&](int32_t k, const ColourSet& compared) {
        SymbolicState* s = model.state(0, 0, {{{2 * k, 2 * k + 1}, {0, 10}}});
        const bool answer = css->isCovered(css->makeKey(s), s->federation, compared);
        s->release();
        return answer;
    };
    const ColourSet ofC{static_cast<uint32_t>(c)}, ofOther{static_cast<uint32_t>(other)};
    struct Step {
        int32_t k;
        const ColourSet* compared;
        bool covered;
    };
    const Step before[] = {
        {3, &ofC, true},  {30, &ofC, true},  {30, &ofC, true}, {3, &ofC, true},
        {30, &ofC, true}, {39, &ofC, true},  {0, &ofC, true},  {30, &ofOther, false},
        {30, &ofC, true}, {45, &ofC, false}, {30, &ofC, true},
    };
    for (const Step& step : before)
        EXPECT_EQ(covered(step.k, *step.compared), step.covered) << "k " << step.k;
    // The last cover changes colour, then goes.
    css->setColour(entries[30], other);
    EXPECT_FALSE(covered(30, ofC));
    EXPECT_TRUE(covered(30, ofOther));
    EXPECT_TRUE(covered(31, ofC));
    css->setColour(entries[30], 0);
    EXPECT_FALSE(covered(30, {}));
    EXPECT_TRUE(covered(29, {}));
    // Removing a quarter of the zones compacts the index on the next walk,
    // which moves the slots of the rest.
    for (int32_t k = 0; k < 12; ++k) css->setColour(entries[static_cast<size_t>(k)], 0);
    for (int32_t k = 0; k < 40; ++k) EXPECT_EQ(covered(k, {}), k >= 12 && k != 30) << "k " << k;
}

TEST_P(CSSTest, CostDecidesBetweenEqualZones)
{
    SymbolicState::setCostFunction(&metaCost);
    const int32_t c = css->newColour();
    CSS::Entry* stored = storeState(model.state(0, 0, {{{0, 2}, {0, 2}}}, 5), c)[0];
    ASSERT_EQ(css->costOf(stored), 5);
    struct Case {
        int32_t cost;
        CSS::Cover expected;
        size_t zonesLeft;
    } cases[] = {{4, CSS::Cover::ENTRY_COVERED, 1},
                 {5, CSS::Cover::ALL_COVERED, 0},
                 {6, CSS::Cover::ALL_COVERED, 0}};
    for (const Case& k : cases) {
        SymbolicState* s = model.state(0, 0, {{{0, 2}, {0, 2}}}, k.cost);
        EXPECT_EQ(css->relateA(s->federation, k.cost, stored), k.expected) << k.cost;
        EXPECT_EQ(s->federation.size(), k.zonesLeft) << k.cost;
        s->release();
    }
    // A larger zone only covers the entry when it is no more costly.
    SymbolicState* larger = model.state(0, 0, {{{0, 4}, {0, 4}}}, 6);
    EXPECT_EQ(css->relateA(larger->federation, 6, stored), CSS::Cover::APART);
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

struct IndexedItem {
    dbm::ZoneLanes lanes;
    size_t slot;
};

// Lanes near one another, as the zones of one part are, with some far off
// unless alike, so that boxes both rule out and let through.
dbm::ZoneLanes randomPartLanes(std::mt19937& rng, int32_t centre, bool alike)
{
    dbm::ZoneLanes lanes;
    for (int k = 0; k < 8; ++k) {
        const int32_t spread = !alike && rng() % 10 == 0 ? 3000 : 40;
        lanes[k] = static_cast<int16_t>(centre + static_cast<int32_t>(rng() % spread));
    }
    return lanes;
}

// The index against a plain list: after any mix of pushes, erasures and
// compactions, a query visits every live item whose lanes are comparable
// with its own (or, for one relation, leave it possible), newest first, and
// tells what the lanes leave possible; it lets through only a few more, and
// none where the lanes of a block lie within 255 of one another, as they do
// where zones are alike. Every item knows its slot.
TEST(PartIndexTest, CandidatesAreTheComparableItemsNewestFirst)
{
    std::mt19937 rng(4711);
    int extra = 0, comparable = 0;
    for (int round = 0; round < 40; ++round) {
        const bool alike = round % 2 == 0;
        PartIndex<IndexedItem> index;
        std::vector<std::unique_ptr<IndexedItem>> owned;
        std::vector<IndexedItem*> order; // live items, oldest first
        int32_t centre = 1000;
        int compared = 0, candidates = 0;
        for (int step = 0; step < 600; ++step) {
            const uint32_t what = rng() % 10;
            if (what < 6 || order.empty()) {
                if (!alike && rng() % 50 == 0) centre += 200; // a new neighbourhood
                owned.push_back(std::make_unique<IndexedItem>());
                IndexedItem* item = owned.back().get();
                item->lanes = randomPartLanes(rng, centre, alike);
                if (index.wantsCompaction()) {
                    index.compact([](IndexedItem* moved, size_t slot) { moved->slot = slot; });
                }
                item->slot = index.push(item->lanes, item);
                order.push_back(item);
            } else if (what < 8) {
                const size_t k = rng() % order.size();
                index.erase(order[k]->slot);
                order.erase(order.begin() + static_cast<std::ptrdiff_t>(k));
            } else {
                const dbm::ZoneLanes query = randomPartLanes(rng, centre - 20, alike);
                // Every relation, then each alone: a walk for one leaves out
                // the items that the lanes show cannot stand in it.
                for (const dbm::zonerel_t wanted : {dbm::EQUAL, dbm::SUBSET, dbm::SUPERSET}) {
                    SCOPED_TRACE(testing::Message() << "wanted " << wanted);
                    // The query's zone may be included in the item's where
                    // no lane is above the item's, and include it where none
                    // is below.
                    const auto stands = [&](const IndexedItem* item) {
                        return ((wanted & dbm::SUBSET) && !dbm::anyLane(query > item->lanes)) ||
                               ((wanted & dbm::SUPERSET) && !dbm::anyLane(query < item->lanes));
                    };
                    std::vector<IndexedItem*> expected;
                    for (auto it = order.rbegin(); it != order.rend(); ++it) {
                        if (stands(*it)) expected.push_back(*it);
                    }
                    std::vector<IndexedItem*> visited;
                    index.visitCandidates(
                        query,
                        [&](IndexedItem* item, size_t slot, dbm::zonerel_t possible) {
                            EXPECT_EQ(slot, item->slot);
                            if (!dbm::anyLane(query < item->lanes)) {
                                EXPECT_TRUE(possible & dbm::SUPERSET);
                            }
                            if (!dbm::anyLane(query > item->lanes)) {
                                EXPECT_TRUE(possible & dbm::SUBSET);
                            }
                            EXPECT_NE(possible & wanted, 0u);
                            visited.push_back(item);
                            return false;
                        },
                        wanted);
                    // The items that stand in a wanted relation, in the order
                    // of the visit.
                    std::vector<IndexedItem*> kept;
                    for (IndexedItem* item : visited) {
                        if (stands(item)) kept.push_back(item);
                    }
                    // Starting at a block (maybe one past the end) takes its
                    // candidates first and leaves the rest in their order.
                    const size_t first =
                        rng() % (index.slots() / PartIndex<IndexedItem>::BLOCK + 2);
                    std::vector<IndexedItem*> firstFirst;
                    for (IndexedItem* item : visited) {
                        if (item->slot / PartIndex<IndexedItem>::BLOCK == first)
                            firstFirst.push_back(item);
                    }
                    for (IndexedItem* item : visited) {
                        if (item->slot / PartIndex<IndexedItem>::BLOCK != first)
                            firstFirst.push_back(item);
                    }
                    std::vector<IndexedItem*> started;
                    index.visitCandidates(
                        query,
                        [&](IndexedItem* item, size_t, dbm::zonerel_t) {
                            started.push_back(item);
                            return false;
                        },
                        wanted, first);
                    EXPECT_EQ(started, firstFirst) << "first block " << first;
                    EXPECT_EQ(kept, expected) << "round " << round << ", step " << step;
                    for (size_t k = 1; k < visited.size(); ++k)
                        EXPECT_GT(visited[k - 1]->slot, visited[k]->slot);
                    if (alike) {
                        EXPECT_EQ(visited.size(), expected.size());
                    }
                    if (wanted != dbm::EQUAL) continue;
                    extra += static_cast<int>(visited.size() - expected.size());
                    comparable += static_cast<int>(expected.size());
                    compared += static_cast<int>(order.size());
                    candidates += static_cast<int>(expected.size());
                }
            }
            ASSERT_EQ(index.live(), order.size());
        }
        std::vector<IndexedItem*> all;
        index.visitAll([&](IndexedItem* item, size_t) {
            all.push_back(item);
            return false;
        });
        EXPECT_EQ(all, std::vector<IndexedItem*>(order.rbegin(), order.rend()));
        // Comparable pairs must occur, or the test would show nothing.
        EXPECT_GT(candidates, 0);
        EXPECT_LT(candidates, compared);
    }
    EXPECT_LT(extra, comparable);
}

// A query whose lane lies beyond every slot's of a block, below the lowest
// or above the highest of a block whose lanes span 255, keeps that order in
// the block's steps: a slot at the edge of the box in that lane and on the
// other side of the query in the others is no candidate.
TEST(PartIndexTest, LanesBeyondTheBoxKeepTheirOrderInSteps)
{
    auto lanesOf = [](int16_t first, int16_t rest) {
        dbm::ZoneLanes lanes;
        for (int lane = 0; lane < 8; ++lane) lanes[lane] = lane == 0 ? first : rest;
        return lanes;
    };
    struct Case {
        int16_t edge;  // every lane of the slot at the edge of the box
        int16_t other; // every lane of the other slot
        dbm::ZoneLanes query;
    };
    const Case cases[] = {
        {10, 20, lanesOf(5, 15)},     // below the lowest lane 0, above it elsewhere
        {255, 0, lanesOf(300, 100)},  // above the highest lane 0 of a span of 255
        {300, 45, lanesOf(400, 200)}, // the same, the box not starting at 0
    };
    for (const Case& c : cases) {
        PartIndex<IndexedItem> index;
        IndexedItem edge{lanesOf(c.edge, c.edge), 0};
        IndexedItem other{lanesOf(c.other, c.other), 0};
        edge.slot = index.push(edge.lanes, &edge);
        other.slot = index.push(other.lanes, &other);
        ASSERT_TRUE(dbm::lanesIncomparable(edge.lanes, c.query));
        std::vector<IndexedItem*> visited;
        index.visitCandidates(c.query, [&](IndexedItem* item, size_t, dbm::zonerel_t) {
            visited.push_back(item);
            return false;
        });
        EXPECT_EQ(visited, std::vector<IndexedItem*>{&other}) << "edge " << c.edge;
    }
}

// A visit may erase the slot it is given; the walk goes on with the older
// items and stops where visit says so.
TEST(PartIndexTest, VisitMayEraseItsSlotAndStopTheWalk)
{
    PartIndex<IndexedItem> index;
    std::vector<IndexedItem> items(40);
    for (size_t k = 0; k < items.size(); ++k) {
        for (int lane = 0; lane < 8; ++lane) items[k].lanes[lane] = static_cast<int16_t>(k);
        items[k].slot = index.push(items[k].lanes, &items[k]);
    }
    dbm::ZoneLanes middle;
    for (int lane = 0; lane < 8; ++lane) middle[lane] = 20;
    // Every item is comparable with equal lanes: the walk erases the odd
    // ones and stops at item 10.
    std::vector<size_t> seen;
    EXPECT_TRUE(index.visitCandidates(middle, [&](IndexedItem* item, size_t slot, dbm::zonerel_t) {
        seen.push_back(slot);
        if (slot % 2 == 1) index.erase(slot);
        return slot == 10;
    }));
    ASSERT_EQ(seen.size(), 30u);
    EXPECT_EQ(seen.front(), 39u);
    EXPECT_EQ(index.live(), 40u - 15u);
    EXPECT_TRUE(index.wantsCompaction());
    // Compaction keeps the order and reports exactly the items that move.
    std::map<IndexedItem*, size_t> moved;
    index.compact([&](IndexedItem* item, size_t slot) { moved[item] = slot; });
    EXPECT_EQ(index.slots(), 25u);
    EXPECT_EQ(moved.count(&items[10]), 0u);
    EXPECT_EQ(moved[&items[12]], 11u);
    EXPECT_EQ(moved.size(), 14u);
    EXPECT_EQ(index.at(24), &items[38]);
}

// An index costs nothing until it holds an item and little for a few
// (under maximal bounds a search makes parts by the million); the room it
// grows into keeps every item, its slot and the hint, and compaction that
// finds it empty gives the room back. Room beyond what a slot number holds is
// refused, leaving the index as it was.
TEST(PartIndexTest, RoomGrowsFromOneBlockAndAnEmptiedIndexHoldsNone)
{
    PartIndex<IndexedItem> index;
    EXPECT_EQ(index.bytes(), 0u);
    std::vector<IndexedItem> items(1000);
    for (size_t k = 0; k < items.size(); ++k) {
        for (int lane = 0; lane < 8; ++lane)
            items[k].lanes[lane] = static_cast<int16_t>(k % 300 + static_cast<size_t>(lane));
        items[k].slot = index.push(items[k].lanes, &items[k]);
        if (k == 2) {
            EXPECT_LE(index.bytes(), 256u);
            index.setHint(0);
        }
    }
    EXPECT_EQ(index.hint(), 0u);
    // Past a few hundred slots the room grows by an eighth at a time.
    EXPECT_LE(index.bytes(), items.size() * 21 * 5 / 4);
    for (const IndexedItem& item : items) EXPECT_EQ(index.at(item.slot), &item);
    size_t found = 0;
    index.visitCandidates(items[500].lanes, [&](IndexedItem* item, size_t, dbm::zonerel_t) {
        found += item == &items[500];
        return false;
    });
    EXPECT_EQ(found, 1u);

    PartIndex<IndexedItem> few;
    for (size_t k = 0; k < 3; ++k) few.push(items[k].lanes, &items[k]);
    EXPECT_THROW(few.reserve(size_t(1) << 40), std::bad_alloc);
    EXPECT_EQ(few.slots(), 3u);
    EXPECT_EQ(few.at(2), &items[2]);

    for (size_t k = 0; k < items.size(); ++k) index.erase(k);
    ASSERT_TRUE(index.wantsCompaction());
    index.compact([](IndexedItem*, size_t) { ADD_FAILURE() << "nothing is left to move"; });
    EXPECT_EQ(index.slots(), 0u);
    EXPECT_EQ(index.bytes(), 0u);
    EXPECT_GT(index.hint(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Representations, CSSTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Compact" : "Copy";
                         });

} // namespace
