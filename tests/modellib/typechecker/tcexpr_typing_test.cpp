// Expression typing: one table of labels over a fixed set of declarations,
// each with the kind of its resulting type or the exact messages and the
// text their spans cover.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modellib/typechecker.h"
#include "tcexpr_fixture.h"

namespace {

using namespace VORN;
using tcexpr::Diagnostic;
using tcexpr::LoadedModel;

const char* const TYPING_DECLARATIONS = R"(
clock x, y;
int i, j;
int[0,5] r;
const int N = 5;
const int ci = 3;
double d;
bool b;
chan c;
broadcast chan bc;
int a[4];
typedef scalar[3] S;
typedef scalar[3] T;
S s;
T t;
int byS[S];
struct { int f; bool g; } p, q;
int f1(int v) { return v; }
void g(int &ref) { ref = 1; }
int h(int v, int w, int u) { return v; }
dynamic D(int v);
dynamic E();
)";

// The body of the dynamic template D; E stays declared only.
const char* const TYPING_TEMPLATES = R"(<template><name>D</name><parameter>int v</parameter>
<declaration>clock z; int w; chan ch;</declaration>
<location id="d0"><name>A</name></location><init ref="d0"/></template>
)";

constexpr nodekind_t FAILS = nodekind_t::UNKNOWN;

struct Case {
    const char* text;
    // Own kind of the type the expression ends with; FAILS when typing
    // fails, and then no type is looked at.
    nodekind_t kind;
    std::vector<Diagnostic> errors = {};
    std::vector<Diagnostic> warnings = {};
};

class ExpressionTypingTest : public ::testing::Test {
protected:
    LoadedModel model{TYPING_DECLARATIONS, TYPING_TEMPLATES};

    void run(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            // A rule may report and still type its node: the result is
            // whether a type was given.
            EXPECT_EQ(model.check(c.text), c.kind != FAILS) << c.text;
            if (c.kind != FAILS && !model.typed.empty()) {
                EXPECT_EQ(model.typed.getType().getKind(), c.kind)
                    << c.text << ": " << model.typed.getType().toString();
            }
            EXPECT_EQ(model.newErrors(), c.errors) << c.text;
            EXPECT_EQ(model.newWarnings(), c.warnings) << c.text;
        }
    }
};

// A type error names what its operator was given.
std::string typeError(const std::string& detail) { return "$Type_error: " + detail; }

TEST_F(ExpressionTypingTest, Arithmetic)
{
    run({
        // A clock shifted by an int stays a clock; two clocks give a
        // difference; other mixes of numbers are doubles.
        {"x + 5", nodekind_t::CLOCK},
        {"5 + x", nodekind_t::CLOCK},
        {"x - 5", nodekind_t::CLOCK},
        {"5 - x", nodekind_t::DOUBLE},
        {"x - y", nodekind_t::DIFF},
        {"x + y", nodekind_t::DOUBLE},
        {"(x - y) + 2", nodekind_t::DIFF},
        {"2 + (x - y)", nodekind_t::DIFF},
        {"5 - (x - y)", nodekind_t::DIFF},
        {"(x - y) - 1", nodekind_t::DIFF},
        {"b + x", nodekind_t::DOUBLE},
        {"x + d", nodekind_t::DOUBLE},
        {"x * 2", nodekind_t::DOUBLE},
        // Integers give the plain int, without the operands' ranges.
        {"i + j", nodekind_t::INT},
        {"r + r", nodekind_t::INT},
        {"b + b", nodekind_t::INT},
        {"i <? j", nodekind_t::INT},
        {"d >? i", nodekind_t::DOUBLE},
        {"7 / 2.0", nodekind_t::DOUBLE},
        {"i & b", nodekind_t::INT},
        {"i << 2", nodekind_t::INT},
        {"-b", nodekind_t::INT},
        {"-x", nodekind_t::DOUBLE},
        {"7 % 2.0", FAILS, {{typeError("% cannot take an integer and a double"), "7 % 2.0"}}},
        {"d % 2", FAILS, {{typeError("% cannot take a double and an integer"), "d % 2"}}},
        {"x & 1", FAILS, {{typeError("& cannot take a clock and an integer"), "x & 1"}}},
        {"c + 1", FAILS, {{typeError("+ cannot take a channel and an integer"), "c + 1"}}},
        {"-c", FAILS, {{typeError("- cannot take a channel"), "-c"}}},
        {"p + 1", FAILS, {{typeError("+ cannot take a struct and an integer"), "p + 1"}}},
        // Every operand is typed; a failed operand fails its parents silently.
        {"(c + 1) * (c - 2)",
         FAILS,
         {{typeError("+ cannot take a channel and an integer"), "c + 1"},
          {typeError("- cannot take a channel and an integer"), "c - 2"}}},
        {"abs(c + 1) + x", FAILS, {{typeError("+ cannot take a channel and an integer"), "c + 1"}}},
    });
}

TEST_F(ExpressionTypingTest, Comparisons)
{
    run({
        {"x < 5", nodekind_t::INVARIANT},
        {"5 >= x", nodekind_t::INVARIANT},
        {"x - y <= 3", nodekind_t::INVARIANT},
        {"x > y", nodekind_t::INVARIANT},
        {"x < 2.5", nodekind_t::INVARIANT},
        {"d > x", nodekind_t::INVARIANT},
        {"x - y >= d", nodekind_t::INVARIANT},
        {"x < b", nodekind_t::BOOL},
        {"(x - y) < (y - x)", nodekind_t::BOOL},
        {"i < j", nodekind_t::BOOL},
        {"d <= i", nodekind_t::BOOL},
        {"x == 5", nodekind_t::GUARD},
        {"5 == x", nodekind_t::GUARD},
        {"x == y", nodekind_t::GUARD},
        {"x - y == 1", nodekind_t::GUARD},
        {"x == 2.5", nodekind_t::BOOL},
        {"x != 5", nodekind_t::CONSTRAINT},
        {"x - y != 3", nodekind_t::CONSTRAINT},
        // != asks for equivalent types first, and two clocks are.
        {"x != y", nodekind_t::BOOL},
        {"i == b", nodekind_t::BOOL},
        {"d == i", nodekind_t::BOOL},
        {"p == q", nodekind_t::BOOL},
        {"p != q", nodekind_t::BOOL},
        {"s == s", nodekind_t::BOOL},
        {"c == c", nodekind_t::BOOL},
        {"p == i", FAILS, {{typeError("== cannot take a struct and an integer"), "p == i"}}},
        {"s != t", FAILS, {{typeError("!= cannot take a scalar and a scalar"), "s != t"}}},
        {"c < 1", FAILS, {{typeError("< cannot take a channel and an integer"), "c < 1"}}},
    });
}

TEST_F(ExpressionTypingTest, ConditionsAndRates)
{
    run({
        {"x <= 5 && y <= 3", nodekind_t::INVARIANT},
        {"x <= 5 || y <= 3", nodekind_t::CONSTRAINT},
        {"b || x <= 5", nodekind_t::INVARIANT},
        {"x <= 5 || b", nodekind_t::INVARIANT},
        {"b || x == 5", nodekind_t::GUARD},
        {"x == y && x <= 5", nodekind_t::GUARD},
        {"x != 5 && b", nodekind_t::CONSTRAINT},
        {"!(x <= 5)", nodekind_t::CONSTRAINT},
        {"!b", nodekind_t::BOOL},
        {"!i", nodekind_t::BOOL},
        {"b && i", nodekind_t::BOOL},
        {"b xor i", nodekind_t::BOOL},
        {"x <= 5 xor b",
         FAILS,
         {{typeError("xor cannot take a clock constraint and a bool"), "x <= 5 xor b"}}},
        {"!d", FAILS, {{typeError("! cannot take a double"), "!d"}}},
        {"d && b", FAILS, {{typeError("&& cannot take a double and a bool"), "d && b"}}},
        {"x'", nodekind_t::RATE},
        {"cost'", nodekind_t::RATE},
        {"x' == 2", nodekind_t::RATE_INVARIANT},
        {"2 == x'", nodekind_t::RATE_INVARIANT},
        {"cost' == 3", nodekind_t::RATE_INVARIANT},
        {"x' == d", nodekind_t::RATE_INVARIANT},
        {"x <= 5 && x' == 0", nodekind_t::RATE_INVARIANT},
        {"b || x' == 0", nodekind_t::RATE_INVARIANT},
        {"x' == 0 && b", nodekind_t::RATE_INVARIANT},
        // A rate invariant combines only with integer conditions and
        // invariants.
        {"x' == 0 && x == y",
         FAILS,
         {{typeError("&& cannot take a condition on clock rates and a clock constraint"),
           "x' == 0 && x == y"}}},
        {"x' == 0 || x <= 2",
         FAILS,
         {{typeError("|| cannot take a condition on clock rates and a clock constraint"),
           "x' == 0 || x <= 2"}}},
        {"b'", FAILS, {{typeError("only clocks and costs have a rate, not a bool"), "b'"}}},
        {"x' + 1", FAILS, {{typeError("+ cannot take a clock rate and an integer"), "x' + 1"}}},
    });
}

TEST_F(ExpressionTypingTest, BuiltinFunctions)
{
    run({
        {"abs(-i)", nodekind_t::INT},
        {"abs(b)", nodekind_t::INT},
        {"fpclassify(i)", nodekind_t::INT},
        {"fabs(i)", nodekind_t::DOUBLE},
        {"sqrt(x)", nodekind_t::DOUBLE},
        {"random(10)", nodekind_t::DOUBLE},
        {"pow(2, d)", nodekind_t::DOUBLE},
        {"fma(1, d, x)", nodekind_t::DOUBLE},
        {"fint(d)", nodekind_t::INT},
        {"ilogb(d)", nodekind_t::INT},
        {"ldexp(d, i)", nodekind_t::DOUBLE},
        {"isnan(d)", nodekind_t::BOOL},
        {"isunordered(i)", nodekind_t::BOOL},
        {"abs(d)", FAILS, {{"$Integer_expected", "d"}}},
        {"sin(c)", FAILS, {{"$Number_expected", "c"}}},
        {"pow(2, c)", FAILS, {{"$Number_expected", "c"}}},
        {"pow(c, 2)", FAILS, {{"$Number_expected", "c"}}},
        // The later operands are tested first, and the first failure ends
        // the rule.
        {"pow(c, bc)", FAILS, {{"$Number_expected", "bc"}}},
        {"random_tri(c, 1, bc)", FAILS, {{"$Number_expected", "bc"}}},
        {"fma(1, c, 2)", FAILS, {{"$Number_expected", "c"}}},
        {"ldexp(c, d)", FAILS, {{"$Integer_expected", "d"}}},
        {"ldexp(c, i)", FAILS, {{"$Number_expected", "c"}}},
        {"isinf(p)", FAILS, {{"$Number_expected", "p"}}},
        {"fint(c)", FAILS, {{"$Number_expected", "c"}}},
    });
}

TEST_F(ExpressionTypingTest, Assignments)
{
    const char* const LHS = "$Left_hand_side_value_expected";
    const char* const INCREMENT =
        "$Increment_operator_can_only_be_used_for_integers_and_cost_variables";
    const char* const NON_INTEGER = "$Non-integer_types_must_use_regular_assignment_operator";
    run({
        // An assignment keeps the full type of its target.
        {"i = j", nodekind_t::RANGE},
        {"r = 7", nodekind_t::RANGE},
        {"x = i", nodekind_t::CLOCK},
        {"x = d", nodekind_t::CLOCK},
        {"d = x", nodekind_t::DOUBLE},
        {"b = i", nodekind_t::BOOL},
        {"p = q", nodekind_t::RECORD},
        {"a[1] = a[2]", nodekind_t::RANGE},
        {"i = x", FAILS, {{"$Incompatible_types", "i = x"}}},
        {"p = i", FAILS, {{"$Incompatible_types", "p = i"}}},
        {"5 = i", FAILS, {{LHS, "5"}}},
        {"ci = 1", FAILS, {{LHS, "ci"}}},
        {"i + 1 = 2", FAILS, {{LHS, "i + 1"}}},
        // += is the one compound assignment of cost variables; it reports
        // and still types its node.
        {"i += 2", nodekind_t::RANGE},
        {"cost += 1", nodekind_t::COST},
        {"d += 1", nodekind_t::DOUBLE, {{INCREMENT, "d += 1"}}},
        {"b += 1", nodekind_t::BOOL, {{INCREMENT, "b += 1"}}},
        {"i += d", nodekind_t::RANGE, {{INCREMENT, "i += d"}}},
        {"ci += 1", nodekind_t::CONSTANT, {{LHS, "ci"}}},
        {"i -= 1", nodekind_t::RANGE},
        {"b |= i", nodekind_t::BOOL},
        {"i <<= 1", nodekind_t::RANGE},
        {"d -= 1", FAILS, {{NON_INTEGER, "d -= 1"}}},
        {"i *= d", FAILS, {{NON_INTEGER, "i *= d"}}},
        {"cost -= 1", FAILS, {{NON_INTEGER, "cost -= 1"}}},
        {"ci *= 2", FAILS, {{LHS, "ci"}}},
        {"++i", nodekind_t::INT},
        {"i--", nodekind_t::INT},
        {"a[0]++", nodekind_t::INT},
        {"d++", FAILS, {{"$Integer_expected", "d++"}}},
        {"b++", FAILS, {{"$Integer_expected", "b++"}}},
        {"ci++", FAILS, {{LHS, "ci"}}},
        {"--N", FAILS, {{LHS, "N"}}},
    });
}

TEST_F(ExpressionTypingTest, SubscriptsInlineIfCommaAndCalls)
{
    const char* const INCOMPATIBLE_ARGUMENT = "$Incompatible_argument";
    run({
        {"a[i]", nodekind_t::RANGE},
        {"a[b]", nodekind_t::RANGE},
        {"byS[s]", nodekind_t::RANGE},
        // A wrong index is reported and the element type still given.
        {"a[d]", nodekind_t::RANGE, {{"$Incompatible_type", "d"}}},
        {"byS[i]", nodekind_t::RANGE, {{"$Incompatible_type", "i"}}},
        {"a[s]", nodekind_t::RANGE, {{"$Incompatible_type", "s"}}},
        // A scalar set of another name ends the rule.
        {"byS[t]", FAILS, {{"$Incompatible_type", "t"}}},
        {"i[0]", FAILS, {{"$Array_expected", "i"}}},
        {"b ? p : q", nodekind_t::RECORD},
        {"b ? i : r", nodekind_t::RANGE},
        {"i ? b : j", nodekind_t::BOOL},
        {"b ? x : y", nodekind_t::CLOCK},
        {"b ? p : i", FAILS, {{"$Incompatible_arguments_to_inline_if", "b ? p : i"}}},
        {"b ? i : d", FAILS, {{"$Incompatible_arguments_to_inline_if", "b ? i : d"}}},
        {"d ? i : j", FAILS, {{"$First_argument_of_inline_if_must_be_an_integer", "d ? i : j"}}},
        {"x ? i : j", FAILS, {{"$First_argument_of_inline_if_must_be_an_integer", "x ? i : j"}}},
        // The comma warns about a left side without effect (the right side
        // is the business of whoever uses the value).
        {"j, i = 1", nodekind_t::RANGE, {}, {{"$Expression_does_not_have_any_effect", "j"}}},
        {"i = 1, j", nodekind_t::RANGE},
        {"i = 1, j = 2", nodekind_t::RANGE},
        {"i = 1, g(j)", nodekind_t::VOID},
        {"c, i = 1", FAILS, {{"$Incompatible_type_for_comma_expression", "c"}}},
        {"i = 1, c", FAILS, {{"$Incompatible_type_for_comma_expression", "c"}}},
        // Calls keep the return type; every argument is checked.
        {"f1(i)", nodekind_t::RANGE},
        {"f1(d)", FAILS, {{INCOMPATIBLE_ARGUMENT, "d"}}},
        {"h(1, d, x)", FAILS, {{INCOMPATIBLE_ARGUMENT, "d"}, {INCOMPATIBLE_ARGUMENT, "x"}}},
        {"g(i)", nodekind_t::VOID},
        {"g(a[1])", nodekind_t::VOID},
        {"g(5)", FAILS, {{INCOMPATIBLE_ARGUMENT, "5"}}},
        {"g(ci)", FAILS, {{INCOMPATIBLE_ARGUMENT, "ci"}}},
        {"g(r)", FAILS, {{INCOMPATIBLE_ARGUMENT, "r"}}},
    });
}

TEST_F(ExpressionTypingTest, Quantifiers)
{
    const char* const SIDE_EFFECT = "$Expression_must_be_side-effect_free";
    run({
        {"forall (k : int[0,3]) a[k] + 1", nodekind_t::BOOL},
        {"forall (k : int[0,3]) x <= k", nodekind_t::INVARIANT},
        {"forall (k : int[0,3]) x' == k", nodekind_t::RATE_INVARIANT},
        {"forall (k : int[0,3]) x == k", nodekind_t::GUARD},
        {"forall (k : int[0,3]) x != k", nodekind_t::CONSTRAINT},
        {"forall (k : S) byS[k] > 0", nodekind_t::BOOL},
        {"exists (k : int[0,3]) b", nodekind_t::BOOL},
        {"exists (k : int[0,3]) x <= k", nodekind_t::CONSTRAINT},
        {"sum (k : int[0,3]) a[k]", nodekind_t::INT},
        {"sum (k : int[0,3]) b", nodekind_t::INT},
        {"sum (k : int[0,3]) d", nodekind_t::DOUBLE},
        {"sum (k : int[0,3]) x", nodekind_t::DOUBLE},
        // A wrong body is reported at the body and the quantifier fails.
        {"forall (k : int[0,3]) d",
         FAILS,
         {{"$Boolean_expected", "d"},
          {typeError("forall cannot take a double"), "forall (k : int[0,3]) d"}}},
        {"exists (k : int[0,3]) x' == 1",
         FAILS,
         {{"$Boolean_expected", "x' == 1"},
          {typeError("exists cannot take a condition on clock rates"),
           "exists (k : int[0,3]) x' == 1"}}},
        {"sum (k : int[0,3]) x <= k",
         FAILS,
         {{"$Number_expected", "x <= k"},
          {typeError("sum cannot take a clock constraint"), "sum (k : int[0,3]) x <= k"}}},
        // A body with a side effect is reported and the quantifier typed.
        {"forall (k : int[0,3]) a[k]++", nodekind_t::BOOL, {{SIDE_EFFECT, "a[k]++"}}},
        {"sum (k : int[0,3]) a[k] = 1", nodekind_t::INT, {{SIDE_EFFECT, "a[k] = 1"}}},
        {"exists (k : int[0,3]) (d = k)",
         FAILS,
         {{"$Boolean_expected", "d = k"},
          {SIDE_EFFECT, "d = k"},
          {typeError("exists cannot take a double"), "exists (k : int[0,3]) (d = k)"}}},
        // Errors inside the body end there.
        {"forall (k : int[0,3]) c + k",
         FAILS,
         {{typeError("+ cannot take a channel and an integer"), "c + k"}}},
    });
}

constexpr const char* CLOCK_SUM = "A sum over a dynamic template adds integers, doubles and "
                                  "conditions only, not clock values";

TEST_F(ExpressionTypingTest, DynamicProcesses)
{
    run({
        {"spawn D(1)", nodekind_t::INT},
        {"spawn D(i + 1)", nodekind_t::INT},
        {"spawn D(d)", FAILS, {{"$Incompatible_argument", "d"}}},
        {"spawn D()", FAILS, {{"Wrong number of arguments", "spawn D()"}}},
        {"spawn D(1, 2)", FAILS, {{"Wrong number of arguments", "spawn D(1, 2)"}}},
        {"spawn E()", FAILS, {{"Template is only declared - not defined", "spawn E()"}}},
        {"spawn P()",
         FAILS,
         {{"Appears as an attempt to spawn a non-dynamic template", "spawn P()"}}},
        // A sum over dynamic instances keeps a number's type and makes a
        // constraint sum of an invariant or guard.
        {"sum (q : D) (q.w)", nodekind_t::RANGE},
        {"sum (q : D) (q.z <= 5)", nodekind_t::DYNAMIC_SUM_TYPE},
        {"sum (q : D) (q.z == 5)", nodekind_t::DYNAMIC_SUM_TYPE},
        {"sum (q : D) (q.z != 5)",
         FAILS,
         {{"A sum can only  be made over integer, double, invariant or guard expressions.",
           "sum (q : D) (q.z != 5)"}}},
        {"sum (q : D) (q.ch)",
         FAILS,
         {{"A sum can only  be made over integer, double, invariant or guard expressions.",
           "sum (q : D) (q.ch)"}}},
        // Never clocks: the sum's code would read an integer cell there.
        {"sum (q : D) (q.w * 1.5)", nodekind_t::DOUBLE},
        {"sum (q : D) (q.z)", FAILS, {{CLOCK_SUM, "sum (q : D) (q.z)"}}},
        {"sum (q : D) (q.z - 1)", FAILS, {{CLOCK_SUM, "sum (q : D) (q.z - 1)"}}},
        // forall and exists test a condition for each instance.
        {"forall (q : D) (q.z <= 5 && q.w > 0)", nodekind_t::BOOL},
        {"exists (q : D) (q.w)", nodekind_t::BOOL},
        {"forall (q : D) (q.w * 1.5)", FAILS, {{"$Boolean_expected", "q.w * 1.5"}}},
        {"exists (q : D) (q.z)", FAILS, {{"$Boolean_expected", "q.z"}}},
        {"exists (q : D) (q.ch)", FAILS, {{"$Boolean_expected", "q.ch"}}},
    });

    // numOf belongs to the query language: its tree is made here.
    for (const char* name : {"D", "P"}) {
        expression_t numOf = expression_t::createUnary(
            nodekind_t::NUMOF, expression_t::createIdentifier(model.symbol(name)), srcspan_t(7, 9),
            type_t::createLeaf(nodekind_t::INT));
        model.mark();
        const bool dynamicTemplate = std::string(name) == "D";
        EXPECT_EQ(model.checker->checkExpression(numOf), dynamicTemplate) << name;
        const auto& errors = model.document.getErrors();
        if (dynamicTemplate) {
            EXPECT_TRUE(model.newErrors().empty());
        } else {
            ASSERT_EQ(model.newErrors().size(), 1u);
            EXPECT_EQ(errors.back().message, "Not a dynamic template");
            EXPECT_EQ(errors.back().span, srcspan_t(7, 9));
        }
    }

    // Exit belongs in the templates declared dynamic only.
    const std::vector<Diagnostic> misplaced = {
        {"Exit can only be used in templates declared as dynamic", "exit()"}};
    EXPECT_FALSE(model.check("exit()"));
    EXPECT_EQ(model.newErrors(), misplaced);
    tmpldecl_t* plain = model.findTemplate("P");
    tmpldecl_t* dynamic = model.findTemplate("D");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(dynamic, nullptr);
    ASSERT_TRUE(model.checker->enterTemplate(*plain));
    EXPECT_FALSE(model.check("exit()"));
    EXPECT_EQ(model.newErrors(), misplaced);
    model.checker->leaveTemplate(*plain);
    ASSERT_TRUE(model.checker->enterTemplate(*dynamic));
    EXPECT_TRUE(model.check("exit()"));
    EXPECT_TRUE(model.newErrors().empty());
    EXPECT_EQ(model.typed.getType().getKind(), nodekind_t::INT);
    model.checker->leaveTemplate(*dynamic);
}

TEST_F(ExpressionTypingTest, EmptyExpressionAndRetyping)
{
    model.mark();
    EXPECT_TRUE(model.checker->checkExpression(expression_t()));
    EXPECT_TRUE(model.newErrors().empty());

    // Typing the same tree again gives the same type and the same messages.
    EXPECT_FALSE(model.check("(x + 1) + (c + 1)"));
    const expression_t tree = model.typed;
    model.mark();
    EXPECT_FALSE(model.checker->checkExpression(tree));
    EXPECT_EQ(
        model.newErrors(),
        (std::vector<Diagnostic>{{typeError("+ cannot take a channel and an integer"), "c + 1"}}));
    // The operand that typed keeps its type although its parent failed.
    EXPECT_EQ(tree.getSub(0).getType().getKind(), nodekind_t::CLOCK);

    // i = j keeps i's bounded type itself, i + j is the fresh plain int.
    ASSERT_TRUE(model.check("i = j"));
    EXPECT_EQ(model.typed.getType(), model.type("i"));
    ASSERT_TRUE(model.check("i + j"));
    EXPECT_FALSE(model.typed.getType().is(nodekind_t::RANGE));
}

} // namespace
