/*
 * Walks statement trees by double dispatch: accept on a statement calls back the visit method for
 * its kind, which in turn calls accept on the nested statements. The basic walker only descends
 * and sends leaves to a common fallback. The expression layer above it hands the expressions it
 * meets to visitExpression, where each collector adds to a container given by its caller or sets a
 * flag. The last function runs such a visitor over a whole body to answer a single question.
 */
#include "modellib/statementvisitor.h"

namespace VORN {

namespace {

// A missing statement counts as visited with result 0. This covers an absent else branch and a
// loop whose body is not set yet.
int32_t visitIfPresent(Statement* stat, StatementVisitor* visitor)
{
    return stat ? stat->accept(visitor) : 0;
}

} // namespace

// ---- AbstractStatementVisitor -----------------------------------------------------

int32_t AbstractStatementVisitor::visitStatement(Statement*) { return 0; }

int32_t AbstractStatementVisitor::visitEmptyStatement(EmptyStatement* s)
{
    return visitStatement(s);
}
int32_t AbstractStatementVisitor::visitExprStatement(ExprStatement* s) { return visitStatement(s); }
int32_t AbstractStatementVisitor::visitAssertStatement(AssertStatement* s)
{
    return visitStatement(s);
}
int32_t AbstractStatementVisitor::visitBreakStatement(BreakStatement* s)
{
    return visitStatement(s);
}
int32_t AbstractStatementVisitor::visitContinueStatement(ContinueStatement* s)
{
    return visitStatement(s);
}
int32_t AbstractStatementVisitor::visitReturnStatement(ReturnStatement* s)
{
    return visitStatement(s);
}

int32_t AbstractStatementVisitor::visitForStatement(ForStatement* s)
{
    return visitIfPresent(s->body.get(), this);
}

int32_t AbstractStatementVisitor::visitIterationStatement(IterationStatement* s)
{
    return visitIfPresent(s->body.get(), this);
}

int32_t AbstractStatementVisitor::visitWhileStatement(WhileStatement* s)
{
    return visitIfPresent(s->body.get(), this);
}

int32_t AbstractStatementVisitor::visitDoWhileStatement(DoWhileStatement* s)
{
    return visitIfPresent(s->body.get(), this);
}

int32_t AbstractStatementVisitor::visitBlockStatement(BlockStatement* s)
{
    // The result is that of the last statement, not a sum or maximum: results 1, 0 and 2 give 2,
    // and an empty block gives 0.
    int32_t result = 0;
    for (auto& stat : *s) result = visitIfPresent(stat.get(), this);
    return result;
}

int32_t AbstractStatementVisitor::visitSwitchStatement(SwitchStatement* s)
{
    // The call is virtual, so a subclass that overrides visitBlockStatement also handles switch,
    // case and default bodies.
    return visitBlockStatement(s);
}

int32_t AbstractStatementVisitor::visitCaseStatement(CaseStatement* s)
{
    return visitBlockStatement(s);
}

int32_t AbstractStatementVisitor::visitDefaultStatement(DefaultStatement* s)
{
    return visitBlockStatement(s);
}

int32_t AbstractStatementVisitor::visitIfStatement(IfStatement* s)
{
    // An else branch replaces the result of the then branch, though both are walked.
    int32_t result = visitIfPresent(s->thenBranch.get(), this);
    if (s->elseBranch) result = s->elseBranch->accept(this);
    return result;
}

// ---- ExpressionVisitor ------------------------------------------------------------

int32_t ExpressionVisitor::visitExprStatement(ExprStatement* s)
{
    // visitStatement is not called here, nor for assert and return, so a subclass of this layer
    // sees those statements only through their expressions.
    visitExpression(s->expression);
    return 0;
}

int32_t ExpressionVisitor::visitAssertStatement(AssertStatement* s)
{
    visitExpression(s->expression);
    return 0;
}

int32_t ExpressionVisitor::visitReturnStatement(ReturnStatement* s)
{
    // A return without a value comes through here too, so visitExpression must cope with whatever
    // the value field then holds.
    visitExpression(s->value);
    return 0;
}

int32_t ExpressionVisitor::visitForStatement(ForStatement* s)
{
    // The step is handed over before the body, although it runs after it; collectors that keep a
    // list see this order.
    visitExpression(s->init);
    visitExpression(s->condition);
    visitExpression(s->step);
    return visitIfPresent(s->body.get(), this);
}

int32_t ExpressionVisitor::visitWhileStatement(WhileStatement* s)
{
    visitExpression(s->condition);
    return visitIfPresent(s->body.get(), this);
}

int32_t ExpressionVisitor::visitDoWhileStatement(DoWhileStatement* s)
{
    // The condition comes first here as well, although the loop tests it after the body.
    visitExpression(s->condition);
    return visitIfPresent(s->body.get(), this);
}

int32_t ExpressionVisitor::visitBlockStatement(BlockStatement* s)
{
    // Initialisers of the locals declared in the block; other symbols of
    // the scope (type names, parameters) carry no variable record.
    const scope_t& scope = s->scope;
    // Walked by position rather than by name, so symbols hidden by a later one of the same name
    // are included.
    for (uint32_t i = 0; i < scope.getSize(); ++i) {
        const symref_t symbol = scope.getSymbol(i);
        if (symbol.empty()) continue;
        if (const vardecl_t* var = asVariable(symbol.getData())) visitExpression(var->initialiser);
    }
    // Results of nested statements are dropped; what this layer finds leaves through
    // visitExpression.
    for (auto& stat : *s) visitIfPresent(stat.get(), this);
    return 0;
}

int32_t ExpressionVisitor::visitSwitchStatement(SwitchStatement* s)
{
    visitExpression(s->condition);
    return visitBlockStatement(s);
}

int32_t ExpressionVisitor::visitCaseStatement(CaseStatement* s)
{
    visitExpression(s->value);
    return visitBlockStatement(s);
}

int32_t ExpressionVisitor::visitDefaultStatement(DefaultStatement* s)
{
    return visitBlockStatement(s);
}

int32_t ExpressionVisitor::visitIfStatement(IfStatement* s)
{
    visitExpression(s->condition);
    visitIfPresent(s->thenBranch.get(), this);
    // The else branch may be null, which visitIfPresent skips.
    visitIfPresent(s->elseBranch.get(), this);
    return 0;
}

// ---- collectors -------------------------------------------------------------------

void CollectChangesVisitor::visitExpression(const expression_t& expr)
{
    // The set belongs to the caller and is held by reference, so it must outlive the visitor.
    // Earlier entries are kept, which lets several bodies share one set.
    expr.gatherWrites(changes);
}

void CollectDependenciesVisitor::visitExpression(const expression_t& expr)
{
    expr.gatherReads(dependencies, false);
}

void CollectDynamicExpressions::visitExpression(const expression_t& expr)
{
    // The whole expression is stored, once per visit, even when several of its parts are dynamic.
    if (expr.isDynamic() || expr.hasDynamicPart()) expressions.push_back(expr);
}

void FPStatementVisitor::visitExpression(const expression_t& expr)
{
    // Once the flag is set, later expressions are no longer examined, though the walk itself runs
    // to its end.
    if (!hasFP && expr.usesFP()) hasFP = true;
}

bool expression_t::functionBodyUsesFP(const Statement& body)
{
    // The walk only reads the body; accept() merely lacks a const form.
    FPStatementVisitor visitor;
    const_cast<Statement&>(body).accept(&visitor);
    return visitor.usesFP();
}

} // namespace VORN
