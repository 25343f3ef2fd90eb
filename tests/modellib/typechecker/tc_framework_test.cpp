// The type checker's framework: diagnostics with span and context, the
// compile-time computable values, the clock-expression check and the
// template the checker is in while the document is walked.

#include <gtest/gtest.h>

#include <string>

#include "modellib/parser.h"
#include "modellib/statementbuilder.h"
#include "modellib/system.h"
#include "modellib/typechecker.h"

namespace {

using namespace VORN;

// Declarations go into the global scope; a parsed update label leaves its
// expression on the stack.
class GlobalBuilder : public StatementBuilder {
public:
    using StatementBuilder::StatementBuilder;

    // The pointer currentFun tells the two scopes apart: while it is set, a function body is being
    // read and the variable belongs to that function and the innermost scope; otherwise it becomes
    // a global.
    vardecl_t* addVariable(type_t type, const std::string& name, expression_t init) override
    {
        if (currentFun) {
            return system->addLocalVariable(*currentFun, currentScope(), type, name, init);
        }
        return system->addVariable(system->getGlobals(), type, name, init);
    }
    // Hands over currentFun, the same pointer addVariable() tests to tell a local from a global.
    bool addFunction(type_t type, const std::string& name) override
    {
        return system->addFunction(system->getGlobals(), type, name, currentFun);
    }
    void procUpdate() override {}
};

// Tests call declare() and addTemplate() first and construct the TypeChecker afterwards, since the
// checker has to see the finished document. Expressions come from parse(), which reads names
// against the declarations already made.
class TypeCheckerFramework : public testing::Test {
protected:
    // Declared before the builder that refers to it, so it is constructed first and destroyed
    // last.
    TimedAutomataSystem document;
    GlobalBuilder builder{document};

    // A failing ASSERT leaves only this helper, not the test that called it, so the test goes on
    // with whatever was declared. Errors recorded by the builder are reported as failures even
    // when the parser itself returns 0.
    void declare(const std::string& text)
    {
        ASSERT_EQ(
            parseModelText(text.c_str(), &builder, true, PART_DECLARATION, "/nta/declaration"), 0);
        for (const auto& e : document.getErrors()) ADD_FAILURE() << e.message;
    }

    // Reads the text as an update label, because procUpdate() is empty here and leaves the result
    // on the stack. The stack is cleared first, so exactly one entry must remain; if none does, an
    // empty expression is returned instead of reading from an empty stack.
    expression_t parse(const std::string& text)
    {
        auto& stack = builder.getExpressions();
        stack.clear();
        EXPECT_EQ(parseModelText(text.c_str(), &builder, true, PART_ASSIGN, "/nta/label"), 0);
        EXPECT_EQ(stack.size(), 1u) << text;
        return stack.empty() ? expression_t() : stack.back();
    }

    symref_t global(const std::string& name)
    {
        return document.getGlobals().declarationScope.resolve(name);
    }

    // The name must be that of a declared variable: the result is dereferenced without a check.
    vardecl_t& variable(const std::string& name) { return *asVariable(global(name).getData()); }

    // A template P(const int k, int j, const double dd, const int& r).
    tmpldecl_t& addTemplate()
    {
        scope_t parameters = scope_t::createRoot();
        const type_t integer = type_t::createLeaf(nodekind_t::INT);
        const type_t constInt = type_t::createPrefix(nodekind_t::CONSTANT, integer);
        parameters.addSymbol("k", constInt);
        parameters.addSymbol("j", integer);
        parameters.addSymbol("dd", type_t::createPrefix(nodekind_t::CONSTANT,
                                                        type_t::createLeaf(nodekind_t::DOUBLE)));
        parameters.addSymbol("r", type_t::createPrefix(nodekind_t::REF, constInt));
        return *document.addTemplate("P", parameters);
    }
};

TEST_F(TypeCheckerFramework, DiagnosticsCarrySpanAndContext)
{
    document.addPosition(10, 0, 1, "/nta/template[1]/label[1]");
    document.addPosition(20, 4, 2, "/nta/template[1]/label[1]");
    const expression_t e = expression_t::createConstant(1, srcspan_t(12, 22));

    reportTypeError(document, e, "$Clock_expected");
    reportTypeWarning(document, e, "$Expression_has_no_effect");
    // There is no expression here, so the span has to come from the type.
    reportTypeErrorAtType(document, type_t::createLeaf(nodekind_t::INT, srcspan_t(11, 13)),
                          "$Invalid_array_size");
    // An empty expression still produces an error, with an empty span, rather than being dropped.
    reportTypeError(document, expression_t(), "$Type_error");

    ASSERT_EQ(document.getErrors().size(), 3u);
    ASSERT_EQ(document.getWarnings().size(), 1u);
    const diagnostic_t& error = document.getErrors()[0];
    EXPECT_EQ(error.message, "$Clock_expected");
    EXPECT_EQ(error.context, "(typechecking)");
    EXPECT_EQ(error.span, srcspan_t(12, 22));
    EXPECT_EQ(error.start.line, 1);
    EXPECT_EQ(error.end.line, 2);
    EXPECT_EQ(error.start.path, "/nta/template[1]/label[1]");
    EXPECT_EQ(document.getWarnings()[0].message, "$Expression_has_no_effect");
    EXPECT_EQ(document.getWarnings()[0].context, "(typechecking)");
    EXPECT_EQ(document.getErrors()[1].span, srcspan_t(11, 13));
    EXPECT_EQ(document.getErrors()[1].context, "(typechecking)");
    EXPECT_EQ(document.getErrors()[2].span, srcspan_t());
}

TEST_F(TypeCheckerFramework, CompileTimeValuesAreConstantsAndConstantParameters)
{
    declare("const int N = 3;\n"
            "const double D = 1.5;\n"
            "int v = 2;\n"
            "meta int mv;\n"
            "const struct { int a; int b; } s = { 1, 2 };\n"
            "struct { int a; int b; } m;\n"
            "const int arr[2] = { 1, 2 };\n");
    tmpldecl_t& templ = addTemplate();
    // The set is read from a const checker with no walk over the document in between, so it has to
    // be complete after construction. That is why the template is added before.
    const TypeChecker checker(document);
    const auto& values = checker.getCompileTimeComputableValues();

    for (const char* name : {"N", "D", "s", "arr"}) {
        EXPECT_EQ(values.count(global(name)), 1u) << name;
    }
    // `meta` does not make a value constant, and a struct without `const` stays out as well.
    for (const char* name : {"v", "mv", "m"}) {
        EXPECT_EQ(values.count(global(name)), 0u) << name;
    }
    const scope_t& p = templ.parameters;
    EXPECT_EQ(values.count(p.getSymbol(0)), 1u); // const int k
    EXPECT_EQ(values.count(p.getSymbol(1)), 0u); // int j
    // Constant globals of type double are in the set, as D shows, but a constant double parameter
    // is not.
    EXPECT_EQ(values.count(p.getSymbol(2)), 0u); // const double dd
    // A reference is left out even though it refers to a const int.
    EXPECT_EQ(values.count(p.getSymbol(3)), 0u); // const int& r
    // The four constant globals and k make five; the total catches entries the name lists above do
    // not mention.
    EXPECT_EQ(values.size(), 5u);
}

TEST_F(TypeCheckerFramework, ComputableAtCompileTime)
{
    declare("const int N = 3;\n"
            "int v;\n"
            "int f() { return N; }\n"
            "int g() { return v; }\n"
            "double r = random(2.0);\n");
    tmpldecl_t& templ = addTemplate();
    // Function bodies are summarised by the function checks; fill the
    // dependency sets the way they will.
    asFunction(global("f").getData())->depends = {global("N")};
    // The function calls below are judged by these sets alone: f reads only the constant N, g
    // reads the variable v. They must be filled before the calls are checked.
    asFunction(global("g").getData())->depends = {global("v")};
    const TypeChecker checker(document);

    // Nothing to compute counts as computable, so callers may pass an absent expression.
    EXPECT_TRUE(checker.isCompileTimeComputable(expression_t()));
    EXPECT_TRUE(checker.isCompileTimeComputable(parse("7")));
    EXPECT_TRUE(checker.isCompileTimeComputable(parse("N * 2 + 1")));
    EXPECT_FALSE(checker.isCompileTimeComputable(parse("N + v")));
    EXPECT_TRUE(checker.isCompileTimeComputable(parse("f() + N")));
    EXPECT_FALSE(checker.isCompileTimeComputable(parse("g()")));
    // The argument 2.0 is constant, but `random` gives a value only known at run time. The
    // expression is taken from the initialiser of r.
    EXPECT_FALSE(checker.isCompileTimeComputable(variable("r").initialiser));
    EXPECT_TRUE(checker.isCompileTimeComputable(
        expression_t::createIdentifier(templ.parameters.getSymbol(0))));
    EXPECT_FALSE(checker.isCompileTimeComputable(
        expression_t::createIdentifier(templ.parameters.getSymbol(1))));
}

TEST_F(TypeCheckerFramework, ClockExpressions)
{
    declare("clock x;\nint i;\n");
    const type_t clock = type_t::createLeaf(nodekind_t::CLOCK);
    expression_t x = expression_t::createIdentifier(global("x"), srcspan_t(5, 6));
    // Types are set by hand because checkClockExpression() is called directly, with no typing
    // before it.
    x.setType(clock);
    expression_t i = expression_t::createIdentifier(global("i"), srcspan_t(7, 8));
    i.setType(type_t::createLeaf(nodekind_t::INT));
    // The assignment is itself of type clock, so it passes the clock test and reaches the side
    // effect test.
    const expression_t reset = expression_t::createBinary(
        nodekind_t::ASSIGN, x, expression_t::createConstant(0), srcspan_t(9, 14), clock);

    TypeChecker checker(document);
    checker.checkClockExpression(x);
    EXPECT_FALSE(document.hasErrors());
    checker.checkClockExpression(i);
    checker.checkClockExpression(reset);
    // The empty expression adds no error: of the four calls only those for i and reset report,
    // which gives the two errors expected.
    checker.checkClockExpression(expression_t());
    ASSERT_EQ(document.getErrors().size(), 2u);
    EXPECT_EQ(document.getErrors()[0].message, "$Clock_expected");
    EXPECT_EQ(document.getErrors()[0].span, srcspan_t(7, 8));
    EXPECT_EQ(document.getErrors()[1].message, "$Index_must_be_side-effect_free");
    EXPECT_EQ(document.getErrors()[1].span, srcspan_t(9, 14));
}

// Remembers which template the checker stood in at each location.
class TemplateWatcher : public TypeChecker {
public:
    using TypeChecker::TypeChecker;
    std::vector<const tmpldecl_t*> seen;
    // Starts as a non-null marker that is only compared, not dereferenced. Had it started as null,
    // the test could not tell a visit outside any template from no visit at all.
    const tmpldecl_t* atProcessOrInstance = reinterpret_cast<const tmpldecl_t*>(1);

    // Does not call the base class, so only the walk and the state it keeps are observed, not the
    // checks of a location.
    void visitLocation(locdecl_t&) override { seen.push_back(currentTemplate); }
    void visitInstance(instdecl_t&) override { atProcessOrInstance = currentTemplate; }
};

TEST_F(TypeCheckerFramework, CurrentTemplateDuringTheWalk)
{
    tmpldecl_t& p = addTemplate();
    document.addLocation(p, "A", expression_t(), expression_t());
    // Templates are compared by address later, so adding Q must not move P in memory.
    tmpldecl_t& q = *document.addTemplate("Q", scope_t());
    document.addLocation(q, "B", expression_t(), expression_t());

    TemplateWatcher checker(document);
    document.accept(checker);
    EXPECT_EQ(checker.seen, (std::vector<const tmpldecl_t*>{&p, &q}));
    // Null instead of the marker proves that visitInstance() ran and that no template was current
    // at that point.
    EXPECT_EQ(checker.atProcessOrInstance, nullptr);
    // The checker must leave the last template when the walk ends; otherwise later checks would be
    // made as if inside Q.
    EXPECT_EQ(checker.currentTemplate, nullptr);
    EXPECT_EQ(checker.refinementMode, 0);
    EXPECT_EQ(checker.syncMode, SyncMode::NONE);
    EXPECT_FALSE(checker.syncModesMixed);
}

} // namespace
