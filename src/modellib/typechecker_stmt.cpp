// Checks of functions and of the statements of their bodies, and of the
// expressions that are evaluated for their effect (statements, edge and
// scenario updates).

#include "modellib/typechecker.h"
#include "modellib/typechecker_spans.h"
#include "modellib/typerelations.h"

namespace VORN {

namespace {

int32_t visitIfPresent(Statement* statement, StatementVisitor* visitor)
{
    return statement != nullptr ? statement->accept(visitor) : 0;
}

// The constant 1 that stands for a missing update: no effect, no warning.
bool isIntegerOne(const expression_t& expr)
{
    return expr.getKind() == nodekind_t::CONSTANT && expr.getType().is(nodekind_t::INT) &&
           expr.getValue() == 1;
}

} // namespace

void TypeChecker::visitFunction(funcdecl_t& function)
{
    const type_t functionType = function.symbol.getType();
    const type_t returnType = functionType.get(0);
    checkType(returnType, false, false);
    if (!returnType.is(nodekind_t::VOID) && !typing::isValidReturnType(returnType)) {
        reportAtWrittenType(*system, returnType, "$Invalid_return_type");
    }

    if (!function.body) return;
    currentFunction = &function;
    function.body->accept(static_cast<StatementVisitor*>(this));
    currentFunction = nullptr;

    checkNoDynamicConstructs(function.body.get());

    CollectChangesVisitor changes(function.changes);
    CollectDependenciesVisitor depends(function.depends);
    function.body->accept(&changes);
    function.body->accept(&depends);

    // Locals and parameters live and die with the call: a caller never sees
    // them written or read.
    for (const vardecl_t& local : function.localVariables) {
        function.changes.erase(local.symbol);
        function.depends.erase(local.symbol);
    }
    const uint32_t parameters = functionType.size() > 0 ? functionType.size() - 1 : 0;
    const scope_t& scope = function.body->scope;
    for (uint32_t i = 0; i < parameters && !scope.empty() && i < scope.getSize(); ++i) {
        const symref_t parameter = scope.getSymbol(i);
        function.changes.erase(parameter);
        function.depends.erase(parameter);
    }
}

bool TypeChecker::checkAssignmentExpression(expression_t expr)
{
    // A for statement may leave out its initialisation or step: nothing to
    // check then.
    if (expr.empty()) return true;
    if (!checkExpression(expr)) return false;
    if (!typing::isValueType(expr.getType()) && !typing::isVoid(expr)) {
        reportTypeError(*system, expr, "$Invalid_assignment_expression");
        return false;
    }
    if (!isIntegerOne(expr)) warnIfNoEffect(expr);
    return true;
}

// A condition of if, while, do-while and for: typed, then it must be an
// integer condition (clock conditions have no meaning inside a function).
bool TypeChecker::checkCondition(const expression_t& condition)
{
    if (condition.empty()) return true;
    return checkExpression(condition) && checkBoolean(condition);
}

int32_t TypeChecker::visitEmptyStatement(EmptyStatement*) { return 0; }

int32_t TypeChecker::visitExprStatement(ExprStatement* stat)
{
    checkAssignmentExpression(stat->expression);
    return 0;
}

int32_t TypeChecker::visitAssertStatement(AssertStatement* stat)
{
    if (checkExpression(stat->expression) && stat->expression.writesAnyVariable()) {
        reportTypeError(*system, stat->expression, "$Assertion_must_be_side-effect_free");
    }
    return 0;
}

int32_t TypeChecker::visitForStatement(ForStatement* stat)
{
    checkAssignmentExpression(stat->init);
    checkCondition(stat->condition);
    checkAssignmentExpression(stat->step);
    visitIfPresent(stat->body.get(), this);
    return 0;
}

int32_t TypeChecker::visitIterationStatement(IterationStatement* stat)
{
    const type_t type = stat->variable.empty() ? type_t() : stat->variable.getType();
    checkType(type, false, false);
    if (!type.is(nodekind_t::SCALAR) && !type.is(nodekind_t::INT)) {
        reportAtWrittenType(*system, type, "$Scalar_set_or_integer_expected");
    } else if (!type.is(nodekind_t::RANGE)) {
        reportAtWrittenType(*system, type, "$Range_expected");
    }
    visitIfPresent(stat->body.get(), this);
    return 0;
}

int32_t TypeChecker::visitWhileStatement(WhileStatement* stat)
{
    checkCondition(stat->condition);
    visitIfPresent(stat->body.get(), this);
    return 0;
}

int32_t TypeChecker::visitDoWhileStatement(DoWhileStatement* stat)
{
    checkCondition(stat->condition);
    visitIfPresent(stat->body.get(), this);
    return 0;
}

int32_t TypeChecker::visitBlockStatement(BlockStatement* stat)
{
    const scope_t& scope = stat->scope;
    for (uint32_t i = 0; !scope.empty() && i < scope.getSize(); ++i) {
        symref_t symbol = scope.getSymbol(i);
        if (symbol.empty()) continue;
        checkType(symbol.getType(), false, false);
        vardecl_t* variable = asVariable(symbol.getData());
        if (variable == nullptr || variable->initialiser.empty()) continue;
        // Unlike global ones, local initialisers may read variables.
        expression_t& init = variable->initialiser;
        if (!checkExpression(init)) continue;
        if (init.writesAnyVariable()) {
            reportTypeError(*system, init, "$Initialiser_must_be_side-effect_free");
        } else {
            init = checkInitialiser(symbol.getType(), init);
        }
    }
    for (auto& statement : *stat) visitIfPresent(statement.get(), this);
    return 0;
}

int32_t TypeChecker::visitIfStatement(IfStatement* stat)
{
    checkCondition(stat->condition);
    visitIfPresent(stat->thenBranch.get(), this);
    visitIfPresent(stat->elseBranch.get(), this);
    return 0;
}

int32_t TypeChecker::visitReturnStatement(ReturnStatement* stat)
{
    if (stat->value.empty()) return 0;
    checkExpression(stat->value);
    // Also after a failed typing: the value is still measured against the
    // declared return type.
    if (currentFunction != nullptr && !currentFunction->symbol.empty()) {
        checkParameterCompatible(currentFunction->symbol.getType().get(0), stat->value);
    }
    return 0;
}

} // namespace VORN
