// The checks of typed expressions that report, the strict clock bounds and
// the decomposition of location invariants.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modellib/invariantdecomposition.h"
#include "modellib/statement.h"
#include "modellib/typechecker.h"
#include "tcexpr_fixture.h"

namespace {

using namespace VORN;
using tcexpr::Diagnostic;
using tcexpr::LoadedModel;

const char* const PREDICATE_DECLARATIONS = R"(
clock x, y;
int i, j;
double d;
bool b, e;
int f1(int v) { return v; }
dynamic D(int v);
)";

const char* const PREDICATE_TEMPLATES = R"(<template><name>D</name><parameter>int v</parameter>
<location id="d0"><name>A</name></location><init ref="d0"/></template>
)";

class PredicatesTest : public ::testing::Test {
protected:
    LoadedModel model{PREDICATE_DECLARATIONS, PREDICATE_TEMPLATES};

    // A label that must type.
    expression_t typed(const std::string& text)
    {
        EXPECT_TRUE(model.check(text)) << text;
        EXPECT_TRUE(model.newErrors().empty()) << text;
        return model.typed;
    }
};

TEST_F(PredicatesTest, ConditionsOfStatementsAreIntegerConditions)
{
    struct Case {
        const char* text;
        bool boolean;
    };
    for (const Case& c : std::vector<Case>{{"i < j", true},
                                           {"b", true},
                                           {"i", true},
                                           {"x < 5", false},
                                           {"d", false},
                                           {"x == y", false}}) {
        const expression_t e = typed(c.text);
        model.mark();
        EXPECT_EQ(model.checker->checkBoolean(e), c.boolean) << c.text;
        const std::vector<Diagnostic> expected =
            c.boolean ? std::vector<Diagnostic>{}
                      : std::vector<Diagnostic>{{"$Boolean_expected", c.text}};
        EXPECT_EQ(model.newErrors(), expected) << c.text;
    }
}

TEST_F(PredicatesTest, WarningsAboutExpressionsWithoutEffect)
{
    struct Case {
        const char* text;
        const char* warnedAt; // null: no warning
    };
    const std::vector<Case> cases = {
        {"i", "i"},
        {"i + 1", "i + 1"},
        {"f1(i)", "f1(i)"},
        {"i = 1", nullptr},
        {"i++", nullptr},
        // Starting a process has an effect, as ending one has.
        {"spawn D(1)", nullptr},
        {"i = 1, spawn D(1)", nullptr},
        // A comma expression that writes nothing is warned about as a whole;
        // one that writes something is looked into on its right side.
        {"i = 1, j", "j"},
        {"i = 1, j, b", "b"},
        {"i = 1, j = 2", nullptr},
    };
    for (const Case& c : cases) {
        const expression_t e = typed(c.text);
        model.mark();
        model.checker->warnIfNoEffect(e);
        const std::vector<Diagnostic> expected =
            c.warnedAt == nullptr
                ? std::vector<Diagnostic>{}
                : std::vector<Diagnostic>{{"$Expression_does_not_have_any_effect", c.warnedAt}};
        EXPECT_EQ(model.newWarnings(), expected) << c.text;
        EXPECT_TRUE(model.newErrors().empty()) << c.text;
    }
    // j, i = 1 warns at j once, from typing the comma, and not again as a
    // whole.
    const expression_t e = model.parse("j, i = 1");
    model.mark();
    ASSERT_TRUE(model.checker->checkExpression(e));
    model.checker->warnIfNoEffect(e);
    EXPECT_EQ(model.newWarnings(),
              (std::vector<Diagnostic>{{"$Expression_does_not_have_any_effect", "j"}}));

    // An exit has an effect by definition.
    model.mark();
    model.checker->warnIfNoEffect(expression_t::createExit());
    EXPECT_TRUE(model.newWarnings().empty());
}

TEST_F(PredicatesTest, DynamicConstructsInFunctionBodies)
{
    auto body = std::make_unique<BlockStatement>(scope_t::createRoot());
    body->statements.push_back(std::make_unique<ExprStatement>(typed("i = 1")));
    ASSERT_TRUE(model.checker->checkNoDynamicConstructs(body.get()));

    const expression_t first = typed("spawn D(1)");
    const expression_t second = typed("spawn D(2)");
    body->statements.push_back(std::make_unique<ExprStatement>(first));
    body->statements.push_back(std::make_unique<ExprStatement>(second));
    model.mark();
    EXPECT_FALSE(model.checker->checkNoDynamicConstructs(body.get()));
    const auto& errors = model.document.getErrors();
    ASSERT_EQ(model.newErrors().size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(errors[errors.size() - 2 + k].message,
                  "Dynamic constructs are only allowed on edges!");
        EXPECT_EQ(errors[errors.size() - 2 + k].context, k == 0 ? "spawn D(1)" : "spawn D(2)");
    }
    EXPECT_EQ(errors[errors.size() - 2].span, first.getPosition());
    EXPECT_EQ(errors.back().span, second.getPosition());
}

TEST_F(PredicatesTest, StrictClockBounds)
{
    struct Case {
        const char* text;
        bool lower;
        bool upper;
    };
    const std::vector<Case> cases = {
        {"x < 5 && y > 2", true, true},
        {"x <= 5 && y >= 2", false, false},
        {"3 < x", true, false},
        {"x > i", true, false},
        {"x < 5", false, true},
        {"5 > x", false, true},
        {"b || (x == 1 && x < 2)", false, true},
        {"x > 1 || b", true, false},
        // Only a bare clock against an integral expression counts.
        {"x - y < 5", false, false},
        {"x < 2.5", false, false},
        {"x < y", false, false},
        {"i < j", false, false},
    };
    for (const Case& c : cases) {
        const expression_t e = typed(c.text);
        EXPECT_EQ(TypeChecker::hasStrictLowerClockBound(e), c.lower) << c.text;
        EXPECT_EQ(TypeChecker::hasStrictUpperClockBound(e), c.upper) << c.text;
    }
}

class InvariantDecompositionTest : public PredicatesTest {
protected:
    // Decomposes an invariant the way the location check does: the
    // remaining invariant starts as the constant 1.
    InvariantDecomposition decompose(const std::string& text)
    {
        const expression_t invariant = typed(text);
        EXPECT_TRUE(TypeChecker::isInvariantOrRateInvariant(invariant)) << text;
        InvariantDecomposition d;
        d.invariant = expression_t::createConstant(1);
        d.decompose(invariant, false);
        return d;
    }
};

TEST_F(InvariantDecompositionTest, CostRatesLeaveTheInvariant)
{
    InvariantDecomposition d = decompose("x <= 5 && cost' == 3");
    EXPECT_EQ(d.invariant.toString(), "1 && x <= 5");
    EXPECT_EQ(d.invariant.getType().getKind(), nodekind_t::INVARIANT);
    EXPECT_EQ(d.costRate.toString(), "3");
    EXPECT_EQ(d.costRateCount, 1u);
    EXPECT_FALSE(d.hasStopwatch);
    EXPECT_FALSE(d.hasStrictBound);

    // The last of several cost rates is kept; counting them is all this does.
    d = decompose("cost' == 1 && cost' == 2");
    EXPECT_EQ(d.invariant.toString(), "1");
    EXPECT_EQ(d.costRate.toString(), "2");
    EXPECT_EQ(d.costRateCount, 2u);

    // A cost rate inside a disjunction is taken out; the disjunction stays.
    d = decompose("b || cost' == 2");
    EXPECT_EQ(d.invariant.toString(), "1 && (b || cost' == 2)");
    EXPECT_EQ(d.invariant.getType().getKind(), nodekind_t::RATE_INVARIANT);
    EXPECT_EQ(d.costRate.toString(), "2");
    EXPECT_EQ(d.costRateCount, 1u);
}

TEST_F(InvariantDecompositionTest, OtherRatesStayAndMarkStopwatches)
{
    InvariantDecomposition d = decompose("x' == 0 && x <= 5");
    EXPECT_EQ(d.invariant.toString(), "1 && x' == 0 && x <= 5");
    EXPECT_EQ(d.invariant.getType().getKind(), nodekind_t::INVARIANT);
    EXPECT_EQ(d.invariant.getSub(0).getType().getKind(), nodekind_t::RATE_INVARIANT);
    EXPECT_TRUE(d.hasStopwatch);
    EXPECT_TRUE(d.costRate.empty());
    EXPECT_EQ(d.costRateCount, 0u);

    // A nested part is kept once, inside the part that holds it: joining it
    // on its own as well would strengthen the disjunction to e || x' == 0.
    for (const char* text : {"b || (e || x' == 0)", "forall (k : int[0,2]) (b || y' == k)"}) {
        d = decompose(text);
        ASSERT_EQ(d.invariant.getKind(), nodekind_t::AND) << text;
        EXPECT_EQ(d.invariant.getSub(0).toString(), "1") << text;
        EXPECT_EQ(d.invariant.getSub(1), model.typed) << text;
        EXPECT_EQ(d.invariant.getType().getKind(), nodekind_t::RATE_INVARIANT) << text;
        EXPECT_TRUE(d.hasStopwatch) << text;
    }
}

TEST_F(InvariantDecompositionTest, StrictBounds)
{
    struct Case {
        const char* text;
        bool strict;
    };
    // Only a < comparison standing as a part of its own counts.
    for (const Case& c : std::vector<Case>{{"x < 5", true},
                                           {"i < 3", true},
                                           {"x <= 5 && y < 3", false},
                                           {"x < 5 && x' == 1", true},
                                           {"x < 5 && y < 3", false},
                                           {"5 > x", false},
                                           {"x <= 5", false}}) {
        EXPECT_EQ(decompose(c.text).hasStrictBound, c.strict) << c.text;
    }
    // x <= 5 && y < 3 is one invariant part too: no conjunct is split off.
    EXPECT_EQ(decompose("x <= 5 && y < 3").invariant.toString(), "1 && (x <= 5 && y < 3)");
}

TEST_F(InvariantDecompositionTest, WithoutInitialValueThePartIsTheInvariant)
{
    const expression_t part = typed("x <= 5");
    InvariantDecomposition d;
    d.decompose(part, false);
    EXPECT_EQ(d.invariant, part);
    d.decompose(expression_t(), false);
    EXPECT_EQ(d.invariant, part);
}

} // namespace
