#pragma once

// fed_t: a federation, a finite union of zones of one dimension.
//
// The handle is one pointer to a reference-counted fedblock_t that holds the
// dimension and a singly linked list of member nodes (fednode_t), each with
// one zone handle. Copying a federation adds a reference to the block; every
// operation that changes the members first unshares the block: the list is
// copied (in reverse order, one node and one zone reference per member,
// never a matrix). Blocks and nodes come from process-wide record pools and
// are recycled, so steady-state exploration allocates nothing.
//
// Invariants: size is the length of the list, the federation is empty
// exactly when head is null, and every member is a non-empty zone of the
// block's dimension. The member order is the order operations leave it in:
// unions put new members in front and unsharing reverses the list.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "dbm/constraints.h"
#include "dbm/zone.h"
#include "dbm/zoneblock.h"

namespace dbm {

// An array of constraints with its count, as one argument.
struct clockconsarray_t {
    const clockcons_t* cons;
    size_t count;
};

struct fednode_t {
    fednode_t* next;
    zone_t zone;

    // The zone word a node carries while it sits in the pool.
    static constexpr uintptr_t FREED_WORD = 3;

    // A node from the pool with the given successor and an empty zone; the
    // caller fills the zone.
    static fednode_t* create(fednode_t* next);
    // Copies of the nodes of list, each sharing its zone block, put one by
    // one in front of front: the copy comes out reversed. Returns the head.
    static fednode_t* copyList(const fednode_t* list, fednode_t* front);
    // Releases every node of list and its zone.
    static void destroyList(fednode_t* list) noexcept;
    // Releases one node and its zone.
    static void destroy(fednode_t* node) noexcept;
    // a followed by b.
    static fednode_t* append(fednode_t* a, fednode_t* b) noexcept;

    // The constraint c when the node's zone is non-empty and meets it, else
    // its complement (j, i, 1 - value) (fed_memberwise.cpp).
    static clockcons_t sideOf(const fednode_t* node, const clockcons_t& c);
};

static_assert(sizeof(fednode_t) == 16, "member nodes are pooled records of two words");

struct fedblock_t {
    uint64_t size;    // members in the list
    fednode_t* head;  // first member, null when empty
    int32_t refCount; // handles on the block
    uint32_t dim;     // dimension of every member

    // A block from the pool holding the given list, with one reference.
    static fedblock_t* create(uint32_t dim, uint64_t size, fednode_t* head);
    // For a block whose count has reached 0: releases the list, returns the
    // block to the pool.
    static void destroy(fedblock_t* block) noexcept;

    void release() noexcept
    {
        if (--refCount == 0) destroy(this);
    }
    // Drops the member that *link points at: unlinks its node, releases its
    // zone, returns the node to the pool and decrements size. Returns the
    // member that followed it.
    fednode_t* dropMember(fednode_t** link) noexcept
    {
        fednode_t* node = *link;
        fednode_t* following = node->next;
        *link = following;
        fednode_t::destroy(node);
        --size;
        return following;
    }

    // ---- Member-list algebra (fed_union.cpp) ------------------------------

    // Drops from lists A and B the members included in a member of the other
    // list; of an equal pair B's member stays. Sizes follow the drops.
    static void removeMutualInclusions(fednode_t** headA, uint64_t* sizeA, fednode_t** headB,
                                       uint64_t* sizeB, uint32_t dim);
    // Drops every member included in (or equal to) another member.
    static void removeIncludedMembers(fedblock_t* block, uint32_t dim);
    // Intersects every member of an unshared block with a non-empty zone or
    // raw matrix; emptied members are dropped.
    static void intersectDBM(fedblock_t* block, const zone_t& zone, uint32_t dim);
    static void intersectBounds(fedblock_t* block, const bound_t* m, uint32_t dim);
    // Merging reduction of an unshared block from the member at position
    // start: drops included members and merges pairs whose convex union is
    // exact (mode 0: checked against the pair; 1 and above: against the
    // other members too).
    static void coalesceMembers(fedblock_t* block, uint32_t dim, uint64_t start, uint32_t mode);
};

static_assert(sizeof(fedblock_t) == 24, "federation blocks are pooled records of three words");

class fed_t {
public:
    // The empty federation of dimension dim.
    explicit fed_t(uint32_t dim);
    // { zone }, or the empty federation of the zone's dimension.
    explicit fed_t(const zone_t& zone);

    fed_t(const fed_t& o) noexcept : b_(o.b_) { ++b_->refCount; }
    fed_t& operator=(const fed_t& o) noexcept
    {
        ++o.b_->refCount;
        b_->release();
        b_ = o.b_;
        return *this;
    }
    ~fed_t() { b_->release(); }
    void swap(fed_t& o) noexcept
    {
        fedblock_t* t = b_;
        b_ = o.b_;
        o.b_ = t;
    }

    // A handle on a block, taking over one reference the caller holds
    // (blocks made with fedblock_t::create).
    static fed_t adopt(fedblock_t* block) noexcept { return fed_t(block, AdoptTag{}); }

    // ---- Representation ------------------------------------------------

    fedblock_t* getBlock() const noexcept { return b_; }
    uint32_t getDimension() const noexcept { return b_->dim; }
    uint64_t size() const noexcept { return b_->size; }
    bool isEmpty() const noexcept { return b_->head == nullptr; }
    const fednode_t* head() const noexcept { return b_->head; }
    bool isShared() const noexcept { return b_->refCount != 1; }

    // The copy-on-write step: a shared block is replaced by a private one
    // holding a (reversed) copy of the member list.
    void unshare()
    {
        if (b_->refCount != 1) unshareShared();
    }
    // Unshares and returns the block for in-place work on the list.
    fedblock_t* mutableBlock()
    {
        unshare();
        return b_;
    }

    // Iteration over the member zones, in list order.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = zone_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const zone_t*;
        using reference = const zone_t&;

        const_iterator() noexcept : n_(nullptr) {}
        explicit const_iterator(const fednode_t* n) noexcept : n_(n) {}
        reference operator*() const noexcept { return n_->zone; }
        pointer operator->() const noexcept { return &n_->zone; }
        const_iterator& operator++() noexcept
        {
            n_ = n_->next;
            return *this;
        }
        const_iterator operator++(int) noexcept
        {
            const_iterator t = *this;
            n_ = n_->next;
            return t;
        }
        bool operator==(const const_iterator& o) const noexcept { return n_ == o.n_; }
        const fednode_t* node() const noexcept { return n_; }

    private:
        const fednode_t* n_;
    };
    const_iterator begin() const noexcept { return const_iterator(b_->head); }
    const_iterator end() const noexcept { return const_iterator(); }

    // ---- Setting contents ------------------------------------------------

    void setEmpty();
    void setEmptyDim(uint32_t dim);
    // Exactly { zone }, sharing its block (a member of this federation is fine).
    void assign(const zone_t& zone);
    // One member holding a copy of a raw matrix of the federation's dimension.
    void assignBounds(const bound_t* m);
    // The single zone where every clock is 0, and the single initial zone.
    void setZero();
    void setInit();

    // ---- Member nodes ----------------------------------------------------

    // Links the caller's node (zone already set) in front.
    void pushMember(fednode_t* node);
    // Moves the member nodes, in list order, into out (room for size()
    // pointers) and leaves the federation empty. Returns their number.
    uint64_t takeMembers(fednode_t** out);
    // Replaces the members by the count nodes of nodes, in array order;
    // returns the last node.
    fednode_t* adoptMembers(fednode_t* const* nodes, uint64_t count);
    // Drops the first member holding the very block of zone.
    bool removeMember(const zone_t& zone);
    // For lists built by hand: drops the empty members, or tells whether
    // there is one.
    void dropEmptyMembers();
    bool hasEmptyMember() const;
    // Whether some member holds the very block of zone.
    bool hasMemberBlock(const zone_t& zone) const;
    // The matrix of each member in list order (null for an empty member).
    void memberMatrices(const bound_t** out) const;
    // Interns every member zone; the block is not unshared.
    void internMembers();

    // ---- Hash --------------------------------------------------------------

    // Independent of the member order: the sorted member hashes, hashed.
    uint64_t hash(uint32_t seed = 0) const;

    // ---- Real-valued points and text (fed_points.cpp) ------------------------
    // Points hold dim doubles (the federation's dimension), entry 0 the
    // reference clock; clocks set in stopped (null: none) keep their value
    // during a delay. An exact/strict pair is written only when both of its
    // pointers are given.

    // The valuation zone_t::getValuation picks in the first member. Throws
    // std::out_of_range for an empty federation.
    double* getValuation(double* values, uint32_t dim, bool* freeClock = nullptr) const;
    // The smallest delay after which the point lies in some member (the
    // first member wins ties); false and +infinity when there is none.
    bool getMinDelay(const double* point, uint32_t dim, double* delay, double* exact = nullptr,
                     bool* isStrict = nullptr, const uint32_t* stopped = nullptr) const;
    // The delay interval during which the point, delayed from now, is in
    // the federation, following members that overlap in time. False (max
    // delay 0) when the point never reaches it. Every output may be null.
    bool getDelayBounds(const double* point, uint32_t dim, double* minDelay, double* maxDelay,
                        double* minExact = nullptr, bool* minStrict = nullptr,
                        double* maxExact = nullptr, bool* maxStrict = nullptr,
                        const uint32_t* stopped = nullptr) const;
    // The largest backward delay, capped by limit, over the members; true
    // when it is positive.
    bool getMaxBackDelay(const double* point, uint32_t dim, double* delay, double limit) const;
    // "false" when empty, else the members' texts joined by " || ".
    std::string toString(const ClockAccessor& accessor, bool full) const;

    // ---- Exact reductions (fed_reduce_exact.cpp) ------------------------------
    // They subtract, so they cost far more than coalesceMembers; the point
    // set never changes, only the members.

    // Drops every member covered by the union of the others.
    fed_t& removeCoveredMembers();
    // Rewrites the federation as its convex hull minus the holes when that
    // takes fewer members (the block's list is exchanged in place).
    fed_t& reduceByHullComplement();
    // Merges groups of members that share bounds into fewer members.
    fed_t& mergeGroups();
    // mergeGroups and reduceByHullComplement on each group of members that
    // touch one another.
    fed_t& reducePartitioned();

    // ---- Predecessors and boundaries (fed_pred.cpp) ----------------------------
    // invariant: a raw matrix the results are kept within, or null.

    // The points that reach this federation by delaying without passing
    // through the bad zone (matrix, federation); replaces this federation.
    fed_t& predtDBM(const zone_t& bad, const bound_t* invariant = nullptr);
    fed_t& predtBounds(const bound_t* bad, uint32_t dim, const bound_t* invariant = nullptr);
    fed_t& predt(const fed_t& bad, const bound_t* invariant = nullptr);
    // Whether this federation lies inside the timed predecessor of good
    // avoiding bad.
    bool isIncludedInPredt(const fed_t& good, const fed_t& bad) const;
    // Some member has every upper bound looser than m's.
    bool hasMemberAbove(const bound_t* m, uint32_t dim) const;
    // The past, after subtracting each bad zone that no member rises above.
    fed_t& downAvoiding(const fed_t& bad);
    fed_t& downAvoidingDBM(const zone_t& bad);
    fed_t& downAvoidingBounds(const bound_t* bad);
    // The points of source on a closed lower (upper) face that no member
    // holds with room below (above); the past of the lower faces.
    static fed_t lowerBoundary(const fed_t& source);
    static fed_t upperBoundary(const fed_t& source);
    static fed_t downFromLowerFaces(const fed_t& source);
    // out := what r holds outside the future of s, plus the future of what
    // q enters of it after s, with weak upper bounds; true when no point of
    // out lies on an upper face of out outside q. True at once when q lies
    // inside s.
    static bool upperBoundaryWithin(fed_t& out, const zone_t& q, const zone_t& r, const zone_t& s);
    // The future avoiding the bad zones; false, the federation unchanged,
    // when a member's future cannot be bounded that way.
    bool upAvoiding(const fed_t& bad);

    // ---- Member-wise operations (fed_memberwise.cpp) ------------------------
    // Constraint operations drop the members they empty and return whether
    // the federation is non-empty.

    bool constrain(uint32_t i, uint32_t j, bound_t b);
    bool constrainValue(uint32_t k, int32_t v);
    bool constrainBatch(const clockcons_t* cons, size_t n);
    bool constrainBatchIndexed(const uint32_t* index, const clockcons_t* cons, size_t n);
    bool constrainBatchIndexed(const uint32_t* index, const clockconsarray_t& cons);
    bool constrainBatchIndexed(const uint32_t* index, const std::vector<clockcons_t>& cons);

    fed_t& up();
    // Null stopped: up (down).
    fed_t& upFrozen(const uint32_t* stopped);
    fed_t& down();
    fed_t& downFrozen(const uint32_t* stopped);

    fed_t& freeClock(uint32_t k);
    fed_t& freeUpperOf(uint32_t k);
    fed_t& freeLowerOf(uint32_t k);
    fed_t& freeAllUpper();
    fed_t& freeAllLower();
    fed_t& resetClock(uint32_t k, int32_t v);
    fed_t& copyClock(uint32_t dst, uint32_t src);
    fed_t& shiftClock(uint32_t k, int32_t v);
    fed_t& updateClock(uint32_t dst, uint32_t src, int32_t v);
    fed_t& swapClocks(uint32_t i, uint32_t j);

    fed_t& relaxUpperOf(uint32_t k);
    fed_t& relaxLowerOf(uint32_t k);
    fed_t& relaxAll();
    bool strictLowerBounds();
    bool strictUpperBounds();
    // Each finite upper bound x_i <= c or x_i < c becomes x_i < c + 1.
    fed_t& widenUpperBounds();
    // Every member together with its opened form (weak bounds made strict
    // one step further out, not closed).
    fed_t& addOpenedCopies();

    fed_t& extraM(const int32_t* max);
    fed_t& extraMPlus(const int32_t* max);
    fed_t& extraLU(const int32_t* lower, const int32_t* upper);
    fed_t& extraLUPlus(const int32_t* lower, const int32_t* upper);
    // Max-bounds extrapolation that keeps every member on its side of each
    // diagonal constraint of [first, end); ends with the merging reduction.
    fed_t& extraMWithDiagonals(const clockcons_t* first, const clockcons_t* end,
                               const int32_t* max);

    // Keeps the clocks set in newBits (nWords words, like oldBits); out[c]
    // receives the new index of each kept clock c.
    fed_t& resize(const uint32_t* oldBits, const uint32_t* newBits, uint32_t nWords, uint32_t* out);
    // table[new clock] = old clock, or -1 for a new one; n the new dimension.
    fed_t& resizeWithTable(const int32_t* table, uint32_t n);

    // Queries (the federation is not changed).
    bool satisfies(uint32_t i, uint32_t j, bound_t b) const;
    bool hasLooserBound(uint32_t i, uint32_t j, bound_t b) const;
    bool isUnbounded() const;
    bool containsPoint(const double* point, uint32_t dim) const;
    bool containsIntPoint(const int32_t* point, uint32_t dim) const;
    // Largest raw (k, 0) and (0, k) over the members; INT32_MIN when empty.
    int32_t maxUpperBound(uint32_t k) const;
    int32_t maxLowerBound(uint32_t k) const;
    int32_t maxUpperMinusDiff(uint32_t k) const;
    bool hasNoPositiveLowerBound() const;
    bool hasNoFixedClock() const;
    // Restricts the members to every clock but x_k being 0; returns the
    // largest bound value of x_k left, 0 when nothing remains.
    int32_t constrainOthersToZero(uint32_t k);
    // out := every clock j above bounds[j] and not below its largest lower
    // bound in the federation; no upper bounds.
    void lowerBoundZone(zone_t& out, const int32_t* bounds) const;

    // ---- Union, intersection, merging, convex hull (fed_union.cpp) -----------

    // The merge pre-filter of the mode-0 reduction (on at start).
    static void setMergePrefilter(bool on);

    // Drops the members inside the raw matrix; false when a member strictly
    // includes it (it need not be added).
    bool dropMembersInside(const bound_t* m, uint32_t dim);
    fed_t& unionWithDBM(const zone_t& zone);
    fed_t& unionWithBounds(const bound_t* m);
    fed_t& unionWith(const fed_t& other);
    static fed_t unboundedMembersOf(const fed_t& other);
    static fed_t boundedMembersOf(const fed_t& other);
    // Drops every member that a single member of other includes.
    fed_t& removeIncludedIn(const fed_t& other);
    // Move other's members here (other is left empty).
    fed_t& unionTakeOver(fed_t& other);
    fed_t& mergeMembersOf(fed_t& other);
    fed_t& prependMembersOf(fed_t& other);
    fed_t& appendMembersOf(fed_t& other);

    fed_t& intersectWithDBM(const zone_t& zone);
    fed_t& intersectWithBounds(const bound_t* m);
    fed_t& intersectWith(const fed_t& other);

    fed_t& convexHull();
    fed_t& convexHullWith(const fed_t& other);
    fed_t& convexHullWithDBM(const zone_t& zone);
    fed_t& convexHullWithBounds(const bound_t* m);

    // ---- Subtraction and exact inclusion (fed_subtract.cpp) -----------------

    // This federation minus a raw closed matrix, on an unshared block.
    void subtractBound(const bound_t* m, uint32_t dim);
    fed_t& subtractDBM(const zone_t& zone);
    fed_t& subtractMatrix(const bound_t* m);
    fed_t& subtract(const fed_t& other);
    static fed_t differenceOfBounds(const bound_t* p, const bound_t* q, uint32_t dim);
    static fed_t differenceOfDBMAndBounds(const zone_t& zone, const bound_t* q);
    static fed_t differenceOfDBMs(const zone_t& zone, const zone_t& other);

    bool isIncludedIn(const fed_t& other) const;
    zonerel_t exactRelation(const fed_t& other) const;
    zonerel_t exactRelationWithDBM(const zone_t& zone) const;
    bool containsBoundsExactly(const bound_t* m, uint32_t dim) const;
    zonerel_t exactRelationWithBounds(const bound_t* m, uint32_t dim) const;

    // ---- Member-wise relations and tests (fed_relation.cpp) -------------------
    // Members are compared one against one: a federation covered only by a
    // union of the other's members is not reported as included.

    zonerel_t relationWithDBM(const bound_t* m, uint32_t dim) const;
    zonerel_t relationWithZone(const zone_t& zone) const;
    zonerel_t relationWithBounds(const bound_t* m, uint32_t dim) const;
    zonerel_t relation(const fed_t& other) const;
    bool isSubsetEqDBM(const zone_t& zone) const;
    bool isSubsetEqBounds(const bound_t* m, uint32_t dim) const;
    bool isDBMIncluded(const zone_t& zone) const;
    bool isBoundsIncluded(const bound_t* m, uint32_t dim) const;
    bool hasEqualMember(const zone_t& zone) const;
    bool hasEqualMemberBounds(const bound_t* m, uint32_t dim) const;
    bool intersectsBounds(const bound_t* m, uint32_t dim) const;
    bool intersectsDBM(const zone_t& zone) const;
    bool intersects(const fed_t& other) const;

private:
    struct AdoptTag {};
    fed_t(fedblock_t* block, AdoptTag) noexcept : b_(block) {}
    void unshareShared();

    fedblock_t* b_;
};

} // namespace dbm
