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

#include "dbm/constraints.h"
#include "dbm/zone.h"
#include "dbm/zoneblock.h"

namespace dbm {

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
};

static_assert(sizeof(fednode_t) == 16, "member nodes are pooled records of two words");

struct fedblock_t {
    uint64_t size;     // members in the list
    fednode_t* head;   // first member, null when empty
    int32_t refCount;  // handles on the block
    uint32_t dim;      // dimension of every member

    // A block from the pool holding the given list, with one reference.
    static fedblock_t* create(uint32_t dim, uint64_t size, fednode_t* head);
    // For a block whose count has reached 0: releases the list, returns the
    // block to the pool.
    static void destroy(fedblock_t* block) noexcept;

    void release() noexcept {
        if (--refCount == 0) destroy(this);
    }
    // Drops the member that *link points at: unlinks its node, releases its
    // zone, returns the node to the pool and decrements size. Returns the
    // member that followed it.
    fednode_t* dropMember(fednode_t** link) noexcept {
        fednode_t* node = *link;
        fednode_t* following = node->next;
        *link = following;
        fednode_t::destroy(node);
        --size;
        return following;
    }
};

static_assert(sizeof(fedblock_t) == 24, "federation blocks are pooled records of three words");

class fed_t {
public:
    // The empty federation of dimension dim.
    explicit fed_t(uint32_t dim);
    // { zone }, or the empty federation of the zone's dimension.
    explicit fed_t(const zone_t& zone);

    fed_t(const fed_t& o) noexcept : b_(o.b_) { ++b_->refCount; }
    fed_t& operator=(const fed_t& o) noexcept {
        ++o.b_->refCount;
        b_->release();
        b_ = o.b_;
        return *this;
    }
    ~fed_t() { b_->release(); }
    void swap(fed_t& o) noexcept {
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
    void unshare() {
        if (b_->refCount != 1) unshareShared();
    }
    // Unshares and returns the block for in-place work on the list.
    fedblock_t* mutableBlock() {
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
        const_iterator& operator++() noexcept {
            n_ = n_->next;
            return *this;
        }
        const_iterator operator++(int) noexcept {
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

private:
    struct AdoptTag {};
    fed_t(fedblock_t* block, AdoptTag) noexcept : b_(block) {}
    void unshareShared();

    fedblock_t* b_;
};

}  // namespace dbm
