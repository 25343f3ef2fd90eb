/*
 * Checks a few basic promises of expressions, scopes and types: parentheses are printed only where
 * the tree needs them, an lvalue leads back to its variable, a later declaration hides an earlier
 * one, and types have fixed texts. The helper id supplies identifier nodes, declaring a name on
 * first use, and bin joins them into trees. Tests that need names create their own root scope, so
 * nothing carries over from one test to the next.
 */
#include <gtest/gtest.h>

#include "modellib/expression.h"
#include "modellib/interval.h"

using namespace VORN;

namespace {

expression_t id(scope_t& scope, const std::string& name)
{
    symref_t s;
    // Reusing a known name matters: adding it again would create a second symbol that hides the
    // first, and nodes for the same name would then differ.
    if (!scope.resolve(name, s)) s = scope.addSymbol(name, type_t::createLeaf(nodekind_t::INT));
    return expression_t::createIdentifier(s);
}

expression_t bin(nodekind_t k, const expression_t& a, const expression_t& b)
{
    return expression_t::createBinary(k, a, b);
}

} // namespace

TEST(CoreAcceptance, PrinterKeepsOnlyNeededParentheses)
{
    scope_t g = scope_t::createRoot();
    auto a = id(g, "a"), b = id(g, "b"), c = id(g, "c"), d = id(g, "d");
    EXPECT_EQ("a * (b + c)", bin(nodekind_t::MULT, a, bin(nodekind_t::PLUS, b, c)).toString());
    EXPECT_EQ("a * b + c", bin(nodekind_t::PLUS, bin(nodekind_t::MULT, a, b), c).toString());
    // Here the parentheses carry meaning: with 5, 3 and 1 the tree gives 3, while a - b - c would
    // give 1.
    EXPECT_EQ("a - (b - c)", bin(nodekind_t::MINUS, a, bin(nodekind_t::MINUS, b, c)).toString());
    EXPECT_EQ("a < b == c < d",
              bin(nodekind_t::EQ, bin(nodekind_t::LT, a, b), bin(nodekind_t::LT, c, d)).toString());
    EXPECT_EQ("0.500000", expression_t::createDouble(0.5).toString());
}

TEST(CoreAcceptance, SymbolsOfLvalues)
{
    scope_t g = scope_t::createRoot();
    auto a = id(g, "a"), i = id(g, "i"), c = id(g, "c"), x = id(g, "x"), y = id(g, "y");
    auto assign =
        bin(nodekind_t::ASSIGN, bin(nodekind_t::ARRAY, a, i), expression_t::createConstant(3));
    // The search goes from the assignment to its left side a[i], and from there to the array a.
    EXPECT_EQ(a.getSymbol(), assign.getSymbol());
    auto cond = expression_t::createTernary(nodekind_t::INLINE_IF, c, x, y);
    EXPECT_EQ(x.getSymbol(), cond.getSymbol());
    // A postfix increment yields the old value, not the variable, so it has no symbol.
    EXPECT_TRUE(expression_t::createUnary(nodekind_t::POST_INCREMENT, x).getSymbol().empty());
}

TEST(CoreAcceptance, ShadowingInOneScope)
{
    scope_t g = scope_t::createRoot();
    g.addSymbol("x", type_t::createLeaf(nodekind_t::INT));
    symref_t second = g.addSymbol("x", type_t::createLeaf(nodekind_t::BOOL));
    EXPECT_EQ(2u, g.getSize());
    symref_t found;
    ASSERT_TRUE(g.resolve("x", found));
    EXPECT_EQ(second, found);
}

TEST(CoreAcceptance, TypeTexts)
{
    type_t constInt =
        type_t::createPrefix(type_t::createLeaf(nodekind_t::INT), nodekind_t::CONSTANT);
    EXPECT_EQ("(const (int))", constInt.toString());
    type_t ranged = type_t::createRange(type_t::createLeaf(nodekind_t::INT),
                                        expression_t::createConstant(-32768),
                                        expression_t::createConstant(32767));
    // With exactly these bounds the declaration text is plain int, without a bracketed range.
    EXPECT_EQ("int", ranged.declarationText());
}
