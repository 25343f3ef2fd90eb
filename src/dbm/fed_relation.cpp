// Member-wise relations of federations, inclusion of single zones and the
// intersection tests.

#include "dbm/contracts.h"
#include "dbm/fed_algebra_internal.h"

namespace dbm {

using namespace fedalg;

// Answers how federations, zones and raw matrices relate: relation, inclusion, equal members,
// shared points. The zone and federation forms first settle empty operands and differing
// dimensions, then hand a matrix to a raw-bounds form or walk the member list, comparing matrices
// pair by pair. The relations and the inclusion of a zone in a federation work member by member,
// so a zone covered only by several members together goes unseen there. The final zone test closes
// that gap by subtraction. The operands themselves are left unmodified.
bool fedalg::matricesIntersect(const bound_t* a, const bound_t* b, uint32_t dim)
{
    return zonesShareAPoint(a, b, dim);
}

// ---- Relations ---------------------------------------------------------------

zonerel_t fed_t::relationWithDBM(const bound_t* m, uint32_t dim) const
{
    DBM_ENTRY("fed_t::relationWithDBM");
    const fednode_t* n = b_->head;
    // An empty federation returns before the dimension and closure checks, so m is not read in
    // this case.
    if (n == nullptr) return SUBSET;
    DBM_REQUIRE_SAME_DIM(b_->dim, dim);
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(m, dim);
    if (n->next == nullptr) return dbm::relation(n->zone.getMatrix(), m, dim);
    // The subset bit survives only if every member lies in m, while the superset bit needs just
    // one member that contains m. With two members, one inside m and one containing it, subset
    // drops to 0 at the second, superset is set, and the result is SUPERSET.
    uint32_t subset = SUBSET, superset = 0;
    for (; n != nullptr; n = n->next) {
        const zonerel_t r = dbm::relation(n->zone.getMatrix(), m, dim);
        subset &= r;
        superset |= r & SUPERSET;
        // No later member can change either bit from here: subset can only lose bits and superset
        // can only gain them.
        if (subset == 0 && superset != 0) break; // Different settled
    }
    return static_cast<zonerel_t>(subset | superset);
}

// Emptiness has to be settled here, because relationWithDBM takes a closed matrix and answers
// SUBSET for an empty federation, which would miss the EQUAL of two empty operands.
zonerel_t fed_t::relationWithZone(const zone_t& zone) const
{
    DBM_ENTRY("fed_t::relationWithZone");
    DBM_REQUIRE_OPERANDS(*this, zone);
    if (zone.getDimension() != b_->dim) return DIFFERENT;
    if (b_->head == nullptr) return zone.isEmpty() ? EQUAL : SUBSET;
    if (zone.isEmpty()) return SUPERSET;
    return relationWithDBM(zone.getMatrix(), b_->dim);
}

zonerel_t fed_t::relationWithBounds(const bound_t* m, uint32_t dim) const
{
    DBM_ENTRY("fed_t::relationWithBounds");
    if (dim != b_->dim) return DIFFERENT;
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(m, dim);
    if (b_->head == nullptr) return SUBSET;
    return relationWithDBM(m, dim);
}

// Sets SUBSET when each member of this federation lies inside a single member of other, and
// SUPERSET for the reverse. A missing bit therefore does not disprove inclusion: with one clock,
// the zone 0 <= x <= 2 against the members 0 <= x <= 1 and 1 <= x <= 2 yields SUPERSET only,
// although both sides hold the same points.
zonerel_t fed_t::relation(const fed_t& other) const
{
    DBM_ENTRY("fed_t::relation");
    DBM_REQUIRE_OPERANDS(*this, other);
    if (b_ == other.b_) return EQUAL;
    if (b_->dim != other.b_->dim) return DIFFERENT;
    if (b_->head == nullptr) return other.b_->head == nullptr ? EQUAL : SUBSET;
    if (other.b_->head == nullptr) return SUPERSET;
    if (other.b_->head->next == nullptr) {
        return relationWithDBM(other.b_->head->zone.getMatrix(), b_->dim);
    }

    // flags[k] bit 1: A's k-th member lies in some member of B; flags[l]
    // bit 0: B's l-th member lies in some member of A.
    const uint32_t dim = b_->dim;
    const uint64_t sizeA = b_->size, sizeB = other.b_->size;
    // One array serves both federations, indexed by k for A and by l for B, so it needs the larger
    // size. With sizes 2 and 3 there are 3 entries, and the last one only ever receives B's bit.
    const uint64_t entries = sizeA > sizeB ? sizeA : sizeB;
    ScratchArray<uint8_t, 256> flags(entries);
    std::memset(flags.get(), 0, entries);
    uint64_t k = 0;
    for (const fednode_t* a = b_->head; a != nullptr; a = a->next, ++k) {
        uint64_t l = 0;
        for (const fednode_t* b = other.b_->head; b != nullptr; b = b->next, ++l) {
            // A pair is skipped only when both of its members are already placed, since comparing
            // it could add no bit.
            if ((flags[k] & SUBSET) && (flags[l] & SUPERSET)) continue;
            const zonerel_t r = dbm::relation(a->zone.getMatrix(), b->zone.getMatrix(), dim);
            flags[k] |= r & SUBSET;
            flags[l] |= r & SUPERSET;
        }
    }
    uint32_t subset = SUBSET;
    for (k = 0; k < sizeA; ++k) {
        if (!(flags[k] & SUBSET)) {
            subset = 0;
            break;
        }
    }
    uint32_t superset = SUPERSET;
    for (uint64_t l = 0; l < sizeB; ++l) {
        if (!(flags[l] & SUPERSET)) {
            superset = 0;
            break;
        }
    }
    return static_cast<zonerel_t>(subset | superset);
}

// ---- Inclusion of single zones ---------------------------------------------------

bool fed_t::isSubsetEqDBM(const zone_t& zone) const
{
    DBM_ENTRY("fed_t::isSubsetEqDBM");
    DBM_REQUIRE_OPERANDS(*this, zone);
    if (b_->head == nullptr) return true;
    if (zone.isEmpty() || zone.getDimension() != b_->dim) return false;
    return isSubsetEqBounds(zone.getMatrix(), b_->dim);
}

// Checking members one at a time is exact here: a union lies inside m just when each of its parts
// does. An empty federation is included whatever dim is.
bool fed_t::isSubsetEqBounds(const bound_t* m, uint32_t dim) const
{
    DBM_ENTRY("fed_t::isSubsetEqBounds");
    if (b_->head != nullptr && dim != b_->dim) return false;
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(m, dim);
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (!dbm::isSubsetEq(n->zone.getMatrix(), m, dim)) return false;
    }
    return true;
}

bool fed_t::isDBMIncluded(const zone_t& zone) const
{
    DBM_ENTRY("fed_t::isDBMIncluded");
    DBM_REQUIRE_OPERANDS(*this, zone);
    if (zone.isEmpty()) return true;
    if (zone.getDimension() != b_->dim) return false;
    return isBoundsIncluded(zone.getMatrix(), b_->dim);
}

// True is conclusive, but false only says that no single member contains m. zone_t::isIncludedIn
// goes on to test the union.
bool fed_t::isBoundsIncluded(const bound_t* m, uint32_t dim) const
{
    DBM_ENTRY("fed_t::isBoundsIncluded");
    if (dim != b_->dim) return false;
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(m, dim);
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (dbm::isSubsetEq(m, n->zone.getMatrix(), dim)) return true;
    }
    return false;
}

// ---- Equal members ---------------------------------------------------------------

bool fed_t::hasEqualMember(const zone_t& zone) const
{
    // An empty zone counts as present whenever the dimensions agree, even if the federation has no
    // members.
    if (zone.isEmpty()) return zone.getDimension() == b_->dim;
    if (zone.getDimension() != b_->dim) return false;
    // Widening before the multiplication keeps dim * dim from wrapping in 32 bits.
    const size_t n = size_t(b_->dim) * b_->dim;
    const bound_t* m = zone.getMatrix();
    for (const fednode_t* node = b_->head; node != nullptr; node = node->next) {
        // Equal words decide without reading the matrices; differing words prove nothing, so the
        // entries are then compared.
        if (node->zone.word() == zone.word() || equalMatrices(node->zone.getMatrix(), m, n)) {
            return true;
        }
    }
    return false;
}

bool fed_t::hasEqualMemberBounds(const bound_t* m, uint32_t dim) const
{
    if (dim != b_->dim) return false;
    const size_t n = size_t(dim) * dim;
    for (const fednode_t* node = b_->head; node != nullptr; node = node->next) {
        if (equalMatrices(node->zone.getMatrix(), m, n)) return true;
    }
    return false;
}

// ---- Intersection tests ------------------------------------------------------------

bool fed_t::intersectsBounds(const bound_t* m, uint32_t dim) const
{
    DBM_ENTRY("fed_t::intersectsBounds");
    if (dim != b_->dim) return false;
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(m, dim);
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (matricesIntersect(n->zone.getMatrix(), m, dim)) return true;
    }
    return false;
}

bool fed_t::intersectsDBM(const zone_t& zone) const
{
    DBM_ENTRY("fed_t::intersectsDBM");
    DBM_REQUIRE_OPERANDS(*this, zone);
    if (zone.isEmpty()) return false;
    return intersectsBounds(zone.getMatrix(), zone.getDimension());
}

bool fed_t::intersects(const fed_t& other) const
{
    DBM_ENTRY("fed_t::intersects");
    DBM_REQUIRE_OPERANDS(*this, other);
    // The same block meets itself unless it holds nothing.
    if (b_ == other.b_) return b_->head != nullptr;
    if (other.b_->head == nullptr || b_->head == nullptr) return false;
    if (b_->dim != other.b_->dim) return false;
    const uint32_t dim = b_->dim;
    const uint64_t count = other.b_->size;
    // The matrix pointers of other are gathered once, so the inner loop runs over an array instead
    // of walking the list again for each member of this federation.
    ScratchArray<const bound_t*, 64> others(count);
    other.memberMatrices(others.get());
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        const bound_t* a = n->zone.getMatrix();
        for (uint64_t l = 0; l < count; ++l) {
            if (matricesIntersect(a, others[l], dim)) return true;
        }
    }
    return false;
}

// ---- Zone against federation -----------------------------------------------------------

bool zone_t::intersectsFed(const fed_t& fed) const
{
    DBM_ENTRY("zone_t::intersectsFed");
    DBM_REQUIRE_OPERANDS(*this, fed);
    if (isEmpty()) return false;
    return fed.intersectsBounds(getMatrix(), getDimension());
}

bool zone_t::isIncludedIn(const fed_t& fed) const
{
    DBM_ENTRY("zone_t::isIncludedIn");
    DBM_REQUIRE_OPERANDS(*this, fed);
    if (isEmpty()) return true;
    if (fed.isEmpty() || fed.getDimension() != getDimension()) return false;
    if (fed.isDBMIncluded(*this)) return true;
    // With one member the union is that member, so the failed test above is already final and the
    // subtraction can be spared.
    if (fed.size() == 1) return false;
    // Subtracting the whole federation leaves the points no member covers, and none left means
    // inclusion. For 0 <= x <= 2 against 0 <= x <= 1 and 1 <= x <= 2, the member test fails but
    // the remainder is empty, so the answer is true.
    fed_t rest(*this);
    rest.subtract(fed);
    return rest.isEmpty();
}

} // namespace dbm
