// Backward operations of federations: the timed predecessor of a good set
// avoiding a bad set, the past avoiding bad zones, the lower and upper
// boundary faces, and the delay that avoids bad zones. They are
// compositions of the member-wise operations, the union and intersection,
// and the subtraction.

#include "dbm/contracts.h"
#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/zone.h"

namespace dbm {

namespace {

// Appends part's members to result and reduces the new ones against the
// whole.
void appendAndReduce(fed_t& result, fed_t& part)
{
    if (part.isEmpty()) return;
    const uint64_t before = result.size();
    result.appendMembersOf(part);
    fedblock_t::coalesceMembers(result.mutableBlock(), result.getDimension(), before, 0);
}

// One bad zone, given as a handle or a raw matrix, with its past (within
// the invariant) computed once, when first needed.
class Bad {
public:
    Bad(const zone_t& zone, const bound_t* invariant) : zone_(zone), invariant_(invariant) {}

    bool meets(const zone_t& z) const { return z.intersects(zone_); }
    const zone_t& zone() const { return zone_; }
    const zone_t& past()
    {
        if (!pastReady_) {
            past_ = zone_;
            past_.down();
            if (invariant_ != nullptr) past_.intersectMatrix(invariant_);
            pastReady_ = true;
        }
        return past_;
    }

private:
    zone_t zone_;
    const bound_t* invariant_;
    zone_t past_;
    bool pastReady_ = false;
};

// P(g, B): the points that reach g by delaying without passing through B.
fed_t predecessor(const zone_t& g, Bad& bad, const bound_t* invariant)
{
    zone_t z = g;
    z.down();
    if (invariant != nullptr) z.intersectMatrix(invariant);
    if (!bad.meets(z)) return fed_t(z);

    const zone_t& badPast = bad.past();
    // Good points whose delay to g never meets B's past...
    fed_t result(z);
    result.subtractDBM(badPast);
    // ...and the past of the part of g reached from B's past after B.
    zone_t reached = badPast;
    reached.intersect(g);
    fed_t after(reached);
    after.subtractDBM(bad.zone());
    after.down();
    if (invariant != nullptr) after.intersectWithBounds(invariant);
    appendAndReduce(result, after);
    return result;
}

// Replaces fed by its past within the invariant.
void pastWithin(fed_t& fed, const bound_t* invariant)
{
    fed.down();
    if (invariant != nullptr) fed.intersectWithBounds(invariant);
}

// Whether every member of f lies inside some single member of g.
bool insideMemberwise(const fed_t& f, const fed_t& g) { return (f.relation(g) & SUBSET) != 0; }

// (D minus b↓) ∪ (((G ∩ b↓) minus b)↓), D = G↓.
fed_t avoidingPast(const fed_t& goodPast, const fed_t& good, const zone_t& bad)
{
    zone_t badPast = bad;
    badPast.down();
    fed_t y = goodPast;
    y.subtractDBM(badPast);
    fed_t after = good;
    after.intersectWithDBM(badPast);
    after.subtractDBM(bad);
    after.down();
    if (!after.isEmpty()) y.unionTakeOver(after);
    return y;
}

bool hasStrictLowerBound(const bound_t* m, uint32_t dim)
{
    for (uint32_t i = 1; i < dim; ++i) {
        if (!boundIsWeak(m[i])) return true;
    }
    return false;
}

// The faces of each member on its weak lower (lower true) or upper bounds,
// appended and reduced member by member; with past, the past of each face.
fed_t faces(const fed_t& source, bool lower, bool past)
{
    const uint32_t dim = source.getDimension();
    fed_t result(dim);
    for (const zone_t& m : source) {
        fed_t ofMember(dim);
        for (uint32_t i = 1; i < dim; ++i) {
            const bound_t b = lower ? m.at(0, i) : m.at(i, 0);
            if (!boundIsFinite(b) || !boundIsWeak(b)) continue;
            zone_t face = m;
            // x_i <= l on the lower face, x_i >= u on the upper one.
            const bool kept = lower ? face.constrain(i, 0, 2 - b) : face.constrain(0, i, 2 - b);
            if (!kept) continue;
            if (past) face.down();
            fed_t one(face);
            ofMember.appendMembersOf(one);
        }
        appendAndReduce(result, ofMember);
    }
    return result;
}

} // namespace

// ---- Timed predecessors ------------------------------------------------------------

fed_t& fed_t::predtDBM(const zone_t& bad, const bound_t* invariant)
{
    DBM_ENTRY("fed_t::predtDBM");
    DBM_REQUIRE_SAME_DIM(b_->dim, bad.getDimension());
    DBM_REQUIRE_OPERANDS(*this, bad);
    DBM_REQUIRE_CLOSED_IF(invariant != nullptr, invariant, b_->dim);
    if (bad.isEmpty()) {
        pastWithin(*this, invariant);
        return *this;
    }
    if (isEmpty()) return *this;
    Bad b(bad, invariant);
    fed_t result(b_->dim);
    for (const zone_t& g : *this) {
        fed_t p = predecessor(g, b, invariant);
        appendAndReduce(result, p);
    }
    swap(result);
    return *this;
}

fed_t& fed_t::predtBounds(const bound_t* bad, uint32_t dim, const bound_t* invariant)
{
    DBM_ENTRY("fed_t::predtBounds");
    DBM_REQUIRE_SAME_DIM(b_->dim, dim);
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(bad, dim);
    DBM_REQUIRE_CLOSED_IF(invariant != nullptr, invariant, b_->dim);
    zone_t z(dim);
    z.assignBounds(bad, dim);
    return predtDBM(z, invariant);
}

fed_t& fed_t::predt(const fed_t& badFed, const bound_t* invariant)
{
    DBM_ENTRY("fed_t::predt");
    DBM_REQUIRE_SAME_DIM(b_->dim, badFed.getDimension());
    DBM_REQUIRE_OPERANDS(*this, badFed);
    DBM_REQUIRE_CLOSED_IF(invariant != nullptr, invariant, b_->dim);
    if (badFed.b_ == b_) {
        setEmpty();
        return *this;
    }
    const fed_t bad = badFed; // the caller's handle may be this one
    if (bad.size() == 1) return predtDBM(bad.head()->zone, invariant);
    if (bad.isEmpty()) {
        pastWithin(*this, invariant);
        return *this;
    }
    if (isEmpty()) return *this;

    fed_t result(b_->dim);
    for (const zone_t& g : *this) {
        zone_t z = g;
        z.down();
        if (invariant != nullptr) z.intersectMatrix(invariant);
        auto it = bad.begin();
        fed_t f(z);
        if (z.intersects(*it)) {
            Bad first(*it, invariant);
            f = predecessor(g, first, invariant);
        }
        for (++it; it != bad.end() && !f.isEmpty(); ++it) {
            if (!z.intersects(*it)) continue;
            Bad other(*it, invariant);
            f.intersectWith(predecessor(g, other, invariant));
        }
        appendAndReduce(result, f);
    }
    swap(result);
    return *this;
}

bool fed_t::isIncludedInPredt(const fed_t& good, const fed_t& bad) const
{
    DBM_ENTRY("fed_t::isIncludedInPredt");
    DBM_REQUIRE_SAME_DIM(b_->dim, good.getDimension());
    DBM_REQUIRE_SAME_DIM(b_->dim, bad.getDimension());
    DBM_REQUIRE_OPERANDS(*this, good, bad);
    if (isEmpty()) return true;
    if (good.isEmpty() || good.b_ == bad.b_) return false;
    fed_t goodPast = good;
    goodPast.down();
    if (bad.isEmpty()) return insideMemberwise(*this, goodPast);

    if (!insideMemberwise(*this, goodPast)) return false;
    auto it = bad.begin();
    fed_t y = avoidingPast(goodPast, good, *it);
    if (bad.size() == 1) return isIncludedIn(y);
    if (!insideMemberwise(*this, y)) return false;
    for (++it; it != bad.end(); ++it) {
        const fed_t yb = avoidingPast(goodPast, good, *it);
        if (!insideMemberwise(*this, yb)) return false;
        y.intersectWith(yb);
    }
    return isIncludedIn(y);
}

// ---- Past avoiding bad zones ------------------------------------------------------------

bool fed_t::hasMemberAbove(const bound_t* q, uint32_t dim) const
{
    DBM_ENTRY("fed_t::hasMemberAbove");
    DBM_REQUIRE_SAME_DIM(b_->dim, dim);
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(q, dim);
    if (dim < 2) return !isEmpty();
    for (const zone_t& m : *this) {
        bool above = true;
        for (uint32_t i = 1; i < dim && above; ++i) above = m.at(i, 0) > q[i * dim];
        if (above) return true;
    }
    return false;
}

fed_t& fed_t::downAvoiding(const fed_t& badFed)
{
    DBM_ENTRY("fed_t::downAvoiding");
    DBM_REQUIRE_SAME_DIM(b_->dim, badFed.getDimension());
    DBM_REQUIRE_OPERANDS(*this, badFed);
    if (isEmpty()) return *this;
    const fed_t bad = badFed; // the caller's handle may be this one
    unshare();
    const uint32_t dim = b_->dim;
    for (const zone_t& b : bad) {
        if (!hasMemberAbove(b.getMatrix(), dim)) subtractBound(b.getMatrix(), dim);
        if (isEmpty()) return *this;
    }
    return down();
}

fed_t& fed_t::downAvoidingDBM(const zone_t& bad)
{
    DBM_ENTRY("fed_t::downAvoidingDBM");
    DBM_REQUIRE_SAME_DIM(b_->dim, bad.getDimension());
    DBM_REQUIRE_OPERANDS(*this, bad);
    if (isEmpty()) return *this;
    if (bad.isEmpty()) return down();
    return downAvoidingBounds(bad.getMatrix());
}

fed_t& fed_t::downAvoidingBounds(const bound_t* bad)
{
    DBM_ENTRY("fed_t::downAvoidingBounds");
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(bad, b_->dim);
    if (isEmpty()) return *this;
    unshare();
    const uint32_t dim = b_->dim;
    if (!hasMemberAbove(bad, dim)) subtractBound(bad, dim);
    return down();
}

// ---- Boundaries ----------------------------------------------------------------------------

fed_t fed_t::lowerBoundary(const fed_t& source)
{
    DBM_ENTRY("fed_t::lowerBoundary");
    DBM_REQUIRE_FED(source);
    if (source.isEmpty() || source.getDimension() < 2) return source;
    fed_t result = faces(source, true, false);
    if (source.size() > 1) {
        for (const zone_t& m : source) {
            if (result.isEmpty()) break;
            zone_t open = m;
            if (open.strictLowerBounds()) result.subtractDBM(open);
        }
    }
    return result;
}

fed_t fed_t::upperBoundary(const fed_t& source)
{
    DBM_ENTRY("fed_t::upperBoundary");
    DBM_REQUIRE_FED(source);
    if (source.isEmpty()) return source;
    if (source.getDimension() < 2) return fed_t(source.getDimension());
    fed_t result = faces(source, false, false);
    if (source.size() > 1) {
        for (const zone_t& m : source) {
            if (result.isEmpty()) break;
            zone_t open = m;
            if (open.strictUpperBounds()) result.subtractDBM(open);
        }
    }
    return result;
}

fed_t fed_t::downFromLowerFaces(const fed_t& source)
{
    DBM_ENTRY("fed_t::downFromLowerFaces");
    DBM_REQUIRE_FED(source);
    if (source.isEmpty()) return source;
    const uint32_t dim = source.getDimension();
    if (dim < 2) return fed_t(dim);
    for (const zone_t& m : source) {
        if (hasStrictLowerBound(m.getMatrix(), dim)) return fed_t(dim);
    }
    return faces(source, true, true);
}

// ---- Delays avoiding bad zones ------------------------------------------------------------

bool fed_t::upperBoundaryWithin(fed_t& out, const zone_t& q, const zone_t& r, const zone_t& s)
{
    DBM_ENTRY("fed_t::upperBoundaryWithin");
    DBM_REQUIRE_SAME_DIM(q.getDimension(), r.getDimension());
    DBM_REQUIRE_SAME_DIM(q.getDimension(), s.getDimension());
    DBM_REQUIRE_OPERANDS(q, r, s);
    if (q.isSubsetEq(s)) return true;
    const uint32_t dim = r.getDimension();
    zone_t future = s;
    if (!future.isEmpty()) future.up();
    out = fed_t(r);
    out.subtractDBM(future);
    zone_t entering = q;
    entering.intersect(future);
    fed_t after(entering);
    after.subtractDBM(s);
    after.up();
    out.unionWith(after);
    out.relaxLowerOf(0);
    if (!out.isEmpty()) fedblock_t::removeIncludedMembers(out.mutableBlock(), dim);
    fed_t exits = upperBoundary(out);
    exits.subtractDBM(q);
    fed_t meet = out;
    meet.intersectWith(exits);
    return meet.isEmpty();
}

bool fed_t::upAvoiding(const fed_t& badFed)
{
    DBM_ENTRY("fed_t::upAvoiding");
    DBM_REQUIRE_SAME_DIM(b_->dim, badFed.getDimension());
    DBM_REQUIRE_OPERANDS(*this, badFed);
    if (badFed.b_ == b_ || insideMemberwise(*this, badFed)) {
        setEmpty();
        return true;
    }
    if (badFed.isEmpty() || isEmpty()) {
        up();
        return true;
    }
    const fed_t bad = badFed; // the caller's handle may be this one
    const uint32_t dim = b_->dim;
    fed_t result(dim);
    for (const zone_t& g : *this) {
        zone_t future = g;
        future.up();
        auto it = bad.begin();
        fed_t x(dim);
        if (!upperBoundaryWithin(x, g, future, *it)) return false;
        for (++it; it != bad.end() && !x.isEmpty(); ++it) {
            fed_t xb(dim);
            if (!upperBoundaryWithin(xb, g, future, *it)) return false;
            x.intersectWith(xb);
        }
        appendAndReduce(result, x);
    }
    swap(result);
    return true;
}

} // namespace dbm
