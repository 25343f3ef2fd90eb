/*
 * Answers yes-or-no questions about types and expressions by walking their trees recursively. The
 * base relation is areEquivalent, which picks a comparison by kind; its record and array helpers
 * call back into it for fields and elements. The assignment, inline-if and equality relations
 * accept further pairs, such as two integrals, and otherwise fall back on it. Parameter passing
 * also asks whether the argument is a modifiable lvalue. The expression classes look at an
 * expression through typeOf, and the clock-bound searches apply two of those classes to the
 * operands of comparisons.
 */
#include "modellib/typerelations.h"

namespace VORN::typing {

namespace {

// The type an expression carries; the null type for the empty expression,
// so that a missing operand simply belongs to no class.
type_t typeOf(const expression_t& expr) { return expr.empty() ? type_t() : expr.getType(); }

// Both bounds of two ranges are the same expressions.
bool sameBounds(const type_t& t1, const type_t& t2)
{
    // A bound written N and a bound written 5 differ here even where N equals 5, because nothing
    // is evaluated.
    const auto [lower1, upper1] = t1.getRange();
    const auto [lower2, upper2] = t2.getRange();
    return lower1.equal(lower2) && upper1.equal(upper2);
}

// isSameScalarType peels these kinds off either side, so they do not affect which scalar set a
// type denotes. LABEL is not among them, because there the name is part of the identity.
bool isScalarIdentityWrapper(nodekind_t kind)
{
    return kind == nodekind_t::REF || kind == nodekind_t::CONSTANT || kind == nodekind_t::META;
}

// Urgency is decided before broadcast: an urgent and a non-urgent channel never match, and the
// broadcast prefix is compared only when neither is urgent. The relation is symmetric, unlike the
// channel rule in isParameterCompatible.
bool sameChannelKind(const type_t& t1, const type_t& t2)
{
    const bool urgent1 = t1.is(nodekind_t::URGENT);
    const bool urgent2 = t2.is(nodekind_t::URGENT);
    if (urgent1 && urgent2) return true;
    if (urgent1 || urgent2) return false;
    return t1.is(nodekind_t::BROADCAST) == t2.is(nodekind_t::BROADCAST);
}

// Fields are matched by position, so both label and order count: {int a; bool b} against {bool b;
// int a} fails at i = 0. Comparing the counts first keeps i within the fields of t2 as well.
bool sameRecordShape(const type_t& t1, const type_t& t2)
{
    const uint32_t n = t1.fieldCount();
    if (n != t2.fieldCount()) return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (t1.fieldLabel(i) != t2.fieldLabel(i)) return false;
        if (!areEquivalent(t1.getSub(i), t2.getSub(i))) return false;
    }
    return true;
}

// The index types must be of the same sort, both integer or both scalar; a mix falls through to
// false. Integer indices go straight to sameBounds, as areEquivalent would accept them without
// comparing bounds if one had no range.
bool sameArrayShape(const type_t& t1, const type_t& t2)
{
    const type_t size1 = t1.getArraySize();
    const type_t size2 = t2.getArraySize();
    if (size1.is(nodekind_t::INT) && size2.is(nodekind_t::INT))
        return sameBounds(size1, size2) && areEquivalent(t1.getSub(), t2.getSub());
    if (size1.is(nodekind_t::SCALAR) && size2.is(nodekind_t::SCALAR))
        return isSameScalarType(size1, size2) && areEquivalent(t1.getSub(), t2.getSub());
    return false;
}

bool isStrictLowerBound(const expression_t& e)
{
    // A node with fewer than two operands must leave before getSub(1) is reached.
    if (e.getSize() < 2) return false;
    const expression_t a = e.getSub(0);
    const expression_t b = e.getSub(1);
    switch (e.getKind()) {
    case nodekind_t::LT: return isIntegral(a) && isClock(b); // c < x
    case nodekind_t::GT: return isClock(a) && isIntegral(b); // x > c
    default: return false;
    }
}

// Mirrors isStrictLowerBound with the operand roles swapped: x < 5 passes here and fails there.
// Non-strict comparisons end in the default branch, and a difference such as x - y is no bare
// clock, so x - y < 5 does not count.
bool isStrictUpperBound(const expression_t& e)
{
    if (e.getSize() < 2) return false;
    const expression_t a = e.getSub(0);
    const expression_t b = e.getSub(1);
    switch (e.getKind()) {
    case nodekind_t::LT: return isClock(a) && isIntegral(b); // x < c
    case nodekind_t::GT: return isIntegral(a) && isClock(b); // c > x
    default: return false;
    }
}

// Operands first, in operand order, then the node itself.
template <class NodeTest>
bool anyNode(const expression_t& expr, NodeTest test)
{
    // Ends the recursion at a missing operand and ensures that test is handed only non-empty
    // nodes.
    if (expr.empty()) return false;
    const uint32_t n = expr.getSize();
    for (uint32_t i = 0; i < n; ++i)
        if (anyNode(expr.getSub(i), test)) return true;
    return test(expr);
}

} // namespace

// ---- type relations --------------------------------------------------------

bool areEquivalent(const type_t& t1, const type_t& t2)
{
    // Bounds matter only if both sides have a range, so a plain int is equivalent to a ranged one.
    // The relation is therefore not transitive: two different ranges each match plain int but not
    // each other.
    if (t1.is(nodekind_t::INT) && t2.is(nodekind_t::INT)) {
        if (t1.is(nodekind_t::RANGE) && t2.is(nodekind_t::RANGE)) return sameBounds(t1, t2);
        return true;
    }
    if (t1.is(nodekind_t::BOOL) && t2.is(nodekind_t::BOOL)) return true;
    if (t1.is(nodekind_t::CLOCK) && t2.is(nodekind_t::CLOCK)) return true;
    if (t1.is(nodekind_t::CHANNEL) && t2.is(nodekind_t::CHANNEL)) return sameChannelKind(t1, t2);
    if (t1.is(nodekind_t::RECORD) && t2.is(nodekind_t::RECORD)) return sameRecordShape(t1, t2);
    if (t1.is(nodekind_t::ARRAY) && t2.is(nodekind_t::ARRAY)) return sameArrayShape(t1, t2);
    if (t1.is(nodekind_t::SCALAR) && t2.is(nodekind_t::SCALAR)) return isSameScalarType(t1, t2);
    if (t1.is(nodekind_t::DOUBLE)) return t2.is(nodekind_t::DOUBLE);
    // A kind without a branch above, such as COST, is not equivalent even to itself.
    return false;
}

bool isSameScalarType(const type_t& t1, const type_t& t2)
{
    const nodekind_t k1 = t1.getKind();
    const nodekind_t k2 = t2.getKind();
    // One wrapper is removed per call. For CONSTANT over LABEL S against LABEL S, the first call
    // drops CONSTANT, the second compares the labels, and the third goes on below them.
    if (isScalarIdentityWrapper(k1) && t1.size() > 0) return isSameScalarType(t1.get(0), t2);
    if (isScalarIdentityWrapper(k2) && t2.size() > 0) return isSameScalarType(t1, t2.get(0));
    if (k1 == nodekind_t::LABEL && k2 == nodekind_t::LABEL)
        return t1.getLabel(0) == t2.getLabel(0) && isSameScalarType(t1.get(0), t2.get(0));
    // Bare SCALAR nodes hold nothing more to compare; the labels and bounds met on the way down
    // have already told different sets apart.
    if (k1 == nodekind_t::SCALAR && k2 == nodekind_t::SCALAR) return true;
    if (k1 == nodekind_t::RANGE && k2 == nodekind_t::RANGE)
        return isSameScalarType(t1.get(0), t2.get(0)) && sameBounds(t1, t2);
    return false;
}

bool areAssignmentCompatible(const type_t& target, const type_t& value, bool initialiser)
{
    // The two modes differ in more than strictness: a double takes a clock value only outside
    // initialiser mode, since the initialiser branch has no such case and the tests after it do
    // not admit the pair.
    if (!initialiser) {
        if ((target.is(nodekind_t::CLOCK) || target.is(nodekind_t::DOUBLE)) &&
            (value.isIntegral() || value.is(nodekind_t::DOUBLE) || value.is(nodekind_t::CLOCK)))
            return true;
    } else {
        if (target.is(nodekind_t::CLOCK) && value.is(nodekind_t::DOUBLE)) return true;
        // A double variable may start from an integer value (double d = 1;)
        // just as it may be assigned one.
        if (target.is(nodekind_t::DOUBLE) && value.isIntegral()) return true;
    }
    // Applies in both modes and ignores ranges, so an int[0,5] target accepts an int[0,10] value
    // that areEquivalent would refuse.
    if (target.isIntegral() && value.isIntegral()) return true;
    return areEquivalent(target, value);
}

// Two integral branches need not agree in kind or range: a bool and an int[0,3] go together.
bool areInlineIfCompatible(const type_t& t1, const type_t& t2)
{
    return (t1.isIntegral() && t2.isIntegral()) || areEquivalent(t1, t2);
}

bool areEqCompatible(const type_t& t1, const type_t& t2)
{
    if (t1.isIntegral() && t2.isIntegral()) return true;
    if (t1.is(nodekind_t::PROCESSVAR) && t2.is(nodekind_t::PROCESSVAR)) return true;
    return areEquivalent(t1, t2);
}

bool isParameterCompatible(const type_t& parameter, const expression_t& argument)
{
    const type_t argumentType = typeOf(argument);
    const bool lvalue = isModifiableLValue(argument);
    const bool reference = parameter.is(nodekind_t::REF);
    // A non-constant reference can write back, so it needs something that can be written to. A
    // constant reference goes on and may still take a plain value.
    if (reference && !parameter.isConstant() && !lvalue) return false;
    if (parameter.is(nodekind_t::CHANNEL) && argumentType.is(nodekind_t::CHANNEL)) {
        // Channels are settled before the equivalence test below, which would demand the same
        // kind. An urgent parameter takes any channel, a broadcast one any that is not urgent, and
        // a plain one only plain channels.
        if (parameter.is(nodekind_t::URGENT)) return true;
        if (parameter.is(nodekind_t::BROADCAST)) return !argumentType.is(nodekind_t::URGENT);
        return !argumentType.is(nodekind_t::URGENT) && !argumentType.is(nodekind_t::BROADCAST);
    }
    // A reference bound to an lvalue gets no conversion: an int variable fits a double parameter
    // by value but not by reference.
    if (reference && lvalue) return areEquivalent(argumentType, parameter);
    return areAssignmentCompatible(parameter, argumentType, false);
}

bool isModifiableLValue(const expression_t& expr)
{
    if (expr.empty()) return false;
    const nodekind_t kind = expr.getKind();
    if (kindIn(kind, nodekind_t::ASSIGN, nodekind_t::ASSIGN_RSHIFT)) return true;
    switch (kind) {
    case nodekind_t::PRE_INCREMENT:
    case nodekind_t::PRE_DECREMENT: return true;
    case nodekind_t::IDENTIFIER: return expr.getType().isNonConstant();
    // An element can be assigned to exactly when the array it is taken from can; the index plays
    // no part.
    case nodekind_t::ARRAY: return isModifiableLValue(expr.getSub(0));
    case nodekind_t::DOT: {
        // The members of a process are read-only from outside.
        const expression_t operand = expr.getSub(0);
        if (typeOf(operand).is(nodekind_t::PROCESS)) return false;
        return isModifiableLValue(operand);
    }
    case nodekind_t::INLINE_IF: {
        const expression_t b = expr.getSub(1);
        const expression_t c = expr.getSub(2);
        // Either branch may become the target, so both must be modifiable, and of equivalent types
        // so that the target's type does not depend on the condition.
        return isModifiableLValue(b) && isModifiableLValue(c) &&
               areEquivalent(typeOf(b), typeOf(c));
    }
    // The value of a comma expression is its second operand, so only that one decides.
    case nodekind_t::COMMA: return isModifiableLValue(expr.getSub(1));
    default: return false;
    }
}

bool isValueType(const type_t& type)
{
    switch (type.getKind()) {
    case nodekind_t::CLOCK:
    case nodekind_t::INT:
    case nodekind_t::DOUBLE:
    case nodekind_t::BOOL:
    case nodekind_t::SCALAR:
    case nodekind_t::COST: return true;
    case nodekind_t::ARRAY: return isValueType(type.get(0));
    case nodekind_t::RECORD:
        // One unsuitable field rules out the whole record; a record without fields passes.
        for (uint32_t i = 0; i < type.size(); ++i)
            if (!isValueType(type.get(i))) return false;
        return true;
    // Any other kind with a child, such as RANGE or LABEL, is looked through to its first child;
    // one without children is refused.
    default: return type.size() > 0 && isValueType(type.get(0));
    }
}

bool isValidReturnType(const type_t& type)
{
    switch (type.getKind()) {
    case nodekind_t::INT:
    case nodekind_t::DOUBLE:
    case nodekind_t::BOOL:
    case nodekind_t::SCALAR: return true;
    // Only these two wrappers are looked through. Prefixes such as CONSTANT or REF reach the
    // default branch, and so do arrays and clocks, also when they occur as record fields.
    case nodekind_t::RANGE:
    case nodekind_t::LABEL: return isValidReturnType(type.get(0));
    case nodekind_t::RECORD:
        for (uint32_t i = 0; i < type.size(); ++i)
            if (!isValidReturnType(type.get(i))) return false;
        return true;
    default: return false;
    }
}

// ---- expression classes ----------------------------------------------------

bool isIntegral(const expression_t& expr) { return typeOf(expr).isIntegral(); }
bool isInteger(const expression_t& expr) { return typeOf(expr).is(nodekind_t::INT); }
bool isIntegerOrDouble(const expression_t& expr) { return isInteger(expr) || isDouble(expr); }
bool isClock(const expression_t& expr) { return typeOf(expr).is(nodekind_t::CLOCK); }
bool isCost(const expression_t& expr) { return typeOf(expr).is(nodekind_t::COST); }
bool isDiff(const expression_t& expr) { return typeOf(expr).is(nodekind_t::DIFF); }
bool isVoid(const expression_t& expr) { return typeOf(expr).is(nodekind_t::VOID); }
bool isDouble(const expression_t& expr) { return typeOf(expr).is(nodekind_t::DOUBLE); }
bool isRate(const expression_t& expr) { return typeOf(expr).is(nodekind_t::RATE); }

bool isRealValued(const expression_t& expr)
{
    return isDouble(expr) || isClock(expr) || isDiff(expr);
}

bool isNumber(const expression_t& expr) { return isIntegral(expr) || isRealValued(expr); }
bool isInvariant(const expression_t& expr) { return typeOf(expr).isInvariant(); }

// The rate form is tested separately because it is a type kind of its own.
bool isInvariantOrRateInvariant(const expression_t& expr)
{
    return isInvariant(expr) || typeOf(expr).is(nodekind_t::RATE_INVARIANT);
}

bool isGuard(const expression_t& expr) { return typeOf(expr).isGuard(); }
bool isConstraint(const expression_t& expr) { return typeOf(expr).isConstraint(); }
bool isFormula(const expression_t& expr) { return typeOf(expr).isFormula(); }

// ---- clock bounds ------------------------------------------------------------

bool hasStrictLowerClockBound(const expression_t& expr)
{
    // The position of the comparison is ignored: one under a negation or in one arm of a
    // disjunction counts too.
    return anyNode(expr, isStrictLowerBound);
}

bool hasStrictUpperClockBound(const expression_t& expr)
{
    return anyNode(expr, isStrictUpperBound);
}

} // namespace VORN::typing
