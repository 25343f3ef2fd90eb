/*
 * Yields a measure's value while an optional guard holds, and UNGUARDED_MINIMUM otherwise.
 */
#include "model/progress_expression.h"

#include <utility>

#include "base/exceptions.h"

ProgressExpression::ProgressExpression(ExpressionRef guard, ExpressionRef measure)
    : guard(std::move(guard)), measure(std::move(measure))
{
    // The parameters, already moved from, hide the members of the same name, hence this->.
    if (!this->measure) throw Bug("Progress measure without an expression");
    if (this->guard) reads.insert(this->guard->reads);
    reads.insert(this->measure->reads);
}

void ProgressExpression::accept(ExpressionVisitor& visitor)
{
    if (guard) guard->accept(visitor);
    measure->accept(visitor);
}

int32_t ProgressExpression::evaluate(PublicState* state)
{
    // A null guard counts as true; when the guard gives 0 the measure is not evaluated.
    if (guard && guard->evaluate(state) == 0) return UNGUARDED_MINIMUM;
    return measure->evaluate(state);
}
