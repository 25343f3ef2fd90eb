/*
 * Detects the deadlock predicate, plain or negated, by sending a visitor through the expression.
 */
#include "verifier/core/search_job.h"

namespace {

class DeadlockFinder : public ExpressionVisitor {
public:
    void visitDeadlock(DeadlockExpr*) override { found = true; }
    void visitNotDeadlock(NotDeadlockExpr*) override { found = true; }
    bool found = false;
};

} // namespace

bool containsDeadlock(Expression* expression)
{
    // A query without an expression contains no deadlock predicate.
    if (expression == nullptr) return false;
    DeadlockFinder finder;
    expression->accept(finder);
    return finder.found;
}
