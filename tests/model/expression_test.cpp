/*
 * Builds small expression trees, evaluates them against a recording state and checks values, order
 * and side effects. Integer results are returned, while floating-point ones are left in the
 * state's result register. Nodes are counted references, so tests also check when operands are
 * released, both after a refused construction and when a root goes away. Probe logs evaluation and
 * destruction, and Recorder logs visits, which makes the order of each visible. Other tests cover
 * the shared id sets, the foreach and sum expressions that bind a variable, and the conversion of
 * doubles to integers.
 */
#include "model/expression.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <cmath>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "model/variable.h"
#include "modellib/records.h"
#include "test_state.h"

namespace {

// A leaf that logs its evaluations and can claim to be non-trivial.
class Probe : public TrivialExpression {
public:
    // The log may be null, which silences the probe. Otherwise it must outlive the probe, because
    // the destructor writes to it too, so tests declare the log first. Passing false for isTrivial
    // makes an operand that the ordinary nodes refuse.
    Probe(std::vector<std::string>* log, std::string tag, int32_t value, bool isTrivial = true)
        : log(log), tag(std::move(tag)), value(value)
    {
        // Set in the body because the field belongs to the base class and cannot appear in this
        // initialiser list.
        trivial = isTrivial;
    }
    ~Probe() override
    {
        // The "~" tells a release from an evaluation in the same log.
        if (log) log->push_back("~" + tag);
    }
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState*) override
    {
        if (log) log->push_back(tag);
        return value;
    }

private:
    std::vector<std::string>* log;
    std::string tag;
    int32_t value;
};

// Writes its value into the result register, as a floating-point body does.
class Half : public TrivialExpression {
public:
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override
    {
        // Adds instead of assigning, so anything left in the register shows up in the result.
        // Starting from 10 it would leave 10.5, and from a cleared register 0.5. The returned 0
        // carries no result.
        state->resultRegister += 0.5;
        return 0;
    }
};

// Overrides the visits of four node kinds. The others, DoubleConstant among them, leave no entry
// in seen, and the expected lists below depend on that.
class Recorder : public ExpressionVisitor {
public:
    void visitProduct(Product*) override { seen.push_back("product"); }
    void visitComma(CommaExpression*) override { seen.push_back("comma"); }
    void visitConstant(Constant* c) override
    {
        seen.push_back("constant " + std::to_string(c->getValue()));
    }
    void visitNot(NotExpression*) override { seen.push_back("not"); }
    std::vector<std::string> seen;
};

ExpressionRef constant(int32_t v) { return ExpressionRef(new Constant(v)); }

TEST(Expression, ConstantsEvaluateAndAreConstant)
{
    RecordingState s(0, 0, 0);
    ExpressionRef c = constant(-7);
    EXPECT_EQ(c->evaluate(&s), -7);
    EXPECT_TRUE(c->isConstant());
    EXPECT_TRUE(c->trivial);
    EXPECT_TRUE(c->convex);
    EXPECT_FALSE(c->usesClocks);
    EXPECT_FALSE(c->floatResult);
    EXPECT_EQ(c->position, SourcePosition());
    EXPECT_EQ(c->position.end, 2147483647);

    ExpressionRef d(new DoubleConstant(2.5));
    // A value unlike the expected one goes in first, so that the check cannot pass on what was
    // there already. The constant returns 0 and puts 2.5 into the register.
    s.resultRegister = -1.0;
    EXPECT_EQ(d->evaluate(&s), 0);
    EXPECT_EQ(s.resultRegister, 2.5);
    EXPECT_TRUE(d->isConstant());

    Recorder r;
    d->accept(r);
    EXPECT_TRUE(r.seen.empty());
}

// Negating a negation unwraps it instead of adding a second layer. The operand comes back as the
// same object, so the result keeps its own value: here it evaluates to 3, where a double logical
// negation would give 1. Both count as true.
TEST(Expression, NegatingANegationGivesBackTheSameOperand)
{
    RecordingState s(0, 0, 0);
    ExpressionRef c = constant(3);
    ExpressionRef n = c->negate();
    ASSERT_NE(dynamic_cast<NotExpression*>(n.get()), nullptr);
    EXPECT_EQ(n->evaluate(&s), 0);
    // A negation does not count as constant even when its operand is one.
    EXPECT_FALSE(n->isConstant());
    EXPECT_EQ(n->negate().get(), c.get());

    // These kinds have no shortcut for negation, so each gets wrapped in a new NotExpression that
    // holds the original as its operand.
    for (ExpressionRef other : {ExpressionRef(new DoubleConstant(1.0)),
                                ExpressionRef(new Product(constant(2), constant(0))),
                                ExpressionRef(new CommaExpression(constant(1), constant(0)))}) {
        ExpressionRef neg = other->negate();
        auto* asNot = dynamic_cast<NotExpression*>(neg.get());
        ASSERT_NE(asNot, nullptr);
        EXPECT_EQ(asNot->getOperand(), other.get());
        EXPECT_NE(neg.get(), other.get());
    }
    EXPECT_EQ(ExpressionRef(new NotExpression(constant(0)))->evaluate(&s), 1);
}

TEST(Expression, ProductWrapsInThirtyTwoBitsAndEvaluatesLeftFirst)
{
    RecordingState s(0, 0, 0);
    struct Case {
        int32_t l, r, expected;
    };
    // Results are the low 32 bits of the exact product, read as signed. 65536 squared is 2^32 and
    // leaves 0. 46341 is the smallest number whose square, 2147488281, exceeds the int range, and
    // taking 2^32 away gives -2147479015. Plain signed multiplication would be undefined in C++
    // for the overflowing cases.
    const Case cases[] = {{65536, 65536, 0},
                          {INT32_MIN, -1, INT32_MIN},
                          {INT32_MAX, 2, -2},
                          {-3, 7, -21},
                          {46341, 46341, -2147479015}};
    for (const Case& c : cases) {
        EXPECT_EQ(Product(constant(c.l), constant(c.r)).evaluate(&s), c.expected)
            << c.l << " * " << c.r;
    }

    std::vector<std::string> log;
    // C++ does not fix the order in which the operands of * are evaluated, so left before right is
    // a promise Product has to keep by itself. It matters once an operand has side effects.
    ExpressionRef p(new Product(ExpressionRef(new Probe(&log, "left", 2)),
                                ExpressionRef(new Probe(&log, "right", 3))));
    EXPECT_EQ(p->evaluate(&s), 6);
    EXPECT_EQ(log, (std::vector<std::string>{"left", "right"}));
    p.reset();
}

TEST(Expression, CommaEvaluatesBothAndUnitesTheSets)
{
    RecordingState s(0, 0, 0);
    std::vector<std::string> log;
    ExpressionRef first(new Probe(nullptr, "a", 5));
    // The sets are filled before any parent is built, because the parents unite them on
    // construction: joined and product are read below without having been evaluated. Id 2 is in
    // both read sets and must appear once.
    first->reads = {1, 2};
    first->writes = {7};
    ExpressionRef second(new Probe(&log, "b", 9));
    second->reads = {2, 3};
    second->writes = {8};
    // Uses another probe tagged "a", one with a log, since first is silent and serves for the sets
    // alone.
    ExpressionRef comma(new CommaExpression(ExpressionRef(new Probe(&log, "a", 5)), second));
    EXPECT_EQ(comma->evaluate(&s), 9);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));

    CommaExpression joined(first, second);
    EXPECT_EQ(joined.reads, (std::set<int32_t>{1, 2, 3}));
    EXPECT_EQ(joined.writes, (std::set<int32_t>{7, 8}));
    Product product(first, second);
    EXPECT_EQ(product.reads, (std::set<int32_t>{1, 2, 3}));
    EXPECT_EQ(product.writes, (std::set<int32_t>{7, 8}));
    NotExpression negation(first);
    EXPECT_EQ(negation.reads, first->reads);
    EXPECT_EQ(negation.writes, first->writes);
}

// Copies share one set until one of them changes; the change is the
// changed copy's alone, and an empty set holds nothing.
TEST(Expression, IdSetCopiesShareUntilOneChanges)
{
    // Inserting 1 again changes nothing and so must not cost b its share, whereas inserting 2
    // does. From then on a and b grow apart: the 4 and 5 added to a later do not reach b.
    IdSet a = {3, 1};
    IdSet b = a;
    EXPECT_TRUE(b.sharesWith(a));
    b.insert(1);
    EXPECT_TRUE(b.sharesWith(a));
    b.insert(2);
    EXPECT_FALSE(b.sharesWith(a));
    EXPECT_EQ(a, (std::set<int32_t>{1, 3}));
    EXPECT_EQ(b, (std::set<int32_t>{1, 2, 3}));
    const std::vector<int32_t> more = {5, 4};
    a.insert(more.begin(), more.end());
    EXPECT_EQ(a, (std::set<int32_t>{1, 3, 4, 5}));
    EXPECT_EQ(b, (std::set<int32_t>{1, 2, 3}));
    EXPECT_EQ(b.count(2), 1u);
    EXPECT_EQ(b.size(), 3u);

    // An empty standard set, a default IdSet and a cleared one have to be alike. Each must be
    // usable as a start for further inserts.
    IdSet none = std::set<int32_t>{};
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_EQ(none, IdSet());
    none.insert(7);
    EXPECT_EQ(none, (std::set<int32_t>{7}));
    none.clear();
    EXPECT_TRUE(none.empty());
}

// A set of one id (every variable's own read set) is kept in the handle;
// it answers as the set holding that id, before and after a reader asks for
// the set itself, and grows into a shared set like any other.
TEST(Expression, IdSetOfOneIdAnswersAsTheSet)
{
    // Inserting the id it already holds must leave the size at 1 and not turn the set into a
    // larger one.
    IdSet one;
    one.insert(7);
    IdSet copy = one;
    EXPECT_TRUE(copy.sharesWith(one));
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one.size(), 1u);
    EXPECT_EQ(one.count(7), 1u);
    EXPECT_EQ(one.count(8), 0u);
    one.insert(7);
    EXPECT_EQ(one.size(), 1u);

    // Same size but another id, so a comparison that looked at sizes alone would wrongly call the
    // two equal. The next checks compare a set grown by insert with one built from a list, from
    // either side.
    IdSet other;
    other.insert(8);
    EXPECT_FALSE(one == other);
    EXPECT_EQ(one, IdSet({7}));
    EXPECT_EQ(IdSet({7}), one);

    // Reading the set gives the id; the copy still answers alike.
    EXPECT_EQ(one.get(), (std::set<int32_t>{7}));
    EXPECT_EQ(*one.find(7), 7);
    EXPECT_EQ(copy, one);
    // Goes through the iterators of the copy, which must work although get was called on one and
    // not on copy.
    EXPECT_EQ(std::vector<int32_t>(copy.begin(), copy.end()), std::vector<int32_t>{7});

    // A second id makes it a set of two; the copy keeps one.
    copy.insert(-3);
    EXPECT_EQ(copy, (std::set<int32_t>{-3, 7}));
    EXPECT_EQ(one, (std::set<int32_t>{7}));
    IdSet negative;
    negative.insert(-5);
    EXPECT_EQ(negative, (std::set<int32_t>{-5}));
    // Adding a range has to work on a set that still holds its single id, and must keep that id
    // beside the new one.
    negative.insert(other.begin(), other.end());
    EXPECT_EQ(negative, (std::set<int32_t>{-5, 8}));

    IdSet moved = std::move(other);
    EXPECT_EQ(moved, (std::set<int32_t>{8}));
    // Assigns over a set that already holds 8, which has to be replaced and not joined. Clearing
    // moved afterwards must leave one as it was.
    moved = one;
    EXPECT_EQ(moved, (std::set<int32_t>{7}));
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(one.count(7), 1u);
}

// A refused construction must give back the references it took. A count of 1 after each attempt
// means that nothing but the local variable still holds the operand.
TEST(Expression, NonTrivialOperandsAreRefusedAndKeepTheirReferences)
{
    ExpressionRef clocky(new Probe(nullptr, "c", 1, false));
    ExpressionRef plain = constant(1);
    struct Case {
        const char* message;
        std::function<void()> build;
    };
    // The two-operand kinds are tried with the bad operand on either side, so a check of one side
    // alone would be noticed. A null operand is refused with the same message as a non-trivial
    // one. That last case needs braces, since with parentheses C++ would read the line as a
    // function declaration.
    const Case cases[] = {
        {"NotExpression used with non-trivial expression.", [&] { NotExpression n(clocky); }},
        {"CommaExpression used with non-trivial expressions.",
         [&] { CommaExpression c(clocky, plain); }},
        {"CommaExpression used with non-trivial expressions.",
         [&] { CommaExpression c(plain, clocky); }},
        {"Product used with non-trivial expressions.", [&] { Product p(clocky, plain); }},
        {"Product used with non-trivial expressions.", [&] { Product p(plain, clocky); }},
        {"NotExpression used with non-trivial expression.",
         [&] { NotExpression n{ExpressionRef()}; }},
    };
    for (const Case& c : cases) {
        try {
            c.build();
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(clocky->getRefCount(), 1);
        EXPECT_EQ(plain->getRefCount(), 1);
    }
}

// Operands come before the node that holds them, left before right. The constant 1.5 leaves no
// entry in the recorder, so the inner product is preceded by "constant 3" alone.
TEST(Expression, VisitorsSeeTreesInPostOrder)
{
    ExpressionRef tree(new Product(ExpressionRef(new CommaExpression(constant(1), constant(2))),
                                   ExpressionRef(new NotExpression(ExpressionRef(new Product(
                                       ExpressionRef(new DoubleConstant(1.5)), constant(3)))))));
    Recorder r;
    tree->accept(r);
    EXPECT_EQ(r.seen, (std::vector<std::string>{"constant 1", "constant 2", "comma", "constant 3",
                                                "product", "not", "product"}));
}

TEST(Expression, TreesAreFreedBottomUpWhenTheRootIsReleased)
{
    std::vector<std::string> log;
    ExpressionRef shared(new Probe(&log, "shared", 1));
    {
        // Releasing root frees the comma, the negation under it and the probe "only". The shared
        // probe has to survive, because shared and other still refer to it, and the log therefore
        // holds one entry.
        ExpressionRef root(new CommaExpression(ExpressionRef(new Probe(&log, "only", 1)),
                                               ExpressionRef(new NotExpression(shared))));
        ExpressionRef other(new NotExpression(shared));
        root.reset();
        EXPECT_EQ(log, (std::vector<std::string>{"~only"}));
    }
    // The block has ended and other is gone with it, which leaves the local reference as the last
    // one.
    EXPECT_EQ(shared->getRefCount(), 1);
    shared.reset();
    EXPECT_EQ(log.back(), "~shared");
}

TEST(Expression, TreesAsDeepAsTheModelLibraryAllowsAreWalkedAndFreed)
{
    // The model library refuses expressions nested deeper than 2000; a tree
    // compiled from one may double that through negations.
    RecordingState s(0, 0, 0);
    Recorder r;
    ExpressionRef e = constant(0);
    // Each round adds a product, a constant 1 and a negation, so three visits per round plus the
    // first constant make 12001. The value flips between 0 and 1 each time, and after an even
    // number of rounds it is 0 again.
    for (int i = 0; i < 4000; ++i)
        e = ExpressionRef(new NotExpression(ExpressionRef(new Product(e, constant(1)))));
    EXPECT_EQ(e->evaluate(&s), 0);
    e->accept(r);
    EXPECT_EQ(r.seen.size(), 1u + 4000u * 3u);
    // The tree is about 8000 levels deep here. Releasing the root has to free them all without
    // running out of stack.
    e.reset();
}

// The base class offers these four calls for each expression, but answers them with Bug unless a
// foreach overrides them. Callers have to ask isForeach first.
TEST(Expression, ForeachAccessorsBelongToForeachOnly)
{
    ExpressionRef c = constant(1);
    for (auto call : std::vector<std::function<void()>>{
             [&] { c->setVal(1); }, [&] { c->getForeachVariable(); },
             [&] { c->getForeachTemplate(); }, [&] { c->getForeachName(); }}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), "Should not be called on normal expressions");
        }
    }
    EXPECT_FALSE(c->isForeach());
}

// A foreach is handed one value by setVal and uses it up in the next evaluation. It writes the
// value to the bound variable, runs the body and forgets the value again.
TEST(Expression, ForeachConsumesOneSetValPerEvaluation)
{
    RecordingState s(0, 0, 2);
    // The last argument, 1, is the slot in the state's integer values where the bound value is
    // looked up below.
    base::ref<Variable> bound(new StateVariable(-1, -1, 100, "FOREACH", 1));
    std::vector<std::string> log;
    base::ref<ForeachExpr> each(
        new ForeachExpr("x > 1", 3, bound.get(), ExpressionRef(new Probe(&log, "body", 0))));

    EXPECT_TRUE(each->isForeach());
    EXPECT_FALSE(each->trivial);
    EXPECT_FALSE(each->convex);
    EXPECT_EQ(each->getForeachVariable(), bound.get());
    EXPECT_EQ(each->getForeachTemplate(), 3);
    EXPECT_EQ(each->getForeachName(), "x > 1");
    // Unlike the ordinary nodes it is not wrapped when negated, but returns itself.
    EXPECT_EQ(each->negate().get(), each.get());

    try {
        each->evaluate(&s);
        FAIL() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Evaluate called before setVal");
    }
    each->setVal(7);
    // The body returns 0, yet the result is 1, so the body's value is not what evaluate returns.
    EXPECT_EQ(each->evaluate(&s), 1);
    EXPECT_EQ(s.getIntValues()[1], 7);
    EXPECT_EQ(log, (std::vector<std::string>{"body"}));
    // The current value is back at -1 after the evaluation. The second evaluate therefore throws
    // before it reaches the body, and the log still has one entry.
    EXPECT_EQ(each->getCurrentValue(), -1);
    EXPECT_THROW(each->evaluate(&s), Bug);
    EXPECT_EQ(log.size(), 1u);

    Recorder r;
    each->accept(r);
    EXPECT_TRUE(r.seen.empty());
}

TEST(Expression, DynamicSumNeedsAConcreteStateAndCannotBeNegated)
{
    RecordingState s(0, 0, 1);
    VORN::tmpldecl_t templ;
    // The sum keeps a pointer to this object and takes its template index from it, so templ has to
    // stay alive as long as sum is used.
    templ.dynamicIndex = 2;
    base::ref<Variable> bound(new StateVariable(-1, -1, 100, "SUM", 0));
    base::ref<DynamicSumExpression> sum(
        new DynamicSumExpression(&templ, ExpressionRef(new Half()), bound.get()));
    EXPECT_FALSE(sum->trivial);
    EXPECT_FALSE(sum->convex);
    EXPECT_TRUE(sum->floatResult);
    EXPECT_EQ(sum->getTemplateIndex(), 2);
    EXPECT_EQ(sum->getTemplate(), &templ);

    // The recording state is not of the kind evaluate needs in order to find the instances, so the
    // call ends in Bug. The adding itself is tested through sumOver, which is given the instances
    // directly.
    try {
        sum->evaluate(&s);
        FAIL() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "DynamicSumExpression needs a concrete state");
    }
    try {
        sum->negate();
        FAIL() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Cannot negate a dynamic sum expression");
    }
}

// Each instance number is written to the bound variable, the body runs, and what it left in the
// register is added up. Three instances at 0.5 give 1.5 in the register, and the integer result is
// that sum cut to 1. The variable still holds 6, the last instance, afterwards.
TEST(Expression, DynamicSumAddsWhatTheBodyLeavesPerInstance)
{
    RecordingState s(0, 0, 1);
    VORN::tmpldecl_t templ;
    base::ref<Variable> bound(new StateVariable(-1, -1, 100, "SUM", 0));
    DynamicSumExpression sum(&templ, ExpressionRef(new Half()), bound.get());

    s.resultRegister = 10.0; // cleared before each instance
    EXPECT_EQ(sum.sumOver(&s, {4, 5, 6}), 1);
    EXPECT_EQ(s.resultRegister, 1.5);
    EXPECT_EQ(s.getIntValues()[0], 6);
    // One begin and one end per instance, so the calls stay paired.
    EXPECT_EQ(s.beginCalls, 3);
    EXPECT_EQ(s.endCalls, 3);

    // Without instances the sum is 0, and the register must be overwritten too, as it still held
    // 1.5 from the call before.
    EXPECT_EQ(sum.sumOver(&s, {}), 0);
    EXPECT_EQ(s.resultRegister, 0.0);
}

TEST(Expression, DoubleToIntConversionFollowsTheWrappingRules)
{
    struct Case {
        double value;
        int32_t expected;
    };
    // The fraction is dropped towards zero before the range is checked, so 2147483647.9 still fits
    // and gives INT32_MAX. Whatever lies outside gives INT32_MIN on both sides, and so do NaN and
    // infinity; 1e10 is not capped at the maximum. A plain cast of such values is undefined in
    // C++.
    const Case cases[] = {{2.9, 2},
                          {-2.9, -2},
                          {2147483647.9, INT32_MAX},
                          {-2147483648.9, INT32_MIN},
                          {2147483648.0, INT32_MIN},
                          {1e10, INT32_MIN},
                          {-1e10, INT32_MIN},
                          {NAN, INT32_MIN},
                          {INFINITY, INT32_MIN},
                          {-0.5, 0}};
    for (const Case& c : cases) EXPECT_EQ(truncateToInt(c.value), c.expected) << c.value;
    EXPECT_EQ(wrapAdd(INT32_MAX, 1), INT32_MIN);
}

} // namespace
