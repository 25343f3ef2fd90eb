// Operations applied to every member of a federation: constraints, delays,
// clock updates, extrapolations, changes of the clock set and queries.

#include <climits>

#include "dbm/fed_algebra_internal.h"

namespace dbm {

using namespace fedalg;

namespace {

// Applies op to each member zone in list order; op returns false for a
// member it emptied, which is dropped. Returns whether any member is left.
template <class Op>
bool eachDroppingEmptied(fedblock_t* b, Op op)
{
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

template <class Op>
void eachMember(fedblock_t* b, Op op)
{
    for (fednode_t* n = b->head; n != nullptr; n = n->next) op(n->zone);
}

// Applies a raw operation to a writable matrix of every member.
template <class Op>
void eachWritable(fedblock_t* b, Op op)
{
    const uint32_t dim = b->dim;
    for (fednode_t* n = b->head; n != nullptr; n = n->next) {
        if (!n->zone.isEmpty()) op(n->zone.getMutableMatrix(), dim);
    }
}

// Whether the zone meets the constraint, and is non-empty.
inline bool meets(const zone_t& z, const clockcons_t& c)
{
    if (z.isEmpty()) return false;
    return c.value >= z.at(c.i, c.j) || complementBound(c.value) < z.at(c.j, c.i);
}

} // namespace

// ---- Constraints ---------------------------------------------------------------

bool fed_t::constrain(uint32_t i, uint32_t j, bound_t b)
{
    unshare();
    return eachDroppingEmptied(b_, [=](zone_t& z) { return z.constrain(i, j, b); });
}

bool fed_t::constrainValue(uint32_t k, int32_t v)
{
    unshare();
    return eachDroppingEmptied(b_, [=](zone_t& z) { return z.constrainValue(k, v); });
}

bool fed_t::constrainBatch(const clockcons_t* cons, size_t n)
{
    if (n == 1) return constrain(cons[0].i, cons[0].j, cons[0].value);
    unshare();
    return eachDroppingEmptied(b_, [=](zone_t& z) { return z.constrainBatch(cons, n); });
}

bool fed_t::constrainBatchIndexed(const uint32_t* index, const clockcons_t* cons, size_t n)
{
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
    return constrainBatchIndexed(index, cons.data(), cons.size());
}

// ---- Delays ----------------------------------------------------------------------

fed_t& fed_t::up()
{
    unshare();
    eachMember(b_, [](zone_t& z) { z.up(); });
    return *this;
}

fed_t& fed_t::upFrozen(const uint32_t* stopped)
{
    if (stopped == nullptr) return up();
    unshare();
    eachMember(b_, [=](zone_t& z) { z.upFrozen(stopped); });
    return *this;
}

fed_t& fed_t::down()
{
    unshare();
    eachMember(b_, [](zone_t& z) { z.down(); });
    return *this;
}

fed_t& fed_t::downFrozen(const uint32_t* stopped)
{
    if (stopped == nullptr) return down();
    unshare();
    eachMember(b_, [=](zone_t& z) { z.downFrozen(stopped); });
    return *this;
}

// ---- Clock assignments and freeing ---------------------------------------------------

fed_t& fed_t::freeClock(uint32_t k)
{
    unshare();
    eachMember(b_, [=](zone_t& z) { z.freeClock(k); });
    return *this;
}

fed_t& fed_t::freeUpperOf(uint32_t k)
{
    unshare();
    eachMember(b_, [=](zone_t& z) { z.freeUpperOf(k); });
    return *this;
}

fed_t& fed_t::freeLowerOf(uint32_t k)
{
    unshare();
    eachMember(b_, [=](zone_t& z) { z.freeLowerOf(k); });
    return *this;
}

fed_t& fed_t::freeAllUpper()
{
    unshare();
    eachMember(b_, [](zone_t& z) { z.freeAllUpper(); });
    return *this;
}

fed_t& fed_t::freeAllLower()
{
    unshare();
    eachMember(b_, [](zone_t& z) { z.freeAllLower(); });
    return *this;
}

fed_t& fed_t::resetClock(uint32_t k, int32_t v)
{
    unshare();
    eachMember(b_, [=](zone_t& z) { z.resetClock(k, v); });
    return *this;
}

fed_t& fed_t::copyClock(uint32_t dst, uint32_t src)
{
    if (dst == src) return *this;
    unshare();
    eachMember(b_, [=](zone_t& z) { z.copyClock(dst, src); });
    return *this;
}

fed_t& fed_t::shiftClock(uint32_t k, int32_t v)
{
    if (v == 0) return *this;
    unshare();
    eachWritable(b_, [=](bound_t* m, uint32_t dim) { dbm::shiftClock(m, dim, k, v); });
    return *this;
}

fed_t& fed_t::updateClock(uint32_t dst, uint32_t src, int32_t v)
{
    if (v == 0) return copyClock(dst, src);
    if (dst == src) return shiftClock(dst, v);
    unshare();
    eachMember(b_, [=](zone_t& z) { z.updateClock(dst, src, v); });
    return *this;
}

fed_t& fed_t::swapClocks(uint32_t i, uint32_t j)
{
    unshare();
    eachMember(b_, [=](zone_t& z) { z.swapClocks(i, j); });
    return *this;
}

// ---- Strictness ---------------------------------------------------------------------------

fed_t& fed_t::relaxUpperOf(uint32_t k)
{
    unshare();
    eachMember(b_, [=](zone_t& z) { z.relaxUpperOf(k); });
    return *this;
}

fed_t& fed_t::relaxLowerOf(uint32_t k)
{
    unshare();
    eachMember(b_, [=](zone_t& z) { z.relaxLowerOf(k); });
    return *this;
}

fed_t& fed_t::relaxAll()
{
    unshare();
    eachMember(b_, [](zone_t& z) { z.relaxAll(); });
    return *this;
}

bool fed_t::strictLowerBounds()
{
    unshare();
    return eachDroppingEmptied(b_, [](zone_t& z) { return z.strictLowerBounds(); });
}

bool fed_t::strictUpperBounds()
{
    unshare();
    return eachDroppingEmptied(b_, [](zone_t& z) { return z.strictUpperBounds(); });
}

fed_t& fed_t::widenUpperBounds()
{
    unshare();
    eachWritable(b_, [](bound_t* m, uint32_t dim) {
        for (uint32_t i = 1; i < dim; ++i) {
            bound_t& b = m[size_t(i) * dim];
            if (b < BOUND_INF) b = (b | 1) + 1;
        }
        close(m, dim);
    });
    return *this;
}

fed_t& fed_t::addOpenedCopies()
{
    if (b_->head == nullptr) return *this;
    fed_t unchanged(*this);
    unshare();
    eachMember(b_, [](zone_t& z) { z.openWeakBounds(); });
    return mergeMembersOf(unchanged);
}

// ---- Extrapolations ------------------------------------------------------------------------

fed_t& fed_t::extraM(const int32_t* max)
{
    unshare();
    eachWritable(b_, [=](bound_t* m, uint32_t dim) { dbm::extraM(m, dim, max); });
    return *this;
}

fed_t& fed_t::extraMPlus(const int32_t* max)
{
    unshare();
    eachWritable(b_, [=](bound_t* m, uint32_t dim) { dbm::extraMPlus(m, dim, max); });
    return *this;
}

fed_t& fed_t::extraLU(const int32_t* lower, const int32_t* upper)
{
    unshare();
    eachWritable(b_, [=](bound_t* m, uint32_t dim) { dbm::extraLU(m, dim, lower, upper); });
    return *this;
}

fed_t& fed_t::extraLUPlus(const int32_t* lower, const int32_t* upper)
{
    unshare();
    eachWritable(b_, [=](bound_t* m, uint32_t dim) { dbm::extraLUPlus(m, dim, lower, upper); });
    return *this;
}

clockcons_t fednode_t::sideOf(const fednode_t* node, const clockcons_t& c)
{
    if (meets(node->zone, c)) return c;
    return clockcons_t{c.j, c.i, complementBound(c.value)};
}

fed_t& fed_t::extraMWithDiagonals(const clockcons_t* first, const clockcons_t* end,
                                  const int32_t* max)
{
    unshare();
    fedblock_t* b = b_;
    const size_t count = static_cast<size_t>(end - first);

    // Split every member along every constraint it straddles.
    for (const clockcons_t* c = first; c != end; ++c) {
        fednode_t* n = b->head;
        while (n != nullptr) {
            const zone_t& z = n->zone;
            if (z.isEmpty() || c->value >= z.at(c->i, c->j) ||
                complementBound(c->value) >= z.at(c->j, c->i)) {
                n = n->next;
                continue;
            }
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
                for (size_t k = 0; k < count; ++k)
                    sides[count - 1 - k] = fednode_t::sideOf(n, first[k]);
                dbm::extraM(n->zone.getMutableMatrix(), b->dim, max);
                for (size_t k = 0; k < count && !n->zone.isEmpty(); ++k) {
                    n->zone.constrain(sides[k].i, sides[k].j, sides[k].value);
                }
            }
            if (n->zone.isEmpty()) {
                b->dropMember(link);
            } else {
                link = &n->next;
            }
        }
    }
    fedblock_t::coalesceMembers(b, b->dim, 0, 0);
    return *this;
}

// ---- Change of the clock set ---------------------------------------------------------------

fed_t& fed_t::resize(const uint32_t* oldBits, const uint32_t* newBits, uint32_t nWords,
                     uint32_t* out)
{
    bool same = true;
    for (uint32_t w = 0; w < nWords && same; ++w) same = oldBits[w] == newBits[w];
    if (same) return *this;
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
    if (b_->head == nullptr) {
        setEmptyDim(n);
        return *this;
    }
    if (n < 2) {
        zone_t unit(1);
        unit.setZero(); // the pool's shared dimension-1 zone
        assign(unit);
        return *this;
    }
    unshare();
    eachMember(b_, [=](zone_t& z) { z.resizeWithTable(table, n); });
    b_->dim = n;
    return *this;
}

// ---- Queries -----------------------------------------------------------------------------------

bool fed_t::satisfies(uint32_t i, uint32_t j, bound_t b) const
{
    const clockcons_t c{i, j, b};
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (meets(n->zone, c)) return true;
    }
    return false;
}

bool fed_t::hasLooserBound(uint32_t i, uint32_t j, bound_t b) const
{
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (n->zone.hasLooserBound(i, j, b)) return true;
    }
    return false;
}

bool fed_t::isUnbounded() const
{
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (!n->zone.isEmpty() && dbm::isUnbounded(n->zone.getMatrix(), b_->dim)) return true;
    }
    return false;
}

bool fed_t::containsPoint(const double* point, uint32_t dim) const
{
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (n->zone.containsPoint(point, dim)) return true;
    }
    return false;
}

bool fed_t::containsIntPoint(const int32_t* point, uint32_t dim) const
{
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (n->zone.containsIntPoint(point, dim)) return true;
    }
    return false;
}

int32_t fed_t::maxUpperBound(uint32_t k) const
{
    int32_t best = INT32_MIN;
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (!n->zone.isEmpty() && n->zone.at(k, 0) > best) best = n->zone.at(k, 0);
    }
    return best;
}

int32_t fed_t::maxLowerBound(uint32_t k) const
{
    int32_t best = INT32_MIN;
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (!n->zone.isEmpty() && n->zone.at(0, k) > best) best = n->zone.at(0, k);
    }
    return best;
}

int32_t fed_t::maxUpperMinusDiff(uint32_t k) const
{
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
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (n->zone.hasNoPositiveLowerBound()) return true;
    }
    return false;
}

bool fed_t::hasNoFixedClock() const
{
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        if (n->zone.hasNoFixedClock()) return true;
    }
    return false;
}

int32_t fed_t::constrainOthersToZero(uint32_t k)
{
    unshare();
    eachDroppingEmptied(b_, [=](zone_t& z) { return z.constrainOthersToZero(k); });
    bool found = false;
    int32_t best = 0;
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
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
    const uint32_t dim = b_->dim;
    out.fromLowerBounds(bounds, dim);
    if (dim < 2 || b_->head == nullptr) return;
    bound_t* m = out.getMutableMatrix();
    for (const fednode_t* n = b_->head; n != nullptr; n = n->next) {
        const bound_t* z = n->zone.getMatrix();
        for (uint32_t j = 1; j < dim; ++j) {
            if (z[j] < m[j]) m[j] = z[j];
        }
    }
}

} // namespace dbm
