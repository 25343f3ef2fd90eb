#include "modellib/typechecker.h"

namespace VORN {

namespace {

srcspan_t spanOf(const expression_t& expr)
{
    return expr.empty() ? srcspan_t() : expr.getPosition();
}

// The text the user wrote at the span, where the document still has it (a
// model being loaded); otherwise the checker's generic context.
std::string contextOf(const TimedAutomataSystem& system, srcspan_t span)
{
    std::string text = system.sourceTextOf(span);
    return text.empty() ? std::string(TYPECHECKING_CONTEXT) : text;
}

} // namespace

// ---- diagnostics ----

void reportTypeError(TimedAutomataSystem& system, const expression_t& expr,
                     const std::string& message)
{
    const srcspan_t span = spanOf(expr);
    system.addError(span, message, contextOf(system, span));
}

void reportTypeWarning(TimedAutomataSystem& system, const expression_t& expr,
                       const std::string& message)
{
    const srcspan_t span = spanOf(expr);
    system.addWarning(span, message, contextOf(system, span));
}

void reportTypeErrorAtType(TimedAutomataSystem& system, const type_t& type,
                           const std::string& message)
{
    system.addError(type.getPosition(), message, contextOf(system, type.getPosition()));
}

// ---- compile-time computable values ----

void CompileTimeComputableValues::visitVariable(vardecl_t& variable)
{
    if (variable.symbol.getType().isConstant()) values.insert(variable.symbol);
}

void CompileTimeComputableValues::visitInstance(instdecl_t& instance)
{
    const scope_t& parameters = instance.parameters;
    if (parameters.empty()) return;
    for (uint32_t i = 0; i < parameters.getSize(); ++i) {
        const symref_t parameter = parameters.getSymbol(i);
        if (parameter.empty()) continue;
        const type_t type = parameter.getType();
        if (!type.is(nodekind_t::REF) && type.isConstant() && !type.is(nodekind_t::DOUBLE)) {
            values.insert(parameter);
        }
    }
}

// ---- the checker ----

TypeChecker::TypeChecker(TimedAutomataSystem& system, int32_t refinementMode)
    : refinementMode(refinementMode), system(&system)
{
    // The set is complete before anything is checked, so the constant
    // parameters of a template count as known inside its body, although the
    // walk meets the template as an instance only after all bodies.
    system.accept(compileTimeComputableValues);
    checkExpression(system.getBeforeUpdate());
    checkExpression(system.getAfterUpdate());
}

TypeChecker::~TypeChecker() = default;

bool TypeChecker::enterTemplate(tmpldecl_t& templ)
{
    currentTemplate = &templ;
    return true;
}

void TypeChecker::leaveTemplate(tmpldecl_t&) { currentTemplate = nullptr; }

void TypeChecker::checkClockExpression(expression_t expr)
{
    if (!checkExpression(expr)) return;
    if (expr.empty()) return;
    if (!expr.getType().is(nodekind_t::CLOCK)) {
        reportTypeError(*system, expr, "$Clock_expected");
    } else if (expr.writesAnyVariable()) {
        reportTypeError(*system, expr, "$Index_must_be_side-effect_free");
    }
}

bool TypeChecker::isCompileTimeComputable(const expression_t& expr) const
{
    std::set<symref_t> reads;
    expr.gatherReads(reads, true);
    for (const symref_t& symbol : reads) {
        if (symbol.empty()) return false; // a random draw
        if (symbol.getType().is(nodekind_t::FUNCTION)) continue;
        if (compileTimeComputableValues.values.count(symbol) == 0) return false;
    }
    return true;
}

} // namespace VORN
