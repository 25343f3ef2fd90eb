// Texts of every model part and the builder calls they produce.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/parser_recorder.h"
#include "modellib/parser.h"

namespace {

using kelmir_test::RecordingBuilder;
using namespace VORN;

// One row: a valid text and the builder calls it must produce, in order. There is no field for a
// result or for errors, because the test demands 0 and an empty error list for each row. The order
// matters as much as the calls themselves: operands and types are delivered before the operation
// that consumes them, as in postfix notation.
struct GrammarCase {
    const char* name;
    // The part also decides the closing call. An expression ends in procGuard as PART_GUARD, in
    // procUpdate as PART_ASSIGN, and in no further call as PART_INVARIANT.
    int part;
    const char* text;
    // Calls are joined by "; " and their arguments by a comma without a blank. Flags and counts
    // appear as numbers, so declParameter(x,1) stands for the reference parameter "int &x". An
    // empty argument stays visible: declFieldInit() is an element without a field name,
    // declFieldInit(x) one with a name.
    const char* calls;
};

// Lets GoogleTest show the row by its name in failure messages. It is found through the argument's
// namespace and so has to stay next to GrammarCase.
void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.name; }

// One fixture serves four tables. Each is attached by its own INSTANTIATE_TEST_SUITE_P with a
// different prefix, so a new table needs only rows and such a line, not another test body.
class GrammarTest : public ::testing::TestWithParam<GrammarCase> {};

// The same two type names are known for each row, so a row that needs T or S as an ordinary
// undeclared name cannot be written here. The order of the checks is not important, since EXPECT
// lets the test go on after a mismatch.
TEST_P(GrammarTest, ProducesCalls)
{
    const GrammarCase& c = GetParam();
    RecordingBuilder builder;
    // These names count as types from the start, and that steers the grammar. "int a[T]" reads T
    // as an index type and calls typeName, whereas "c[N]" reads N as a size and calls exprId.
    // Likewise "exists (i : T)" ranges over a type, while "forall (p : P)" takes the dynamic form
    // because P is not listed. The set has to be filled before the parse.
    builder.typeNames = {"T", "S"};
    EXPECT_EQ(parseModelText(c.text, &builder, true, c.part, "/nta/test"), 0);
    // The result alone would not do: a text with a syntax error also returns 0 when the parser
    // recovers. Only the empty error list shows that the text was accepted as it stands.
    EXPECT_EQ(builder.errors(), "");
    EXPECT_EQ(builder.calls(), c.calls);
}

// A type is built once, duplicated for each declared name and popped at the end: "const int a[2],
// b = 1;" has one typeInt, two typeDuplicate and one typePop. Prefixes add up as bits, const 1,
// urgent 2, broadcast 4, meta 8 and hybrid 16, so "urgent broadcast chan" is typeChannel(6). Array
// dimensions are applied from last to first, and the argument counts the index types not yet
// applied: "a[T][3]" gives typeArrayOfSize(1), then typeArrayOfType(1). An edge without a source
// reuses the previous one, so ", -> A" after "A -> B" begins at A.
const GrammarCase declarationCases[] = {
    {"ConstArrayAndInitialiser", PART_DECLARATION, "const int a[2], b = 1;",
     "typeInt(1); typeDuplicate; exprNar(2); typeArrayOfSize(0); declVar(a,0); typeDuplicate; "
     "exprNar(1); declVar(b,1); typePop"},
    {"FunctionWithParameters", PART_DECLARATION, "int[0,5] f(int &x, bool y) { return x; }",
     "exprNar(0); exprNar(5); typeBoundedInt(0); typeInt(0); declParameter(x,1); typeBool(0); "
     "declParameter(y,0); declFuncBegin(f); exprId(x); returnStatement(1); declFuncEnd"},
    {"StructTypedef", PART_DECLARATION, "typedef struct { int a; bool b, c; } S;",
     "typeInt(0); typeDuplicate; structField(a); typePop; typeBool(0); typeDuplicate; "
     "structField(b); typeDuplicate; structField(c); typePop; typeStruct(0,3); typeDuplicate; "
     "declTypeDef(S); typePop"},
    {"BraceInitialiser", PART_DECLARATION, "int a = {1, x: 2};",
     "typeInt(0); typeDuplicate; exprNar(1); declFieldInit(); exprNar(2); declFieldInit(x); "
     "declInitialieserList(2); declVar(a,1); typePop"},
    {"NestedBraceInitialiser", PART_DECLARATION, "S s = { {1}, b: {2, 3} };",
     "typeName(0,S); typeDuplicate; exprNar(1); declFieldInit(); declInitialieserList(1); "
     "declFieldInit(); exprNar(2); declFieldInit(); exprNar(3); declFieldInit(); "
     "declInitialieserList(2); declFieldInit(b); declInitialieserList(2); declVar(s,1); typePop"},
    {"Prefixes", PART_DECLARATION,
     "broadcast chan c[N]; meta int m; urgent broadcast chan u; urgent chan v; const T t = 1;",
     "typeChannel(4); typeDuplicate; exprId(N); typeArrayOfSize(0); declVar(c,0); typePop; "
     "typeInt(8); typeDuplicate; declVar(m,0); typePop; typeChannel(6); typeDuplicate; "
     "declVar(u,0); typePop; typeChannel(2); typeDuplicate; declVar(v,0); typePop; "
     "typeName(1,T); typeDuplicate; exprNar(1); declVar(t,1); typePop"},
    {"ClocksDoublesScalars", PART_DECLARATION,
     "clock x; hybrid clock h; double d = 1.5; scalar[3] s; const scalar[2] r; void v;",
     "typeClock(0); typeDuplicate; declVar(x,0); typePop; typeClock(16); typeDuplicate; "
     "declVar(h,0); typePop; typeDouble(0); typeDuplicate; exprDouble(1.5); declVar(d,1); "
     "typePop; exprNar(3); typeScalar(0); typeDuplicate; declVar(s,0); typePop; exprNar(2); "
     "typeScalar(1); typeDuplicate; declVar(r,0); typePop; typeVoid; typeDuplicate; "
     "declVar(v,0); typePop"},
    {"ArrayOfSizeThenType", PART_DECLARATION, "int a[3][T];",
     "typeInt(0); typeDuplicate; exprNar(3); typeName(0,T); typeArrayOfType(1); "
     "typeArrayOfSize(0); declVar(a,0); typePop"},
    {"ArrayOfTypeThenSize", PART_DECLARATION, "int a[T][3];",
     "typeInt(0); typeDuplicate; typeName(0,T); exprNar(3); typeArrayOfSize(1); "
     "typeArrayOfType(1); declVar(a,0); typePop"},
    // The index type declares an array of its own; the outer count survives it.
    {"ArrayIndexTypeWithArrayField", PART_DECLARATION, "int a[2][T][struct { int c[3]; }];",
     "typeInt(0); typeDuplicate; exprNar(2); typeName(0,T); typeInt(0); typeDuplicate; "
     "exprNar(3); typeArrayOfSize(0); structField(c); typePop; typeStruct(0,1); "
     "typeArrayOfType(2); typeArrayOfType(1); typeArrayOfSize(0); declVar(a,0); typePop"},
    {"TypeNameRedeclaredAsVariable", PART_DECLARATION, "int T;",
     "typeInt(0); typeDuplicate; declVar(T,0); typePop"},
    {"OneLetterNamesAreIdentifiers", PART_DECLARATION, "int A, U, W, R, E;",
     "typeInt(0); typeDuplicate; declVar(A,0); typeDuplicate; declVar(U,0); typeDuplicate; "
     "declVar(W,0); typeDuplicate; declVar(R,0); typeDuplicate; declVar(E,0); typePop"},
    {"TypedefOfArray", PART_DECLARATION, "typedef int[0,3] I, J[2];",
     "exprNar(0); exprNar(3); typeBoundedInt(0); typeDuplicate; declTypeDef(I); typeDuplicate; "
     "exprNar(2); typeArrayOfSize(0); declTypeDef(J); typePop"},
    {"DynamicTemplate", PART_DECLARATION, "dynamic D(int x);",
     "typeInt(0); declParameter(x,0); declDynamicTemplate(D)"},
    {"UpdateHooks", PART_DECLARATION, "before_update { x = 1 } after_update { y++, z-- }",
     "exprId(x); exprNar(1); exprAssignment(ASSIGN); beforeUpdate; exprId(y); "
     "exprPostIncrement; exprId(z); exprPostDecrement; exprComma; afterUpdate"},
    {"ChannelPriorities", PART_DECLARATION, "chan priority a, b < default;",
     "exprId(a); beginChanPriority; exprId(b); addChanPriority(,); defaultChanPriority; "
     "addChanPriority(<)"},
    {"ChannelPriorityOfArrayElement", PART_DECLARATION, "chan priority c[1] < d;",
     "exprId(c); exprNar(1); exprArray; beginChanPriority; exprId(d); addChanPriority(<)"},
    {"Instantiation", PART_DECLARATION, "P1(const int i) = P(i, 2);",
     "typeInt(1); declParameter(i,0); instantiationBegin(P1,1,P); exprId(i); exprNar(2); "
     "instantiationEnd(P1,1,P,2)"},
    {"Template", PART_DECLARATION,
     "process P() { state A, B {x <= 2}; init A; trans A -> B { guard x > 1; sync c!; "
     "assign x = 0; }, -> A { }; }",
     "procBegin(P,1,,); procState(A,0,0); exprId(x); exprNar(2); exprBinary(LE); "
     "procState(B,1,0); procStateInit(A); procEdgeBegin(A,B,1,); exprId(x); exprNar(1); "
     "exprBinary(GT); procGuard; exprId(c); procSync(1); exprId(x); exprNar(0); "
     "exprAssignment(ASSIGN); procUpdate; procEdgeEnd(A,B); procEdgeBegin(A,A,1,); "
     "procEdgeEnd(A,A); procEnd"},
    {"TemplateWithEverything", PART_DECLARATION,
     "process Q(int &p) { int v; void f() { } state A {; 2}, B {x < 3; 1 : 4}; "
     "branchpoint C; commit A; urgent B; init A; trans A -u-> C { select i : int[0,1]; "
     "probability 3; }, C -> B { sync c?; }, -u-> A { }; }",
     "typeInt(0); declParameter(p,1); procBegin(Q,1,,); typeInt(0); typeDuplicate; "
     "declVar(v,0); typePop; typeVoid; declFuncBegin(f); declFuncEnd; exprNar(2); "
     "procState(A,0,1); exprId(x); exprNar(3); exprBinary(LT); exprNar(1); exprNar(4); "
     "exprBinary(FRACTION); procState(B,1,1); procBranchpoint(C); procStateCommit(A); "
     "procStateUrgent(B); procStateInit(A); procEdgeBegin(A,C,0,); exprNar(0); exprNar(1); "
     "typeBoundedInt(0); procSelect(i); exprNar(3); procProb; procEdgeEnd(A,C); "
     "procEdgeBegin(C,B,1,); exprId(c); procSync(0); procEdgeEnd(C,B); procEdgeBegin(C,A,0,); "
     "procEdgeEnd(C,A)"
     "; procEnd"},
    {"EmptyTemplateBody", PART_DECLARATION, "process P() { }", "procBegin(P,1,,); procEnd"},
    {"EmptyText", PART_DECLARATION, "", ""},
};
// ValuesIn copies the rows, and the pointers in them refer to string literals, which live as long
// as the program. A row runs as Declarations/GrammarTest.ProducesCalls/ followed by its name.
INSTANTIATE_TEST_SUITE_P(Declarations, GrammarTest, ::testing::ValuesIn(declarationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An if ends in ifThenElse even without an else, and the argument tells whether there was one. In
// "if (a) if (b) s1; else s2;" the inner if ends in ifThenElse(1) and the outer one in ifThen,
// ifThenElse(0), which proves that the else went to the inner. An else-if is simply an if nested
// in the else branch, so a chain of two closes with two ifThenElse(1). A for loop delivers all
// three expressions before forBegin, so i++ is built ahead of the body although it runs after it.
// In a do-while the condition comes after the body, just before doWhileEnd.
const GrammarCase statementCases[] = {
    {"ForLoop", PART_DECLARATION, "void f() { for (i = 0; i < 3; i++) { int j; j = i; } }",
     "typeVoid; declFuncBegin(f); exprId(i); exprNar(0); exprAssignment(ASSIGN); exprId(i); "
     "exprNar(3); exprBinary(LT); exprId(i); exprPostIncrement; forBegin; blockBegin; "
     "typeInt(0); typeDuplicate; declVar(j,0); typePop; exprId(j); exprId(i); "
     "exprAssignment(ASSIGN); exprStatement; blockEnd; forEnd; declFuncEnd"},
    {"ElseIfChain", PART_DECLARATION, "void f() { if (a) x = 1; else if (b) x = 2; else x = 3; }",
     "typeVoid; declFuncBegin(f); ifBegin; exprId(a); ifCondition; exprId(x); exprNar(1); "
     "exprAssignment(ASSIGN); exprStatement; ifThen; ifBegin; exprId(b); ifCondition; "
     "exprId(x); exprNar(2); exprAssignment(ASSIGN); exprStatement; ifThen; exprId(x); "
     "exprNar(3); exprAssignment(ASSIGN); exprStatement; ifThenElse(1); ifThenElse(1); "
     "declFuncEnd"},
    {"DanglingElseBindsToNearestIf", PART_DECLARATION, "void f() { if (a) if (b) s1; else s2; }",
     "typeVoid; declFuncBegin(f); ifBegin; exprId(a); ifCondition; ifBegin; exprId(b); "
     "ifCondition; exprId(s1); exprStatement; ifThen; exprId(s2); exprStatement; "
     "ifThenElse(1); ifThen; ifThenElse(0); declFuncEnd"},
    {"DanglingElseInsideLoop", PART_DECLARATION,
     "void f() { if (a) while (c) if (b) s1; else s2; }",
     "typeVoid; declFuncBegin(f); ifBegin; exprId(a); ifCondition; whileBegin; exprId(c); "
     "ifBegin; exprId(b); ifCondition; exprId(s1); exprStatement; ifThen; exprId(s2); "
     "exprStatement; ifThenElse(1); whileEnd; ifThen; ifThenElse(0); declFuncEnd"},
    {"CommaCondition", PART_DECLARATION, "void f() { if (a, b) ; }",
     "typeVoid; declFuncBegin(f); ifBegin; exprId(a); exprId(b); exprComma; ifCondition; "
     "emptyStatement; ifThen; ifThenElse(0); declFuncEnd"},
    {"ReturnsAssertAndEmpty", PART_DECLARATION, "int f() { ; {} assert x > 0; return; return 1; }",
     "typeInt(0); declFuncBegin(f); emptyStatement; blockBegin; blockEnd; exprId(x); "
     "exprNar(0); exprBinary(GT); assertStatement; returnStatement(0); exprNar(1); "
     "returnStatement(1); declFuncEnd"},
    {"WhileAndDoWhile", PART_DECLARATION, "void f() { while (x > 0) x--; do x++; while (x < 5); }",
     "typeVoid; declFuncBegin(f); whileBegin; exprId(x); exprNar(0); exprBinary(GT); "
     "exprId(x); exprPostDecrement; exprStatement; whileEnd; doWhileBegin; exprId(x); "
     "exprPostIncrement; exprStatement; exprId(x); exprNar(5); exprBinary(LT); doWhileEnd; "
     "declFuncEnd"},
    {"IterationOverType", PART_DECLARATION, "void f() { for (i : int[0,2]) x += i; }",
     "typeVoid; declFuncBegin(f); exprNar(0); exprNar(2); typeBoundedInt(0); "
     "iterationBegin(i); exprId(x); exprId(i); exprAssignment(ASSIGN_PLUS); exprStatement; "
     "iterationEnd(i); declFuncEnd"},
    {"BreakIsAnIdentifier", PART_DECLARATION, "void f() { break; continue; switch; }",
     "typeVoid; declFuncBegin(f); exprId(break); exprStatement; exprId(continue); "
     "exprStatement; exprId(switch); exprStatement; declFuncEnd"},
    {"LocalTypedef", PART_DECLARATION, "void f() { typedef int I; { int j; } }",
     "typeVoid; declFuncBegin(f); typeInt(0); typeDuplicate; declTypeDef(I); typePop; "
     "blockBegin; typeInt(0); typeDuplicate; declVar(j,0); typePop; blockEnd; declFuncEnd"},
};
// The rows are function bodies parsed as declarations, so they can use the same fixture and differ
// from the table above only in the prefix Statements.
INSTANTIATE_TEST_SUITE_P(Statements, GrammarTest, ::testing::ValuesIn(statementCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Binding shows in the position of the operators: "a || b && c" lists a, b, c, then AND, then OR.
// There is no call for imply; "a imply b" becomes "not a or b", and a chain groups from the left.
// A minus is normally a unary operator, so -1 is exprNar(1) and exprUnary(MINUS), but "-
// 2147483648" is a single exprNar because the positive number does not fit 32 signed bits. A
// forall over a type takes "&& b" into its body, whereas "sum (p : P) p.x + 1" closes right after
// p and applies .x and + 1 to the sum.
const GrammarCase expressionCases[] = {
    {"CallPlusConstant", PART_GUARD, "f(a, b) + 1",
     "exprId(f); exprCallBegin; exprId(a); exprId(b); exprCallEnd(2); exprNar(1); "
     "exprBinary(PLUS); procGuard"},
    {"EmptyCall", PART_GUARD, "f()", "exprId(f); exprCallBegin; exprCallEnd(0); procGuard"},
    {"AndBindsTighterThanOr", PART_GUARD, "a || b && c",
     "exprId(a); exprId(b); exprId(c); exprBinary(AND); exprBinary(OR); procGuard"},
    {"AssignmentIsRightAssociative", PART_ASSIGN, "x = y = z",
     "exprId(x); exprId(y); exprId(z); exprAssignment(ASSIGN); exprAssignment(ASSIGN); "
     "procUpdate"},
    {"InlineIfIsRightAssociative", PART_GUARD, "a ? b : c ? d : e",
     "exprId(a); exprId(b); exprId(c); exprId(d); exprId(e); exprInlineIf; exprInlineIf; "
     "procGuard"},
    {"AssignmentInElseBranch", PART_ASSIGN, "a ? b : c = d",
     "exprId(a); exprId(b); exprId(c); exprId(d); exprAssignment(ASSIGN); exprInlineIf; "
     "procUpdate"},
    {"InlineIfAsAssignedValue", PART_ASSIGN, "a = b ? c : d",
     "exprId(a); exprId(b); exprId(c); exprId(d); exprInlineIf; exprAssignment(ASSIGN); "
     "procUpdate"},
    {"SumIsAssigned", PART_ASSIGN, "a + b = c",
     "exprId(a); exprId(b); exprBinary(PLUS); exprId(c); exprAssignment(ASSIGN); procUpdate"},
    {"UnaryMinusOfSubscript", PART_GUARD, "-a[i]",
     "exprId(a); exprId(i); exprArray; exprUnary(MINUS); procGuard"},
    {"NotBindsTighterThanAnd", PART_GUARD, "not a && b",
     "exprId(a); exprUnary(NOT); exprId(b); exprBinary(AND); procGuard"},
    {"ImplyIsLeftAssociative", PART_GUARD, "a imply b imply c",
     "exprId(a); exprUnary(NOT); exprId(b); exprBinary(OR); exprUnary(NOT); exprId(c); "
     "exprBinary(OR); procGuard"},
    {"MinusMinusOne", PART_GUARD, "x - -1",
     "exprId(x); exprNar(1); exprUnary(MINUS); exprBinary(MINUS); procGuard"},
    {"SmallestInteger", PART_GUARD, "- 2147483648", "exprNar(-2147483648); procGuard"},
    {"MinusSmallestInteger", PART_GUARD, "x - -2147483648",
     "exprId(x); exprNar(-2147483648); exprBinary(MINUS); procGuard"},
    {"LeadingZeros", PART_GUARD, "007 + 0000",
     "exprNar(7); exprNar(0); exprBinary(PLUS); procGuard"},
    {"LargestInteger", PART_GUARD, "2147483647", "exprNar(2147483647); procGuard"},
    {"Floating", PART_GUARD, "1.5e-3 < 2E2",
     "exprDouble(0.0015); exprDouble(200); exprBinary(LT); procGuard"},
    {"OperatorLevels", PART_GUARD, "a | b ^ c & d == e < f <? g << h + i * j",
     "exprId(a); exprId(b); exprId(c); exprId(d); exprId(e); exprId(f); exprId(g); exprId(h); "
     "exprId(i); exprId(j); exprBinary(MULT); exprBinary(PLUS); exprBinary(BIT_LSHIFT); "
     "exprBinary(MIN); exprBinary(LT); exprBinary(EQ); exprBinary(BIT_AND); "
     "exprBinary(BIT_XOR); exprBinary(BIT_OR); procGuard"},
    {"LeftAssociativeOperators", PART_GUARD, "a - b - c >? d / e % f",
     "exprId(a); exprId(b); exprBinary(MINUS); exprId(c); exprBinary(MINUS); exprId(d); "
     "exprId(e); exprBinary(DIV); exprId(f); exprBinary(MOD); exprBinary(MAX); procGuard"},
    {"KeywordOperators", PART_GUARD, "a and b or c xor d",
     "exprId(a); exprId(b); exprBinary(AND); exprId(c); exprBinary(OR); exprId(d); "
     "exprBinary(XOR); procGuard"},
    {"ComparisonSpellings", PART_GUARD, "a =< b && c => d && e != f && g >= h",
     "exprId(a); exprId(b); exprBinary(LE); exprId(c); exprId(d); exprBinary(GE); "
     "exprBinary(AND); exprId(e); exprId(f); exprBinary(NEQ); exprBinary(AND); exprId(g); "
     "exprId(h); exprBinary(GE); exprBinary(AND); procGuard"},
    {"RateMarks", PART_INVARIANT, "x'' == 1",
     "exprId(x); exprUnary(RATE); exprUnary(RATE); exprNar(1); exprBinary(EQ)"},
    {"MemberAndIncrements", PART_ASSIGN, "++s.a, --b, !c, +d",
     "exprId(s); exprDot(a); exprPreIncrement; exprId(b); exprPreDecrement; exprComma; "
     "exprId(c); exprUnary(NOT); exprComma; exprId(d); exprUnary(PLUS); exprComma; procUpdate"},
    {"AllAssignmentOperators", PART_ASSIGN,
     "a -= 1, a *= 1, a /= 1, a %= 1, a |= 1, a &= 1, a ^= 1, a <<= 1, a >>= 1, a := 1",
     "exprId(a); exprNar(1); exprAssignment(ASSIGN_MINUS); exprId(a); exprNar(1); "
     "exprAssignment(ASSIGN_MULT); exprComma; exprId(a); exprNar(1); exprAssignment(ASSIGN_DIV); "
     "exprComma; exprId(a); exprNar(1); exprAssignment(ASSIGN_MOD); exprComma; exprId(a); "
     "exprNar(1); exprAssignment(ASSIGN_OR); exprComma; exprId(a); exprNar(1); "
     "exprAssignment(ASSIGN_AND); exprComma; exprId(a); exprNar(1); exprAssignment(ASSIGN_XOR); "
     "exprComma; exprId(a); exprNar(1); exprAssignment(ASSIGN_LSHIFT); exprComma; exprId(a); "
     "exprNar(1); exprAssignment(ASSIGN_RSHIFT); exprComma; exprId(a); exprNar(1); "
     "exprAssignment(ASSIGN); exprComma; procUpdate"},
    {"BuiltinFunctions", PART_GUARD, "sqrt(x) + pow(x, 2) + fma(a, b, c) + random_poisson(1)",
     "exprId(x); exprBuiltinFunction1(SQRT); exprId(x); exprNar(2); exprBuiltinFunction2(POW); "
     "exprBinary(PLUS); exprId(a); exprId(b); exprId(c); exprBuiltinFunction3(FMA); "
     "exprBinary(PLUS); exprNar(1); exprBuiltinFunction1(RANDOM_POISSON); exprBinary(PLUS); "
     "procGuard"},
    {"QuantifierBodyExtendsRight", PART_GUARD, "forall (i : int[0,3]) a[i] > 0 && b",
     "exprNar(0); exprNar(3); typeBoundedInt(0); exprForAllBegin(i); exprId(a); exprId(i); "
     "exprArray; exprNar(0); exprBinary(GT); exprId(b); exprBinary(AND); exprForAllEnd(i); "
     "procGuard"},
    {"ExistsAndSumOverTypeName", PART_GUARD, "exists (i : T) sum (j : T) j",
     "typeName(0,T); exprExistsBegin(i); typeName(0,T); exprSumBegin(j); exprId(j); "
     "exprSumEnd(j); exprExistsEnd(i); procGuard"},
    {"DynamicSumBindsTightest", PART_GUARD, "sum (p : P) p.x + 1",
     "exprId(P); exprSumDynamicBegin(p,P); exprId(p); exprSumDynamicEnd(p); exprDot(x); "
     "exprNar(1); exprBinary(PLUS); procGuard"},
    {"DynamicForallAndExists", PART_GUARD, "forall (p : P) (p.x) && exists (q : Q) (q.y)",
     "exprId(P); exprForAllDynamicBegin(p,P); exprId(p); exprDot(x); exprForAllDynamicEnd(p); "
     "exprId(Q); exprExistsAllDynamicBegin(q,Q); exprId(q); exprDot(y); "
     "exprExistsAllDynamicEnd(q); exprBinary(AND); procGuard"},
    {"SpawnAndExit", PART_ASSIGN, "spawn P(1, x), exit()",
     "exprId(P); exprNar(1); exprId(x); exprSpawn(2); exprExit; exprComma; procUpdate"},
    {"MitlForms", PART_GUARD, "(x U[0,5] y) && (x R[1,2] y) && ([][0,3] z) && (<>[2,4] z)",
     "exprId(x); exprId(y); exprMitlUntil(0,5); exprId(x); exprId(y); exprMitlRelease(1,2); "
     "exprBinary(AND); exprId(z); exprMitlBox(0,3); exprBinary(AND); exprId(z); "
     "exprMitlDiamond(2,4); exprBinary(AND); procGuard"},
    {"ParenthesesBuildNothing", PART_GUARD, "((x))", "exprId(x); procGuard"},
    {"TrueFalse", PART_GUARD, "true != false", "exprTrue; exprFalse; exprBinary(NEQ); procGuard"},
};
// Most operators have a row of their own or share one, so a change of precedence shows up here
// under a readable name such as Expressions/GrammarTest.ProducesCalls/OperatorLevels.
INSTANTIATE_TEST_SUITE_P(Expressions, GrammarTest, ::testing::ValuesIn(expressionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Synchronisations are coded as 1 for "!", 0 for "?" and 2 for neither, in procSync for labels and
// in exprSync for IO lists. Invariants and rates end with the bare expression, so the caller has
// to pick it up from the builder. Counts close a list: "IO P(int i) { a!, b[i]?, c }" gives
// declIO(P,1,3), one parameter and three channels. Array parameters skip the typeDuplicate and
// typePop of ordinary declarations. System and instantiation texts may start with declarations.
// The "<" in a system line makes a call of its own, incProcPriority, between the processes it
// separates.
const GrammarCase labelCases[] = {
    {"InstantiationText", PART_INSTANTIATION, "P1 := P(); P2 = P(1);",
     "instantiationBegin(P1,0,P); instantiationEnd(P1,0,P,0); instantiationBegin(P2,0,P); "
     "exprNar(1); instantiationEnd(P2,0,P,1)"},
    {"InstantiationTextMayDeclare", PART_INSTANTIATION, "int x; P1 = P(x);",
     "typeInt(0); typeDuplicate; declVar(x,0); typePop; instantiationBegin(P1,0,P); exprId(x); "
     "instantiationEnd(P1,0,P,1)"},
    {"SystemLine", PART_SYSTEM, "system P, Q < R;",
     "process(P); process(Q); incProcPriority; process(R); processListEnd"},
    {"SystemTextWithSections", PART_SYSTEM,
     "int x; system P; IO P(int i) { a!, b[i]?, c } progress { x; g : x + 1; } "
     "gantt { G(j : int[0,1]) : x -> 1, for (k : T) k -> 2; }",
     "typeInt(0); typeDuplicate; declVar(x,0); typePop; process(P); processListEnd; "
     "typeInt(0); declParameter(i,0); exprId(a); exprSync(1); exprId(b); exprId(i); exprArray; "
     "exprSync(0); exprId(c); exprSync(2); declIO(P,1,3); exprId(x); declProgress(0); "
     "exprId(g); exprId(x); exprNar(1); exprBinary(PLUS); declProgress(1); ganttDeclStart(G); "
     "exprNar(0); exprNar(1); typeBoundedInt(0); ganttDeclSelect(j); exprId(x); exprNar(1); "
     "ganttStart; ganttEntryEnd; ganttStart; typeName(0,T); ganttEntrySelect(k); exprId(k); "
     "exprNar(2); ganttEntryEnd; ganttDeclEnd"},
    {"Parameters", PART_PARAMETERS, "int &a, const int b[2]",
     "typeInt(0); declParameter(a,1); typeInt(1); exprNar(2); typeArrayOfSize(0); "
     "declParameter(b,0)"},
    {"Invariant", PART_INVARIANT, "x <= 5", "exprId(x); exprNar(5); exprBinary(LE)"},
    {"ExponentialRate", PART_EXPONENTIALRATE, "1 : 2",
     "exprNar(1); exprNar(2); exprBinary(FRACTION)"},
    {"Select", PART_SELECT, "i : int[0,3], j : T",
     "exprNar(0); exprNar(3); typeBoundedInt(0); procSelect(i); typeName(0,T); procSelect(j)"},
    {"SyncSend", PART_SYNC, "c[1] !", "exprId(c); exprNar(1); exprArray; procSync(1)"},
    {"SyncReceive", PART_SYNC, "c?", "exprId(c); procSync(0)"},
    {"SyncPlain", PART_SYNC, "c", "exprId(c); procSync(2)"},
    {"UpdateIsOneCommaExpression", PART_ASSIGN, "x := 1, y := 2",
     "exprId(x); exprNar(1); exprAssignment(ASSIGN); exprId(y); exprNar(2); "
     "exprAssignment(ASSIGN); exprComma; procUpdate"},
    {"Probability", PART_PROBABILITY, "3 * w", "exprNar(3); exprId(w); exprBinary(MULT); procProb"},
    {"InstanceLineWithArguments", PART_INSTANCELINE, "P(1, 2)",
     "instanceNameBegin(P); exprNar(1); exprNar(2); instancNameEnd(P,2)"},
    {"InstanceLine", PART_INSTANCELINE, "P", "instanceName(P,0)"},
    {"Message", PART_MESSAGE, "c", "exprId(c); procMessage(0)"},
    {"ScenarioUpdate", PART_UPDATE, "x = 1",
     "exprId(x); exprNar(1); exprAssignment(ASSIGN); procLscUpdate"},
    {"Condition", PART_CONDITION, "x > 1", "exprId(x); exprNar(1); exprBinary(GT); procCondition"},
};
// Labels is the fourth prefix on GrammarTest. Names have to be unique only within one prefix,
// since the prefix is part of the full test name.
INSTANTIATE_TEST_SUITE_P(Labels, GrammarTest, ::testing::ValuesIn(labelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Spans that the grammar gives to selected operations.
struct SpanCase {
    // Becomes the last part of the test name, so it must be unique in the table and contain only
    // letters, digits and underscores.
    const char* name;
    int part;
    // Offsets are counted from the first character, so adding or removing a single blank shifts
    // the spans of everything behind it. Some rows leave out optional blanks, as in "system
    // P,Q<R;", which keeps the numbers small.
    const char* text;
    // Each call is followed by "@start-end" with the end excluded. Equal numbers mean an empty
    // span, a position without text, as in exprBinary(OR)@7-7.
    const char* calls;
};

// Shows the row by its name instead of its bytes, as for the other row type.
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

// Separate from GrammarTest because the recorder is set up differently here: spans are switched
// on, and T is the only known type name.
class SpanTest : public ::testing::TestWithParam<SpanCase> {};

// The calls are compared together with their spans, so a row fails both when an operation moves
// and when the grammar passes another location to it. Error positions shown to a user derive from
// these spans: an exception in an operation is reported at the span of its reduction.
TEST_P(SpanTest, OperationsCarryTheirSpans)
{
    const SpanCase& c = GetParam();
    RecordingBuilder builder;
    // Makes the recorder append the span to each call. It has to be set before the parse, and it
    // stays off in GrammarTest, whose expected strings carry no spans.
    builder.withSpans = true;
    // Needed for "for(i:T)" in the Loops row, which must read T as a type.
    builder.typeNames = {"T"};
    EXPECT_EQ(parseModelText(c.text, &builder, true, c.part, ""), 0);
    // Guards against a recovered syntax error, which would also return 0 but give spans of a
    // damaged parse.
    EXPECT_EQ(builder.errors(), "");
    EXPECT_EQ(builder.calls(), c.calls);
}

// Many operations get less than the whole construct. In "a imply b" the NOT has the span of a,
// 0-1, and the OR is empty at 7, the end of the keyword. For "hybrid clock x;" typeClock covers
// only the prefix, 0-6, and processListEnd covers only the keyword system. A function begins with
// type and name, 0-6 in "void f(){", and ends at its closing brace alone. In "int a[2];" the
// dimension is 5-8 with both brackets, the declarator 4-8 without the semicolon, and typePop 0-9
// with it.
const SpanCase spanCases[] = {
    {"BinaryOperator", PART_GUARD, "a + bc",
     "exprId(a)@0-1; exprId(bc)@4-6; exprBinary(PLUS)@0-6; procGuard@0-6"},
    {"ImplyHasAnEmptySpan", PART_GUARD, "a imply b",
     "exprId(a)@0-1; exprUnary(NOT)@0-1; exprId(b)@8-9; exprBinary(OR)@7-7; procGuard@0-9"},
    {"CallBeginSpansFunctionAndParenthesis", PART_GUARD, "f (x)",
     "exprId(f)@0-1; exprCallBegin@0-3; exprId(x)@3-4; exprCallEnd(1)@0-5; procGuard@0-5"},
    {"Statements", PART_DECLARATION, "void f(){if(a)b;assert c;}",
     "typeVoid@0-4; declFuncBegin(f)@0-6; ifBegin@9-12; exprId(a)@12-13; ifCondition@12-12; "
     "exprId(b)@14-15; exprStatement@14-16; ifThen@14-16; ifThenElse(0)@9-16; exprId(c)@23-24; "
     "assertStatement@16-24; declFuncEnd@25-26"},
    {"Loops", PART_DECLARATION, "void f(){while(a){}do;while(b);for(i:T);}",
     "typeVoid@0-4; declFuncBegin(f)@0-6; whileBegin@9-15; exprId(a)@15-16; blockBegin@17-18; "
     "blockEnd@18-18; whileEnd@15-16; doWhileBegin@19-21; emptyStatement@21-22; "
     "exprId(b)@28-29; doWhileEnd@21-30; typeName(0,T)@37-38; iterationBegin(i)@31-39; "
     "emptyStatement@39-40; iterationEnd(i)@39-39; declFuncEnd@40-41"},
    {"SystemLine", PART_SYSTEM, "system P,Q<R;",
     "process(P)@7-8; process(Q)@9-10; incProcPriority@10-11; process(R)@11-12; "
     "processListEnd@0-6"},
    {"HybridClockSpansKeyword", PART_DECLARATION, "hybrid clock x;",
     "typeClock(16)@0-6; typeDuplicate@13-14; declVar(x,0)@13-14; typePop@0-15"},
    {"ArrayDimension", PART_DECLARATION, "int a[2];",
     "typeInt(0)@0-3; typeDuplicate@4-5; exprNar(2)@6-7; typeArrayOfSize(0)@5-8; "
     "declVar(a,0)@4-8; typePop@0-9"},
    {"Edge", PART_DECLARATION, "process P(){state A;init A;trans A->A{guard g;};}",
     "procBegin(P,1,,)@0-12; procState(A,0,0)@18-19; procStateInit(A)@20-27; "
     "procEdgeBegin(A,A,1,)@33-37; exprId(g)@44-45; procGuard@44-45; procEdgeEnd(A,A)@33-46; "
     "procEnd@12-49"},
};
// A row runs as Spans/SpanTest.OperationsCarryTheirSpans/ followed by its name. SystemLine may
// appear here and in the label table, because the suites differ.
INSTANTIATE_TEST_SUITE_P(Spans, SpanTest, ::testing::ValuesIn(spanCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
