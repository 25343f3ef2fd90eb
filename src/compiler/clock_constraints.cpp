// Comparisons over clocks as clock-constraint expressions: each comparison
// is brought into the difference form x - y < c or x - y <= c, with the
// clocks each side can denote, the cells it reads and the range of its
// bound. Rate equations of invariants are handed to the location instead.

#include <climits>
#include <utility>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "compiler/compiler.h"
#include "compiler/runtime_support.h"
#include "dbm/constraints.h"
#include "model/clockexpr.h"
#include "model/location.h"
#include "model/system.h"

using VORN::expression_t;
using VORN::nodekind_t;
using VORN::type_t;
using K = nodekind_t;
using namespace compiler_support;

namespace {

// Bounds beyond this cannot be encoded in a zone together with their
// strictness and a sum of two of them.
constexpr int32_t MAX_CLOCK_BOUND = dbm::VALUE_MAX;

// Whether a rate's value may change while time passes: it reads a clock, or
// calls a function, whose body may.
bool mayReadClocks(const expression_t& e)
{
    if (e.empty()) return false;
    if (e.getKind() == K::FUNCALL || e.getType().is(K::CLOCK)) return true;
    const uint32_t n = e.getSize();
    for (uint32_t i = 0; i < n; ++i)
        if (mayReadClocks(e[i])) return true;
    return false;
}

} // namespace

ExpressionRef Compiler::buildClockConstraint(const expression_t& e)
{
    const nodekind_t kind = e.getKind();
    const VORN::srcspan_t position = e.getPosition();
    const type_t type = e.getType();

    if (kind == K::EQ && type.is(K::RATE_INVARIANT)) {
        const bool rateFirst = e[0].getType().is(K::RATE) || e[0].getKind() == K::RATE;
        const expression_t clock = rateFirst ? e[0][0] : e[1][0];
        const expression_t rate = rateFirst ? e[1] : e[0];
        if (!type.is(K::COST) && !clock.getType().is(K::COST)) {
            if (currentLocation == nullptr)
                failAt(e, "$Clock_rates_are_only_allowed_in_invariants");
            const type_t rateType = rate.getType();
            const bool varying = !rateType.isIntegral() && !rateType.isConstant();
            // The rate is computed as a double: its value is the one in the
            // state's result register, never the integer the code leaves.
            ExpressionRef rateValue = buildPositionedExpression(rate, true);
            rateValue->floatResult = true;
            // The statistical race trusts the delays it computes at a rate
            // only while the rate holds.
            if (mayReadClocks(rate)) rateValue->usesClocks = true;
            const VORN::srcspan_t at = rate.getPosition();
            currentLocation->addRate(buildPositionedExpression(clock, false), std::move(rateValue),
                                     varying, SourcePosition{at.start, at.end});
            if (varying) system->hasFloatInvariant = true;
        }
        return buildConstantExpression(1);
    }
    if (kind == K::EQ || kind == K::NEQ) {
        // a == b is a <= b && a >= b; a != b is a < b || a > b.
        const bool equal = kind == K::EQ;
        const expression_t lower =
            expression_t::createBinary(equal ? K::LE : K::LT, e[0], e[1], position, type);
        const expression_t upper =
            expression_t::createBinary(equal ? K::GE : K::GT, e[0], e[1], position, type);
        return buildExpression(
            expression_t::createBinary(equal ? K::AND : K::OR, lower, upper, position, type),
            nullptr);
    }
    if (kind != K::LT && kind != K::LE && kind != K::GE && kind != K::GT)
        throw Bug("Cannot normalise constraint of this kind");

    ClockTerms terms;
    normaliseClockTerm(terms, e[0], true);
    normaliseClockTerm(terms, e[1], false);
    if (kind == K::GE || kind == K::GT) {
        std::swap(terms.first, terms.second);
        if (!terms.bound.empty()) {
            terms.bound = expression_t::createUnary(K::UNARY_MINUS, terms.bound, VORN::srcspan_t(),
                                                    terms.bound.getType());
        }
    }
    const bool strict = kind == K::LT || kind == K::GT;

    CellSet reads;
    auto clockSide = [&](const expression_t& clock, CellSet& cells) {
        if (clock.empty()) return buildConstantExpression(0);
        analyse(clock, [&] {
            PossibleCells possible;
            analyser->collectPossibleIndex(clock, possible);
            for (const PossibleCell& p : possible.each()) cells.insert(p.cell);
            analyser->collectReads(clock, reads);
            ExpressionAnalyser::addCells(possible, reads);
        });
        return buildPositionedExpression(clock, false);
    };
    CellSet firstCells, secondCells;
    ExpressionRef first = clockSide(terms.first, firstCells);
    ExpressionRef second = clockSide(terms.second, secondCells);

    ExpressionRef result;
    if (!terms.bound.empty() && terms.bound.getType().is(K::DOUBLE)) {
        ExpressionRef bound = buildPositionedExpression(terms.bound, true);
        result = ExpressionRef(new DoubleClockExpr(first, second, bound, strict, false));
    } else {
        ExpressionRef bound;
        int32_t boundValue = 0;
        VORN::interval_t range(0, 0);
        if (!terms.bound.empty()) {
            // A constant bound, as each value of a select range gives, is
            // kept as a number: a shared constant per value would outlive
            // the model.
            bound = buildPositionedExpression(terms.bound, false, &boundValue);
            analyse(terms.bound, [&] {
                range = analyser->getRange(terms.bound);
                analyser->collectReads(terms.bound, reads);
                PossibleCells possible;
                analyser->collectPossibleIndex(terms.bound, possible);
                ExpressionAnalyser::addCells(possible, reads);
            });
            if (range.upper > MAX_CLOCK_BOUND || range.lower < -MAX_CLOCK_BOUND)
                failAt(e, "$Out_of_range_clock_constraint");
        }
        Constraint constraint;
        constraint.clockI = first;
        constraint.clockJ = second;
        constraint.bound = bound;
        constraint.boundValue = boundValue;
        constraint.strict = strict;
        // Shared with the constraints of the other values of a select
        // range, which read and denote the same.
        constraint.clocksI = program->shared(system->getClockIndices(firstCells));
        constraint.clocksJ = program->shared(system->getClockIndices(secondCells));
        constraint.low = range.lower;
        constraint.high = range.upper;
        constraint.reads = program->shared(reads);
        result = ExpressionRef(new ClockExpr(constraint));
    }
    result->position = SourcePosition{position.start, position.end};
    return result;
}
