// Operations applied to every member of a federation: constraints, delays,
// clock updates, extrapolations, changes of the clock set and queries.

#include <climits>

#include "dbm/contracts.h"
#include "dbm/fed_algebra_internal.h"

namespace dbm {

using namespace fedalg;

namespace {

// Applies op to each member zone in list order; op returns false for a
// member it emptied, which is dropped. Returns whether any member is left.
template <class Op>
bool eachDroppingEmptied(fedblock_t* b, Op op)
{
    // link is the address of the pointer that leads to the current member, so the head and later
    // members are dropped in the same way. After dropMember the same link must already lead to the
    // following member, which is why link advances only on the keeping branch; advancing after a
    // drop would skip a member.
    fednode_t** link = &b->head;
    while (*link != nullptr) {
        if (op((*link)->zone)) {
            link = &(*link)->next;
        } else {
            b->dropMember(link);
        }
    }
    return b->head != nullptr;
}

// Empty members are handed to op too, so op must cope with an empty zone. Nothing is dropped here,
// so an operation that can empty a member belongs in eachDroppingEmptied instead.
template <class Op>
void eachMember(fedblock_t* b, Op op)
{
    for (fednode_t* n = b->head; n != nullptr; n = n->next) op(n->zone);
}

// Applies a raw operation to a writable matrix of every member.
template <class Op>
void eachWritable(fedblock_t* b, Op op)
{
    // Raw matrix functions do not know about empty zones, so these are filtered out before a
    // matrix is requested. An op passed here must leave a valid closed matrix behind, and a member
    // it emptied would stay in the list.
    const uint32_t dim = b->dim;
    for (fednode_t* n = b->head; n != nullptr; n = n->next) {
        if (!n->zone.isEmpty()) op(n->zone.getMutableMatrix(), dim);
    }
}

// Whether the zone meets the constraint, and is non-empty.
inline bool meets(const zone_t& z, const clockcons_t& c)
{
    if (z.isEmpty()) return false;
    // The first test holds when the whole zone already lies within c; it also settles an infinite
    // c.value before complementBound sees it. Otherwise some point must lie on c's side. For x - y
    // <= 3 the complement is y - x < -3: a zone with y - x <= -3 still has points at difference 3
    // and meets c, while one with y - x < -3 does not.
    return c.value >= z.at(c.i, c.j) || complementBound(c.value) < z.at(c.j, c.i);
}

} // namespace

// ---- Constraints ---------------------------------------------------------------

bool fed_t::constrain(uint32_t i, uint32_t j, bound_t b)
{
    DBM_ENTRY("fed_t::constrain");
    DBM_REQUIRE_CLOCK(b_->dim, i);
    DBM_REQUIRE_CLOCK(b_->dim, j);
    DBM_REQUIRE_BOUND(b);
    DBM_REQUIRE_FED(*this);
    // Other federations may share this block, so unshare has to come before any change, and b_ is
    // passed on only after it. The mutating methods below follow the same order.
    unshare();
    return eachDroppingEmptied(b_, [=](zone_t& z) { return z.constrain(i, j, b); });
}

bool fed_t::constrainValue(uint32_t k, int32_t v)
{
    DBM_ENTRY("fed_t::constrainValue");
    DBM_REQUIRE_CLOCK(b_->dim, k);
    DBM_REQUIRE_FED(*this);
    unshare();
    return eachDroppingEmptied(b_, [=](zone_t& z) { return z.constrainValue(k, v); });
}

bool fed_t::constrainBatch(const clockcons_t* cons, size_t n)
{
    DBM_ENTRY("fed_t::constrainBatch");
    DBM_REQUIRE_CONSTRAINTS(b_->dim, nullptr, cons, n);
    DBM_REQUIRE_FED(*this);
    // A single constraint takes the direct path, which does its own checks and its own unshare.
    if (n == 1) return constrain(cons[0].i, cons[0].j, cons[0].value);
    unshare();
    return eachDroppingEmptied(b_, [=](zone_t& z) { return z.constrainBatch(cons, n); });
}

bool fed_t::constrainBatchIndexed(const uint32_t* index, const clockcons_t* cons, size_t n)
{
    DBM_ENTRY("fed_t::constrainBatchIndexed");
    DBM_REQUIRE_CONSTRAINTS(b_->dim, index, cons, n);
    DBM_REQUIRE_FED(*this);
    // There is no shortcut for a single constraint here, because constrain has no parameter for
    // the index table.
    unshare();
    return eachDroppingEmptied(b_,
                               [=](zone_t& z) { return z.constrainBatchIndexed(index, cons, n); });
}

bool fed_t::constrainBatchIndexed(const uint32_t* index, const clockconsarray_t& cons)
{
    return constrainBatchIndexed(index, cons.cons, cons.count);
}

bool fed_t::constrainBatchIndexed(const uint32_t* index, const std::vector<clockcons_t>& cons)
{
    // data() of an empty vector may be null, so the pointer overload can be reached with a null
    // cons and a count of zero.
    return constrainBatchIndexed(index, cons.data(), cons.size());
}

// ---- Delays ----------------------------------------------------------------------

fed_t& fed_t::up()
{
    DBM_ENTRY("fed_t::up");
    DBM_REQUIRE_FED(*this);
    unshare();
    // Working member by member is exact, since delaying a union gives the union of the delayed
    // members. Members that were disjoint may overlap afterwards, and the list is not reduced
    // here.
    eachMember(b_, [](zone_t& z) { z.up(); });
    return *this;
}

fed_t& fed_t::upFrozen(const uint32_t* stopped)
{
    DBM_ENTRY("fed_t::upFrozen");
    DBM_REQUIRE_FED(*this);
    // A null bit set means that no clock is stopped, so this is an ordinary delay.
    if (stopped == nullptr) return up();
    unshare();
    eachMember(b_, [=](zone_t& z) { z.upFrozen(stopped); });
    return *this;
}

fed_t& fed_t::down()
{
    DBM_ENTRY("fed_t::down");
    DBM_REQUIRE_FED(*this);
    unshare();
    eachMember(b_, [](zone_t& z) { z.down(); });
    return *this;
}

fed_t& fed_t::downFrozen(const uint32_t* stopped)
{
    DBM_ENTRY("fed_t::downFrozen");
    DBM_REQUIRE_FED(*this);
    if (stopped == nullptr) return down();
    unshare();
    eachMember(b_, [=](zone_t& z) { z.downFrozen(stopped); });
    return *this;
}

// ---- Clock assignments and freeing ---------------------------------------------------

fed_t& fed_t::freeClock(uint32_t k)
{
    DBM_ENTRY("fed_t::freeClock");
    DBM_REQUIRE_CLOCK(b_->dim, k);
    DBM_REQUIRE_FED(*this);
    unshare();
    // Freeing a clock only adds points, so a non-empty member stays non-empty and no drop step is
    // needed. The same holds for the other freeing methods below.
    eachMember(b_, [=](zone_t& z) { z.freeClock(k); });
    return *this;
}

fed_t& fed_t::freeUpperOf(uint32_t k)
{
    DBM_ENTRY("fed_t::freeUpperOf");
    DBM_REQUIRE_CLOCK(b_->dim, k);
    DBM_REQUIRE_FED(*this);
    unshare();
    eachMember(b_, [=](zone_t& z) { z.freeUpperOf(k); });
    return *this;
}

fed_t& fed_t::freeLowerOf(uint32_t k)
{
    DBM_ENTRY("fed_t::freeLowerOf");
    DBM_REQUIRE_CLOCK(b_->dim, k);
    DBM_REQUIRE_FED(*this);
    unshare();
    eachMember(b_, [=](zone_t& z) { z.freeLowerOf(k); });
    return *this;
}

fed_t& fed_t::freeAllUpper()
{
    DBM_ENTRY("fed_t::freeAllUpper");
    DBM_REQUIRE_FED(*this);
    unshare();
    eachMember(b_, [](zone_t& z) { z.freeAllUpper(); });
    return *this;
}

fed_t& fed_t::freeAllLower()
{
    DBM_ENTRY("fed_t::freeAllLower");
    DBM_REQUIRE_FED(*this);
    unshare();
    eachMember(b_, [](zone_t& z) { z.freeAllLower(); });
    return *this;
}

fed_t& fed_t::resetClock(uint32_t k, int32_t v)
{
    DBM_ENTRY("fed_t::resetClock");
    DBM_REQUIRE_CLOCK(b_->dim, k);
    DBM_REQUIRE_FED(*this);
    unshare();
    eachMember(b_, [=](zone_t& z) { z.resetClock(k, v); });
    return *this;
}

fed_t& fed_t::copyClock(uint32_t dst, uint32_t src)
{
    DBM_ENTRY("fed_t::copyClock");
    DBM_REQUIRE_CLOCK(b_->dim, dst);
    DBM_REQUIRE_CLOCK(b_->dim, src);
    DBM_REQUIRE_FED(*this);
    // Copying a clock onto itself changes nothing, and returning before unshare lets the block
    // stay shared.
    if (dst == src) return *this;
    unshare();
    eachMember(b_, [=](zone_t& z) { z.copyClock(dst, src); });
    return *this;
}

fed_t& fed_t::shiftClock(uint32_t k, int32_t v)
{
    DBM_ENTRY("fed_t::shiftClock");
    DBM_REQUIRE_CLOCK(b_->dim, k);
    DBM_REQUIRE_FED(*this);
    if (v == 0) return *this;
    unshare();
    // The shift works on the raw matrix, so it goes through eachWritable, which skips empty
    // members. The dbm:: prefix is required because the member function of the same name would
    // otherwise hide the free one.
    eachWritable(b_, [=](bound_t* m, uint32_t dim) { dbm::shiftClock(m, dim, k, v); });
    return *this;
}

fed_t& fed_t::updateClock(uint32_t dst, uint32_t src, int32_t v)
{
    DBM_ENTRY("fed_t::updateClock");
    DBM_REQUIRE_CLOCK(b_->dim, dst);
    DBM_REQUIRE_CLOCK(b_->dim, src);
    DBM_REQUIRE_FED(*this);
    // The special cases are peeled off first: a zero offset is a plain copy, and a clock updated
    // from itself is a shift. With dst == src and v == 0 the call ends in copyClock, which returns
    // without touching the block. Only an update with distinct clocks and a non-zero offset goes
    // on.
    if (v == 0) return copyClock(dst, src);
    if (dst == src) return shiftClock(dst, v);
    unshare();
    eachMember(b_, [=](zone_t& z) { z.updateClock(dst, src, v); });
    return *this;
}

fed_t& fed_t::swapClocks(uint32_t i, uint32_t j)
{
    DBM_ENTRY("fed_t::swapClocks");
    DBM_REQUIRE_CLOCK(b_->dim, i);
    DBM_REQUIRE_CLOCK(b_->dim, j);
    DBM_REQUIRE_FED(*this);
    unshare();
    eachMember(b_, [=](zone_t& z) { z.swapClocks(i, j); });
    return *this;
}

// ---- Strictness ---------------------------------------------------------------------------

fed_t& fed_t::relaxUpperOf(uint32_t k)
{
    DBM_ENTRY("fed_t::relaxUpperOf");
    DBM_REQUIRE_CLOCK(b_->dim, k);
    DBM_REQUIRE_FED(*this);
    unshare();
    // Relaxing a strict bound to a weak one can only add points, so no member can become empty
    // here.
    eachMember(b_, [=](zone_t& z) { z.relaxUpperOf(k); });
    return *this;
}

fed_t& fed_t::relaxLowerOf(uint32_t k)
{
    DBM_ENTRY("fed_t::relaxLowerOf");
    DBM_REQUIRE_CLOCK(b_->dim, k);
    DBM_REQUIRE_FED(*this);
    unshare();
    eachMember(b_, [=](zone_t& z) { z.relaxLowerOf(k); });
    return *this;
}

fed_t& fed_t::relaxAll()
{
    DBM_ENTRY("fed_t::relaxAll");
    DBM_REQUIRE_FED(*this);
    unshare();
    eachMember(b_, [](zone_t& z) { z.relaxAll(); });
    return *this;
}

bool fed_t::strictLowerBounds()
{
    DBM_ENTRY("fed_t::strictLowerBounds");
    DBM_REQUIRE_FED(*this);
    unshare();
    // Making a bound strict can empty a member, hence the dropping loop: a clock fixed by 3 <= x
    // <= 3 has no value left once the lower bound reads 3 < x. The result tells whether any member
    // survived.
    return eachDroppingEmptied(b_, [](zone_t& z) { return z.strictLowerBounds(); });
}

bool fed_t::strictUpperBounds()
{
    DBM_ENTRY("fed_t::strictUpperBounds");
    DBM_REQUIRE_FED(*this);
    unshare();
    return eachDroppingEmptied(b_, [](zone_t& z) { return z.strictUpperBounds(); });
}

fed_t& fed_t::widenUpperBounds()
{
    DBM_ENTRY("fed_t::widenUpperBounds");
    DBM_REQUIRE_FED(*this);
    unshare();
    eachWritable(b_, [](bound_t* m, uint32_t dim) {
        for (uint32_t i = 1; i < dim; ++i) {
            // Column 0 of row i holds the upper bound of clock i. With bounds encoded as twice the
            // value, plus one when weak, both x < 3 (6) and x <= 3 (7) become 8, which is x < 4.
            // An infinite bound is left alone because the addition would carry it past BOUND_INF.
            bound_t& b = m[size_t(i) * dim];
            if (b < BOUND_INF) b = (b | 1) + 1;
        }
        close(m, dim);
    });
    return *this;
}

fed_t& fed_t::addOpenedCopies()
{
    DBM_ENTRY("fed_t::addOpenedCopies");
    DBM_REQUIRE_FED(*this);
    if (b_->head == nullptr) return *this;
    // This copy must be taken before unshare and the opening below: it keeps the members as they
    // were, while b_ moves on to its own block. The merge at the end then brings the original
    // members back in beside the opened ones.
    fed_t unchanged(*this);
    unshare();
    eachMember(b_, [](zone_t& z) { z.openWeakBounds(); });
    return mergeMembersOf(unchanged);
}

// ---- Extrapolations ------------------------------------------------------------------------

fed_t& fed_t::extraM(const int32_t* max)
{
    DBM_ENTRY("fed_t::extraM");
    DBM_REQUIRE_FED(*this);
    unshare();
    // Extrapolation only loosens bounds, so a non-empty member cannot become empty and no drop
    // step follows. This also applies to the three variants below.
    eachWritable(b_, [=](bound_t* m, uint32_t dim) { dbm::extraM(m, dim, max); });
    return *this;
}

fed_t& fed_t::extraMPlus(const int32_t* max)
{
    DBM_ENTRY("fed_t::extraMPlus");
    DBM_REQUIRE_FED(*this);
    unshare();
    eachWritable(b_, [=](bound_t* m, uint32_t dim) { dbm::extraMPlus(m, dim, max); });
    return *this;
}

fed_t& fed_t::extraLU(const int32_t* lower, const int32_t* upper)
{
    DBM_ENTRY("fed_t::extraLU");
    DBM_REQUIRE_FED(*this);
    unshare();
    eachWritable(b_, [=](bound_t* m, uint32_t dim) { dbm::extraLU(m, dim, lower, upper); });
    return *this;
}

fed_t& fed_t::extraLUPlus(const int32_t* lower, const int32_t* upper)
{
    DBM_ENTRY("fed_t::extraLUPlus");
    DBM_REQUIRE_FED(*this);
    unshare();
    eachWritable(b_, [=](bound_t* m, uint32_t dim) { dbm::extraLUPlus(m, dim, lower, upper); });
    return *this;
}

clockcons_t fednode_t::sideOf(const fednode_t* node, const clockcons_t& c)
{
    // The answer describes the whole node only if the node does not straddle c, which the
    // splitting loop in extraMWithDiagonals ensures beforehand. For a straddling node c itself
    // would be returned, though part of the zone lies on the other side.
    if (meets(node->zone, c)) return c;
    return clockcons_t{c.j, c.i, complementBound(c.value)};
}

// Extrapolation on its own could widen a zone across a diagonal constraint. Members are therefore
// first cut along each constraint, then each piece is extrapolated and cut back to the sides it
// came from. The constraints form the half-open range from first to end; an empty range leaves
// plain extraM on each member.
fed_t& fed_t::extraMWithDiagonals(const clockcons_t* first, const clockcons_t* end,
                                  const int32_t* max)
{
    DBM_ENTRY("fed_t::extraMWithDiagonals");
    DBM_REQUIRE_CONSTRAINTS(b_->dim, nullptr, first, static_cast<size_t>(end - first));
    DBM_REQUIRE_FED(*this);
    unshare();
    fedblock_t* b = b_;
    const size_t count = static_cast<size_t>(end - first);

    // Split every member along every constraint it straddles.
    for (const clockcons_t* c = first; c != end; ++c) {
        fednode_t* n = b->head;
        while (n != nullptr) {
            const zone_t& z = n->zone;
            // A member is left whole when it lies entirely within c or entirely within its
            // complement. For x - y <= 3, a zone with 1 <= x - y <= 5 passes neither test and is
            // split into x - y <= 3 and x - y > 3, both non-empty.
            if (z.isEmpty() || c->value >= z.at(c->i, c->j) ||
                complementBound(c->value) >= z.at(c->j, c->i)) {
                n = n->next;
                continue;
            }
            // The new node takes the uncut zone before either half is constrained. It is linked in
            // directly, so size has to be raised by hand. The walk resumes after the piece, as
            // both halves now lie on one side of c; later constraints may split them again.
            fednode_t* piece = fednode_t::create(n->next);
            piece->zone = n->zone;
            n->next = piece;
            ++b->size;
            piece->zone.constrain(c->i, c->j, c->value);
            n->zone.constrain(c->j, c->i, complementBound(c->value));
            n = piece->next;
        }
    }

    if (b->head != nullptr) {
        // Extrapolate each piece and put it back on its side of every
        // constraint, so that no piece crosses a diagonal constraint.
        ScratchArray<clockcons_t, 16> sides(count);
        fednode_t** link = &b->head;
        while (*link != nullptr) {
            fednode_t* n = *link;
            if (!n->zone.isEmpty()) {
                // The sides must be recorded before extraM, because a widened piece may reach over
                // a constraint and no longer tell where it came from. They are stored in reverse,
                // so with three constraints first[0] lands in sides[2]; the order does not affect
                // the resulting intersection.
                for (size_t k = 0; k < count; ++k)
                    sides[count - 1 - k] = fednode_t::sideOf(n, first[k]);
                dbm::extraM(n->zone.getMutableMatrix(), b->dim, max);
                for (size_t k = 0; k < count && !n->zone.isEmpty(); ++k) {
                    n->zone.constrain(sides[k].i, sides[k].j, sides[k].value);
                }
            }
            // This also removes members that were empty from the start, which the block above
            // passes over.
            if (n->zone.isEmpty()) {
                b->dropMember(link);
            } else {
                link = &n->next;
            }
        }
    }
    // One member can end up as several pieces, up to 8 with three constraints, so the list is
    // coalesced once all pieces are in their final shape.
    fedblock_t::coalesceMembers(b, b->dim, 0, 0);
    return *this;
}

// ---- Change of the clock set ---------------------------------------------------------------

fed_t& fed_t::resize(const uint32_t* oldBits, const uint32_t* newBits, uint32_t nWords,
                     uint32_t* out)
{
    DBM_ENTRY("fed_t::resize");
    DBM_REQUIRE_FED(*this);
    bool same = true;
    for (uint32_t w = 0; w < nWords && same; ++w) same = oldBits[w] == newBits[w];
    // With identical clock sets the call ends here, and out is not written.
    if (same) return *this;
    // The new dimension is the number of bits set in newBits: a single word 1011 in binary gives
    // 3. The table below gets at least one slot even when no bit is set.
    uint32_t n = 0;
    for (uint32_t w = 0; w < nWords; ++w)
        n += static_cast<uint32_t>(__builtin_popcount(newBits[w]));
    ScratchArray<int32_t, 64> table(n > 0 ? n : 1);
    buildResizeTable(oldBits, newBits, nWords, out, table.get());
    if (n < 2) out[0] = 0;
    return resizeWithTable(table.get(), n);
}

fed_t& fed_t::resizeWithTable(const int32_t* table, uint32_t n)
{
    DBM_ENTRY("fed_t::resizeWithTable");
    DBM_REQUIRE_FED(*this);
    // An empty federation has no zones to convert, so only its dimension changes and the table is
    // not read.
    if (b_->head == nullptr) {
        setEmptyDim(n);
        return *this;
    }
    // Without a clock besides the reference, all that remains of a non-empty federation is that it
    // is non-empty, so a single zone of dimension 1 replaces all members. This covers n == 0 as
    // well.
    if (n < 2) {
        zone_t unit(1);
        unit.setZero(); // the pool's shared dimension-1 zone
        assign(unit);
        return *this;
    }
    unshare();
    eachMember(b_, [=](zone_t& z) { z.resizeWithTable(table, n); });
    // The block's dimension is updated after the members, so that it again matches the size of
    // their matrices; the raw matrix loops index with it.
    b_->dim = n;
    return *this;
}

// ---- Queries -----------------------------------------------------------------------------------

bool fed_t::satisfies(uint32_t i, uint32_t j, bound_t b) const
{
    DBM_ENTRY("fed_t::satisfies");
    DBM_REQUIRE_CLOCK(b_->dim, i);
    DBM_REQUIRE_CLOCK(b_->dim, j);
    DBM_REQUIRE_BOUND(b);
    DBM_REQUIRE_FED(*this);
    const clockcons_t c{i, j, b};
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        // One member with a point satisfying the constraint is enough; true does not mean that all
        // points of the federation satisfy it.
        if (meets(n->zone, c)) return true;
    }
    return false;
}

bool fed_t::hasLooserBound(uint32_t i, uint32_t j, bound_t b) const
{
    DBM_ENTRY("fed_t::hasLooserBound");
    DBM_REQUIRE_CLOCK(b_->dim, i);
    DBM_REQUIRE_CLOCK(b_->dim, j);
    DBM_REQUIRE_BOUND(b);
    DBM_REQUIRE_FED(*this);
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (n->zone.hasLooserBound(i, j, b)) return true;
    }
    return false;
}

bool fed_t::isUnbounded() const
{
    DBM_ENTRY("fed_t::isUnbounded");
    DBM_REQUIRE_FED(*this);
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        // The raw query needs a matrix, so empty members are ruled out first.
        if (!n->zone.isEmpty() && dbm::isUnbounded(n->zone.getMatrix(), b_->dim)) return true;
    }
    return false;
}

bool fed_t::containsPoint(const double* point, uint32_t dim) const
{
    DBM_ENTRY("fed_t::containsPoint");
    DBM_REQUIRE_SAME_DIM(dim, b_->dim);
    DBM_REQUIRE_FED(*this);
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (n->zone.containsPoint(point, dim)) return true;
    }
    return false;
}

bool fed_t::containsIntPoint(const int32_t* point, uint32_t dim) const
{
    DBM_ENTRY("fed_t::containsIntPoint");
    DBM_REQUIRE_SAME_DIM(dim, b_->dim);
    DBM_REQUIRE_FED(*this);
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (n->zone.containsIntPoint(point, dim)) return true;
    }
    return false;
}

int32_t fed_t::maxUpperBound(uint32_t k) const
{
    DBM_ENTRY("fed_t::maxUpperBound");
    DBM_REQUIRE_CLOCK(b_->dim, k);
    DBM_REQUIRE_FED(*this);
    // The result is an encoded bound, not a plain clock value, so comparing also ranks x <= 5
    // above x < 5. INT32_MIN comes back when there is no non-empty member.
    int32_t best = INT32_MIN;
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (!n->zone.isEmpty() && n->zone.at(k, 0) > best) best = n->zone.at(k, 0);
    }
    return best;
}

int32_t fed_t::maxLowerBound(uint32_t k) const
{
    DBM_ENTRY("fed_t::maxLowerBound");
    DBM_REQUIRE_CLOCK(b_->dim, k);
    DBM_REQUIRE_FED(*this);
    int32_t best = INT32_MIN;
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        // Entry (0, k) bounds the negated clock, so the largest entry belongs to the lowest lower
        // bound. Members with x >= 2 (encoded -3) and x >= 5 (encoded -9) give -3.
        if (!n->zone.isEmpty() && n->zone.at(0, k) > best) best = n->zone.at(0, k);
    }
    return best;
}

int32_t fed_t::maxUpperMinusDiff(uint32_t k) const
{
    DBM_ENTRY("fed_t::maxUpperMinusDiff");
    DBM_REQUIRE_CLOCK(b_->dim, k);
    DBM_REQUIRE_FED(*this);
    // The flag is needed because valid results may be negative: if the only finite value is -4,
    // the answer is -4 and not the initial 0. Members reporting VALUE_INF are ignored, and it is
    // returned only when no member gives a finite value.
    bool found = false;
    int32_t best = 0;
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        const int32_t v = n->zone.maxUpperMinusDiff(k);
        if (v < VALUE_INF && (!found || v > best)) {
            best = v;
            found = true;
        }
    }
    return found ? best : VALUE_INF;
}

bool fed_t::hasNoPositiveLowerBound() const
{
    DBM_ENTRY("fed_t::hasNoPositiveLowerBound");
    DBM_REQUIRE_FED(*this);
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        // One qualifying member decides the answer, so a federation without members yields false.
        if (n->zone.hasNoPositiveLowerBound()) return true;
    }
    return false;
}

bool fed_t::hasNoFixedClock() const
{
    DBM_ENTRY("fed_t::hasNoFixedClock");
    DBM_REQUIRE_FED(*this);
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (n->zone.hasNoFixedClock()) return true;
    }
    return false;
}

int32_t fed_t::constrainOthersToZero(uint32_t k)
{
    DBM_ENTRY("fed_t::constrainOthersToZero");
    DBM_REQUIRE_CLOCK(b_->dim, k);
    DBM_REQUIRE_FED(*this);
    unshare();
    // This query changes the federation: members with no point where the other clocks are zero are
    // gone afterwards. The loop below therefore reads only surviving members.
    eachDroppingEmptied(b_, [=](zone_t& z) { return z.constrainOthersToZero(k); });
    bool found = false;
    int32_t best = 0;
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        // boundValue discards strictness, so x < 5 and x <= 5 both count as 5. A result of 0 can
        // mean a highest bound of 0 or that no member was left.
        const int32_t v = boundValue(n->zone.at(k, 0));
        if (!found || v > best) {
            best = v;
            found = true;
        }
    }
    return best;
}

void fed_t::lowerBoundZone(zone_t& out, const int32_t* bounds) const
{
    DBM_ENTRY("fed_t::lowerBoundZone");
    DBM_REQUIRE_FED(*this);
    const uint32_t dim = b_->dim;
    out.fromLowerBounds(bounds, dim);
    // out already holds the zone built from bounds at this point, and that is the result when
    // there are no clocks or no members to add.
    if (dim < 2 || b_->head == nullptr) return;
    bound_t* m = out.getMutableMatrix();
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        const bound_t* z = n->zone.getMatrix();
        for (uint32_t j = 1; j < dim; ++j) {
            // Index j without a row offset addresses row 0, the bounds on the negated clocks,
            // where a smaller entry is a higher lower bound. Each clock thus ends up with the
            // highest lower bound among bounds and all members: x >= 2 (-3) and x >= 5 (-9) leave
            // -9.
            if (z[j] < m[j]) m[j] = z[j];
        }
    }
}

} // namespace dbm
