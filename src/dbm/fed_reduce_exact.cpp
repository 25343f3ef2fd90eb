// Reductions of a federation that subtract: members covered by the union of
// others, groups of members replaced by their hull minus its holes, and the
// grouped merge. None of them changes the point set, only the members; they
// cost far more than the merging reduction and are offered for callers that
// want the smallest member lists.

#include <utility>

#include "dbm/contracts.h"
#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/scratch.h"
#include "dbm/zone.h"

namespace dbm {

namespace {

// What the grouped merge learns of a pivot c and another member o.
struct Facts {
    bool gap;         // separated by a gap (as in the merging reduction)
    bool oIncludesC;  // entry-wise
    bool cIncludesO;  // entry-wise
    bool pairEqual;   // some pair of clocks has both opposite bounds equal
    bool singleEqual; // some single bound is equal
};

Facts compare(const bound_t* c, const bound_t* o, uint32_t dim)
{
    Facts f{false, true, true, dim <= 2, dim <= 2};
    for (uint32_t i = 1; i < dim; ++i) {
        for (uint32_t j = 0; j < i; ++j) {
            const bound_t cij = c[i * dim + j], cji = c[j * dim + i];
            const bound_t oij = o[i * dim + j], oji = o[j * dim + i];
            // The sum is weak when either bound is: touching is no gap.
            if ((oji < BOUND_INF && cij < BOUND_INF && int64_t(oji) + cij - (oji & cij & 1) <= 0) ||
                (oij < BOUND_INF && cji < BOUND_INF && int64_t(oij) + cji - (oij & cji & 1) <= 0)) {
                f.gap = true;
                return f;
            }
            f.oIncludesC = f.oIncludesC && cij <= oij && cji <= oji;
            f.cIncludesO = f.cIncludesO && oij <= cij && oji <= cji;
            if (cij == oij && cji == oji) f.pairEqual = true;
            if (cij == oij || cji == oji) f.singleEqual = true;
        }
    }
    return f;
}

void reduce(fed_t& f)
{
    if (f.size() >= 2) fedblock_t::coalesceMembers(f.mutableBlock(), f.getDimension(), 0, 0);
}

// A list of nodes taken out of a federation, kept in order.
struct NodeList {
    fednode_t* head = nullptr;
    fednode_t* tail = nullptr;
    uint64_t size = 0;

    void push(fednode_t* node) noexcept
    {
        node->next = nullptr;
        if (tail != nullptr) {
            tail->next = node;
        } else {
            head = node;
        }
        tail = node;
        ++size;
    }
    // Hands the nodes over to a new federation.
    fed_t release(uint32_t dim)
    {
        fedblock_t* b;
        try {
            b = fedblock_t::create(dim, size, head);
        } catch (...) {
            fednode_t::destroyList(head);
            head = tail = nullptr;
            size = 0;
            throw;
        }
        head = tail = nullptr;
        size = 0;
        return fed_t::adopt(b);
    }
    ~NodeList() { fednode_t::destroyList(head); }
};

// Moves every member of from to the end of block's list.
void appendAtEnd(fedblock_t* block, fed_t& from)
{
    if (from.isEmpty()) return;
    fedblock_t* f = from.mutableBlock();
    block->head = fednode_t::append(block->head, f->head);
    block->size += f->size;
    f->head = nullptr;
    f->size = 0;
}

// Unlinks the node *link points at (without freeing it); returns it.
fednode_t* unlink(fedblock_t* block, fednode_t** link) noexcept
{
    fednode_t* node = *link;
    *link = node->next;
    node->next = nullptr;
    --block->size;
    return node;
}

// The grouped merge, around one pivot c at a time.
//
// Walks the members after c: drops those c includes, merges into c one
// that fills their convex union with it, and moves those sharing a bound
// with c to group, widening hull (c's zone at first) over them. Answers
// whether c was dropped because another member includes it; group's
// members are then back in the block and *cLink holds c's follower.
__attribute__((always_inline)) inline bool gatherGroup(fedblock_t* block, fednode_t** cLink,
                                                       NodeList& group, zone_t& hull)
{
    const uint32_t dim = block->dim;
    fednode_t* c = *cLink;
    fednode_t** oLink = &c->next;
    while (*oLink != nullptr) {
        fednode_t* o = *oLink;
        const Facts f = compare(c->zone.getMatrix(), o->zone.getMatrix(), dim);
        if (f.gap) {
            oLink = &o->next;
            continue;
        }
        if (f.oIncludesC) {
            fed_t back = group.release(dim);
            appendAtEnd(block, back);
            block->dropMember(cLink);
            return true;
        }
        if (f.cIncludesO) {
            block->dropMember(oLink);
            continue;
        }
        if (f.pairEqual) {
            zone_t u = c->zone;
            u.convexUnion(o->zone);
            fed_t extra(u);
            extra.subtractDBM(c->zone);
            extra.subtractDBM(o->zone);
            if (extra.isEmpty()) {
                // c and o are exactly their convex union.
                c->zone = std::move(u);
                block->dropMember(oLink);
                fed_t back = group.release(dim);
                appendAtEnd(block, back);
                hull = c->zone;
                oLink = &c->next;
                continue;
            }
        }
        if (f.pairEqual || f.singleEqual) {
            hull.convexUnion(o->zone);
            group.push(unlink(block, oLink));
            continue;
        }
        oLink = &o->next;
    }
    return false;
}

// Takes whatever else lies inside hull into the nonempty group, then puts
// in place of c and the group whichever is smaller: the group's members
// (with c unless they cover it) or hull minus its holes. Answers the link of
// the next pivot, which is c again when c filled its hull exactly, or null
// when c is then the only member left.
__attribute__((always_inline)) inline fednode_t** settleGroup(fedblock_t* block, fednode_t** cLink,
                                                              NodeList& group, const zone_t& hull)
{
    const uint32_t dim = block->dim;
    fednode_t* c = *cLink;
    const bound_t* h = hull.getMatrix();
    for (fednode_t** l = &c->next; *l != nullptr;) {
        if (isSubsetEq((*l)->zone.getMatrix(), h, dim)) {
            group.push(unlink(block, l));
        } else {
            l = &(*l)->next;
        }
    }
    fed_t members = group.release(dim);
    reduce(members);
    fed_t holes(hull);
    holes.subtractDBM(c->zone);
    holes.subtract(members);
    if (holes.isEmpty()) {
        // The group and c fill their hull exactly.
        c->zone = hull;
        return block->size == 1 ? nullptr : cLink;
    }
    reduce(holes);
    fed_t filled(hull);
    filled.subtract(holes);
    reduce(filled);
    if (members.size() < filled.size()) {
        fednode_t* copy = fednode_t::create(nullptr);
        copy->zone = c->zone;
        members.pushMember(copy);
        members.removeCoveredMembers();
        if (members.head()->zone.word() == c->zone.word()) {
            members.removeMember(c->zone);
            appendAtEnd(block, members);
            return &c->next;
        }
        // The group covers c.
        appendAtEnd(block, members);
        block->dropMember(cLink);
        return cLink;
    }
    appendAtEnd(block, filled);
    block->dropMember(cLink);
    return cLink;
}

} // namespace

fed_t& fed_t::removeCoveredMembers()
{
    DBM_ENTRY("fed_t::removeCoveredMembers");
    DBM_REQUIRE_FED(*this);
    if (size() < 2) return *this;
    fedblock_t* block = mutableBlock();
    fednode_t** link = &block->head;
    while (*link != nullptr) {
        fednode_t* c = unlink(block, link);
        if (isSubsetEqDBM(c->zone)) {
            // c holds every other member.
            fednode_t::destroyList(block->head);
            block->head = c;
            block->size = 1;
            return *this;
        }
        if (c->zone.isIncludedIn(*this)) {
            fednode_t::destroy(c);
            if (block->size < 2) return *this;
            continue;
        }
        c->next = *link;
        *link = c;
        ++block->size;
        link = &c->next;
    }
    return *this;
}

fed_t& fed_t::reduceByHullComplement()
{
    DBM_ENTRY("fed_t::reduceByHullComplement");
    DBM_REQUIRE_FED(*this);
    const uint64_t n = size();
    if (n < 2) return *this;
    zone_t hull(b_->dim);
    hull.convexUnionFed(*this);
    fed_t holes(hull);
    holes.subtract(*this);
    if (holes.size() > 5 * n) return *this;
    reduce(holes);
    if (n < holes.size()) return *this;
    fed_t rewritten(hull);
    rewritten.subtract(holes);
    if (rewritten.size() >= 3 * (holes.size() + n)) return *this;
    reduce(rewritten);
    if (rewritten.size() < n) {
        // Same points, fewer members: every holder of the block may see the
        // new list, so it is exchanged in place.
        fedblock_t* r = rewritten.mutableBlock();
        std::swap(b_->head, r->head);
        std::swap(b_->size, r->size);
    }
    return *this;
}

fed_t& fed_t::mergeGroups()
{
    DBM_ENTRY("fed_t::mergeGroups");
    DBM_REQUIRE_FED(*this);
    if (size() < 2) return *this;
    fedblock_t* block = mutableBlock();
    fednode_t** cLink = &block->head;
    while (cLink != nullptr && *cLink != nullptr) {
        fednode_t* c = *cLink;
        NodeList group;
        zone_t hull = c->zone;
        if (gatherGroup(block, cLink, group, hull)) continue; // cLink holds c's follower
        if (group.size == 0) {
            cLink = &c->next;
            continue;
        }
        cLink = settleGroup(block, cLink, group, hull);
    }
    return *this;
}

fed_t& fed_t::reducePartitioned()
{
    DBM_ENTRY("fed_t::reducePartitioned");
    DBM_REQUIRE_FED(*this);
    const uint64_t n = size();
    if (n == 2) return mergeGroups();
    if (n < 2) return *this;
    const uint32_t dim = b_->dim;
    ScratchArray<fednode_t*, 32> nodes(n);
    takeMembers(nodes.get());
    ScratchArray<uint32_t, 32> order(n); // group members, found by touching
    ScratchArray<bool, 32> taken(n);
    for (uint64_t k = 0; k < n; ++k) taken[k] = false;
    ScratchArray<bound_t, 256> scratch(static_cast<size_t>(dim) * dim);

    fed_t result(dim);
    try {
        for (uint64_t first = 0; first < n; ++first) {
            if (taken[first]) continue;
            taken[first] = true;
            uint64_t count = 0;
            order[count++] = static_cast<uint32_t>(first);
            for (uint64_t q = 0; q < count; ++q) {
                const bound_t* a = nodes[order[q]]->zone.getMatrix();
                for (uint64_t k = first + 1; k < n; ++k) {
                    if (taken[k]) continue;
                    if (relaxedIntersection(scratch.get(), a, nodes[k]->zone.getMatrix(), dim)) {
                        taken[k] = true;
                        order[count++] = static_cast<uint32_t>(k);
                    }
                }
            }
            // The group in list order.
            for (uint64_t x = 1; x < count; ++x) {
                for (uint64_t y = x; y > 0 && order[y - 1] > order[y]; --y)
                    std::swap(order[y - 1], order[y]);
            }
            ScratchArray<fednode_t*, 32> members(count);
            for (uint64_t x = 0; x < count; ++x) {
                members[x] = nodes[order[x]];
                nodes[order[x]] = nullptr;
            }
            fed_t group(dim);
            group.adoptMembers(members.get(), count);
            group.mergeGroups();
            group.reduceByHullComplement();
            result.mergeMembersOf(group);
        }
    } catch (...) {
        for (uint64_t k = 0; k < n; ++k) {
            if (nodes[k] != nullptr) {
                nodes[k]->next = nullptr;
                fednode_t::destroy(nodes[k]);
            }
        }
        throw;
    }
    fedblock_t* r = result.mutableBlock();
    std::swap(b_->head, r->head);
    std::swap(b_->size, r->size);
    return *this;
}

} // namespace dbm
