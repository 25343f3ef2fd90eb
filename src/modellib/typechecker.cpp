/*
 * Words and records diagnostics, collects the values known at compile time, and holds the state
 * that surrounds the checking walk. A message is built from operand types that have already been
 * set, then filed in the system with the span of the expression and the source text there.
 * Constructing a checker first fills the set of known symbols and then types the system-wide
 * updates; isCompileTimeComputable later looks up in that set what an expression reads. During the
 * walk, enterTemplate and leaveTemplate keep currentTemplate in step, which the typing of exit
 * depends on.
 */
#include "modellib/typechecker.h"

#include "modellib/typerelations.h"

namespace VORN {

namespace {

srcspan_t spanOf(const expression_t& expr)
{
    // The empty expression is not asked for a position; it gets the default span instead.
    return expr.empty() ? srcspan_t() : expr.getPosition();
}

// The text the user wrote at the span, where the document still has it (a
// model being loaded); otherwise the checker's generic context.
std::string contextOf(const TimedAutomataSystem& system, srcspan_t span)
{
    // An empty text means that the system has no source at this span, so the context is never left
    // blank.
    std::string text = system.sourceTextOf(span);
    return text.empty() ? std::string(TYPECHECKING_CONTEXT) : text;
}

// Whether the type is of the kind, also behind type definitions.
bool typeIs(type_t type, nodekind_t kind)
{
    // The kind is tried at each level before a definition is opened, and no other wrapper is
    // opened here. The bound of 64 ends the loop even on a chain that never reaches a plain type;
    // the answer is then false.
    for (int depth = 0; depth < 64 && !type.isUnknown(); ++depth) {
        if (type.is(kind)) return true;
        if (type.getKind() != nodekind_t::TYPEDEF || type.size() == 0) return false;
        type = type.get(0);
    }
    return false;
}

// What an operand is, in the words of a message.
const char* operandWord(const expression_t& e)
{
    using K = nodekind_t;
    const type_t t = e.getType();
    // The first match wins, so the order matters: a bool is named before the integer test and a
    // clock rate before the clock test.
    if (typeIs(t, K::CHANNEL)) return "a channel";
    if (typeIs(t, K::ARRAY)) return "an array";
    if (typeIs(t, K::RECORD)) return "a struct";
    if (typeIs(t, K::PROCESSVAR)) return "a process of a dynamic template";
    if (typeIs(t, K::PROCESS)) return "a process";
    if (typeIs(t, K::LOCATION)) return "a location";
    if (typing::isRate(e)) return "a clock rate";
    if (typeIs(t, K::RATE_INVARIANT)) return "a condition on clock rates";
    if (typing::isClock(e)) return "a clock";
    if (typing::isDiff(e)) return "a clock difference";
    if (typing::isCost(e)) return "a cost";
    if (typing::isDouble(e)) return "a double";
    if (typeIs(t, K::BOOL)) return "a bool";
    if (typing::isIntegral(e)) return "an integer";
    if (typeIs(t, K::SCALAR)) return "a scalar";
    if (typing::isConstraint(e)) return "a clock constraint";
    if (typing::isFormula(e)) return "a state property";
    if (typing::isVoid(e)) return "void";
    // There is a word for whatever is left over, so the result is never null and can be appended
    // to a string untested.
    return "a value of another type";
}

// The operator of a node as written, where it has one.
const char* operatorWord(nodekind_t kind)
{
    using K = nodekind_t;
    switch (kind) {
    case K::PLUS: return "+";
    case K::MINUS: return "-";
    case K::MULT: return "*";
    case K::DIV: return "/";
    case K::MOD: return "%";
    case K::BIT_AND: return "&";
    case K::BIT_OR: return "|";
    case K::BIT_XOR: return "^";
    case K::BIT_LSHIFT: return "<<";
    case K::BIT_RSHIFT: return ">>";
    case K::AND: return "&&";
    case K::OR: return "||";
    case K::XOR: return "xor";
    case K::MIN: return "<?";
    case K::MAX: return ">?";
    case K::LT: return "<";
    case K::LE: return "<=";
    case K::EQ: return "==";
    case K::NEQ: return "!=";
    case K::GE: return ">=";
    case K::GT: return ">";
    case K::NOT: return "!";
    case K::UNARY_MINUS: return "-";
    case K::PRE_INCREMENT:
    case K::POST_INCREMENT: return "++";
    case K::PRE_DECREMENT:
    case K::POST_DECREMENT: return "--";
    case K::ASSIGN: return "=";
    case K::ASSIGN_PLUS: return "+=";
    case K::ASSIGN_MINUS: return "-=";
    case K::ASSIGN_MULT: return "*=";
    case K::ASSIGN_DIV: return "/=";
    case K::ASSIGN_MOD: return "%=";
    case K::ASSIGN_AND: return "&=";
    case K::ASSIGN_OR: return "|=";
    case K::ASSIGN_XOR: return "^=";
    case K::ASSIGN_LSHIFT: return "<<=";
    case K::ASSIGN_RSHIFT: return ">>=";
    case K::INLINE_IF: return "?:";
    case K::EF: return "E<>";
    case K::EG: return "E[]";
    case K::AF: return "A<>";
    case K::AG: return "A[]";
    case K::LEADS_TO: return "-->";
    case K::PROBA_UNARY: return "Pmax";
    case K::FORALL: return "forall";
    case K::EXISTS: return "exists";
    case K::SUM: return "sum";
    // Null tells typeErrorMessage to write "not defined for" instead of naming an operator.
    default: return nullptr;
    }
}

} // namespace

const char* operandDescription(const expression_t& expr) { return operandWord(expr); }

std::string typeErrorMessage(const expression_t& expr)
{
    std::string message = "$Type_error";
    // Without operands there is nothing to describe, and the bare message stands.
    if (expr.empty() || expr.getSize() == 0) return message;
    const nodekind_t kind = expr.getKind();
    if (kind == nodekind_t::RATE && !expr[0].empty())
        return message + ": only clocks and costs have a rate, not " + operandWord(expr[0]);
    // The bound name of a quantifier is no operand the user chose a type for.
    const bool quantifier =
        kind == nodekind_t::FORALL || kind == nodekind_t::EXISTS || kind == nodekind_t::SUM;
    std::string operands;
    for (uint32_t i = quantifier ? 1 : 0; i < expr.getSize(); ++i) {
        // One missing operand drops the whole description, since a partial list would mislead.
        if (expr[i].empty()) return message;
        // Joins the list as it grows. For three operands, i = 1 adds ", " and i = 2, being the
        // last, adds " and ", which gives "an integer, a clock and a bool".
        if (!operands.empty()) operands += i + 1 == expr.getSize() ? " and " : ", ";
        operands += operandWord(expr[i]);
    }
    const char* op = operatorWord(kind);
    if (op != nullptr) return message + ": " + op + " cannot take " + operands;
    return message + ": not defined for " + operands;
}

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
    // Leaves before getSize is asked of an empty scope.
    if (parameters.empty()) return;
    for (uint32_t i = 0; i < parameters.getSize(); ++i) {
        const symref_t parameter = parameters.getSymbol(i);
        if (parameter.empty()) continue;
        const type_t type = parameter.getType();
        // A reference stands for whatever variable is passed, so a constant type does not make its
        // value known.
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
    // Must follow the collection above, because typing may ask which symbols are known. The
    // results are dropped: errors are already recorded in the system, and an absent update is
    // accepted.
    checkExpression(system.getBeforeUpdate());
    checkExpression(system.getAfterUpdate());
}

TypeChecker::~TypeChecker() = default;

bool TypeChecker::enterTemplate(tmpldecl_t& templ)
{
    currentTemplate = &templ;
    return true;
}

// Without this reset, an exit met after the template would still be judged as if it stood inside
// it.
void TypeChecker::leaveTemplate(tmpldecl_t&) { currentTemplate = nullptr; }

void TypeChecker::checkClockExpression(expression_t expr)
{
    // An ill-typed expression has been reported by now, so no second message follows.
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
    // An expression that reads nothing, such as a literal, leaves this set empty and passes.
    std::set<symref_t> reads;
    expr.gatherReads(reads, true);
    for (const symref_t& symbol : reads) {
        if (symbol.empty()) return false; // a random draw
        // The name of a called function is no value; what its body reads is in the set as well.
        // For f(N) + v with N constant and v not, f is skipped, N is found and v gives false.
        if (symbol.getType().is(nodekind_t::FUNCTION)) continue;
        if (compileTimeComputableValues.values.count(symbol) == 0) return false;
    }
    return true;
}

} // namespace VORN
