// Query texts and the builder calls they produce; broken queries and their
// messages.
//
// Path and comparison codes reach the builder as numbers: BOX 125,
// DIAMOND 126, LE 18, GE 21.

#include <gtest/gtest.h>

#include <string>

#include "../support/parser_recorder.h"
#include "modellib/parser.h"

namespace {

using kelmir_test::RecordingBuilder;
using namespace VORN;

// The expected calls are one string in the order the parser makes them, joined by "; ". Operands
// come before their operator, as on a stack: "x > 1" gives exprId(x); exprNar(1); exprBinary(GT).
struct QueryCase {
    const char* name;
    const char* text;
    const char* calls;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class QueryGrammarTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryGrammarTest, ProducesCalls)
{
    const QueryCase& c = GetParam();
    RecordingBuilder builder;
    // A result of 0 alone does not prove a clean parse, since some errors are reported while
    // parsing goes on. The error list is therefore checked too, before the calls.
    EXPECT_EQ(parseQueryText(c.text, &builder, "/queries"), 0);
    EXPECT_EQ(builder.errors(), "");
    EXPECT_EQ(builder.calls(), c.calls);
}

// A query ends in one property call, and blank lines add none. The path operator comes last and
// covers all to its right: "A<> x > 1 && y" applies AF to the whole conjunction. A sup without
// condition gets exprTrue in its place, so SUP_QUERY has two operands either way, the condition
// and a LIST whose number counts the expressions: "sup: x, y" gives LIST,2. Words such as sup,
// inf, A or U remain usable as names inside an expression.
const QueryCase symbolicCases[] = {
    {"Empty", "", ""},
    {"BlankLinesOnly", "\n\n  \n", ""},
    {"TwoQueriesWithBlankLines", "A<> x\n\n\nE[] y\n",
     "exprId(x); exprUnary(AF); property; exprId(y); exprUnary(EG); property"},
    {"CarriageReturnNewlines", "E<> a\r\n\r\nA[] b",
     "exprId(a); exprUnary(EF); property; exprId(b); exprUnary(AG); property"},
    {"OperandExtendsRight", "A<> x > 1 && y",
     "exprId(x); exprNar(1); exprBinary(GT); exprId(y); exprBinary(AND); exprUnary(AF); "
     "property"},
    {"Deadlock", "E<> deadlock", "exprDeadlock; exprUnary(EF); property"},
    {"NotDeadlock", "A[] not deadlock", "exprDeadlock; exprUnary(NOT); exprUnary(AG); property"},
    {"LeadsTo", "p && q --> r || s",
     "exprId(p); exprId(q); exprBinary(AND); exprId(r); exprId(s); exprBinary(OR); "
     "exprBinary(LEADS_TO); property"},
    {"Until", "A[x U y]", "exprId(x); exprId(y); exprBinary(ALL_UNTIL); property"},
    {"UntilWithBlank", "A [x U y]", "exprId(x); exprId(y); exprBinary(ALL_UNTIL); property"},
    {"WeakUntil", "A[x > 1 W y]",
     "exprId(x); exprNar(1); exprBinary(GT); exprId(y); exprBinary(ALL_WEAK_UNTIL); property"},
    {"BuchiWithAmpersands", "A[] (p && A<> q)",
     "exprId(p); exprId(q); exprUnary(AF); exprBinary(AND); exprUnary(AG); property"},
    {"BuchiWithKeyword", "A[] (p and A<> q)",
     "exprId(p); exprId(q); exprUnary(AF); exprBinary(AND); exprUnary(AG); property"},
    {"ParenthesisedInvariance", "A[] (p && q)",
     "exprId(p); exprId(q); exprBinary(AND); exprUnary(AG); property"},
    {"StarForms", "A[]* a\nE<>* b",
     "exprId(a); exprUnary(AG_STAR); property; exprId(b); exprUnary(EF_STAR); property"},
    {"Pmax", "Pmax x", "exprId(x); exprUnary(PMAX); property"},
    {"Scenario", "sat: S", "scenario(S); exprScenario(S); property"},
    {"SupWithoutCondition", "sup: x, y",
     "exprTrue; exprId(x); exprId(y); exprNary(LIST,2); exprBinary(SUP_QUERY); property"},
    {"SupWithCondition", "sup { p } : x",
     "exprId(p); exprId(x); exprNary(LIST,1); exprBinary(SUP_QUERY); property"},
    {"InfWithCondition", "inf{b && c}: x - 1",
     "exprId(b); exprId(c); exprBinary(AND); exprId(x); exprNar(1); exprBinary(MINUS); "
     "exprNary(LIST,1); exprBinary(INF_QUERY); property"},
    {"SupAndInfAsNames", "E<> sup > inf",
     "exprId(sup); exprId(inf); exprBinary(GT); exprUnary(EF); property"},
    {"OneLetterNames", "E<> A + E + U + W + R > 0",
     "exprId(A); exprId(E); exprBinary(PLUS); exprId(U); exprBinary(PLUS); exprId(W); "
     "exprBinary(PLUS); exprId(R); exprBinary(PLUS); exprNar(0); exprBinary(GT); "
     "exprUnary(EF); property"},
    {"QueryKeywordsInExpressions", "E<> forall (i : int[0,2]) a[i] > 0",
     "exprNar(0); exprNar(2); typeBoundedInt(0); exprForAllBegin(i); exprId(a); exprId(i); "
     "exprArray; exprNar(0); exprBinary(GT); exprForAllEnd(i); exprUnary(EF); property"},
};
// The prefix separates these tests from the second table run on the same fixture, so a case name
// has to be unique only within its own table.
INSTANTIATE_TEST_SUITE_P(Symbolic, QueryGrammarTest, ::testing::ValuesIn(symbolicCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A bound arrives as three values: what is bounded, the limit and the run count. The first is 1
// for time, 0 for steps (#) or the clock expression itself; the run count is -1 when left out. So
// "Pr[<=10]" gives 1, 10, -1 and "Pr[c<=10; 100]" gives c, 10, 100. A quantitative box or diamond
// adds exprTrue as second operand, where an until has its right side. exprSimulate takes the
// number of expressions, whether a filter follows, and the accepted runs: ": 2 : x > 3" gives
// 1,1,2, but a lone ": 2" is itself the filter and gives 1,1,0.
const QueryCase statisticalCases[] = {
    {"TimeBoundedDiamond", "Pr[<=10](<> x > 1)",
     "exprNar(1); exprNar(10); exprNar(-1); exprId(x); exprNar(1); exprBinary(GT); exprTrue; "
     "exprProbaQuantitative(126); property"},
    {"StepBoundedHypothesis", "Pr[#<=10](<> a) >= 0.5",
     "exprNar(0); exprNar(10); exprNar(-1); exprId(a); exprProbaQualitative(126,21,0.5); "
     "property"},
    {"HypothesisAtMost", "Pr[<=10]([] a) <= 0.25",
     "exprNar(1); exprNar(10); exprNar(-1); exprId(a); exprProbaQualitative(125,18,0.25); "
     "property"},
    {"ClockBoundWithRuns", "Pr[c<=10; 100]([] x > 1)",
     "exprId(c); exprNar(10); exprNar(100); exprId(x); exprNar(1); exprBinary(GT); exprTrue; "
     "exprProbaQuantitative(125); property"},
    {"ClockBoundIsWholeLeftSide", "Pr[c + d <= 10]([] a)",
     "exprId(c); exprId(d); exprBinary(PLUS); exprNar(10); exprNar(-1); exprId(a); exprTrue; "
     "exprProbaQuantitative(125); property"},
    {"UntilHasItsOwnPath", "Pr[<=5](x U y)",
     "exprNar(1); exprNar(5); exprNar(-1); exprId(x); exprId(y); exprProbaQuantitative(111); "
     "property"},
    {"Comparison", "Pr[<=10](<> a) >= Pr[#<=5]([] b)",
     "exprNar(1); exprNar(10); exprNar(-1); exprId(a); exprNar(0); exprNar(5); exprNar(-1); "
     "exprId(b); exprProbaCompare(126,125); property"},
    {"Simulate", "simulate[<=10]{x, y + 1}",
     "exprNar(1); exprNar(10); exprNar(-1); exprId(x); exprId(y); exprNar(1); "
     "exprBinary(PLUS); exprSimulate(2,0,0); property"},
    {"SimulateWithFilter", "simulate[<=10]{x} : x > 3",
     "exprNar(1); exprNar(10); exprNar(-1); exprId(x); exprId(x); exprNar(3); "
     "exprBinary(GT); exprSimulate(1,1,0); property"},
    {"SimulateWithFilterAndCount", "simulate [<=10; 5] { x } : 2 : x > 3",
     "exprNar(1); exprNar(10); exprNar(5); exprId(x); exprId(x); exprNar(3); "
     "exprBinary(GT); exprSimulate(1,1,2); property"},
    {"SimulateWithNumberAsFilter", "simulate[<=10]{x} : 2",
     "exprNar(1); exprNar(10); exprNar(-1); exprId(x); exprNar(2); exprSimulate(1,1,0); "
     "property"},
    {"ExpectedMax", "E[<=10; 100](max: x)",
     "exprNar(1); exprNar(10); exprNar(100); exprId(x); exprProbaExpected(max); property"},
    // A run count past the int range is one too large to run, which the
    // query refuses at the count: the largest int.
    {"RunCountPastTheIntRange", "Pr[<=10; 99999999999](<> a)",
     "exprNar(1); exprNar(10); exprNar(2147483647); exprId(a); exprTrue; "
     "exprProbaQuantitative(126); property"},
    {"RunCountOfTheSmallestIntNegated", "E[<=10; /* runs */ 2147483648](max: x)",
     "exprNar(1); exprNar(10); exprNar(2147483647); exprId(x); exprProbaExpected(max); "
     "property"},
    {"ExpectedAnyName", "E[#<=3](avg: x)",
     "exprNar(0); exprNar(3); exprNar(-1); exprId(x); exprProbaExpected(avg); property"},
    {"MitlUntil", "Pr (x U[0,5] y)",
     "exprId(x); exprId(y); exprMitlUntil(0,5); exprMitlUntil; property"},
    {"MitlBoxAndNext", "Pr ([][0,3] (X p))",
     "exprId(p); exprMitlNext; exprMitlBox(0,3); exprMitlUntil; property"},
    {"MixedLines", "sup: x\nPr[<=1](<> a)\nsimulate[<=2]{a}",
     "exprTrue; exprId(x); exprNary(LIST,1); exprBinary(SUP_QUERY); property; exprNar(1); "
     "exprNar(1); exprNar(-1); exprId(a); exprTrue; exprProbaQuantitative(126); property; "
     "exprNar(1); exprNar(2); exprNar(-1); exprId(a); exprSimulate(1,0,0); property"},
};
INSTANTIATE_TEST_SUITE_P(Statistical, QueryGrammarTest, ::testing::ValuesIn(statisticalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuerySpanTest, StatisticalBoundsCarryTheirSpans)
{
    RecordingBuilder builder;
    // Makes the recorder append @start-end to the calls, as offsets into the text with the end
    // exclusive. The digits above the query are a ruler for reading them.
    builder.withSpans = true;
    //                        0123456789012345678901
    ASSERT_EQ(parseQueryText("Pr[<=10; 7](<> a)", &builder, ""), 0);
    // Values that the user did not write as numbers still need a place: the 1 for a time bound
    // covers the "<=" at 3-5, and the added exprTrue covers the closing parenthesis at 16-17. The
    // query and its property span the whole text.
    EXPECT_EQ(builder.calls(), "exprNar(1)@3-5; exprNar(10)@5-7; exprNar(7)@9-10; exprId(a)@15-16; "
                               "exprTrue@16-17; exprProbaQuantitative(126)@0-17; property@0-17");
}

TEST(QuerySpanTest, NestedLivenessSpans)
{
    RecordingBuilder builder;
    builder.withSpans = true;
    //                        0123456789012345678
    ASSERT_EQ(parseQueryText("A[] (p && A<> q)", &builder, ""), 0);
    // The conjunction spans 5-15, its operands without the parentheses, while the outer AG runs
    // from 0 to 16 and includes them. The inner AF starts at its own operator, 10, not at q.
    EXPECT_EQ(builder.calls(),
              "exprId(p)@5-6; exprId(q)@14-15; exprUnary(AF)@10-15; exprBinary(AND)@5-15; "
              "exprUnary(AG)@0-16; property@0-16");
}

TEST(QuerySpanTest, StepBoundMarkerSpansHashAndSign)
{
    RecordingBuilder builder;
    builder.withSpans = true;
    ASSERT_EQ(parseQueryText("Pr[#<=4](<> a) >= 0.5", &builder, ""), 0);
    // The step marker covers "#<=", offsets 3 to 6, one character more than the marker of a time
    // bound.
    EXPECT_EQ(builder.recorded.front(), "exprNar(0)@3-6");
    // Index 2 is the run count, after the marker and the limit. As none was written, its -1 is
    // placed on the opening bracket at 2-3.
    EXPECT_EQ(builder.recorded[2], "exprNar(-1)@2-3");
}

// The result and the errors are separate: -1 means that the parse was given up, while 0 may still
// come with reported errors. The calls are those made up to the failure, or all of them if the
// parse went on.
struct QueryErrorCase {
    const char* name;
    const char* text;
    int result;
    const char* errors;
    const char* calls;
};

void PrintTo(const QueryErrorCase& c, std::ostream* os) { *os << c.name; }

class QueryErrorTest : public ::testing::TestWithParam<QueryErrorCase> {};

TEST_P(QueryErrorTest, Reports)
{
    const QueryErrorCase& c = GetParam();
    RecordingBuilder builder;
    EXPECT_EQ(parseQueryText(c.text, &builder, ""), c.result);
    EXPECT_EQ(builder.errors(), c.errors);
    // Calls made before an error are not taken back, so a builder can be left with half a query.
    // For "x > 0" it has received the whole comparison but no property.
    EXPECT_EQ(builder.calls(), c.calls);
}

// An unexpected end is reported at the last token, so "x > 0" fails at 4-5, on the 0. In "A<> x
// --> y" property has already been called when the arrow is refused, so a property call does not
// mean that its line was accepted. A lexer error yields two messages at one span, first its own
// and then the syntax error on T_ERROR. The overflow cases show that only the run count is capped:
// 99999999999 is taken there, but refused as a limit, in the formula or as the number of accepted
// runs.
const QueryErrorCase queryErrorCases[] = {
    // A query must start with a temporal operator, a statistical keyword,
    // sup, inf or sat, or be a leads-to.
    {"PlainExpression", "x > 0", -1, "$syntax_error: $unexpected $end@4-5",
     "exprId(x); exprNar(0); exprBinary(GT)"},
    {"DeadlockAlone", "deadlock", -1, "$syntax_error: $unexpected $end@0-8", "exprDeadlock"},
    {"SecondLineBroken", "A<> x\ny", -1, "$syntax_error: $unexpected $end@6-7",
     "exprId(x); exprUnary(AF); property; exprId(y)"},
    {"NoNestingOutsideTheBuchiForm", "A<> x --> y", -1,
     "$syntax_error: $unexpected T_LEADSTO, $expecting $end@6-9",
     "exprId(x); exprUnary(AF); property"},
    {"HypothesisNeedsAFloatingBound", "Pr[<=10](<> a) >= 1", -1,
     "$syntax_error: $unexpected T_NAT, $expecting T_FLOATING@18-19",
     "exprNar(1); exprNar(10); exprNar(-1); exprId(a)"},
    {"SimulateNeedsExpressions", "simulate[<=10]{}", -1, "$syntax_error: $unexpected '}'@15-16",
     "exprNar(1); exprNar(10); exprNar(-1)"},
    {"BoundNeedsLessOrEqual", "Pr[10](<> a)", -1, "$syntax_error: $unexpected ']'@5-6",
     "exprNar(10)"},
    {"UntilNeedsItsLetter", "A[x y]", -1, "$syntax_error: $unexpected T_ID@4-5", "exprId(x)"},
    {"ScenarioNeedsAName", "sat: 3", -1, "$syntax_error: $unexpected T_NAT@5-6", ""},
    // A reversed time interval is refused at the interval; the formula is
    // still built, so the parse goes on in step.
    {"ReversedUntilInterval", "Pr (x U[5,0] y)", 0,
     "$Upper_bound_must_be_larger_than_lower_bound@7-12",
     "exprId(x); exprId(y); exprMitlUntil(5,0); exprMitlUntil; property"},
    {"ReversedEventuallyInterval", "Pr (<>[4,2] x)", 0,
     "$Upper_bound_must_be_larger_than_lower_bound@6-11",
     "exprId(x); exprMitlDiamond(4,2); exprMitlUntil; property"},
    // Model keywords are identifiers in queries; the builder decides.
    {"ModelKeywordIsName", "E<> clock", 0, "", "exprId(clock); exprUnary(EF); property"},
    // Past the run count a number past the int range is an overflow.
    {"OverflowInTheBound", "Pr[<=99999999999; 5](<> a)", -1,
     "$Overflow@5-16; $syntax_error: $unexpected T_ERROR@5-16", "exprNar(1)"},
    {"OverflowAfterTheRunCount", "Pr[<=10; 5](<> a > 99999999999)", -1,
     "$Overflow@19-30; $syntax_error: $unexpected T_ERROR@19-30",
     "exprNar(1); exprNar(10); exprNar(5); exprId(a)"},
    {"OverflowInTheAcceptedRuns", "simulate[<=10; 5]{x} : 99999999999 : x > 3", -1,
     "$Overflow@23-34; $syntax_error: $unexpected T_ERROR@23-34",
     "exprNar(1); exprNar(10); exprNar(5); exprId(x)"},
    {"UnknownSymbol", "E<> x @", -1,
     "$Unknown_symbol@6-7; $syntax_error: $unexpected T_ERROR, $expecting $end@6-7",
     "exprId(x); exprUnary(EF); property"},
};
// Runs the table through the error fixture; case names become test names here too, so a duplicate
// would be rejected.
INSTANTIATE_TEST_SUITE_P(Texts, QueryErrorTest, ::testing::ValuesIn(queryErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A query block of a whole model text holds one property, lexed in model
// syntax.
TEST(QueryBlockTest, SystemTextQueryBlockCallsProperty)
{
    RecordingBuilder builder;
    EXPECT_EQ(
        parseModelText("system P; query { A[] x > 1 } query { }", &builder, true, PART_SYSTEM, ""),
        0);
    EXPECT_EQ(builder.errors(), "");
    // The block gives the same calls as the line "A[] x > 1" in a query text, after those for the
    // system line. The empty second block adds neither a call nor an error.
    EXPECT_EQ(builder.calls(), "process(P); processListEnd; exprId(x); exprNar(1); exprBinary(GT); "
                               "exprUnary(AG); property");
}

TEST(QueryBlockTest, BrokenQueryBlockRecoversAtItsBrace)
{
    RecordingBuilder builder;
    // The result is 0 although an error is reported, because the parser recovers inside the text.
    // Callers that need to know whether a block was broken must look at the errors as well.
    EXPECT_EQ(
        parseModelText("system P; query { x } query { E<> y }", &builder, true, PART_SYSTEM, ""),
        0);
    // A bare x is no query, which shows only when the closing brace at 20-21 arrives. That brace
    // also ends the recovery, so the next block is read from its start.
    EXPECT_EQ(builder.errors(), "$syntax_error: $unexpected '}'@20-21");
    // The exprId(x) of the broken block stays without a property call; the single property belongs
    // to "E<> y". A builder that keeps a stack of expressions would still hold x below y at that
    // point.
    EXPECT_EQ(builder.calls(),
              "process(P); processListEnd; exprId(x); exprId(y); exprUnary(EF); property");
}

} // namespace
