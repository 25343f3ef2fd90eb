// Typing of queries: the temporal, sup/inf, statistical and MITL forms, with
// the operand checks of the statistical forms. Each query goes through the
// whole property check; the errors are compared with the text they cover.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query_fixture.h"

namespace querytest {
namespace {

// Drives queries of each form through the full check and compares message and covered text, in the
// order of reporting. Tables of TypingCase feed one parameterised test, QueryTypingTest, which
// shares a single model among its cases. Trees that no query text can yield are tested by
// QueryTreeTest: it parses a valid query, swaps or drops operands by index and checks the changed
// tree. Those index numbers follow the operand order the builder produces, so a change of that
// order breaks these tests first.
struct TypingCase {
    const char* name;
    const char* query;
    // Compared as a whole list, so order and number matter; an empty list means the query must be
    // accepted.
    std::vector<Diagnostic> errors;
};

// gtest finds this by argument-dependent lookup and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

class QueryTypingTest : public ::testing::TestWithParam<TypingCase> {
protected:
    static QueryModel& model()
    {
        // Built on the first call and kept for the whole run, so the XML is loaded once for all
        // cases. Errors pile up in its document; the cases stay apart because checkProperty()
        // marks the end of the error list before it checks and returns only what follows.
        static QueryModel shared;
        return shared;
    }
};

TEST_P(QueryTypingTest, ReportsExactly)
{
    const TypingCase& c = GetParam();
    EXPECT_EQ(model().check(c.query), c.errors) << c.query;
}

// Shared by several cases, which differ only in the expression the message covers.
constexpr const char* SUP_OF_DOUBLE =
    "$Type_error: sup and inf take clocks and integer expressions, not a double";

constexpr const char* kComparedWithBoolean =
    "$Clocks_and_state_properties_cannot_be_compared_with_a_boolean";

// An operand error stands alone: `E<> c + 1` reports `c + 1` and adds nothing for the `E<>` around
// it. When the operator itself refuses its operand, the error covers the whole form, as in `A[]
// d`. Comparison with a boolean depends on the other side: `b == true` is fine for a bool, while
// `x == true`, a clock difference or `deadlock` gets the special message.
const TypingCase temporalCases[] = {
    {"ReachClockCondition", "E<> x > 5", {}},
    {"ReachClockDisjunction", "E<> (x > 5 || b)", {}},
    {"InvarianceOfDouble", "A[] d", {{"$Type_error: A[] cannot take a double", "A[] d"}}},
    {"OperandErrorOnly",
     "E<> c + 1",
     {{"$Type_error: + cannot take a channel and an integer", "c + 1"}}},
    {"PossiblyAlways", "E[] x <= 3 && b", {}},
    {"Eventually", "A<> y >= 2", {}},
    {"LeadsTo", "b --> x > 1", {}},
    {"LeadsToFromDouble",
     "d --> b",
     {{"$Type_error: --> cannot take a double and a bool", "d --> b"}}},
    {"Until", "A[b U x > 1]", {}},
    {"WeakUntil", "A[x <= 2 W p]", {}},
    {"Stars", "A[]* b && q", {}},
    {"ReachStar", "E<>* x != 2", {}},
    {"Pmax", "Pmax p", {}},
    {"PmaxOfDouble", "Pmax d", {{"$Type_error: Pmax cannot take a double", "Pmax d"}}},
    {"Deadlock", "A[] not deadlock", {}},
    // Something that holds or not, compared with a boolean: said so, not a
    // failure at run time nor a bare type error.
    {"ClockEqualsTrue", "E<> x == true", {{kComparedWithBoolean, "x == true"}}},
    {"ClockDifferenceNotFalse", "E<> x - y != false", {{kComparedWithBoolean, "x - y != false"}}},
    {"DeadlockEqualsTrue", "E<> deadlock == true", {{kComparedWithBoolean, "deadlock == true"}}},
    {"BooleanEqualsTrue", "E<> b == true && p != false", {}},
    {"Quantifier", "A[] forall (k : int[0,2]) a[k] >= 0", {}},
};
// The case name becomes the end of the test name, so it has to be unique within its table and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Temporal, QueryTypingTest, ::testing::ValuesIn(temporalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checking a list stops at its first bad element: `sup: d, i++` reports only `d`, although `sup:
// i++` alone is an error as well. A clock comparison is a valid condition in braces, a double is
// not.
const TypingCase supInfCases[] = {
    {"ClockAndInteger", "sup{b}: x, i", {}},
    {"ClockCondition", "inf{x > 3}: y", {}},
    {"SideEffect", "sup: i++", {{"$Expression_must_be_side-effect_free", "i++"}}},
    {"Double", "sup: d", {{SUP_OF_DOUBLE, "d"}}},
    {"StopsAtFirstBadElement", "sup: d, i++", {{SUP_OF_DOUBLE, "d"}}},
    {"DoubleCondition", "inf{d}: x", {{"$Boolean_expected", "d"}}},
};
INSTANTIATE_TEST_SUITE_P(SupInf, QueryTypingTest, ::testing::ValuesIn(supInfCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Which errors come together shows the order of the checks. A refused run count does not stop the
// check of the bound, so `Pr[b<=10; 100](<> p) >= 0.5` reports `100` and then `b`. In simulate, a
// bad bound or filter hides errors in the observed expressions, and those stop at the first bad
// one: `{x, i++, c}` reports only `i++`. Bounds go by type, not value: `2.5 * 2` is refused though
// it equals 5. Run counts from 1 up to 1000000000 pass; 0 and 1000000001 do not.
const TypingCase statisticalTypingCases[] = {
    {"TimeBound", "Pr[<=10](<> b)", {}},
    {"StepBound", "Pr[#<=10]([] p)", {}},
    {"ClockBound", "Pr[x<=10](<> b)", {}},
    {"ConstantBound", "Pr[<=N](<> b)", {}},
    {"BoundSelectorNotAClock", "Pr[b<=10](<> p)", {{"$Clock_expected", "b"}}},
    {"VariableBound", "Pr[<=i](<> b)", {{"$Must_be_computable_at_compile_time", "i"}}},
    {"DoubleBound", "Pr[<=2.5 * 2](<> b)", {{"$Integer_expected", "2.5 * 2"}}},
    {"RunsInQuantitativeForm", "Pr[<=10; 100](<> b)", {}},
    {"Hypothesis", "Pr[<=10](<> b) >= 0.5", {}},
    {"HypothesisWithRuns",
     "Pr[<=10; 100](<> b) >= 0.5",
     {{"Explicit number of runs is not supported here", "100"}}},
    {"HypothesisWithRunsAndBadSelector",
     "Pr[b<=10; 100](<> p) >= 0.5",
     {{"Explicit number of runs is not supported here", "100"}, {"$Clock_expected", "b"}}},
    {"PathFormulaWrites", "Pr[<=10](<> i = 3)", {{"$Property_must_be_side-effect_free", "i = 3"}}},
    {"PathFormulaDouble", "Pr[<=10](<> d / 2)", {{"$Boolean_expected", "d / 2"}}},
    {"UntilGoalDouble", "Pr[<=10](b U d)", {{"$Boolean_expected", "d"}}},
    {"UntilWithClocks", "Pr[<=10](x < 3 U y > 1)", {}},
    {"Comparison", "Pr[<=10](<> b) >= Pr[#<=5]([] p)", {}},
    {"ComparisonChecksBothSides",
     "Pr[b<=10](<> d) >= Pr[<=i]([] p)",
     {{"$Clock_expected", "b"},
      {"$Boolean_expected", "d"},
      {"$Must_be_computable_at_compile_time", "i"}}},
    {"ExpectedMax", "E[<=10; 100](max: x)", {}},
    {"ExpectedMinOfInteger", "E[#<=10](min: i + j)", {}},
    {"ExpectedOfChannel", "E[<=10](max: c)", {{"$Integer_or_clock_expected", "c"}}},
    {"SimulateZeroRuns", "simulate[<=10; 0]{x}", {{"$Invalid_run_count", "0"}}},
    {"SimulateRunsAtTheCap", "simulate[<=10; 1000000000]{x}", {}},
    {"SimulateRunsPastTheCap",
     "simulate[<=10; 1000000001]{x}",
     {{"$Invalid_run_count", "1000000001"}}},
    {"SimulateDefaultRuns", "simulate[<=10]{x, i}", {}},
    {"SimulateStopsAtFirstObserved",
     "simulate[<=10]{x, i++, c}",
     {{"$Property_must_be_side-effect_free", "i++"}}},
    {"SimulateChannel", "simulate[<=10]{c}", {{"$Integer_or_clock_expected", "c"}}},
    {"SimulateDoubleAndCondition", "simulate[<=10]{d, x > 2}", {}},
    {"SimulateBadBoundSkipsObserved", "simulate[b<=10]{c}", {{"$Clock_expected", "b"}}},
    {"SimulateFilter", "simulate[<=10]{x} : 2 : b", {}},
    {"SimulateFilterDouble", "simulate[<=10]{x} : d", {{"$Boolean_expected", "d"}}},
    {"SimulateFilterDoubleSkipsObserved", "simulate[<=10]{c} : d", {{"$Boolean_expected", "d"}}},
    {"Mitl", "Pr (b U[0,5] (X p))", {}},
    {"MitlClockConstraint", "Pr (b U[0,5] x > 2)", {}},
    // An atom is a condition at each point of the run.
    {"MitlAtomDouble", "Pr (d U[0,5] b)", {{"$Boolean_expected", "d"}}},
    {"MitlAtomClock", "Pr (b U[0,5] x)", {{"$Boolean_expected", "x"}}},
    // One series per instance: a foreach is a whole observed expression of
    // simulate and nothing else.
    {"ForeachObserved", "simulate[<=10]{x, foreach (k : D) (k.L)} : 2 : b", {}},
    {"ForeachInsideObserved",
     "simulate[<=10]{foreach (k : D) (k.L) + 1}",
     {{MISPLACED_FOREACH, "foreach (k : D) (k.L)"}}},
    {"ForeachAsFilter",
     "simulate[<=10]{x} : foreach (k : D) (k.L)",
     {{MISPLACED_FOREACH, "foreach (k : D) (k.L)"}}},
    {"ForeachExpected",
     "E[<=10](max: foreach (k : D) (k.L))",
     {{MISPLACED_FOREACH, "foreach (k : D) (k.L)"}}},
    {"ForeachAsMitlAtom",
     "Pr (b U[0,5] foreach (k : D) (k.L))",
     {{MISPLACED_FOREACH, "foreach (k : D) (k.L)"}}},
};
INSTANTIATE_TEST_SUITE_P(Statistical, QueryTypingTest, ::testing::ValuesIn(statisticalTypingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Forms the grammar cannot produce, built by changing a parsed query.
class QueryTreeTest : public ::testing::Test {
protected:
    // Not shared as in QueryTypingTest: each test has its own model, and the trees it changes
    // belong to that model alone.
    QueryModel model;

    expression_t identifier(const char* name)
    {
        return expression_t::createIdentifier(model.symbol(name), srcspan_t());
    }
    // Drops the covered text, because operands put in by hand have empty spans.
    std::vector<std::string> messages(const expression_t& property)
    {
        std::vector<std::string> out;
        for (const Diagnostic& d : model.checkProperty(property)) out.push_back(d.message);
        return out;
    }
};

TEST_F(QueryTreeTest, RunCountMustBeALiteral)
{
    expression_t q = model.parse("Pr[<=10; 5](<> b)");
    // N is a constant with value 5 and so is computable at compile time, yet it is refused: only a
    // literal number is taken as run count.
    q[0] = identifier("N");
    EXPECT_EQ(messages(q), std::vector<std::string>{"$Integer_expected"});
    // The tree already checked is changed and checked again. A variable fails earlier than N did,
    // on computability, and gets that single message.
    q[0] = identifier("i");
    EXPECT_EQ(messages(q), std::vector<std::string>{"$Must_be_computable_at_compile_time"});
}

TEST_F(QueryTreeTest, ProbabilityBoundMustBeADoubleConstant)
{
    expression_t q = model.parse("Pr[<=10](<> b) >= 0.5");
    // An integer 1 in place of 0.5 is refused: the probability bound has to be a floating point
    // constant, and no conversion is made.
    q[4] = expression_t::createConstant(1, srcspan_t());
    EXPECT_EQ(messages(q),
              std::vector<std::string>{"Floating point number expected as probability bound"});
}

TEST_F(QueryTreeTest, BoxFormNeverLooksAtItsGoal)
{
    expression_t q = model.parse("Pr[<=10]([] b)");
    // A double is refused as the goal of an until form in the table above, yet here the same kind
    // of value goes unreported, because the box form has no use for this operand.
    q[4] = expression_t::createDouble(2.5, srcspan_t());
    EXPECT_TRUE(messages(q).empty());
}

TEST_F(QueryTreeTest, AggregationOperator)
{
    expression_t q = model.parse("E[<=10; 100](max: x)");
    // The operator is stored as an integer constant. The value 2 is out of range, whereas the
    // double 1 below fails on its kind before its value matters, hence the two messages.
    q[3] = expression_t::createConstant(2, srcspan_t());
    EXPECT_EQ(messages(q), std::vector<std::string>{"Bug: bad aggregation operator value"});
    q[3] = expression_t::createDouble(1, srcspan_t());
    EXPECT_EQ(messages(q), std::vector<std::string>{"Bug: bad aggregation operator expression"});
}

TEST_F(QueryTreeTest, PathQuantifierOfAComparison)
{
    expression_t q = model.parse("Pr[<=10](<> b) >= Pr[<=10]([] p)");
    // Operand 6 holds a path quantifier of the comparison as a constant, so an identifier in its
    // place is an internal error rather than a user's mistake.
    q[6] = identifier("i");
    EXPECT_EQ(messages(q), std::vector<std::string>{"Bug: bad path quantifier"});
}

TEST_F(QueryTreeTest, SimulateCountMustBeALiteral)
{
    expression_t q = model.parse("simulate[<=10]{x} : 2 : b");
    // The count 2 is written before the filter `b` but is stored as the last operand. As with run
    // counts, a named constant is not enough.
    q[q.getSize() - 1] = identifier("N");
    EXPECT_EQ(messages(q), std::vector<std::string>{"$Integer_expected"});
}

TEST_F(QueryTreeTest, MissingOperandsAreReportedNotRead)
{
    expression_t q = model.parse("Pr[<=10](<> b)");
    // One operand short of a full diamond query. The checker has to compare the operand count
    // before it reads by index; otherwise it would run past the end.
    expression_t shortened =
        expression_t::createNary(nodekind_t::PROBA_DIAMOND, {q[0], q[1], q[2], q[3]}, srcspan_t());
    EXPECT_EQ(messages(shortened), std::vector<std::string>{"Bug: wrong number of arguments"});

    expression_t simulate = model.parse("simulate[<=10]{x}");
    expression_t bare =
        expression_t::createNary(nodekind_t::SIMULATE_N, {simulate[0], simulate[1]}, srcspan_t());
    EXPECT_EQ(messages(bare), std::vector<std::string>{"Bug: wrong number of arguments"});
}

TEST_F(QueryTreeTest, TypedQueriesAreFormulas)
{
    for (const char* text :
         {"E<> b", "sup: x", "Pr[<=1](<> b)", "simulate[<=1]{x}", "Pr (b U[0,1] p)", "Pmax b"}) {
        expression_t q = model.parse(text);
        // Typing has to come first, as parse() returns an untyped tree. The type is then read from
        // the same `q`, which works because expression_t is a handle to a shared node. ASSERT
        // leaves the test on failure, so an untyped tree is not asked for its type.
        ASSERT_TRUE(model.typeExpression(q)) << text;
        EXPECT_TRUE(q.getType().is(nodekind_t::FORMULA)) << text;
    }
}

} // namespace
} // namespace querytest
