// Broken texts: syntax error messages with their spans, recovery, the stack
// limit, lexer errors and builder exceptions during a parse.

#include <gtest/gtest.h>

#include <string>

#include "../support/parser_recorder.h"
#include "modellib/builder.h"
#include "modellib/parser.h"

namespace {

using kelmir_test::RecordingBuilder;
using namespace VORN;

// One row of the table below: a text, the part it is parsed as, and what must come out of the
// parse. Spans in the expected strings are offsets with the end excluded, so the bad character in
// "x > 1 @" is 6-7. Several errors are joined by "; " in the order in which they were reported.
struct ErrorCase {
    const char* name;
    int part;
    const char* text;
    // The value is 0 when recovery carried the parser to the end of the text, even though errors
    // were reported, and -1 when it gave up.
    int result;
    const char* errors;
    // An empty string is a real expectation, unlike null: it demands that no builder call was made
    // at all.
    const char* calls; // null: not checked
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ErrorCase. Without it a failing test would dump the raw bytes of the row.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class SyntaxErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The return value, the errors and the calls are checked separately with EXPECT, so one mismatch
// does not hide the others. The calls show what was built around the error: "a[;] && b" yields
// exprFalse in place of the broken index and still ends in procGuard.
TEST_P(SyntaxErrorTest, ReportsAndRecovers)
{
    const ErrorCase& c = GetParam();
    RecordingBuilder builder;
    EXPECT_EQ(parseModelText(c.text, &builder, true, c.part, ""), c.result);
    EXPECT_EQ(builder.errors(), c.errors);
    // A null pointer must not reach the comparison, where it would be read as a C string.
    if (c.calls != nullptr) {
        EXPECT_EQ(builder.calls(), c.calls);
    }
}

// Calls made before an error stay in the log, since reductions reach the builder at once and are
// not undone: "x >" leaves exprId(x) although the parse fails. Expected tokens are listed only
// while they are few; after "x >" there are too many, and the message names just the unexpected
// one. An unexpected end takes the span of the last lexeme, so "system P" reports 7-8. Recovery
// depends on an error alternative taking over: "(;) + 1" turns the parentheses into exprFalse and
// returns 0, while "f(1,)" finds none and returns -1.
const ErrorCase errorCases[] = {
    // An empty guard: no error alternative can take over at the top.
    {"EmptyGuard", PART_GUARD, "", -1, "$syntax_error: $unexpected $end@0-0", ""},
    {"BlankGuardReportsAtLastBlank", PART_GUARD, "  ", -1, "$syntax_error: $unexpected $end@0-2",
     ""},
    // The guard expression is reduced by default before 'U' is looked at.
    {"UntilWithoutParentheses", PART_GUARD, "x U[0,5] y", -1,
     "$syntax_error: $unexpected 'U', $expecting $end@2-3", "exprId(x); procGuard"},
    {"MoreThanFourExpectedTokens", PART_GUARD, "x >", -1, "$syntax_error: $unexpected $end@2-3",
     "exprId(x)"},
    {"ThreeExpectedTokens", PART_SYSTEM, "system P", -1,
     "$syntax_error: $unexpected $end, $expecting T_LT $or ';' $or ','@7-8", "process(P)"},
    {"ExpectedTokensAfterDefaultReduction", PART_DECLARATION,
     "process P() { state A; trans A -> A { }; }", 0,
     "$syntax_error: $unexpected T_TRANS, $expecting T_URGENT $or T_COMMIT $or T_INIT@23-28",
     "procBegin(P,1,,); procState(A,0,0); procEnd"},
    {"UnknownSymbolThenSyntaxError", PART_GUARD, "x > 1 @", -1,
     "$Unknown_symbol@6-7; $syntax_error: $unexpected T_ERROR, $expecting $end@6-7", nullptr},
    {"Overflow", PART_GUARD, "2147483649", -1,
     "$Overflow@0-10; $syntax_error: $unexpected T_ERROR@0-10", ""},
    {"LongOverflow", PART_GUARD, "x + 000099999999999999999999", -1,
     "$Overflow@4-28; $syntax_error: $unexpected T_ERROR@4-28", "exprId(x)"},
    {"PositiveSmallestInteger", PART_GUARD, "2147483648", -1,
     "$syntax_error: $unexpected T_POS_NEG_MAX@0-10", ""},
    {"SubtractSmallestInteger", PART_GUARD, "x - 2147483648", -1,
     "$syntax_error: $unexpected T_POS_NEG_MAX@4-14", "exprId(x)"},
    {"MitlConjunctionHasNoPlace", PART_GUARD, "a /\\ b", -1,
     "$syntax_error: $unexpected T_MITL_AND, $expecting $end@2-4", "exprId(a); procGuard"},
    {"QuotedTokenNames", PART_GUARD, "'", -1, "$syntax_error: $unexpected '\\''@0-1", ""},
    {"BackslashTokenName", PART_GUARD, "\\", -1, "$syntax_error: $unexpected '\\\\'@0-1", ""},
    {"TrailingCommaInArguments", PART_GUARD, "f(1,)", -1, "$syntax_error: $unexpected ')'@4-5",
     "exprId(f); exprCallBegin; exprNar(1)"},
    {"BrokenParenthesesBecomeFalse", PART_GUARD, "(;) + 1", 0, "$syntax_error: $unexpected ';'@1-2",
     "exprFalse; exprNar(1); exprBinary(PLUS); procGuard"},
    {"BrokenSubscriptBecomesFalse", PART_GUARD, "a[;] && b", 0,
     "$syntax_error: $unexpected ';'@2-3",
     "exprId(a); exprFalse; exprId(b); exprBinary(AND); procGuard"},
    {"OpenSubscriptAtEnd", PART_GUARD, "a[", -1, "$syntax_error: $unexpected $end@1-2",
     "exprId(a)"},
    {"MissingTypeName", PART_DECLARATION, "int; int x;", 0, "$syntax_error: $unexpected ';'@3-4",
     "typeInt(0); typeInt(0); typeDuplicate; declVar(x,0); typePop"},
    // A second error before three tokens were shifted is not reported.
    {"ErrorWhileRecovering", PART_DECLARATION, "int; bool; int x;", 0,
     "$syntax_error: $unexpected ';'@3-4",
     "typeInt(0); typeBool(0); typeInt(0); typeDuplicate; declVar(x,0); typePop"},
    {"SeveralErrors", PART_DECLARATION, "int; int y; bool; int x;", 0,
     "$syntax_error: $unexpected ';'@3-4; $syntax_error: $unexpected ';'@16-17",
     "typeInt(0); typeInt(0); typeDuplicate; declVar(y,0); typePop; typeBool(0); typeInt(0); "
     "typeDuplicate; declVar(x,0); typePop"},
    {"ClockTakesNoPrefix", PART_DECLARATION, "const clock x; int y;", 0,
     "$syntax_error: $unexpected T_CLOCK@6-11", "typeInt(0); typeDuplicate; declVar(y,0); typePop"},
    {"FunctionWithoutClosingBrace", PART_DECLARATION, "void f() { x = 1;", 0,
     "$syntax_error: $unexpected $end@16-17",
     "typeVoid; declFuncBegin(f); exprId(x); exprNar(1); exprAssignment(ASSIGN); exprStatement; "
     "declFuncEnd"},
    {"BrokenStatementIsSkipped", PART_DECLARATION, "void f() { x = ; y = 1; }", 0,
     "$syntax_error: $unexpected ';'@15-16",
     "typeVoid; declFuncBegin(f); exprId(x); exprId(y); exprNar(1); exprAssignment(ASSIGN); "
     "exprStatement; declFuncEnd"},
    {"ForNeedsAllThreeParts", PART_DECLARATION, "void f() { for (;;) x; }", 0,
     "$syntax_error: $unexpected ';'@16-17",
     "typeVoid; declFuncBegin(f); exprId(x); exprStatement; declFuncEnd"},
    // The function ends at the declaration; the rest of the body is read as
    // declarations until the parser gives up.
    {"DeclarationAfterStatement", PART_DECLARATION, "void f() { x; int y; z; }", -1,
     "$syntax_error: $unexpected T_INT@14-17; "
     "$syntax_error: $unexpected ';', $expecting T_ASSIGNMENT@22-23",
     "typeVoid; declFuncBegin(f); exprId(x); exprStatement; declFuncEnd; typeInt(0); "
     "typeDuplicate; declVar(y,0); typePop"},
    {"BrokenStructType", PART_DECLARATION, "const struct { int; } s;", 0,
     "$syntax_error: $unexpected ';'@18-19",
     "typeInt(0); typeStruct(0,0); typeDuplicate; declVar(s,0); typePop"},
    {"BrokenArrayDimension", PART_DECLARATION, "int a[;][2];", 0,
     "$syntax_error: $unexpected ';'@6-7",
     "typeInt(0); typeDuplicate; exprNar(2); typeArrayOfSize(0); declVar(a,0); typePop"},
    {"BrokenParameterList", PART_DECLARATION, "void f(int) { }", 0,
     "$syntax_error: $unexpected ')'@10-11", "typeVoid; typeInt(0); declFuncBegin(f); declFuncEnd"},
    {"BrokenLocation", PART_DECLARATION, "process P() { state A {x <}, B; init A; }", 0,
     "$syntax_error: $unexpected '}'@26-27",
     "procBegin(P,1,,); exprId(x); procState(A,0,0); procState(B,0,0); procStateInit(A); "
     "procEnd"},
    {"BrokenGuardLabelKeepsGuard", PART_DECLARATION,
     "process P() { state A; init A; trans A -> A { guard x y; sync c x!; }; }", 0,
     "$syntax_error: $unexpected T_ID@54-55; $syntax_error: $unexpected T_ID@64-65",
     "procBegin(P,1,,); procState(A,0,0); procStateInit(A); procEdgeBegin(A,A,1,); exprId(x); "
     "procGuard; exprId(c); procSync(1); procEdgeEnd(A,A); procEnd"},
    {"BrokenSystemLine", PART_SYSTEM, "system P Q;", 0,
     "$syntax_error: $unexpected T_ID, $expecting T_LT $or ';' $or ','@9-10",
     "process(P); processListEnd"},
    {"BrokenIOChannel", PART_SYSTEM, "system P; IO P { a b! }", 0,
     "$syntax_error: $unexpected T_ID@19-20",
     "process(P); processListEnd; exprId(a); exprSync(1); declIO(P,0,1)"},
    {"BrokenMessageLabelAtEnd", PART_MESSAGE, "c +", 0, "$syntax_error: $unexpected $end@2-3",
     "exprId(c); procMessage(0)"},
    {"BrokenMessageLabel", PART_MESSAGE, "c d", -1, "$syntax_error: $unexpected T_ID@2-3",
     "exprId(c); procMessage(0)"},
    {"InstanceWithoutArguments", PART_INSTANTIATION, "P1 = P; P2 = P();", 0,
     "$syntax_error: $unexpected ';', $expecting '('@6-7",
     "instantiationBegin(P2,0,P); instantiationEnd(P2,0,P,0)"},
    // A query block holds a property; a plain expression is none.
    {"QueryBlockWithoutProperty", PART_SYSTEM, "system P; query { x }", 0,
     "$syntax_error: $unexpected '}'@20-21", "process(P); processListEnd; exprId(x)"},
    {"StructWithoutFields", PART_DECLARATION, "struct s;", 0,
     "$syntax_error: $unexpected T_ID, $expecting '{'@7-8", ""},
};
// The generator names the tests after the rows, as in
// Texts/SyntaxErrorTest.ReportsAndRecovers/EmptyGuard. Row names must therefore be unique in the
// table and consist of letters, digits and underscores, or GoogleTest refuses to register them.
INSTANTIATE_TEST_SUITE_P(Texts, SyntaxErrorTest, ::testing::ValuesIn(errorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Wraps inner in depth pairs of parentheses: nested(2, "x") is "((x))". The depth must not be
// negative, since its conversion to an unsigned count would make it enormous.
std::string nested(int depth, const char* inner)
{
    return std::string(depth, '(') + inner + std::string(depth, ')');
}

// Each open parenthesis stays on the parser stack until its partner is read, so nesting fills the
// stack directly. The two depths lie on either side of the limit: 195 levels still fit, 196 do
// not. A grammar change that keeps one more entry on the stack around the parentheses would move
// this boundary.
TEST(ParserStackTest, NestingIsLimitedToTheStackOf200Entries)
{
    RecordingBuilder ok;
    // The temporary string lives until the end of this full expression, so the pointer from
    // c_str() stays valid for the whole parse.
    EXPECT_EQ(parseModelText(nested(195, "x").c_str(), &ok, true, PART_GUARD, ""), 0);
    EXPECT_EQ(ok.errors(), "");
    // Parentheses make no builder calls, so 195 levels leave the same log as a bare "x".
    EXPECT_EQ(ok.calls(), "exprId(x); procGuard");

    RecordingBuilder deep;
    // The opening parentheses take offsets 0 to 195 and x is 196-197, so the token that no longer
    // fits is the first closing one. Exhaustion ends the parse with -1; the recovery that rescues
    // "(;)" does not apply.
    EXPECT_EQ(parseModelText(nested(196, "x").c_str(), &deep, true, PART_GUARD, ""), -1);
    // Reported at the token that would have overfilled the stack.
    EXPECT_EQ(deep.errors(), "$memory_exhausted@197-198");
}

// Each declaration is reduced into the list before the next one is read, so 1000 declarations pass
// through a stack of 200 entries. With a right-recursive list they would pile up until the last
// one and exhaust it.
TEST(ParserStackTest, LeftRecursiveListsDoNotDeepenTheStack)
{
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text += "int x" + std::to_string(i) + ";";
    }
    RecordingBuilder builder;
    EXPECT_EQ(parseModelText(text.c_str(), &builder, true, PART_DECLARATION, ""), 0);
    EXPECT_EQ(builder.errors(), "");
    // A declaration makes four calls, typeInt, typeDuplicate, declVar and typePop, so 1000 of them
    // give 4000.
    EXPECT_EQ(builder.recorded.size(), 4000u);
}

// The span 7-8 is the final c alone, not the comment from its opening at offset 2. The lexer error
// does not fail the parse: the x in front of it is already a complete guard, hence the result 0
// and the usual two calls.
TEST(ParserLexerErrorTest, UnclosedCommentIsReportedAtItsLastLexeme)
{
    RecordingBuilder builder;
    EXPECT_EQ(parseModelText("x /* abc", &builder, true, PART_GUARD, ""), 0);
    EXPECT_EQ(builder.errors(), "$Comment_not_closed@7-8");
    EXPECT_EQ(builder.calls(), "exprId(x); procGuard");

    // The comment state does not carry over to the next text.
    RecordingBuilder next;
    // If the lexer were still inside the comment, it would swallow the y and the parse would fail
    // like that of an empty guard.
    EXPECT_EQ(parseModelText("y", &next, true, PART_GUARD, ""), 0);
    EXPECT_EQ(next.errors(), "");
    EXPECT_EQ(next.calls(), "exprId(y); procGuard");
}

// A name over the limit is shortened, not rejected: the error is reported, but the parse succeeds
// and the builder receives 4000 characters.
TEST(ParserLexerErrorTest, LongIdentifierIsCutTo4000Characters)
{
    std::string name(4001, 'a');
    RecordingBuilder builder;
    EXPECT_EQ(parseModelText(name.c_str(), &builder, true, PART_GUARD, ""), 0);
    // The span covers the 4001 characters in the text, not the 4000 that are kept.
    EXPECT_EQ(builder.errors(), "$Identifier_is_too_long._Limit_length_is_4000.@0-4001");
    EXPECT_EQ(builder.calls(), "exprId(" + std::string(4000, 'a') + "); procGuard");

    RecordingBuilder exact;
    // Dropping one character leaves exactly 4000, the greatest length that passes without an
    // error.
    EXPECT_EQ(parseModelText(name.substr(1).c_str(), &exact, true, PART_GUARD, ""), 0);
    EXPECT_EQ(exact.errors(), "");
}

// The row has no field for the result, because a throwing builder operation must leave it at 0 in
// each case.
struct ThrowCase {
    const char* name;
    int part;
    const char* text;
    // Operation name without arguments. The recorder logs the call first and then throws, and it
    // does so at each call of that operation, which is why the failed call still appears in calls.
    const char* throwOn;
    const char* errors;
    const char* calls;
};

void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class BuilderExceptionTest : public ::testing::TestWithParam<ThrowCase> {};

// A TypeException of a builder operation is reported at the span of that
// reduction; the rest of the reduction is skipped and parsing goes on.
TEST_P(BuilderExceptionTest, IsReportedAtTheReduction)
{
    const ThrowCase& c = GetParam();
    RecordingBuilder builder;
    // This has to be set before the parse, which runs the builder operations as it reads the text.
    builder.throwOn = c.throwOn;
    EXPECT_EQ(parseModelText(c.text, &builder, true, c.part, ""), 0);
    EXPECT_EQ(builder.errors(), c.errors);
    EXPECT_EQ(builder.calls(), c.calls);
}

// "void f() { if (a) b; }" normally ends in ifThen, ifThenElse(0) and declFuncEnd. When ifThen
// throws, ifThenElse(0) is lost because it belongs to the same reduction, but declFuncEnd still
// follows. In "forall (p : P) (p)" the first exprId throws, so exprForAllDynamicBegin is never
// called while exprForAllDynamicEnd is: a builder must cope with an end that had no begin.
const ThrowCase throwCases[] = {
    {"InExpression", PART_GUARD, "a + b", "exprBinary", "$Thrown_by_exprBinary@0-5",
     "exprId(a); exprId(b); exprBinary(PLUS); procGuard"},
    {"RestOfReductionIsSkipped", PART_DECLARATION, "void f() { if (a) b; }", "ifThen",
     "$Thrown_by_ifThen@18-20",
     "typeVoid; declFuncBegin(f); ifBegin; exprId(a); ifCondition; exprId(b); exprStatement; "
     "ifThen; declFuncEnd"},
    {"InMidRuleAction", PART_DECLARATION, "int a, b;", "typeDuplicate",
     "$Thrown_by_typeDuplicate@4-5; $Thrown_by_typeDuplicate@7-8",
     "typeInt(0); typeDuplicate; declVar(a,0); typeDuplicate; declVar(b,0); typePop"},
    {"DynamicQuantifierSkipsItsBegin", PART_GUARD, "forall (p : P) (p)", "exprId",
     "$Thrown_by_exprId@0-13; $Thrown_by_exprId@16-17",
     "exprId(P); exprId(p); exprForAllDynamicEnd(p); procGuard"},
};
INSTANTIATE_TEST_SUITE_P(Operations, BuilderExceptionTest, ::testing::ValuesIn(throwCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST beside the TEST_P of the same name: the rows run under the prefix Operations/, so
// the two do not share a suite.
TEST(BuilderExceptionTest, LongExceptionTextIsBounded)
{
    class LongThrower : public RecordingBuilder {
    public:
        // The message has 4 + 1100 bytes and must stay longer than maxMessageBytes, or the cut
        // would not be reached. Used as a printf format, its %s and %n would access arguments that
        // do not exist.
        void exprNar(int32_t) override { throw TypeException("%s%n" + std::string(1100, 'e')); }
    } builder;
    EXPECT_EQ(parseModelText("1", &builder, true, PART_GUARD, ""), 0);
    // ASSERT stops the test here, because indexing an empty list below would be undefined. The
    // expected entry shows that the limit applies to the message alone; the span is appended after
    // it.
    ASSERT_EQ(builder.errorList.size(), 1u);
    // Passed as data: the format characters arrive as they were thrown.
    EXPECT_EQ(builder.errorList[0], "%s%n" + std::string(maxMessageBytes - 4, 'e') + "@0-1");
}

} // namespace
