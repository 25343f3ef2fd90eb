// The small questions the type checker asks about typed expressions, and
// the checks built on them that report.

#include <list>

#include "modellib/statementvisitor.h"
#include "modellib/typechecker.h"
#include "modellib/typerelations.h"

namespace VORN {

// Answers yes-or-no questions about typed expressions and turns some of them into diagnostics. The
// checks at the top ask a question, stay silent when the answer is good, and otherwise report
// through the shared system object at the offending expression; those that return bool give false
// once they have reported. The rest are members that pass their arguments unchanged to the typing
// functions and report nothing, so a caller that needs a diagnostic must issue it itself. Both
// kinds read types already set on the expressions, so operands have to be typed first.
bool TypeChecker::checkBoolean(expression_t expr)
{
    // Conditions of statements are integer conditions: clock conditions have
    // no meaning inside a function.
    if (typing::isIntegral(expr)) return true;
    reportTypeError(*system, expr, "$Boolean_expected");
    return false;
}

// Takes the expression by value because the loop rebinds it as it steps down the commas. At most
// one warning is given per call, and an empty expression gives none.
void TypeChecker::warnIfNoEffect(expression_t expr)
{
    // A comma expression that writes something is looked into on its right:
    // in "i = 1, j" the j does nothing. Ending or starting a process has an
    // effect by definition, though it writes no variable.
    while (!expr.empty()) {
        // In "i = 1, j" the whole comma writes i and passes this test, then j alone fails it and
        // gets the warning. In "i, j" nothing is written, so the warning falls on the whole comma
        // at once.
        const nodekind_t kind = expr.getKind();
        if (kind != nodekind_t::EXIT && kind != nodekind_t::SPAWN && !expr.writesAnyVariable()) {
            reportTypeWarning(*system, expr, "$Expression_does_not_have_any_effect");
            return;
        }
        // A node that has an effect and is not a comma ends the walk; its operands are not looked
        // into.
        if (kind != nodekind_t::COMMA) return;
        expr = expr.getSub(1);
    }
}

bool TypeChecker::checkNoDynamicConstructs(Statement* statement)
{
    // An absent statement holds no dynamic constructs, so it passes.
    if (statement == nullptr) return true;
    std::list<expression_t> dynamic;
    // The collector fills the list during the visit, so the list must be read only after accept
    // returns.
    CollectDynamicExpressions collector(dynamic);
    statement->accept(&collector);
    // Each collected expression gets its own error, rather than just the first.
    for (const expression_t& expr : dynamic)
        reportTypeError(*system, expr, "Dynamic constructs are only allowed on edges!");
    return dynamic.empty();
}

// The reporting form of isParameterCompatible: a mismatch is placed at the argument, not at the
// parameter's declaration.
bool TypeChecker::checkParameterCompatible(const type_t& parameter, const expression_t& argument)
{
    if (typing::isParameterCompatible(parameter, argument)) return true;
    reportTypeError(*system, argument, "$Incompatible_argument");
    return false;
}

// ---- the pure relations and classes, as members ----

bool TypeChecker::areEquivalent(const type_t& t1, const type_t& t2)
{
    return typing::areEquivalent(t1, t2);
}

bool TypeChecker::areAssignmentCompatible(const type_t& target, const type_t& value,
                                          bool initialiser)
{
    return typing::areAssignmentCompatible(target, value, initialiser);
}

bool TypeChecker::areInlineIfCompatible(const type_t& t1, const type_t& t2)
{
    return typing::areInlineIfCompatible(t1, t2);
}

bool TypeChecker::areEqCompatible(const type_t& t1, const type_t& t2)
{
    return typing::areEqCompatible(t1, t2);
}

bool TypeChecker::isSameScalarType(const type_t& t1, const type_t& t2)
{
    return typing::isSameScalarType(t1, t2);
}

bool TypeChecker::isParameterCompatible(const type_t& parameter, const expression_t& argument)
{
    return typing::isParameterCompatible(parameter, argument);
}

bool TypeChecker::isModifiableLValue(const expression_t& expr)
{
    return typing::isModifiableLValue(expr);
}

bool TypeChecker::isValueType(const type_t& type) { return typing::isValueType(type); }
bool TypeChecker::isValidReturnType(const type_t& type) { return typing::isValidReturnType(type); }

bool TypeChecker::isIntegral(const expression_t& expr) { return typing::isIntegral(expr); }
bool TypeChecker::isInteger(const expression_t& expr) { return typing::isInteger(expr); }
bool TypeChecker::isIntegerOrDouble(const expression_t& expr)
{
    return typing::isIntegerOrDouble(expr);
}
bool TypeChecker::isClock(const expression_t& expr) { return typing::isClock(expr); }
bool TypeChecker::isCost(const expression_t& expr) { return typing::isCost(expr); }
bool TypeChecker::isDiff(const expression_t& expr) { return typing::isDiff(expr); }
bool TypeChecker::isVoid(const expression_t& expr) { return typing::isVoid(expr); }
bool TypeChecker::isInvariant(const expression_t& expr) { return typing::isInvariant(expr); }
bool TypeChecker::isInvariantOrRateInvariant(const expression_t& expr)
{
    return typing::isInvariantOrRateInvariant(expr);
}
bool TypeChecker::isGuard(const expression_t& expr) { return typing::isGuard(expr); }
bool TypeChecker::isConstraint(const expression_t& expr) { return typing::isConstraint(expr); }
bool TypeChecker::isFormula(const expression_t& expr) { return typing::isFormula(expr); }

bool TypeChecker::hasStrictLowerClockBound(const expression_t& expr)
{
    return typing::hasStrictLowerClockBound(expr);
}

bool TypeChecker::hasStrictUpperClockBound(const expression_t& expr)
{
    return typing::hasStrictUpperClockBound(expr);
}

} // namespace VORN
