/*
 * Keeps a set of clock values as one word: odd, it stands for an empty zone and carries just the
 * dimension; even, it points to a reference-counted block with a matrix that several zones can
 * share. Entry (i, j) bounds clock i minus clock j, coded as twice the value plus one when weak,
 * so comparing integers compares bounds. Queries look at the word before reading a matrix. Updates
 * generally find out first whether a shared matrix would change, then write to a private block or
 * a copy through the raw matrix routines, and fall back to the odd word when no point is left.
 * Matrices are expected closed between calls, which is what lets entrywise comparison decide
 * equality and inclusion.
 */
#include "dbm/zone.h"

#include <bit>

#include "base/utilities.h"
#include "dbm/contracts.h"
#include "dbm/dbm.h"
#include "dbm/scratch.h"

namespace dbm {

namespace {

// Copy-on-write with a change test: a shared block is left alone when
// unchanged(matrix) holds; otherwise op runs on a writable matrix (a private
// block unlinked from the intern table, or a fresh copy of a shared one).
template <class Unchanged, class Op>
inline void modify(zone_t& z, Unchanged unchanged, Op op)
{
    zoneblock_t* b = z.getBlock();
    // The test runs just for a shared block, where a hit saves a copy; a sole owner writes in
    // place and would gain nothing from it.
    if (b->refCount != 1 && unchanged(static_cast<const bound_t*>(b->matrix()))) return;
    op(z.getMutableMatrix());
}

// The constraint batch, with clock numbers mapped through map.
template <class Map, class Raw>
bool constrainBatchImpl(zone_t& z, const clockcons_t* cons, size_t n, Map map, Raw raw)
{
    // Returns ahead of unlink, so an empty batch leaves an interned block in its table.
    if (n == 0) return true;
    zoneblock_t* b = z.getBlock();
    const uint32_t dim = b->dim();
    // A sole owner skips the analysis below and lets the raw batch work in place. The block leaves
    // the intern table before the write, since the table must not offer a block whose matrix is
    // changing.
    if (b->refCount == 1) {
        b->unlink();
        // On failure the half-processed matrix does not matter, because setEmpty gives up the
        // block.
        if (!raw(b->matrix(), dim)) {
            z.setEmpty();
            return false;
        }
        return true;
    }

    // Shared: decide on the unchanged matrix what the batch would change,
    // and whether a single constraint already empties the zone.
    const bound_t* m = b->matrix();
    // Counts the constraints that are tighter than the current matrix and remembers the first, so
    // that the cheapest sufficient closure can be picked before anything is copied.
    size_t count = 0;
    size_t first = 0;
    for (size_t c = 0; c < n; ++c) {
        const uint32_t i = map(cons[c].i), j = map(cons[c].j);
        const bound_t v = cons[c].value;
        if (v < m[i * dim + j]) {
            // A constraint alone empties the zone when the opposite entry is no looser than its
            // complement. Asking for xi - xj <= 3 fails if xj - xi < -3 already holds, whereas xj
            // - xi <= -3 still leaves the difference 3.
            if (m[j * dim + i] <= complementBound(v)) {
                z.setEmpty();
                return false;
            }
            if (count++ == 0) first = c;
        }
    }
    // Nothing is tighter than what the zone already says, so the block stays shared.
    if (count == 0) return true;

    bound_t* w = z.getMutableMatrix();
    // With a single tightened entry the complement test above has already ruled out emptiness, so
    // the closure for one entry is enough and there is no result to check.
    if (count == 1) {
        const uint32_t i = map(cons[first].i), j = map(cons[first].j);
        w[i * dim + j] = cons[first].value;
        closeAfterTighten(w, dim, i, j);
        return true;
    }
    // Constraints that pass alone can still contradict each other: in a zone with y <= x, both x
    // <= 2 and y >= 5 pass the test above, but together they leave nothing. The closure through
    // the touched clocks finds this out.
    ScratchBits<> bits(dim);
    for (size_t c = first; c < n; ++c) {
        const uint32_t i = map(cons[c].i), j = map(cons[c].j);
        const bound_t v = cons[c].value;
        // Compares with w, not the original matrix, so the tightest of several constraints on one
        // pair wins in either order: <= 5 then <= 3 and <= 3 then <= 5 both leave <= 3.
        // Constraints before first can be skipped, as they tightened nothing.
        if (v < w[i * dim + j]) {
            w[i * dim + j] = v;
            setClockBit(bits.get(), i);
            setClockBit(bits.get(), j);
        }
    }
    if (!closeClocks(w, dim, bits.get())) {
        z.setEmpty();
        return false;
    }
    return true;
}

} // namespace

// ---- Private helpers ---------------------------------------------------

bound_t* zone_t::cloneShared()
{
    // Moves this zone to a private copy and drops its share of the old block. Pointers into the
    // old matrix stay readable for now because the other owners keep it, but writes must go
    // through the returned pointer.
    zoneblock_t* b = blk();
    const uint32_t dim = b->dim();
    zoneblock_t* nb = zoneBlockPool.allocate(dim);
    nb->info = dim;
    nb->refCount = 1;
    copyMatrix(nb->matrix(), b->matrix(), size_t(dim) * dim);
    --b->refCount; // shared: never the last reference
    w_ = reinterpret_cast<uintptr_t>(nb);
    return nb->matrix();
}

// Returns a matrix that this zone alone owns and that is out of the intern table. The zone must
// hold a block, since blk() is used without looking at the empty tag. The call may change w_, so a
// matrix pointer fetched earlier may belong to the old shared block afterwards and must not be
// written through.
bound_t* zone_t::writable()
{
    zoneblock_t* b = blk();
    if (b->refCount == 1) {
        b->unlink();
        return b->matrix();
    }
    return cloneShared();
}

// Puts the zone on a new block of dimension dim, whatever it held before, empty included. The old
// block is released after fillBlock has run, so the source that fillBlock reads may lie in that
// block.
template <class Fill>
void zone_t::replaceBlock(uint32_t dim, Fill fillBlock)
{
    zoneblock_t* nb;
    // Dimension 1 has just the reference clock and so a single non-empty matrix, which zones share
    // as one unit block. fillBlock is not called in this case and must not be relied on for side
    // effects.
    if (dim == 1) {
        nb = zoneBlockPool.unitBlock();
        // The reference is taken before the release below, so the count cannot drop to zero when
        // the zone already sits on the unit block.
        ++nb->refCount;
    } else {
        nb = zoneBlockPool.allocate(dim);
        nb->info = dim;
        nb->refCount = 1;
        fillBlock(nb->matrix());
    }
    // An odd word is a tag and not a pointer, so there is no block to release.
    if (!(w_ & 1)) blk()->release();
    w_ = reinterpret_cast<uintptr_t>(nb);
}

// Serves operations whose effect cannot be told cheaply from the matrix. A private block is
// changed in place; a shared one is copied first, and the copy replaces it just when the two
// differ. Needs a zone that holds a block.
void zone_t::applyIfChanged(void (*op)(bound_t*, uint32_t, uint32_t), uint32_t k)
{
    zoneblock_t* b = blk();
    const uint32_t dim = b->dim();
    if (b->refCount == 1) {
        b->unlink();
        op(b->matrix(), dim, k);
        return;
    }
    // The change test would have to replay the operation: run it on the
    // copy and give the copy back when it came out equal.
    const size_t n = size_t(dim) * dim;
    zoneblock_t* nb = zoneBlockPool.allocate(dim);
    nb->info = dim;
    nb->refCount = 1;
    copyMatrix(nb->matrix(), b->matrix(), n);
    op(nb->matrix(), dim, k);
    // Equal results keep the sharing: neither w_ nor the old reference count has been touched yet,
    // so returning the copy to the pool undoes everything.
    if (equalMatrices(nb->matrix(), b->matrix(), n)) {
        zoneBlockPool.deallocate(nb);
        return;
    }
    --b->refCount;
    w_ = reinterpret_cast<uintptr_t>(nb);
}

// ---- Creation and assignment ---------------------------------------------

void zone_t::fromLowerBounds(const int32_t* bounds, uint32_t dim)
{
    // Builds the zone of clock values above the given lower bounds, with no upper bounds and no
    // limits on differences between clocks. Such a matrix is closed as written, because a path
    // through another clock meets an infinite entry. bounds[0] is not read.
    DBM_ENTRY("zone_t::fromLowerBounds");
    DBM_REQUIRE_DIM(dim);
    replaceBlock(dim, [&](bound_t* m) {
        base::fillInts(m, size_t(dim) * dim, BOUND_INF);
        for (uint32_t k = 0; k < dim; ++k) m[k * dim + k] = BOUND_LE_ZERO;
        // Clocks are never negative: a bound below 0 says no more than x >= 0.
        for (uint32_t j = 1; j < dim; ++j) {
            // Row 0 bounds the negated clock, hence the sign change: a bound of 5 becomes -xj <
            // -5, that is xj > 5, and a bound of 0 becomes xj > 0, while -1 gives xj >= 0.
            m[j] = bounds[j] < 0 ? BOUND_LE_ZERO : makeBound(-bounds[j], STRICT);
        }
    });
}

// Makes the zone the single point where the clocks are 0, which is the matrix with <= 0 in each
// entry. A private block is overwritten, a shared one that already has this content is kept, and
// otherwise the zone gets a new block.
void zone_t::setZero()
{
    if (!(w_ & 1)) {
        zoneblock_t* b = blk();
        const size_t n = size_t(b->dim()) * b->dim();
        if (b->refCount == 1) {
            b->unlink();
            base::fillInts(b->matrix(), n, BOUND_LE_ZERO);
            return;
        }
        if (!base::anyIntDiffers(b->matrix(), n, BOUND_LE_ZERO)) return;
    }
    // getDimension also answers for an empty zone, so an empty zone can be revived at its old
    // dimension.
    const uint32_t dim = getDimension();
    replaceBlock(dim, [dim](bound_t* m) { base::fillInts(m, size_t(dim) * dim, BOUND_LE_ZERO); });
}

// Follows the same three ways as setZero, with init as the content and isInit as the test that
// preserves sharing.
void zone_t::setInit()
{
    if (!(w_ & 1)) {
        zoneblock_t* b = blk();
        if (b->refCount == 1) {
            b->unlink();
            init(b->matrix(), b->dim());
            return;
        }
        if (isInit(b->matrix(), b->dim())) return;
    }
    const uint32_t dim = getDimension();
    replaceBlock(dim, [dim](bound_t* m) { init(m, dim); });
}

// Takes over a closed matrix of dimension dim, which may differ from the zone's present dimension.
void zone_t::assignBounds(const bound_t* m, uint32_t dim)
{
    DBM_ENTRY("zone_t::assignBounds");
    DBM_REQUIRE_CLOSED(m, dim);
    const size_t n = size_t(dim) * dim;
    if (!(w_ & 1)) {
        zoneblock_t* b = blk();
        if (b->dim() == dim) {
            // Compared before the reference count is looked at, so an equal matrix leaves even a
            // private block linked in the intern table.
            if (equalMatrices(b->matrix(), m, n)) return;
            // The block can be reused only when the dimension matches and no other zone reads it.
            if (b->refCount == 1) {
                b->unlink();
                copyMatrix(b->matrix(), m, n);
                return;
            }
        }
    }
    replaceBlock(dim, [m, n](bound_t* d) { copyMatrix(d, m, n); });
}

void zone_t::copyBounds(bound_t* out, uint32_t dim) const
{
    DBM_ENTRY("zone_t::copyBounds");
    DBM_REQUIRE_SAME_DIM(dim, getDimension());
    if (w_ & 1) {
        // Marks the output as empty with -1, the code of <= -1 on the diagonal, which no point
        // satisfies. The remaining entries of out are left as they were, so callers must look at
        // out[0] first.
        out[0] = -1;
        return;
    }
    copyMatrix(out, blk()->matrix(), size_t(dim) * dim);
}

// Gives code outside the class, such as modify above, the matrix from writable(). The zone must
// hold a block, and whoever writes has to leave the matrix closed.
bound_t* zone_t::getMutableMatrix() { return writable(); }

void zone_t::intern()
{
    if (w_ & 1) return;
    // The table may answer with another block that has the same matrix, so w_ has to take the
    // returned pointer. Zones interned to the same block then compare equal by their word alone.
    w_ = reinterpret_cast<uintptr_t>(zoneInternTable.intern(blk()));
}

// ---- Queries ---------------------------------------------------------------

zonerel_t zone_t::relation(const zone_t& other) const
{
    DBM_ENTRY("zone_t::relation");
    DBM_REQUIRE_OPERANDS(*this, other);
    // One comparison covers both a shared block and two empty zones of equal dimension, whose tags
    // are the same word: dimension 3 gives 7 in both.
    if (w_ == other.w_) return EQUAL;
    const uint32_t dim = getDimension();
    if (dim != other.getDimension()) return DIFFERENT;
    // The other zone is not empty here, since two empty zones of the same dimension matched above,
    // so the inclusion is strict.
    if (w_ & 1) return SUBSET;
    if (other.w_ & 1) return SUPERSET;
    return dbm::relation(blk()->matrix(), other.blk()->matrix(), dim);
}

zonerel_t zone_t::relationBounds(const bound_t* m, uint32_t dim) const
{
    DBM_ENTRY("zone_t::relationBounds");
    // A different dimension is an answer here and not a broken precondition, and it is given
    // before either matrix is read.
    if (dim != getDimension()) return DIFFERENT;
    DBM_REQUIRE_ZONE(*this);
    DBM_REQUIRE_CLOSED(m, dim);
    // The matrix m stands for a non-empty zone, so an empty zone lies strictly inside it and EQUAL
    // cannot be meant.
    if (w_ & 1) return SUBSET;
    return dbm::relation(blk()->matrix(), m, dim);
}

bool zone_t::isSubsetEq(const zone_t& other) const
{
    DBM_ENTRY("zone_t::isSubsetEq");
    DBM_REQUIRE_OPERANDS(*this, other);
    if (w_ == other.w_) return true;
    const uint32_t dim = getDimension();
    // Even an empty zone is no subset of a zone over a different number of clocks.
    if (dim != other.getDimension()) return false;
    if (w_ & 1) return true;
    if (other.w_ & 1) return false;
    return dbm::isSubsetEq(blk()->matrix(), other.blk()->matrix(), dim);
}

bool zone_t::isEqual(const zone_t& other) const
{
    if (w_ == other.w_) return true;
    // Empty zones of equal dimension have matched already. What remains with an odd word is one
    // empty zone, or two empty ones of different dimension.
    if ((w_ | other.w_) & 1) return false;
    const uint32_t dim = blk()->dim();
    if (dim != other.blk()->dim()) return false;
    // Closed matrices are canonical, so two non-empty zones are the same set exactly when their
    // entries are the same.
    return equalMatrices(blk()->matrix(), other.blk()->matrix(), size_t(dim) * dim);
}

bool zone_t::isEqualBounds(const bound_t* m) const
{
    // m has no dimension of its own here: it must have the zone's, and it describes a non-empty
    // zone, which an empty one cannot equal.
    if (w_ & 1) return false;
    const uint32_t dim = blk()->dim();
    return equalMatrices(blk()->matrix(), m, size_t(dim) * dim);
}

bool zone_t::isStrictSubsetOfBounds(const bound_t* m) const
{
    DBM_ENTRY("zone_t::isStrictSubsetOfBounds");
    // The empty set is strictly inside the non-empty zone that m describes;
    // isStrictSupersetOfBounds answers false for the same reason.
    if (w_ & 1) return true;
    DBM_REQUIRE_ZONE(*this);
    DBM_REQUIRE_CLOSED(m, blk()->dim());
    return dbm::relation(blk()->matrix(), m, blk()->dim()) == SUBSET;
}

bool zone_t::isStrictSupersetOfBounds(const bound_t* m) const
{
    DBM_ENTRY("zone_t::isStrictSupersetOfBounds");
    if (w_ & 1) return false;
    DBM_REQUIRE_ZONE(*this);
    DBM_REQUIRE_CLOSED(m, blk()->dim());
    return dbm::relation(blk()->matrix(), m, blk()->dim()) == SUPERSET;
}

bool zone_t::intersects(const zone_t& other) const
{
    DBM_ENTRY("zone_t::intersects");
    DBM_REQUIRE_SAME_DIM(getDimension(), other.getDimension());
    DBM_REQUIRE_OPERANDS(*this, other);
    if ((w_ | other.w_) & 1) return false;
    return zonesShareAPoint(blk()->matrix(), other.blk()->matrix(), blk()->dim());
}

bool zone_t::intersectsBounds(const bound_t* m, uint32_t dim) const
{
    DBM_ENTRY("zone_t::intersectsBounds");
    DBM_REQUIRE_SAME_DIM(dim, getDimension());
    DBM_REQUIRE_ZONE(*this);
    DBM_REQUIRE_CLOSED(m, dim);
    if (w_ & 1) return false;
    return zonesShareAPoint(blk()->matrix(), m, dim);
}

bool zone_t::hasLooserBound(uint32_t i, uint32_t j, bound_t b) const
{
    DBM_ENTRY("zone_t::hasLooserBound");
    DBM_REQUIRE_CLOCK(getDimension(), i);
    DBM_REQUIRE_CLOCK(getDimension(), j);
    DBM_REQUIRE_BOUND(b);
    if (w_ & 1) return false;
    // True when b would tighten the entry. Against <= 5, coded 11, the bound < 5, coded 10, gives
    // true, and <= 5 itself gives false.
    return b < at(i, j);
}

bool zone_t::hasNoPositiveLowerBound() const
{
    DBM_ENTRY("zone_t::hasNoPositiveLowerBound");
    DBM_REQUIRE_ZONE(*this);
    if (w_ & 1) return false;
    return dbm::hasNoPositiveLowerBound(blk()->matrix(), blk()->dim());
}

bool zone_t::hasNoFixedClock() const
{
    DBM_ENTRY("zone_t::hasNoFixedClock");
    DBM_REQUIRE_ZONE(*this);
    if (w_ & 1) return false;
    const uint32_t dim = blk()->dim();
    const bound_t* m = blk()->matrix();
    for (uint32_t i = 1; i < dim; ++i) {
        const bound_t u = m[i * dim], l = m[i];
        // A clock is fixed when both its bounds are weak and meet. For x = 3 the upper bound <= 3
        // is coded 7 and the lower bound <= -3 is coded -5, and 2 - (-5) is 7. A strict bound on
        // either side cannot pin the clock to one value.
        if ((u & l & 1) && u == 2 - l) return false;
    }
    return true;
}

int32_t zone_t::maxUpperMinusDiff(uint32_t k) const
{
    DBM_ENTRY("zone_t::maxUpperMinusDiff");
    DBM_REQUIRE_CLOCK(getDimension(), k);
    DBM_REQUIRE_ZONE(*this);
    // The two special results are distinct: minus infinity for an empty zone, and plus infinity
    // below when no clock has a finite upper bound.
    if (w_ & 1) return VALUE_MINUS_INF;
    const uint32_t dim = blk()->dim();
    const bound_t* m = blk()->matrix();
    bool any = false;
    int32_t best = 0;
    for (uint32_t i = 1; i < dim; ++i) {
        const bound_t u = m[i * dim];
        if (!boundIsFinite(u)) continue;
        // With xi <= 10 and xi - xk <= 4 this candidate is 6. The difference needs no check for
        // infinity, because in a closed matrix it is at most the finite upper bound of xi plus the
        // finite lower-bound entry of xk. Strictness is dropped.
        const int32_t d = boundValue(u) - boundValue(m[i * dim + k]);
        if (!any || d > best) best = d;
        any = true;
    }
    return any ? best : VALUE_INF;
}

bool zone_t::containsIntPoint(const int32_t* point) const
{
    DBM_ENTRY("zone_t::containsIntPoint");
    DBM_REQUIRE_ZONE(*this);
    if (w_ & 1) return false;
    return dbm::containsIntPoint(point, blk()->matrix(), blk()->dim());
}

// Same test as above, for callers that can state the length of their point and have it checked
// against the zone.
bool zone_t::containsIntPoint(const int32_t* point, uint32_t dim) const
{
    DBM_ENTRY("zone_t::containsIntPoint");
    DBM_REQUIRE_SAME_DIM(dim, getDimension());
    DBM_REQUIRE_ZONE(*this);
    if (w_ & 1) return false;
    return dbm::containsIntPoint(point, blk()->matrix(), dim);
}

bool zone_t::containsPoint(const double* point) const
{
    DBM_ENTRY("zone_t::containsPoint");
    DBM_REQUIRE_ZONE(*this);
    if (w_ & 1) return false;
    return dbm::containsPoint(point, blk()->matrix(), blk()->dim());
}

bool zone_t::containsPoint(const double* point, uint32_t dim) const
{
    DBM_ENTRY("zone_t::containsPoint");
    DBM_REQUIRE_SAME_DIM(dim, getDimension());
    DBM_REQUIRE_ZONE(*this);
    if (w_ & 1) return false;
    return dbm::containsPoint(point, blk()->matrix(), dim);
}

// ---- Delays ----------------------------------------------------------------

void zone_t::up()
{
    DBM_ENTRY("zone_t::up");
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    // Dimension 1 has just the reference clock, so there is nothing to delay; returning here also
    // keeps the shared unit block from being written. The updates below start with the same test
    // for the same reason.
    if (dim < 2) return;
    modify(
        *this, [dim](const bound_t* m) { return isUnbounded(m, dim); },
        [dim](bound_t* m) { dbm::up(m, dim); });
}

void zone_t::upFrozen(const uint32_t* stopped)
{
    DBM_ENTRY("zone_t::upFrozen");
    DBM_REQUIRE_HELD(*this);
    // No set of stopped clocks means a plain delay, which has a change test. With a set there is
    // none, and a shared block is copied even if the result comes out equal.
    if (stopped == nullptr) {
        up();
        return;
    }
    const uint32_t dim = blk()->dim();
    if (dim < 2) return;
    dbm::upFrozen(writable(), dim, stopped);
}

void zone_t::down()
{
    DBM_ENTRY("zone_t::down");
    DBM_REQUIRE_HELD(*this);
    zoneblock_t* b = blk();
    const uint32_t dim = b->dim();
    if (dim < 2) return;
    if (b->refCount == 1) {
        b->unlink();
        dbm::down(b->matrix(), dim, 1);
        return;
    }
    // Find the first lower bound that the inverse delay lowers; the copy
    // takes that entry and the operation goes on from the next clock.
    const bound_t* m = b->matrix();
    for (uint32_t j = 1; j < dim; ++j) {
        const bound_t old = m[j];
        // The lower bound is already x >= 0, which going back in time cannot lower.
        if (old > BOUND_LT_ZERO) continue;
        bound_t low = BOUND_LE_ZERO;
        for (uint32_t i = 1; i < dim; ++i) {
            // Going back stops when some clock reaches 0, so differences limit how far xj can
            // fall. With x1 >= 3 and x2 - x1 <= -2, x2 reaches 0 while x1 is still at least 2, so
            // low becomes <= -2, that is x1 >= 2.
            if (m[i * dim + j] < low && m[i] != BOUND_INF) low = m[i * dim + j];
        }
        if (low != old) {
            // Clocks before j were found unchanged, so the raw operation can start behind j. If
            // the loop ends without reaching this point, the zone keeps its shared block.
            bound_t* w = cloneShared();
            w[j] = low;
            dbm::down(w, dim, j + 1);
            return;
        }
    }
}

void zone_t::downFrozen(const uint32_t* stopped)
{
    DBM_ENTRY("zone_t::downFrozen");
    DBM_REQUIRE_HELD(*this);
    // As in upFrozen, the plain operation with its change test takes over when no set is given.
    if (stopped == nullptr) {
        down();
        return;
    }
    const uint32_t dim = blk()->dim();
    if (dim < 2) return;
    dbm::downFrozen(writable(), dim, stopped);
}

// ---- Clock updates ---------------------------------------------------------

void zone_t::freeClock(uint32_t k)
{
    DBM_ENTRY("zone_t::freeClock");
    DBM_REQUIRE_CLOCK(getDimension(), k);
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    if (dim < 2) return;
    modify(
        *this,
        [dim, k](const bound_t* m) {
            for (uint32_t j = 0; j < dim; ++j) {
                if (j == k) continue;
                // A free clock has no bound in its row, and since it can be as low as 0, its
                // column repeats column 0: xj - xk is limited by nothing but the upper bound of
                // xj. For j = 0 this says xk >= 0.
                if (m[k * dim + j] != BOUND_INF || m[j * dim + k] != m[j * dim]) return false;
            }
            return true;
        },
        [dim, k](bound_t* m) { dbm::freeClock(m, dim, k); });
}

void zone_t::freeLowerOf(uint32_t k)
{
    DBM_ENTRY("zone_t::freeLowerOf");
    DBM_REQUIRE_CLOCK(getDimension(), k);
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    if (dim < 2) return;
    modify(
        *this,
        [dim, k](const bound_t* m) {
            for (uint32_t i = 0; i < dim; ++i) {
                // The column half of the test in freeClock: without a lower bound on xk beyond 0,
                // xi - xk is bounded just by the upper bound of xi.
                if (i != k && m[i * dim + k] != m[i * dim]) return false;
            }
            return true;
        },
        [dim, k](bound_t* m) { dbm::freeLowerOf(m, dim, k); });
}

void zone_t::freeUpperOf(uint32_t k)
{
    DBM_ENTRY("zone_t::freeUpperOf");
    DBM_REQUIRE_CLOCK(getDimension(), k);
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    if (dim < 2) return;
    modify(
        *this,
        [dim, k](const bound_t* m) {
            for (uint32_t i = 0; i < dim; ++i) {
                // The row half of the test in freeClock, with column 0 included, so xk's own upper
                // bound must be infinite too.
                if (i != k && m[k * dim + i] != BOUND_INF) return false;
            }
            return true;
        },
        [dim, k](bound_t* m) { dbm::freeUpperOf(m, dim, k); });
}

void zone_t::freeAllUpper()
{
    DBM_ENTRY("zone_t::freeAllUpper");
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    if (dim < 2) return;
    modify(
        *this, [dim](const bound_t* m) { return isAllUpperFree(m, dim); },
        [dim](bound_t* m) { dbm::freeAllUpper(m, dim); });
}

void zone_t::freeAllLower()
{
    DBM_ENTRY("zone_t::freeAllLower");
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    if (dim < 2) return;
    // Index 0 is a diagonal entry and cannot be a lower bound to report, so 0 is free to mean that
    // none was found.
    modify(
        *this, [dim](const bound_t* m) { return findLowerNotFree(m, dim) == 0; },
        [dim](bound_t* m) { dbm::freeAllLower(m, dim); });
}

void zone_t::resetClock(uint32_t k, int32_t v)
{
    DBM_ENTRY("zone_t::resetClock");
    DBM_REQUIRE_CLOCK(getDimension(), k);
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    if (dim < 2) return;
    const bound_t upper = makeBound(v, WEAK), lower = makeBound(-v, WEAK);
    modify(
        *this,
        [dim, k, upper, lower](const bound_t* m) {
            for (uint32_t j = 0; j < dim; ++j) {
                // After xk := v its row and column follow from the bounds of the other clocks
                // against 0. With v = 2 and xj between 1 and 4, xk - xj <= 1 and xj - xk <= 2. If
                // the entries already read so, the reset changes nothing.
                const bound_t row = j == k ? BOUND_LE_ZERO : resetSum(m[j], upper);
                const bound_t col = j == k ? BOUND_LE_ZERO : resetSum(m[j * dim], lower);
                if (m[k * dim + j] != row || m[j * dim + k] != col) return false;
            }
            return true;
        },
        [dim, k, v](bound_t* m) { dbm::resetClock(m, dim, k, v); });
}

void zone_t::copyClock(uint32_t dst, uint32_t src)
{
    DBM_ENTRY("zone_t::copyClock");
    DBM_REQUIRE_CLOCK(getDimension(), dst);
    DBM_REQUIRE_CLOCK(getDimension(), src);
    DBM_REQUIRE_HELD(*this);
    if (dst == src) return;
    const uint32_t dim = blk()->dim();
    if (dim < 2) return;
    modify(
        *this,
        [dim, dst, src](const bound_t* m) {
            for (uint32_t j = 0; j < dim; ++j) {
                if (j == dst) continue;
                // At j = src the source side is the diagonal, so the test also demands that both
                // differences between dst and src are <= 0, which makes the clocks equal.
                if (m[dst * dim + j] != m[src * dim + j] || m[j * dim + dst] != m[j * dim + src])
                    return false;
            }
            return true;
        },
        [dim, dst, src](bound_t* m) { dbm::copyClock(m, dim, dst, src); });
}

void zone_t::updateClock(uint32_t dst, uint32_t src, int32_t v)
{
    DBM_ENTRY("zone_t::updateClock");
    DBM_REQUIRE_CLOCK(getDimension(), dst);
    DBM_REQUIRE_CLOCK(getDimension(), src);
    DBM_REQUIRE_ZONE(*this);
    // An empty zone is accepted here and stays empty, whereas copyClock and resetClock require a
    // zone that holds a block.
    if (w_ & 1) return;
    const uint32_t dim = blk()->dim();
    if (dim < 2) return;
    // Adding to the clock itself is a shift. It must be split off because the test below compares
    // dst with an unmodified src.
    if (dst == src) {
        if (v != 0) shiftClock(writable(), dim, dst, v);
        return;
    }
    if (v == 0) {
        copyClock(dst, src);
        return;
    }
    // Twice v, as the value sits above the strictness bit, which the addition therefore leaves
    // alone: for v = 3 the shift is 6 and <= 2, coded 5, becomes <= 5, coded 11. The unsigned type
    // makes an overflow wrap rather than be undefined.
    const uint32_t shift = static_cast<uint32_t>(v) << 1;
    modify(
        *this,
        [dim, dst, src, shift](const bound_t* m) {
            for (uint32_t j = 0; j < dim; ++j) {
                if (j == dst) continue;
                const bound_t r = m[src * dim + j], c = m[j * dim + src];
                // Wrapping arithmetic, as the raw update does.
                const bound_t row =
                    boundIsFinite(r) ? static_cast<bound_t>(static_cast<uint32_t>(r) + shift) : r;
                const bound_t col =
                    boundIsFinite(c) ? static_cast<bound_t>(static_cast<uint32_t>(c) - shift) : c;
                if (m[dst * dim + j] != row || m[j * dim + dst] != col) return false;
            }
            return true;
        },
        [dim, dst, src, v](bound_t* m) { dbm::updateClock(m, dim, dst, src, v); });
}

void zone_t::swapClocks(uint32_t x, uint32_t y)
{
    DBM_ENTRY("zone_t::swapClocks");
    DBM_REQUIRE_CLOCK(getDimension(), x);
    DBM_REQUIRE_CLOCK(getDimension(), y);
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    if (dim < 2) return;
    const bound_t* m = blk()->matrix();
    // Two clocks equal in the zone: swapping them changes nothing.
    if (m[x * dim + y] == BOUND_LE_ZERO && m[y * dim + x] == BOUND_LE_ZERO) return;
    dbm::swapClocks(writable(), dim, x, y);
}

// ---- Strictness ------------------------------------------------------------

void zone_t::relaxLowerOf(uint32_t k)
{
    DBM_ENTRY("zone_t::relaxLowerOf");
    DBM_REQUIRE_CLOCK(getDimension(), k);
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    const bound_t* m = blk()->matrix();
    for (uint32_t j = 0; j < dim; ++j) {
        const bound_t e = m[j * dim + k];
        // Without a finite strict entry in column k there is nothing to weaken and no copy is
        // made. Finding one does not prove a change, so applyIfChanged still compares the result.
        if (!(e & 1) && boundIsFinite(e)) {
            applyIfChanged(&dbm::relaxLowerOf, k);
            return;
        }
    }
}

void zone_t::relaxUpperOf(uint32_t k)
{
    DBM_ENTRY("zone_t::relaxUpperOf");
    DBM_REQUIRE_CLOCK(getDimension(), k);
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    const bound_t* m = blk()->matrix();
    for (uint32_t i = 0; i < dim; ++i) {
        const bound_t e = m[k * dim + i];
        // Same screening as in relaxLowerOf, along row k, where the upper bounds of xk are.
        if (!(e & 1) && boundIsFinite(e)) {
            applyIfChanged(&dbm::relaxUpperOf, k);
            return;
        }
    }
}

void zone_t::relaxAll()
{
    DBM_ENTRY("zone_t::relaxAll");
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    const size_t n = size_t(dim) * dim;
    modify(
        *this,
        [n](const bound_t* m) {
            // Entry 0 is on the diagonal and needs no look.
            for (size_t k = 1; k < n; ++k) {
                if (!(m[k] & 1) && boundIsFinite(m[k])) return false;
            }
            return true;
        },
        [dim](bound_t* m) { dbm::relaxAll(m, dim); });
}

bool zone_t::strictLowerBounds()
{
    DBM_ENTRY("zone_t::strictLowerBounds");
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    if (dim < 2) return true;
    // Making bounds strict can empty the zone: a clock fixed at 3 would need x > 3 and x <= 3. The
    // matrix is then given up for the empty tag, and false tells the caller.
    if (!dbm::strictLowerBounds(writable(), dim)) {
        setEmpty();
        return false;
    }
    return true;
}

bool zone_t::strictUpperBounds()
{
    DBM_ENTRY("zone_t::strictUpperBounds");
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    if (dim < 2) return true;
    if (!dbm::strictUpperBounds(writable(), dim)) {
        setEmpty();
        return false;
    }
    return true;
}

// Grows the zone to the smallest one that holds both operands. Neither may be empty; convexUnion
// and convexUnionBounds deal with empty zones before they come here.
void zone_t::convexUnionNonEmpty(const bound_t* other)
{
    DBM_ENTRY("zone_t::convexUnionNonEmpty");
    DBM_REQUIRE_HELD(*this);
    DBM_REQUIRE_CLOSED(other, getDimension());
    const uint32_t dim = blk()->dim();
    if (dim < 2) return;
    const size_t last = size_t(dim) * dim - 1;
    modify(
        *this,
        [other, last](const bound_t* m) {
            // If no entry of other is looser, other lies inside this zone and the union is the
            // zone itself. The first and last entries are diagonal ones and are left out.
            for (size_t k = 1; k < last; ++k) {
                if (other[k] > m[k]) return false;
            }
            return true;
        },
        [dim, other](bound_t* m) { dbm::convexUnion(m, other, dim); });
}

void zone_t::openWeakBounds()
{
    DBM_ENTRY("zone_t::openWeakBounds");
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    if (dim < 2) return;
    bound_t* m = writable();
    // Lower bounds lose their weak bit: x >= 3, coded -5, becomes x > 3, coded -6. This has to
    // come before the loop below, which would otherwise turn -5 into -4, that is x > 2.
    for (uint32_t j = 1; j < dim; ++j) m[j] &= ~WEAK;
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            bound_t& e = m[i * dim + j];
            // The other weak bounds move to the next strict one: x <= 3, coded 7, becomes x < 4,
            // coded 8. Row 0 is strict by now and passes unchanged, and the diagonal must stay <=
            // 0.
            if (i != j && (e & 1) && boundIsFinite(e)) e += 1;
        }
    }
}

// Forces the clocks other than k, the reference included unless it is k, to be equal by capping
// their differences at <= 0 in both directions. For k other than 0 this makes them 0. Returns
// false when no such point exists.
bool zone_t::constrainOthersToZero(uint32_t k)
{
    DBM_ENTRY("zone_t::constrainOthersToZero");
    DBM_REQUIRE_CLOCK(getDimension(), k);
    DBM_REQUIRE_ZONE(*this);
    if (w_ & 1) return false;
    const uint32_t dim = blk()->dim();
    if (dim < 2) return true;
    bound_t* m = writable();
    ScratchBits<> bits(dim);
    uint32_t count = 0, lastI = 0, lastJ = 0;
    for (uint32_t j = 0; j < dim; ++j) {
        if (j == k) continue;
        for (uint32_t c = 0; c < dim; ++c) {
            if (c == j || c == k) continue;
            if (m[j * dim + c] > BOUND_LE_ZERO) {
                m[j * dim + c] = BOUND_LE_ZERO;
                // The opposite difference is already below 0, so the two cannot be equal. The
                // entry written just before does not matter, because the matrix is given up.
                if (m[c * dim + j] <= BOUND_LT_ZERO) {
                    setEmpty();
                    return false;
                }
                setClockBit(bits.get(), j);
                setClockBit(bits.get(), c);
                ++count;
                lastI = j;
                lastJ = c;
            }
        }
    }
    // One changed pair needs just the short closure, and the test in the loop has already excluded
    // emptiness. Several changes can conflict through a third clock, so the full closure over the
    // touched clocks has to report.
    if (count == 1) {
        closeAfterTighten(m, dim, lastI, lastJ);
    } else if (count > 1 && !closeClocks(m, dim, bits.get())) {
        setEmpty();
        return false;
    }
    return true;
}

// ---- Constraints -------------------------------------------------------------

bool zone_t::constrain(uint32_t i, uint32_t j, bound_t b)
{
    DBM_ENTRY("zone_t::constrain");
    DBM_REQUIRE_CLOCK(getDimension(), i);
    DBM_REQUIRE_CLOCK(getDimension(), j);
    DBM_REQUIRE_BOUND(b);
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    const bound_t* m = blk()->matrix();
    // A bound that is no tighter returns before writable(), so the block stays shared.
    if (b >= m[i * dim + j]) return true;
    // Emptiness must be settled before the write, since closeAfterTighten gives no result here. It
    // is the same complement test as in the batch above.
    if (m[j * dim + i] <= complementBound(b)) {
        setEmpty();
        return false;
    }
    bound_t* w = writable();
    w[i * dim + j] = b;
    closeAfterTighten(w, dim, i, j);
    return true;
}

bool zone_t::constrainValue(uint32_t k, int32_t v)
{
    DBM_ENTRY("zone_t::constrainValue");
    DBM_REQUIRE_CLOCK(getDimension(), k);
    DBM_REQUIRE_HELD(*this);
    const uint32_t dim = blk()->dim();
    const bound_t* m = blk()->matrix();
    const bound_t upper = makeBound(v, WEAK), lower = makeBound(-v, WEAK);
    const bound_t curUpper = m[k * dim], curLower = m[k];
    if (curUpper <= upper && curLower <= lower) return true;
    // Keeps the tighter of the old and new bound on each side, so a value outside the old range
    // shows up as a crossing. With x <= 2 and v = 5 the bounds become x <= 2 and x >= 5, and the
    // next test reports the zone empty.
    const bound_t newUpper = curUpper < upper ? curUpper : upper;
    const bound_t newLower = curLower < lower ? curLower : lower;
    if (complementBound(newUpper) >= newLower) {
        setEmpty();
        return false;
    }
    bound_t* w = writable();
    w[k * dim] = newUpper;
    w[k] = newLower;
    // Both changed entries join clock k and the reference, so closing through these two clocks
    // restores the matrix.
    if (!closeThroughClock(w, dim, 0) || !closeThroughClock(w, dim, k)) {
        setEmpty();
        return false;
    }
    return true;
}

bool zone_t::constrainBatch(const clockcons_t* cons, size_t n)
{
    DBM_ENTRY("zone_t::constrainBatch");
    DBM_REQUIRE_CONSTRAINTS(getDimension(), nullptr, cons, n);
    DBM_REQUIRE_HELD(*this);
    // The constraints name matrix clocks directly, so the map is the identity and the raw routine
    // needs no table.
    return constrainBatchImpl(
        *this, cons, n, [](uint32_t c) { return c; },
        [cons, n](bound_t* m, uint32_t dim) { return dbm::constrainBatch(m, dim, cons, n); });
}

bool zone_t::constrainBatchIndexed(const uint32_t* index, const clockcons_t* cons, size_t n)
{
    DBM_ENTRY("zone_t::constrainBatchIndexed");
    DBM_REQUIRE_CONSTRAINTS(getDimension(), index, cons, n);
    DBM_REQUIRE_HELD(*this);
    // Clock numbers in cons are positions in index, and index[c] is the row in the matrix. The map
    // and the raw routine must use the same table.
    return constrainBatchImpl(
        *this, cons, n, [index](uint32_t c) { return index[c]; },
        [index, cons, n](bound_t* m, uint32_t dim) {
            return dbm::constrainBatchIndexed(m, dim, index, cons, n);
        });
}

// ---- Intersection ------------------------------------------------------------

bool zone_t::intersectBounds(const bound_t* m, uint32_t dim)
{
    // The result does not tell whether the zone is empty. True means that the zone strictly
    // contains m and was left untouched, so the caller must put m in its place; false means that
    // the zone already holds the intersection.
    DBM_ENTRY("zone_t::intersectBounds");
    DBM_REQUIRE_SAME_DIM(dim, getDimension());
    DBM_REQUIRE_HELD(*this);
    DBM_REQUIRE_CLOSED(m, dim);
    zoneblock_t* b = blk();
    if (b->refCount != 1) {
        const zonerel_t r = dbm::relation(b->matrix(), m, dim);
        if (r == SUPERSET) return true;
        // The zone already lies inside m, so the intersection is the zone and the block stays
        // shared.
        if (r & SUBSET) return false;
        // Tested before cloning to spare a copy that would be thrown away; intersection can still
        // report emptiness afterwards.
        if (!zonesIntersect(b->matrix(), m, dim)) {
            setEmpty();
            return false;
        }
        if (!intersection(cloneShared(), m, dim)) setEmpty();
        return false;
    }
    // A private block is intersected in place without comparing first, so true is not returned on
    // this path.
    b->unlink();
    if (!intersection(b->matrix(), m, dim)) setEmpty();
    return false;
}

void zone_t::intersect(const zone_t& other)
{
    DBM_ENTRY("zone_t::intersect");
    DBM_REQUIRE_SAME_DIM(getDimension(), other.getDimension());
    DBM_REQUIRE_OPERANDS(*this, other);
    if (w_ & 1) return;
    if (other.w_ & 1) {
        setEmpty();
        return;
    }
    if (w_ == other.w_) return;
    // When other is the smaller zone, assignment shares its block instead of building an equal
    // matrix.
    if (intersectBounds(other.blk()->matrix(), other.blk()->dim())) *this = other;
}

void zone_t::intersectMatrix(const bound_t* m)
{
    DBM_ENTRY("zone_t::intersectMatrix");
    DBM_REQUIRE_ZONE(*this);
    DBM_REQUIRE_CLOSED(m, getDimension());
    if (w_ & 1) return;
    const uint32_t dim = blk()->dim();
    // A bare matrix has no block to share, so here the smaller operand is copied into a new one.
    if (intersectBounds(m, dim)) {
        const size_t n = size_t(dim) * dim;
        replaceBlock(dim, [m, n](bound_t* d) { copyMatrix(d, m, n); });
    }
}

// ---- Convex union --------------------------------------------------------------

void zone_t::convexUnion(const zone_t& other)
{
    DBM_ENTRY("zone_t::convexUnion");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !other.isEmpty(), getDimension(), other.getDimension());
    DBM_REQUIRE_OPERANDS(*this, other);
    // Tested first, so that the union of two empty zones leaves this one as it is. When only this
    // zone is empty it takes over other, and with it other's dimension.
    if (other.w_ & 1) return;
    if (w_ & 1) {
        *this = other;
        return;
    }
    convexUnionNonEmpty(other.blk()->matrix());
}

void zone_t::convexUnionBounds(const bound_t* m)
{
    DBM_ENTRY("zone_t::convexUnionBounds");
    DBM_REQUIRE_ZONE(*this);
    DBM_REQUIRE_CLOSED(m, getDimension());
    if (w_ & 1) {
        // The tag supplies the dimension, because m carries none.
        assignBounds(m, static_cast<uint32_t>(w_ >> 1));
        return;
    }
    convexUnionNonEmpty(m);
}

// convexUnionFed lives with the federation (fed.cpp).

// ---- Change of the clock set --------------------------------------------------

void zone_t::resize(const uint32_t* srcBits, const uint32_t* dstBits, uint32_t nWords,
                    uint32_t* newIndex)
{
    DBM_ENTRY("zone_t::resize");
    DBM_REQUIRE_ZONE(*this);
    bool same = true;
    uint32_t n = 0;
    for (uint32_t w = 0; w < nWords; ++w) {
        same = same && srcBits[w] == dstBits[w];
        // The new dimension is the number of bits set in dstBits.
        n += static_cast<uint32_t>(std::popcount(dstBits[w]));
    }
    // With the clock set unchanged, newIndex is not written, so callers must not read it as filled
    // in this case.
    if (same) return;
    // An empty zone has no matrix to convert, but callers still get the index table; the tag just
    // takes the new dimension.
    if (w_ & 1) {
        base::indexSetBits(dstBits, nWords, newIndex);
        w_ = tagOf(n);
        return;
    }
    // Just the reference clock remains, so the zone moves to the shared unit block.
    if (n < 2) {
        replaceBlock(1, [](bound_t*) {});
        newIndex[0] = 0;
        return;
    }
    zoneblock_t* old = blk();
    zoneblock_t* nb = zoneBlockPool.allocate(n);
    nb->info = n;
    nb->refCount = 1;
    // Until w_ takes the new block nobody owns it, so a throw must give it back to the pool. The
    // zone still holds its old block then and is unchanged.
    try {
        dbm::resize(old->matrix(), nb->matrix(), old->dim(), srcBits, dstBits, nWords, newIndex);
    } catch (...) {
        zoneBlockPool.deallocate(nb);
        throw;
    }
    w_ = reinterpret_cast<uintptr_t>(nb);
    // Released last, since the conversion above reads the old matrix.
    old->release();
}

void zone_t::resizeWithTable(const int32_t* table, uint32_t n)
{
    DBM_ENTRY("zone_t::resizeWithTable");
    DBM_REQUIRE_ZONE(*this);
    // For an empty zone the table has no influence; the new dimension in the tag is the whole
    // result.
    if (w_ & 1) {
        w_ = tagOf(n);
        return;
    }
    if (n < 2) {
        replaceBlock(1, [](bound_t*) {});
        return;
    }
    zoneblock_t* old = blk();
    zoneblock_t* nb = zoneBlockPool.allocate(n);
    nb->info = n;
    nb->refCount = 1;
    resizeMatrix(nb->matrix(), old->matrix(), n, old->dim(), table);
    // The switch comes after the new matrix is complete, and the old block, its source, is let go
    // after that.
    w_ = reinterpret_cast<uintptr_t>(nb);
    old->release();
}

} // namespace dbm
