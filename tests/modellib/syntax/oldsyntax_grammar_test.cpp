// Texts of the old model syntax and the builder calls they produce; broken
// old-syntax texts and their messages.

#include <gtest/gtest.h>

#include <string>

#include "../support/parser_recorder.h"
#include "modellib/parser.h"

namespace {

using kelmir_test::RecordingBuilder;
using namespace VORN;

// Table-driven checks feed one text to `parseModelText` and compare its result, the recorded
// errors and the recorded builder calls with the literals of a case. The calls form one string
// joined by "; ", so their order and arguments count as much as their presence. `result` is the
// return value: 0 also for texts whose syntax error was recovered from, -1 where the parse gave
// up. Two separate tests record source spans as well, which the table cases leave out.
struct OldCase {
    const char* name;
    int part;
    const char* text;
    int result;
    const char* errors;
    const char* calls;
};

// googletest finds this by argument-dependent lookup and prints the case name in failure messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const OldCase& c, std::ostream* os) { *os << c.name; }

class OldSyntaxTest : public ::testing::TestWithParam<OldCase> {};

// The comparisons are EXPECT and not ASSERT, so a wrong result still shows the differing errors
// and calls of the same case.
TEST_P(OldSyntaxTest, ProducesCalls)
{
    const OldCase& c = GetParam();
    RecordingBuilder builder;
    // Must be set before the parse: `T t;` is read as a declaration, giving typeName(0,T), because
    // the builder knows T as a type.
    builder.typeNames = {"T"};
    EXPECT_EQ(parseModelText(c.text, &builder, false, c.part, "/nta/old"), c.result);
    EXPECT_EQ(builder.errors(), c.errors);
    EXPECT_EQ(builder.calls(), c.calls);
}

// In a shared declaration the base type is pushed once, duplicated for each name and popped at the
// end: `clock x, y;` gives typeClock, two pairs of typeDuplicate and declVar, then typePop. A
// `const` parameter has neither the duplicate nor the pop. In the Template case the edge `-> A {
// }` names no source and takes that of the edge before it, hence procEdgeBegin(A,A,1,); `c!`
// records procSync(1) and `c?` procSync(0). Broken texts pin the recovery: `process 3` goes on as
// a template named `_`.
const OldCase oldDeclarationCases[] = {
    {"ConstantsWithoutAssignment", PART_DECLARATION, "const N 5, M[2] {1, 2}; int x;", 0, "",
     "typeInt(1); typeDuplicate; exprNar(5); declVar(N,1); typeDuplicate; exprNar(2); "
     "typeArrayOfSize(0); exprNar(1); declFieldInit(); exprNar(2); declFieldInit(); "
     "declInitialieserList(2); declVar(M,1); typePop; typeInt(0); typeDuplicate; "
     "declVar(x,0); typePop"},
    {"SharedDeclarations", PART_DECLARATION, "int[0,3] i = 1; clock x, y; urgent chan c; T t;", 0,
     "",
     "exprNar(0); exprNar(3); typeBoundedInt(0); typeDuplicate; exprNar(1); declVar(i,1); "
     "typePop; typeClock(0); typeDuplicate; declVar(x,0); typeDuplicate; declVar(y,0); "
     "typePop; typeChannel(2); typeDuplicate; declVar(c,0); typePop; typeName(0,T); "
     "typeDuplicate; declVar(t,0); typePop"},
    {"NewKeywordsAreNames", PART_DECLARATION, "const select 1; int meta, sqrt;", 0, "",
     "typeInt(1); typeDuplicate; exprNar(1); declVar(select,1); typePop; typeInt(0); "
     "typeDuplicate; declVar(meta,0); typeDuplicate; declVar(sqrt,0); typePop"},
    {"Template", PART_DECLARATION,
     "process P(int a; const N) { int y; state A {x <= N, y < 2}, B; commit B; init A; "
     "trans A -> B { guard x > 1, y == 0; sync c!; assign y := 1; }, -> A { }, "
     "B -> A { sync c?; }; }",
     0, "",
     "typeInt(0); typeDuplicate; declParameter(a,1); typePop; typeInt(1); "
     "declParameter(N,0); procBegin(P,1,,); typeInt(0); typeDuplicate; declVar(y,0); "
     "typePop; exprId(x); exprId(N); exprBinary(LE); exprId(y); exprNar(2); "
     "exprBinary(LT); exprBinary(AND); procState(A,1,0); procState(B,0,0); "
     "procStateCommit(B); procStateInit(A); procEdgeBegin(A,B,1,); exprId(x); exprNar(1); "
     "exprBinary(GT); exprId(y); exprNar(0); exprBinary(EQ); exprBinary(AND); procGuard; "
     "exprId(c); procSync(1); exprId(y); exprNar(1); exprAssignment(ASSIGN); procUpdate; "
     "procEdgeEnd(A,B); procEdgeBegin(A,A,1,); procEdgeEnd(A,A); procEdgeBegin(B,A,1,); "
     "exprId(c); procSync(0); procEdgeEnd(B,A); procEnd"},
    {"TemplateWithoutParameters", PART_DECLARATION, "process Q { state S; init S; }", 0, "",
     "procBegin(Q,1,,); procState(S,0,0); procStateInit(S); procEnd"},
    {"BrokenTemplateHeader", PART_DECLARATION, "process 3 { state S; init S; }", 0,
     "$syntax_error: $unexpected T_NAT@8-9",
     "procBegin(_,1,,); procState(S,0,0); procStateInit(S); procEnd"},
    {"BrokenParameterGroup", PART_DECLARATION, "process R(int a b) { state S; init S; }", 0,
     "$syntax_error: $unexpected T_ID, $expecting ')' $or ';'@16-17",
     "typeInt(0); typeDuplicate; declParameter(a,1); typePop; procBegin(R,1,,); "
     "procState(S,0,0); "
     "procStateInit(S); procEnd"},
    {"ConstantWithAssignment", PART_DECLARATION, "const N = 5; int x;", 0,
     "$syntax_error: $unexpected T_ASSIGNMENT@8-9",
     "typeInt(1); typeDuplicate; typeInt(0); typeDuplicate; declVar(x,0); typePop"},
    {"StructIsAName", PART_DECLARATION, "struct { int a; } s;", -1,
     "$syntax_error: $unexpected T_ID, $expecting $end@0-6", ""},
};
// The last argument turns the case name into the test name's suffix, so names must be unique
// within the array and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Declarations, OldSyntaxTest, ::testing::ValuesIn(oldDeclarationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Comma lists depend on the part. Guards and invariants join with AND from the left: `a, b, c`
// records AND after b and again after c, with no call left for the end. Updates join with
// exprComma instead. A guard closes with procGuard, while an invariant text ends with its
// expression and no closing call. `int x;` is an error in an instantiation text, after which `P1
// := P()` is still parsed, but it is a valid declaration in a system text.
const OldCase oldLabelCases[] = {
    {"ParameterGroups", PART_PARAMETERS, "int a, b; const N", 0, "",
     "typeInt(0); typeDuplicate; declParameter(a,1); typeDuplicate; declParameter(b,1); "
     "typePop; typeInt(1); declParameter(N,0)"},
    {"ConstantGroupWithArrays", PART_PARAMETERS, "const N, M[2]; chan c", 0, "",
     "typeInt(1); declParameter(N,0); typeInt(1); exprNar(2); typeArrayOfSize(0); "
     "declParameter(M,0); typeChannel(0); typeDuplicate; declParameter(c,1); typePop"},
    {"GuardList", PART_GUARD, "x > 1, y < 2", 0, "",
     "exprId(x); exprNar(1); exprBinary(GT); exprId(y); exprNar(2); exprBinary(LT); "
     "exprBinary(AND); procGuard"},
    {"GuardListJoinsFromTheLeft", PART_GUARD, "a, b, c", 0, "",
     "exprId(a); exprId(b); exprBinary(AND); exprId(c); exprBinary(AND); procGuard"},
    {"InvariantList", PART_INVARIANT, "x <= 5, y <= 3", 0, "",
     "exprId(x); exprNar(5); exprBinary(LE); exprId(y); exprNar(3); exprBinary(LE); "
     "exprBinary(AND)"},
    {"Instantiations", PART_INSTANTIATION, "P1 := P(); P2 := P();", 0, "",
     "instantiationBegin(P1,0,P); instantiationEnd(P1,0,P,0); instantiationBegin(P2,0,P); "
     "instantiationEnd(P2,0,P,0)"},
    {"InstantiationTextHoldsNoDeclaration", PART_INSTANTIATION, "int x; P1 := P();", 0,
     "$syntax_error: $unexpected T_INT@0-3",
     "instantiationBegin(P1,0,P); instantiationEnd(P1,0,P,0)"},
    {"UpdateSharedWithNewSyntax", PART_ASSIGN, "x := 0, y := 1", 0, "",
     "exprId(x); exprNar(0); exprAssignment(ASSIGN); exprId(y); exprNar(1); "
     "exprAssignment(ASSIGN); exprComma; procUpdate"},
    // The system text keeps the whole-text grammar, with old keywords.
    {"SystemText", PART_SYSTEM, "int n; P1 := P(); system P1;", 0, "",
     "typeInt(0); typeDuplicate; declVar(n,0); typePop; instantiationBegin(P1,0,P); "
     "instantiationEnd(P1,0,P,0); process(P1); processListEnd"},
};
INSTANTIATE_TEST_SUITE_P(Labels, OldSyntaxTest, ::testing::ValuesIn(oldLabelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks which stretch of the text is current at each call; the ruler above the text gives the
// offsets.
TEST(OldSyntaxSpanTest, TemplateAndEdgeSpans)
{
    RecordingBuilder builder;
    // Makes the recorder append @start-end to each call, so it has to be set before parsing.
    builder.withSpans = true;
    //      0         1         2         3         4         5
    //      012345678901234567890123456789012345678901234567890123456789
    ASSERT_EQ(parseModelText("process P() { state A; init A; trans A -> A { guard a, b; }; }",
                             &builder, false, PART_DECLARATION, ""),
              0);
    // Ends are exclusive: the header `process P() {` covers offsets 0 to 12 and is recorded as
    // 0-13. The joined guard runs from the start of a to the end of b, 52-56. procStateInit and
    // procEdgeEnd include their closing semicolon, at offsets 29 and 56, whereas procState covers
    // the name alone. procEnd starts where the header ended and stops at 60, before the final
    // brace at 61.
    EXPECT_EQ(builder.calls(),
              "procBegin(P,1,,)@0-13; procState(A,0,0)@20-21; procStateInit(A)@23-30; "
              "procEdgeBegin(A,A,1,)@37-43; exprId(a)@52-53; exprId(b)@55-56; "
              "exprBinary(AND)@52-56; procGuard@52-56; procEdgeEnd(A,A)@37-57; "
              "procEnd@13-60");
    EXPECT_EQ(builder.errors(), "");
}

// Shows that the calls of one constant have different spans although they share a type.
TEST(OldSyntaxSpanTest, ConstantTypeSpans)
{
    RecordingBuilder builder;
    builder.withSpans = true;
    // A failed parse ends the test here, so the spans below are compared only for a text that was
    // accepted.
    ASSERT_EQ(parseModelText("const N 5;", &builder, false, PART_DECLARATION, ""), 0);
    // typeInt covers the keyword `const`, typeDuplicate the name, and declVar the name with its
    // value, 6-9. typePop spans the whole declaration without the semicolon at offset 9.
    EXPECT_EQ(builder.calls(),
              "typeInt(1)@0-5; typeDuplicate@6-7; exprNar(5)@8-9; declVar(N,1)@6-9; "
              "typePop@0-9");
}

} // namespace
