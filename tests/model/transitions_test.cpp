/*
 * Checks the table that gives equal null-terminated edge arrays one shared copy, and the functions
 * that compare, measure, classify and print such arrays. The table tests intern made-up edge
 * addresses and judge the result by pointer identity and by size(). The tests that classify or
 * print use real Edge objects, because there the contents of the edges decide the outcome.
 */
#include "model/transitions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <vector>

#include "base/exceptions.h"
#include "model/edge.h"

namespace {

// Edges are only compared by address here, never dereferenced.
const Edge* edge(uintptr_t k) { return reinterpret_cast<const Edge*>(0x10000 + 64 * k); }

// The table is process-wide: every test starts and ends with it empty.
class TransitionTableTest : public ::testing::Test {
protected:
    // The tests check size() against exact counts, so an entry left by an earlier test in the
    // process would fail them.
    void SetUp() override { TransitionTable::clear(); }
    void TearDown() override { TransitionTable::clear(); }
};

TEST_F(TransitionTableTest, EqualArraysAtDifferentAddressesShareOneCopy)
{
    std::vector<const Edge*> a{edge(1), edge(2), nullptr};
    std::vector<const Edge*> b{edge(1), edge(2), nullptr};
    Transition ia = TransitionTable::intern(a.data());
    Transition ib = TransitionTable::intern(b.data());
    EXPECT_EQ(ia, ib);
    EXPECT_NE(ia, a.data());
    EXPECT_EQ(TransitionTable::size(), 1u);

    // The copy is the table's own: changing the source buffer (as a filter
    // reusing its scratch array does) leaves it alone.
    a[1] = edge(3);
    EXPECT_EQ(ia[0], edge(1));
    EXPECT_EQ(ia[1], edge(2));
    EXPECT_EQ(ia[2], nullptr);
    // The buffer now holds edges 1 and 3, contents new to the table, so a second entry appears
    // beside the first.
    EXPECT_NE(TransitionTable::intern(a.data()), ia);
    EXPECT_EQ(TransitionTable::size(), 2u);
}

TEST_F(TransitionTableTest, DistinctArraysStayDistinct)
{
    // Prefixes, permutations and the empty transition are all different.
    std::vector<std::vector<const Edge*>> arrays{
        {nullptr},
        {edge(1), nullptr},
        {edge(1), edge(2), nullptr},
        {edge(2), edge(1), nullptr},
        {edge(1), edge(2), edge(3), nullptr},
    };
    std::vector<Transition> interned;
    for (const auto& a : arrays) interned.push_back(TransitionTable::intern(a.data()));
    EXPECT_EQ(TransitionTable::size(), arrays.size());
    for (size_t i = 0; i < arrays.size(); ++i) {
        // The size includes the terminator, as the vector's does: {nullptr} gives 1 and three
        // edges give 4.
        EXPECT_EQ(transitionSize(interned[i]), arrays[i].size());
        EXPECT_TRUE(transitionEquals(interned[i], arrays[i].data()));
        for (size_t j = 0; j < i; ++j) EXPECT_NE(interned[i], interned[j]) << i << " " << j;
    }
    // The empty transition is interned as an array holding just the terminator, not as a null
    // pointer.
    EXPECT_EQ(interned[0][0], nullptr);

    // Interning an interned transition gives it back.
    for (Transition t : interned) EXPECT_EQ(TransitionTable::intern(t), t);
    EXPECT_EQ(TransitionTable::size(), arrays.size());
}

TEST_F(TransitionTableTest, ClearFreesEverythingAndInterningStartsAfresh)
{
    const Edge* a[] = {edge(7), nullptr};
    TransitionTable::intern(a);
    TransitionTable::clear();
    EXPECT_EQ(TransitionTable::size(), 0u);
    Transition again = TransitionTable::intern(a);
    // Compared by contents, since clear() ended the life of the earlier copy and its address says
    // nothing about the new one.
    EXPECT_TRUE(transitionEquals(again, a));
    EXPECT_EQ(TransitionTable::size(), 1u);
}

TEST_F(TransitionTableTest, TransitionsSurviveTheTableDoubling)
{
    // 20,000 distinct transitions of one to four edges take the table past
    // its first two doublings; every one must still be found afterwards.
    constexpr size_t COUNT = 20000;
    std::vector<std::vector<const Edge*>> arrays(COUNT);
    std::vector<Transition> interned(COUNT);
    for (size_t i = 0; i < COUNT; ++i) {
        const size_t edges = 1 + i % 4;
        // With i below COUNT, the number i + k * COUNT is different for each pair of i and k, so
        // no two arrays are equal. For i = 2 the edges are 2, 20002 and 40002.
        for (size_t k = 0; k < edges; ++k) arrays[i].push_back(edge(i + k * COUNT));
        arrays[i].push_back(nullptr);
        interned[i] = TransitionTable::intern(arrays[i].data());
    }
    EXPECT_EQ(TransitionTable::size(), COUNT);
    for (size_t i = 0; i < COUNT; ++i) {
        // Looking up through a fresh buffer shows that the match is made on contents, not on the
        // address first passed in.
        std::vector<const Edge*> copy = arrays[i];
        ASSERT_EQ(TransitionTable::intern(copy.data()), interned[i]) << i;
    }
    EXPECT_EQ(TransitionTable::size(), COUNT);
}

TEST_F(TransitionTableTest, NullPointerIsABug)
{
    EXPECT_THROW(TransitionTable::intern(nullptr), Bug);
    // The refused call must leave no entry behind.
    EXPECT_EQ(TransitionTable::size(), 0u);
}

TEST(Transition, EqualityAndSize)
{
    const Edge* ab[] = {edge(1), edge(2), nullptr};
    const Edge* ab2[] = {edge(1), edge(2), nullptr};
    const Edge* abc[] = {edge(1), edge(2), edge(3), nullptr};
    const Edge* a[] = {edge(1), nullptr};
    const Edge* ac[] = {edge(1), edge(3), nullptr};
    const Edge* empty[] = {nullptr};
    // One comparison and its expected answer. Only y may be null; x is dereferenceable in each
    // row.
    struct Case {
        Transition x;
        Transition y;
        bool equal;
    };
    for (Case c : {Case{ab, ab, true}, Case{ab, ab2, true}, Case{ab, abc, false},
                   Case{abc, ab, false}, Case{ab, a, false}, Case{ab, ac, false},
                   Case{empty, a, false}, Case{empty, empty, true}, Case{ab, nullptr, false}}) {
        EXPECT_EQ(transitionEquals(c.x, c.y), c.equal);
        // Equality must hold both ways round, but a null first argument is not tried, so the swap
        // is skipped for the last row.
        if (c.y != nullptr) {
            EXPECT_EQ(transitionEquals(c.y, c.x), c.equal);
        }
    }
    EXPECT_EQ(transitionSize(empty), 1u);
    EXPECT_EQ(transitionSize(a), 2u);
    EXPECT_EQ(transitionSize(abc), 4u);
}

TEST(Transition, ControllableOnlyWhenEveryEdgeIs)
{
    // The refs keep the edges alive while the arrays below hold bare pointers. The first check of
    // both relies on b starting out not controllable.
    EdgeRef a(new Edge()), b(new Edge());
    a->controllable = true;
    const Edge* empty[] = {nullptr};
    const Edge* both[] = {a.get(), b.get(), nullptr};
    const Edge* first[] = {a.get(), nullptr};
    // With no edge to object, the empty transition counts as controllable.
    EXPECT_TRUE(isControllableTransition(empty));
    EXPECT_TRUE(isControllableTransition(first));
    EXPECT_FALSE(isControllableTransition(both));
    b->controllable = true;
    EXPECT_TRUE(isControllableTransition(both));
}

TEST(Transition, PrintsOneLinePerEdge)
{
    EdgeRef a(new Edge()), b(new Edge());
    a->setGuardText("x > 1");
    a->setSyncText("go!");
    a->setUpdateText("x = 0");
    b->setGuardText("1");
    b->setSyncText("go?");
    b->setUpdateText("");
    // The expected text comes from Edge::print plus a newline per edge, so the comparison tests
    // the framing and leaves the edge format to Edge.
    std::ostringstream expected;
    a->print(expected, 0);
    expected << '\n';
    b->print(expected, 0);
    expected << '\n';

    const Edge* t[] = {a.get(), b.get(), nullptr};
    std::ostringstream os;
    printTransition(t, os);
    EXPECT_EQ(os.str(), expected.str());
    // Pins some literal text too; if Edge::print wrote nothing, the comparison above would still
    // pass.
    EXPECT_NE(os.str().find("x > 1, go!, x = 0 }\n"), std::string::npos);

    const Edge* empty[] = {nullptr};
    std::ostringstream none;
    printTransition(empty, none);
    EXPECT_EQ(none.str(), "");
}

} // namespace
