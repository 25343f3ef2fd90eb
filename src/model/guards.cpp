// Conjunction of run-time expressions and the negation of the
// clock-constraint nodes. Conjunctions of ClockExpr are merged into one
// node, so a guard's clock part reaches the zone in a single constrain call.

#include <climits>

#include "model/clockexpr.h"

namespace {

// -v, saturated: a range must not turn over at -2147483648.
int32_t negateSaturated(int32_t v) noexcept { return v == INT32_MIN ? INT32_MAX : -v; }

} // namespace

Constraint Constraint::negated(const Constraint& k)
{
    Constraint result;
    result.clockI = k.clockJ;
    result.clockJ = k.clockI;
    // The product, as ever, also for a bound kept as a number: the
    // deadlock predicate tells constant bounds from computed ones.
    const ExpressionRef bound = k.bound ? k.bound : ExpressionRef(new Constant(k.boundValue));
    result.bound = ExpressionRef(new Product(ExpressionRef(new Constant(-1)), bound));
    result.strict = !k.strict;
    result.clocksI = k.clocksJ;
    result.clocksJ = k.clocksI;
    result.low = negateSaturated(k.high);
    result.high = negateSaturated(k.low);
    result.reads = k.reads;
    return result;
}

ExpressionRef conjoin(const ExpressionRef& left, const ExpressionRef& right)
{
    if (!left) return right;
    if (!right) return left;
    const auto* l = dynamic_cast<const ClockExpr*>(left.get());
    const auto* r = dynamic_cast<const ClockExpr*>(right.get());
    if (l != nullptr && r != nullptr) {
        base::ref<ClockExpr> merged(new ClockExpr(*l, l->getConstraints()));
        merged->append(*r);
        return ExpressionRef(merged.get());
    }
    return ExpressionRef(new AndExpr(left, right));
}

ExpressionRef conjoinInPlace(const ExpressionRef& left, const ExpressionRef& right)
{
    auto* held = dynamic_cast<ClockExpr*>(left.get());
    const auto* next = dynamic_cast<const ClockExpr*>(right.get());
    if (held == nullptr || next == nullptr || held == next || held->getRefCount() != 1)
        return conjoin(left, right);
    held->append(*next);
    return left;
}

ExpressionRef disjoin(const ExpressionRef& left, const ExpressionRef& right)
{
    return ExpressionRef(new OrExpr(left, right));
}

ClockExpr::ClockExpr(const ClockExpr& other)
    : Expression(other), constraints(other.getConstraints())
{}

ClockExpr::ClockExpr(const ClockExpr& other, std::vector<Constraint> bounded)
    : Expression(other), constraints(std::move(bounded))
{}

void ClockExpr::append(const ClockExpr& other)
{
    dropCache();
    const std::vector<Constraint>& more = other.getConstraints();
    constraints.insert(constraints.end(), more.begin(), more.end());
    reads.insert(other.reads);
}

ExpressionRef SimpleConstraintExpr::negate()
{
    // 1 - b negates the value and flips the strictness bit.
    const dbm::bound_t complement =
        static_cast<dbm::bound_t>(1u - static_cast<uint32_t>(constraint.value));
    return ExpressionRef(
        new SimpleConstraintExpr(dbm::clockcons_t{constraint.j, constraint.i, complement}));
}

ExpressionRef ClockExpr::negate()
{
    ChainFold fold(&disjoin);
    for (const Constraint& constraint : constraints)
        fold.add(ExpressionRef(new ClockExpr(Constraint::negated(constraint))));
    return fold.take();
}

ExpressionRef DoubleClockExpr::negate()
{
    return ExpressionRef(new DoubleClockExpr(clockJ, clockI, value, !strict, !negated));
}

ExpressionRef AndExpr::negate()
{
    ExpressionRef l = left->negate();
    ExpressionRef r = right->negate();
    return ExpressionRef(new OrExpr(l, r));
}

ExpressionRef OrExpr::negate()
{
    ExpressionRef r = right->negate();
    ExpressionRef l = left->negate();
    // The negation of a long disjunction of clock comparisons (an unrolled
    // exists) merges into one node, link by link, without copying it.
    return conjoinInPlace(l, r);
}

// ---- Conjunction -------------------------------------------------------------------

ExpressionRef Conjunction::both(const ExpressionRef& left, const ExpressionRef& right)
{
    return ExpressionRef(new AndExpr(left, right));
}

void Conjunction::add(const ExpressionRef& term)
{
    if (!term) return;
    if (chained) {
        chain.add(term);
        return;
    }
    const auto* next = dynamic_cast<const ClockExpr*>(term.get());
    if (next == nullptr) {
        if (clocks) chain.add(std::move(clocks));
        chain.add(term);
        chained = true;
        return;
    }
    // The node is changed in place only while nobody else can see it.
    clocks = clocks ? conjoinInPlace(clocks, term) : term;
}

ExpressionRef Conjunction::current() const { return chained ? chain.current() : clocks; }

ExpressionRef Conjunction::take()
{
    if (!chained) return std::move(clocks);
    chained = false;
    return chain.take();
}
