/*
 * Builds the expression nodes for clock constraints, sums and connectives, and passes them to
 * visitors. Constructors derive a node's flags and read set from its operands, so later code can
 * consult the node without walking the tree. Sums and connectives visit their children before
 * themselves, whereas the clock nodes present just themselves. A guard shared by select copies
 * refuses to be visited or negated; boundAt first turns it into a plain guard for one value.
 */
#include "model/clockexpr.h"

#include <typeinfo>
#include <utility>

#include "base/exceptions.h"

namespace {

void addAll(IdSet& into, const IdSet& from) { into.insert(from); }

} // namespace

// ---- SimpleConstraintExpr ---------------------------------------------------------

SimpleConstraintExpr::SimpleConstraintExpr(const dbm::clockcons_t& constraint)
    : constraint(constraint)
{
    trivial = false;
}

void SimpleConstraintExpr::accept(ExpressionVisitor& visitor)
{
    visitor.visitSimpleConstraint(this);
}

bool SimpleConstraintExpr::normalise() { return true; }

// ---- Constraint ------------------------------------------------------------------

bool Constraint::constantBound() const noexcept
{
    // The typeid test matches Constant exactly, so a class derived from it would not count. A null
    // bound means the number is kept in boundValue.
    return !bound || typeid(*bound) == typeid(Constant);
}

int32_t Constraint::constantBoundValue() const noexcept
{
    // The cast is unchecked: call this only when constantBound is true.
    return bound ? static_cast<const Constant&>(*bound).getValue() : boundValue;
}

// ---- ClockExpr -------------------------------------------------------------------

ClockExpr::ClockExpr(const Constraint& constraint) : constraints{constraint}
{
    trivial = false;
    reads = constraint.reads;
}

void ClockExpr::accept(ExpressionVisitor& visitor) { visitor.visitClockExpr(this); }

// ---- SelectClockExpr ---------------------------------------------------------------

SelectClockExpr::SelectClockExpr(const ClockExpr& built, int32_t builtValue,
                                 std::vector<Slot> slots)
    : ClockExpr(built), SharedByCopies(builtValue), slots(std::move(slots))
{}

// Reached from requireOwnBounds and from the overrides of the shared guard. It does not return,
// which is why negate below needs no return statement.
void ClockExpr::refuseSharedBounds()
{
    throw Bug("Clock guard shared by the copies of a select range read without a copy's value");
}

ExpressionRef SelectClockExpr::boundAt(int32_t value) const
{
    // The check comes before any bound is computed, so a value that belongs to no copy never
    // yields a guard.
    requireCopy(value);
    // The work is done on a copy, since the shared guard serves the other select values too.
    std::vector<Constraint> bounded = constraints;
    for (const Slot& slot : slots) {
        Constraint& c = bounded[slot.constraint];
        // The range collapses to the one value this copy has: for "x <= i" and value 7,
        // boundValue, low and high all become 7.
        c.boundValue = c.low = c.high = slot.line.at(value);
    }
    return ExpressionRef(new ClockExpr(*this, std::move(bounded)));
}

// The stored bounds are those of the copy the guard was built from, so a visitor would read wrong
// numbers for the other copies.
void SelectClockExpr::accept(ExpressionVisitor&) { refuseSharedBounds(); }

ExpressionRef SelectClockExpr::negate() { refuseSharedBounds(); }

bool ClockExpr::normalise() { return true; }

// ---- DoubleClockExpr ---------------------------------------------------------------

DoubleClockExpr::DoubleClockExpr(ExpressionRef clockI, ExpressionRef clockJ, ExpressionRef value,
                                 bool strict, bool negated)
    : clockI(std::move(clockI)),
      clockJ(std::move(clockJ)),
      value(std::move(value)),
      strict(strict),
      negated(negated),
      computedBound(this->value && !this->value->isConstant())
{
    trivial = false;
}

void DoubleClockExpr::accept(ExpressionVisitor& visitor) { visitor.visitDoubleClock(this); }

// ---- ClockSupExpr, ClockInfExpr -----------------------------------------------------

ClockSupExpr::ClockSupExpr(ExpressionRef index, std::set<int32_t> clocks)
    : index(std::move(index)), clocks(std::move(clocks))
{
    trivial = false;
    // this->index is the member; the parameter of the same name is empty after the move. Without
    // an index the read set stays as it was.
    if (this->index) reads = this->index->reads;
}

void ClockSupExpr::accept(ExpressionVisitor& visitor) { visitor.visitClockSup(this); }

ExpressionRef ClockSupExpr::negate() { throw Bug("ClockSupExpr cannot be negated."); }

bool ClockSupExpr::normalise() { return true; }

ClockInfExpr::ClockInfExpr(ExpressionRef index, std::set<int32_t> clocks)
    : ClockSupExpr(std::move(index), std::move(clocks))
{}

// ---- SumExpr ---------------------------------------------------------------------

void SumExpr::addTerm(ExpressionRef term)
{
    // The order matters: convexity is taken from triviality as it was before
    // this term.
    convex = trivial && term->convex;
    // Say the sum is trivial and a convex, non-trivial term arrives: convex is true, trivial
    // becomes false here, and whatever term follows then makes convex false.
    trivial = trivial && term->trivial;
    addAll(reads, term->reads);
    addAll(writes, term->writes);
    // The move comes last because the lines above still read through term, which must not be null.
    terms.push_front(std::move(term));
}

void SumExpr::accept(ExpressionVisitor& visitor)
{
    for (const ExpressionRef& term : terms) term->accept(visitor);
    visitor.visitSum(this);
}

ExpressionRef SumExpr::negate() { throw Bug("SumExpr cannot be negated."); }

// ---- AndExpr, OrExpr ---------------------------------------------------------------

AndExpr::AndExpr(ExpressionRef left, ExpressionRef right)
    : left(std::move(left)), right(std::move(right))
{
    // Neither operand may be null, as both are dereferenced here. The members are used because the
    // parameters have been moved from.
    trivial = this->left->trivial && this->right->trivial;
    convex = this->left->convex && this->right->convex;
    reads = this->left->reads;
    addAll(reads, this->right->reads);
}

void AndExpr::accept(ExpressionVisitor& visitor)
{
    left->accept(visitor);
    right->accept(visitor);
    visitor.visitAnd(this);
}

bool AndExpr::normalise() { return true; }

OrExpr::OrExpr(ExpressionRef left, ExpressionRef right)
    : left(std::move(left)), right(std::move(right))
{
    trivial = this->left->trivial && this->right->trivial;
    // Unlike in AndExpr, the test is not symmetric: a trivial left with a convex right gives
    // convex, but a non-trivial left gives false whatever the right side is. Swapping the operands
    // can therefore change the flag.
    convex = this->left->trivial && this->right->convex;
    reads = this->left->reads;
    addAll(reads, this->right->reads);
}

void OrExpr::accept(ExpressionVisitor& visitor)
{
    left->accept(visitor);
    right->accept(visitor);
    visitor.visitOr(this);
}

bool OrExpr::normalise() { return true; }
