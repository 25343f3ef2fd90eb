// Formula trees of MITL queries: operators, interval bounds, atoms at their
// own positions, quantifiers over dynamic instances with the variable each
// adds, and refusals at the expression.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model/concrete_state.h"
#include "model/mitl_formula.h"
#include "model_fixture.h"
#include "modellib/expressionbuilder.h"
#include "modellib/parser.h"
#include "modellib/typechecker.h"

using testing_compiler::ModelFixture;
using VORN::expression_t;
using K = VORN::nodekind_t;

namespace {

// Keeps each parsed property instead of handing it to a verifier.
class QueryBuilder : public VORN::ExpressionBuilder {
public:
    using VORN::ExpressionBuilder::ExpressionBuilder;
    // Keeps the finished expression off the builder's stack. It is still untyped here, since
    // formula() runs the type checker only after the parse has returned.
    void property() override { properties.push_back(popExpression("property")); }
    void scenario(const char*) override {}
    std::vector<expression_t> properties;
};

// Each test gets a typed tree from formula(), hands it to compiler->buildMitlFormula() and
// inspects the nodes by dynamic_cast. The document must stay free of errors throughout, because
// SetUp and formula() go through its whole error list and fail on any entry.
class MitlFormula : public ModelFixture {
protected:
    // Globals s and clock x, a dynamic template Q with a local v, and P.
    void SetUp() override
    {
        // Only P is instantiated by the system line. Q is declared dynamic, which lets a query
        // quantify over it.
        const std::string xml =
            "<nta><declaration>dynamic Q(); int s; clock x;</declaration>"
            "<template><name>Q</name><declaration>int v;</declaration>"
            "<location id=\"q\"/><init ref=\"q\"/></template>"
            "<template><name>P</name><location id=\"a\"/><init ref=\"a\"/></template>"
            "<system>system P;</system></nta>";
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a model that
        // did not load.
        ASSERT_EQ(VORN::loadXmlModelText(xml.c_str(), document, true), 0);
        for (const VORN::diagnostic_t& e : document.getErrors()) ADD_FAILURE() << e.message;
        build();
        // This must follow build(), which puts a new System in place. Q becomes entry 0, the
        // templateNumber that the quantifier tests expect, and the expression table is sized to
        // match.
        compiler->system->dynamicTemplates.push_back(document.getDynamicTemplate("Q"));
        compiler->system->dynamicTemplateExpressions.resize(1);
        // build() leaves the scope at the process it finds. The queries use global names, so the
        // scope goes back to the root.
        compiler->setScope(compiler->rootScope.get());
    }

    // The typed formula under the probability of an MITL query.
    expression_t formula(const std::string& query)
    {
        QueryBuilder builder(document);
        EXPECT_EQ(VORN::parseQueryText(query.c_str(), &builder, "query"), 0) << query;
        EXPECT_EQ(builder.properties.size(), 1u) << query;
        for (const VORN::diagnostic_t& e : document.getErrors())
            ADD_FAILURE() << e.message << " " << e.context;
        // The EXPECT above does not stop the function, so an empty list has to be caught before
        // front() is called on it.
        if (builder.properties.empty()) return expression_t();
        expression_t property = builder.properties.front();
        VORN::TypeChecker checker(document, 0);
        checker.checkProperty(property);
        for (const VORN::diagnostic_t& e : document.getErrors()) ADD_FAILURE() << e.message;
        EXPECT_EQ(property.getKind(), K::MITL_FORMULA);
        return property[0];
    }

    // Compares both ends of the source range, so a node that took over a parent's or an operand's
    // range is noticed.
    static void expectAt(const Expression& node, const expression_t& e)
    {
        EXPECT_EQ(node.position.start, e.getPosition().start);
        EXPECT_EQ(node.position.end, e.getPosition().end);
    }
};

TEST_F(MitlFormula, UntilAndReleaseKeepTheirBoundsAndOperands)
{
    for (const char* op : {"U", "R"}) {
        SCOPED_TRACE(op);
        const expression_t e = formula(std::string("Pr ((s > 1) ") + op + "[2,5] (x > 3))");
        const MitlRef built = compiler->buildMitlFormula(e);
        // MitlTimed is the common base that holds bounds and operands for both operators. The
        // check on MitlUntil tells them apart: the cast must succeed for "U" and give null for
        // "R".
        auto* timed = dynamic_cast<MitlTimed*>(built.get());
        ASSERT_NE(timed, nullptr);
        EXPECT_EQ(dynamic_cast<MitlUntil*>(built.get()) != nullptr, *op == 'U');
        EXPECT_EQ(timed->lower, 2.0);
        EXPECT_EQ(timed->upper, 5.0);
        EXPECT_FALSE(timed->marked);
        expectAt(*built, e);
        // The clock comparison on the right is a predicate that constrains
        // the state; its atom copies that.
        auto* right = dynamic_cast<MitlAtom*>(timed->right.get());
        ASSERT_NE(right, nullptr);
        EXPECT_FALSE(right->trivial);
        EXPECT_EQ(right->source.getKind(), K::GT);
        auto* left = dynamic_cast<MitlAtom*>(timed->left.get());
        ASSERT_NE(left, nullptr);
        // The left operand s > 1 reads only an integer, so its atom stays trivial, unlike the one
        // with the clock.
        EXPECT_TRUE(left->trivial);
    }
}

TEST_F(MitlFormula, ConnectivesAndNextEachAtTheirOwnPosition)
{
    // && binds tighter than ||, so the tree is a disjunction of (X (s > 1) && s < 4) and s == 2.
    // Hence e[0] is the conjunction and e[0][0] the next operator.
    const expression_t e = formula("Pr ((X (s > 1)) && s < 4) || s == 2");
    const MitlRef built = compiler->buildMitlFormula(e);
    auto* disj = dynamic_cast<MitlDisj*>(built.get());
    ASSERT_NE(disj, nullptr);
    expectAt(*built, e);
    auto* conj = dynamic_cast<MitlConj*>(disj->left.get());
    ASSERT_NE(conj, nullptr);
    expectAt(*conj, e[0]);
    auto* next = dynamic_cast<MitlNext*>(conj->left.get());
    ASSERT_NE(next, nullptr);
    expectAt(*next, e[0][0]);
    // Each atom sits at its own predicate, also one lifted out of a
    // connective.
    for (const MitlRef& atom : {next->operand, conj->right, disj->right}) {
        auto* a = dynamic_cast<MitlAtom*>(atom.get());
        ASSERT_NE(a, nullptr);
        expectAt(*a, a->source);
    }
    // e[0][1] is a node around the predicate and its child [0] is s < 4 itself. The atom must
    // carry the range of the inner one.
    expectAt(*conj->right, e[0][1][0]);
    expectAt(*disj->right, e[1][0]);
    EXPECT_NE(conj->right->position, disj->right->position);

    // Atoms are predicates on the state.
    std::unique_ptr<ConcreteState> st(new ConcreteState(compiler->system.get()));
    compiler->system->variables.at(cellOf("s"))->setValue(st.get(), 2);
    auto* atom = dynamic_cast<MitlAtom*>(disj->right.get());
    EXPECT_NE(atom->expression->evaluate(st.get()), 0);
    // With s = 2 the atom s == 2 holds, yet evaluate on the disjunction above it gives 0. The
    // truth on a state comes from the atom's expression, not from the formula node.
    EXPECT_EQ(built->evaluate(st.get()), 0);
}

TEST_F(MitlFormula, QuantifiersAddTheirInstanceVariable)
{
    const size_t before = compiler->system->dynamicVariables.size();
    const expression_t e = formula("Pr exists (k : Q) (((k.v > 0) U[0,3] (s > 0)))");
    // The same tree is compiled twice to show that nothing is reused: each build adds one dynamic
    // variable, hence before + 2, and the two variables are different objects.
    const MitlRef first = compiler->buildMitlFormula(e);
    const MitlRef second = compiler->buildMitlFormula(e);
    ASSERT_EQ(compiler->system->dynamicVariables.size(), before + 2);
    for (const MitlRef& built : {first, second}) {
        auto* exists = dynamic_cast<MitlExists*>(built.get());
        ASSERT_NE(exists, nullptr);
        // A newly built quantifier holds only its body as a pattern; the list of operands is still
        // empty.
        EXPECT_FALSE(exists->expanded);
        EXPECT_TRUE(exists->operands.empty());
        EXPECT_EQ(exists->templateNumber, 0);
        EXPECT_EQ(exists->variable->getName(), "EXISTS");
        EXPECT_EQ(exists->variable->lower, -1);
        EXPECT_EQ(exists->variable->upper, INT_MAX);
        // The initial value equals the lower bound, so the variable starts inside its range of -1
        // to INT_MAX.
        EXPECT_EQ(exists->variable->initial, -1);
        EXPECT_NE(dynamic_cast<StateVariable*>(exists->variable.get()), nullptr);
        ASSERT_NE(dynamic_cast<MitlUntil*>(exists->body.get()), nullptr);
        expectAt(*built, e);
    }
    EXPECT_NE(dynamic_cast<MitlExists*>(first.get())->variable.get(),
              dynamic_cast<MitlExists*>(second.get())->variable.get());
    // The bound name means nothing once the quantifier is compiled.
    EXPECT_EQ(compiler->variableNames.count("k"), 0u);
    // Both name maps must be free of k, since the next query binds the same name again.
    EXPECT_EQ(compiler->templateNames.count("k"), 0u);

    const MitlRef all = compiler->buildMitlFormula(formula("Pr forall (k : Q) ((X (k.v > 0)))"));
    auto* forall = dynamic_cast<MitlForall*>(all.get());
    ASSERT_NE(forall, nullptr);
    EXPECT_EQ(forall->variable->getName(), "FORALL");
    // Here the two quantifiers differ: the variable of exists is a StateVariable, that of forall
    // is not.
    EXPECT_EQ(dynamic_cast<StateVariable*>(forall->variable.get()), nullptr);
    EXPECT_EQ(forall->templateNumber, 0);
    EXPECT_NE(dynamic_cast<MitlNext*>(forall->body.get()), nullptr);
}

TEST_F(MitlFormula, RefusalsAreCompileErrorsAtTheExpression)
{
    // A valid formula serves as raw material: its bound variable e[0] and body e[2] are reused
    // below, and only the template operand is replaced, by 1, where Q has number 0.
    const expression_t e = formula("Pr forall (k : Q) ((X (k.v > 0)))");
    // A quantifier whose template is unknown to the document: the System
    // gets no variable for it.
    const expression_t unknown = expression_t::createTernary(
        K::MITL_FORALL, e[0], expression_t::createConstant(1, VORN::srcspan_t(3, 4)), e[2],
        VORN::srcspan_t(7, 19));
    // Both tables are counted, so a variable left behind by the refused build shows up whichever
    // table it went to.
    const size_t before =
        compiler->system->variables.size() + compiler->system->dynamicVariables.size();
    try {
        compiler->buildMitlFormula(unknown);
        ADD_FAILURE() << "built";
    } catch (const CompileError& error) {
        EXPECT_STREQ(error.what(), "$Cannot_build_expression");
        // The error spans 7 to 19, the range of the whole quantifier, not 3 to 4, the range of the
        // template operand that caused it.
        EXPECT_EQ(error.getStart(), 7);
        EXPECT_EQ(error.getEnd(), 19);
    }
    EXPECT_EQ(compiler->system->variables.size() + compiler->system->dynamicVariables.size(),
              before);

    // A plain predicate where a formula is expected.
    const expression_t plain = e[2][0][0];
    // e[2] is the next operator, its child the node around the predicate, and the child of that is
    // k.v > 0 itself, which has no formula node on top.
    try {
        compiler->buildMitlFormula(plain);
        ADD_FAILURE() << "built";
    } catch (const CompileError& error) {
        EXPECT_STREQ(error.what(), "$Cannot_build_expression");
        EXPECT_EQ(error.getStart(), plain.getPosition().start);
        EXPECT_EQ(error.getEnd(), plain.getPosition().end);
    }
    // A refused build must also take its bound name out of scope.
    EXPECT_EQ(compiler->variableNames.count("k"), 0u);
}

} // namespace
