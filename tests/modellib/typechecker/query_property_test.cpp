// The checks of whole properties: side effects, formula shape, nesting of
// path quantifiers and MITL quantifiers outside MITL properties.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query_fixture.h"

namespace querytest {
namespace {

// Runs whole properties through parsing, typing and the property rules, and compares each recorded
// error with the query text it covers. Query texts go through QueryModel::check; a property tree
// that is put together by hand goes straight to checkProperty. Error texts are cut from the query
// parsed last, so a test that reuses a parsed part has to parse it last, right before the check.
// The typing rules come first: a query that fails them gets no further messages about its shape.
class PropertyCheckTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so no test sees the errors or the parsed
    // text of another.
    QueryModel model;

    // The node gets an empty span because it comes from no query text. An unknown name is recorded
    // as a test failure by symbol().
    expression_t identifier(const char* name)
    {
        return expression_t::createIdentifier(model.symbol(name), srcspan_t());
    }
};

using Errors = std::vector<Diagnostic>;

TEST_F(PropertyCheckTest, ReachabilityThatWritesIsRefused)
{
    // The error covers the whole property, not just the `i++` that writes.
    EXPECT_EQ(model.check("E<> i++ > 0"),
              (Errors{{"$Property_must_be_side-effect_free", "E<> i++ > 0"}}));
}

TEST_F(PropertyCheckTest, NestedLivenessIsRefusedAtTheConjunction)
{
    // The nested `A<> q` is legal text and well typed. The error is placed on the operand of
    // `A[]`, here the conjunction, rather than on the inner quantifier.
    EXPECT_EQ(model.check("A[] (p && A<> q)"),
              (Errors{{"$Nesting_of_path_quantifiers_is_not_allowed", "p && A<> q"}}));
    EXPECT_EQ(model.check("A[] (b and A<> x > 2)"),
              (Errors{{"$Nesting_of_path_quantifiers_is_not_allowed", "b and A<> x > 2"}}));
}

TEST_F(PropertyCheckTest, InvarianceOverAReachabilityQuery)
{
    expression_t reach = model.parse("E<> b");
    // The outer node has an empty span, so the expected text `E<> b` shows that the error sits on
    // the operand. It can be cut out because `E<> b` was parsed last.
    expression_t property = expression_t::createUnary(nodekind_t::AG, reach, srcspan_t());
    EXPECT_EQ(model.checkProperty(property),
              (Errors{{"$Nesting_of_path_quantifiers_is_not_allowed", "E<> b"}}));
}

TEST_F(PropertyCheckTest, LeadsToChecksBothOperands)
{
    EXPECT_EQ(model.check("p && x < 2 --> q || y > 1"), Errors{});
    // This parse replaces the text of the accepted query above, so that the span of `reach` is
    // read against `E<> b`.
    expression_t reach = model.parse("E<> b");
    expression_t property =
        expression_t::createBinary(nodekind_t::LEADS_TO, identifier("p"), reach, srcspan_t());
    EXPECT_EQ(model.checkProperty(property),
              (Errors{{"$Nesting_of_path_quantifiers_is_not_allowed", "E<> b"}}));
}

TEST_F(PropertyCheckTest, StatisticalFormsMayHoldClockFormulas)
{
    EXPECT_EQ(model.check("Pr[<=10](<> x > 3 && y < 1)"), Errors{});
    EXPECT_EQ(model.check("Pr[<=10](<> x > 3) >= 0.9"), Errors{});
    EXPECT_EQ(model.check("sup{x > 1}: y"), Errors{});
}

TEST_F(PropertyCheckTest, MitlQuantifierOnlyInMitlProperties)
{
    EXPECT_EQ(model.check("E<> exists (k : D) ((b U[0,5] p))"),
              (Errors{{"MITL inside forall or exists in non-MITL property",
                       "E<> exists (k : D) ((b U[0,5] p))"}}));
    // The same quantified formula passes under `Pr` without a bound, which makes the property a
    // MITL one.
    EXPECT_EQ(model.check("Pr exists (k : D) ((b U[0,5] p))"), Errors{});
    // A quantifier over a dynamic template does not count by itself; its body has to hold a MITL
    // operator.
    EXPECT_FALSE(hasMitlQuantifier(model.parse("E<> exists (k : D) (b)")));
}

TEST_F(PropertyCheckTest, NotAFormula)
{
    // No query has been parsed here, so textOf() has no text to cut from and gives its fallback.
    EXPECT_EQ(model.checkProperty(identifier("d")),
              (Errors{{"$Property_must_be_a_valid_formula", "<no text>"}}));
}

TEST_F(PropertyCheckTest, OnePropertyCollectsSeveralMessages)
{
    // d = 2.5 as a property: it writes, is no formula, and its operands are
    // no state conditions.
    expression_t property =
        expression_t::createBinary(nodekind_t::ASSIGN, identifier("d"),
                                   expression_t::createDouble(2.5, srcspan_t()), srcspan_t());
    std::vector<std::string> messages;
    for (const Diagnostic& e : model.checkProperty(property)) messages.push_back(e.message);
    // The order is part of the check. The last message appears twice, once for each operand of the
    // assignment. Only messages are compared, since hand-made nodes cover no text.
    EXPECT_EQ(messages, (std::vector<std::string>{"$Property_must_be_side-effect_free",
                                                  "$Property_must_be_a_valid_formula",
                                                  "$Nesting_of_path_quantifiers_is_not_allowed",
                                                  "$Nesting_of_path_quantifiers_is_not_allowed"}));
}

TEST_F(PropertyCheckTest, IllTypedPropertyReportsOnlyItsTypeErrors)
{
    // This query nests path quantifiers too, just like `A[] (p && A<> q)`, yet the nesting message
    // is missing: the type error ends the check.
    EXPECT_EQ(model.check("A[] (p && A<> d)"),
              (Errors{{"$Type_error: A<> cannot take a double", "A<> d"}}));
}

} // namespace
} // namespace querytest
