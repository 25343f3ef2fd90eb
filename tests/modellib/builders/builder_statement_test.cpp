// The statement builder driven with call sequences as the text parser issues
// them: array, structure and type declarations, variables and initialisers,
// parameters, functions and their bodies.

#include <gtest/gtest.h>

#include "builder_harness.h"

namespace buildertest {
namespace {

// int x; int y; bool c;
const char* const statementPrelude = "typeInt 0; declVar x 0; typeInt 0; declVar y 0;"
                                     "typeBool 0; declVar c 0";

// Shorthands for the call sequences of statements in a function body.
const std::string xIs1 = "id x; nar 1; assign ASSIGN; exprStatement;";
// Uses y from the prelude and ends with a semicolon, so that further calls can follow directly.
const std::string yIs2 = "id y; nar 2; assign ASSIGN; exprStatement;";
// The int pushed first is the return type, which declFuncBegin takes from the type stack. A body
// built on this needs a return statement, or the row has to expect an error.
const std::string intF = "typeInt 0; declFuncBegin f;";
const std::string voidF = "typeVoid; declFuncBegin f;";
// Has no semicolon at the end. A row that continues after it, for example with a second function,
// has to add one itself.
const std::string end = "declFuncEnd";

// The texts are strings and not character pointers, because many rows join them from the
// shorthands above.
struct StatementCase {
    const char* name;
    std::string script;
    // "type": the top type; "var NAME": the global variable's type and
    // initialiser; "body": the body of the last function; "expr"/"etype":
    // the top expression and its type; "stacks": the sizes of the
    // expression and type stacks.
    std::string show;
    std::string expected;
    // In the order of reporting. When a declaration breaks two rules, as an initialised channel
    // inside a function does, both errors are listed.
    std::vector<std::string> errors;
};

// Only reads the builder and the document, so the checks that follow it in the test see the state
// that the script left.
std::string show(TestBuilder& b, TimedAutomataSystem& system, const std::string& what)
{
    auto& exprs = b.getExpressions();
    if (what == "stacks") {
        return std::to_string(exprs.size()) + " " + std::to_string(b.types().size());
    }
    if (what == "type") return b.types().empty() ? "<none>" : b.types().back().toString();
    if (what == "expr") return exprs.empty() ? "<none>" : exprs.back().toString();
    if (what == "etype") return exprs.empty() ? "<none>" : exprs.back().getType().toString();
    if (what == "body") {
        const auto& functions = system.getGlobals().functions;
        if (functions.empty() || !functions.back().body) return "<none>";
        return functions.back().body->toString("");
    }
    // Tests for the prefix "var ", which is four characters long, so substr(4) is the bare name.
    // The lookup covers global variables only, not those of functions or templates.
    if (what.rfind("var ", 0) == 0) {
        const vardecl_t* v = findVariable(system.getGlobals().variables, what.substr(4));
        if (v == nullptr) return "<none>";
        std::string text = v->symbol.getType().toString();
        // The part after the equals sign appears only if there is an initialiser: "(const (int)) =
        // 1" with one, "(const (int))" without.
        if (!v->initialiser.empty()) text += " = " + v->initialiser.toString();
        return text;
    }
    // Gives a text that no row expects, so a mistyped request fails and names itself.
    return "<unknown show " + what + ">";
}

// Holds nothing that rows could share, because each test makes its own document and builder.
class StatementBuilderTable : public ::testing::TestWithParam<StatementCase> {};

TEST_P(StatementBuilderTable, BuildsAndReports)
{
    const StatementCase& c = GetParam();
    TimedAutomataSystem system;
    TestBuilder b(system);
    // This prelude sets no span. Errors are therefore expected at @0,2147483647 until the script
    // contains a "pos" of its own.
    run(b, statementPrelude);
    run(b, c.script);
    EXPECT_EQ(show(b, system, c.show), c.expected);
    // Errors from the prelude are not checked separately. They would turn up in this list and fail
    // the row.
    EXPECT_EQ(describe(system.getErrors()), c.errors);
    // Every complete declaration leaves the builder outside functions.
    EXPECT_EQ(b.function(), nullptr);
    // Depth 1 means that only the global scope is open. A block or loop scope left behind by a
    // failed script would show here.
    EXPECT_EQ(b.scopeDepth(), 1u);
}

// Rows append the span, as in arrayError + "@1,2".
const std::string arrayError = "$Array_must_be_defined_over_an_integer_range_or_a_scalar_set";

// In typeArrayOfType 1 the index type is on top and the element type one place below it. The index
// type is used up, so "typeInt 0; typeBool 0; typeArrayOfType 1" leaves one type, even when the
// index is reported as wrong. A plain int is a valid index because it has a range, while a const
// int has none. typeStruct takes only the newest fields: with a and b pending, typeStruct 0 1
// takes b, structField s names the result, and typeStruct 0 2 then takes a and s.
const StatementCase statementBuilderCases[] = {
    // ---- arrays ----
    {"ArrayOfSizeIndexesFromZero",
     "typeInt 0; nar 3; typeArrayOfSize 0",
     "type",
     "(array " + intRange + " (range (int) \"0\" \"3 - 1\"))",
     {}},
    {"ArrayOverBool",
     "pos 1 2; typeInt 0; typeBool 0; typeArrayOfType 1",
     "type",
     "(array " + intRange + " (bool))",
     {arrayError + "@1,2"}},
    {"ArrayOverConstIntHasNoRange",
     "pos 1 2; typeInt 0; typeInt 1; typeArrayOfType 1",
     "stacks",
     "0 1",
     {arrayError + "@1,2"}},
    {"ArrayOverInt", "typeInt 0; typeInt 0; typeArrayOfType 1", "stacks", "0 1", {}},
    {"ArrayOverRange",
     "typeInt 0; nar 0; nar 3; typeBoundedInt 0; typeArrayOfType 1",
     "stacks",
     "0 1",
     {}},
    {"ArrayOverScalarSet",
     "typeInt 0; nar 3; typeScalar 0; typeArrayOfType 1",
     "stacks",
     "0 1",
     {}},
    {"ArrayOverNamedRange",
     "nar 0; nar 3; typeBoundedInt 0; declTypeDef R; typeInt 0; typeName 0 R;"
     "typeArrayOfType 1",
     "stacks",
     "0 1",
     {}},
    {"ArrayOverChannel",
     "typeInt 0; typeChannel 0; typeArrayOfType 1",
     "stacks",
     "0 1",
     {arrayError + "@0,2147483647"}},

    // ---- structures ----
    {"Struct",
     "typeInt 0; structField a; typeBool 0; structField b; typeStruct 1 2",
     "type",
     "(const (struct a:" + intRange + " b:(bool)))",
     {}},
    {"StructKeepsEarlierPendingFields",
     "typeInt 0; structField a; typeBool 0; structField b; typeStruct 0 1; structField s;"
     "typeStruct 0 2",
     "type",
     "(struct a:" + intRange + " s:(struct b:(bool)))",
     {}},
    {"ConstField",
     "typeInt 1; structField k; typeStruct 0 1",
     "type",
     "(struct k:(const (int)))",
     {"$Constant_fields_not_allowed_in_struct@0,2147483647"}},
    {"ChannelField",
     "typeChannel 0; structField k; typeStruct 0 1",
     "type",
     "(struct k:(channel))",
     {"$Invalid_type_in_structure@0,2147483647"}},
    {"ClockField",
     "typeClock 0; structField k; typeStruct 0 1",
     "stacks",
     "0 1",
     {"$Invalid_type_in_structure@0,2147483647"}},
    {"ArrayAndScalarFields",
     "typeBool 0; nar 2; typeArrayOfSize 0; structField a; nar 2; typeScalar 0; "
     "structField s; typeInt 0; structField i; typeStruct 0 1; structField r; typeStruct 0 3",
     "stacks",
     "0 1",
     {}},

    // ---- type definitions ----
    {"TypeDefinition",
     "typeInt 0; declTypeDef T; typeName 0 T",
     "type",
     "(label T:" + intRange + ")",
     {}},
    {"DuplicateTypeDefinition",
     "typeInt 0; declTypeDef T; typeBool 0; pos 2 3; declTypeDef T",
     "stacks",
     "0 0",
     {"$Duplicate_definition_of T@2,3"}},
    {"TypeDefinitionOfVariableName",
     "typeBool 0; declTypeDef x",
     "stacks",
     "0 0",
     {"$Duplicate_definition_of x@0,2147483647"}},

    // ---- variables and initialisers ----
    {"ConstantWithoutInitialiser",
     "pos 0 9; typeInt 1; declVar k 0",
     "var k",
     "(const (int))",
     {"$Constants_must_have_an_initialiser@0,9"}},
    {"ConstantWithInitialiser", "typeInt 1; nar 1; declVar k 1", "var k", "(const (int)) = 1", {}},
    {"StructWithConstantFieldNeedsInitialiser",
     "typeInt 1; structField k; typeInt 0; structField j; typeStruct 0 2; declVar s 0",
     "stacks",
     "0 0",
     {"$Constant_fields_not_allowed_in_struct@0,2147483647",
      "$Constants_must_have_an_initialiser@0,2147483647"}},
    {"ChannelCannotBeInitialised",
     "typeChannel 0; nar 1; declVar k 1",
     "var k",
     "(channel) = 1",
     {"$Cannot_have_initialiser@0,2147483647"}},
    {"IntAndClockStructCannotBeInitialised",
     "typeInt 0; structField a; typeClock 0; structField b; typeStruct 0 2;"
     "nar 1; declFieldInit \"\"; nar 2; declFieldInit \"\"; declInitialieserList 2;"
     "declVar s 1",
     "stacks",
     "0 0",
     {"$Invalid_type_in_structure@0,2147483647", "$Cannot_have_initialiser@0,2147483647"}},
    {"IntArrayInitialiser",
     "typeInt 0; nar 2; typeArrayOfSize 0; nar 1; declFieldInit \"\"; nar 2; "
     "declFieldInit \"\"; declInitialieserList 2; declVar a 1",
     "var a",
     "(array " + intRange + " (range (int) \"0\" \"2 - 1\")) = 1, 2",
     {}},
    {"ClockArrayInitialiser",
     "typeClock 0; nar 2; typeArrayOfSize 0; nar 0; declFieldInit \"\"; nar 0; "
     "declFieldInit \"\"; declInitialieserList 2; declVar t 1",
     "stacks",
     "0 0",
     {}},
    {"DoubleInitialiser",
     "typeDouble 0; double 1.5; declVar d 1",
     "var d",
     "(double) = 1.500000",
     {}},
    {"ScalarArrayCannotBeInitialised",
     "typeInt 0; nar 2; typeScalar 0; typeArrayOfType 1; nar 1; declFieldInit \"\"; "
     "nar 2; declFieldInit \"\"; declInitialieserList 2; declVar a 1",
     "stacks",
     "0 0",
     {"$Cannot_have_initialiser@0,2147483647"}},
    {"NamedInitialiserGivesAStructure",
     "nar 1; declFieldInit \"\"; nar 2; declFieldInit y; declInitialieserList 2",
     "etype",
     "(struct (int) y:(int))",
     {}},
    {"InitialiserElementsLoseTheirLabels",
     "nar 1; declFieldInit \"\"; true; declFieldInit y; declInitialieserList 2",
     "expr",
     "1, true",
     {}},

    // ---- declarations inside functions ----
    {"ChannelInFunction",
     voidF + "pos 4 5; typeChannel 0; declVar k 0;" + end,
     "stacks",
     "0 0",
     {"$Type_is_not_allowed_in_functions@4,5"}},
    {"ClockArrayInFunction",
     voidF + "typeClock 0; nar 2; typeArrayOfSize 0; declVar t 0;" + end,
     "stacks",
     "0 0",
     {}},
    {"InitialisedChannelInFunction",
     voidF + "typeChannel 0; nar 1; declVar k 1;" + end,
     "stacks",
     "0 0",
     {"$Cannot_have_initialiser@0,2147483647", "$Type_is_not_allowed_in_functions@0,2147483647"}},
    {"LocalVariableShadowsGlobal",
     voidF + "typeBool 0; declVar x 0; id x; true; assign ASSIGN; exprStatement;" + end,
     "body",
     "x = true;\n",
     {}},

    // ---- return checks ----
    {"IntFunctionWithoutReturn",
     "pos 0 12;" + intF + end,
     "body",
     "",
     {"$Return_statement_expected@0,12"}},
    {"VoidFunctionWithoutReturn", voidF + end, "body", "", {}},
    {"BothBranchesReturn",
     intF +
         "ifBegin; id c; ifCondition; nar 1; returnStatement 1; ifThen; nar 2;"
         "returnStatement 1; ifThenElse 1;" +
         end,
     "body",
     "if (c)\n{\n\treturn 1;}else {\n\treturn 2;}\n",
     {}},
    {"ReturnInsideWhileIsNotEnough",
     intF + "whileBegin; id c; nar 1; returnStatement 1; whileEnd;" + end,
     "body",
     "while(c)\n{\n\treturn 1;}\n",
     {"$Return_statement_expected@0,2147483647"}},
    {"ReturnInThenOnlyIsNotEnough",
     intF + "ifBegin; id c; ifCondition; nar 1; returnStatement 1; ifThen; ifThenElse 0;" + end,
     "stacks",
     "0 0",
     {"$Return_statement_expected@0,2147483647"}},
    {"OnlyTheLastStatementCounts",
     intF + "id c; nar 1; returnStatement 1; ifThenElse 0; nar 2; returnStatement 1;" + end,
     "body",
     "if (c)\n{\n\treturn 1;}\nreturn 2;\n",
     {}},
    {"DoWhileBodyRuns",
     intF + "doWhileBegin; nar 1; returnStatement 1; id c; doWhileEnd;" + end,
     "stacks",
     "0 0",
     {}},
    {"ReturnValueInVoidFunction",
     voidF + "pos 3 4; nar 1; returnStatement 1;" + end,
     "body",
     "return 1;\n",
     {"$return_with_a_value_in_function_returning_void@3,4"}},
    {"ReturnWithoutValueInIntFunction",
     intF + "pos 3 4; returnStatement 0;" + end,
     "body",
     "return ;\n",
     {"$return_with_no_value_in_function_returning_non-void@3,4"}},
    {"ReturnOutsideFunction",
     "nar 1; pos 6 7; returnStatement 1",
     "stacks",
     "1 0",
     {"$Cannot_return_outside_of_function_declaration@6,7"}},

    // ---- recursion ----
    {"SelfCallsAreReportedPerCallSite",
     intF +
         "pos 5 6; id f; callBegin; callEnd 0; pos 7 8; id f; callBegin; callEnd 0;"
         "binary PLUS; returnStatement 1;" +
         end,
     "body",
     "return f() + f();\n",
     {"$Recursion_is_not_allowed@5,6", "$Recursion_is_not_allowed@7,8"}},
    {"CallOfEarlierFunctionIsNoRecursion",
     voidF + end + "; typeVoid; declFuncBegin g; id f; callBegin; callEnd 0; exprStatement;" + end,
     "body",
     "f();\n",
     {}},

    // ---- function declarations ----
    {"DuplicateFunctionIsStillBuilt",
     voidF + end + "; typeVoid; pos 3 4; declFuncBegin f;" + xIs1 + end,
     "body",
     "x = 1;\n",
     {"$Duplicate_definition_of f@3,4"}},
    {"FunctionNamedLikeVariable",
     "typeVoid; declFuncBegin x;" + end,
     "stacks",
     "0 0",
     {"$Duplicate_definition_of x@0,2147483647"}},

    // ---- statements ----
    {"Block",
     voidF + "blockBegin;" + xIs1 + yIs2 + "blockEnd;" + end,
     "body",
     "x = 1;\ny = 2;\n\n",
     {}},
    {"EmptyStatement", voidF + "emptyStatement;" + xIs1 + end, "body", "\nx = 1;\n", {}},
    {"For",
     voidF +
         "forBegin; id x; nar 0; assign ASSIGN; id x; nar 3; binary LT; id x; postInc;"
         "id y; id x; assign ASSIGN_PLUS; exprStatement; forEnd;" +
         end,
     "body",
     "for (x = 0; x < 3; x++)\n{\n\ty += x;}\n",
     {}},
    {"IterationOverRange",
     voidF +
         "nar 0; nar 3; typeBoundedInt 0; iterationBegin i; id x; id i; "
         "assign ASSIGN_PLUS; exprStatement; iterationEnd i;" +
         end,
     "body",
     "for (i : )\n{\n\tx += i;}\n",
     {}},
    {"IterationOverNamedType",
     "nar 0; nar 3; typeBoundedInt 0; declTypeDef R;" + voidF +
         "typeName 0 R; iterationBegin i; blockBegin;" + xIs1 + "blockEnd; iterationEnd i;" + end,
     "body",
     "for (i : R)\n{\n\tx = 1;\n}\n",
     {}},
    {"While",
     voidF + "whileBegin; id c;" + xIs1 + "whileEnd;" + end,
     "body",
     "while(c)\n{\n\tx = 1;}\n",
     {}},
    {"IfElseTakesElseFirst",
     voidF + "ifBegin; id c; ifCondition;" + xIs1 + "ifThen;" + yIs2 + "ifThenElse 1;" + end,
     "body",
     "if (c)\n{\n\tx = 1;}else {\n\ty = 2;}\n",
     {}},
    {"Assert", voidF + "id c; assertStatement;" + end, "body", "assert(c);\n", {}},
};

// A row is run alone by filtering for its name, which is why the generator replaces the default
// numbering.
INSTANTIATE_TEST_SUITE_P(Cases, StatementBuilderTable, ::testing::ValuesIn(statementBuilderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

class StatementBuilderTest : public ::testing::Test {
protected:
    // Declared before the builder because the builder is constructed on it, and destroyed after it
    // for the same reason. Tests with this fixture start without the prelude and declare what they
    // need.
    TimedAutomataSystem system;
    TestBuilder b{system};
};

TEST_F(StatementBuilderTest, ArrayOfSizeWrapsTheTypeAtTheGivenDepth)
{
    // The element type lies one place below the top.
    run(b, "typeInt 0; typeBool 0; nar 3; typeArrayOfSize 1");
    // The size is an expression and not a type, so making the array does not shorten the type
    // stack.
    ASSERT_EQ(b.types().size(), 2u);
    // The int at index 0 is wrapped where it lies, and the bool above it is untouched. Depth 0
    // would have made an array of bool.
    EXPECT_EQ(b.types()[0].getKind(), nodekind_t::ARRAY);
    EXPECT_EQ(b.types()[1].toString(), "(bool)");
    // The size 3 has been taken from the expression stack and now belongs to the array type.
    EXPECT_TRUE(b.getExpressions().empty());
}

TEST_F(StatementBuilderTest, ParametersMoveIntoTheFunctionScopeInOrder)
{
    // The first int is the return type and lies under the parameter types. Each declParameter
    // takes the type on top, so declFuncBegin finds the return type again. The flag 1 makes b a
    // reference.
    run(b, "typeInt 0; typeInt 0; declParameter a 0; typeBool 0; declParameter b 1;"
           "declFuncBegin f");
    // Asserted because the lines below dereference the function.
    ASSERT_NE(b.function(), nullptr);
    scope_t scope = b.currentScope();
    ASSERT_EQ(scope.getSize(), 2u);
    EXPECT_EQ(scope.getSymbol(0).getName(), "a");
    EXPECT_EQ(scope.getSymbol(1).getName(), "b");
    EXPECT_EQ(scope.getSymbol(1).getType().toString(), "(ref (bool))");
    // The symbol names the function's scope as its owner, so it was really moved and not just
    // listed in a second place.
    EXPECT_EQ(scope.getSymbol(0).getScope(), scope);
    // The pending list must be empty now, or the next function would inherit a and b.
    EXPECT_EQ(b.pendingParameters().getSize(), 0u);
    EXPECT_EQ(b.function()->body->scope, scope);
    // The function's type lists the return type first and then the parameters with their names, in
    // the order of declaration.
    EXPECT_EQ(b.function()->symbol.getType().toString(),
              "(function " + intRange + " a:" + intRange + " b:(ref (bool)))");

    run(b, "id a; returnStatement 1; declFuncEnd");
    EXPECT_EQ(b.scopeDepth(), 1u);
    // The function has been completed, so declarations that follow are global again.
    EXPECT_EQ(b.function(), nullptr);
    EXPECT_TRUE(system.getErrors().empty());
}

TEST_F(StatementBuilderTest, IterationVariableHasAScopeOfItsOwn)
{
    // The script stops inside the loop's block, so that all scopes can be looked at while they are
    // open.
    run(b, "typeVoid; declFuncBegin f; nar 0; nar 3; typeBoundedInt 0; iterationBegin i;"
           "blockBegin");
    // Body scope -> loop variable scope -> function scope -> globals.
    ASSERT_EQ(b.scopeDepth(), 4u);
    // The current scope is that of the block, and its parent is the one holding the loop variable.
    scope_t loop = b.currentScope().getParent();
    ASSERT_EQ(loop.getSize(), 1u);
    EXPECT_EQ(loop.getSymbol(0).getName(), "i");
    // The range was pushed without const. The builder adds it, as the loop variable may not be
    // assigned.
    EXPECT_EQ(loop.getSymbol(0).getType().toString(), "(const (range (int) \"0\" \"3\"))");
    // One step up from the loop is the function's scope, and two steps up are the globals.
    EXPECT_EQ(loop.getParent().getParent(), system.getGlobals().declarationScope);
    // The loop variable is a local variable of the function.
    ASSERT_EQ(b.function()->localVariables.size(), 1u);
    // The local variable and the scope entry are the same symbol, not two symbols that happen to
    // share a name.
    EXPECT_EQ(b.function()->localVariables.front().symbol, loop.getSymbol(0));

    run(b, "blockEnd; iterationEnd i");
    // Two of the four scopes are gone, the block's and the loop variable's. The function's scope
    // remains until declFuncEnd.
    EXPECT_EQ(b.scopeDepth(), 2u);
    // The finished loop was appended to the function's body. The cast gives null for any other
    // kind of statement, which the next line catches.
    auto* iteration = dynamic_cast<IterationStatement*>(b.function()->body->back());
    ASSERT_NE(iteration, nullptr);
    // The scope is off the builder's stack by now, but the statement keeps it, so the loop
    // variable can still be found from the tree.
    EXPECT_EQ(iteration->scope, loop);
    // The block became the body of the loop and was not appended to the function beside it.
    EXPECT_NE(dynamic_cast<BlockStatement*>(iteration->body.get()), nullptr);
    run(b, "declFuncEnd");
    EXPECT_EQ(b.scopeDepth(), 1u);
}

TEST_F(StatementBuilderTest, ConstantIterationTypeIsNotWrappedAgain)
{
    // The argument 1 makes the range const before the loop sees it, unlike the preceding test,
    // which passes 0.
    run(b, "typeVoid; declFuncBegin f; nar 0; nar 3; typeBoundedInt 1; iterationBegin i");
    // The text has a single const. Adding another without looking would give "(const (const (range
    // ...". The function is left open on purpose, since only the loop variable matters here.
    EXPECT_EQ(b.currentScope().getSymbol(0).getType().toString(),
              "(const (range (int) \"0\" \"3\"))");
}

TEST_F(StatementBuilderTest, TypeNamesMayBeReusedInInnerScopes)
{
    // The first T is global and the second belongs to the scope of f.
    run(b, "typeInt 0; declTypeDef T; typeVoid; declFuncBegin f; typeBool 0; declTypeDef T;"
           "typeName 0 T; declVar v 0; declFuncEnd");
    // A name counts as a duplicate only within one scope. Two definitions of T side by side are an
    // error in the table above.
    EXPECT_TRUE(system.getErrors().empty());
    // Inside f the name means the inner definition, so v is a bool and not the global int type.
    EXPECT_EQ(
        system.getGlobals().functions.back().localVariables.front().symbol.getType().toString(),
        "(label T:(bool))");
}

TEST_F(StatementBuilderTest, ArraySizesInTemplatesAreRestricted)
{
    // const int M = 2; const int N = M + 1; const int K = 3;
    run(b, "typeInt 1; nar 2; declVar M 1; typeInt 1; id M; nar 1; binary PLUS; declVar N 1;"
           "typeInt 1; nar 3; declVar K 1");
    tmpldecl_t& p = *system.addTemplate("P", scope_t::createRoot());
    // From here until leaveTemplate the sizes of arrays count as uses by P.
    b.enterTemplate(p);
    run(b, "typeInt 0; id N; typeArrayOfSize 0; declVar a 0");
    // The array g comes after this, so its size K must not be recorded for P.
    b.leaveTemplate();
    run(b, "typeInt 0; id K; typeArrayOfSize 0; declVar g 0");

    std::set<std::string> restricted;
    for (const symref_t& s : p.restrictedSymbols) restricted.insert(s.getName());
    // N is read by the size and M by N's initialiser M + 1. K is missing, although g was declared
    // with it before this check.
    EXPECT_EQ(restricted, (std::set<std::string>{"M", "N"}));
    // The array was stored with the template because P was current when declVar ran.
    EXPECT_NE(findVariable(p.variables, "a"), nullptr);
    EXPECT_TRUE(system.getErrors().empty());
}

TEST_F(StatementBuilderTest, TransitiveReadsOfATypeFollowInitialisers)
{
    run(b, "typeInt 1; nar 2; declVar M 1; typeInt 1; id M; declVar N 1;"
           "typeInt 1; id N; declVar L 1;"
           "nar 0; id L; typeBoundedInt 0; id N; typeArrayOfSize 0");
    // A set, because one constant can be reached by several paths: N is both the array's size and
    // part of L's initialiser.
    std::set<symref_t> target;
    // A static function that works on a type alone and adds to the given set. The type here is an
    // array of int[0,L] with size N.
    StatementBuilder::collectTransitiveReads(target, b.types().back());
    std::set<std::string> names;
    for (const symref_t& s : target) names.insert(s.getName());
    // L comes from the element's range and N from the array's size. M appears nowhere in the type
    // and is found only through the chain L = N, N = M.
    EXPECT_EQ(names, (std::set<std::string>{"L", "M", "N"}));
}

TEST_F(StatementBuilderTest, OpenBlocksAreClosedWithTheFunction)
{
    // A reader that recovered from errors may leave blocks and loops open.
    run(b, "typeInt 0; declVar x 0; typeInt 0; declFuncBegin f; blockBegin; blockBegin;"
           "nar 0; nar 1;"
           "typeBoundedInt 0; iterationBegin i; id i; exprStatement");
    // The five are the globals, the function, the two blocks and the scope of the loop variable.
    EXPECT_EQ(b.scopeDepth(), 5u);
    // One call has to close the four inner scopes, although neither blockEnd nor iterationEnd was
    // given.
    run(b, "declFuncEnd");
    EXPECT_EQ(b.scopeDepth(), 1u);
    EXPECT_EQ(b.function(), nullptr);
    // The only complaint is the missing return of an int function. The blocks left open add no
    // error of their own.
    EXPECT_EQ(describe(system.getErrors()),
              (std::vector<std::string>{"$Return_statement_expected@0,2147483647"}));
    // The next function starts afresh.
    run(b, "typeVoid; declFuncBegin g;" + xIs1 + "declFuncEnd");
    // The body contains only its own statement, so nothing from the abandoned blocks of f has
    // spilled into g.
    EXPECT_EQ(system.getGlobals().functions.back().body->toString(""), "x = 1;\n");
}

TEST_F(StatementBuilderTest, UnclosedFunctionIsDroppedByTheNextOne)
{
    // The second declFuncBegin arrives while f and two of its blocks are still open. It has to
    // clear them away before it starts g.
    run(b, "typeVoid; declFuncBegin f; blockBegin; blockBegin; typeVoid; declFuncBegin g;"
           "returnStatement 0; declFuncEnd");
    // The single declFuncEnd belongs to g. Depth 1 therefore shows that the three scopes of f had
    // been removed earlier.
    EXPECT_EQ(b.scopeDepth(), 1u);
    // The last function is g, and its return statement went into its own body and not into an open
    // block of f.
    EXPECT_EQ(system.getGlobals().functions.back().body->toString(""), "return ;\n");
    // Dropping f is silent here, and a bare return is right for a void function.
    EXPECT_TRUE(system.getErrors().empty());
}

TEST(StatementBuilderLifetime, DestructorFreesOpenBlocks)
{
    // Run under the address sanitizer: nothing may leak or be freed twice.
    TimedAutomataSystem system;
    {
        // The inner braces end the builder's life while the document lives on, so the body can be
        // looked at afterwards.
        TestBuilder b(system);
        // Leaves work of several kinds unfinished: two open blocks that already hold statements,
        // and a structure field that no typeStruct has collected.
        run(b, "typeInt 0; declVar x 0; typeVoid; declFuncBegin f; blockBegin; id x;"
               "exprStatement; blockBegin; emptyStatement; typeInt 0; structField a");
    }
    // The body stays with its function.
    ASSERT_EQ(system.getGlobals().functions.size(), 1u);
    // Destroying the builder must free the open blocks but not the body, which the document's
    // function holds.
    EXPECT_NE(system.getGlobals().functions.back().body, nullptr);
}

TEST_F(StatementBuilderTest, RefusedStatements)
{
    // A function is open, so a refusal cannot come from the lack of a body to put the statement
    // in.
    run(b, "typeVoid; declFuncBegin f");
    // Called directly and not from a script, because the harness knows only breakStatement among
    // these names.
    const std::pair<const char*, std::function<void()>> refused[] = {
        {"breakStatement is not supported", [&] { b.breakStatement(); }},
        {"continueStatement is not supported", [&] { b.continueStatement(); }},
        {"switchStatement is not supported", [&] { b.switchStatement(); }},
        {"caseBegin is not supported", [&] { b.caseBegin(); }},
        {"defaultEnd is not supported", [&] { b.defaultEnd(); }},
    };
    for (const auto& [text, call] : refused) {
        try {
            call();
            // A callback that returns normally would have accepted the statement. The loop goes on
            // with the others either way.
            ADD_FAILURE() << text;
        } catch (const NotSupportedException& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

// A callback short of its operands throws an internal error and changes
// nothing: the stacks, the open blocks and the scopes stay as they were.
TEST(StatementBuilderStacks, ShortStacksThrowAndChangeNothing)
{
    // As in the expression tests, the setup is a script and the callback follows it directly, so
    // its exception is not turned into a document error.
    struct Row {
        std::string setup;
        std::function<void(TestBuilder&)> call;
    };
    // Opens a function, so that the rows using it fail for want of operands and not for want of a
    // function.
    const std::string inF = "typeVoid; declFuncBegin f;";
    // Some rows lack an open function, such as the first four. Others lack one part: forEnd needs
    // three expressions and a body statement, so it is tried once with two expressions and once
    // without the statement. iterationEnd is also tried with enough statements but no loop begun.
    // For arrays the depth counts from the top, so depth 2 with two types on the stack points
    // below its bottom.
    const Row rows[] = {
        {"", [](TestBuilder& b) { b.emptyStatement(); }},
        {"nar 1", [](TestBuilder& b) { b.exprStatement(); }},
        {"", [](TestBuilder& b) { b.blockBegin(); }},
        {"", [](TestBuilder& b) { b.declFuncEnd(); }},
        {inF, [](TestBuilder& b) { b.blockEnd(); }},
        {inF, [](TestBuilder& b) { b.exprStatement(); }},
        {inF + "nar 1; nar 2; emptyStatement", [](TestBuilder& b) { b.forEnd(); }},
        {inF + "nar 1; nar 2; nar 3", [](TestBuilder& b) { b.forEnd(); }},
        {inF + "nar 1", [](TestBuilder& b) { b.whileEnd(); }},
        {inF + "nar 1; emptyStatement", [](TestBuilder& b) { b.ifThenElse(true); }},
        {inF + "emptyStatement; emptyStatement", [](TestBuilder& b) { b.iterationEnd("i"); }},
        {inF + "emptyStatement", [](TestBuilder& b) { b.iterationEnd("i"); }},
        {inF, [](TestBuilder& b) { b.returnStatement(true); }},
        {inF, [](TestBuilder& b) { b.exprCallBegin(); }},
        {"", [](TestBuilder& b) { b.iterationBegin("i"); }},
        {"typeInt 0", [](TestBuilder& b) { b.typeArrayOfType(0); }},
        {"typeInt 0; typeInt 0", [](TestBuilder& b) { b.typeArrayOfType(2); }},
        {"typeInt 0", [](TestBuilder& b) { b.typeArrayOfSize(0); }},
        {"nar 3", [](TestBuilder& b) { b.typeArrayOfSize(0); }},
        {"typeInt 0; nar 3", [](TestBuilder& b) { b.typeArrayOfSize(1); }},
        {"typeInt 0; structField a", [](TestBuilder& b) { b.typeStruct(0, 2); }},
        {"", [](TestBuilder& b) { b.structField("a"); }},
        {"", [](TestBuilder& b) { b.declTypeDef("T"); }},
        {"typeInt 0", [](TestBuilder& b) { b.declVar("v", true); }},
        {"nar 1", [](TestBuilder& b) { b.declVar("v", true); }},
        {"", [](TestBuilder& b) { b.declFieldInit("a"); }},
        {"nar 1", [](TestBuilder& b) { b.declInitialieserList(2); }},
        {"", [](TestBuilder& b) { b.declParameter("p", false); }},
        {"", [](TestBuilder& b) { b.declFuncBegin("f"); }},
    };
    for (const Row& row : rows) {
        // Each row has its own document, so a function left open by one setup cannot help the
        // next.
        TimedAutomataSystem system;
        TestBuilder b(system);
        run(b, row.setup);
        const auto before = b.getExpressions();
        const size_t types = b.types().size();
        const size_t depth = b.scopeDepth();
        const size_t variables = system.getGlobals().variables.size();
        // Null for rows that open no function. Otherwise it points to the function's outermost
        // block, whose text is remembered next.
        const BlockStatement* body = b.function() != nullptr ? b.function()->body.get() : nullptr;
        // The pointer alone would not show a change, because a statement could be removed from the
        // same block. The printed text does.
        const std::string bodyText = body != nullptr ? body->toString("") : "";
        try {
            row.call(b);
            // Names the setup, as the callback itself cannot be printed.
            ADD_FAILURE() << "no exception after: " << row.setup;
        } catch (const TypeException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Internal error: ", 0), 0u) << e.what();
        }
        EXPECT_EQ(b.getExpressions(), before) << row.setup;
        EXPECT_EQ(b.types().size(), types) << row.setup;
        EXPECT_EQ(b.scopeDepth(), depth) << row.setup;
        // declVar with a missing operand must throw before it stores anything, or a half-built
        // variable would stay in the document.
        EXPECT_EQ(system.getGlobals().variables.size(), variables) << row.setup;
        // Rows without a function have no body to compare, and the other checks cover them.
        if (body != nullptr) {
            EXPECT_EQ(body->toString(""), bodyText) << row.setup;
        }
    }
}

} // namespace
} // namespace buildertest
