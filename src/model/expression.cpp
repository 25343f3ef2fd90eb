/*
 * Builds and runs the basic nodes of run-time expression trees. Constructors take operands by
 * handle, and the negation, comma and product nodes refuse a null or non-trivial one and derive
 * their read and write sets from what they keep. Evaluation recurses from a node into its operands
 * against one state, whose result register carries floating-point values beside the int32 answer.
 * The for-each node needs a setVal before each evaluate, while the dynamic sum binds its variable
 * itself for each instance id.
 */
#include "model/expression.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/exceptions.h"
#include "model/concrete_state.h"
#include "model/variable.h"
#include "modellib/records.h"

namespace {

constexpr const char* NOT_FOREACH = "Should not be called on normal expressions";

// Operands are checked before the node keeps them, so a refused node holds
// no reference and the caller's handles are left as they were.
ExpressionRef requireTrivial(ExpressionRef operand, const char* message)
{
    // Null is refused with the same message as a non-trivial operand, so the constructors can
    // dereference what they stored without another check.
    if (!operand || !operand->trivial) throw Bug(message);
    return operand;
}

// Replaces whatever into held. It must not be the same set as b, which the assignment would
// overwrite before it is inserted.
void unite(IdSet& into, const IdSet& a, const IdSet& b)
{
    into = a;
    into.insert(b);
}

} // namespace

// ---- Expression defaults -----------------------------------------------------

void Expression::setVal(int32_t) { throw Bug(NOT_FOREACH); }
int32_t Expression::evaluateAt(PublicState*, int32_t)
{
    throw Bug("Select value given to an expression that no select copies share");
}

Variable* Expression::getForeachVariable() const { throw Bug(NOT_FOREACH); }
int32_t Expression::getForeachTemplate() const { throw Bug(NOT_FOREACH); }
std::string Expression::getForeachName() const { throw Bug(NOT_FOREACH); }

ExpressionRef TrivialExpression::negate() { return ExpressionRef(new NotExpression(this)); }

// ---- Copies of a select range ------------------------------------------------

void SharedByCopies::join(int32_t value) noexcept
{
    // The run stays one unbroken range, so values in between join too: first 3, span 0, join(7)
    // gives first 3, span 4, and 5 now counts as shared; join(1) then gives first 1, span 6. Both
    // ends are taken before first changes, because lastCopy() is computed from it. The 64-bit
    // difference holds even the full int32 range, 4294967295, which still fits span.
    const int64_t low = std::min<int64_t>(first, value);
    const int64_t high = std::max<int64_t>(lastCopy(), value);
    first = static_cast<int32_t>(low);
    span = static_cast<uint32_t>(high - low);
}

void SharedByCopies::refuseCopy(int32_t value) const
{
    throw Bug("Expression shared by the copies of select values " + std::to_string(first) + ".." +
              std::to_string(lastCopy()) + " run as the copy of " + std::to_string(value));
}

// ---- Constants ----------------------------------------------------------------

void Constant::accept(ExpressionVisitor& visitor) { visitor.visitConstant(this); }
int32_t Constant::evaluate(PublicState*) { return value; }

void DoubleConstant::accept(ExpressionVisitor&) {}
int32_t DoubleConstant::evaluate(PublicState* state)
{
    state->resultRegister = value;
    return 0;
}

// ---- NotExpression, CommaExpression, Product ------------------------------------

NotExpression::NotExpression(ExpressionRef operand)
    : operand(requireTrivial(std::move(operand), "NotExpression used with non-trivial expression."))
{
    // Read through this->, since the plain name means the parameter, already moved from.
    reads = this->operand->reads;
    writes = this->operand->writes;
}

void NotExpression::accept(ExpressionVisitor& visitor)
{
    operand->accept(visitor);
    visitor.visitNot(this);
}

// Unwrapping hands back the operand's own value, not a normalised one: an operand answering 5
// makes this node answer 0, and its negation answers 5 again rather than 1.
ExpressionRef NotExpression::negate() { return operand; }

int32_t NotExpression::evaluate(PublicState* state) { return operand->evaluate(state) == 0; }

CommaExpression::CommaExpression(ExpressionRef first, ExpressionRef second)
    : first(requireTrivial(std::move(first), "CommaExpression used with non-trivial expressions.")),
      second(
          requireTrivial(std::move(second), "CommaExpression used with non-trivial expressions."))
{
    unite(reads, this->first->reads, this->second->reads);
    unite(writes, this->first->writes, this->second->writes);
}

void CommaExpression::accept(ExpressionVisitor& visitor)
{
    first->accept(visitor);
    second->accept(visitor);
    visitor.visitComma(this);
}

int32_t CommaExpression::evaluate(PublicState* state)
{
    // Run for its effects on the state, which second may read, so the order matters.
    first->evaluate(state);
    return second->evaluate(state);
}

Product::Product(ExpressionRef left, ExpressionRef right)
    : left(requireTrivial(std::move(left), "Product used with non-trivial expressions.")),
      right(requireTrivial(std::move(right), "Product used with non-trivial expressions."))
{
    unite(reads, this->left->reads, this->right->reads);
    unite(writes, this->left->writes, this->right->writes);
}

void Product::accept(ExpressionVisitor& visitor)
{
    left->accept(visitor);
    right->accept(visitor);
    visitor.visitProduct(this);
}

int32_t Product::evaluate(PublicState* state)
{
    // Held in a local because C++ leaves the order of function arguments open, and an operand may
    // assign what the other reads.
    const int32_t l = left->evaluate(state);
    return wrapMultiply(l, right->evaluate(state));
}

// ---- ForeachExpr ----------------------------------------------------------------

ForeachExpr::ForeachExpr(std::string name, int32_t templateIndex, Variable* variable,
                         ExpressionRef body)
    : name(std::move(name)), variable(variable), templateIndex(templateIndex), body(std::move(body))
{
    // Being non-trivial keeps this node from becoming an operand of a negation, comma or product,
    // whose constructors throw on it.
    trivial = false;
    convex = false;
}

void ForeachExpr::accept(ExpressionVisitor&) {}

ExpressionRef ForeachExpr::negate() { return ExpressionRef(this); }

int32_t ForeachExpr::evaluate(PublicState* state)
{
    // Any negative value counts as unset, so instance ids must be zero or above.
    if (current < 0) throw Bug("Evaluate called before setVal");
    const int32_t instance = current;
    // Consumed before the body runs, so a failing body leaves no stale
    // instance behind for the next evaluation.
    current = -1;
    variable->setValue(state, instance);
    // The body's answer is dropped: a body giving 0 still yields 1.
    body->evaluate(state);
    return 1;
}

void ForeachExpr::setVal(int32_t value) { current = value; }
Variable* ForeachExpr::getForeachVariable() const { return variable; }
int32_t ForeachExpr::getForeachTemplate() const { return templateIndex; }
std::string ForeachExpr::getForeachName() const { return name; }

// ---- DynamicSumExpression ----------------------------------------------------------

DynamicSumExpression::DynamicSumExpression(const VORN::tmpldecl_t* dynamicTemplate,
                                           ExpressionRef body, Variable* variable)
    : dynamicTemplate(dynamicTemplate),
      templateIndex(dynamicTemplate != nullptr ? dynamicTemplate->dynamicIndex : -1),
      body(std::move(body)),
      variable(variable)
{
    trivial = false;
    convex = false;
    floatResult = true;
}

void DynamicSumExpression::accept(ExpressionVisitor&) {}

ExpressionRef DynamicSumExpression::negate()
{
    throw Bug("Cannot negate a dynamic sum expression");
}

int32_t DynamicSumExpression::evaluate(PublicState* state)
{
    ConcreteState* concrete = state->getConcreteState();
    if (concrete == nullptr) throw Bug("DynamicSumExpression needs a concrete state");
    const InstanceTable* table = concrete->getInstances();
    // The index is -1 when the node was built without a template. The sign is tested before the
    // cast, which would turn -1 into a huge unsigned number; a table of 3 accepts 0 to 2.
    if (table == nullptr || templateIndex < 0 ||
        static_cast<size_t>(templateIndex) >= table->size())
        throw Bug("DynamicSumExpression: the state has no instances of its template");
    return sumOver(state, (*table)[static_cast<size_t>(templateIndex)].ids);
}

int32_t DynamicSumExpression::sumOver(PublicState* state, const std::vector<int32_t>& instanceIds)
{
    // Kept outside the state because each body reuses the result register. An empty list leaves
    // 0.0 there and answers 0.
    double sum = 0.0;
    // By index: should the body change the list, no iterator is left
    // dangling.
    for (size_t k = 0; k < instanceIds.size(); ++k) {
        variable->setValue(state, instanceIds[k]);
        // Only the register is added up, not the body's int32 answer, so without this reset a body
        // that leaves it untouched would count the previous instance's value again.
        state->resultRegister = 0.0;
        state->beginEvaluation();
        body->evaluate(state);
        state->endEvaluation();
        sum += state->resultRegister;
    }
    // Until here the register holds just the last instance's value. With bodies leaving 1.5 and
    // 2.25, it changes from 2.25 to 3.75 and the answer is 3.
    state->resultRegister = sum;
    return truncateToInt(sum);
}
