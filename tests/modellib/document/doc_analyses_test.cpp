/*
 * Checks which symbols an expression writes and reads, on a fixture whose root scope holds an
 * array, integers, a record and a function f with hand-filled change and dependency sets. The
 * tests build small expression trees, collect symbols into fresh sets through writes() and
 * reads(), and compare them with the expected sets. The yes/no questions, such as writesAnyOf(),
 * are then asked of similar trees. A call is analysed through the record attached to the called
 * symbol, so SetUp() has to register f first.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "doc_fixture.h"
#include "modellib/declarations.h"
#include "modellib/expression.h"

using namespace VORN;
using namespace docfix;

namespace {

class DocAnalyses : public ::testing::Test {
protected:
    // Must stay ahead of the symbols: members are initialised in declaration order, and each
    // symbol below is added to this scope.
    scope_t scope = scope_t::createRoot();
    symref_t a = scope.addSymbol("a", type_t::createArray(intType(), intType()));
    symref_t b = scope.addSymbol("b", intType());
    symref_t i = scope.addSymbol("i", intType());
    symref_t x = scope.addSymbol("x", intType());
    symref_t y = scope.addSymbol("y", intType());
    symref_t s = scope.addSymbol("s", type_t::createRecord({intType()}, {"f"}));
    symref_t g = scope.addSymbol("g", intType()); // changed and read by f's body
    symref_t h = scope.addSymbol("h", intType());

    // f(int& p, const int& q, int r): writes g, reads h.
    funcdecl_t f;

    void SetUp() override
    {
        // Only the first parameter is a reference without const. This is why f(x, y, b) writes x
        // but neither y, which is bound to a const reference, nor b, which is passed by value.
        const type_t ftype = type_t::createFunction(
            intType(),
            {type_t::createPrefix(nodekind_t::REF, intType()),
             type_t::createPrefix(nodekind_t::REF,
                                  type_t::createPrefix(nodekind_t::CONSTANT, intType())),
             intType()},
            {"p", "q", "r"});
        // The symbol stores the address of the member f, so the sets filled in afterwards are seen
        // by every later call expression.
        f.symbol = scope.addSymbol("f", ftype, &f);
        f.changes = {g};
        f.depends = {h};
    }

    std::set<symref_t> writes(const expression_t& e)
    {
        std::set<symref_t> out;
        e.gatherWrites(out);
        return out;
    }
    // With random set, a random draw at the root of the expression is reported as an empty
    // symbol_t reference among the reads.
    std::set<symref_t> reads(const expression_t& e, bool random = false)
    {
        std::set<symref_t> out;
        e.gatherReads(out, random);
        return out;
    }
    expression_t unary(nodekind_t k, const expression_t& e)
    {
        return expression_t::createUnary(k, e);
    }
};

TEST_F(DocAnalyses, WritesAndReads)
{
    using S = std::set<symref_t>;
    const expression_t elem = bin(nodekind_t::ARRAY, id(a), id(i));
    struct Case {
        const char* text;
        expression_t e;
        S w;
        S r;
    };
    // An assignment counts its target as read too: a[i] = b reads a, i and b but writes a alone.
    // For (x, y) = 1 only the last operand y is written, while a conditional target writes both
    // branches and merely reads its condition. A call adds the function symbol and f's dependency
    // h to the reads, and f's change g to the writes.
    const Case cases[] = {
        {"a[i] = b", assign(elem, id(b)), {a}, {a, i, b}},
        {"x++", unary(nodekind_t::POST_INCREMENT, id(x)), {x}, {x}},
        {"++x", unary(nodekind_t::PRE_INCREMENT, id(x)), {x}, {x}},
        {"--x", unary(nodekind_t::PRE_DECREMENT, id(x)), {x}, {x}},
        {"x + 1", bin(nodekind_t::PLUS, id(x), num(1)), {}, {x}},
        {"(c ? x : y) = 1",
         assign(expression_t::createTernary(nodekind_t::INLINE_IF, id(b), id(x), id(y)), num(1)),
         {x, y},
         {b, x, y}},
        {"(x, y) = 1", assign(bin(nodekind_t::COMMA, id(x), id(y)), num(1)), {y}, {x, y}},
        {"s.f = 1", assign(expression_t::createDot(id(s), 0), num(1)), {s}, {s}},
        {"x += y = 2", bin(nodekind_t::ASSIGN_PLUS, id(x), assign(id(y), num(2))), {x, y}, {x, y}},
        {"f(x, y, b)", call(f.symbol, {id(x), id(y), id(b)}), {g, x}, {f.symbol, x, y, b, h}},
        {"f(x, y, b, i) with one argument too many",
         call(f.symbol, {id(x), id(y), id(b), id(i)}),
         {g, x},
         {f.symbol, x, y, b, i, h}},
        {"f(a[i]) writes the whole array", call(f.symbol, {elem}), {g, a}, {f.symbol, a, i, h}},
        {"f(x++) with a post-increment argument",
         call(f.symbol, {unary(nodekind_t::POST_INCREMENT, id(x))}),
         {g, x},
         {f.symbol, x, h}},
        {"empty", expression_t(), {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writes(c.e), c.w) << c.text;
        EXPECT_EQ(reads(c.e), c.r) << c.text;
        EXPECT_EQ(c.e.writesAnyVariable(), !c.w.empty()) << c.text;
    }
}

TEST_F(DocAnalyses, CallOfSomethingThatIsNotAFunctionAddsOnlyItsOperands)
{
    // x is no function: calling it writes nothing and reads only what is written.
    const expression_t e = call(x, {id(y)});
    EXPECT_TRUE(writes(e).empty());
    EXPECT_EQ(reads(e), (std::set<symref_t>{x, y}));

    // A function symbol whose user data is some other record.
    vardecl_t notAFunction;
    // k has the type of f, whose first parameter is a plain reference, yet x is not written: the
    // type alone is not enough, the attached data must be a function record.
    symref_t k = scope.addSymbol("k", f.symbol.getType(), &notAFunction);
    EXPECT_TRUE(writes(call(k, {id(x)})).empty());
}

TEST_F(DocAnalyses, RandomDrawsAreMarkedOnlyAtTheRoot)
{
    const expression_t draw = unary(nodekind_t::RANDOM, num(5));
    // The empty symbol is the marker for a draw. It appears only on request, and not when the draw
    // is an operand of a sum or the right side of an assignment.
    EXPECT_EQ(reads(draw, true), (std::set<symref_t>{symref_t()}));
    EXPECT_TRUE(reads(draw, false).empty());
    EXPECT_TRUE(reads(bin(nodekind_t::PLUS, draw, num(1)), true).empty());
    EXPECT_EQ(reads(assign(id(x), draw), true), (std::set<symref_t>{x}));
    EXPECT_TRUE(draw.readsAnyOf({symref_t()}, true));
    EXPECT_FALSE(draw.readsAnyOf({symref_t()}, false));
}

TEST_F(DocAnalyses, LvalueSymbolsAndTheAnyOfTests)
{
    std::set<symref_t> lv;
    // The index i is merely read to find the element, so it is no part of the lvalue.
    bin(nodekind_t::ARRAY, id(a), id(i)).gatherLvalueSymbols(lv);
    EXPECT_EQ(lv, (std::set<symref_t>{a}));
    lv.clear();
    unary(nodekind_t::POST_INCREMENT, id(x)).gatherLvalueSymbols(lv);
    EXPECT_TRUE(lv.empty());
    lv.clear();
    // The synchronisation wrapper is looked through, down to the array that holds the channel.
    expression_t::createSync(bin(nodekind_t::ARRAY, id(a), num(0)), 1).gatherLvalueSymbols(lv);
    EXPECT_EQ(lv, (std::set<symref_t>{a}));

    const expression_t e = assign(bin(nodekind_t::ARRAY, id(a), id(i)), id(b));
    // One common symbol is enough for a yes: a is written although x is not. An empty set shares
    // nothing and gives no.
    EXPECT_TRUE(e.writesAnyOf({a, x}));
    EXPECT_FALSE(e.writesAnyOf({b, i}));
    EXPECT_FALSE(e.writesAnyOf({}));
    EXPECT_TRUE(e.readsAnyOf({i}));
    EXPECT_FALSE(e.readsAnyOf({x, y}));
    EXPECT_TRUE(e.lvalueRefersToAnyOf({a}));
    EXPECT_FALSE(e.lvalueRefersToAnyOf({b}));

    const expression_t none;
    EXPECT_FALSE(none.writesAnyVariable());
    EXPECT_FALSE(none.writesAnyOf({a}));
    EXPECT_FALSE(none.readsAnyOf({a}));
    EXPECT_FALSE(none.lvalueRefersToAnyOf({a}));
}

TEST_F(DocAnalyses, IdentifierWithoutSymbolDoesNotPoseAsARandomDraw)
{
    // An identifier with an empty symbol could be mistaken for the draw marker, which is also an
    // empty symbol, so it has to be left out of the reads and writes.
    const expression_t orphan = expression_t::createIdentifier(symref_t());
    EXPECT_TRUE(reads(orphan, true).empty());
    EXPECT_FALSE(orphan.readsAnyOf({symref_t()}, true));
    EXPECT_TRUE(writes(assign(orphan, num(1))).empty());
}

} // namespace
