// Query expressions of the expression builder: statistical queries, the
// strategy query, scenario references and bounds, MITL formulas, bounded
// quantifiers and the constructs over dynamic templates. They are driven
// through the system builder, which inherits them unchanged.

#include <gtest/gtest.h>

#include <cstdio>

#include "sysbuilder_harness.h"

namespace sysbuildertest {
namespace {

// Checks the expression trees that scripted callbacks leave on the builder's stack. Each
// parameterised case runs a shared prelude and then its own script on a fresh document, turns the
// top expression into text and compares that text, the stack size and the recorded errors. The
// text comes from a recursive dump that names node kinds through a lookup table. The tests after
// the three suites look at what the text leaves out, such as positions, types, symbol identity and
// field indices, often stopping a script halfway to inspect an open scope.
std::string kindName(nodekind_t kind)
{
    // Being static, the table is built on the first call and reused by the recursive dump.
    static const std::map<nodekind_t, std::string> names = {
        {nodekind_t::NOT, "NOT"},
        {nodekind_t::GT, "GT"},
        {nodekind_t::ARRAY, "ARRAY"},
        {nodekind_t::FORALL, "FORALL"},
        {nodekind_t::EXISTS, "EXISTS"},
        {nodekind_t::SUM, "SUM"},
        {nodekind_t::PROBA_BOX_GE, "PROBA_BOX_GE"},
        {nodekind_t::PROBA_DIAMOND_GE, "PROBA_DIAMOND_GE"},
        {nodekind_t::PROBA_BOX, "PROBA_BOX"},
        {nodekind_t::PROBA_DIAMOND, "PROBA_DIAMOND"},
        {nodekind_t::PROBA_CMP, "PROBA_CMP"},
        {nodekind_t::PROBA_EXP, "PROBA_EXP"},
        {nodekind_t::SIMULATE, "SIMULATE"},
        {nodekind_t::SIMULATE_N, "SIMULATE_N"},
        {nodekind_t::CONTROL_PARTIAL, "CONTROL_PARTIAL"},
        {nodekind_t::SCENARIO, "SCENARIO"},
        {nodekind_t::SCENARIO_BOUNDS, "SCENARIO_BOUNDS"},
        {nodekind_t::DOT, "DOT"},
        {nodekind_t::MITL_FORMULA, "MITL_FORMULA"},
        {nodekind_t::MITL_RELEASE, "MITL_RELEASE"},
        {nodekind_t::MITL_UNTIL, "MITL_UNTIL"},
        {nodekind_t::MITL_CONJ, "MITL_CONJ"},
        {nodekind_t::MITL_DISJ, "MITL_DISJ"},
        {nodekind_t::MITL_NEXT, "MITL_NEXT"},
        {nodekind_t::MITL_ATOM, "MITL_ATOM"},
        {nodekind_t::MITL_EXISTS, "MITL_EXISTS"},
        {nodekind_t::MITL_FORALL, "MITL_FORALL"},
        {nodekind_t::SPAWN, "SPAWN"},
        {nodekind_t::EXIT, "EXIT"},
        {nodekind_t::NUMOF, "NUMOF"},
        {nodekind_t::FORALL_DYNAMIC, "FORALL_DYNAMIC"},
        {nodekind_t::EXISTS_DYNAMIC, "EXISTS_DYNAMIC"},
        {nodekind_t::SUM_DYNAMIC, "SUM_DYNAMIC"},
        {nodekind_t::FOREACH_DYNAMIC, "FOREACH_DYNAMIC"},
    };
    // A kind missing from the table prints as its number, so an expected text may hold a bare
    // number: the 212 in MemberOfProcessVariable is such a kind. Adding an entry here changes the
    // text of the cases that rely on the number.
    auto it = names.find(kind);
    return it != names.end() ? it->second : std::to_string(kindValue(kind));
}

// The tree with its kinds: KIND[operand, ...]; constants by value, doubles
// marked with a "d", identifiers by name ("?" without symbol).
std::string dump(const expression_t& e)
{
    // An empty expression gets a text of its own before its kind is asked for, so a missing
    // operand shows up in the comparison.
    if (e.empty()) return "<empty>";
    switch (e.getKind()) {
    case nodekind_t::CONSTANT:
        // Integer and double constants share one node kind, so the type has to choose the getter.
        if (e.getType().is(nodekind_t::DOUBLE)) {
            char buffer[32];
            // The conversion is %g and the d after it is literal, so 0.8 prints as "0.8d" while
            // the integer 7 prints as "7". With six significant digits, rounding noise from
            // computing 1 - 0.2 can't break a comparison, and the text fits easily in 32 bytes.
            std::snprintf(buffer, sizeof buffer, "%gd", e.getDoubleValue());
            return buffer;
        }
        return std::to_string(e.getValue());
    case nodekind_t::IDENTIFIER: return e.getSymbol().empty() ? "?" : e.getSymbol().getName();
    default: {
        std::string text = kindName(e.getKind());
        // A node without operands prints no brackets, as in "EXIT". Only kind and operands are
        // printed, so a field index or a position has to be tested separately.
        if (e.getSize() == 0) return text;
        text += "[";
        for (uint32_t i = 0; i < e.getSize(); ++i) {
            if (i > 0) text += ", ";
            text += dump(e.get(i));
        }
        return text + "]";
    }
    }
}

// int x; int arr[4]; a dynamic template D(int k) with a location L and a
// variable v, whose body has been read; a dynamic template E still without
// body.
const std::string queryPrelude =
    "typeInt 0; declVar x 0; typeInt 0; nar 4; typeArrayOfSize 0; declVar arr 0;"
    "typeInt 0; declParameter k 0; declDynamicTemplate D;"
    "typeInt 0; declParameter k 0; procBegin D 1 \"\" \"\"; procState L 0 0;"
    "typeInt 0; declVar v 0; procEnd; declDynamicTemplate E;";

// A statistical term's bound kind B, bound N and run count R (-1: none).
const std::string term = "nar 0; nar 100; nar -1;";
// Pushes one expression, dumped as GT[x, 1]. The closing semicolon lets a case append its next
// command directly.
const std::string f = "id x; nar 1; binary GT;";

// An aggregate, so a case is a plain brace list; errors has a default and is written only by cases
// that expect some.
struct QueryBuilderCase {
    // Also becomes the suffix of the generated test name, so it must be unique within its suite
    // and hold only letters, digits and underscores.
    const char* name;
    std::string script;
    std::string top; // dump of the top expression
    // Catches operands a callback failed to consume or should have left alone, which the dump of
    // the top expression alone would not reveal.
    size_t stack;    // expressions on the stack afterwards
    std::vector<std::string> errors = {};
};

// googletest finds this overload by argument-dependent lookup and prints the case name; without it
// a failure would show the raw bytes of the struct.
void PrintTo(const QueryBuilderCase& c, std::ostream* os) { *os << c.name; }

// Empty on purpose: the three suites below share this fixture and the single test body, and differ
// only in their cases.
class QueryExpressions : public ::testing::TestWithParam<QueryBuilderCase> {};

// Besides the node itself, the body checks that the script is balanced: scopes opened by
// quantifiers are closed again and pushed types are used up.
TEST_P(QueryExpressions, BuildsTheNode)
{
    const QueryBuilderCase& c = GetParam();
    TimedAutomataSystem doc;
    Builder b(doc);
    run(b, queryPrelude);
    // A prelude that already failed would mix its errors into those expected of the script, so the
    // test stops here. The streamed message is evaluated only on failure, so index 0 is not read
    // from an empty list.
    ASSERT_TRUE(doc.getErrors().empty()) << describe(doc.getErrors())[0];
    // Taken after the prelude, so the later comparison measures the script alone.
    const size_t depth = b.scopeDepth();
    run(b, c.script);
    // Has to be fatal, because back() on an empty container is undefined.
    ASSERT_FALSE(b.getExpressions().empty());
    EXPECT_EQ(dump(b.getExpressions().back()), c.top);
    EXPECT_EQ(b.getExpressions().size(), c.stack);
    // Each error reads as message@line,column, with the position set by the latest pos command:
    // after "pos 2 3" it ends in "@2,3".
    EXPECT_EQ(describe(doc.getErrors()), c.errors);
    EXPECT_EQ(b.scopeDepth(), depth);
    EXPECT_TRUE(b.types().empty());
}

// A term is pushed as kind, bound, runs, but the node stores the runs first: 0, 100, -1 becomes
// [-1, 0, 100, ...]. A comparison drops both run counts and keeps the path numbers instead. A run
// count of -1 turns into 2 for probaExpected and 1 for simulate, and max and min are stored as 1
// and 0. In "simulate 2 1 3" two expressions and one filter are taken from the stack. A refused
// call leaves its operands, so a term plus x gives a stack of 4.
INSTANTIATE_TEST_SUITE_P(
    Statistical, QueryExpressions,
    ::testing::Values(
        // At most p is stored as at least 1 - p on the dual path formula.
        QueryBuilderCase{"AtMostOnDiamond", term + f + "probaQualitative 126 18 0.2",
                         "PROBA_BOX_GE[-1, 0, 100, NOT[GT[x, 1]], 0.8d]", 1},
        QueryBuilderCase{"AtMostOnBox", term + f + "probaQualitative 125 18 0.2",
                         "PROBA_DIAMOND_GE[-1, 0, 100, NOT[GT[x, 1]], 0.8d]", 1},
        QueryBuilderCase{"AtLeastOnBox", term + f + "probaQualitative 125 21 0.3",
                         "PROBA_BOX_GE[-1, 0, 100, GT[x, 1], 0.3d]", 1},
        QueryBuilderCase{"AtLeastOnDiamond", term + f + "probaQualitative 126 21 0.3",
                         "PROBA_DIAMOND_GE[-1, 0, 100, GT[x, 1], 0.3d]", 1},
        QueryBuilderCase{"Quantitative", term + f + "id x; probaQuantitative 125",
                         "PROBA_BOX[-1, 0, 100, GT[x, 1], x]", 1},
        QueryBuilderCase{"QuantitativeDiamond",
                         "nar 0; nar 9; nar 3;" + f + "nar 7; probaQuantitative 126",
                         "PROBA_DIAMOND[3, 0, 9, GT[x, 1], 7]", 1},
        // p U q: q to reach, p to hold until then.
        QueryBuilderCase{"QuantitativeUntil", term + f + "id x; probaQuantitative 111",
                         "PROBA_DIAMOND[-1, 0, 100, x, GT[x, 1]]", 1},
        QueryBuilderCase{"Compare", term + f + "nar 1; nar 50; nar -1; id x; probaCompare 126 125",
                         "PROBA_CMP[0, 100, 126, GT[x, 1], 1, 50, 125, x]", 1},
        // A run count in either term refuses the comparison and leaves the
        // eight expressions.
        QueryBuilderCase{"CompareWithRuns",
                         "pos 2 3; nar 0; nar 100; nar 5;" + f +
                             "nar 1; nar 50; nar -1; id x;"
                             "probaCompare 126 125",
                         "x",
                         8,
                         {"The number of runs is not supported in probability comparison@2,3"}},
        QueryBuilderCase{"CompareWithSecondRuns",
                         term + f + "pos 2 3; nar 1; nar 50; nar 5; id x; probaCompare 126 125",
                         "x",
                         8,
                         {"The number of runs is not supported in probability comparison@2,3"}},
        QueryBuilderCase{"ExpectedDefaultsToTwoRuns", term + "id x; probaExpected max",
                         "PROBA_EXP[2, 0, 100, 1, x]", 1},
        QueryBuilderCase{"ExpectedKeepsGivenRuns",
                         "nar 0; nar 100; nar 10; id x; probaExpected min",
                         "PROBA_EXP[10, 0, 100, 0, x]", 1},
        QueryBuilderCase{"ExpectedBadAggregate",
                         term + "pos 4 4; id x; probaExpected maxi",
                         "x",
                         4,
                         {"min or max expected@4,4"}},
        QueryBuilderCase{"ExpectedEmptyAggregate",
                         term + "pos 4 4; id x; probaExpected \"\"",
                         "x",
                         4,
                         {"min or max expected@4,4"}},
        QueryBuilderCase{"SimulateDefaultsToOneRun", term + "id x; nar 2; simulate 2 0 0",
                         "SIMULATE[1, 0, 100, x, 2]", 1},
        QueryBuilderCase{"SimulateFiltered",
                         "nar 0; nar 100; nar 7; id x; nar 2;" + f + "simulate 2 1 3",
                         "SIMULATE_N[7, 0, 100, x, 2, GT[x, 1], 3]", 1},
        QueryBuilderCase{"SmcControl", "nar 0; nar 20;" + f + "smcControl",
                         "CONTROL_PARTIAL[0, 20, GT[x, 1]]", 1}),
    [](const ::testing::TestParamInfo<QueryBuilderCase>& info) { return info.param.name; });

// Diamond is built as "true until" and box as "false release", which is where MITL_ATOM[1] and
// MITL_ATOM[0] come from. Until, release, next and the whole formula wrap a bare predicate in an
// atom but leave an existing formula as it is. Conjunction and disjunction wrap nothing, so their
// operands stay x and 2; that case ends with two expressions because the disjunction is still
// below the conjunction.
INSTANTIATE_TEST_SUITE_P(
    Mitl, QueryExpressions,
    ::testing::Values(
        QueryBuilderCase{"Diamond", f + "mitlDiamond 0 5",
                         "MITL_UNTIL[MITL_ATOM[1], 0, 5, MITL_ATOM[GT[x, 1]]]", 1},
        QueryBuilderCase{"Box", f + "mitlBox 0 5",
                         "MITL_RELEASE[MITL_ATOM[0], 0, 5, MITL_ATOM[GT[x, 1]]]", 1},
        QueryBuilderCase{"UntilLiftsBoth", "id x; nar 1; mitlUntil 2 4",
                         "MITL_UNTIL[MITL_ATOM[x], 2, 4, MITL_ATOM[1]]", 1},
        QueryBuilderCase{"ReleaseKeepsFormulas", "id x; mitlNext; nar 1; mitlRelease 0 1",
                         "MITL_RELEASE[MITL_NEXT[MITL_ATOM[x]], 0, 1, MITL_ATOM[1]]", 1},
        QueryBuilderCase{"AtomOnceOnly", "id x; mitlAtom; mitlAtom", "MITL_ATOM[x]", 1},
        QueryBuilderCase{"AtomKeepsAFormula", "id x; mitlNext; mitlAtom", "MITL_NEXT[MITL_ATOM[x]]",
                         1},
        QueryBuilderCase{"WholeFormula", "id x; mitlNext; mitlFormula",
                         "MITL_FORMULA[MITL_NEXT[MITL_ATOM[x]]]", 1},
        QueryBuilderCase{"WholeFormulaLiftsAPredicate", "id x; mitlFormula",
                         "MITL_FORMULA[MITL_ATOM[x]]", 1},
        QueryBuilderCase{"ConnectivesDoNotLift", "id x; nar 1; mitlDisj; id x; nar 2; mitlConj",
                         "MITL_CONJ[x, 2]", 2}),
    [](const ::testing::TestParamInfo<QueryBuilderCase>& info) { return info.param.name; });

// An opener makes the variable visible to the body, and the matching end folds variable and body
// into one node. A range over bool or clock is reported, yet the node is still built, so the stack
// and scopes stay balanced. The dynamic forms take the template identifier pushed beforehand as
// their second operand. For forall and exists the body picks the kind: a real formula gives
// MITL_FORALL or MITL_EXISTS, anything else the plain dynamic kind.
INSTANTIATE_TEST_SUITE_P(
    Quantifiers, QueryExpressions,
    ::testing::Values(
        QueryBuilderCase{
            "ForAll",
            "nar 0; nar 3; typeBoundedInt 0; forallBegin i; id arr; id i; array; nar 0;"
            "binary GT; forallEnd i",
            "FORALL[i, GT[ARRAY[arr, i], 0]]", 1},
        QueryBuilderCase{"ExistsAndSum",
                         "nar 0; nar 3; typeBoundedInt 0; existsBegin i; id i; existsEnd i;"
                         "nar 0; nar 3; typeBoundedInt 0; sumBegin j; id j; sumEnd j",
                         "SUM[j, j]", 2},
        QueryBuilderCase{"ForAllOverBool",
                         "pos 6 6; typeBool 0; forallBegin b; id b; forallEnd b",
                         "FORALL[b, b]",
                         1,
                         {"$Quantifier_must_range_over_integer_or_scalar_set@6,6"}},
        QueryBuilderCase{"ForAllOverClock",
                         "pos 6 6; typeClock 0; forallBegin c; id c; forallEnd c",
                         "FORALL[c, c]",
                         1,
                         {"$Quantifier_must_range_over_integer_or_scalar_set@6,6"}},
        QueryBuilderCase{"Spawn", "id D; nar 1; id x; spawn 2", "SPAWN[D, 1, x]", 1},
        QueryBuilderCase{"Exit", "exit", "EXIT", 1},
        QueryBuilderCase{"NumOf", "id D; numOf", "NUMOF[D]", 1},
        // An atom alone is the plain predicate.
        QueryBuilderCase{"ForAllDynamicOverAnAtom",
                         "id D; forallDynBegin p D; id x; mitlAtom; forallDynEnd p",
                         "FORALL_DYNAMIC[p, D, x]", 1},
        QueryBuilderCase{"ForAllDynamicOverAFormula",
                         "id D; forallDynBegin p D; id x; nar 1; mitlUntil 0 3; forallDynEnd p",
                         "MITL_FORALL[p, D, MITL_UNTIL[MITL_ATOM[x], 0, 3, MITL_ATOM[1]]]", 1},
        QueryBuilderCase{"ExistsDynamic", "id D; existsDynBegin p D; id x; existsDynEnd p",
                         "EXISTS_DYNAMIC[p, D, x]", 1},
        QueryBuilderCase{"ExistsDynamicOverAFormula",
                         "id D; existsDynBegin p D; id x; mitlNext; existsDynEnd p",
                         "MITL_EXISTS[p, D, MITL_NEXT[MITL_ATOM[x]]]", 1},
        QueryBuilderCase{"SumDynamic", "id D; sumDynBegin p D; id x; sumDynEnd p",
                         "SUM_DYNAMIC[p, D, x]", 1},
        QueryBuilderCase{"ForeachDynamic", "id D; foreachDynBegin p D; id x; foreachDynEnd p",
                         "FOREACH_DYNAMIC[p, D, x]", 1},
        QueryBuilderCase{"MemberOfProcessVariable",
                         "id D; forallDynBegin p D; id p; dot v; nar 0; binary GT; forallDynEnd p",
                         "FORALL_DYNAMIC[p, D, GT[212[v, p], 0]]", 1}),
    [](const ::testing::TestParamInfo<QueryBuilderCase>& info) { return info.param.name; });

// Follows one current position through several nodes to see which of them take it, then checks the
// result types that the dump does not print.
TEST(QueryExpressionDetails, PositionsAndTypes)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    // The position stays in force until the next pos, so the operands, the negation and the
    // probability node all see 3,9. The complement 1 - 0.25 is exactly 0.75 in binary.
    run(b, queryPrelude + "pos 3 9;" + term + f + "probaQualitative 126 18 0.25");
    // Held in a local of its own, so the checks don't depend on the stack, which later runs push
    // to.
    const expression_t p = b.getExpressions().back();
    EXPECT_EQ(p.getPosition(), srcspan_t(3, 9));
    EXPECT_TRUE(p.getType().isUnknown());
    EXPECT_EQ(p[3].getPosition(), srcspan_t(3, 9)); // the negation
    EXPECT_EQ(p[4].getPosition(), srcspan_t(3, 9));
    EXPECT_DOUBLE_EQ(p[4].getDoubleValue(), 0.75);

    // Only the until node itself takes 4,5; what the builder adds around it keeps the default
    // position.
    run(b, "pos 4 5; id x; mitlDiamond 1 2");
    const expression_t u = b.getExpressions().back();
    EXPECT_EQ(u.getPosition(), srcspan_t(4, 5));
    EXPECT_EQ(u[0].getPosition(), srcspan_t()); // atoms made by lifting
    EXPECT_EQ(u[1].getPosition(), srcspan_t()); // bounds
    EXPECT_EQ(u[3].getPosition(), srcspan_t());
    // An atom requested by its own callback does take the current position, unlike one made by
    // lifting.
    run(b, "pos 6 7; id x; mitlAtom");
    EXPECT_EQ(b.getExpressions().back().getPosition(), srcspan_t(6, 7));

    // Adds six expressions in this order: numof, sum, foreach, forall, exit, spawn. The spawn
    // consumes both D and its argument.
    run(b, "id D; numOf; id D; sumDynBegin p D; id x; sumDynEnd p; id D; foreachDynBegin q D;"
           "true; foreachDynEnd q; id D; forallDynBegin r D; true; forallDynEnd r; exit;"
           "id D; nar 1; spawn 1");
    auto& stack = b.getExpressions();
    // Indices count back from the top because three expressions from the earlier runs still lie
    // below, which makes n 9 and puts numof at index 3.
    const size_t n = stack.size();
    EXPECT_TRUE(stack[n - 6].getType().is(nodekind_t::INT));          // numof
    EXPECT_EQ(stack[n - 5].getType(), stack[n - 5].get(2).getType()); // sum: the body's
    // Without this line the equality above would also hold if both types were unknown.
    EXPECT_FALSE(stack[n - 5].getType().isUnknown());
    EXPECT_TRUE(stack[n - 4].getType().is(nodekind_t::INT));  // foreach
    EXPECT_TRUE(stack[n - 3].getType().is(nodekind_t::BOOL)); // forall
    EXPECT_TRUE(stack[n - 2].getType().is(nodekind_t::VOID)); // exit
    tmpldecl_t* d = doc.getDynamicTemplate("D");
    EXPECT_EQ(stack[n - 1].getType(), d->symbol.getType()); // spawn
}

// Stops the script between opener and end, since the variable's scope can be inspected only while
// the quantifier is open.
TEST(QueryExpressionDetails, QuantifierVariableIsItsOwnSymbol)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    run(b, queryPrelude + "nar 0; nar 3; typeBoundedInt 0; forallBegin i");
    // The quantifier gets a scope holding nothing but its variable, which makes symbol 0 the right
    // one to read.
    ASSERT_EQ(b.scope().getSize(), 1u);
    // Kept for the comparison after forallEnd, when the scope it came from has been closed.
    const symref_t i = b.scope().getSymbol(0);
    EXPECT_TRUE(i.getType().is(nodekind_t::CONSTANT));
    // The same type answers yes to CONSTANT and to RANGE, so is() looks past the outermost layer.
    // That is why the wrapping check further down uses getKind() and get(0) instead.
    EXPECT_TRUE(i.getType().is(nodekind_t::RANGE));
    // A quantifier variable has no declaration record behind it, so code reading a symbol's data
    // must allow for null.
    EXPECT_TRUE(i.getData() == nullptr);
    run(b, "id i; forallEnd i");
    const expression_t q = b.getExpressions().back();
    // The binder operand and the use in the body have to be the same symbol, not merely two of the
    // same name.
    EXPECT_EQ(q[0].getSymbol(), i);
    EXPECT_EQ(q[1].getSymbol(), i);
    // An already constant type is not wrapped twice.
    run(b, "typeInt 1; forallBegin j");
    const type_t t = b.scope().getSymbol(0).getType();
    EXPECT_EQ(t.getKind(), nodekind_t::CONSTANT);
    EXPECT_NE(t.get(0).getKind(), nodekind_t::CONSTANT);
}

// The exists and sum openers go through the virtual forall opener.
TEST(QueryExpressionDetails, OpenersShareTheVirtualForAll)
{
    // Counts calls to the overridden opener and inherits the constructors, so it can stand in for
    // Builder in run().
    struct Counting : Builder {
        using Builder::Builder;
        int opened = 0;
        void exprForAllBegin(const char* name) override
        {
            ++opened;
            // Forwarding is needed, because the base opener binds the variable that "id i" and "id
            // j" look up.
            Builder::exprForAllBegin(name);
        }
    };
    TimedAutomataSystem doc;
    Counting b(doc);
    // The ends are included so that an unresolved name or an unbalanced scope would show in the
    // error check.
    run(b, "typeInt 0; existsBegin i; id i; existsEnd i; typeInt 0; sumBegin j; id j; sumEnd j");
    EXPECT_EQ(b.opened, 2);
    EXPECT_TRUE(doc.getErrors().empty());
}

// No end follows the refused openers, so the test sees the state exactly as a refusal leaves it.
TEST(QueryExpressionDetails, DynamicTemplateFailures)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    run(b, queryPrelude);
    const size_t depth = b.scopeDepth();
    // The scope is pushed and the variable bound before the refusal.
    run(b, "pos 1 2; existsDynBegin p Z");
    // A script that goes on after a refusal therefore still has an open scope to close.
    EXPECT_EQ(b.scopeDepth(), depth + 1);
    EXPECT_EQ(b.scope().getSymbol(0).getName(), "p");
    // E is declared but has no body, which gives a different error from the undeclared Z. The
    // position 5,6 covers the last three openers, hence three errors at the same place.
    run(b, "pos 3 4; forallDynBegin q E; pos 5 6; sumDynBegin r Z; foreachDynBegin s Z;"
           "forallDynBegin t Z");
    // Messages are compared character by character, including the two spaces before "exists".
    EXPECT_EQ(describe(doc.getErrors()),
              (std::vector<std::string>{"Unknown dynamic template Z used in  exists@1,2",
                                        "Template referenced before used@3,4",
                                        "Unknown dynamic template Z used in sum@5,6",
                                        "Unknown dynamic template Z used in foreach@5,6",
                                        "Unknown dynamic template Z used in for all@5,6"}));
    // Refused quantifiers bind a variable but leave no entry here, neither for the unknown Z nor
    // for the bodiless E.
    EXPECT_TRUE(b.dynamicScopeMap().empty());
}

// The map is keyed by variable name alone, with no nesting, and this test pins down what follows
// from that.
TEST(QueryExpressionDetails, DynamicScopeMapFollowsTheQuantifiers)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    run(b, queryPrelude + "id D; forallDynBegin p D");
    // Fatal, because at() throws when the key is missing.
    ASSERT_EQ(b.dynamicScopeMap().count("p"), 1u);
    EXPECT_EQ(b.dynamicScopeMap().at("p"), doc.getDynamicTemplate("D")->declarationScope);
    // A nested quantifier reusing the name overwrites the entry; its end
    // removes it, so the outer variable's members are no longer found.
    run(b, "id D; existsDynBegin p D; true; existsDynEnd p");
    EXPECT_EQ(b.dynamicScopeMap().count("p"), 0u);
    run(b, "pos 8 8; id p; dot v");
    EXPECT_EQ(describe(doc.getErrors()), std::vector<std::string>{"$Unknown_identifier: p@8,8"});
}

// Obs declares idle, lmin and lmax in that order, and the field indices checked below depend on
// it.
TEST(QueryExpressionDetails, ScenarioReferencesAndBounds)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    run(b, "procBegin Obs 1 \"\" \"\"; procState idle 0 0; procState lmin 0 0;"
           "procState lmax 0 0; procEnd; instantiationBegin obs Obs; instantiationEnd obs Obs 0;"
           "process obs; procBegin S 0 \"\" \"\"; procEnd; scenario S; scenario Nowhere");
    // Referring to the undeclared Nowhere is not reported; its identifier merely has no symbol and
    // dumps as "?".
    ASSERT_TRUE(doc.getErrors().empty());
    auto& stack = b.getExpressions();
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(dump(stack[0]), "SCENARIO[S]");
    EXPECT_EQ(dump(stack[1]), "SCENARIO[?]");
    EXPECT_EQ(stack[0][0].getPosition(), srcspan_t());

    // Without an observer the identifier has no symbol and no field.
    const expression_t none = b.makeScenarioBounds();
    EXPECT_EQ(dump(none), "SCENARIO_BOUNDS[DOT[?], DOT[?]]");
    // An index of -1 marks a member that was not found; the dump can't show it.
    EXPECT_EQ(none[0].getIndex(), -1);

    // Names the process instance obs, not its template Obs.
    doc.observerName = "obs";
    b.setPosition(7, 8);
    const expression_t bounds = b.makeScenarioBounds();
    EXPECT_EQ(stack.size(), 2u);
    EXPECT_EQ(dump(bounds), "SCENARIO_BOUNDS[DOT[obs], DOT[obs]]");
    EXPECT_EQ(bounds.getPosition(), srcspan_t(7, 8));
    // The states are numbered from 0 with idle first, so lmin is 1 and lmax is 2.
    EXPECT_EQ(bounds[0].getIndex(), 1);
    EXPECT_EQ(bounds[1].getIndex(), 2);
    EXPECT_TRUE(bounds[0].getType().is(nodekind_t::BOOL));
    EXPECT_NE(bounds[0][0], bounds[1][0]); // each member has its own identifier
    // The nodes differ but their symbol is shared, so both members belong to the same process.
    EXPECT_EQ(bounds[0][0].getSymbol(), bounds[1][0].getSymbol());
    EXPECT_EQ(bounds[0][0].getPosition(), srcspan_t());
}

} // namespace
} // namespace sysbuildertest
