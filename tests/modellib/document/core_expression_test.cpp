// Expression nodes: operand counts, structural equality, symbols of lvalues,
// copies and substitutions, and the dynamic, clock and floating-point tests.

#include <gtest/gtest.h>

#include "doc_fixture.h"
#include "modellib/expression.h"

using namespace VORN;
using K = nodekind_t;

namespace {

using docfix::bin;
using docfix::leaf;
using docfix::num;
using docfix::un;

expression_t ident(const symref_t& s) { return expression_t::createIdentifier(s); }

class CoreExpression : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration, so the scope must stay above the
    // symbols added to it. GoogleTest builds a new fixture for each test, so symbols that a test
    // adds to this scope do not reach the others.
    scope_t global = scope_t::createRoot();
    symref_t a = global.addSymbol("a", type_t::createArray(leaf(K::INT), leaf(K::INT)));
    symref_t i = global.addSymbol("i", leaf(K::INT));
    symref_t x = global.addSymbol("x", leaf(K::INT));
    symref_t y = global.addSymbol("y", leaf(K::INT));
    symref_t c = global.addSymbol("c", leaf(K::BOOL));
    symref_t t = global.addSymbol("t", leaf(K::CLOCK));
    symref_t d = global.addSymbol("d", leaf(K::DOUBLE));
};

TEST_F(CoreExpression, OperandCountsFollowTheKind)
{
    EXPECT_EQ(0u, expression_t().getSize());
    EXPECT_EQ(2u, bin(K::PLUS, num(1), num(2)).getSize());
    // Counted kinds read the count stored by createNary.
    EXPECT_EQ(3u, expression_t::createNary(K::FUNCALL, {ident(x), num(1), num(2)}).getSize());
    EXPECT_EQ(0u, expression_t::createNary(K::LIST, {}).getSize());
    // Fixed kinds ignore the stored operand vector.
    EXPECT_EQ(0u, un(K::PROCESSVAR, ident(x)).getSize());
    // create makes a node without operands, yet the count is 5, because for these kinds it follows
    // from the kind alone. A size read from such a node therefore does not prove that its operands
    // are there.
    EXPECT_EQ(5u, expression_t::create(K::PROBA_BOX).getSize());
    EXPECT_EQ(8u, expression_t::create(K::PROBA_CMP).getSize());
    EXPECT_EQ(4u, expression_t::create(K::MITL_UNTIL).getSize());
    EXPECT_EQ(3u, expression_t::create(K::FOREACH_DYNAMIC).getSize());
    EXPECT_EQ(0u, expression_t::create(K::DYNAMIC_SUM_TYPE).getSize());
    // A number that is no kind at all counts as having no operands and does not throw.
    EXPECT_EQ(0u, expression_t::create(static_cast<K>(999)).getSize());
}

TEST_F(CoreExpression, FactoriesSetKindValueAndType)
{
    expression_t k = num(42);
    EXPECT_EQ(K::CONSTANT, k.getKind());
    EXPECT_EQ(42, k.getValue());
    EXPECT_TRUE(k.getType().is(K::INT));
    EXPECT_EQ(srcspan_t(0, INT_MAX), k.getType().getPosition());

    expression_t dbl = expression_t::createDouble(2.25, srcspan_t(3, 7));
    EXPECT_EQ(2.25, dbl.getDoubleValue());
    EXPECT_TRUE(dbl.getType().is(K::DOUBLE));
    EXPECT_EQ(srcspan_t(3, 7), dbl.getPosition());

    EXPECT_TRUE(expression_t::createExit().getType().is(K::VOID));
    EXPECT_TRUE(expression_t::createDeadlock().getType().is(K::CONSTRAINT));
    EXPECT_EQ(x.getType(), ident(x).getType());
    // The type of an identifier comes from its symbol, so an empty symbol leaves it unknown.
    EXPECT_TRUE(ident(symref_t()).getType().isUnknown());
    EXPECT_EQ(1, expression_t::createSync(ident(x), 1).getSync());
    EXPECT_EQ(2, expression_t::createDot(ident(x), 2).getIndex());
    EXPECT_EQ(srcspan_t(), expression_t::create(K::PLUS).getPosition());
}

// getValue looks at the type before it hands out the stored number. The same node holding 7 reads
// as 1 while it is typed bool and as 7 again once it is a const int. Changing a constant's type
// can thus change the value that callers see.
TEST_F(CoreExpression, ValueOfNonIntegerTypesIsNormalised)
{
    expression_t b = num(7);
    b.setType(leaf(K::BOOL));
    EXPECT_EQ(1, b.getValue());
    b.setType(type_t::createPrefix(leaf(K::INT), K::CONSTANT));
    EXPECT_EQ(7, b.getValue()); // int seen through the const prefix
    expression_t untyped = expression_t::create(K::CONSTANT);
    EXPECT_EQ(0, untyped.getValue());
}

// equal compares two trees by kind, operands, constant values and symbols, while == asks whether
// both handles refer to the same node. Code that looks for the same formula needs equal, as two
// separately built copies of x + 1 are never ==.
TEST_F(CoreExpression, StructuralEquality)
{
    expression_t sum1 = bin(K::PLUS, ident(x), num(1));
    expression_t sum2 = bin(K::PLUS, ident(x), num(1));
    EXPECT_TRUE(sum1.equal(sum2));
    EXPECT_FALSE(sum1 == sum2); // identity differs
    EXPECT_FALSE(sum1.equal(bin(K::PLUS, ident(y), num(1))));
    EXPECT_FALSE(sum1.equal(bin(K::MINUS, ident(x), num(1))));
    EXPECT_FALSE(sum1.equal(bin(K::PLUS, ident(x), num(2))));
    EXPECT_FALSE(sum1.equal(un(K::UNARY_MINUS, ident(x))));

    // Same name, different symbol.
    scope_t other = scope_t::createRoot();
    symref_t x2 = other.addSymbol("x", leaf(K::INT));
    EXPECT_FALSE(ident(x).equal(ident(x2)));

    // Types are not compared.
    expression_t boolOne = num(1);
    boolOne.setType(leaf(K::BOOL));
    EXPECT_TRUE(num(1).equal(boolOne));

    EXPECT_TRUE(expression_t().equal(expression_t()));
    EXPECT_FALSE(expression_t().equal(num(1)));
    EXPECT_FALSE(num(1).equal(expression_t()));

    // Double constants compare by value, not by the low half of their bits.
    EXPECT_FALSE(expression_t::createDouble(1.5).equal(expression_t::createDouble(2.5)));
    EXPECT_TRUE(expression_t::createDouble(1.5).equal(expression_t::createDouble(1.5)));
    // The two zeros differ in their sign bit but are equal as numbers, so a comparison of raw bits
    // would fail here.
    EXPECT_TRUE(expression_t::createDouble(0.0).equal(expression_t::createDouble(-0.0)));
    // Equality crosses the constant types: the double 3.0 matches the integer 3.
    EXPECT_TRUE(expression_t::createDouble(3.0).equal(num(3)));
    // The low 32 bits of the double 1.0 are all zero, so a comparison reading only that half would
    // take it for the integer 0.
    EXPECT_FALSE(expression_t::createDouble(1.0).equal(num(0)));
    EXPECT_FALSE(bin(K::PLUS, ident(d), expression_t::createDouble(0.5))
                     .equal(bin(K::PLUS, ident(d), expression_t::createDouble(0.25))));
}

TEST_F(CoreExpression, IdentityOrder)
{
    expression_t e1 = num(1), e2 = num(2);
    // Which node comes first is not fixed, so the test asks only that exactly one of the two
    // directions holds.
    EXPECT_NE(e1 < e2, e2 < e1);
    EXPECT_FALSE(e1 < e1);
    // Between an empty expression and a node neither direction holds, so < alone cannot tell the
    // two apart.
    EXPECT_FALSE(expression_t() < e1);
    EXPECT_FALSE(e1 < expression_t());
    EXPECT_TRUE(expression_t() == expression_t());
}

// getSymbol follows the operand that names the storage. That is the left side of an assignment,
// the base of a subscript or member, the right side of a comma and the callee of a call. A
// conditional has two candidates and reports only the first branch, here x and not y. Forms that
// yield a plain value, such as a sum or a postfix increment, give an empty symbol.
TEST_F(CoreExpression, SymbolOfLvalues)
{
    struct Case {
        const char* name;
        expression_t expr;
        symref_t symbol;
    } cases[] = {
        {"identifier", ident(x), x},
        {"assignment to element", bin(K::ASSIGN, bin(K::ARRAY, ident(a), ident(i)), num(3)), a},
        {"compound assignment", bin(K::ASSIGN_XOR, ident(y), num(3)), y},
        {"conditional", expression_t::createTernary(K::INLINE_IF, ident(c), ident(x), ident(y)), x},
        {"comma", bin(K::COMMA, ident(x), ident(y)), y},
        {"pre increment", un(K::PRE_INCREMENT, ident(x)), x},
        {"pre decrement", un(K::PRE_DECREMENT, ident(x)), x},
        {"post increment", un(K::POST_INCREMENT, ident(x)), symref_t()},
        {"post decrement", un(K::POST_DECREMENT, ident(x)), symref_t()},
        {"member", expression_t::createDot(ident(a), 0), a},
        {"sync", expression_t::createSync(bin(K::ARRAY, ident(a), ident(i)), 0), a},
        {"call", expression_t::createNary(K::FUNCALL, {ident(y), ident(x)}), y},
        {"scenario", un(K::SCENARIO, ident(x)), x},
        {"sum", bin(K::PLUS, ident(x), ident(y)), symref_t()},
        {"constant", num(1), symref_t()},
        {"empty", expression_t(), symref_t()},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        EXPECT_TRUE(cs.expr.getSymbol() == cs.symbol);
    }
}

TEST_F(CoreExpression, OperandsAreSharedAndReplaceable)
{
    expression_t sum = bin(K::PLUS, ident(x), num(1));
    // Copying an expression copies only the handle. Both names refer to one node, so the write
    // through holder turns sum into x + 5 as well.
    expression_t holder = sum;
    holder[1] = num(5);
    EXPECT_EQ("x + 5", sum.toString());
    EXPECT_EQ(5, sum.get(1).getValue());
    EXPECT_EQ(sum[0], sum.getSub(0));
    // The two ways to reach an operand differ past the end: getSub returns an empty expression,
    // while operator[] throws out_of_range.
    EXPECT_TRUE(sum.getSub(7).empty());
    EXPECT_THROW(sum[2], std::out_of_range);
    EXPECT_THROW(expression_t().getKind(), std::logic_error);
}

TEST_F(CoreExpression, Copies)
{
    expression_t inner = bin(K::MULT, ident(x), ident(y));
    expression_t e = expression_t::createBinary(K::PLUS, inner, num(1), srcspan_t(4, 9));
    e.setType(leaf(K::INT));

    // clone makes a new top node with its own list of operands, but the entries still refer to the
    // old children. Replacing an entry of the copy leaves e alone, whereas a change made inside
    // the shared child x * y would show in both.
    expression_t shallow = e.clone();
    EXPECT_NE(e, shallow);
    EXPECT_EQ(e[0], shallow[0]); // operands shared
    EXPECT_EQ(e.getType(), shallow.getType());
    EXPECT_EQ(srcspan_t(4, 9), shallow.getPosition());
    shallow[1] = num(2);
    EXPECT_EQ("x * y + 1", e.toString()); // the original keeps its operand

    // deepClone makes new nodes all the way down, but the symbols stay the same ones, so the copy
    // is still about the same x.
    expression_t deep = e.deepClone();
    EXPECT_NE(e[0], deep[0]);
    EXPECT_NE(e[0][0], deep[0][0]);
    EXPECT_TRUE(e.equal(deep));
    EXPECT_EQ(x, deep[0][0].getSymbol());

    expression_t renamed = e.subst(x, y);
    EXPECT_EQ("y * y + 1", renamed.toString());
    EXPECT_EQ("x * y + 1", e.toString());
}

TEST_F(CoreExpression, SubstituteSharesWhatItDoesNotTouch)
{
    expression_t leafX = ident(x), leafY = ident(y), one = num(1);
    expression_t e = bin(K::PLUS, bin(K::MULT, leafX, leafY), one);
    expression_t replacement = bin(K::MINUS, ident(i), num(1));

    // The replacement goes in as a tree, not as text, so i - 1 stays one operand of the product
    // and the printer adds the parentheses.
    expression_t r = e.substitute(x, replacement);
    EXPECT_EQ("(i - 1) * y + 1", r.toString());
    EXPECT_EQ(replacement, r[0][0]); // the replacement itself, shared
    EXPECT_EQ(leafY, r[0][1]);
    EXPECT_EQ(one, r[1]);
    EXPECT_EQ("x * y + 1", e.toString());

    // Nothing found: leaves are the input's own, inner nodes fresh copies.
    expression_t none = e.substitute(i, num(0));
    EXPECT_NE(e, none);
    EXPECT_NE(e[0], none[0]);
    EXPECT_EQ(leafX, none[0][0]);
    EXPECT_EQ(one, none[1]);
    // A node without operands comes back as it is.
    EXPECT_EQ(one, one.substitute(x, num(0)));
    // When the root itself is the identifier, the result is the replacement node and not a copy of
    // it.
    EXPECT_EQ(replacement, ident(x).substitute(x, replacement));
}

// cloneRenamed looks each identifier up again by name, first in the given scope and its parents,
// then in the fallback. Here x is found in target through child, y only in the fallback, and i in
// neither. The input tree keeps its old symbols.
TEST_F(CoreExpression, CloneRenamedResolvesNamesAgain)
{
    scope_t target = scope_t::createRoot();
    // Same name and type as the fixture's x but a different symbol, so the check below can tell a
    // new lookup from a kept symbol.
    symref_t tx = target.addSymbol("x", leaf(K::INT));
    scope_t fallback = scope_t::createRoot();
    symref_t fy = fallback.addSymbol("y", leaf(K::INT));
    scope_t child = scope_t::createChild(target);

    expression_t e = bin(K::PLUS, ident(x), bin(K::MULT, ident(y), ident(i)));
    expression_t r = e.cloneRenamed(child, fallback);
    EXPECT_EQ(tx, r[0].getSymbol());          // found through the child's parent
    EXPECT_EQ(fy, r[1][0].getSymbol());       // found in the fallback
    EXPECT_TRUE(r[1][1].getSymbol().empty()); // found nowhere
    EXPECT_EQ(x.getType(), r[0].getType());   // types are copied, not resolved
    EXPECT_EQ(x, e[0].getSymbol());

    // An empty scope is accepted as the fallback. The name then stays unresolved: the node is
    // still an identifier, but without a symbol.
    expression_t noFallback = ident(y).cloneRenamed(target, scope_t());
    EXPECT_TRUE(noFallback.getSymbol().empty());
    EXPECT_EQ(K::IDENTIFIER, noFallback.getKind());
}

TEST_F(CoreExpression, DynamicTests)
{
    scope_t s = scope_t::createRoot();
    expression_t spawn = expression_t::createNary(K::SPAWN, {});
    EXPECT_TRUE(spawn.isDynamic());
    EXPECT_TRUE(expression_t::createExit().isDynamic());
    EXPECT_TRUE(expression_t::create(K::SUM_DYNAMIC).isDynamic());
    // FOREACH_DYNAMIC does not count as dynamic although SUM_DYNAMIC does, so the name of a kind
    // is no guide here.
    EXPECT_FALSE(expression_t::create(K::FOREACH_DYNAMIC).isDynamic());
    EXPECT_FALSE(expression_t().isDynamic());
    EXPECT_FALSE(spawn.hasDynamicPart()); // the node itself is not tested
    // NUMOF sits two levels below the assignment, so the search has to go through inner nodes and
    // not just the direct operands.
    expression_t nested = bin(K::ASSIGN, ident(x), bin(K::PLUS, num(1), un(K::NUMOF, ident(y))));
    EXPECT_TRUE(nested.hasDynamicPart());
    EXPECT_FALSE(bin(K::PLUS, ident(x), num(1)).hasDynamicPart());
    EXPECT_FALSE(expression_t().hasDynamicPart());
}

// Only the constant 1 of type int or bool is true, and an empty expression counts as true too.
// Other nonzero values such as 2 do not, nor does a 1 typed as double. A variable like c is not a
// constant, so it is not taken as true either.
TEST_F(CoreExpression, TruthOfConstants)
{
    expression_t boolOne = num(1);
    boolOne.setType(leaf(K::BOOL));
    EXPECT_TRUE(expression_t().isTrue());
    EXPECT_TRUE(num(1).isTrue());
    EXPECT_TRUE(boolOne.isTrue());
    EXPECT_FALSE(num(2).isTrue());
    EXPECT_FALSE(num(0).isTrue());
    expression_t doubleOne = num(1);
    doubleOne.setType(leaf(K::DOUBLE));
    EXPECT_FALSE(doubleOne.isTrue());
    EXPECT_FALSE(ident(c).isTrue());
}

TEST_F(CoreExpression, ClockAndFloatingPointUse)
{
    EXPECT_FALSE(expression_t().usesClock());
    EXPECT_TRUE(bin(K::LE, ident(t), num(5)).usesClock());
    // The clock is wrapped in a HYBRID prefix, so the test for clocks has to see through prefixes.
    symref_t ct = global.addSymbol("ct", type_t::createPrefix(leaf(K::CLOCK), K::HYBRID));
    EXPECT_TRUE(ident(ct).usesClock());
    EXPECT_FALSE(bin(K::LE, ident(x), num(5)).usesClock());

    EXPECT_FALSE(expression_t().usesFP());
    EXPECT_TRUE(expression_t::createDouble(1.0).usesFP());
    EXPECT_TRUE(bin(K::LT, ident(x), ident(d)).usesFP());
    // FLOOR and RANDOM count as floating point even with integer operands, because the operation
    // itself is. ABS of an integer does not.
    EXPECT_TRUE(un(K::FLOOR, ident(x)).usesFP());
    EXPECT_TRUE(un(K::RANDOM, num(3)).usesFP());
    EXPECT_FALSE(un(K::ABS, ident(x)).usesFP());
    EXPECT_FALSE(bin(K::PLUS, ident(x), num(1)).usesFP());
}

// A function record as the document keeps it, reduced to what usesFP asks.
class FunctionRecord : public SymbolData {
public:
    explicit FunctionRecord(bool fp) : SymbolData(SymbolDataKind::Function), fp(fp) {}
    bool bodyUsesFP() const override { return fp; }

private:
    bool fp;
};

// A record of another kind that would claim floating point if asked.
class ClaimingRecord : public SymbolData {
public:
    ClaimingRecord() : SymbolData(SymbolDataKind::Variable) {}
    bool bodyUsesFP() const override { return true; }
};

// A call uses floating point if an argument does or if the body of the callee does. The body is
// asked only when the symbol has a function type and its record is of the Function kind. The
// records for h and arr each break one of these conditions while claiming true, so a missing check
// would show up as a wrong result.
TEST_F(CoreExpression, CallsUseFloatingPointThroughTheirBody)
{
    type_t intFn = type_t::createFunction(leaf(K::INT), {leaf(K::INT)}, {"v"});
    // The symbols below are given the addresses of these locals, so the records must be declared
    // in this scope and outlive the usesFP calls.
    FunctionRecord fpBody(true), intBody(false);
    ClaimingRecord notAFunction;
    symref_t f = global.addSymbol("f", intFn, &fpBody);
    symref_t g = global.addSymbol("g", intFn, &intBody);
    symref_t h = global.addSymbol("h", intFn, &notAFunction);
    symref_t noRecord = global.addSymbol("k", intFn);
    symref_t notFn = global.addSymbol("arr", leaf(K::INT), &fpBody);

    // The first operand of FUNCALL is the callee and the arguments follow it.
    auto call = [](const symref_t& s, const expression_t& arg) {
        return expression_t::createNary(K::FUNCALL, {ident(s), arg});
    };
    EXPECT_TRUE(call(f, num(1)).usesFP());
    EXPECT_FALSE(call(g, num(1)).usesFP());
    EXPECT_FALSE(call(h, num(1)).usesFP());
    EXPECT_FALSE(call(noRecord, num(1)).usesFP());
    EXPECT_FALSE(call(notFn, num(1)).usesFP());
    // A floating-point argument is computed even when the body is integral.
    EXPECT_TRUE(call(g, ident(d)).usesFP());
    EXPECT_TRUE(bin(K::PLUS, num(1), call(f, num(1))).usesFP());
}

} // namespace
