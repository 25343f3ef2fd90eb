#pragma once

// The first concrete layer of the builder protocol: turns the type and
// expression callbacks of the readers into typed expression trees.
//
// Callbacks arrive in postfix order: the parts of a construct are left on the
// expression and type stacks by earlier callbacks, and the construct's own
// callback takes them off and leaves its result. Names resolve through a stack
// of scopes whose bottom is the document's global scope.
//
// Every access to a stack is checked: a callback that finds fewer operands
// than it takes throws TypeException with an internal-error text and leaves
// the stacks as they were, so a confused reader can never make the builder
// read past a stack's end.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "modellib/builder.h"
#include "modellib/expression.h"
#include "modellib/symbols.h"
#include "modellib/type.h"

namespace VORN {

class TimedAutomataSystem;
struct tmpldecl_t;

class ExpressionBuilder : public AbstractBuilder {
public:
    explicit ExpressionBuilder(TimedAutomataSystem& system);
    ~ExpressionBuilder() override;

    ExpressionBuilder(const ExpressionBuilder&) = delete;
    ExpressionBuilder& operator=(const ExpressionBuilder&) = delete;

    // ---- shared operations ----

    // Looks the name up in the current scope and its parents.
    bool resolve(const std::string& name, symref_t& out) const;
    // Removes n expressions from the top of the expression stack.
    void popExpressions(uint32_t n);
    // After a text has been parsed, its expression is the last element.
    std::vector<expression_t>& getExpressions() { return fragments; }
    void pushScope(const scope_t& scope);
    // Removes the top scope. The global scope at the bottom is never removed.
    void popScope();
    // The scope names are currently resolved in.
    scope_t currentScope() const;
    // An integer (resp. double) constant at the current position.
    expression_t makeConstant(int32_t value) const;
    expression_t makeDouble(double value) const;
    // Whether e is a formula of metric interval temporal logic.
    static bool isMitl(const expression_t& e);
    // An MITL atom over e, without position.
    static expression_t makeMitlAtom(const expression_t& e);
    // Wraps the type in the prefix nodes of a prefix bit set; only the
    // combinations the grammar produces are recognised, any other value
    // leaves the type unchanged.
    type_t applyPrefix(int32_t prefix, const type_t& type) const;
    // Records that the variable name ranges over the processes of a dynamic
    // template, so that member accesses on it find the template's names.
    // Throws TypeException when the template's body has not begun yet.
    void bindDynamicTemplate(tmpldecl_t& templ, const std::string& name);
    void eraseDynamicScope(const std::string& name);

    // Adds to target every symbol that the expression reads and, for each
    // symbol newly added that is a variable, the symbols its initialiser
    // reads, repeatedly.
    static void collectTransitiveReads(std::set<symref_t>& target, const expression_t& expr);

    // The current span as a source span of nodes and diagnostics.
    srcspan_t position() const;

    // ---- positions and diagnostics ----
    void addPosition(uint32_t position, int32_t offset, int32_t line,
                     const std::string& path) override;
    void addSourceText(uint32_t position, const char* text) override;
    void handleError(const std::string& message) override;
    void handleWarning(const std::string& message) override;
    // Once the document leaves errors out.
    bool givesUp() const override;
    bool isType(const char* name) override;

    // ---- types ----
    void typeDuplicate() override;
    void typePop() override;
    void typeBool(int32_t prefix) override;
    void typeInt(int32_t prefix) override;
    void typeDouble(int32_t prefix) override;
    void typeBoundedInt(int32_t prefix) override;
    void typeChannel(int32_t prefix) override;
    void typeClock(int32_t prefix) override;
    void typeVoid() override;
    void typeScalar(int32_t prefix) override;
    void typeName(int32_t prefix, const char* name) override;

    // ---- literals and identifiers ----
    void exprFalse() override;
    void exprTrue() override;
    void exprDouble(double value) override;
    void exprId(const char* name) override;
    void exprNar(int32_t value) override;

    // ---- operators, calls, subscripts and members ----
    void exprCallBegin() override;
    void exprCallEnd(int32_t arguments) override;
    void exprArray() override;
    void exprPostIncrement() override;
    void exprPreIncrement() override;
    void exprPostDecrement() override;
    void exprPreDecrement() override;
    void exprAssignment(nodekind_t kind) override;
    void exprUnary(nodekind_t kind) override;
    void exprBinary(nodekind_t kind) override;
    void exprNary(nodekind_t kind, uint32_t count) override;
    void exprTernary(nodekind_t kind, bool firstMissing) override;
    void exprInlineIf() override;
    void exprComma() override;
    void exprDot(const char* name) override;
    void exprDeadlock() override;
    void exprBuiltinFunction1(nodekind_t kind) override;
    void exprBuiltinFunction2(nodekind_t kind) override;
    void exprBuiltinFunction3(nodekind_t kind) override;

    // ---- query expressions (expressionbuilder_query.cpp) ----
    void exprScenario(const char* name) override;
    void exprSMCControl() override;
    void exprProbaQualitative(int32_t path, int32_t comparison, double probability) override;
    void exprProbaQuantitative(int32_t path) override;
    void exprProbaCompare(int32_t path1, int32_t path2) override;
    void exprProbaExpected(const char* aggregate) override;
    void exprSimulate(int32_t count, int32_t filtered, int32_t filterCount) override;
    void exprMitlUntil() override;
    void exprMitlUntil(int32_t lower, int32_t upper) override;
    void exprMitlRelease(int32_t lower, int32_t upper) override;
    void exprMitlDisj() override;
    void exprMitlConj() override;
    void exprMitlNext() override;
    void exprMitlAtom() override;
    void exprMitlDiamond(int32_t lower, int32_t upper) override;
    void exprMitlBox(int32_t lower, int32_t upper) override;
    // The observer's lmin and lmax locations as scenario bounds; the stacks
    // are left untouched.
    expression_t makeScenarioBounds();

    // ---- quantifiers and dynamic processes (expressionbuilder_query.cpp) ----
    void exprForAllBegin(const char* name) override;
    void exprForAllEnd(const char* name) override;
    void exprExistsBegin(const char* name) override;
    void exprExistsEnd(const char* name) override;
    void exprSumBegin(const char* name) override;
    void exprSumEnd(const char* name) override;
    void exprSpawn(int32_t arguments) override;
    void exprExit() override;
    void exprNumOf() override;
    void exprForAllDynamicBegin(const char* name, const char* templateName) override;
    void exprForAllDynamicEnd(const char* name) override;
    void exprExistsAllDynamicBegin(const char* name, const char* templateName) override;
    void exprExistsAllDynamicEnd(const char* name) override;
    void exprSumDynamicBegin(const char* name, const char* templateName) override;
    void exprSumDynamicEnd(const char* name) override;
    void exprForeachDynamicBegin(const char* name, const char* templateName) override;
    void exprForeachDynamicEnd(const char* name) override;

    // The query builder of the verifier answers true.
    virtual bool isPropertyBuilder();

protected:
    // ---- checked stack access ----
    // Throws TypeException (internal error) unless the expression stack
    // holds at least n expressions; op names the callback.
    void requireExpressions(size_t n, const char* op) const;
    void requireTypes(size_t n, const char* op) const;
    // The expression depth places below the top (0 is the top).
    expression_t& exprAt(size_t depth, const char* op);
    type_t& typeAt(size_t depth, const char* op);
    expression_t popExpression(const char* op);
    type_t popType(const char* op);
    // Pushes e; a tree nested deeper than the walks over it can safely
    // recurse is replaced by the constant false and reported.
    void pushExpression(const expression_t& e);
    void pushType(const type_t& t) { typeFragments.push_back(t); }
    // The top n expressions in source order (deepest first), not popped.
    std::vector<expression_t> topExpressions(size_t n, const char* op) const;
    // Pushes a new scope whose parent is the current scope.
    void pushChildScope();
    [[noreturn]] static void internalError(const char* what, const char* op);

    // Quantifier scopes (expressionbuilder_query.cpp). The bound variable is
    // the first symbol of the quantifier's own scope.
    symref_t boundVariable(const char* op) const;
    void closeQuantifier(nodekind_t kind, const char* op);
    void openDynamicQuantifier(const char* name, const char* templateName, const char* usedIn);
    void closeDynamicQuantifier(const char* name, nodekind_t kind, nodekind_t mitlKind,
                                const char* op);

    std::vector<expression_t> fragments;          // expression stack; top is last
    std::vector<type_t> typeFragments;            // type stack; top is last
    std::deque<scope_t> scopes;                   // top is the current scope
    TimedAutomataSystem* system;                  // not owned
    tmpldecl_t* currentTemplate = nullptr;        // template whose body is read
    int32_t scalarCount = 0;                      // numbers the scalar set types
    std::map<std::string, scope_t> dynamicScopes; // variable -> template scope
};

} // namespace VORN
