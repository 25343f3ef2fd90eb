// Typing of queries and the checks of whole properties.
//
// A query node is typed after its operands, like every other node: the
// temporal operators want formulas, sup and inf a condition and a list of
// observed values, and the statistical forms check each operand for what it
// stands for (run count, bound, path formula, probability). A typed query is
// a formula; checkProperty then decides which formula shapes may be asked.

#include "modellib/typechecker.h"

#include "base/run_count.h"
#include "modellib/typerelations.h"

namespace VORN {

namespace {

type_t formula() { return type_t::createLeaf(nodekind_t::FORMULA); }

bool isIntegerConstant(const expression_t& expr)
{
    return !expr.empty() && expr.getKind() == nodekind_t::CONSTANT && typing::isInteger(expr);
}

bool isTemporalUnary(nodekind_t kind)
{
    switch (kind) {
    case nodekind_t::EF:
    case nodekind_t::EG:
    case nodekind_t::AF:
    case nodekind_t::AG:
    case nodekind_t::AG_STAR:
    case nodekind_t::EF_STAR:
    case nodekind_t::PROBA_UNARY: return true;
    default: return false;
    }
}

bool isTemporalBinary(nodekind_t kind)
{
    switch (kind) {
    case nodekind_t::LEADS_TO:
    case nodekind_t::ALL_UNTIL:
    case nodekind_t::ALL_WEAK_UNTIL:
    case nodekind_t::ALL_BUCHI:
    case nodekind_t::SCENARIO_BOUNDS: return true;
    default: return false;
    }
}

// A clock itself (a name, an element of a clock array, a member of a
// process or a structure, a clock of a dynamic instance), rather than a
// value computed from one.
bool namesClock(const expression_t& expr)
{
    switch (expr.getKind()) {
    case nodekind_t::IDENTIFIER:
    case nodekind_t::ARRAY:
    case nodekind_t::DOT:
    case nodekind_t::DYNAMIC_EVAL: return true;
    default: return false;
    }
}

// Properties whose operands may themselves be formulas of any shape.
bool mayNestFormulas(nodekind_t kind)
{
    switch (kind) {
    case nodekind_t::SUP_QUERY:
    case nodekind_t::INF_QUERY:
    case nodekind_t::SCENARIO:
    case nodekind_t::PROBA_BOX_GE:
    case nodekind_t::PROBA_DIAMOND_GE:
    case nodekind_t::PROBA_BOX:
    case nodekind_t::PROBA_DIAMOND:
    case nodekind_t::PROBA_EXP:
    case nodekind_t::PROBA_CMP:
    case nodekind_t::SIMULATE:
    case nodekind_t::SIMULATE_N:
    case nodekind_t::MITL_FORMULA: return true;
    default: return false;
    }
}

// Whether the node holds count operands, none of them missing. The
// statistical forms read their operands by position; a tree built by
// something other than the expression builder may lack some.
bool hasOperands(const expression_t& expr, uint32_t count)
{
    if (expr.getSize() != count) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (expr.getSub(i).empty()) return false;
    return true;
}

bool hasAtLeastOperands(const expression_t& expr, uint32_t count)
{
    const uint32_t n = expr.getSize();
    if (n < count) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (expr.getSub(i).empty()) return false;
    return true;
}

} // namespace

bool hasMitlQuantifier(const expression_t& expr)
{
    if (expr.empty()) return false;
    const nodekind_t kind = expr.getKind();
    if (kind == nodekind_t::MITL_EXISTS || kind == nodekind_t::MITL_FORALL) return true;
    const uint32_t n = expr.getSize();
    for (uint32_t i = 0; i < n; ++i)
        if (hasMitlQuantifier(expr.getSub(i))) return true;
    return false;
}

// ---- operands of statistical queries ----

bool TypeChecker::isRealValued(const expression_t& expr) { return typing::isRealValued(expr); }

bool TypeChecker::isNumber(const expression_t& expr) { return typing::isNumber(expr); }

bool TypeChecker::checkRunCount(const expression_t& expr)
{
    if (!isCompileTimeComputable(expr)) {
        reportTypeError(*system, expr, "$Must_be_computable_at_compile_time");
        return false;
    }
    if (!isIntegerConstant(expr)) {
        reportTypeError(*system, expr, "$Integer_expected");
        return false;
    }
    return true;
}

bool TypeChecker::checkIntegerBound(const expression_t& expr)
{
    if (!isCompileTimeComputable(expr)) {
        reportTypeError(*system, expr, "$Must_be_computable_at_compile_time");
        return false;
    }
    if (!isIntegral(expr)) {
        reportTypeError(*system, expr, "$Integer_expected");
        return false;
    }
    return true;
}

bool TypeChecker::checkMonitoredExpression(const expression_t& expr)
{
    const bool observable = isIntegral(expr) || isClock(expr) || isRealValued(expr) ||
                            isConstraint(expr) ||
                            (!expr.empty() && expr.getType().is(nodekind_t::DYNAMIC_SUM_TYPE));
    if (!observable) {
        reportTypeError(*system, expr, "$Integer_or_clock_expected");
        return false;
    }
    if (expr.writesAnyVariable()) {
        reportTypeError(*system, expr, "$Property_must_be_side-effect_free");
        return false;
    }
    return true;
}

bool TypeChecker::checkBoundSelector(const expression_t& expr)
{
    if (isIntegerConstant(expr) || isClock(expr)) return true;
    reportTypeError(*system, expr, "$Clock_expected");
    return false;
}

bool TypeChecker::checkPathQuantifier(const expression_t& expr)
{
    if (isIntegerConstant(expr)) return true;
    reportTypeError(*system, expr, "Bug: bad path quantifier");
    return false;
}

bool TypeChecker::checkAggregationOperator(const expression_t& expr)
{
    if (!isIntegerConstant(expr)) {
        reportTypeError(*system, expr, "Bug: bad aggregation operator expression");
        return false;
    }
    if (expr.getValue() > 1) {
        reportTypeError(*system, expr, "Bug: bad aggregation operator value");
        return false;
    }
    return true;
}

bool TypeChecker::checkPathFormula(const expression_t& expr)
{
    if (!isIntegral(expr) && !isConstraint(expr)) {
        reportTypeError(*system, expr, "$Boolean_expected");
        return false;
    }
    if (expr.writesAnyVariable()) {
        reportTypeError(*system, expr, "$Property_must_be_side-effect_free");
        return false;
    }
    return true;
}

bool TypeChecker::checkPathGoal(nodekind_t kind, const expression_t& expr)
{
    if (kind != nodekind_t::PROBA_DIAMOND) return true;
    if (isIntegral(expr) || isConstraint(expr)) return true;
    reportTypeError(*system, expr, "$Boolean_expected");
    return false;
}

bool TypeChecker::checkProbabilityBound(const expression_t& expr)
{
    if (!expr.empty() && expr.getKind() == nodekind_t::CONSTANT &&
        expr.getType().is(nodekind_t::DOUBLE))
        return true;
    reportTypeError(*system, expr, "Floating point number expected as probability bound");
    return false;
}

// ---- query nodes ----

bool TypeChecker::checkQueryExpression(expression_t expr)
{
    const nodekind_t kind = expr.getKind();
    const expression_t a = expr.getSub(0);
    const expression_t b = expr.getSub(1);

    auto typed = [&expr] {
        expr.setType(formula());
        return true;
    };
    auto noType = [&] {
        reportTypeError(*system, expr, typeErrorMessage(expr));
        return false;
    };

    if (isTemporalUnary(kind)) return isFormula(a) ? typed() : noType();
    if (isTemporalBinary(kind)) return isFormula(a) && isFormula(b) ? typed() : noType();

    switch (kind) {
    case nodekind_t::SCENARIO:
    case nodekind_t::MITL_FORMULA:
    case nodekind_t::MITL_RELEASE:
    case nodekind_t::MITL_UNTIL:
    case nodekind_t::MITL_CONJ:
    case nodekind_t::MITL_DISJ:
    case nodekind_t::MITL_NEXT: return typed();

    case nodekind_t::MITL_ATOM:
        // A state condition, tested at each point of a run. The atom the
        // formula makes around an operand has no place of its own.
        if (!isConstraint(a)) {
            reportTypeError(*system, expr.getPosition() == srcspan_t() ? a : expr,
                            "$Boolean_expected");
            return false;
        }
        return typed();

    case nodekind_t::SUP_QUERY:
    case nodekind_t::INF_QUERY: {
        if (!isIntegral(a) && !isConstraint(a)) {
            reportTypeError(*system, a, "$Boolean_expected");
            return false;
        }
        if (b.empty() || b.getKind() != nodekind_t::LIST) return noType();
        const uint32_t n = b.getSize();
        for (uint32_t i = 0; i < n; ++i)
            if (!checkSupInfValue(b.getSub(i))) return false;
        return typed();
    }

    case nodekind_t::PROBA_BOX_GE:
    case nodekind_t::PROBA_DIAMOND_GE:
    case nodekind_t::PROBA_BOX:
    case nodekind_t::PROBA_DIAMOND:
    case nodekind_t::PROBA_CMP:
    case nodekind_t::PROBA_EXP: return checkProbabilityOperands(expr) && typed();

    case nodekind_t::SIMULATE:
    case nodekind_t::SIMULATE_N: return checkSimulationOperands(expr) && typed();

    default:
        // A query kind without a rule of its own keeps its type.
        return true;
    }
}

// One of the values a sup or inf query observes: a clock itself, or an
// integer that a symbolic state gives exactly one value.
bool TypeChecker::checkSupInfValue(const expression_t& element)
{
    if (isIntegral(element)) {
        if (element.writesAnyVariable()) {
            reportTypeError(*system, element, "$Expression_must_be_side-effect_free");
            return false;
        }
        // A symbolic state holds a zone of clock values, so an integer
        // computed from a clock has no one value in it.
        if (element.usesClock()) {
            reportTypeError(*system, element,
                            "An integer expression in sup or inf cannot depend on clocks");
            return false;
        }
        // The symbolic exploration computes without floating point
        // (fint(1.5) would be 0 there): refused, not answered wrongly.
        if (element.usesFP()) {
            reportTypeError(*system, element,
                            "An integer expression in sup or inf cannot use floating-point values");
            return false;
        }
        return true;
    }
    if (!isClock(element)) {
        reportTypeError(*system, element,
                        std::string("$Type_error: sup and inf take clocks and integer "
                                    "expressions, not ") +
                            operandDescription(element));
        return false;
    }
    if (element.writesAnyVariable()) {
        reportTypeError(*system, element, "$Expression_must_be_side-effect_free");
        return false;
    }
    if (!namesClock(element)) {
        // A clock plus or minus an integer has the clock type too, but only
        // a clock itself has bounds in a zone.
        reportTypeError(*system, element,
                        "An integer expression in sup or inf cannot depend on clocks");
        return false;
    }
    return true;
}

// The operands of the probability queries. Every operand is checked, so that
// each of their errors is reported.
bool TypeChecker::checkProbabilityOperands(const expression_t& expr)
{
    const nodekind_t kind = expr.getKind();
    if (!hasOperands(expr, kind == nodekind_t::PROBA_CMP ? 8 : 5)) {
        reportTypeError(*system, expr, "Bug: wrong number of arguments");
        return false;
    }
    const expression_t a = expr.getSub(0);
    const expression_t b = expr.getSub(1);

    switch (kind) {
    case nodekind_t::PROBA_BOX_GE:
    case nodekind_t::PROBA_DIAMOND_GE: {
        bool passed = checkRunCount(a);
        if (passed && a.getValue() > 0) {
            reportTypeError(*system, a, "Explicit number of runs is not supported here");
            passed = false;
        }
        passed = checkBoundSelector(b) && passed;
        passed = checkIntegerBound(expr.getSub(2)) && passed;
        passed = checkPathFormula(expr.getSub(3)) && passed;
        return checkProbabilityBound(expr.getSub(4)) && passed;
    }

    case nodekind_t::PROBA_BOX:
    case nodekind_t::PROBA_DIAMOND: {
        bool passed = checkRunCount(a);
        passed = checkBoundSelector(b) && passed;
        passed = checkIntegerBound(expr.getSub(2)) && passed;
        passed = checkPathFormula(expr.getSub(3)) && passed;
        return checkPathGoal(kind, expr.getSub(4)) && passed;
    }

    case nodekind_t::PROBA_CMP: {
        bool passed = true;
        for (uint32_t side = 0; side < 8; side += 4) {
            passed = checkBoundSelector(expr.getSub(side)) && passed;
            passed = checkIntegerBound(expr.getSub(side + 1)) && passed;
            passed = checkPathQuantifier(expr.getSub(side + 2)) && passed;
            passed = checkPathFormula(expr.getSub(side + 3)) && passed;
        }
        return passed;
    }

    case nodekind_t::PROBA_EXP:
    default: {
        bool passed = checkRunCount(a);
        passed = checkBoundSelector(b) && passed;
        passed = checkIntegerBound(expr.getSub(2)) && passed;
        passed = checkAggregationOperator(expr.getSub(3)) && passed;
        return checkMonitoredExpression(expr.getSub(4)) && passed;
    }
    }
}

// Run count, bound selector and bound, then the observed expressions; a
// filtered simulation ends in its filter and count. Checking stops at the
// first step that fails.
bool TypeChecker::checkSimulationOperands(const expression_t& expr)
{
    const bool filtered = expr.getKind() == nodekind_t::SIMULATE_N;
    if (!hasAtLeastOperands(expr, filtered ? 5 : 3)) {
        reportTypeError(*system, expr, "Bug: wrong number of arguments");
        return false;
    }
    const uint32_t n = expr.getSize();
    const expression_t runs = expr.getSub(0);
    bool passed = checkRunCount(runs);
    if (passed && !base::validRunCount(runs.getValue())) {
        reportTypeError(*system, runs, "$Invalid_run_count");
        passed = false;
    }
    passed = checkBoundSelector(expr.getSub(1)) && passed;
    passed = checkIntegerBound(expr.getSub(2)) && passed;
    if (!passed) return false;
    uint32_t observedEnd = n;
    if (filtered) {
        observedEnd = n - 2;
        passed = checkPathFormula(expr.getSub(n - 2));
        passed = checkRunCount(expr.getSub(n - 1)) && passed;
        if (!passed) return false;
    }
    for (uint32_t i = 3; i < observedEnd; ++i)
        if (!checkMonitoredExpression(expr.getSub(i))) return false;
    return true;
}

// ---- whole properties ----

void TypeChecker::checkProperty(expression_t expr)
{
    if (!checkExpression(expr)) return;
    if (expr.empty()) {
        reportTypeError(*system, expr, "$Property_must_be_a_valid_formula");
        return;
    }
    if (expr.getKind() == nodekind_t::FOREACH_DYNAMIC) {
        reportTypeError(*system, expr, MISPLACED_FOREACH);
        return;
    }
    if (expr.writesAnyVariable())
        reportTypeError(*system, expr, "$Property_must_be_side-effect_free");
    if (!isFormula(expr)) reportTypeError(*system, expr, "$Property_must_be_a_valid_formula");

    // A path quantifier may not stand under another one: the operands of a
    // symbolic query are state conditions. Only the root's operands are
    // looked at; the statistical forms and sup, inf and scenarios check
    // their operands themselves.
    if (!mayNestFormulas(expr.getKind())) {
        const uint32_t n = expr.getSize();
        for (uint32_t i = 0; i < n; ++i) {
            const expression_t operand = expr.getSub(i);
            if (!isConstraint(operand))
                reportTypeError(*system, operand, "$Nesting_of_path_quantifiers_is_not_allowed");
        }
    }

    if (hasMitlQuantifier(expr) && expr.getKind() != nodekind_t::MITL_FORMULA)
        reportTypeError(*system, expr, "MITL inside forall or exists in non-MITL property");
}

} // namespace VORN
