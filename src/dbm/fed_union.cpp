// Federation union, the take-over unions, intersection, the merging
// reduction and the convex hull.

#include <utility>

#include "dbm/contracts.h"
#include "dbm/fed_algebra_internal.h"

namespace dbm {

using namespace fedalg;

namespace {

// The merge pre-filter of the mode-0 reduction.
bool mergePrefilter = true;

// What the merging reduction learns from one pass over a pair of members,
// H the current member and P an earlier one.
struct PairFacts {
    // When this is set the comparison stopped early and the other fields reflect only the entries
    // seen so far, so callers must test it first.
    bool gap;       // separated: no point of one touches the other
    bool hInP;      // H inside P, entry-wise
    bool pInH;      // P inside H, entry-wise
    uint32_t equal; // rows with an equal pair of opposite entries
};

// Walks the entries below the diagonal together with their mirrors, so each pair of clocks is
// visited once. Both matrices must be closed for the entry-wise inclusions to be meaningful.
PairFacts comparePair(const bound_t* h, const bound_t* p, uint32_t dim)
{
    // The inclusions start true and are refuted by entries. With at most one clock, equal starts
    // at 1 so that any pair without a gap passes the candidate test of coalesceMembers in every
    // mode.
    PairFacts f{false, true, true, dim <= 2 ? 1u : 0u};
    for (uint32_t i = 1; i < dim; ++i) {
        const bound_t* hi = h + size_t(i) * dim;
        const bound_t* pi = p + size_t(i) * dim;
        bool rowCounted = false;
        for (uint32_t j = 0; j < i; ++j) {
            const bound_t hij = hi[j], pij = pi[j];
            // For a pair of clocks, one zone's upper bound on the difference is set against the
            // other's lower bound, once in each direction. With x < 5 in H (10) and x >= 5 in P
            // (-9) the sum is 1 and there is no gap; with x > 5 in P (-10) it is 0, and the point
            // 5 separates them.
            const bound_t hji = h[size_t(j) * dim + i], pji = p[size_t(j) * dim + i];
            // The sum is weak when either bound is: zones that touch on a
            // boundary that one of them holds are no gap.
            if (pji < BOUND_INF && hij < BOUND_INF && int64_t(pji) + hij - (pji & hij & 1) <= 0) {
                f.gap = true;
                return f;
            }
            if (pij < BOUND_INF && hji < BOUND_INF && int64_t(pij) + hji - (pij & hji & 1) <= 0) {
                f.gap = true;
                return f;
            }
            f.hInP = f.hInP && hij <= pij && hji <= pji;
            f.pInH = f.pInH && pij <= hij && pji <= hji;
            // A row counts once however many equal pairs it has, so equal is at most dim - 1 for
            // two or more clocks.
            if (!rowCounted && pij == hij && pji == hji) {
                ++f.equal;
                rowCounted = true;
            }
        }
    }
    return f;
}

// Whether the convex union u of c and o is exactly c united with o (mode 0),
// or is covered by them and the other members of the list (modes 1, 2+).
bool mergeable(const fednode_t* c, const fednode_t* o, const fedblock_t* block, uint32_t mode,
               zone_t& u)
{
    // u is an output: on true it holds the convex union that the caller moves into c, on false its
    // content is of no use.
    u = c->zone;
    u.convexUnion(o->zone);
    fed_t rest(u);
    rest.subtractDBM(c->zone);
    // The pieces of u outside c are convex, so testing each against o is exact. For [0, 2] and [1,
    // 5] the union is [0, 5], the piece (2, 5] lies in o and the merge is exact; for [0, 1] and
    // [3, 5] the piece (1, 5] does not.
    if (rest.isSubsetEqDBM(o->zone)) return true;
    if (mode == 0) return false;
    rest.subtractDBM(o->zone);
    if (rest.isEmpty()) return true;
    const uint32_t dim = block->dim;
    for (const fednode_t* k = block->head; k != nullptr; k = k->next) {
        // c and o are already taken out of rest, so only the other members can still cover
        // something.
        if (k == c || k == o || k->zone.isEmpty()) continue;
        if (mode == 1) {
            // Mode 1 removes a leftover piece only if one member includes it whole. The other
            // branch cuts pieces apart, so several members can cover one piece jointly, at the
            // cost of more splitting.
            rest.dropMembersInside(k->zone.getMatrix(), dim);
        } else {
            rest.subtractDBM(k->zone);
        }
        if (rest.isEmpty()) return true;
    }
    return false;
}

// Intersects every member with m; a shared member that strictly includes m
// is reported by the zone operation and replaced by m (the first one) or
// dropped (the others, which would equal the first).
template <class Replace>
void intersectMembers(fedblock_t* block, const bound_t* m, uint32_t dim, Replace replace)
{
    // After the first replacement a further member that includes m would only repeat it, so it
    // falls through to the drop at the end of the loop.
    bool replaced = false;
    fednode_t** link = &block->head;
    while (*link != nullptr) {
        fednode_t* n = *link;
        if (!n->zone.isEmpty()) {
            // A true result means that the member was left as it is and the caller has to
            // substitute m; otherwise the zone now holds the intersection, possibly empty.
            if (n->zone.intersectBounds(m, dim)) {
                if (!replaced) {
                    replace(n->zone);
                    replaced = true;
                    link = &n->next;
                    continue;
                }
            } else if (!n->zone.isEmpty()) {
                link = &n->next;
                continue;
            }
        }
        // link is not advanced here, because dropping the member makes it refer to the following
        // one.
        block->dropMember(link);
    }
}

// Joins two lists, walking only the first.
inline void joinInto(fedblock_t* block, fednode_t* first, fednode_t* second)
{
    // Only the links change; callers have to add the second list's count to block->size
    // themselves.
    block->head = fednode_t::append(first, second);
}

// Empties other's (unshared) block and returns its list and size.
inline std::pair<fednode_t*, uint64_t> takeList(fedblock_t* other)
{
    std::pair<fednode_t*, uint64_t> r{other->head, other->size};
    other->head = nullptr;
    other->size = 0;
    return r;
}

// Moves every member of other's (unshared) block into block, walking the
// shorter of the two lists.
inline void takeOverShorterFirst(fedblock_t* block, fedblock_t* other)
{
    // The list is detached before the sizes are compared. Which list ends up in front depends on
    // their lengths, so callers that need a fixed order use prependMembersOf or appendMembersOf.
    auto [list, count] = takeList(other);
    if (count < block->size) {
        joinInto(block, list, block->head);
    } else {
        joinInto(block, block->head, list);
    }
    block->size += count;
}

} // namespace

// The switch is shared by all federations and affects mode 0 of coalesceMembers, which the
// intersections use. Turning it off lets more pairs reach the exact merge test from dimension 4
// on; that test still decides, so the set of valuations stays the same.
void fed_t::setMergePrefilter(bool on) { mergePrefilter = on; }

// ---- Union -----------------------------------------------------------------

bool fed_t::dropMembersInside(const bound_t* m, uint32_t dim)
{
    // Returns whether m still has to be added. The comparison is with one member at a time, so an
    // m that several members cover only jointly is reported as needed.
    DBM_ENTRY("fed_t::dropMembersInside");
    DBM_REQUIRE_SAME_DIM(b_->dim, dim);
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(m, dim);
    unshare();
    bool add = true;
    fednode_t** link = &b_->head;
    while (*link != nullptr) {
        const zonerel_t r = dbm::relation((*link)->zone.getMatrix(), m, dim);
        // This bit is also set for an equal member, which is dropped while add stays true; the
        // caller then puts m in its place.
        if (r & SUBSET) {
            b_->dropMember(link);
        } else {
            if (r == SUPERSET) add = false;
            link = &(*link)->next;
        }
    }
    return add;
}

// Into an empty federation the zone is simply assigned. Otherwise members inside it go first, and
// it is added at the front unless one member already includes it.
fed_t& fed_t::unionWithDBM(const zone_t& zone)
{
    DBM_ENTRY("fed_t::unionWithDBM");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !zone.isEmpty(), b_->dim, zone.getDimension());
    DBM_REQUIRE_OPERANDS(*this, zone);
    if (b_->head == nullptr) {
        assign(zone);
        return *this;
    }
    if (zone.isEmpty()) return *this;
    unshare();
    if (dropMembersInside(zone.getMatrix(), b_->dim)) {
        fednode_t* n = fednode_t::create(b_->head);
        n->zone = zone;
        b_->head = n;
        ++b_->size;
    }
    return *this;
}

// Does the same as unionWithDBM for a bare matrix, which must be closed for the current dimension.
fed_t& fed_t::unionWithBounds(const bound_t* m)
{
    DBM_ENTRY("fed_t::unionWithBounds");
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(m, b_->dim);
    if (b_->head == nullptr) {
        assignBounds(m);
        return *this;
    }
    unshare();
    const uint32_t dim = b_->dim;
    if (dropMembersInside(m, dim)) {
        // The zone is built before its node, so a failure while copying the bounds leaves no loose
        // node.
        zone_t copy(dim);
        copy.assignBounds(m, dim);
        fednode_t* n = fednode_t::create(b_->head);
        n->zone = std::move(copy);
        b_->head = n;
        ++b_->size;
    }
    return *this;
}

// Adds other's members one by one. Each is also compared with those added before it, so the work
// grows with the product of the two sizes.
fed_t& fed_t::unionWith(const fed_t& other)
{
    DBM_ENTRY("fed_t::unionWith");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !other.isEmpty(), b_->dim, other.getDimension());
    DBM_REQUIRE_OPERANDS(*this, other);
    if (b_ == other.b_) return *this;
    if (b_->head == nullptr) {
        *this = other;
        return *this;
    }
    if (other.b_->head == nullptr) return *this;
    unshare();
    const uint32_t dim = b_->dim;
    for (const fednode_t* o = other.b_->head; o != nullptr; o = o->next) {
        if (dropMembersInside(o->zone.getMatrix(), dim)) {
            fednode_t* n = fednode_t::create(b_->head);
            n->zone = o->zone;
            b_->head = n;
            ++b_->size;
        }
    }
    return *this;
}

// Collecting through unionWithDBM also removes members that lie inside another selected one, so
// the result can have fewer members than other has unbounded zones.
fed_t fed_t::unboundedMembersOf(const fed_t& other)
{
    DBM_ENTRY("fed_t::unboundedMembersOf");
    DBM_REQUIRE_FED(other);
    fed_t result(other.b_->dim);
    for (const fednode_t* o = other.b_->head; o != nullptr; o = o->next) {
        if (!o->zone.isEmpty() && dbm::isUnbounded(o->zone.getMatrix(), other.b_->dim)) {
            result.unionWithDBM(o->zone);
        }
    }
    return result;
}

// The counterpart of unboundedMembersOf with the test reversed; empty zones are skipped by both.
fed_t fed_t::boundedMembersOf(const fed_t& other)
{
    DBM_ENTRY("fed_t::boundedMembersOf");
    DBM_REQUIRE_FED(other);
    fed_t result(other.b_->dim);
    for (const fednode_t* o = other.b_->head; o != nullptr; o = o->next) {
        if (!o->zone.isEmpty() && !dbm::isUnbounded(o->zone.getMatrix(), other.b_->dim)) {
            result.unionWithDBM(o->zone);
        }
    }
    return result;
}

// Drops members that a single member of other includes. [0, 4] stays when other holds [0, 2] and
// [2, 4], whereas subtract would remove it.
fed_t& fed_t::removeIncludedIn(const fed_t& other)
{
    DBM_ENTRY("fed_t::removeIncludedIn");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !other.isEmpty(), b_->dim, other.getDimension());
    DBM_REQUIRE_OPERANDS(*this, other);
    // On a shared block each member is included in itself, so all of them go.
    if (b_ == other.b_) {
        setEmpty();
        return *this;
    }
    if (other.b_->head == nullptr) return *this;
    unshare();
    const uint32_t dim = b_->dim;
    fednode_t** link = &b_->head;
    while (*link != nullptr) {
        const bound_t* a = (*link)->zone.getMatrix();
        bool inside = false;
        for (const fednode_t* o = other.b_->head; o != nullptr && !inside; o = o->next) {
            inside = dbm::isSubsetEq(a, o->zone.getMatrix(), dim);
        }
        if (inside) {
            b_->dropMember(link);
        } else {
            link = &(*link)->next;
        }
    }
    return *this;
}

// ---- Take-over unions ----------------------------------------------------------

fed_t& fed_t::unionTakeOver(fed_t& other)
{
    DBM_ENTRY("fed_t::unionTakeOver");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !other.isEmpty(), b_->dim, other.getDimension());
    DBM_REQUIRE_OPERANDS(*this, other);
    // With the same object on both sides, the take-over would empty the very list it is adding to.
    if (this == &other || other.b_->head == nullptr) return *this;
    unshare();
    // Both blocks are changed: members may be dropped from either side, and other ends up empty.
    // Unsharing keeps further holders of these blocks unaffected.
    other.unshare();
    fedblock_t::removeMutualInclusions(&b_->head, &b_->size, &other.b_->head, &other.b_->size,
                                       b_->dim);
    takeOverShorterFirst(b_, other.b_);
    return *this;
}

// Moves the members over without comparing them, so duplicates and included zones may remain, and
// other is left empty.
fed_t& fed_t::mergeMembersOf(fed_t& other)
{
    DBM_ENTRY("fed_t::mergeMembersOf");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !other.isEmpty(), b_->dim, other.getDimension());
    DBM_REQUIRE_OPERANDS(*this, other);
    if (this == &other || other.b_->head == nullptr) return *this;
    unshare();
    other.unshare();
    takeOverShorterFirst(b_, other.b_);
    return *this;
}

// Other's members come first, in their own order; joining walks other's list.
fed_t& fed_t::prependMembersOf(fed_t& other)
{
    DBM_ENTRY("fed_t::prependMembersOf");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !other.isEmpty(), b_->dim, other.getDimension());
    DBM_REQUIRE_OPERANDS(*this, other);
    if (this == &other || other.b_->head == nullptr) return *this;
    unshare();
    other.unshare();
    auto [list, count] = takeList(other.b_);
    joinInto(b_, list, b_->head);
    b_->size += count;
    return *this;
}

// Other's members come last, in their own order; joining walks this federation's list, which is
// the longer way when it has many members.
fed_t& fed_t::appendMembersOf(fed_t& other)
{
    DBM_ENTRY("fed_t::appendMembersOf");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !other.isEmpty(), b_->dim, other.getDimension());
    DBM_REQUIRE_OPERANDS(*this, other);
    if (this == &other || other.b_->head == nullptr) return *this;
    unshare();
    other.unshare();
    auto [list, count] = takeList(other.b_);
    joinInto(b_, b_->head, list);
    b_->size += count;
    return *this;
}

// ---- Member-list algebra ----------------------------------------------------------

void fedblock_t::removeMutualInclusions(fednode_t** headA, uint64_t* sizeA, fednode_t** headB,
                                        uint64_t* sizeB, uint32_t dim)
{
    // Compares members of A with members of B but never two of the same list. The sizes are passed
    // separately because a list need not belong to a block, as with the pieces in subtractBound.
    fednode_t** aLink = headA;
    while (*aLink != nullptr && *headB != nullptr) {
        fednode_t* a = *aLink;
        bool aDropped = false;
        fednode_t** bLink = headB;
        while (*bLink != nullptr) {
            const zonerel_t r = dbm::relation(a->zone.getMatrix(), (*bLink)->zone.getMatrix(), dim);
            if (r == SUPERSET) {
                dropNode(bLink, *sizeB);
            } else if (r == DIFFERENT) {
                bLink = &(*bLink)->next;
            } else {
                // Reached for a strict subset and for equality, so of two equal zones B's
                // survives. aLink then already refers to the next member, which is why it is not
                // advanced below.
                dropNode(aLink, *sizeA);
                aDropped = true;
                break;
            }
        }
        if (!aDropped) aLink = &a->next;
    }
}

// Each member is compared with those after it; pairs with earlier members were settled when those
// had their turn.
void fedblock_t::removeIncludedMembers(fedblock_t* block, uint32_t dim)
{
    fednode_t** aLink = &block->head;
    while (*aLink != nullptr) {
        fednode_t* a = *aLink;
        bool aDropped = false;
        fednode_t** bLink = &a->next;
        while (*bLink != nullptr) {
            const zonerel_t r = dbm::relation(a->zone.getMatrix(), (*bLink)->zone.getMatrix(), dim);
            // Equality falls under this branch, so the first of several equal members is the one
            // kept.
            if (r & SUPERSET) {
                block->dropMember(bLink);
            } else if (r == SUBSET) {
                block->dropMember(aLink);
                aDropped = true;
                break;
            } else {
                bLink = &(*bLink)->next;
            }
        }
        if (!aDropped) aLink = &a->next;
    }
}

// Cuts the members without reducing the list: results may include or adjoin one another, so the
// callers in this file run coalesceMembers afterwards.
void fedblock_t::intersectDBM(fedblock_t* block, const zone_t& zone, uint32_t dim)
{
    intersectMembers(block, zone.getMatrix(), dim, [&zone](zone_t& z) { z = zone; });
}

void fedblock_t::intersectBounds(fedblock_t* block, const bound_t* m, uint32_t dim)
{
    intersectMembers(block, m, dim, [m, dim](zone_t& z) { z.assignBounds(m, dim); });
}

// ---- Merging reduction -------------------------------------------------------------

void fedblock_t::coalesceMembers(fedblock_t* block, uint32_t dim, uint64_t start, uint32_t mode)
{
    // Compares each member c from position start on with all members o before it, and drops or
    // merges one of the two where possible. The first start members are taken as already reduced
    // among themselves; they are still used as o.
    if (block->head == nullptr || block->head->next == nullptr) return;
    fednode_t** cLink = &block->head;
    for (uint64_t k = 0; k < start; ++k) {
        if (*cLink == nullptr) return;
        cLink = &(*cLink)->next;
    }
    while (*cLink != nullptr) {
        fednode_t* c = *cLink;
        bool cDropped = false;
        fednode_t** oLink = &block->head;
        while (*oLink != c) {
            fednode_t* o = *oLink;
            if (dim <= 1) {
                cDropped = true;
                break;
            }
            const PairFacts f = comparePair(c->zone.getMatrix(), o->zone.getMatrix(), dim);
            // Two convex sets with a gap between them have a convex union that holds points of
            // neither, and neither includes the other.
            if (f.gap) {
                oLink = &o->next;
                continue;
            }
            if (f.hInP) {
                cDropped = true;
                break;
            }
            bool merged = false;
            if (!f.pInH) {
                // Under the pre-filter at most one row may lack an equal pair: in dimension 4, two
                // of the three rows need one. Without it, or in the other modes, one row is
                // enough.
                const bool candidate =
                    (mode == 0 && mergePrefilter) ? f.equal + 2 >= dim : f.equal >= 1;
                zone_t u;
                if (!candidate || !mergeable(c, o, block, mode, u)) {
                    oLink = &o->next;
                    continue;
                }
                c->zone = std::move(u);
                merged = true;
            }
            // o goes: it lies inside c, or inside c's new zone.
            const bool beforeC = cLink == &o->next;
            block->dropMember(oLink);
            if (beforeC) cLink = oLink;
            // A merged zone may now include or merge with members c did not.
            if (merged) oLink = &block->head;
        }
        if (cDropped) {
            block->dropMember(cLink);
        } else {
            cLink = &c->next;
        }
    }
}

// ---- Intersection ----------------------------------------------------------------------

fed_t& fed_t::intersectWithDBM(const zone_t& zone)
{
    DBM_ENTRY("fed_t::intersectWithDBM");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !zone.isEmpty(), b_->dim, zone.getDimension());
    DBM_REQUIRE_OPERANDS(*this, zone);
    // Nothing meets an empty zone. This comes first because the dimension check is skipped for an
    // empty operand.
    if (zone.isEmpty()) {
        setEmpty();
        return *this;
    }
    if (b_->head == nullptr) return *this;
    unshare();
    fedblock_t::intersectDBM(b_, zone, b_->dim);
    // Cutting can make members equal, nested or mergeable, so the whole list is reduced from
    // position 0.
    fedblock_t::coalesceMembers(b_, b_->dim, 0, 0);
    return *this;
}

// The matrix form has no empty case: m must be closed and of the current dimension.
fed_t& fed_t::intersectWithBounds(const bound_t* m)
{
    DBM_ENTRY("fed_t::intersectWithBounds");
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(m, b_->dim);
    if (b_->head == nullptr) return *this;
    unshare();
    fedblock_t::intersectBounds(b_, m, b_->dim);
    fedblock_t::coalesceMembers(b_, b_->dim, 0, 0);
    return *this;
}

// Intersects a copy of this list with each member of other from the second on and collects the
// results in acc. The first member comes last and works on the original list, which saves one
// copy. With three members in other, two copies are made.
fed_t& fed_t::intersectWith(const fed_t& other)
{
    DBM_ENTRY("fed_t::intersectWith");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !other.isEmpty(), b_->dim, other.getDimension());
    DBM_REQUIRE_OPERANDS(*this, other);
    if (b_ == other.b_) return *this;
    if (other.b_->head == nullptr) {
        setEmpty();
        return *this;
    }
    if (b_->head == nullptr) return *this;
    unshare();
    const uint32_t dim = b_->dim;
    const fed_t& others = other;
    fed_t acc(dim);
    fedblock_t* r = acc.b_;
    for (const fednode_t* ok = others.b_->head->next; ok != nullptr; ok = ok->next) {
        if (ok->zone.isEmpty()) continue;
        fed_t piece(dim);
        piece.b_->head = fednode_t::copyList(b_->head, nullptr);
        piece.b_->size = b_->size;
        fedblock_t::intersectDBM(piece.b_, ok->zone, dim);
        // The first old members of acc have been reduced in earlier rounds, so only those appended
        // now need a turn as c.
        const uint64_t old = r->size;
        auto [list, count] = takeList(piece.b_);
        joinInto(r, r->head, list);
        r->size += count;
        fedblock_t::coalesceMembers(r, dim, old, 0);
    }
    // This must wait until the loop is done, because it overwrites the members that the loop
    // copies.
    const zone_t& first = others.b_->head->zone;
    if (first.isEmpty()) {
        setEmpty();
    } else {
        fedblock_t::intersectDBM(b_, first, dim);
    }
    auto [list, count] = takeList(r);
    // The collected members go in front so that count can serve as the start position: they are
    // already reduced, and just the members cut in place still have to be compared.
    joinInto(b_, list, b_->head);
    b_->size += count;
    fedblock_t::coalesceMembers(b_, dim, count, 0);
    return *this;
}

// ---- Convex hull ---------------------------------------------------------------------------

fed_t& fed_t::convexHull()
{
    DBM_ENTRY("fed_t::convexHull");
    DBM_REQUIRE_FED(*this);
    if (b_->head == nullptr || b_->head->next == nullptr) return *this;
    unshare();
    fednode_t* first = b_->head;
    // The first member grows over its successor, which is then dropped, until one is left. [0, 1]
    // and [3, 4] become [0, 4], including the gap between them.
    while (first->next != nullptr) {
        first->zone.convexUnion(first->next->zone);
        b_->dropMember(&first->next);
    }
    return *this;
}

fed_t& fed_t::convexHullWith(const fed_t& other)
{
    DBM_ENTRY("fed_t::convexHullWith");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !other.isEmpty(), b_->dim, other.getDimension());
    DBM_REQUIRE_OPERANDS(*this, other);
    // Runs before the test for an empty other, so this federation is reduced to at most one zone
    // in any case.
    convexHull();
    if (other.b_->head == nullptr) return *this;
    zone_t hull(other.b_->dim);
    hull.convexUnionFed(other);
    if (b_->head == nullptr) {
        assign(hull);
    } else {
        // convexHull returns early, without unsharing, when there is just one member, so the block
        // may still be shared here.
        unshare();
        b_->head->zone.convexUnion(hull);
    }
    return *this;
}

// An empty zone adds nothing, but the federation is still replaced by its own hull.
fed_t& fed_t::convexHullWithDBM(const zone_t& zone)
{
    DBM_ENTRY("fed_t::convexHullWithDBM");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !zone.isEmpty(), b_->dim, zone.getDimension());
    DBM_REQUIRE_OPERANDS(*this, zone);
    convexHull();
    if (zone.isEmpty()) return *this;
    if (b_->head == nullptr) {
        assign(zone);
    } else {
        unshare();
        b_->head->zone.convexUnion(zone);
    }
    return *this;
}

// After convexHull there is at most one member, so widening the head by m gives the hull of
// everything.
fed_t& fed_t::convexHullWithBounds(const bound_t* m)
{
    DBM_ENTRY("fed_t::convexHullWithBounds");
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(m, b_->dim);
    convexHull();
    if (b_->head == nullptr) {
        assignBounds(m);
    } else {
        unshare();
        b_->head->zone.convexUnionBounds(m);
    }
    return *this;
}

} // namespace dbm
