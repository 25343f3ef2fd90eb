// The expression builder driven with call sequences as the text parser
// issues them: types, literals, identifiers, operators, calls, subscripts and
// member accesses.

#include <gtest/gtest.h>

#include "builder_harness.h"

namespace buildertest {
namespace {

// Declarations that most cases use: int x; bool c; int a[3];
// struct { int f; bool g; } s; int h(int p, int q) { return p; }
const char* const expressionPrelude =
    "typeInt 0; declVar x 0; typeBool 0; declVar c 0;"
    "typeInt 0; nar 3; typeArrayOfSize 0; declVar a 0;"
    "typeInt 0; structField f; typeBool 0; structField g; typeStruct 0 2; declVar s 0;"
    "typeInt 0; typeInt 0; declParameter p 0; typeInt 0; declParameter q 0;"
    "declFuncBegin h; id p; returnStatement 1; declFuncEnd;"
    "pos 10 20";

// One row of the table. The script runs on a fresh builder after the prelude, so a row can use x,
// c, a, s and h but nothing that another row declared. An empty error list is a claim too: the
// script must then report nothing.
struct ExpressionCase {
    const char* name;
    const char* script;
    // What is shown: "expr" the top expression, "etype" its type, "type"
    // the top type, "stacks" the sizes of both stacks.
    const char* show;
    // Compared as whole text, including the brackets and spaces that the document's printing puts
    // in.
    std::string expected;
    // Each entry reads as message@start,end, with the text the error is about in front of the
    // message, as in "s $has_no_member_named z@10,20". The lists are compared in order, so a row
    // fixes the sequence of the errors as well.
    std::vector<std::string> errors;
};

std::string show(TestBuilder& b, const std::string& what)
{
    auto& exprs = b.getExpressions();
    // Expressions are counted first, then types: "1 0" means one expression and no type. This must
    // come before the test for an empty expression stack, because "0 1" is a valid result.
    if (what == "stacks") {
        return std::to_string(exprs.size()) + " " + std::to_string(b.types().size());
    }
    // Answered before the expression stack is looked at, since a script such as "typeInt 0" leaves
    // a type and no expression at all.
    if (what == "type") return b.types().empty() ? "<none>" : b.types().back().toString();
    if (exprs.empty()) return "<none>";
    if (what == "expr") return exprs.back().toString();
    // Whatever has not matched so far is treated as "etype", so this function does not report a
    // misspelled request.
    return exprs.back().getType().toString();
}

// The fixture holds no state. The document and the builder are made in the test body, which keeps
// the rows independent of each other.
class ExpressionBuilderTable : public ::testing::TestWithParam<ExpressionCase> {};

TEST_P(ExpressionBuilderTable, BuildsAndReports)
{
    const ExpressionCase& c = GetParam();
    // The builder works on this document, so the document is declared first and is destroyed last.
    TimedAutomataSystem system;
    TestBuilder b(system);
    // The prelude ends with "pos 10 20". A row that sets no span of its own therefore expects its
    // errors at @10,20, while "pos 4 7; id y" expects @4,7.
    run(b, expressionPrelude);
    // A failed prelude would make every later result meaningless, so the test stops here. The
    // element [0] is read only when the assertion fails, and then the list has at least one entry.
    ASSERT_TRUE(system.getErrors().empty()) << describe(system.getErrors())[0];
    // The prelude has used up its own operands, so the counts shown for "stacks" belong to the
    // row's script alone: "typeBool 0; typeDuplicate" gives "0 2".
    run(b, c.script);
    EXPECT_EQ(show(b, c.show), c.expected);
    // Both checks are non-fatal, so a row that builds the wrong tree still shows which errors came
    // with it.
    EXPECT_EQ(describe(system.getErrors()), c.errors);
}

// The number after a type call selects its prefix. The rows fix 1 as const, 2 as urgent and 6 as
// urgent broadcast, and a combination that is not known, such as 9 for an int or 3 for a channel,
// gives the type without a prefix. Scalar sets are numbered from 0 within one document, so the
// second one in a script is #scalarset1. Its size 2 becomes the range from 0 to "2 - 1", with the
// subtraction kept as an expression and not computed.
const ExpressionCase expressionBuilderCases[] = {
    // ---- types ----
    {"IntIsSixteenBitsByDefault", "typeInt 0", "type", intRange, {}},
    {"ConstIntStaysUnbounded", "typeInt 1", "type", "(const (int))", {}},
    {"MetaIntIsBounded", "typeInt 8", "type", "(type(193) " + intRange + ")", {}},
    {"ConstAndMetaTogetherIsNoKnownPrefix", "typeInt 9", "type", intRange, {}},
    {"UrgentBroadcastChannel", "typeChannel 6", "type", "(broadcast (urgent (channel)))", {}},
    {"UrgentBroadcastOnlyAsSix", "typeChannel 3", "type", "(channel)", {}},
    {"UrgentChannel", "typeChannel 2", "type", "(urgent (channel))", {}},
    {"HybridClock", "typeClock 16", "type", "(type(188) (clock))", {}},
    {"ConstDouble", "typeDouble 1", "type", "(const (double))", {}},
    {"Void", "typeVoid", "type", "(void)", {}},
    {"BoundedInt",
     "nar 0; id x; typeBoundedInt 1; ",
     "type",
     "(const (range (int) \"0\" \"x\"))",
     {}},
    {"ScalarSetsAreNumbered",
     "nar 3; typeScalar 0; nar 2; typeScalar 0",
     "type",
     "(label #scalarset1:(range (scalar) \"0\" \"2 - 1\"))",
     {}},
    {"ConstScalarSet",
     "nar 3; typeScalar 1",
     "type",
     "(label #scalarset0:(const (range (scalar) \"0\" \"3 - 1\")))",
     {}},
    {"TypeNameOfTypedef",
     "typeInt 1; declTypeDef T; typeName 8 T",
     "type",
     "(type(193) (label T:(const (int))))",
     {}},
    {"TypeNameOfVariablePushesVoid",
     "typeName 0 x",
     "type",
     "(void)",
     {"$Identifier_is_undeclared_or_not_a_type_name@10,20"}},
    {"TypeNameOfUnknownPushesVoid",
     "typeName 0 T",
     "stacks",
     "0 1",
     {"$Identifier_is_undeclared_or_not_a_type_name@10,20"}},
    {"TypeDuplicate", "typeBool 0; typeDuplicate", "stacks", "0 2", {}},
    {"TypePop", "typeBool 0; typeBool 0; typePop", "stacks", "0 1", {}},

    // ---- literals and identifiers ----
    {"Integer", "nar 3", "expr", "3", {}},
    {"IntegerIsInt", "nar 3", "etype", "(int)", {}},
    {"True", "true", "expr", "true", {}},
    {"FalseIsBool", "false", "etype", "(bool)", {}},
    {"Double", "double 2.5", "expr", "2.500000", {}},
    {"DoubleIsDouble", "double 2.5", "etype", "(double)", {}},
    {"Identifier", "id x", "etype", intRange, {}},
    {"UnknownIdentifierBecomesFalse",
     "pos 4 7; id y",
     "expr",
     "false",
     {"$Unknown_identifier: y@4,7"}},
    {"UnknownIdentifierLeavesOneExpression",
     "id y",
     "stacks",
     "1 0",
     {"$Unknown_identifier: y@10,20"}},

    // ---- operators ----
    {"UnaryPlusIsNothing", "id x; unary PLUS", "expr", "x", {}},
    {"UnaryMinus", "id x; unary MINUS; nar 1; binary MINUS", "expr", "-x - 1", {}},
    {"Not", "id c; unary NOT", "expr", "!c", {}},
    {"BinaryKeepsKind", "id x; nar 1; binary PLUS; nar 2; binary MULT", "expr", "(x + 1) * 2", {}},
    {"BinaryHasNoType", "id x; nar 1; binary LT", "etype", "unknown", {}},
    {"Nary", "nar 1; nar 2; nar 3; nary 151 3", "expr", "1, 2, 3", {}},
    {"Ternary", "nar 1; nar 2; nar 3; ternary CONTROL_T_STAR2 0", "expr", "control_t*(1,2): 3", {}},
    {"TernaryFirstMissingIsOne",
     "nar 7; nar 3; ternary CONTROL_T_STAR2 1",
     "expr",
     "control_t*(1,7): 3",
     {}},
    {"InlineIf", "id c; id x; nar 1; inlineIf", "expr", "c ? x : 1", {}},
    {"InlineIfHasThenType", "id c; true; id x; inlineIf", "etype", "(bool)", {}},
    {"CommaHasRightType", "id x; id c; comma", "etype", "(bool)", {}},
    {"Assignment", "id x; nar 1; assign ASSIGN_PLUS", "expr", "x += 1", {}},
    {"AssignmentHasLeftType", "id c; nar 1; assign ASSIGN", "etype", "(bool)", {}},
    {"PostIncrementIsUntyped", "id x; postInc", "etype", "unknown", {}},
    {"PreIncrementHasOperandType", "id c; preInc", "etype", "(bool)", {}},
    {"Decrements", "id x; postDec; id x; preDec; binary PLUS", "expr", "x-- + --x", {}},
    {"PreDecrementHasOperandType", "id c; preDec", "etype", "(bool)", {}},
    {"Builtin1IsUntyped", "id x; builtin1 ABS", "etype", "unknown", {}},
    {"Builtin2", "double 2.0; nar 3; builtin2 POW", "expr", "pow(2.000000,3)", {}},
    {"Builtin2HasFirstArgumentType", "double 2.0; nar 3; builtin2 POW", "etype", "(double)", {}},
    {"Builtin3HasFirstArgumentType", "id c; nar 1; nar 2; builtin3 FMA", "etype", "(bool)", {}},
    {"Deadlock", "deadlock; unary NOT", "expr", "!deadlock", {}},
    {"DeadlockIsConstraint", "deadlock", "etype", "(constraint)", {}},

    // ---- subscripts, calls and members ----
    {"Subscript", "id a; nar 1; array", "expr", "a[1]", {}},
    {"SubscriptHasElementType", "id a; nar 1; array", "etype", intRange, {}},
    {"SubscriptOfNonArrayIsUntyped", "id x; nar 1; array", "etype", "unknown", {}},
    {"Call", "id h; callBegin; nar 1; id x; callEnd 2", "expr", "h(1, x)", {}},
    {"CallHasReturnType", "id h; callBegin; nar 1; nar 2; callEnd 2", "etype", intRange, {}},
    {"CallWithTooManyArguments",
     "id h; callBegin; nar 1; nar 2; nar 3; callEnd 3",
     "expr",
     "h(1, 2, 3)",
     {"$Wrong_number_of_arguments@10,20"}},
    {"CallWithTooFewArguments",
     "id h; callBegin; callEnd 0",
     "expr",
     "h()",
     {"$Wrong_number_of_arguments@10,20"}},
    {"CallOfVariable",
     "id x; callBegin; nar 1; callEnd 1",
     "expr",
     "0",
     {"$Function_expected@10,20"}},
    {"CallOfVariablePopsArguments",
     "id x; callBegin; nar 1; callEnd 1",
     "stacks",
     "1 0",
     {"$Function_expected@10,20"}},
    {"Member", "id s; dot g", "expr", "s.g", {}},
    {"MemberHasFieldType", "id s; dot g", "etype", "(bool)", {}},
    {"MemberInOperator", "id s; dot f; nar 1; binary PLUS", "expr", "s.f + 1", {}},
    {"UnknownMember", "id s; dot z", "expr", "s", {"s $has_no_member_named z@10,20"}},
    {"MemberTextUsesOldAssignment",
     "id s; dot f; nar 1; assign ASSIGN; dot f",
     "expr",
     "s.f = 1",
     {"s.f := 1 $is_not_a_structure@10,20"}},
    {"MemberOfNonStruct", "id x; dot f", "stacks", "1 0", {"x $is_not_a_structure@10,20"}},
    // A name from the model is never taken as a format.
    {"MemberNameIsNoFormat",
     "id s; dot %s%n%d",
     "expr",
     "s",
     {"s $has_no_member_named %s%n%d@10,20"}},
};

// The row's name becomes part of the test's name. GoogleTest accepts only letters, digits and
// underscores there, and the names must be unique within the table.
INSTANTIATE_TEST_SUITE_P(Cases, ExpressionBuilderTable, ::testing::ValuesIn(expressionBuilderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST(ExpressionBuilderTest, NodesCarryTheCurrentSpan)
{
    TimedAutomataSystem system;
    TestBuilder b(system);
    // This is a reference to the builder's own stack, so each back() below sees the node that was
    // pushed last.
    auto& exprs = b.getExpressions();

    // Before the first span is set, nodes carry the span of no position.
    b.exprNar(1);
    // In expected error texts this span appears as @0,2147483647.
    EXPECT_EQ(exprs.back().getPosition(), srcspan_t(0, INT32_MAX));

    b.setPosition(3, 9);
    b.exprNar(2);
    EXPECT_EQ(exprs.back().getPosition(), srcspan_t(3, 9));
    b.exprBinary(nodekind_t::PLUS);
    // The operands were made under different spans, the first before any was set and the second at
    // 3,9. The new node takes the span that is current when the operator arrives and does not join
    // those of its operands.
    EXPECT_EQ(exprs.back().getPosition(), srcspan_t(3, 9));

    // Literals carry their text's span: an error may point at a number.
    b.exprDouble(2.5);
    EXPECT_EQ(exprs.back().getPosition(), srcspan_t(3, 9));
    b.exprTrue();
    EXPECT_EQ(exprs.back().getPosition(), srcspan_t(3, 9));
    // Only the literal's node has the span. Its type keeps the default one, unlike a type pushed
    // by a type callback, which is checked next.
    EXPECT_EQ(exprs.back().getType().getPosition(), srcspan_t());

    b.typeInt(0);
    EXPECT_EQ(b.types().back().getPosition(), srcspan_t(3, 9));
}

TEST(ExpressionBuilderTest, ErrorsAndWarningsUseTheCurrentSpan)
{
    TimedAutomataSystem system;
    TestBuilder b(system);
    b.handleWarning("$first");
    b.setPosition(5, 6);
    b.handleError("$second");
    // The sizes are asserted, not just expected, because the next line reads element 0.
    ASSERT_EQ(system.getWarnings().size(), 1u);
    // The span is fixed when the message is reported. The later move to 5,6 does not reach back to
    // this warning.
    EXPECT_EQ(system.getWarnings()[0].span, srcspan_t(0, INT32_MAX));
    ASSERT_EQ(system.getErrors().size(), 1u);
    EXPECT_EQ(system.getErrors()[0].span, srcspan_t(5, 6));
    // A message handed straight to handleError names no subject, so its context is empty and not
    // absent.
    EXPECT_EQ(system.getErrors()[0].context, "");
}

TEST(ExpressionBuilderTest, AddPositionFillsTheDocumentTable)
{
    TimedAutomataSystem system;
    TestBuilder b(system);
    b.addPosition(0, 0, 1, "/nta/declaration");
    b.addPosition(12, 12, 2, "/nta/declaration");
    b.setPosition(14, 15);
    b.handleError("$x");
    EXPECT_EQ(system.getErrors()[0].start.line, 2);
    EXPECT_EQ(system.getErrors()[0].start.path, "/nta/declaration");
}

TEST(ExpressionBuilderTest, IsTypeOnlyForTypeDefinitions)
{
    TimedAutomataSystem system;
    TestBuilder b(system);
    run(b, "typeInt 0; declTypeDef T; typeName 0 T; declVar v 0");
    EXPECT_TRUE(b.isType("T"));
    EXPECT_FALSE(b.isType("v")); // its type is a label, not a definition
    EXPECT_FALSE(b.isType("undeclared"));
    // Asking about an undeclared name is a plain query. It reports nothing, whereas typeName with
    // an unknown name records an error.
    EXPECT_TRUE(system.getErrors().empty());
}

TEST(ExpressionBuilderTest, InnerScopesShadowOuterNames)
{
    TimedAutomataSystem system;
    TestBuilder b(system);
    run(b, "typeInt 0; declVar x 0");
    b.openChildScope();
    // The symbol is put straight into the scope and not declared with declVar, so the document
    // gains no second variable and variables.back() further down is still the outer x.
    symref_t inner = b.currentScope().addSymbol("x", type_t::createLeaf(nodekind_t::BOOL));
    b.exprId("x");
    // Both symbols are called x, so the test compares the symbols themselves. A comparison of
    // names would pass for the wrong one.
    EXPECT_EQ(b.getExpressions().back().getSymbol(), inner);
    // Removing the inner scope is enough to make the outer name visible again.
    b.popScope();
    b.exprId("x");
    EXPECT_EQ(b.getExpressions().back().getSymbol(), system.getGlobals().variables.back().symbol);
}

TEST(ExpressionBuilderTest, BinaryPromotesConnectivesNextToTemporalFormulas)
{
    TimedAutomataSystem system;
    TestBuilder b(system);
    auto& exprs = b.getExpressions();
    // Pushes a temporal operand straight onto the stack, because the test needs only its kind and
    // no parser call sequence to build it.
    auto formula = [&] {
        exprs.push_back(
            expression_t::createUnary(nodekind_t::MITL_NEXT, expression_t::createConstant(1)));
    };
    // The flags say which operands are temporal formulas. An operand that is not one is a plain
    // integer constant.
    struct Row {
        bool formulaLeft, formulaRight;
        nodekind_t given, expected;
    };
    // AND next to a formula becomes MITL_CONJ, on whichever side the formula stands. OR becomes
    // MITL_DISJ, and so does LT in the third row, so the given kind is not kept there. With two
    // plain operands the connective stays as it was given.
    const Row rows[] = {
        {true, false, nodekind_t::AND, nodekind_t::MITL_CONJ},
        {false, true, nodekind_t::OR, nodekind_t::MITL_DISJ},
        {true, true, nodekind_t::LT, nodekind_t::MITL_DISJ},
        {false, false, nodekind_t::AND, nodekind_t::AND},
    };
    for (const Row& row : rows) {
        // All rows share one builder. Without this the result of the previous row would still lie
        // on the stack, and the size check below would fail.
        exprs.clear();
        if (row.formulaLeft)
            formula();
        else
            b.exprNar(1);
        // The left operand has been pushed already. This order decides that e[0] is the left side
        // and e[1] the right.
        if (row.formulaRight)
            formula();
        else
            b.exprNar(2);
        b.exprBinary(row.given);
        ASSERT_EQ(exprs.size(), 1u);
        expression_t e = exprs.back();
        EXPECT_EQ(e.getKind(), row.expected);
        // One temporal operand is enough to promote the connective, and then the other operand has
        // to be wrapped as an atom.
        const bool promoted = row.formulaLeft || row.formulaRight;
        // The plain operand of a promoted connective becomes an atom
        // without position.
        EXPECT_EQ(e[0].getKind(), row.formulaLeft ? nodekind_t::MITL_NEXT
                                  : promoted      ? nodekind_t::MITL_ATOM
                                                  : nodekind_t::CONSTANT);
        EXPECT_EQ(e[1].getKind(), row.formulaRight ? nodekind_t::MITL_NEXT
                                  : promoted       ? nodekind_t::MITL_ATOM
                                                   : nodekind_t::CONSTANT);
        // Only the first row gets here: its formula is on the left and the constant 2 on the right
        // has been wrapped. The constant itself was made with a span, but the atom around it has
        // the default one.
        if (promoted && !row.formulaRight) {
            EXPECT_EQ(e[1].getPosition(), srcspan_t());
        }
    }
}

// ---------------------------------------------------------------------------
// Stacks are checked: a callback short of operands throws an internal error
// and leaves the stacks as they were.

TEST(ExpressionBuilderTest, ShortStacksThrowAndChangeNothing)
{
    // The setup brings the stacks to just short of what the callback needs, and must itself run
    // without errors.
    struct Row {
        const char* setup;
        std::function<void(TestBuilder&)> call;
    };
    // Most rows leave one operand too few: a binary operator finds one of two, an inline if two of
    // three. The ternary with its first operand missing still needs two and finds one, and a call
    // with one argument needs the called expression as well. A negative argument count is refused
    // too. The last row shows that the global scope cannot be popped.
    const Row rows[] = {
        {"nar 1", [](TestBuilder& b) { b.exprBinary(nodekind_t::PLUS); }},
        {"", [](TestBuilder& b) { b.exprUnary(nodekind_t::NOT); }},
        {"", [](TestBuilder& b) { b.exprPostIncrement(); }},
        {"nar 1; nar 2", [](TestBuilder& b) { b.exprInlineIf(); }},
        {"nar 1", [](TestBuilder& b) { b.exprTernary(nodekind_t::FMA, true); }},
        {"nar 1", [](TestBuilder& b) { b.exprNary(nodekind_t::LIST, 2); }},
        {"nar 1", [](TestBuilder& b) { b.exprCallEnd(1); }},
        {"nar 1", [](TestBuilder& b) { b.exprCallEnd(-1); }},
        {"nar 1", [](TestBuilder& b) { b.exprArray(); }},
        {"nar 1", [](TestBuilder& b) { b.exprAssignment(nodekind_t::ASSIGN); }},
        {"", [](TestBuilder& b) { b.exprDot("f"); }},
        {"nar 1", [](TestBuilder& b) { b.exprBuiltinFunction3(nodekind_t::FMA); }},
        {"", [](TestBuilder& b) { b.typePop(); }},
        {"", [](TestBuilder& b) { b.typeDuplicate(); }},
        {"nar 1", [](TestBuilder& b) { b.typeBoundedInt(0); }},
        {"", [](TestBuilder& b) { b.typeScalar(0); }},
        {"nar 1", [](TestBuilder& b) { b.popExpressions(2); }},
        {"", [](TestBuilder& b) { b.popScope(); }},
    };
    for (const Row& row : rows) {
        TimedAutomataSystem system;
        TestBuilder b(system);
        run(b, row.setup);
        // A copy of the whole stack, so that a callback which pops an operand and pushes another
        // in its place is noticed. For types and scopes only the number is kept.
        const auto before = b.getExpressions();
        const size_t types = b.types().size();
        const size_t depth = b.scopeDepth();
        try {
            // Called directly and not through run(), which would turn the TypeException into a
            // document error and hide it from this test.
            row.call(b);
            // Reached only if the callback returned normally. The failure is not fatal, so the
            // remaining rows are still tried.
            ADD_FAILURE() << "no exception after: " << row.setup;
        } catch (const TypeException& e) {
            // rfind with start position 0 can match only at the beginning, so this tests for the
            // prefix. It tells an internal error from a message about the model.
            EXPECT_EQ(std::string(e.what()).rfind("Internal error: ", 0), 0u) << e.what();
        }
        EXPECT_EQ(b.getExpressions(), before) << row.setup;
        EXPECT_EQ(b.types().size(), types) << row.setup;
        EXPECT_EQ(b.scopeDepth(), depth) << row.setup;
    }
}

// ---------------------------------------------------------------------------
// Templates, processes and dynamic templates

class BuilderTemplateTest : public ::testing::Test {
protected:
    // Members are built in the order of declaration, so the document has to stand before the
    // builder that is constructed on it.
    TimedAutomataSystem system;
    TestBuilder b{system};

    tmpldecl_t& addTemplate(const std::string& name, const scope_t& parameters)
    {
        return *system.addTemplate(name, parameters);
    }
};

TEST_F(BuilderTemplateTest, ScalarSetInTemplateIsLabelledAndRestrictsItsSize)
{
    // const int M = 2; const int N = M + 1; const int K = 5;
    run(b, "typeInt 1; nar 2; declVar M 1; typeInt 1; id M; nar 1; binary PLUS; declVar N 1;"
           "typeInt 1; nar 5; declVar K 1");
    tmpldecl_t& p = addTemplate("P", scope_t::createRoot());
    // Makes P the current template and opens its scope. The template label and the record of
    // restricted symbols both depend on this.
    b.enterTemplate(p);
    run(b, "id N; typeScalar 0");
    EXPECT_EQ(b.types().back().toString(),
              "(label P:::(label #scalarset0:(range (scalar) \"0\" \"N - 1\")))");
    std::set<std::string> restricted;
    for (const symref_t& s : p.restrictedSymbols) restricted.insert(s.getName());
    // The size names N, and N is initialised with M + 1, so M is restricted as well. K is absent
    // because the template has not used it.
    EXPECT_EQ(restricted, (std::set<std::string>{"M", "N"}));
    b.leaveTemplate();

    // Outside templates nothing is restricted and no template label is added.
    run(b, "id K; typeScalar 0");
    EXPECT_EQ(b.types().back().toString(), "(label #scalarset1:(range (scalar) \"0\" \"K - 1\"))");
    // K has now sized a scalar set, but outside the template, so P still lists just M and N.
    EXPECT_EQ(p.restrictedSymbols.size(), 2u);
}

TEST_F(BuilderTemplateTest, CallOfProcessSetSelectsOneProcess)
{
    // P(const int[0,1] i, const int[0,2] j), left unbound on the system line.
    run(b, "nar 0; nar 1; typeBoundedInt 1; declParameter i 0;"
           "nar 0; nar 2; typeBoundedInt 1; declParameter j 0");
    // No function begins after the two declParameter calls, so their symbols are still in the
    // pending list, which serves here as the template's parameter scope.
    tmpldecl_t& p = addTemplate("P", b.pendingParameters());
    // The template itself is made a process with both parameters unbound. P thus stands for a set
    // of 2 * 3 = 6 processes, with i from 0 to 1 and j from 0 to 2.
    system.addProcess(p);
    run(b, "pos 1 2; id P; callBegin; nar 1; nar 2; callEnd 2");
    ASSERT_TRUE(system.getErrors().empty());
    expression_t e = b.getExpressions().back();
    // Each argument becomes one subscript, applied from the left. So e is the subscript by 2, e[0]
    // is P[1], and e[0][0] is P itself.
    EXPECT_EQ(e.toString(), "P[1][2]");
    EXPECT_EQ(e.getType().getKind(), nodekind_t::PROCESS);
    EXPECT_EQ(e[0].getType().getKind(), nodekind_t::ARRAY);
    // After i has been chosen, the array that is left is indexed by j, hence the bound 2. The
    // whole set one level further in is indexed by i, hence the bound 1.
    EXPECT_EQ(e[0].getType().getArraySize().toString(), "(const (range (int) \"0\" \"2\"))");
    EXPECT_EQ(e[0][0].getType().getArraySize().toString(), "(const (range (int) \"0\" \"1\"))");
    EXPECT_EQ(e.getPosition(), srcspan_t(1, 2));
    // Messages name the process as the query and the load listing do.
    EXPECT_EQ(e.toMessageText(), "P(1,2)");
    // With one parameter still open this is not a single process yet, so the text keeps the
    // subscript form.
    EXPECT_EQ(e[0].toMessageText(), "P[1]");

    // One argument too many is reported; the extra subscript is untyped.
    run(b, "id P; callBegin; nar 1; nar 2; nar 0; callEnd 3");
    EXPECT_EQ(describe(system.getErrors()),
              (std::vector<std::string>{"$Wrong_number_of_arguments@1,2"}));
    EXPECT_EQ(b.getExpressions().back().toString(), "P[1][2][0]");
    EXPECT_EQ(b.getExpressions().back().toMessageText(), "P(1,2)[0]");
    // The first two arguments have already selected a process. The third subscripts something that
    // is no array, which leaves it without a type.
    EXPECT_TRUE(b.getExpressions().back().getType().isUnknown());

    run(b, "pos 3 4; id P; callBegin; nar 1; nar 0; callEnd 2; dot w");
    // Errors pile up in the document, so only the newest is compared. It shows the process in
    // message form, P(1,0), and not as P[1][0].
    EXPECT_EQ(describe(system.getErrors()).back(), "P(1,0) $has_no_member_named w@3,4");
}

TEST_F(BuilderTemplateTest, ProcessMembersAreTypedForTheProcess)
{
    // T(const int n) { int[0,n] v; scalar[2] s; location L0 }
    run(b, "typeInt 1; declParameter n 0");
    tmpldecl_t& t = addTemplate("T", b.pendingParameters());
    // While T is current, declVar stores v and s among the template's declarations. Without it
    // they would become global variables.
    b.enterTemplate(t);
    run(b, "nar 0; id n; typeBoundedInt 0; declVar v 0; nar 2; typeScalar 0; declVar s 0");
    system.addLocation(t, "L0", expression_t(), expression_t());
    b.leaveTemplate();
    // P = T(4); system P;
    instdecl_t* inst =
        system.addInstance("P", t, scope_t::createRoot(), {expression_t::createConstant(4)});
    // The process is the instance and not the template, so n is bound to 4 when the members are
    // typed.
    system.addProcess(*inst);

    run(b, "id P; dot s");
    EXPECT_EQ(b.getExpressions().back().toString(), "P.s");
    // The set was declared inside T, yet its label names the process P through which it is
    // reached.
    EXPECT_EQ(b.getExpressions().back().getType().toString(),
              "(label P:::(label #scalarset0:(range (scalar) \"0\" \"2 - 1\")))");
    run(b, "id P; dot v");
    // The declared type is int[0,n]. Seen through P the bound n is replaced by its argument 4.
    EXPECT_EQ(b.getExpressions().back().getType().toString(), "(range (int) \"0\" \"4\")");
    run(b, "id P; dot L0");
    // A location used as a member is a truth value, although it was never declared as a variable.
    EXPECT_EQ(b.getExpressions().back().getType().toString(), "(bool)");
    run(b, "pos 3 4; id P; dot w");
    // The complete list is compared, so this also shows that the three earlier accesses reported
    // nothing.
    EXPECT_EQ(describe(system.getErrors()),
              (std::vector<std::string>{"P $has_no_member_named w@3,4"}));
}

TEST_F(BuilderTemplateTest, MemberOfDynamicProcessVariable)
{
    tmpldecl_t& d = *system.addDynamicTemplate("D", scope_t::createRoot());
    system.addVariable(d, type_t::createLeaf(nodekind_t::INT), "v", expression_t());
    system.addLocation(d, "L", expression_t(), expression_t());

    b.openChildScope();
    // The variable is put into a scope by hand. Binding it to a template is a separate step, and
    // the member accesses below depend on that step.
    b.currentScope().addSymbol("q", type_t::createLeaf(nodekind_t::PROCESSVAR));
    EXPECT_THROW(b.bindDynamicTemplate(d, "q"), TypeException); // body not begun
    // The flag alone makes the same binding succeed that has just been refused.
    d.isDefined = true;
    b.bindDynamicTemplate(d, "q");

    run(b, "id q; dot v");
    expression_t e = b.getExpressions().back();
    EXPECT_EQ(e.getKind(), nodekind_t::DYNAMIC_EVAL);
    // The operands stand in the reverse order of the text q.v: the member comes first and the
    // process variable second.
    EXPECT_EQ(e[0].getSymbol().getName(), "v");
    EXPECT_EQ(e[1].getSymbol().getName(), "q");
    EXPECT_EQ(e.getType().toString(), "(int)");
    run(b, "id q; dot L");
    EXPECT_EQ(b.getExpressions().back().getType().toString(), "(bool)");
    // The two scopes are the globals and the one opened above for q. Looking up a member must not
    // leave the template's scope open behind it.
    EXPECT_EQ(b.scopeDepth(), 2u);

    // An unknown member leaves false in place of the access.
    b.getExpressions().clear();
    run(b, "id q; dot nothing");
    // Two entries remain with false on top, unlike a member access on a plain variable, which
    // leaves just one.
    EXPECT_EQ(b.getExpressions().size(), 2u);
    EXPECT_EQ(b.getExpressions().back().toString(), "false");
    EXPECT_EQ(b.scopeDepth(), 2u);

    // Once the quantifier has ended the variable has no members.
    b.eraseDynamicScope("q");
    b.getExpressions().clear();
    run(b, "id q; dot v");
    // The symbol q is still in the open scope, since only its link to the template was erased. The
    // access is nevertheless reported as an unknown identifier q, and a single expression remains.
    EXPECT_EQ(b.getExpressions().size(), 1u);
    EXPECT_EQ(describe(system.getErrors()),
              (std::vector<std::string>{"$Unknown_identifier: nothing@0,2147483647",
                                        "$Unknown_identifier: q@0,2147483647"}));
}

TEST(ExpressionBuilderTest, RefusesWhatItDoesNotBuild)
{
    TimedAutomataSystem system;
    // This is the plain expression builder and not the harness class, whose base also handles
    // arrays and variables. Both of those callbacks have to be refused here.
    ExpressionBuilder b(system);
    try {
        b.typeArrayOfSize(0);
        FAIL();
    } catch (const NotSupportedException& e) {
        // The text names the refused callback, so a caller can tell which construct was met.
        EXPECT_STREQ(e.what(), "typeArrayOfSize is not supported");
    }
    EXPECT_THROW(b.declVar("x", false), NotSupportedException);
    EXPECT_FALSE(b.isPropertyBuilder());
}

} // namespace
} // namespace buildertest
