#pragma once

// Visitors over statements: the pure double-dispatch interface, a walker
// with defaults, a visitor that sees every expression of a body, and the
// collectors that the type checker runs over function bodies.

#include <cstdint>
#include <list>
#include <set>

#include "modellib/expression.h"
#include "modellib/statement.h"
#include "modellib/symbols.h"

namespace VORN {

class StatementVisitor {
public:
    virtual ~StatementVisitor() = default;
    virtual int32_t visitEmptyStatement(EmptyStatement* stat) = 0;
    virtual int32_t visitExprStatement(ExprStatement* stat) = 0;
    virtual int32_t visitAssertStatement(AssertStatement* stat) = 0;
    virtual int32_t visitForStatement(ForStatement* stat) = 0;
    virtual int32_t visitIterationStatement(IterationStatement* stat) = 0;
    virtual int32_t visitWhileStatement(WhileStatement* stat) = 0;
    virtual int32_t visitDoWhileStatement(DoWhileStatement* stat) = 0;
    virtual int32_t visitBlockStatement(BlockStatement* stat) = 0;
    virtual int32_t visitSwitchStatement(SwitchStatement* stat) = 0;
    virtual int32_t visitCaseStatement(CaseStatement* stat) = 0;
    virtual int32_t visitDefaultStatement(DefaultStatement* stat) = 0;
    virtual int32_t visitIfStatement(IfStatement* stat) = 0;
    virtual int32_t visitBreakStatement(BreakStatement* stat) = 0;
    virtual int32_t visitContinueStatement(ContinueStatement* stat) = 0;
    virtual int32_t visitReturnStatement(ReturnStatement* stat) = 0;
};

// Walks into nested statements and sends every leaf statement (empty,
// expression, assert, break, continue, return) to visitStatement.
class AbstractStatementVisitor : public StatementVisitor {
public:
    int32_t visitEmptyStatement(EmptyStatement* stat) override;
    int32_t visitExprStatement(ExprStatement* stat) override;
    int32_t visitAssertStatement(AssertStatement* stat) override;
    int32_t visitForStatement(ForStatement* stat) override;
    int32_t visitIterationStatement(IterationStatement* stat) override;
    int32_t visitWhileStatement(WhileStatement* stat) override;
    int32_t visitDoWhileStatement(DoWhileStatement* stat) override;
    int32_t visitBlockStatement(BlockStatement* stat) override;
    int32_t visitSwitchStatement(SwitchStatement* stat) override;
    int32_t visitCaseStatement(CaseStatement* stat) override;
    int32_t visitDefaultStatement(DefaultStatement* stat) override;
    int32_t visitIfStatement(IfStatement* stat) override;
    int32_t visitBreakStatement(BreakStatement* stat) override;
    int32_t visitContinueStatement(ContinueStatement* stat) override;
    int32_t visitReturnStatement(ReturnStatement* stat) override;
    // Fallback for the leaf statements; returns 0.
    virtual int32_t visitStatement(Statement* stat);
};

// Hands every expression of a body to visitExpression, the expressions of a
// statement before any statement nested in it. A block first hands over the
// initialisers of the local variables declared in its scope.
class ExpressionVisitor : public AbstractStatementVisitor {
public:
    int32_t visitExprStatement(ExprStatement* stat) override;
    int32_t visitAssertStatement(AssertStatement* stat) override;
    int32_t visitForStatement(ForStatement* stat) override;
    int32_t visitWhileStatement(WhileStatement* stat) override;
    int32_t visitDoWhileStatement(DoWhileStatement* stat) override;
    int32_t visitBlockStatement(BlockStatement* stat) override;
    int32_t visitSwitchStatement(SwitchStatement* stat) override;
    int32_t visitCaseStatement(CaseStatement* stat) override;
    int32_t visitDefaultStatement(DefaultStatement* stat) override;
    int32_t visitIfStatement(IfStatement* stat) override;
    int32_t visitReturnStatement(ReturnStatement* stat) override;
    virtual void visitExpression(const expression_t& expr) = 0;
};

// Collects the symbols that a body may write.
class CollectChangesVisitor : public ExpressionVisitor {
public:
    explicit CollectChangesVisitor(std::set<symref_t>& changes) : changes(changes) {}
    void visitExpression(const expression_t& expr) override;

protected:
    std::set<symref_t>& changes;
};

// Collects the symbols that a body may read.
class CollectDependenciesVisitor : public ExpressionVisitor {
public:
    explicit CollectDependenciesVisitor(std::set<symref_t>& dependencies)
        : dependencies(dependencies)
    {}
    void visitExpression(const expression_t& expr) override;

protected:
    std::set<symref_t>& dependencies;
};

// Collects the expressions of a body that are or contain a dynamic-process
// construct (spawn, exit, numof, quantifiers over dynamic templates).
class CollectDynamicExpressions : public ExpressionVisitor {
public:
    explicit CollectDynamicExpressions(std::list<expression_t>& expressions)
        : expressions(expressions)
    {}
    void visitExpression(const expression_t& expr) override;

protected:
    std::list<expression_t>& expressions;
};

// Tells whether some expression of a body uses floating point.
class FPStatementVisitor : public ExpressionVisitor {
public:
    void visitExpression(const expression_t& expr) override;
    bool usesFP() const { return hasFP; }

private:
    bool hasFP = false;
};

} // namespace VORN
