/*
 * Simplifies a conjunction or disjunction of two formulas when an operand is constant, and
 * allocates a connective node only when neither is.
 */
#include "mitl_reference_progression.h"

MitlRef ReferenceAlterator::connect(MitlRef left, MitlRef right, bool disjunctive)
{
    if (disjunctive) {
        if (left->isTrue() || right->isTrue()) return MitlRef(new MitlTrue());
        if (left->isFalse() && right->isFalse()) return MitlRef(new MitlFalse());
        // For example, false or p gives p itself, so progression does not pile up nodes around
        // constants.
        if (left->isFalse()) return right;
        if (right->isFalse()) return left;
        return MitlRef(new MitlDisj(std::move(left), std::move(right)));
    }
    if (left->isFalse() || right->isFalse()) return MitlRef(new MitlFalse());
    if (left->isTrue() && right->isTrue()) return MitlRef(new MitlTrue());
    if (left->isTrue()) return right;
    if (right->isTrue()) return left;
    return MitlRef(new MitlConj(std::move(left), std::move(right)));
}
