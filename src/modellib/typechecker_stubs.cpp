// Checks of the type checker that are not written yet. Each one here accepts
// what it is given and records nothing; a definition leaves this file when
// its real check is added elsewhere.

#include "modellib/typechecker.h"

namespace VORN {

// ---- expressions and queries ----

bool TypeChecker::checkQueryExpression(expression_t) { return true; }

void TypeChecker::checkProperty(expression_t expr) { checkExpression(expr); }

}  // namespace VORN
