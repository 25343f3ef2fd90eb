// Subtraction of zones and federations, the difference constructors and the
// exact inclusion tests that rest on subtraction.

#include <climits>
#include <utility>

#include "dbm/contracts.h"
#include "dbm/fed_algebra_internal.h"
#include "dbm/mingraph.h"

namespace dbm {

using namespace fedalg;

namespace {

// The split takes the candidate with the smallest score. Finite cuts are clamped to at least
// SCORE_UNBOUNDED + 1, so only a constraint on a pair that the minuend leaves unbounded reaches
// this value.
constexpr int64_t SCORE_UNBOUNDED = int64_t(INT32_MIN) + 2; // the best
constexpr int64_t SCORE_IMPLIED = BOUND_INF;                // the worst
constexpr int64_t SCORE_START = INT32_MAX;

// Whether Q's constraint (i, j) is implied through a third clock l by one of
// Q's bounds and one of M's: splitting on it is likely to cut little.
bool impliedThroughThird(const bound_t* q, const bound_t* m, uint32_t n, uint32_t i, uint32_t j,
                         bound_t qij)
{
    // Setting the lowest bit reads each bound as weak, so strictness is ignored and Q's bound must
    // exceed the sum by a whole unit. With a bound of 5 stored as 11, two legs of 2 (5 each) give
    // 11 - 10 >= 0, while legs of 2 and 3 (5 and 7) give 11 - 12 and do not count.
    const int64_t c = qij | 1;
    for (uint32_t l = 0; l < n; ++l) {
        if (l == i || l == j) continue;
        const bound_t qlj = entry(q, n, l, j), mil = entry(m, n, i, l);
        // Here the path runs from i to l in M and from l to j in Q; the second test swaps the
        // roles. An infinite leg implies nothing and must not enter the sum.
        if (qlj < BOUND_INF && mil < BOUND_INF && c - (int64_t(mil | 1) + (qlj | 1)) >= 0)
            return true;
        const bound_t qil = entry(q, n, i, l), mlj = entry(m, n, l, j);
        if (qil < BOUND_INF && mlj < BOUND_INF && c - (int64_t(qil | 1) + (mlj | 1)) >= 0)
            return true;
    }
    return false;
}

// The marks of a subtrahend: its essential constraints without the trivial
// lower bounds.
uint32_t subtrahendMarks(const bound_t* q, uint32_t n, uint32_t* marks)
{
    // The inner call runs first: it fills marks, and its count is what clearTrivialLowerMarks
    // starts from. The final count has to match the bits left, because subtractPieces sizes its
    // candidate array by it.
    return clearTrivialLowerMarks(q, n, marks, markEssentialConstraints(q, n, marks));
}

// A federation holding the given list.
fed_t fedOfList(uint32_t dim, uint64_t size, fednode_t* list)
{
    fedblock_t* b;
    try {
        b = fedblock_t::create(dim, size, list);
    } catch (...) {
        fednode_t::destroyList(list);
        throw;
    }
    return fed_t::adopt(b);
}

// minuend (a node that holds it, consumed) minus q, as a federation.
fed_t differenceOfNode(fednode_t* minuend, const bound_t* q, uint32_t dim)
{
    MarkScratch marks(mgcodeBitMatrixWords(dim));
    const uint32_t count = subtrahendMarks(q, dim, marks.get());
    if (count == 0) {
        // q is every valuation: nothing is left.
        fednode_t::destroy(minuend);
        return fed_t(dim);
    }
    auto [pieces, list] = zone_t::subtractPieces(minuend, q, dim, marks.get(), count);
    return fedOfList(dim, pieces, list);
}

} // namespace

// ---- Splitting one zone ------------------------------------------------------

std::pair<uint64_t, fednode_t*> zone_t::subtractPieces(fednode_t* node, const bound_t* q,
                                                       uint32_t n, const uint32_t* marks,
                                                       uint32_t count)
{
    // Cuts the zone by one constraint of q at a time: the part beyond it becomes a piece, the part
    // that obeys it goes on to the next round, so the pieces are disjoint. For one clock, [0, 10]
    // minus [3, 5] first splits on x <= 5 (score 11 - 21 = -10, against -5 - 1 = -6 for x >= 3),
    // giving (5, 10], and then turns the remaining [0, 5] into [0, 3). The node is reused as the
    // last piece or destroyed, so callers must not touch it afterwards.
    DBM_ENTRY("zone_t::subtractPieces");
    DBM_REQUIRE_SAME_DIM(node->zone.getDimension(), n);
    DBM_REQUIRE_ZONE(node->zone);
    DBM_REQUIRE_CLOSED(q, n);
    const bound_t* m = node->zone.getMatrix();

    // The constraints of q that cut m, in ascending matrix index.
    ScratchArray<uint32_t, 128> cand(count);
    uint32_t live = 0;
    const uint32_t words = mgcodeBitMatrixWords(n);
    for (uint32_t w = 0; w < words && live < count; ++w) {
        for (uint32_t b = marks[w]; b != 0 && live < count; b &= b - 1) {
            const uint32_t index = w * 32 + static_cast<uint32_t>(__builtin_ctz(b));
            // An entry of q that is no tighter than m's cannot cut m, and since m only shrinks it
            // never will.
            if (q[index] < m[index]) cand[live++] = index;
        }
    }
    if (live == 0) {
        // m lies inside q.
        fednode_t::destroy(node);
        return {0, nullptr};
    }

    fednode_t* pieces = nullptr;
    uint64_t k = 0;
    try {
        for (;;) {
            int64_t best = SCORE_START;
            uint32_t chosen = 0;
            bool top = false;
            uint32_t t = 0;
            while (t < live) {
                const uint32_t index = cand[t];
                const uint32_t i = index / n, j = index % n;
                const bound_t qij = q[index], mij = m[index];
                // This test and the next one also guarantee that a later split leaves both sides
                // non-empty: m neither misses the constraint entirely nor lies wholly within it.
                if (entry(m, n, j, i) <= complementBound(qij)) {
                    // What is left of m violates this constraint of q: it is
                    // disjoint from q and the last piece.
                    node->next = pieces;
                    return {k + 1, node};
                }
                if (qij >= mij) {
                    // No longer cuts: drop the candidate, look at the one moved in.
                    cand[t] = cand[--live];
                    // With no candidate left, what remains of m obeys all of q and lies inside it,
                    // so only the k pieces already cut are returned.
                    if (live == 0) {
                        fednode_t::destroy(node);
                        return {k, pieces};
                    }
                    // t is not advanced, because an unseen candidate may now sit there. chosen is
                    // an index below t, so the move does not disturb it.
                    continue;
                }
                // Once an unbounded pair is found no score can beat it, but the pass goes on so
                // that the remaining candidates still get the two tests above.
                if (!top) {
                    int64_t score;
                    if (mij >= BOUND_INF) {
                        score = SCORE_UNBOUNDED;
                    } else if (impliedThroughThird(q, m, n, i, j, qij)) {
                        score = SCORE_IMPLIED;
                    } else {
                        // A bound of 5 (stored as 11) scores -6 against 8 in m (17) and -30
                        // against 20 (41), so the second is preferred.
                        score = int64_t(qij | 1) - mij; // deeper cut, smaller score
                        if (score <= SCORE_UNBOUNDED) score = SCORE_UNBOUNDED + 1;
                    }
                    if (score < best) {
                        best = score;
                        chosen = t;
                        top = score == SCORE_UNBOUNDED;
                    }
                }
                ++t;
            }

            const uint32_t index = cand[chosen];
            // A constraint is split on once; from then on the rest of m obeys it.
            cand[chosen] = cand[--live];
            ++k;
            const uint32_t i = index / n, j = index % n;
            const bound_t qij = q[index];
            // The part that obeys this last constraint lies inside q and would be thrown away, so
            // the node itself becomes the piece and no copy is made.
            if (live == 0) {
                // The last constraint: m beyond it is the last piece.
                bound_t* w = node->zone.getMutableMatrix();
                w[size_t(j) * n + i] = complementBound(qij);
                closeAfterTighten(w, n, j, i);
                node->next = pieces;
                return {k, node};
            }
            // The piece of m beyond the constraint; m keeps the rest.
            zone_t piece = copyOfMatrix(m, n);
            bound_t* p = piece.getMutableMatrix();
            // q's constraint sits at (i, j) and its negation at (j, i): x_i - x_j <= 5 turns into
            // x_j - x_i < -5.
            p[size_t(j) * n + i] = complementBound(qij);
            closeAfterTighten(p, n, j, i);
            // The zone is complete before its node is made, so the catch block has just the list
            // and the node to free.
            fednode_t* pn = fednode_t::create(pieces);
            pn->zone = std::move(piece);
            pieces = pn;
            bound_t* w = node->zone.getMutableMatrix();
            w[index] = qij;
            // The next round reads single entries of m as its tightest bounds, which holds only
            // for a closed matrix.
            closeAfterTighten(w, n, i, j);
            m = w;
        }
    } catch (...) {
        fednode_t::destroyList(pieces);
        fednode_t::destroy(node);
        throw;
    }
}

// ---- Subtraction from a federation ----------------------------------------------

void fed_t::subtractBound(const bound_t* q, uint32_t n)
{
    // Works directly on the block, so callers unshare first. Members disjoint from q are kept,
    // members inside it are destroyed and the others are replaced by their pieces; the order of
    // members is not preserved.
    DBM_ENTRY("fed_t::subtractBound");
    DBM_REQUIRE_SAME_DIM(b_->dim, n);
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(q, n);
    fedblock_t* b = b_;
    // Without a clock there is a single valuation, and a non-empty q contains it.
    if (n <= 1) {
        fednode_t::destroyList(b->head);
        b->head = nullptr;
        b->size = 0;
        return;
    }
    // The result is built in the block while the old members wait in rest.
    fednode_t* rest = b->head;
    b->head = nullptr;
    b->size = 0;
    MarkScratch marks(mgcodeBitMatrixWords(n));
    uint32_t count = 0;
    bool marked = false;
    try {
        while (rest != nullptr) {
            fednode_t* z = rest;
            rest = z->next;
            if (!zonesIntersect(z->zone.getMatrix(), q, n)) {
                z->next = b->head;
                b->head = z;
                ++b->size;
                continue;
            }
            if (isSubsetEq(z->zone.getMatrix(), q, n)) {
                // Nothing of z is left, and q's marks are not needed for it.
                fednode_t::destroy(z);
                continue;
            }
            // The marks depend on q alone, so they are computed for the first member that must be
            // split and reused for later ones.
            if (!marked) {
                count = subtrahendMarks(q, n, marks.get());
                marked = true;
                if (count == 0) {
                    // q is every valuation.
                    fednode_t::destroy(z);
                    fednode_t::destroyList(rest);
                    fednode_t::destroyList(b->head);
                    b->head = nullptr;
                    b->size = 0;
                    return;
                }
            }
            z->next = nullptr;
            auto [pieceCount, pieces] = zone_t::subtractPieces(z, q, n, marks.get(), count);
            // Members may overlap, so a piece of this one can include, or lie inside, a zone
            // already in the result. The call updates pieceCount as it drops pieces, which keeps
            // the size added below correct.
            fedblock_t::removeMutualInclusions(&b->head, &b->size, &pieces, &pieceCount, n);
            b->head = pieceCount < b->size ? fednode_t::append(pieces, b->head)
                                           : fednode_t::append(b->head, pieces);
            b->size += pieceCount;
        }
    } catch (...) {
        // Keep the members not yet reached; the one being split is lost.
        for (fednode_t* r = rest; r != nullptr; r = r->next) ++b->size;
        b->head = fednode_t::append(b->head, rest);
        throw;
    }
}

// An empty operand on either side changes nothing, and the dimensions only have to agree when both
// are non-empty.
fed_t& fed_t::subtractDBM(const zone_t& zone)
{
    DBM_ENTRY("fed_t::subtractDBM");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !zone.isEmpty(), b_->dim, zone.getDimension());
    DBM_REQUIRE_OPERANDS(*this, zone);
    if (b_->head == nullptr || zone.isEmpty()) return *this;
    if (b_->dim <= 1) {
        setEmpty();
        return *this;
    }
    const zone_t q(zone); // zone may be held by a member that the split drops
    unshare();
    subtractBound(q.getMatrix(), b_->dim);
    return *this;
}

// Unlike subtractDBM, this keeps no handle on the operand: m is read until the last member is
// split, so it must stay valid for the whole call.
fed_t& fed_t::subtractMatrix(const bound_t* m)
{
    DBM_ENTRY("fed_t::subtractMatrix");
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(m, b_->dim);
    if (b_->head == nullptr) return *this;
    if (b_->dim <= 1) {
        setEmpty();
        return *this;
    }
    unshare();
    subtractBound(m, b_->dim);
    return *this;
}

fed_t& fed_t::subtract(const fed_t& other)
{
    DBM_ENTRY("fed_t::subtract");
    DBM_REQUIRE_SAME_DIM_IF(!isEmpty() && !other.isEmpty(), b_->dim, other.getDimension());
    DBM_REQUIRE_OPERANDS(*this, other);
    // Two federations on one block hold the same set, so nothing remains.
    if (b_ == other.b_) {
        setEmpty();
        return *this;
    }
    const fednode_t* first = other.b_->head;
    if (first != nullptr && first->next == nullptr) return subtractDBM(first->zone);
    if (b_->head == nullptr || first == nullptr) return *this;
    // After this the members being changed are in a block of their own, and other's list can be
    // walked while this one is rebuilt.
    unshare();
    const uint32_t dim = b_->dim;
    // Subtracting a union means subtracting its members in turn; the loop ends early once nothing
    // is left.
    for (const fednode_t* o = first; o != nullptr && b_->head != nullptr; o = o->next) {
        if (!o->zone.isEmpty()) subtractBound(o->zone.getMatrix(), dim);
    }
    return *this;
}

// ---- Differences ---------------------------------------------------------------------

fed_t fed_t::differenceOfBounds(const bound_t* p, const bound_t* q, uint32_t dim)
{
    DBM_ENTRY("fed_t::differenceOfBounds");
    DBM_REQUIRE_CLOSED(p, dim);
    DBM_REQUIRE_CLOSED(q, dim);
    fed_t result(dim);
    // The only valuation of p is also in q, so the difference is empty.
    if (dim < 2) return result;
    if (!zonesIntersect(p, q, dim)) {
        result.assignBounds(p);
        return result;
    }
    fednode_t* node = fednode_t::create(nullptr);
    try {
        node->zone = copyOfMatrix(p, dim);
    } catch (...) {
        fednode_t::destroy(node);
        throw;
    }
    return differenceOfNode(node, q, dim);
}

// A disjoint q returns the zone whole, which avoids marking q's constraints and splitting for
// nothing.
fed_t fed_t::differenceOfDBMAndBounds(const zone_t& zone, const bound_t* q)
{
    DBM_ENTRY("fed_t::differenceOfDBMAndBounds");
    DBM_REQUIRE_ZONE(zone);
    DBM_REQUIRE_CLOSED(q, zone.getDimension());
    const uint32_t dim = zone.getDimension();
    if (zone.isEmpty() || dim < 2) return fed_t(dim);
    if (!zonesIntersect(zone.getMatrix(), q, dim)) return fed_t(zone);
    fednode_t* node = fednode_t::create(nullptr);
    node->zone = zone;
    return differenceOfNode(node, q, dim);
}

fed_t fed_t::differenceOfDBMs(const zone_t& zone, const zone_t& other)
{
    DBM_ENTRY("fed_t::differenceOfDBMs");
    DBM_REQUIRE_SAME_DIM(zone.getDimension(), other.getDimension());
    DBM_REQUIRE_OPERANDS(zone, other);
    if (!other.isEmpty()) return differenceOfDBMAndBounds(zone, other.getMatrix());
    return fed_t(zone);
}

// ---- Exact inclusion and relations --------------------------------------------------------

bool fed_t::isIncludedIn(const fed_t& other) const
{
    DBM_ENTRY("fed_t::isIncludedIn");
    DBM_REQUIRE_OPERANDS(*this, other);
    if (b_->head == nullptr || b_ == other.b_) return true;
    // The non-empty left side cannot lie in an empty federation, nor in one of another dimension.
    if (other.b_->head == nullptr || other.b_->dim != b_->dim) return false;
    if (b_->head->next == nullptr) return b_->head->zone.isIncludedIn(other);
    // A cheap sufficient test: if all members lie in other's first zone, no subtraction is needed.
    // When that zone is other's only member the test is also exact, hence the false below.
    if (relationWithDBM(other.b_->head->zone.getMatrix(), b_->dim) & SUBSET) return true;
    if (other.b_->head->next == nullptr) return false;
    // The subtraction runs on a copy, as this federation is const. Members [0, 4] and [6, 7]
    // against [0, 2], [2, 4] and [6, 8] leave nothing, although no single zone includes [0, 4].
    fed_t rest(*this);
    rest.subtract(other);
    return rest.isEmpty();
}

// Each direction is decided separately and contributes its bit; both together make EQUAL.
zonerel_t fed_t::exactRelation(const fed_t& other) const
{
    DBM_ENTRY("fed_t::exactRelation");
    DBM_REQUIRE_OPERANDS(*this, other);
    if (b_ == other.b_) return EQUAL;
    if (b_->dim != other.b_->dim) return DIFFERENT;
    return static_cast<zonerel_t>((isIncludedIn(other) ? SUBSET : DIFFERENT) |
                                  (other.isIncludedIn(*this) ? SUPERSET : DIFFERENT));
}

// A member-wise test is enough for the subset side, since the zone is a single convex set; the
// superset side needs the exact test because several members may cover the zone jointly.
zonerel_t fed_t::exactRelationWithDBM(const zone_t& zone) const
{
    DBM_ENTRY("fed_t::exactRelationWithDBM");
    DBM_REQUIRE_OPERANDS(*this, zone);
    if (zone.getDimension() != b_->dim) return DIFFERENT;
    return static_cast<zonerel_t>((isSubsetEqDBM(zone) ? SUBSET : DIFFERENT) |
                                  (zone.isIncludedIn(*this) ? SUPERSET : DIFFERENT));
}

bool fed_t::containsBoundsExactly(const bound_t* m, uint32_t dim) const
{
    DBM_ENTRY("fed_t::containsBoundsExactly");
    // An empty federation answers before the dimension check, so dim may differ from its own here.
    if (b_->head == nullptr) return false;
    DBM_REQUIRE_SAME_DIM(b_->dim, dim);
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(m, dim);
    if (dim < 2) return true;
    if (isBoundsIncluded(m, dim)) return true;
    // With a single member the failed inclusion test is final; only two or more members can cover
    // m jointly.
    if (b_->head->next == nullptr) return false;
    fed_t rest(dim);
    // m is covered exactly when removing all members from it leaves nothing.
    rest.assignBounds(m);
    rest.subtract(*this);
    return rest.isEmpty();
}

zonerel_t fed_t::exactRelationWithBounds(const bound_t* m, uint32_t dim) const
{
    DBM_ENTRY("fed_t::exactRelationWithBounds");
    if (dim != b_->dim) return DIFFERENT;
    DBM_REQUIRE_FED(*this);
    DBM_REQUIRE_CLOSED(m, dim);
    return static_cast<zonerel_t>((isSubsetEqBounds(m, dim) ? SUBSET : DIFFERENT) |
                                  (containsBoundsExactly(m, dim) ? SUPERSET : DIFFERENT));
}

} // namespace dbm
