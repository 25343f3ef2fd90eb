#include "modellib/invariantdecomposition.h"

#include "modellib/typerelations.h"

namespace VORN {

void InvariantDecomposition::join(const expression_t& part, nodekind_t kind)
{
    if (invariant.empty()) {
        invariant = part;
        return;
    }
    // The conjunction spans what it started from, which the caller places
    // at the whole invariant: a report about the rewritten invariant points
    // at all of it, not at its last part.
    invariant = expression_t::createBinary(nodekind_t::AND, invariant, part,
                                           invariant.getPosition(), type_t::createLeaf(kind));
}

void InvariantDecomposition::decompose(const expression_t& part, bool nested)
{
    if (part.empty()) return;

    if (typing::isInvariant(part)) {
        if (part.getKind() == nodekind_t::LT) hasStrictBound = true;
        if (!nested) join(part, nodekind_t::INVARIANT);
        return;
    }

    switch (part.getKind()) {
    case nodekind_t::AND:
        decompose(part.getSub(0), nested);
        decompose(part.getSub(1), nested);
        return;

    case nodekind_t::EQ: {
        // One side is the rate x' (or cost'), the other the rate it gets.
        const expression_t left = part.getSub(0);
        const expression_t right = part.getSub(1);
        const bool rateOnLeft = !left.empty() && left.getType().getKind() == nodekind_t::RATE;
        const expression_t rateSide = rateOnLeft ? left : right;
        const expression_t rate = rateOnLeft ? right : left;
        if (typing::isCost(rateSide.getSub(0))) {
            costRate = rate;
            ++costRateCount;
        } else {
            hasStopwatch = true;
            if (!nested) join(part, nodekind_t::RATE_INVARIANT);
        }
        return;
    }

    default:
        // A disjunction with an integer condition, a quantifier over rate
        // conditions and the like: only the cost rates inside come out, and
        // the part is kept whole. Inside an enclosing such part it is kept by
        // that part: joining it on its own would strengthen a disjunction or
        // free the variable of a quantifier.
        decompose(part.getSub(1), true);
        if (!nested) join(part, nodekind_t::RATE_INVARIANT);
        return;
    }
}

} // namespace VORN
