#pragma once

// The type relations and expression classes of the modelling language.
//
// These are pure questions about types and typed expressions: they report
// nothing and keep no state. The type checker builds its typing rules and
// its declaration checks on them (and offers them as its own members); other
// stages that need the same answers about a checked document (the compiler,
// the property builder) can ask them without a checker.
//
// The expression classes read the type that the type checker has given an
// expression, so they are meaningful only after it typed successfully. Every
// function accepts the empty expression and the null type: they belong to
// no class and are related to nothing.

#include "modellib/expression.h"
#include "modellib/type.h"

namespace VORN::typing {

// ---- type relations --------------------------------------------------------

// Type equivalence: ints with equal bounds (compared as expressions, not as
// values), bools, clocks, channels with matching urgency and broadcast
// prefixes, structs field by field, arrays with equal index types and
// equivalent elements, identical scalar sets, doubles.
bool areEquivalent(const type_t& t1, const type_t& t2);

// Identity of scalar-set types: only the same declared name (or the same
// anonymous declaration) denotes the same scalar set.
bool isSameScalarType(const type_t& t1, const type_t& t2);

// Whether a value of type value may be stored into target. In initialiser
// mode a clock accepts a double and a double also an integral value; out of
// it, clocks and doubles take any integral, double or clock value.
bool areAssignmentCompatible(const type_t& target, const type_t& value, bool initialiser);

// The branches of an inline if.
bool areInlineIfCompatible(const type_t& t1, const type_t& t2);

// The operands of == and != .
bool areEqCompatible(const type_t& t1, const type_t& t2);

// Whether the argument may be passed for a parameter of that type.
bool isParameterCompatible(const type_t& parameter, const expression_t& argument);

// Whether the expression denotes something that may be assigned to.
bool isModifiableLValue(const expression_t& expr);

// Whether values of the type can be assigned: clocks, ints, doubles, bools,
// scalar sets, costs, and arrays and structs made of them.
bool isValueType(const type_t& type);

// Whether a function may return the type: int, double, bool and scalar
// sets, possibly ranged or named, and structs of such; no prefixed type.
bool isValidReturnType(const type_t& type);

// ---- expression classes ----------------------------------------------------

bool isIntegral(const expression_t& expr);        // int, bool, process variable
bool isInteger(const expression_t& expr);         // int only
bool isIntegerOrDouble(const expression_t& expr); // int or double
bool isClock(const expression_t& expr);
bool isCost(const expression_t& expr);
bool isDiff(const expression_t& expr); // clock difference
bool isVoid(const expression_t& expr);
bool isDouble(const expression_t& expr);
bool isRate(const expression_t& expr);       // x'
bool isRealValued(const expression_t& expr); // double, clock, clock difference
bool isNumber(const expression_t& expr);     // integral or real-valued
bool isInvariant(const expression_t& expr);  // invariant or integral
bool isInvariantOrRateInvariant(const expression_t& expr);
bool isGuard(const expression_t& expr);      // guard or invariant
bool isConstraint(const expression_t& expr); // constraint or guard
bool isFormula(const expression_t& expr);    // formula or constraint

// ---- clock bounds ------------------------------------------------------------

// Whether the expression holds, anywhere, a strict lower bound c < x or
// x > c of a bare clock x by an integral c.
bool hasStrictLowerClockBound(const expression_t& expr);

// Likewise for a strict upper bound x < c or c > x.
bool hasStrictUpperClockBound(const expression_t& expr);

} // namespace VORN::typing
