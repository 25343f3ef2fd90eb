/*
 * Builds and edits reference-counted lists of zones, copying a list only when a handle that shares
 * it is about to change it. Nodes and blocks are taken from pools and go back there, a node giving
 * up its zone reference on the way. A handle with the sole reference edits its block in place.
 * With a shared block it completes a new one first and then drops its reference to the old, so a
 * throw leaves the handle where it was. Hashing and the membership tests only walk the list and
 * need no private copy.
 */
#include "dbm/fed.h"

#include <new>

#include "base/hash.h"
#include "base/utilities.h"
#include "dbm/contracts.h"
#include "dbm/dbm.h"
#include "dbm/scratch.h"

namespace dbm {

// ---- Nodes ---------------------------------------------------------------

fednode_t* fednode_t::create(fednode_t* next)
{
    return new (fedNodePool.take()) fednode_t{next, zone_t()};
}

fednode_t* fednode_t::copyList(const fednode_t* list, fednode_t* front)
{
    // Marks where the caller's own nodes begin, so the rollback below frees only the copies.
    // Copying A, B, C onto a null front yields C, B, A.
    fednode_t* const stop = front;
    try {
        for (; list != nullptr; list = list->next) {
            fednode_t* n = create(front);
            n->zone = list->zone;
            front = n;
        }
    } catch (...) {
        // Give back the nodes made so far, leaving the caller's front intact.
        while (front != stop) {
            fednode_t* n = front->next;
            destroy(front);
            front = n;
        }
        throw;
    }
    return front;
}

void fednode_t::destroy(fednode_t* node) noexcept
{
    // The zone must give up its block before its word is overwritten, since the marker stored next
    // erases the only handle this node had on it. A later create constructs over the record
    // without reading the old word.
    node->zone.setEmpty();
    node->zone.w_ = FREED_WORD;
    fedNodePool.give(node);
}

void fednode_t::destroyList(fednode_t* list) noexcept
{
    while (list != nullptr) {
        // Read before destroy, because the node then belongs to the pool.
        fednode_t* n = list->next;
        destroy(list);
        list = n;
    }
}

fednode_t* fednode_t::append(fednode_t* a, fednode_t* b) noexcept
{
    if (a == nullptr) return b;
    if (b == nullptr) return a;
    // Walks all of a, so the cost grows with a's length and not b's; pass the shorter list first
    // where order does not matter.
    fednode_t* last = a;
    while (last->next != nullptr) last = last->next;
    last->next = b;
    return a;
}

// ---- Blocks --------------------------------------------------------------

fedblock_t* fedblock_t::create(uint32_t dim, uint64_t size, fednode_t* head)
{
    return new (fedBlockPool.take()) fedblock_t{size, head, 1, dim};
}

void fedblock_t::destroy(fedblock_t* block) noexcept
{
    fednode_t::destroyList(block->head);
    fedBlockPool.give(block);
}

// ---- Handle --------------------------------------------------------------

fed_t::fed_t(uint32_t dim) : b_(fedblock_t::create(dim, 0, nullptr)) {}

fed_t::fed_t(const zone_t& zone) : b_(fedblock_t::create(zone.getDimension(), 0, nullptr))
{
    if (!zone.isEmpty()) {
        fednode_t* n;
        try {
            n = fednode_t::create(nullptr);
        } catch (...) {
            // A constructor that throws gets no destructor call, so the block has to be returned
            // here by hand.
            fedblock_t::destroy(b_);
            throw;
        }
        n->zone = zone;
        b_->head = n;
        b_->size = 1;
    }
}

void fed_t::unshareShared()
{
    fedblock_t* nb = fedblock_t::create(b_->dim, 0, nullptr);
    try {
        // The old block stays untouched until the copy is complete. If a node cannot be made,
        // copyList frees its partial list and nb still has a null head, so destroying nb returns
        // just the block.
        nb->head = fednode_t::copyList(b_->head, nullptr);
    } catch (...) {
        fedblock_t::destroy(nb);
        throw;
    }
    nb->size = b_->size;
    --b_->refCount; // shared: never the last reference
    b_ = nb;
}

// ---- Setting contents ------------------------------------------------------

void fed_t::setEmpty()
{
    // An already empty block is left as it is, even when shared, so callers cannot take the block
    // as private after this call.
    if (b_->head == nullptr) return;
    if (b_->refCount == 1) {
        fednode_t::destroyList(b_->head);
        b_->head = nullptr;
        b_->size = 0;
        return;
    }
    fedblock_t* nb = fedblock_t::create(b_->dim, 0, nullptr);
    --b_->refCount;
    b_ = nb;
}

// Unlike setEmpty, this has no early return for an empty list, because the dimension may still
// have to change.
void fed_t::setEmptyDim(uint32_t dim)
{
    if (b_->refCount == 1) {
        fednode_t::destroyList(b_->head);
        b_->head = nullptr;
        b_->size = 0;
        b_->dim = dim;
        return;
    }
    fedblock_t* nb = fedblock_t::create(dim, 0, nullptr);
    --b_->refCount;
    b_ = nb;
}

void fed_t::assign(const zone_t& zone)
{
    DBM_ENTRY("fed_t::assign");
    DBM_REQUIRE_ZONE(zone);
    if (zone.isEmpty()) {
        setEmptyDim(zone.getDimension());
        return;
    }
    // The new node takes its reference before the old list goes, so zone may
    // be one of the members.
    fednode_t* n = fednode_t::create(nullptr);
    n->zone = zone;
    if (b_->refCount == 1) {
        fednode_t* old = b_->head;
        b_->head = n;
        fednode_t::destroyList(old);
        b_->size = 1;
        b_->dim = zone.getDimension();
        return;
    }
    fedblock_t* nb;
    try {
        nb = fedblock_t::create(zone.getDimension(), 1, n);
    } catch (...) {
        // No block owns the node yet, so it would be lost if not returned here.
        fednode_t::destroy(n);
        throw;
    }
    --b_->refCount;
    b_ = nb;
}

void fed_t::assignBounds(const bound_t* m)
{
    DBM_ENTRY("fed_t::assignBounds");
    DBM_REQUIRE_CLOSED(m, b_->dim);
    zone_t z(b_->dim);
    z.assignBounds(m, b_->dim);
    fednode_t* h = b_->head;
    // A sole member in an unshared block is overwritten in place, which saves a node; size and dim
    // are already right.
    if (b_->refCount == 1 && h != nullptr && h->next == nullptr) {
        h->zone = std::move(z);
        return;
    }
    assign(z);
}

void fed_t::setZero()
{
    const fednode_t* h = b_->head;
    // A federation that already is the zero zone returns early and so keeps sharing its block. The
    // scan stops at the first entry that differs; dimension 3 compares at most 9.
    if (h != nullptr && h->next == nullptr && !h->zone.isEmpty()) {
        const uint32_t dim = b_->dim;
        const bound_t* m = h->zone.getMatrix();
        const size_t n = size_t(dim) * dim;
        bool zero = true;
        for (size_t k = 0; k < n && zero; ++k) zero = m[k] == BOUND_LE_ZERO;
        if (zero) return;
    }
    zone_t z(b_->dim);
    z.setZero();
    assign(z);
}

void fed_t::setInit()
{
    const fednode_t* h = b_->head;
    if (h != nullptr && h->next == nullptr && !h->zone.isEmpty() &&
        isInit(h->zone.getMatrix(), b_->dim)) {
        return;
    }
    zone_t z(b_->dim);
    z.setInit();
    assign(z);
}

// ---- Member nodes ------------------------------------------------------------

void fed_t::pushMember(fednode_t* node)
{
    DBM_ENTRY("fed_t::pushMember");
    DBM_REQUIRE_SAME_DIM(node->zone.getDimension(), b_->dim);
    DBM_REQUIRE_ZONE(node->zone);
    // Must come before linking, or the node would appear in every federation on the block. The
    // block owns the node from here on, and its next is overwritten, so it must not sit in another
    // list.
    unshare();
    node->next = b_->head;
    b_->head = node;
    ++b_->size;
}

uint64_t fed_t::takeMembers(fednode_t** out)
{
    if (b_->head == nullptr) return 0;
    // The nodes handed out become the caller's, so they must not be ones that other handles still
    // reach. Their next pointers are left as they were.
    unshare();
    uint64_t k = 0;
    for (fednode_t* n = b_->head; n != nullptr; n = n->next) out[k++] = n;
    b_->head = nullptr;
    b_->size = 0;
    return k;
}

fednode_t* fed_t::adoptMembers(fednode_t* const* nodes, uint64_t count)
{
    DBM_ENTRY("fed_t::adoptMembers");
#ifdef KELMIR_DBM_CHECKS
    for (uint64_t k = 0; k < count; ++k) {
        DBM_REQUIRE_SAME_DIM(nodes[k]->zone.getDimension(), b_->dim);
        DBM_REQUIRE_ZONE(nodes[k]->zone);
    }
#endif
    setEmpty();
    // Needed after setEmpty, which leaves an empty shared block shared. Nodes passed in must
    // already be detached from this federation, since setEmpty destroys those still listed.
    unshare();
    if (count == 0) return nullptr;
    for (uint64_t k = 0; k + 1 < count; ++k) nodes[k]->next = nodes[k + 1];
    fednode_t* last = nodes[count - 1];
    // Nodes from takeMembers keep their old next, so the end of the list has to be set explicitly.
    last->next = nullptr;
    b_->head = nodes[0];
    b_->size = count;
    return last;
}

bool fed_t::removeMember(const zone_t& zone)
{
    // Compares handle words and not matrices, so an equal zone held in a different block is not
    // found. Unsharing reverses the list, so among duplicates the one dropped can be the last of
    // the original order.
    const uintptr_t word = zone.word();
    unshare();
    for (fednode_t** link = &b_->head; *link != nullptr; link = &(*link)->next) {
        if ((*link)->zone.word() == word) {
            b_->dropMember(link);
            return true;
        }
    }
    return false;
}

void fed_t::dropEmptyMembers()
{
    unshare();
    fednode_t** link = &b_->head;
    while (*link != nullptr) {
        if ((*link)->zone.isEmpty()) {
            // The link now holds the following member, so advancing here would skip it.
            b_->dropMember(link);
        } else {
            link = &(*link)->next;
        }
    }
}

bool fed_t::hasEmptyMember() const
{
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (n->zone.isEmpty()) return true;
    }
    return false;
}

bool fed_t::hasMemberBlock(const zone_t& zone) const
{
    const uintptr_t word = zone.word();
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (n->zone.word() == word) return true;
    }
    return false;
}

// Writes one pointer per member, nulls included, so out needs room for size() entries. The
// pointers carry no reference and last only while the zone blocks do.
void fed_t::memberMatrices(const bound_t** out) const
{
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        *out++ = n->zone.isEmpty() ? nullptr : n->zone.getMatrix();
    }
}

void fed_t::internMembers()
{
    // Writes into nodes that other handles may share, so they see the interned zones too.
    for (fednode_t* n = b_->head; n != nullptr; n = n->next) n->zone.intern();
}

// ---- Hash ----------------------------------------------------------------------

uint64_t fed_t::hash(uint32_t seed) const
{
    const uint32_t dim = b_->dim;
    const uint32_t entries = dim * dim;
    size_t members = 0;
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) ++members;
    ScratchArray<uint32_t, 64> hashes(members);
    size_t k = 0;
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (n->zone.isEmpty()) continue; // only in lists built by hand
        // Each member hash is cut to 32 bits and seeded with the entry count: dimension 3 hashes 9
        // bounds with seed 9.
        hashes[k++] = static_cast<uint32_t>(
            base::murmurHash64A(n->zone.getMatrix(), sizeof(bound_t) * size_t(entries), entries));
    }
    // Sorting removes the effect of list order, which unsharing alone can reverse. Duplicates are
    // kept and count towards the result.
    base::sortUints(hashes.get(), k);
    // Uses k, not members, as skipped empty zones left no hash. With k of 0 the result depends on
    // the seed alone, not on the dimension.
    return base::murmurHash64A(hashes.get(), sizeof(uint32_t) * k, seed);
}

// ---- Zone operations that read a federation ----------------------------------------

void zone_t::convexUnionFed(const fed_t& fed)
{
    DBM_ENTRY("zone_t::convexUnionFed");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !fed.isEmpty(), getDimension(), fed.getDimension());
    DBM_REQUIRE_OPERANDS(*this, fed);
    for (const zone_t& member : fed) {
        if (member.isEmpty()) continue;
        // An empty zone has no matrix to widen, so it takes over the first non-empty member and
        // later members widen that. If there is none, the zone stays as it was.
        if (isEmpty()) {
            *this = member;
        } else {
            convexUnionNonEmpty(member.getMatrix());
        }
    }
}

} // namespace dbm
