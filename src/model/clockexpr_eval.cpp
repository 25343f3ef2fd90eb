// Evaluation of the clock-constraint expressions: on a symbolic state they
// constrain the federation in place and answer whether anything is left; on
// a concrete state the same calls test the clock values.

#include <cmath>
#include <typeinfo>

#include "base/exceptions.h"
#include "dbm/fed.h"
#include "dbm/scratch.h"
#include "model/clockexpr.h"
#include "model/symbolic_state.h"
#include "model/system.h"

namespace {

bool isPlainConstant(const ExpressionRef& e) { return e && typeid(*e) == typeid(Constant); }

dbm::clockcons_t encode(int32_t i, int32_t j, int32_t bound, bool strict) noexcept
{
    return dbm::clockcons_t{static_cast<uint32_t>(i), static_cast<uint32_t>(j),
                            dbm::makeBound(bound, strict ? dbm::STRICT : dbm::WEAK)};
}

// Whether every clock and bound is a number known at load.
bool allConstant(const std::vector<Constraint>& constraints) noexcept
{
    for (const Constraint& c : constraints) {
        if (!isPlainConstant(c.clockI) || !isPlainConstant(c.clockJ) || !c.constantBound())
            return false;
    }
    return true;
}

// Only for a constraint allConstant accepts.
dbm::clockcons_t encoded(const Constraint& c) noexcept
{
    return encode(static_cast<const Constant&>(*c.clockI).getValue(),
                  static_cast<const Constant&>(*c.clockJ).getValue(), c.constantBoundValue(),
                  c.strict);
}

} // namespace

int32_t SimpleConstraintExpr::evaluate(PublicState* state)
{
    return state->constrain(&constraint, 1) ? 1 : 0;
}

int32_t ClockExpr::evaluate(PublicState* state)
{
    if (cache == first) {
        const bool constant = allConstant(constraints);
        // One constraint, as each copy of a select range has, is kept in
        // the word: a block per copy would cost a size class of its own.
        if (!constant) {
            cache = general;
        } else if (constraints.size() != 1 || !pack(encoded(constraints.front()), cache)) {
            auto* block = new dbm::clockcons_t[constraints.size()];
            for (size_t k = 0; k < constraints.size(); ++k) block[k] = encoded(constraints[k]);
            cache = reinterpret_cast<uintptr_t>(block);
        }
    }
    if (cache == general) {
        const size_t n = constraints.size();
        dbm::ScratchArray<dbm::clockcons_t, 8> list(n);
        for (size_t k = 0; k < n; ++k) {
            const Constraint& c = constraints[k];
            const int32_t i = c.clockI->evaluate(state);
            const int32_t j = c.clockJ->evaluate(state);
            const int32_t bound = c.evaluateBound(state);
            list[k] = encode(i, j, bound, c.strict);
        }
        return state->constrain(list.get(), n) ? 1 : 0;
    }
    if ((cache & 1) != 0) {
        const dbm::clockcons_t one = unpack(cache);
        return state->constrain(&one, 1) ? 1 : 0;
    }
    return state->constrain(
               reinterpret_cast<const dbm::clockcons_t*>(static_cast<uintptr_t>(cache)),
               constraints.size())
               ? 1
               : 0;
}

bool ClockExpr::constantOperands() const { return allConstant(getConstraints()); }

int32_t SelectClockExpr::evaluate(PublicState*) { refuseSharedBounds(); }

int32_t SelectClockExpr::evaluateAt(PublicState* state, int32_t value)
{
    requireCopy(value);
    // Every clock and bound is a number (the compiler shares no other
    // guard), and the slots' bounds are this copy's.
    const size_t n = constraints.size();
    dbm::ScratchArray<dbm::clockcons_t, 8> list(n);
    size_t next = 0;
    for (size_t k = 0; k < n; ++k) {
        const Constraint& c = constraints[k];
        int32_t bound = c.constantBoundValue();
        if (next < slots.size() && slots[next].constraint == k)
            bound = slots[next++].line.at(value);
        list[k] = encode(static_cast<const Constant&>(*c.clockI).getValue(),
                         static_cast<const Constant&>(*c.clockJ).getValue(), bound, c.strict);
    }
    return state->constrain(list.get(), n) ? 1 : 0;
}

bool ClockExpr::appendConstantConstraints(std::vector<dbm::clockcons_t>& out) const
{
    if (!allConstant(getConstraints())) return false;
    for (const Constraint& c : constraints) out.push_back(encoded(c));
    return true;
}

namespace {

// Only a concrete state compares clock values with a floating-point bound; a
// symbolic state, and the decorators that stand for one while a step is
// traced back, accept the constraint whatever the bound. On a model that
// keeps floating-point variables, code run on such a state does not read
// them either, so a bound such as a double variable has no value there: it
// is not asked for.
bool boundUnread(PublicState* state)
{
    if (state->getConcreteState() != nullptr) return false;
    const System* system = state->getSystem();
    return system != nullptr && (system->hasFloatOperations || !system->fpVariables.empty() ||
                                 !system->dynamicFPVariables.empty());
}

} // namespace

int32_t DoubleClockExpr::evaluate(PublicState* state)
{
    const int32_t i = clockI->evaluate(state);
    const int32_t j = clockJ->evaluate(state);
    if (computedBound && boundUnread(state))
        return state->tightenDouble(static_cast<uint32_t>(i), static_cast<uint32_t>(j), strict, 0.0)
                   ? 1
                   : 0;
    value->evaluate(state);
    double bound = state->resultRegister;
    if (negated) bound = -bound;
    return state->tightenDouble(static_cast<uint32_t>(i), static_cast<uint32_t>(j), strict, bound)
               ? 1
               : 0;
}

int32_t ClockSupExpr::evaluate(PublicState* state)
{
    const int32_t k = index->evaluate(state);
    if (SymbolicState* symbolic = state->getSymbolicState())
        return symbolic->federation.maxUpperBound(static_cast<uint32_t>(k));
    if (state->getConcreteState() != nullptr) {
        double v = 0.0;
        state->getClock(static_cast<uint32_t>(k), v, position);
        return wrapAdd(wrapMultiply(2, truncateToInt(std::ceil(v))), 1);
    }
    throw Bug("ClockIndexExp cannot be evaluated");
}

int32_t ClockInfExpr::evaluate(PublicState* state)
{
    const int32_t k = index->evaluate(state);
    if (SymbolicState* symbolic = state->getSymbolicState()) {
        // The lower bound -inf of clock k is stored as the bound on 0 - x_k;
        // negate its value and keep its strictness. Unsigned arithmetic, so
        // the "no zone" answer -2147483648 passes through unchanged.
        const uint32_t t =
            static_cast<uint32_t>(symbolic->federation.maxLowerBound(static_cast<uint32_t>(k)));
        return static_cast<int32_t>((t & 1u) | (0u - (t & ~1u)));
    }
    if (state->getConcreteState() != nullptr) {
        double v = 0.0;
        state->getClock(static_cast<uint32_t>(k), v, position);
        return wrapAdd(wrapMultiply(2, truncateToInt(std::floor(v))), 1);
    }
    throw Bug("ClockIndexExp cannot be evaluated");
}

int32_t SumExpr::evaluate(PublicState* state)
{
    int32_t sum = 0;
    for (const ExpressionRef& term : terms) sum = wrapAdd(sum, term->evaluate(state));
    return sum;
}

int32_t AndExpr::evaluate(PublicState* state)
{
    if (left->evaluate(state) == 0) return 0;
    return right->evaluate(state) != 0 ? 1 : 0;
}

int32_t OrExpr::evaluate(PublicState* state)
{
    if (left->trivial) {
        if (left->evaluate(state) != 0) return 1;
        return right->evaluate(state) != 0 ? 1 : 0;
    }
    if (right->trivial) {
        if (right->evaluate(state) != 0) return 1;
        return left->evaluate(state) != 0 ? 1 : 0;
    }
    SymbolicState* symbolic = state->getSymbolicState();
    if (symbolic == nullptr) {
        if (left->evaluate(state) != 0) return 1;
        return right->evaluate(state) != 0 ? 1 : 0;
    }
    // Both sides act on the zones: each constrains its own share of the
    // original federation and the answer is the union, left's zones first.
    dbm::fed_t original = symbolic->federation;
    if (left->evaluate(state) == 0) {
        symbolic->federation = original;
        return right->evaluate(state) != 0 ? 1 : 0;
    }
    dbm::fed_t leftPart = symbolic->federation;
    symbolic->federation = original;
    if (right->evaluate(state) != 0) {
        symbolic->federation.unionWith(leftPart);
    } else {
        symbolic->federation = leftPart;
    }
    return 1;
}
