/*
 * Tests the visitor that collects, per clock, the largest lower and upper constants an expression
 * compares it with, along with the clock differences it uses. Tests build an expression, send the
 * info through it with accept and compare the containers with exact values, or call the update,
 * merge, projection and equality operations directly. Clock 0 is the reference clock. Differences
 * are compared in encoded form, twice the constant plus one when non-strict, so <= 3 is 7 and < 3
 * is 6.
 */
#include "model/extrapolation.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "base/exceptions.h"
#include "model_fixture.h"

namespace {

using Bounds = std::map<uint32_t, int32_t>;

using Diffs = std::vector<std::tuple<uint32_t, uint32_t, int32_t>>;

// The tuples bring their own equality for gtest. The order of getDifferences is kept, so expected
// lists must be sorted by i, then j, then encoded value.
Diffs differences(const ExtrapolationInfo& info)
{
    Diffs result;
    for (const dbm::clockcons_t& c : info.getDifferences()) result.emplace_back(c.i, c.j, c.value);
    return result;
}

// The constraint clock(I) - clock(J) < bound (strict) or <= bound, whose
// bound ranges over [low, high].
ExpressionRef clockExpr(std::set<int32_t> I, std::set<int32_t> J, int32_t low, int32_t high,
                        bool strict)
{
    Constraint c;
    c.clockI = ExpressionRef(new Constant(I.empty() ? 0 : *I.begin()));
    c.clockJ = ExpressionRef(new Constant(J.empty() ? 0 : *J.begin()));
    c.bound = ExpressionRef(new Constant(low));
    c.strict = strict;
    c.clocksI = std::move(I);
    c.clocksJ = std::move(J);
    c.low = low;
    c.high = high;
    c.reads = {3};
    return ExpressionRef(new ClockExpr(c));
}

ExtrapolationInfo visited(const ExpressionRef& expression)
{
    ExtrapolationInfo info;
    expression->accept(info);
    return info;
}

TEST(ExtrapolationInfo, ANewInfoBoundsOnlyTheReferenceClock)
{
    ExtrapolationInfo info;
    EXPECT_EQ(info.getLowerBounds(), (Bounds{{0, 0}}));
    EXPECT_EQ(info.getUpperBounds(), (Bounds{{0, 0}}));
    EXPECT_TRUE(info.getDifferences().empty());
    EXPECT_FALSE(info.merge(info));
}

TEST(ExtrapolationInfo, UpdatesOnlyRaiseBounds)
{
    ExtrapolationInfo info;
    // -1073741823 is minus the infinite bound, the same as having no entry, so nothing is stored.
    // One above it creates the entry. From then on a value must exceed the stored one: after 7,
    // both 5 and a second 7 return false.
    EXPECT_FALSE(info.updateLowerBound(4, -1073741823));
    EXPECT_EQ(info.getLowerBounds().count(4), 0u);
    EXPECT_TRUE(info.updateLowerBound(4, -1073741822));
    EXPECT_TRUE(info.updateLowerBound(4, 7));
    EXPECT_FALSE(info.updateLowerBound(4, 5));
    EXPECT_FALSE(info.updateLowerBound(4, 7));
    EXPECT_EQ(info.getLowerBounds().at(4), 7);
    EXPECT_TRUE(info.updateUpperBound(4, 2));
    EXPECT_EQ(info.getUpperBounds().at(4), 2);
}

TEST(ExtrapolationInfo, SimpleConstraintsGiveBoundsAndDifferences)
{
    struct Case {
        const char* what;
        dbm::clockcons_t constraint;
        Bounds lower;
        Bounds upper;
        Diffs differences;
    };
    // A constraint against clock 0 feeds one map: 0 - x < -3 gives x the lower bound 3. A
    // difference feeds both maps. A positive constant goes to the first clock (x - y < 4 gives x
    // 4), a negative one goes negated to the second (x - y <= -2 gives y 2), and 0 goes to both. x
    // >= 0 leaves no entry, while x > 0 does.
    const Case cases[] = {
        {"x > 3", constraintOf(0, 1, -3, true), {{0, 0}, {1, 3}}, {{0, 0}}, {}},
        {"x >= 0", constraintOf(0, 1, 0, false), {{0, 0}}, {{0, 0}}, {}},
        {"x > 0", constraintOf(0, 1, 0, true), {{0, 0}, {1, 0}}, {{0, 0}}, {}},
        {"x <= 5", constraintOf(1, 0, 5, false), {{0, 0}}, {{0, 0}, {1, 5}}, {}},
        {"x - y <= 0",
         constraintOf(1, 2, 0, false),
         {{0, 0}, {1, 0}, {2, 0}},
         {{0, 0}, {1, 0}, {2, 0}},
         {{1, 2, 1}}},
        {"x - y <= -2",
         constraintOf(1, 2, -2, false),
         {{0, 0}, {2, 2}},
         {{0, 0}, {2, 2}},
         {{1, 2, -3}}},
        {"x - y < 4", constraintOf(1, 2, 4, true), {{0, 0}, {1, 4}}, {{0, 0}, {1, 4}}, {{1, 2, 8}}},
        {"x - x < 4", constraintOf(1, 1, 4, true), {{0, 0}}, {{0, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ExtrapolationInfo info =
            visited(ExpressionRef(new SimpleConstraintExpr(c.constraint)));
        EXPECT_EQ(info.getLowerBounds(), c.lower);
        EXPECT_EQ(info.getUpperBounds(), c.upper);
        EXPECT_EQ(differences(info), c.differences);
    }
}

TEST(ExtrapolationInfo, ClockExprsEnterBothEndsOfTheBoundRange)
{
    // Against the reference clock: only bounds.
    {
        // A lower bound is the negated constant, so the low end of the range counts: -4 gives 4 to
        // each clock of the set. For upper bounds the high end counts, 6 in the next block.
        const ExtrapolationInfo info = visited(clockExpr({}, {1, 2}, -4, 6, false));
        EXPECT_EQ(info.getLowerBounds(), (Bounds{{0, 0}, {1, 4}, {2, 4}}));
        EXPECT_EQ(info.getUpperBounds(), (Bounds{{0, 0}}));
    }
    {
        const ExtrapolationInfo info = visited(clockExpr({3}, {}, -4, 6, false));
        EXPECT_EQ(info.getUpperBounds(), (Bounds{{0, 0}, {3, 6}}));
        EXPECT_EQ(info.getLowerBounds(), (Bounds{{0, 0}}));
    }
    // Both sides proper, bound over [-1, 1]: three constraints and three
    // complements.
    {
        // For k = -1, 0, 1 the encoded x - y <= k is 2k + 1, so -1, 1, 3, and the encoded y - x <
        // -k is -2k, so 2, 0, -2.
        const ExtrapolationInfo info = visited(clockExpr({1}, {2}, -1, 1, false));
        EXPECT_EQ(info.getLowerBounds(), (Bounds{{0, 0}, {1, 1}, {2, 1}}));
        EXPECT_EQ(info.getUpperBounds(), (Bounds{{0, 0}, {1, 1}, {2, 1}}));
        EXPECT_EQ(differences(info), (Diffs{{1, 2, -1},
                                            {1, 2, 1},
                                            {1, 2, 3}, // x - y <= k
                                            {2, 1, -2},
                                            {2, 1, 0},
                                            {2, 1, 2}}) // y - x < -k
        );
    }
    // A clock is never compared with itself.
    EXPECT_TRUE(visited(clockExpr({1}, {1}, 0, 2, true)).getDifferences().empty());
}

TEST(ExtrapolationInfo, ADifferenceRangeTooWideToEnumerateFails)
{
    // This range holds 100001 bounds, above the limit of 65536, and each would become a stored
    // difference. FAIL returns from the test without throwing, so the handler sees only what
    // accept throws.
    ExpressionRef wide = clockExpr({1}, {2}, 0, 100000, false);
    ExtrapolationInfo info;
    try {
        wide->accept(info);
        FAIL() << "no exception";
    } catch (const ModelFailure& e) {
        EXPECT_STREQ(e.what(), "Difference constraint has too many values");
    }
    // Exactly the limit still enumerates.
    EXPECT_EQ(visited(clockExpr({1}, {2}, 1, 65536, false)).getDifferences().size(), 65536u);
    // Against the reference clock nothing is enumerated, so any range goes.
    EXPECT_NO_THROW(visited(clockExpr({}, {2}, -1073741822, 1073741822, false)));
}

TEST(ExtrapolationInfo, SupremaGetInfiniteBoundsOnlyWhereThereIsNone)
{
    ExtrapolationInfo info;
    // x <= 5 must be visited first: the supremum then finds an upper bound for clock 1 and leaves
    // it at 5, while clock 2 has none and gets the infinite 1073741823. No clock has a lower bound
    // yet, so all three get an infinite one.
    ExpressionRef(simpleConstraint(1, 0, 5, false))->accept(info);
    ExpressionRef sup(new ClockSupExpr(ExpressionRef(new Constant(1)), {1, 2}));
    ExpressionRef inf(new ClockInfExpr(ExpressionRef(new Constant(1)), {3}));
    sup->accept(info);
    inf->accept(info);
    EXPECT_EQ(info.getUpperBounds(), (Bounds{{0, 0}, {1, 5}, {2, 1073741823}, {3, 1073741823}}));
    EXPECT_EQ(info.getLowerBounds(),
              (Bounds{{0, 0}, {1, 1073741823}, {2, 1073741823}, {3, 1073741823}}));
}

TEST(ExtrapolationInfo, ConnectivesAndSumsReachTheirOperands)
{
    auto sum = base::ref<SumExpr>(new SumExpr());
    sum->addTerm(simpleConstraint(1, 0, 2, false));
    sum->addTerm(simpleConstraint(2, 0, 3, false));
    ExpressionRef tree(new OrExpr(ExpressionRef(sum.get()),
                                  ExpressionRef(new AndExpr(simpleConstraint(3, 0, 4, false),
                                                            ExpressionRef(new Constant(1))))));
    EXPECT_EQ(visited(tree).getUpperBounds(), (Bounds{{0, 0}, {1, 2}, {2, 3}, {3, 4}}));
}

TEST(ExtrapolationInfo, MergeRaisesBoundsAndSkipsExcludedClocks)
{
    ExtrapolationInfo target;
    target.updateLowerBound(1, 4);
    target.updateUpperBound(2, 6);
    ExpressionRef(new SimpleConstraintExpr(constraintOf(1, 2, 1, false)))->accept(target);

    ExtrapolationInfo info;
    EXPECT_TRUE(info.merge(target, {1}));
    EXPECT_EQ(info.getLowerBounds(), (Bounds{{0, 0}})) << "x's bounds are excluded";
    EXPECT_EQ(info.getUpperBounds(), (Bounds{{0, 0}, {2, 6}}));
    // Difference constraints are taken whatever is excluded.
    EXPECT_EQ(differences(info), (Diffs{{1, 2, 3}}));
    // Repeating the same merge raises nothing and returns false, so the result tells a caller
    // whether another round is needed. Clock 1 comes over only once it is no longer excluded.
    EXPECT_FALSE(info.merge(target, {1}));
    EXPECT_TRUE(info.merge(target));
    EXPECT_TRUE(info.equals(target));
    EXPECT_FALSE(info.merge(target));
}

TEST(ExtrapolationInfo, ProjectionCarriesTargetBoundsToSources)
{
    // The constraints also give x1 the lower bound 5 and x4 some bounds.
    ExtrapolationInfo source;
    // The values are already encoded: 5, 7, 11 and 13 stand for <= 2, 3, 5 and 6. Clock 1 is
    // offered 3 and 5 as the first clock of a difference and keeps 5.
    for (const dbm::clockcons_t& c : {dbm::clockcons_t{4, 1, 5}, dbm::clockcons_t{1, 4, 7},
                                      dbm::clockcons_t{1, 5, 11}, dbm::clockcons_t{4, 5, 13}}) {
        ExpressionRef(new SimpleConstraintExpr(c))->accept(source);
    }
    source.updateUpperBound(1, 8);
    source.updateUpperBound(4, 9); // not a target: dropped
    // Targets {1, 5}: the clocks written; sources {2, 3}: the clocks read.
    const ExtrapolationInfo projected(source, {1, 5}, {2, 3});
    EXPECT_EQ(projected.getLowerBounds().at(2), 5);
    EXPECT_EQ(projected.getLowerBounds().at(3), 5);
    EXPECT_EQ(projected.getUpperBounds().at(2), 8);
    EXPECT_EQ(projected.getUpperBounds().count(4), 0u);
    // Each target in a difference is replaced by every source, and other clocks stay. x1 - x5 has
    // two targets and becomes x2 - x3 and x3 - x2, pairs of a clock with itself being left out. x4
    // - x1 and x4 - x5 both become x4 - x2 and x4 - x3, keeping their values 5 and 13.
    EXPECT_EQ(differences(projected), (Diffs{{2, 3, 11},
                                             {2, 4, 7},
                                             {3, 2, 11},
                                             {3, 4, 7},
                                             {4, 2, 5},
                                             {4, 2, 13},
                                             {4, 3, 5},
                                             {4, 3, 13}}));

    // With either set empty the result equals a new info, so differences between clocks that are
    // no targets are dropped as well.
    EXPECT_TRUE(ExtrapolationInfo(source, {}, {2}).equals(ExtrapolationInfo()));
    EXPECT_TRUE(ExtrapolationInfo(source, {1}, {}).equals(ExtrapolationInfo()));
}

TEST(ExtrapolationInfo, EqualsComparesEveryContainer)
{
    ExtrapolationInfo a;
    ExtrapolationInfo b;
    EXPECT_TRUE(a.equals(b));
    a.updateUpperBound(1, 3);
    EXPECT_FALSE(a.equals(b));
    b.updateUpperBound(1, 3);
    EXPECT_TRUE(a.equals(b));
    // Both constraints carry the constant 0 and differ in strictness alone: encoded 1 for <= and 0
    // for <.
    ExpressionRef(simpleConstraint(1, 2, 0, false))->accept(a);
    ExpressionRef(simpleConstraint(1, 2, 0, true))->accept(b);
    EXPECT_FALSE(a.equals(b)) << "the encoded bounds differ";
}

TEST(ExtrapolationInfo, LocationsAndEdgesAreVisitedThroughTheirExpressions)
{
    // Each part bounds a clock of its own, so a part left out of the visit shows as a missing
    // entry: the invariant bounds clock 1, the guard clock 2 and the update clock 3.
    Location location(0, 0, 0, "A", false, false);
    location.setInvariant(simpleConstraint(1, 0, 5, false), "x <= 5");
    EdgeRef edge(new Edge());
    edge->setGuard(ExpressionRef(new Constant(1)), simpleConstraint(2, 0, 6, false), "y <= 6");
    edge->setUpdate(ExpressionRef(new SimpleConstraintExpr(constraintOf(0, 3, -1, true))), "");
    ExtrapolationInfo info;
    info.visitLocation(&location);
    info.visitEdge(edge.get());
    EXPECT_EQ(info.getUpperBounds(), (Bounds{{0, 0}, {1, 5}, {2, 6}}));
    EXPECT_EQ(info.getLowerBounds(), (Bounds{{0, 0}, {3, 1}}));
}

} // namespace
