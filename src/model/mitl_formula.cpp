/*
 * Connects formula nodes to their visitors and checks or completes nodes as they are built. Each
 * accept that takes a MitlVisitor calls the visit method of its own class with a handle to the
 * node, so a visitor can keep the node as part of another formula. The accept for ordinary
 * expression visitors does nothing.
 */
#include "model/mitl_formula.h"

#include "base/exceptions.h"

MitlExpr::MitlExpr()
{
    trivial = false;
    convex = false;
}

void MitlExpr::accept(ExpressionVisitor&) {}

// The result is not the logical negation: the formula comes back unchanged.
ExpressionRef MitlExpr::negate() { return ExpressionRef(this); }

int32_t MitlExpr::evaluate(PublicState*) { return 0; }

const std::set<int32_t>& MitlExpr::getReads() const
{
    throw Bug("getReads should not be called on MitlExpressions");
}

void MitlConj::accept(MitlVisitor& visitor) { visitor.visitConj(base::ref<MitlConj>(this)); }
void MitlDisj::accept(MitlVisitor& visitor) { visitor.visitDisj(base::ref<MitlDisj>(this)); }
void MitlUntil::accept(MitlVisitor& visitor) { visitor.visitUntil(base::ref<MitlUntil>(this)); }
void MitlRelease::accept(MitlVisitor& visitor)
{
    visitor.visitRelease(base::ref<MitlRelease>(this));
}
void MitlNext::accept(MitlVisitor& visitor) { visitor.visitNext(base::ref<MitlNext>(this)); }
void MitlTrue::accept(MitlVisitor& visitor) { visitor.visitTrue(base::ref<MitlTrue>(this)); }
void MitlFalse::accept(MitlVisitor& visitor) { visitor.visitFalse(base::ref<MitlFalse>(this)); }
void MitlExists::accept(MitlVisitor& visitor) { visitor.visitExists(base::ref<MitlExists>(this)); }
void MitlForall::accept(MitlVisitor& visitor) { visitor.visitForall(base::ref<MitlForall>(this)); }

MitlAtom::MitlAtom(ExpressionRef expression, VORN::expression_t source)
    : expression(std::move(expression)), source(std::move(source))
{
    // Read through the member, since the parameter of the same name has been moved from. The
    // expression must not be null.
    trivial = this->expression->trivial;
    convex = this->expression->convex;
}

void MitlAtom::accept(MitlVisitor& visitor) { visitor.visitAtom(base::ref<MitlAtom>(this)); }

MitlQuantifier::MitlQuantifier(base::ref<Variable> variable, MitlRef body, int32_t templateNumber)
    : variable(std::move(variable)), body(std::move(body)), templateNumber(templateNumber)
{}

MitlQuantifier::~MitlQuantifier() = default;

void MitlQuantifier::addOperand(int32_t instanceId, MitlRef operand)
{
    // The two lists keep the same length even when growing one fails.
    instanceIds.push_back(instanceId);
    try {
        operands.push_back(std::move(operand));
    } catch (...) {
        instanceIds.pop_back();
        throw;
    }
    // Set last, because an expanded quantifier without operands counts as decided: had the first
    // append failed with the flag set, an exists would read as false.
    expanded = true;
}

MitlWindows::MitlWindows(MitlRef left, MitlRef right, bool release, bool disjunctive,
                         std::shared_ptr<List> list, size_t begin, size_t end)
    : left(std::move(left)),
      right(std::move(right)),
      release(release),
      disjunctive(disjunctive),
      list(std::move(list)),
      begin(begin),
      end(end)
{
    // The null test comes first because the last one reads the list. With three intervals, the
    // range 1 to 3 passes, while 3 to 3 (empty) and 2 to 4 (past the end) throw.
    if (this->list == nullptr || begin >= end || end > this->list->size())
        throw Bug("MitlWindows: an empty or out-of-range group");
}

void MitlWindows::accept(MitlVisitor& visitor)
{
    visitor.visitWindows(base::ref<MitlWindows>(this));
}
