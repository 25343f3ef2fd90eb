#pragma once

// zone_t: the one-word, copy-on-write handle through which the system holds
// a zone.
//
// The word is either a pointer to a shared zoneblock_t or, for the empty
// zone of dimension dim, the odd value (dim << 1) | 1. Copies share the
// block. A modifying operation writes in place when the handle holds the
// block alone (after taking it out of the intern table) and otherwise copies
// it, but only when the operation really changes something; constraint
// operations decide emptiness on the shared matrix before paying for a copy.
// Every zone of dimension 1 shares the pool's unit zone.
//
// Operations marked (N) need a non-empty handle and do not test for it in
// the code they run. An empty handle there, handles of different dimensions
// and clock indices out of range are caller errors that only builds with
// KELMIR_DBM_CHECKS check (dbm/contracts.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "dbm/constraints.h"
#include "dbm/zoneblock.h"

namespace dbm {

class fed_t;
struct fednode_t;
class ClockAccessor;

class zone_t {
public:
    // The empty zone of dimension dim (0 by default).
    zone_t() noexcept : w_(1) {}
    explicit zone_t(uint32_t dim) noexcept : w_(tagOf(dim)) {}

    zone_t(const zone_t& o) noexcept : w_(o.w_)
    {
        if (!(w_ & 1)) ++blk()->refCount;
    }
    // The source keeps its dimension as an empty zone.
    zone_t(zone_t&& o) noexcept : w_(o.w_)
    {
        if (!(w_ & 1)) o.w_ = tagOf(blk()->dim());
    }
    ~zone_t()
    {
        if (!(w_ & 1)) blk()->release();
    }
    zone_t& operator=(const zone_t& o) noexcept
    {
        if (!(o.w_ & 1)) ++o.blk()->refCount;
        if (!(w_ & 1)) blk()->release();
        w_ = o.w_;
        return *this;
    }
    zone_t& operator=(zone_t&& o) noexcept
    {
        if (this != &o) {
            if (!(w_ & 1)) blk()->release();
            w_ = o.w_;
            if (!(w_ & 1)) o.w_ = tagOf(blk()->dim());
        }
        return *this;
    }
    void swap(zone_t& o) noexcept { std::swap(w_, o.w_); }

    // A handle on a block, taking over one reference the caller holds.
    static zone_t adopt(zoneblock_t* block) noexcept
    {
        zone_t z;
        z.w_ = reinterpret_cast<uintptr_t>(block);
        return z;
    }
    // A handle on a block, adding a reference.
    static zone_t share(zoneblock_t* block) noexcept
    {
        ++block->refCount;
        return adopt(block);
    }

    // ---- Representation ------------------------------------------------

    bool isEmpty() const noexcept { return (w_ & 1) != 0; }
    uint32_t getDimension() const noexcept
    {
        return (w_ & 1) ? static_cast<uint32_t>(w_ >> 1) : blk()->dim();
    }
    // The block, or null for an empty handle.
    zoneblock_t* getBlock() const noexcept { return (w_ & 1) ? nullptr : blk(); }
    // The handle word: a block address or the empty tag.
    uintptr_t word() const noexcept { return w_; }
    // (N) The matrix, read only.
    const bound_t* getMatrix() const noexcept { return blk()->matrix(); }
    // (N) Entry (i, j).
    bound_t at(uint32_t i, uint32_t j) const noexcept
    {
        return blk()->matrix()[i * blk()->dim() + j];
    }
    // (N) Whether the block is held by this handle alone.
    bool isPrivate() const noexcept { return blk()->refCount == 1; }

    // Drops the block; the handle becomes the empty zone of its dimension.
    void setEmpty() noexcept
    {
        if (!(w_ & 1)) {
            zoneblock_t* b = blk();
            w_ = tagOf(b->dim());
            b->release();
        }
    }

    // ---- Creation and assignment ---------------------------------------

    // Every clock j > bounds[j] (>= 0 where bounds[j] is VALUE_MINUS_INF or
    // negative), nothing else. Replaces what the handle held.
    void fromLowerBounds(const int32_t* bounds, uint32_t dim);
    // Every clock 0, and the initial zone (every clock >= 0).
    void setZero();
    void setInit();
    // A copy of the raw matrix m of dimension dim.
    void assignBounds(const bound_t* m, uint32_t dim);
    // Copies the matrix to out; an empty handle writes -1 into out[0] only.
    void copyBounds(bound_t* out, uint32_t dim) const;
    // (N) A matrix the caller may change (and must leave closed).
    bound_t* getMutableMatrix();
    // Replaces the block by an equal interned block, or interns it.
    void intern();

    // ---- Queries -------------------------------------------------------

    zonerel_t relation(const zone_t& other) const;
    zonerel_t relationBounds(const bound_t* m, uint32_t dim) const;
    bool isSubsetEq(const zone_t& other) const;
    bool isEqual(const zone_t& other) const;
    bool isEqualBounds(const bound_t* m) const;
    bool isStrictSubsetOfBounds(const bound_t* m) const;
    bool isStrictSupersetOfBounds(const bound_t* m) const;
    bool intersects(const zone_t& other) const;
    bool intersectsBounds(const bound_t* m, uint32_t dim) const;
    // Exact tests against a federation (fed_relation.cpp): the zone meets
    // some member; the zone lies inside the union of the members.
    bool intersectsFed(const fed_t& fed) const;
    bool isIncludedIn(const fed_t& fed) const;
    bool hasLooserBound(uint32_t i, uint32_t j, bound_t b) const;
    bool hasNoPositiveLowerBound() const;
    // False when some clock is fixed to one value by weak bounds.
    bool hasNoFixedClock() const;
    // The largest value(d[i][0]) - value(d[i][k]) over the clocks with an
    // upper bound; VALUE_INF when none has one, VALUE_MINUS_INF when empty.
    int32_t maxUpperMinusDiff(uint32_t k) const;
    bool containsIntPoint(const int32_t* point) const;
    bool containsIntPoint(const int32_t* point, uint32_t dim) const;
    bool containsPoint(const double* point) const;
    bool containsPoint(const double* point, uint32_t dim) const;

    // ---- Real-valued points (zone_points.cpp) ----------------------------
    // Points hold dim doubles (the zone's dimension), entry 0 the reference
    // clock. Clocks set in stopped (null: none) keep their value during a
    // delay. exact and isStrict are written only when both are given.

    // The smallest delay after which the point lies in the zone; false (and
    // +infinity) when there is none.
    bool getMinDelay(const double* point, uint32_t dim, double* delay, double* exact = nullptr,
                     bool* isStrict = nullptr, const uint32_t* stopped = nullptr) const;
    // The largest delay during which the point stays below every upper
    // bound (+infinity without any); false when it is already above one.
    bool getMaxDelay(const double* point, uint32_t dim, double* delay, double* exact = nullptr,
                     bool* isStrict = nullptr, const uint32_t* stopped = nullptr) const;
    // The largest delay into the past that keeps the point in the zone,
    // capped by limit; true when it is positive.
    bool getMaxBackDelay(const double* point, uint32_t dim, double* delay, double limit) const;
    // A point of the zone into values (room for dim >= the zone's
    // dimension). Clocks whose flag in freeClock is clear keep the given
    // value; the others are chosen one after the other, each as small an
    // integer as possible. Null freeClock: every clock is chosen. Throws
    // std::out_of_range for an empty handle and when no point fits.
    double* getValuation(double* values, uint32_t dim, bool* freeClock = nullptr) const;
    // The same without exceptions; clears the flag of every chosen clock.
    bool chooseValuation(double* values, uint32_t dim, bool* freeClock) const;

    // ---- Text (zone_text.cpp) ---------------------------------------------

    // The constraints as text: "false" when empty, "true" when nothing is
    // left to say, else "(c1 && c2 ...)" with the accessor's clock names.
    // full false: the minimal set of constraints without the trivial x >= 0;
    // full true: every finite bound. Equalities are written once.
    std::string toString(const ClockAccessor& accessor, bool full) const;

    // ---- Mutators (N unless stated) -------------------------------------

    void up();
    void upFrozen(const uint32_t* stopped);
    void down();
    void downFrozen(const uint32_t* stopped);
    void freeClock(uint32_t k);
    void freeLowerOf(uint32_t k);
    void freeUpperOf(uint32_t k);
    void freeAllUpper();
    void freeAllLower();
    void resetClock(uint32_t k, int32_t v);
    void copyClock(uint32_t dst, uint32_t src);
    // x_dst := x_src + v. An empty handle is left alone.
    void updateClock(uint32_t dst, uint32_t src, int32_t v);
    void swapClocks(uint32_t x, uint32_t y);
    void relaxLowerOf(uint32_t k);
    void relaxUpperOf(uint32_t k);
    void relaxAll();
    // False, the handle turned empty, when the result is empty.
    bool strictLowerBounds();
    bool strictUpperBounds();
    // The smallest zone containing this one and m.
    void convexUnionNonEmpty(const bound_t* m);
    // Lower bounds x >= l become x > l, every other weak bound <= c becomes
    // < c + 1. The result is not closed.
    void openWeakBounds();
    // Restricts the zone to every clock but x_k being 0. False, the handle
    // turned empty, when nothing remains; an empty handle gives false.
    bool constrainOthersToZero(uint32_t k);

    // ---- Constraints (N); false and the handle empty when nothing remains --

    bool constrain(uint32_t i, uint32_t j, bound_t b);
    bool constrainValue(uint32_t k, int32_t v);
    bool constrainBatch(const clockcons_t* cons, size_t n);
    bool constrainBatchIndexed(const uint32_t* index, const clockcons_t* cons, size_t n);

    // ---- Intersection ----------------------------------------------------

    // (N) True when the handle should take m itself (m lies strictly inside
    // the shared zone); otherwise the handle holds the intersection or turned
    // empty.
    bool intersectBounds(const bound_t* m, uint32_t dim);
    void intersect(const zone_t& other);
    void intersectMatrix(const bound_t* m);

    // ---- Convex union ----------------------------------------------------

    void convexUnion(const zone_t& other);
    void convexUnionBounds(const bound_t* m);
    void convexUnionFed(const fed_t& fed);

    // ---- Change of the clock set ---------------------------------------

    // Keeps the clocks set in dstBits (nWords words, like srcBits); newIndex
    // receives the new number of each kept clock.
    void resize(const uint32_t* srcBits, const uint32_t* dstBits, uint32_t nWords,
                uint32_t* newIndex);
    // table[new clock] = old clock, or -1 for a new clock; n the new dimension.
    void resizeWithTable(const int32_t* table, uint32_t n);

    // ---- Subtraction (fed_subtract.cpp) ------------------------------------

    // The zone held by node minus the raw closed matrix q, as pairwise
    // disjoint pieces split along q's essential constraints (marks and
    // count >= 1 as markEssentialConstraints and clearTrivialLowerMarks give
    // them). The node is consumed: it ends as one of the pieces or goes back
    // to the pool. Returns the number of pieces and their list.
    static std::pair<uint64_t, fednode_t*> subtractPieces(fednode_t* node, const bound_t* q,
                                                          uint32_t dim, const uint32_t* marks,
                                                          uint32_t count);

private:
    friend struct fednode_t; // marks pooled nodes

    static constexpr uintptr_t tagOf(uint32_t dim) noexcept
    {
        return (static_cast<uintptr_t>(dim) << 1) | 1;
    }
    zoneblock_t* blk() const noexcept { return reinterpret_cast<zoneblock_t*>(w_); }

    // Writable matrix: a private block is unlinked, a shared one cloned.
    bound_t* writable();
    // Replaces the shared block by a private copy; returns its matrix.
    bound_t* cloneShared();
    // Runs op (m, dim, k) on a writable matrix; a shared block is kept when
    // the result on a trial copy equals it.
    void applyIfChanged(void (*op)(bound_t*, uint32_t, uint32_t), uint32_t k);
    // Takes a fresh block of dimension dim (the unit zone for dim 1) filled
    // by fill; drops what the handle held before.
    template <class Fill>
    void replaceBlock(uint32_t dim, Fill fill);

    uintptr_t w_;
};

static_assert(sizeof(zone_t) == sizeof(void*), "a zone handle is one word");

} // namespace dbm
