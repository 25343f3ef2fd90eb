/*
 * Checks how guards are joined and complemented: conjoin and Conjunction build a conjunction term
 * by term, ChainFold keeps long chains shallow, and negate forms complements. Two clock
 * conjunctions merge into one ClockExpr, while other operands end up under AndExpr or OrExpr
 * nodes. The tests look at the structure of a result, often at which child nodes it shares with
 * its input, and several then evaluate it on a SymbolicSystem. evaluate narrows the state's
 * federation in place, so the federation is set again before each evaluation.
 */
#include <gtest/gtest.h>

#include "symbolic_fixture.h"

namespace {

// The result is a borrowed pointer, null when the node has another type. Pass a named ref that
// outlives it, not a temporary.
template <class T>
T* as(const ExpressionRef& e)
{
    return dynamic_cast<T*>(e.get());
}

TEST(Conjoin, NullStandsForTrue)
{
    ExpressionRef e(new Constant(1));
    EXPECT_EQ(conjoin(ExpressionRef(), e).get(), e.get());
    EXPECT_EQ(conjoin(e, ExpressionRef()).get(), e.get());
    EXPECT_FALSE(conjoin(ExpressionRef(), ExpressionRef()));
}

TEST(Conjoin, ClockConjunctionsMergeIntoOneNode)
{
    base::ref<ClockExpr> left = clockExpr({{1, 0, 5, false}, {2, 0, 4, true}});
    base::ref<ClockExpr> right = clockExpr({{0, 1, -1, false}});
    left->reads = {5};
    right->reads = {6};
    left->position = SourcePosition{3, 9};
    SymbolicSystem model;
    PooledState state(model.system->newSymbolicState());
    state->federation = model.zone({});
    // This evaluation fills a cache for left's two constraints. The merged node holds three and
    // must not inherit it, which is why its evaluator is expected at First below and reaches
    // Cached only through its own evaluation.
    ASSERT_EQ(left->evaluate(state.get()), 1) << "left has a cache of its own";

    ExpressionRef merged = conjoin(ExpressionRef(left.get()), ExpressionRef(right.get()));
    auto* clock = as<ClockExpr>(merged);
    ASSERT_NE(clock, nullptr);
    EXPECT_NE(clock, left.get());
    ASSERT_EQ(clock->getConstraints().size(), 3u);
    // Bound expressions are shared with the operands, not cloned, and left's come before right's.
    // The reads are united, and the position is the one set on left.
    EXPECT_EQ(clock->getConstraints()[0].bound.get(), left->getConstraints()[0].bound.get());
    EXPECT_EQ(clock->getConstraints()[1].bound.get(), left->getConstraints()[1].bound.get());
    EXPECT_EQ(clock->getConstraints()[2].bound.get(), right->getConstraints()[0].bound.get());
    EXPECT_EQ(clock->reads, (std::set<int32_t>{5, 6}));
    EXPECT_EQ(clock->position, (SourcePosition{3, 9}));
    EXPECT_EQ(left->getConstraints().size(), 2u);
    EXPECT_EQ(right->getConstraints().size(), 1u);

    EXPECT_EQ(clock->getEvaluator(), ClockExpr::Evaluator::First);
    // Evaluating left has already narrowed the federation. Without this reset, two of the three
    // constraints would hold before the merged node applied them.
    state->federation = model.zone({});
    EXPECT_EQ(clock->evaluate(state.get()), 1);
    EXPECT_EQ(clock->getEvaluator(), ClockExpr::Evaluator::Cached);
    EXPECT_TRUE(SymbolicSystem::sameZones(
        *state, {model.zone({{0, 1, -1, false}, {1, 0, 5, false}, {2, 0, 4, true}})}));
}

TEST(Conjoin, AnythingElseGivesAnAndExpr)
{
    // Both nodes say x <= 5, yet they are of different types, so they are joined by a new node and
    // stay unchanged as its operands, in the order given.
    ExpressionRef clock = clockExpr({{1, 0, 5, false}});
    ExpressionRef simple = simpleConstraint(1, 0, 5, false);
    ExpressionRef both = conjoin(clock, simple);
    auto* node = as<AndExpr>(both);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getLeft(), clock.get());
    EXPECT_EQ(node->getRight(), simple.get());
}

TEST(Negation, AClockConjunctionBecomesADisjunctionOfComplements)
{
    // x < 3 && y >= 2
    base::ref<ClockExpr> guard = clockExpr({{1, 0, 3, true}, {0, 2, -2, false}});
    // The second constraint gets a range of several values so that the negation of the range
    // shows: [-5, -2] must become [2, 5], with each end negated and the two swapped.
    Constraint& second = const_cast<Constraint&>(guard->getConstraints()[1]);
    second.low = -5;
    second.high = -2;
    second.reads = {7};

    ExpressionRef negated = guard->negate();
    auto* either = as<OrExpr>(negated);
    ASSERT_NE(either, nullptr);
    auto* left = dynamic_cast<ClockExpr*>(either->getLeft());
    auto* right = dynamic_cast<ClockExpr*>(either->getRight());
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    ASSERT_EQ(left->getConstraints().size(), 1u);
    ASSERT_EQ(right->getConstraints().size(), 1u);

    const Constraint& original = guard->getConstraints()[1];
    // The complement of 0 - y <= -2 is y - 0 < 2: the clocks change sides, strictness flips, and
    // the new bound is a product of -1 and the original bound node, which is shared.
    const Constraint& complement = right->getConstraints()[0];
    EXPECT_EQ(complement.clockI.get(), original.clockJ.get());
    EXPECT_EQ(complement.clockJ.get(), original.clockI.get());
    EXPECT_TRUE(complement.strict);
    auto* product = dynamic_cast<Product*>(complement.bound.get());
    ASSERT_NE(product, nullptr);
    auto* minusOne = dynamic_cast<Constant*>(product->getLeft());
    ASSERT_NE(minusOne, nullptr);
    EXPECT_EQ(minusOne->getValue(), -1);
    EXPECT_EQ(product->getRight(), original.bound.get());
    EXPECT_EQ(complement.clocksI, original.clocksJ);
    EXPECT_EQ(complement.clocksJ, original.clocksI);
    EXPECT_EQ(complement.low, 2);
    EXPECT_EQ(complement.high, 5);
    EXPECT_EQ(complement.reads, (std::set<int32_t>{7}));
    EXPECT_EQ(guard->getConstraints().size(), 2u) << "negation leaves the node as it was";

    // x >= 3 or y < 2 on the box [0, 10] x [0, 10].
    SymbolicSystem model;
    PooledState state(model.system->newSymbolicState());
    state->federation = model.zone({{1, 0, 10, false}, {2, 0, 10, false}});
    // The expected zones overlap where x >= 3 and y < 2. Each operand is applied to the whole box
    // and the results are united, so the disjunction is no partition.
    EXPECT_EQ(negated->evaluate(state.get()), 1);
    EXPECT_TRUE(SymbolicSystem::sameZones(
        *state, {model.zone({{0, 1, -3, false}, {1, 0, 10, false}, {2, 0, 10, false}}),
                 model.zone({{1, 0, 10, false}, {2, 0, 2, true}})}));
}

// Nodes on the deepest path of a chain of Node (OrExpr or AndExpr), walked
// without recursion, and the leaves in order (left before right).
template <class Node = OrExpr>
size_t depthAndLeaves(const Expression* root, std::vector<const Expression*>& leaves)
{
    size_t deepest = 0;
    std::vector<std::pair<const Expression*, size_t>> stack{{root, 1}};
    while (!stack.empty()) {
        const auto [e, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        if (const auto* o = dynamic_cast<const Node*>(e)) {
            // The right operand is pushed first so that the left one is popped first, which yields
            // the leaves from left to right.
            stack.push_back({o->getRight(), depth + 1});
            stack.push_back({o->getLeft(), depth + 1});
        } else {
            leaves.push_back(e);
        }
    }
    return deepest;
}

// Evaluating, negating and freeing a structure recurse once per level: one
// chain per unrolled value overflowed the stack on a query over a few
// hundred thousand values. A fold keeps its terms in order, and beyond one
// link of terms nests links instead of nodes.
TEST(ChainFolds, KeepTheirTermsInOrderAndStayShallow)
{
    // The type of the lambda below cannot be named here, so LINK is read from an instantiation
    // over a function pointer with the same signature.
    constexpr size_t link =
        ChainFold<ExpressionRef (*)(const ExpressionRef&, const ExpressionRef&)>::LINK;
    // The sizes lie on both sides of the step from one chain to several links. With a link of
    // 4096, 200000 terms may nest 4096 + 48 + 1 = 4145 levels deep instead of 200000.
    for (const size_t terms : {size_t(1), size_t(2), link, link + 1, size_t(200000)}) {
        SCOPED_TRACE(terms);
        ChainFold fold([](const ExpressionRef& left, const ExpressionRef& right) {
            return ExpressionRef(new OrExpr(left, right));
        });
        std::vector<ExpressionRef> made;
        for (size_t k = 0; k < terms; ++k) {
            made.emplace_back(new Constant(static_cast<int32_t>(k)));
            fold.add(made.back());
        }
        ExpressionRef folded = fold.take();
        std::vector<const Expression*> leaves;
        const size_t depth = depthAndLeaves(folded.get(), leaves);
        ASSERT_EQ(leaves.size(), terms);
        for (size_t k = 0; k < terms; ++k) ASSERT_EQ(leaves[k], made[k].get()) << k;
        if (terms <= link)
            EXPECT_EQ(depth, terms) << "one chain, as without links";
        else
            EXPECT_LE(depth, link + terms / link + 1);
    }
}

TEST(Negation, ALongClockConjunctionNegatesShallowAndEvaluates)
{
    // x <= 5 + k for k below 200,000: its negation holds where x is above 5.
    base::ref<ClockExpr> all = clockExpr({{1, 0, 5, false}});
    // next is destroyed at the end of each round, so append has to take over its constraint and
    // may not refer to the node.
    for (int32_t k = 1; k < 200000; ++k) {
        ClockExpr next(constraintFrom({1, 0, 5 + k, false}));
        all->append(next);
    }
    ExpressionRef negated = all->negate();
    std::vector<const Expression*> leaves;
    EXPECT_LE(depthAndLeaves(negated.get(), leaves), 4096u + 200000u / 4096u + 1u);
    EXPECT_EQ(leaves.size(), 200000u);

    SymbolicSystem model;
    PooledState state(model.system->newSymbolicState());
    state->federation = model.zone({});
    // The negation offers x > 5 + k for each k, and x > 5 is the weakest of these. The
    // unrestricted zone therefore meets it, while x <= 3 meets none.
    EXPECT_EQ(negated->evaluate(state.get()), 1);
    state->federation = model.zone({{1, 0, 3, false}});
    EXPECT_EQ(negated->evaluate(state.get()), 0);
}

// The structure of an expression: ClockExpr as C[bounds], a
// SimpleConstraintExpr as S<value>, AndExpr as (left & right).
std::string shape(const Expression* e)
{
    // Recurses once per AndExpr level, so it suits short trees; the long tests apply it to single
    // leaves.
    if (e == nullptr) return "null";
    if (const auto* a = dynamic_cast<const AndExpr*>(e))
        return "(" + shape(a->getLeft()) + " & " + shape(a->getRight()) + ")";
    if (const auto* c = dynamic_cast<const ClockExpr*>(e)) {
        std::string text = "C[";
        // The cast is unchecked and needs bounds that are Constant nodes. A complemented
        // constraint has a Product as its bound and must not be passed here.
        for (const Constraint& k : c->getConstraints())
            text += std::to_string(static_cast<const Constant&>(*k.bound).getValue()) + ",";
        return text + "]";
    }
    // The value is printed encoded, so x <= 4 appears as S9, from 2 * 4 + 1.
    if (const auto* s = dynamic_cast<const SimpleConstraintExpr*>(e))
        return "S" + std::to_string(s->getConstraint().value);
    return "?";
}

// A Conjunction builds what conjoin folded over the same terms builds, only
// without copying the merged clock constraints at every term; the terms it
// was given and what it handed out before stay as they were.
TEST(Conjunction, BuildsWhatAFoldByConjoinBuilds)
{
    // c stands for a clock conjunction, s for a simple constraint and - for a null term.
    const char* cases[] = {"",   "c",    "s",   "cc",  "ccc", "cs",
                           "sc", "ccsc", "scc", "c-c", "-",   "csscc"};
    for (const char* terms : cases) {
        SCOPED_TRACE(terms);
        std::vector<ExpressionRef> made;
        for (const char* k = terms; *k != 0; ++k) {
            // The bound is the position of the term, null terms counted, so a lost or swapped term
            // changes the shape: c-c has the bounds 1 and 3 and gives C[1,3,].
            const int32_t bound = static_cast<int32_t>(made.size()) + 1;
            if (*k == 'c') made.push_back(ExpressionRef(clockExpr({{1, 0, bound, false}}).get()));
            if (*k == 's') made.push_back(simpleConstraint(1, 0, bound, false));
            if (*k == '-') made.emplace_back();
        }
        ExpressionRef folded;
        std::vector<std::string> before;
        Conjunction conjunction;
        for (const ExpressionRef& term : made) {
            // The intermediate result is requested after every term, so each add has to carry on
            // correctly although the node built so far has been handed out.
            folded = conjoin(folded, term);
            conjunction.add(term);
            ExpressionRef now = conjunction.current();
            EXPECT_EQ(shape(now.get()), shape(folded.get()));
            before.push_back(shape(now.get()));
        }
        ExpressionRef built = conjunction.take();
        EXPECT_EQ(shape(built.get()), shape(folded.get()));
        for (const ExpressionRef& term : made) {
            // Merging in place into the first clock term would leave it with more than one
            // constraint.
            if (auto* c = dynamic_cast<ClockExpr*>(term.get())) {
                EXPECT_EQ(c->getConstraints().size(), 1u) << "a term is not changed";
            }
        }
    }
}

TEST(Conjunction, SnapshotsStayAsTheyWere)
{
    Conjunction conjunction;
    conjunction.add(ExpressionRef(clockExpr({{1, 0, 1, false}}).get()));
    conjunction.add(ExpressionRef(clockExpr({{1, 0, 2, false}}).get()));
    const ExpressionRef first = conjunction.current();
    conjunction.add(ExpressionRef(clockExpr({{1, 0, 3, false}}).get()));
    const ExpressionRef second = conjunction.current();
    conjunction.add(simpleConstraint(1, 0, 4, false));
    conjunction.add(simpleConstraint(1, 0, 5, false));
    // The shapes are read only after the last add, so a later term written into a node already
    // handed out would show up in first or second.
    EXPECT_EQ(shape(first.get()), "C[1,2,]");
    EXPECT_EQ(shape(second.get()), "C[1,2,3,]");
    EXPECT_EQ(shape(conjunction.take().get()), "((C[1,2,3,] & S9) & S11)");
}

// conjoin copies the merged constraints at every clock term and chains one
// AndExpr per other term: a million-term conjunction was quadratic to build
// and deeper than the stack.
TEST(Conjunction, ALongConjunctionIsLinearAndShallow)
{
    constexpr int32_t terms = 200000;
    Conjunction clocks;
    for (int32_t k = 0; k < terms; ++k)
        clocks.add(ExpressionRef(clockExpr({{1, 0, k, false}}).get()));
    ExpressionRef merged = clocks.take();
    auto* clock = as<ClockExpr>(merged);
    ASSERT_NE(clock, nullptr);
    ASSERT_EQ(clock->getConstraints().size(), static_cast<size_t>(terms));
    EXPECT_EQ(static_cast<const Constant&>(*clock->getConstraints().back().bound).getValue(),
              terms - 1);

    Conjunction mixed;
    // x <= 400000 is followed by x >= k for k from 0 to 199999: one clock term and 200000 simple
    // ones, hence terms + 1 leaves. The nesting may reach 4096 + 48 + 2 levels.
    mixed.add(ExpressionRef(clockExpr({{1, 0, 2 * terms, false}}).get()));
    for (int32_t k = 0; k < terms; ++k) mixed.add(simpleConstraint(0, 1, -k, false));
    ExpressionRef chain = mixed.take();
    std::vector<const Expression*> leaves;
    const size_t deepest = depthAndLeaves<AndExpr>(chain.get(), leaves);
    ASSERT_EQ(leaves.size(), static_cast<size_t>(terms) + 1);
    EXPECT_LE(deepest, 4096u + terms / 4096u + 2u);
    EXPECT_EQ(shape(leaves[1]), "S1");
    EXPECT_EQ(shape(leaves.back()), shape(simpleConstraint(0, 1, -(terms - 1), false).get()));

    // x >= terms - 1 and x <= 2 terms; evaluated and freed without deep
    // recursion.
    SymbolicSystem model;
    PooledState state(model.system->newSymbolicState());
    state->federation = model.zone({});
    EXPECT_EQ(chain->evaluate(state.get()), 1);
    EXPECT_TRUE(SymbolicSystem::sameZones(
        *state, {model.zone({{0, 1, -(terms - 1), false}, {1, 0, 2 * terms, false}})}));
}

// An unrolled exists of clock comparisons is a fold of OrExpr; its negation
// is one conjunction of the complements, in order, which the negation of
// each link took over by copying everything before it.
TEST(Negation, ALongDisjunctionOfClockComparisonsNegatesIntoOneNode)
{
    constexpr int32_t terms = 100000;
    ChainFold fold([](const ExpressionRef& left, const ExpressionRef& right) {
        return ExpressionRef(new OrExpr(left, right));
    });
    std::vector<base::ref<ClockExpr>> made;
    for (int32_t k = 0; k < terms; ++k) {
        made.push_back(clockExpr({{0, 1, -(k + 2), true}})); // x > k + 2
        fold.add(ExpressionRef(made.back().get()));
    }
    ExpressionRef disjunction = fold.take();
    ExpressionRef negated = disjunction->negate();
    auto* all = as<ClockExpr>(negated);
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->getConstraints().size(), static_cast<size_t>(terms));
    // 4095 and 4096 lie on either side of a link boundary, where a mistake in the order would
    // show. The right factor of each complemented bound must be the bound node of the term at the
    // same index, which ties position to term.
    for (int32_t k : {0, 1, 4095, 4096, terms - 1}) {
        const Constraint& c = all->getConstraints()[static_cast<size_t>(k)];
        auto* product = dynamic_cast<Product*>(c.bound.get());
        ASSERT_NE(product, nullptr);
        EXPECT_EQ(product->getRight(),
                  made[static_cast<size_t>(k)]->getConstraints()[0].bound.get())
            << k;
    }
    for (const base::ref<ClockExpr>& term : made) ASSERT_EQ(term->getConstraints().size(), 1u);

    // x <= 2 everywhere it holds.
    SymbolicSystem model;
    PooledState state(model.system->newSymbolicState());
    state->federation = model.zone({});
    // The negation requires x <= k + 2 for every k, and k = 0 gives the tightest of these bounds.
    EXPECT_EQ(negated->evaluate(state.get()), 1);
    EXPECT_TRUE(SymbolicSystem::sameZones(*state, {model.zone({{1, 0, 2, false}})}));
}

TEST(Negation, ASimpleConstraintIsComplemented)
{
    // 10 encodes x < 5. Its complement x >= 5 is 0 - x <= -5, encoded 2 * -5 + 1 = -9, so a value
    // v becomes 1 - v and the clocks swap.
    ExpressionRef below5(new SimpleConstraintExpr({1, 0, 10}));
    ExpressionRef negated = below5->negate();
    auto* complement = as<SimpleConstraintExpr>(negated);
    ASSERT_NE(complement, nullptr);
    EXPECT_EQ(complement->getConstraint().i, 0u);
    EXPECT_EQ(complement->getConstraint().j, 1u);
    EXPECT_EQ(complement->getConstraint().value, -9);
}

TEST(Negation, ADisjunctionOfSingleClockConstraintsBecomesOneClockExpr)
{
    // x < 2 or x > 5 negates to x >= 2 and x <= 5, the zone expected below.
    ExpressionRef either(new OrExpr(clockExpr({{1, 0, 2, true}}), clockExpr({{0, 1, -5, true}})));
    ExpressionRef negated = either->negate();
    auto* clock = as<ClockExpr>(negated);
    ASSERT_NE(clock, nullptr);
    ASSERT_EQ(clock->getConstraints().size(), 2u);

    SymbolicSystem model;
    PooledState state(model.system->newSymbolicState());
    state->federation = model.zone({});
    EXPECT_EQ(clock->evaluate(state.get()), 1);
    EXPECT_TRUE(
        SymbolicSystem::sameZones(*state, {model.zone({{0, 1, -2, false}, {1, 0, 5, false}})}));

    // Negating the merged node splits it again, with one ClockExpr for each of its two
    // constraints.
    ExpressionRef again = negated->negate();
    auto* disjunction = as<OrExpr>(again);
    ASSERT_NE(disjunction, nullptr);
    EXPECT_NE(dynamic_cast<ClockExpr*>(disjunction->getLeft()), nullptr);
    EXPECT_NE(dynamic_cast<ClockExpr*>(disjunction->getRight()), nullptr);
}

TEST(Negation, ConjunctionsAndDoubleComparisons)
{
    ExpressionRef both(
        new AndExpr(simpleConstraint(1, 0, 2, true), simpleConstraint(2, 0, 3, false)));
    ExpressionRef negated = both->negate();
    auto* either = as<OrExpr>(negated);
    ASSERT_NE(either, nullptr);
    auto* left = dynamic_cast<SimpleConstraintExpr*>(either->getLeft());
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->getConstraint().j, 1u) << "left is negated into the left operand";

    ExpressionRef i(new Constant(1)), j(new Constant(2)), value(new DoubleConstant(1.5));
    // The complement of i - j < 1.5 is j - i <= -1.5. The value node is shared and still holds
    // 1.5, so the negated flag has to carry the sign, while the clocks swap and strictness flips.
    ExpressionRef compare(new DoubleClockExpr(i, j, value, true, false));
    ExpressionRef negatedCompare = compare->negate();
    auto* flipped = as<DoubleClockExpr>(negatedCompare);
    ASSERT_NE(flipped, nullptr);
    EXPECT_EQ(flipped->getClockI(), j.get());
    EXPECT_EQ(flipped->getClockJ(), i.get());
    EXPECT_EQ(flipped->getValue(), value.get());
    EXPECT_FALSE(flipped->isStrict());
    EXPECT_TRUE(flipped->isNegated());
}

} // namespace
