// Typing of expressions: the rule of every node kind of the modelling
// language. Operands are typed first; a node whose operands typed gets its
// type from the first line of its rule that fits, or "$Type_error".

#include "modellib/typechecker.h"

#include "modellib/system.h"
#include "modellib/typerelations.h"

namespace VORN {

// The classes that the checker does not offer as members of its own.
using typing::isNumber;
using typing::isRate;
using typing::isRealValued;

namespace {

type_t fresh(nodekind_t kind) { return type_t::createLeaf(kind); }

// An empty operand gets the unknown type, so the rules can test its kind without a check of their
// own.
type_t typeOf(const expression_t& expr) { return expr.empty() ? type_t() : expr.getType(); }

std::string nameOf(const symref_t& symbol)
{
    return symbol.empty() ? std::string() : symbol.getName();
}

// The builtins that take one number and give a double. A kind that is added to the enumeration but
// to none of these groups falls through typeBuiltin and keeps the builder's type, its operands
// untested.
bool isBuiltinOfNumber(nodekind_t kind)
{
    switch (kind) {
    case nodekind_t::FABS:
    case nodekind_t::EXP:
    case nodekind_t::EXP2:
    case nodekind_t::EXPM1:
    case nodekind_t::LN:
    case nodekind_t::LOG:
    case nodekind_t::LOG10:
    case nodekind_t::LOG2:
    case nodekind_t::LOG1P:
    case nodekind_t::SQRT:
    case nodekind_t::CBRT:
    case nodekind_t::SIN:
    case nodekind_t::COS:
    case nodekind_t::TAN:
    case nodekind_t::ASIN:
    case nodekind_t::ACOS:
    case nodekind_t::ATAN:
    case nodekind_t::SINH:
    case nodekind_t::COSH:
    case nodekind_t::TANH:
    case nodekind_t::ASINH:
    case nodekind_t::ACOSH:
    case nodekind_t::ATANH:
    case nodekind_t::ERF:
    case nodekind_t::ERFC:
    case nodekind_t::TGAMMA:
    case nodekind_t::LGAMMA:
    case nodekind_t::CEIL:
    case nodekind_t::FLOOR:
    case nodekind_t::TRUNC:
    case nodekind_t::ROUND:
    case nodekind_t::LOGB:
    case nodekind_t::RANDOM:
    case nodekind_t::RANDOM_POISSON: return true;
    default: return false;
    }
}

// The builtins that take two numbers and give a double. LDEXP is kept out because its second
// operand must be an integer.
bool isBuiltinOfTwoNumbers(nodekind_t kind)
{
    switch (kind) {
    case nodekind_t::FMOD:
    case nodekind_t::FMAX:
    case nodekind_t::FMIN:
    case nodekind_t::FDIM:
    case nodekind_t::POW:
    case nodekind_t::HYPOT:
    case nodekind_t::ATAN2:
    case nodekind_t::NEXTAFTER:
    case nodekind_t::COPYSIGN:
    case nodekind_t::RANDOM_ARCSINE:
    case nodekind_t::RANDOM_BETA:
    case nodekind_t::RANDOM_GAMMA:
    case nodekind_t::RANDOM_NORMAL:
    case nodekind_t::RANDOM_WEIBULL: return true;
    default: return false;
    }
}

bool isClassifier(nodekind_t kind)
{
    switch (kind) {
    case nodekind_t::ISFINITE:
    case nodekind_t::ISINF:
    case nodekind_t::ISNAN:
    case nodekind_t::ISNORMAL:
    case nodekind_t::SIGNBIT:
    case nodekind_t::ISUNORDERED: return true;
    default: return false;
    }
}

bool isQueryKind(nodekind_t kind)
{
    // kindIn tests a stretch of the enumeration, so the order of nodekind_t matters: a kind
    // inserted between two of these ends becomes a query kind and goes to checkQueryExpression
    // instead of typeNode.
    return kindIn(kind, nodekind_t::EF, nodekind_t::ALL_BUCHI) || kind == nodekind_t::PROBA_UNARY ||
           kindIn(kind, nodekind_t::PROBA_BOX_GE, nodekind_t::SIMULATE_N) ||
           kind == nodekind_t::SUP_QUERY || kind == nodekind_t::INF_QUERY ||
           kind == nodekind_t::SCENARIO || kind == nodekind_t::SCENARIO_BOUNDS ||
           kindIn(kind, nodekind_t::MITL_FORMULA, nodekind_t::MITL_ATOM);
}

// Symmetric tests of the rule lines "p, q or q, p".
template <class P, class Q>
bool eitherWay(const expression_t& a, const expression_t& b, P p, Q q)
{
    // With isInteger and isClock this accepts both 3 + x and x + 3. Where the order of the
    // operands matters, as in a subtraction, the rule tests them directly instead.
    return (p(a) && q(b)) || (q(a) && p(b));
}

// The kind BOOL itself, not the wider isIntegral: x == 1 must stay a clock guard while x == true
// is refused.
bool isBoolean(const expression_t& e) { return typeOf(e).is(nodekind_t::BOOL); }

// A clock, a clock difference or a state property such as deadlock or a
// clock constraint: things that hold or not, but have no value to compare.
bool isConditionWithoutValue(const expression_t& e)
{
    // Integral expressions are taken out of the formulas because they do have a value that can be
    // compared.
    return typing::isClock(e) || typing::isDiff(e) ||
           (typing::isFormula(e) && !typing::isIntegral(e));
}

// A foreach has one value per instance: the simulation draws one series
// for each, and nothing else can take that many values as one operand.
bool isMisplacedForeach(const expression_t& parent, uint32_t i)
{
    // The test is made from the parent, since the place among its operands decides whether a
    // foreach may stand there.
    const expression_t operand = parent.getSub(i);
    if (operand.empty() || operand.getKind() != nodekind_t::FOREACH_DYNAMIC) return false;
    const nodekind_t kind = parent.getKind();
    const uint32_t n = parent.getSize();
    // The observed expressions of simulate come after its run count, bound
    // selector and bound; a filtered one ends in its filter and its count.
    if (kind == nodekind_t::SIMULATE) return i < 3;
    // With n = 7, operands 0 to 2 and 5 to 6 are refused and 3 and 4 may be a foreach. Adding 2 to
    // i, rather than taking 2 from n, keeps the unsigned arithmetic from wrapping when n is below
    // 2.
    if (kind == nodekind_t::SIMULATE_N) return i < 3 || i + 2 >= n;
    return true;
}

// "x == true" where x is a clock or a state property: as numbers such a
// comparison would only fail later, with a message that names no cause.
constexpr const char* comparedWithBoolean =
    "$Clocks_and_state_properties_cannot_be_compared_with_a_boolean";

} // namespace

// The outcome of one typing rule.
struct TypeChecker::Typing {
    enum End {
        Typed,  // the node gets the type
        NoType, // no line of the rule fits: "$Type_error" at the node
        Failed, // the rule reported its own error
        Kept,   // no rule, or one that keeps the builder's type
    } end;
    // Read by checkExpression for Typed alone; the other ends carry the unknown type.
    type_t type;

    static Typing typed(const type_t& type) { return {Typed, type}; }
    static Typing leaf(nodekind_t kind) { return {Typed, fresh(kind)}; }
    static Typing none() { return {NoType, type_t()}; }
    static Typing failed() { return {Failed, type_t()}; }
    static Typing kept() { return {Kept, type_t()}; }
};

// Works from the leaves up: by the time a node's rule runs, its operands carry their types. The
// parameter is a handle to a shared node, so the type set here is what the parent's rule reads
// through getSub.
bool TypeChecker::checkExpression(expression_t expr)
{
    if (expr.empty()) return true;

    // Every operand is typed, even after one failed, so that each error
    // below this node is reported once.
    bool operandsTyped = true;
    const uint32_t n = expr.getSize();
    for (uint32_t i = 0; i < n; ++i)
        if (!checkExpression(expr.getSub(i))) operandsTyped = false;
    // A node above a failed operand is neither typed nor reported, so one mistake deep in a tree
    // does not raise a message at each level above it.
    if (!operandsTyped) return false;
    // Comes before the query kinds branch off, so the operands of simulate pass through it too.
    for (uint32_t i = 0; i < n; ++i) {
        if (isMisplacedForeach(expr, i)) {
            reportTypeError(*system, expr.getSub(i), MISPLACED_FOREACH);
            return false;
        }
    }

    // Query nodes are typed by a method of their own, which sets the type and reports by itself.
    if (isQueryKind(expr.getKind())) return checkQueryExpression(expr);

    const Typing outcome = typeNode(expr);
    switch (outcome.end) {
    case Typing::Typed: expr.setType(outcome.type); return true;
    // The message describes the operands by their types, which are set at this point because a
    // failed operand has already ended the method.
    case Typing::NoType: reportTypeError(*system, expr, typeErrorMessage(expr)); return false;
    case Typing::Failed: return false;
    case Typing::Kept: return true;
    }
    // The four cases above cover the enumeration; this return serves paths the compiler cannot
    // rule out.
    return false;
}

// Picks the rule by kind. The rule methods switch on the kind again, so a new operator has to be
// added in both places: listed here alone, it would meet the default of typeArithmetic or
// typeLogical and be refused with "$Type_error".
TypeChecker::Typing TypeChecker::typeNode(expression_t& expr)
{
    const nodekind_t kind = expr.getKind();
    switch (kind) {
    case nodekind_t::PLUS:
    case nodekind_t::MINUS:
    case nodekind_t::MULT:
    case nodekind_t::DIV:
    case nodekind_t::MIN:
    case nodekind_t::MAX:
    case nodekind_t::MOD:
    case nodekind_t::BIT_AND:
    case nodekind_t::BIT_OR:
    case nodekind_t::BIT_XOR:
    case nodekind_t::BIT_LSHIFT:
    case nodekind_t::BIT_RSHIFT:
    case nodekind_t::UNARY_MINUS:
    case nodekind_t::RATE:
    case nodekind_t::FRACTION: return typeArithmetic(expr);

    case nodekind_t::AND:
    case nodekind_t::OR:
    case nodekind_t::XOR:
    case nodekind_t::NOT: return typeLogical(expr);

    case nodekind_t::LT:
    case nodekind_t::LE:
    case nodekind_t::GE:
    case nodekind_t::GT:
    case nodekind_t::EQ:
    case nodekind_t::NEQ: return typeComparison(expr);

    case nodekind_t::FORALL:
    case nodekind_t::EXISTS:
    case nodekind_t::SUM: return typeQuantifier(expr);

    case nodekind_t::SUM_DYNAMIC:
    case nodekind_t::FORALL_DYNAMIC:
    case nodekind_t::EXISTS_DYNAMIC:
    case nodekind_t::EXIT:
    case nodekind_t::NUMOF: return typeDynamic(expr);

    case nodekind_t::ASSIGN:
    case nodekind_t::ASSIGN_PLUS:
    case nodekind_t::ASSIGN_MINUS:
    case nodekind_t::ASSIGN_DIV:
    case nodekind_t::ASSIGN_MOD:
    case nodekind_t::ASSIGN_MULT:
    case nodekind_t::ASSIGN_AND:
    case nodekind_t::ASSIGN_OR:
    case nodekind_t::ASSIGN_XOR:
    case nodekind_t::ASSIGN_LSHIFT:
    case nodekind_t::ASSIGN_RSHIFT:
    case nodekind_t::POST_INCREMENT:
    case nodekind_t::PRE_INCREMENT:
    case nodekind_t::POST_DECREMENT:
    case nodekind_t::PRE_DECREMENT: return typeAssignment(expr);

    case nodekind_t::ARRAY: return typeSubscript(expr);

    case nodekind_t::INLINE_IF: return typeInlineIf(expr);

    case nodekind_t::COMMA: return typeComma(expr);

    case nodekind_t::FUNCALL: return typeCall(expr);

    case nodekind_t::SPAWN: return typeSpawn(expr);

    default:
        // Again a stretch of the enumeration: the builtin functions have to stay together between
        // ABS and RANDOM_TRI to be typed by typeBuiltin.
        if (kindIn(kind, nodekind_t::ABS, nodekind_t::RANDOM_TRI)) return typeBuiltin(expr);
        // Identifiers, constants, lists, member access and the other kinds
        // without a rule keep the type the builder gave them.
        return Typing::kept();
    }
}

// The lines of each rule run from the narrowest result to the widest and the first fit decides. So
// 2 + 3 is an INT, x + 3 with a clock x is a CLOCK, and 2 + 0.5 reaches the last line and becomes
// a DOUBLE.
TypeChecker::Typing TypeChecker::typeArithmetic(const expression_t& expr)
{
    const expression_t a = expr.getSub(0);
    // Fetched for the one-operand kinds too, whose rules do not look at it.
    const expression_t b = expr.getSub(1);

    switch (expr.getKind()) {
    case nodekind_t::PLUS:
        if (isIntegral(a) && isIntegral(b)) return Typing::leaf(nodekind_t::INT);
        // A shifted clock is still a clock, so x + 3 < 5 is later typed as an invariant by
        // typeComparison.
        if (eitherWay(a, b, isInteger, isClock)) return Typing::leaf(nodekind_t::CLOCK);
        if (eitherWay(a, b, isDiff, isInteger)) return Typing::leaf(nodekind_t::DIFF);
        if (isNumber(a) && isNumber(b)) return Typing::leaf(nodekind_t::DOUBLE);
        return Typing::none();

    case nodekind_t::MINUS:
        if (isIntegral(a) && isIntegral(b)) return Typing::leaf(nodekind_t::INT);
        // Not symmetric, unlike the sum: x - 3 is a shifted clock, but 3 - x is not.
        if (isClock(a) && isInteger(b)) return Typing::leaf(nodekind_t::CLOCK);
        // Both x - y and a difference moved by an integer, as in (x - y) - 2 or 2 - (x - y), are
        // differences.
        if (eitherWay(a, b, isDiff, isInteger) || (isClock(a) && isClock(b)))
            return Typing::leaf(nodekind_t::DIFF);
        if (isNumber(a) && isNumber(b)) return Typing::leaf(nodekind_t::DOUBLE);
        return Typing::none();

    case nodekind_t::MULT:
    case nodekind_t::DIV:
    case nodekind_t::MIN:
    case nodekind_t::MAX:
        // Integer operands keep an integer result, division included: 7 / 2 is an INT, while 7 /
        // 2.0 is a DOUBLE.
        if (isIntegral(a) && isIntegral(b)) return Typing::leaf(nodekind_t::INT);
        if (isNumber(a) && isNumber(b)) return Typing::leaf(nodekind_t::DOUBLE);
        return Typing::none();

    case nodekind_t::MOD:
    case nodekind_t::BIT_AND:
    case nodekind_t::BIT_OR:
    case nodekind_t::BIT_XOR:
    case nodekind_t::BIT_LSHIFT:
    case nodekind_t::BIT_RSHIFT:
        // There is no line for doubles here, so 5.5 % 2 is refused.
        if (isIntegral(a) && isIntegral(b)) return Typing::leaf(nodekind_t::INT);
        return Typing::none();

    case nodekind_t::UNARY_MINUS:
        if (isIntegral(a)) return Typing::leaf(nodekind_t::INT);
        if (isNumber(a)) return Typing::leaf(nodekind_t::DOUBLE);
        return Typing::none();

    case nodekind_t::RATE:
        // Anything else ends in NoType, for which typeErrorMessage has a wording of its own that
        // names the operand.
        if (isCost(a) || isClock(a)) return Typing::leaf(nodekind_t::RATE);
        return Typing::none();

    case nodekind_t::FRACTION:
        if (isIntegral(a) && isIntegral(b)) return Typing::leaf(nodekind_t::FRACTION);
        return Typing::none();

    default: return Typing::none();
    }
}

// Types a connective by the strongest class that its operands share. The class decides where the
// result may be used, so moving a line up or down changes which labels of a model are accepted.
TypeChecker::Typing TypeChecker::typeLogical(const expression_t& expr)
{
    const expression_t a = expr.getSub(0);
    const expression_t b = expr.getSub(1);

    switch (expr.getKind()) {
    case nodekind_t::AND:
        if (isIntegral(a) && isIntegral(b)) return Typing::leaf(nodekind_t::BOOL);
        // Two upper bounds such as x <= 5 && y <= 3 stay an INVARIANT; with a rate condition on
        // one side, as in x <= 5 && x' == 0, the next line makes it a RATE_INVARIANT.
        if (isInvariant(a) && isInvariant(b)) return Typing::leaf(nodekind_t::INVARIANT);
        if (isInvariantOrRateInvariant(a) && isInvariantOrRateInvariant(b))
            return Typing::leaf(nodekind_t::RATE_INVARIANT);
        if (isGuard(a) && isGuard(b)) return Typing::leaf(nodekind_t::GUARD);
        if (isConstraint(a) && isConstraint(b)) return Typing::leaf(nodekind_t::CONSTRAINT);
        // AND is the one connective with a line for state properties; under OR, XOR and NOT an
        // operand that is no more than a formula is refused.
        if (isFormula(a) && isFormula(b)) return Typing::leaf(nodekind_t::FORMULA);
        return Typing::none();

    case nodekind_t::OR:
        if (isIntegral(a) && isIntegral(b)) return Typing::leaf(nodekind_t::BOOL);
        // A disjunction keeps the class of its clock side when the other side is integral, because
        // that side merely switches the clock condition on or off. Two clock sides, as in x <= 5
        // || y <= 3, can describe a set that is not convex, so the best they can get is
        // CONSTRAINT.
        if (eitherWay(a, b, isIntegral, isInvariant)) return Typing::leaf(nodekind_t::INVARIANT);
        if (eitherWay(a, b, isIntegral, isInvariantOrRateInvariant))
            return Typing::leaf(nodekind_t::RATE_INVARIANT);
        if (eitherWay(a, b, isIntegral, isGuard)) return Typing::leaf(nodekind_t::GUARD);
        if (isConstraint(a) && isConstraint(b)) return Typing::leaf(nodekind_t::CONSTRAINT);
        return Typing::none();

    case nodekind_t::XOR:
        // Exclusive or would need the negation of a clock condition as well, so it is limited to
        // integral operands.
        if (isIntegral(a) && isIntegral(b)) return Typing::leaf(nodekind_t::BOOL);
        return Typing::none();

    case nodekind_t::NOT:
        if (isIntegral(a)) return Typing::leaf(nodekind_t::BOOL);
        // The operand's narrower class is lost on purpose: the negation of a conjunction of clock
        // bounds is a disjunction, which is in general neither an invariant nor a guard.
        if (isConstraint(a)) return Typing::leaf(nodekind_t::CONSTRAINT);
        return Typing::none();

    default: return Typing::none();
    }
}

// Orderings are settled first and return; what follows the first block deals with == and != alone.
TypeChecker::Typing TypeChecker::typeComparison(const expression_t& expr)
{
    const nodekind_t kind = expr.getKind();
    const expression_t a = expr.getSub(0);
    const expression_t b = expr.getSub(1);

    if (kind != nodekind_t::EQ && kind != nodekind_t::NEQ) {
        if (isIntegral(a) && isIntegral(b)) return Typing::leaf(nodekind_t::BOOL);
        // Bounds on clocks may be doubles here, so x < 2.5 is an invariant. The line has to stand
        // before the test for two numbers, which gives a plain BOOL.
        if ((isClock(a) && isClock(b)) || eitherWay(a, b, isClock, isIntegerOrDouble) ||
            eitherWay(a, b, isDiff, isIntegerOrDouble))
            return Typing::leaf(nodekind_t::INVARIANT);
        if (isNumber(a) && isNumber(b)) return Typing::leaf(nodekind_t::BOOL);
        return Typing::none();
    }

    // Stands before the other lines so that the user gets the message that names the cause. It
    // works in both directions and for both operators: x == true and false != x end here.
    if (eitherWay(a, b, isBoolean, isConditionWithoutValue)) {
        reportTypeError(*system, expr, comparedWithBoolean);
        return Typing::failed();
    }
    if (kind == nodekind_t::EQ) {
        // A clock or a difference is compared with integers here, not with doubles as in the
        // orderings: x == 3 and x - y == 3 are guards.
        if ((isClock(a) && isClock(b)) || eitherWay(a, b, isClock, isInteger) ||
            eitherWay(a, b, isDiff, isInteger))
            return Typing::leaf(nodekind_t::GUARD);
        if (areEqCompatible(typeOf(a), typeOf(b))) return Typing::leaf(nodekind_t::BOOL);
        // The form in which a model sets the rate of a clock, as in x' == 2. The branch for != has
        // no counterpart.
        if (eitherWay(a, b, isRate, isNumber)) return Typing::leaf(nodekind_t::RATE_INVARIANT);
    } else {
        if (areEqCompatible(typeOf(a), typeOf(b))) return Typing::leaf(nodekind_t::BOOL);
        // x != 3 holds on two separate ranges, below 3 and above 3, which no single zone
        // describes, so it is a CONSTRAINT and not a GUARD.
        if (eitherWay(a, b, isClock, isInteger) || eitherWay(a, b, isDiff, isInteger))
            return Typing::leaf(nodekind_t::CONSTRAINT);
    }
    // Catches the number pairs that areEqCompatible refused.
    if (isNumber(a) && isNumber(b)) return Typing::leaf(nodekind_t::BOOL);
    return Typing::none();
}

// An assignment takes the type of its left side, so it can be used as an operand itself. Plain and
// most compound assignments leave the switch for the shared test of the left side at the end; +=
// and the increments return from their own cases.
TypeChecker::Typing TypeChecker::typeAssignment(const expression_t& expr)
{
    const nodekind_t kind = expr.getKind();
    const expression_t a = expr.getSub(0);
    const expression_t b = expr.getSub(1);

    switch (kind) {
    case nodekind_t::ASSIGN:
        // Types are compared before the left side is tested for being modifiable, and the first
        // failure ends the rule, so an assignment with both faults gets this message alone.
        if (!areAssignmentCompatible(typeOf(a), typeOf(b), false)) {
            reportTypeError(*system, expr, "$Incompatible_types");
            return Typing::failed();
        }
        break;

    case nodekind_t::ASSIGN_PLUS:
        // Reported, yet typed: the update goes on to be checked as a whole.
        if ((isInteger(a) || isCost(a)) && isIntegral(b)) {
            // Tested here because this case returns before the shared test below. It has a case of
            // its own since += also accepts a cost on the left, which the other compound operators
            // do not.
            if (!isModifiableLValue(a))
                reportTypeError(*system, a, "$Left_hand_side_value_expected");
        } else {
            reportTypeError(*system, expr,
                            "$Increment_operator_can_only_be_used_for_integers_and_cost_"
                            "variables");
        }
        return Typing::typed(typeOf(a));

    case nodekind_t::POST_INCREMENT:
    case nodekind_t::PRE_INCREMENT:
    case nodekind_t::POST_DECREMENT:
    case nodekind_t::PRE_DECREMENT:
        // The place of the message tells the two faults apart: a value that cannot be modified is
        // reported at the operand, a wrong type at the whole expression.
        if (!isModifiableLValue(a)) {
            reportTypeError(*system, a, "$Left_hand_side_value_expected");
            return Typing::failed();
        }
        if (!isInteger(a)) {
            reportTypeError(*system, expr, "$Integer_expected");
            return Typing::failed();
        }
        // The result is a plain INT, whatever range the variable was declared with.
        return Typing::leaf(nodekind_t::INT);

    default: // the compound assignments other than +=
        // With a double d, d *= 2 is refused, while d = d * 2 goes through the case for plain
        // assignment.
        if (!isIntegral(a) || !isIntegral(b)) {
            reportTypeError(*system, expr,
                            "$Non-integer_types_must_use_regular_assignment_operator");
            return Typing::failed();
        }
        break;
    }
    // Reached by = and by the compound assignments other than +=, once their types have fitted.
    if (!isModifiableLValue(a)) {
        reportTypeError(*system, a, "$Left_hand_side_value_expected");
        return Typing::failed();
    }
    return Typing::typed(a.getType());
}

TypeChecker::Typing TypeChecker::typeInlineIf(const expression_t& expr)
{
    const expression_t condition = expr.getSub(0);
    const expression_t then = expr.getSub(1);
    // The condition has to be integral; a clock constraint has no value by which one branch could
    // be picked.
    if (!isIntegral(condition)) {
        reportTypeError(*system, expr, "$First_argument_of_inline_if_must_be_an_integer");
        return Typing::failed();
    }
    if (!areInlineIfCompatible(typeOf(then), typeOf(expr.getSub(2)))) {
        reportTypeError(*system, expr, "$Incompatible_arguments_to_inline_if");
        return Typing::failed();
    }
    // The branches were found compatible, though not necessarily identical; the first one lends
    // its type to the whole.
    return Typing::typed(then.getType());
}

TypeChecker::Typing TypeChecker::typeComma(const expression_t& expr)
{
    const expression_t a = expr.getSub(0);
    const expression_t b = expr.getSub(1);
    // Void is let through on either side so that calls of functions without a result can be
    // chained.
    if (!isValueType(typeOf(a)) && !isVoid(a)) {
        reportTypeError(*system, a, "$Incompatible_type_for_comma_expression");
        return Typing::failed();
    }
    if (!isValueType(typeOf(b)) && !isVoid(b)) {
        reportTypeError(*system, b, "$Incompatible_type_for_comma_expression");
        return Typing::failed();
    }
    // The left value is thrown away, so the left side is pointless unless it writes something. The
    // right side is not tested because its value is the result: in "i, j = 1" the warning is at i.
    warnIfNoEffect(a);
    return Typing::typed(b.getType());
}

TypeChecker::Typing TypeChecker::typeDynamic(const expression_t& expr)
{
    switch (expr.getKind()) {
    case nodekind_t::SUM_DYNAMIC: {
        // The body is operand 2 in these three kinds.
        const expression_t body = expr.getSub(2);
        // The instances' clocks have no one value to add in a zone, and the
        // code of a sum reads an integer cell where a clock is.
        if (isClock(body) || isDiff(body)) {
            reportTypeError(*system, expr,
                            "A sum over a dynamic template adds integers, doubles and "
                            "conditions only, not clock values");
            return Typing::failed();
        }
        // The sum has the type of the body.
        if (isIntegral(body) || isRealValued(body)) return Typing::typed(body.getType());
        if (isGuard(body)) return Typing::leaf(nodekind_t::DYNAMIC_SUM_TYPE);
        reportTypeError(*system, expr,
                        "A sum can only  be made over integer, double, invariant or "
                        "guard expressions.");
        return Typing::failed();
    }

    case nodekind_t::FORALL_DYNAMIC:
    case nodekind_t::EXISTS_DYNAMIC: {
        // The body is tested for each instance; a value that is not a
        // condition (a double, a clock) has no truth to test.
        const expression_t body = expr.getSub(2);
        if (!isConstraint(body)) {
            reportTypeError(*system, body, "$Boolean_expected");
            return Typing::failed();
        }
        // The test of the body is the whole rule; the type is the one the builder set.
        return Typing::kept();
    }

    case nodekind_t::EXIT:
        // Relies on enterTemplate and leaveTemplate. Outside the walk of a template, as in the
        // system-wide updates typed by the constructor, the pointer is null and exit is refused.
        if (currentTemplate == nullptr || !currentTemplate->isDynamic) {
            reportTypeError(*system, expr,
                            "Exit can only be used in templates declared as dynamic");
            return Typing::failed();
        }
        return Typing::leaf(nodekind_t::INT);

    case nodekind_t::NUMOF:
    default: {
        const expression_t templateName = expr.getSub(0);
        const symref_t symbol = templateName.empty() ? symref_t() : templateName.getSymbol();
        // The template is looked up by name. Being declared as dynamic is enough to be counted;
        // typeSpawn also asks for a definition.
        if (system->getDynamicTemplate(nameOf(symbol)) == nullptr) {
            reportTypeError(*system, expr, "Not a dynamic template");
            return Typing::failed();
        }
        return Typing::leaf(nodekind_t::INT);
    }
    }
}

// FORALL acts as a conjunction over the values of the bound variable and EXISTS as a disjunction,
// which is why their lists of classes differ.
TypeChecker::Typing TypeChecker::typeQuantifier(expression_t& expr)
{
    const expression_t variable = expr.getSub(0);
    const expression_t body = expr.getSub(1);
    const symref_t bound = variable.empty() ? symref_t() : variable.getSymbol();
    // The bound variable's type obeys the rules of a variable declaration. An error in it is
    // recorded and does not end the rule, since the body can be judged without it.
    if (!bound.empty()) checkType(bound.getType(), false, false);

    // Stays unknown when the body is refused; the last line of the method reads this as failure.
    type_t type;
    switch (expr.getKind()) {
    case nodekind_t::FORALL:
        // The classes run from narrow to wide as under AND, so a body x[i] <= 5 keeps the whole an
        // INVARIANT.
        if (isIntegral(body))
            type = fresh(nodekind_t::BOOL);
        else if (isInvariant(body))
            type = fresh(nodekind_t::INVARIANT);
        else if (isInvariantOrRateInvariant(body))
            type = fresh(nodekind_t::RATE_INVARIANT);
        else if (isGuard(body))
            type = fresh(nodekind_t::GUARD);
        else if (isConstraint(body))
            type = fresh(nodekind_t::CONSTRAINT);
        else
            reportTypeError(*system, body, "$Boolean_expected");
        break;
    case nodekind_t::EXISTS:
        // Invariants and guards are not kept apart here: under EXISTS a clock condition is at best
        // a CONSTRAINT, for the same reason as two clock sides of OR.
        if (isIntegral(body))
            type = fresh(nodekind_t::BOOL);
        else if (isConstraint(body))
            type = fresh(nodekind_t::CONSTRAINT);
        else
            reportTypeError(*system, body, "$Boolean_expected");
        break;
    default: // sum
        // Integral bodies are tested first so that a sum of integers is an INT and not a DOUBLE.
        if (isIntegral(body))
            type = fresh(nodekind_t::INT);
        else if (isNumber(body))
            type = fresh(nodekind_t::DOUBLE);
        else
            reportTypeError(*system, body, "$Number_expected");
        break;
    }
    // Made apart from the choice of the type and without effect on it, so a body can be reported
    // for its class and for its side effects.
    if (!body.empty() && body.writesAnyVariable())
        reportTypeError(*system, body, "$Expression_must_be_side-effect_free");
    return type.isUnknown() ? Typing::none() : Typing::typed(type);
}

// Sorts the kind into a group by operand count and operand class; the group fixes the result type.
// Operands are asked for by position, so each kind has to be in the group that matches its number
// of operands.
TypeChecker::Typing TypeChecker::typeBuiltin(expression_t& expr)
{
    const nodekind_t kind = expr.getKind();
    // Each operand test reports at its operand and ends the rule.
    auto number = [&](uint32_t i) {
        if (isNumber(expr.getSub(i))) return true;
        reportTypeError(*system, expr.getSub(i), "$Number_expected");
        return false;
    };
    auto integral = [&](uint32_t i) {
        if (isIntegral(expr.getSub(i))) return true;
        reportTypeError(*system, expr.getSub(i), "$Integer_expected");
        return false;
    };

    if (kind == nodekind_t::ABS || kind == nodekind_t::FPCLASSIFY)
        return integral(0) ? Typing::leaf(nodekind_t::INT) : Typing::failed();
    if (isBuiltinOfNumber(kind))
        return number(0) ? Typing::leaf(nodekind_t::DOUBLE) : Typing::failed();
    // The operands are tested from the last to the first and && stops at the first misfit, so a
    // call with two wrong operands is reported at its second one only.
    if (isBuiltinOfTwoNumbers(kind))
        return number(1) && number(0) ? Typing::leaf(nodekind_t::DOUBLE) : Typing::failed();
    if (kind == nodekind_t::FMA || kind == nodekind_t::RANDOM_TRI)
        return number(2) && number(1) && number(0) ? Typing::leaf(nodekind_t::DOUBLE)
                                                   : Typing::failed();
    // These turn a number into an integer, so the result can be used where an integral value is
    // required.
    if (kind == nodekind_t::FINT || kind == nodekind_t::ILOGB)
        return number(0) ? Typing::leaf(nodekind_t::INT) : Typing::failed();
    // The exponent, operand 1, has to be integral; the scaled operand may be any number.
    if (kind == nodekind_t::LDEXP)
        return integral(1) && number(0) ? Typing::leaf(nodekind_t::DOUBLE) : Typing::failed();
    if (isClassifier(kind)) return number(0) ? Typing::leaf(nodekind_t::BOOL) : Typing::failed();
    // A kind of the builtin stretch that is in none of the groups above.
    return Typing::kept();
}

// The size of an array is itself a type, a range over integers or a scalar set, and the index has
// to be of the matching sort. The result is the element type, so a[i][j] works by applying the
// rule twice.
TypeChecker::Typing TypeChecker::typeSubscript(expression_t& expr)
{
    const expression_t array = expr.getSub(0);
    const expression_t index = expr.getSub(1);
    const type_t arrayType = typeOf(array);
    if (!arrayType.is(nodekind_t::ARRAY)) {
        reportTypeError(*system, array, "$Array_expected");
        return Typing::failed();
    }
    const type_t element = arrayType.getSub();
    const type_t size = arrayType.getArraySize();
    const type_t indexType = typeOf(index);
    // Compares sorts, not values: whether the index lies within the range is not looked at here.
    if (size.is(nodekind_t::INT) && indexType.isIntegral()) return Typing::typed(element);
    if (size.is(nodekind_t::SCALAR) && indexType.is(nodekind_t::SCALAR)) {
        // Two scalar sets are distinct types even when they have the same size, so an index from
        // another set is refused.
        if (!isSameScalarType(size, indexType)) {
            reportTypeError(*system, index, "$Incompatible_type");
            return Typing::failed();
        }
        return Typing::typed(element);
    }
    // Reported, yet typed: the element type is known whatever the index.
    reportTypeError(*system, index, "$Incompatible_type");
    return Typing::typed(element);
}

TypeChecker::Typing TypeChecker::typeCall(expression_t& expr)
{
    // The callee's type lists the return type and then one type per
    // parameter; the builder has reported calls that do not match it.
    const type_t function = typeOf(expr.getSub(0)).unwrap();
    const uint32_t operands = expr.getSize();
    // Operand 0 is the callee, which takes the place of the return type in the count: a function
    // of two parameters has a type of size 3, and a call of it has 3 operands. The equality also
    // keeps function.get(i) in range below.
    if (function.getKind() != nodekind_t::FUNCTION || function.size() != operands)
        return Typing::none();
    bool passed = true;
    // Goes on after a misfit so that each unfit argument gets its own report.
    for (uint32_t i = 1; i < operands; ++i)
        if (!checkParameterCompatible(function.get(i), expr.getSub(i))) passed = false;
    // The type that the builder gave the call is left as it is.
    return passed ? Typing::kept() : Typing::failed();
}

TypeChecker::Typing TypeChecker::typeSpawn(expression_t& expr)
{
    const expression_t name = expr.getSub(0);
    // A missing name or symbol is looked up as an empty name, and a failed lookup is reported just
    // below.
    tmpldecl_t* templ =
        system->getDynamicTemplate(nameOf(name.empty() ? symref_t() : name.getSymbol()));
    if (templ == nullptr) {
        reportTypeError(*system, expr, "Appears as an attempt to spawn a non-dynamic template");
        return Typing::failed();
    }
    // A template without parameters may have an empty scope, which is not asked for its size.
    const uint32_t parameters = templ->parameters.empty() ? 0 : templ->parameters.getSize();
    // Operand 0 is the template's name, so two parameters call for 3 operands. This has to come
    // before the loop, which reads operand i + 1 for each parameter.
    if (parameters + 1 != expr.getSize()) {
        reportTypeError(*system, expr, "Wrong number of arguments");
        return Typing::failed();
    }
    for (uint32_t i = 0; i < parameters; ++i) {
        // Unlike typeCall, this stops at the first argument that does not fit.
        if (!checkParameterCompatible(templ->parameters.getSymbol(i).getType(), expr.getSub(i + 1)))
            return Typing::failed();
    }
    // A declaration gives the parameters, so the arguments could be checked so far, but an
    // instance needs a body to run.
    if (!templ->isDefined) {
        reportTypeError(*system, expr, "Template is only declared - not defined");
        return Typing::failed();
    }
    // A spawn counts as an integer expression, so it can stand where a value is expected.
    return Typing::leaf(nodekind_t::INT);
}

} // namespace VORN
