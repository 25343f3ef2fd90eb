/*
 * Turns clock comparisons into extrapolation bounds. The visit methods split each comparison into
 * plain values for the two bound maps and, when two different clocks are involved, encoded
 * constraints for the difference set. Bounds are raised and differences added, never lowered or
 * removed, by visiting and merging, so repeated merging settles once merge returns false. To go
 * back over an edge that copies clocks, the three-argument constructor rewrites the bounds from
 * written clocks to read clocks, and merge can leave out excluded clocks.
 */
#include "model/extrapolation.h"

#include <algorithm>
#include <cstdint>

#include "base/exceptions.h"
#include "model/clockexpr.h"
#include "model/edge.h"
#include "model/location.h"

namespace {

// -value, clamped so that the most negative int32 does not overflow.
int32_t negated(int32_t value) noexcept
{
    const int64_t n = -static_cast<int64_t>(value);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// The encoded bound 2k, plus the weak bit, computed without overflow (the
// compiler keeps k inside the zone library's range, so nothing is lost).
int32_t encode(int64_t k, bool weak) noexcept
{
    // The doubling is done in 64 bits and the cast through uint32_t keeps the low 32 bits: k = 3
    // weak gives 7, k = -3 strict gives -6.
    return static_cast<int32_t>(static_cast<uint32_t>(2 * k + (weak ? 1 : 0)));
}

// Raises the entry to the maximum of old and new, and returns true only if the map changed. The
// single lower_bound search serves both as lookup and as insertion hint.
bool updateBound(ExtrapolationInfo::BoundMap& bounds, uint32_t clock, int32_t bound)
{
    auto it = bounds.lower_bound(clock);
    if (it == bounds.end() || it->first != clock) {
        if (bound <= ExtrapolationInfo::NO_BOUND) return false;
        bounds.emplace_hint(it, clock, bound);
        return true;
    }
    if (it->second >= bound) return false;
    it->second = bound;
    return true;
}

bool contains(const IdRanges& set, uint32_t clock)
{
    return set.count(static_cast<int32_t>(clock)) != 0;
}

} // namespace

ExtrapolationInfo::ExtrapolationInfo()
{
    lowerBounds.emplace(0u, 0);
    upperBounds.emplace(0u, 0);
}

// For a copy of y into x, targets hold x and sources hold y: an upper bound 5 on x becomes 5 on y,
// and a constraint on x - z becomes the same one on y - z. Bounds and differences that mention no
// target are not carried over.
ExtrapolationInfo::ExtrapolationInfo(const ExtrapolationInfo& source, const IdRanges& targets,
                                     const IdRanges& sources)
    : ExtrapolationInfo()
{
    if (targets.empty() || sources.empty()) return;
    for (const auto& [clock, bound] : source.lowerBounds) {
        if (!contains(targets, clock)) continue;
        // Every source receives the bound; when several targets map to one source, the largest
        // wins.
        for (int32_t s : sources) updateLowerBound(static_cast<uint32_t>(s), bound);
    }
    for (const auto& [clock, bound] : source.upperBounds) {
        if (!contains(targets, clock)) continue;
        for (int32_t s : sources) updateUpperBound(static_cast<uint32_t>(s), bound);
    }
    for (const dbm::clockcons_t& c : source.differences) {
        const bool iTarget = contains(targets, c.i);
        const bool jTarget = contains(targets, c.j);
        if (jTarget && !iTarget) {
            for (int32_t s : sources) {
                // A source equal to the other clock would give a constraint of a clock against
                // itself, so it is skipped.
                if (static_cast<uint32_t>(s) != c.i)
                    differences.insert({c.i, static_cast<uint32_t>(s), c.value});
            }
        } else if (iTarget && jTarget) {
            // Both clocks are written, and which source went to which target is not known here, so
            // every ordered pair of distinct sources is entered.
            for (int32_t s1 : sources) {
                for (int32_t s2 : sources) {
                    if (s1 != s2)
                        differences.insert(
                            {static_cast<uint32_t>(s1), static_cast<uint32_t>(s2), c.value});
                }
            }
        } else if (iTarget) {
            for (int32_t s : sources) {
                if (static_cast<uint32_t>(s) != c.j)
                    differences.insert({static_cast<uint32_t>(s), c.j, c.value});
            }
        }
    }
}

bool ExtrapolationInfo::updateLowerBound(uint32_t clock, int32_t bound)
{
    return updateBound(lowerBounds, clock, bound);
}

bool ExtrapolationInfo::updateUpperBound(uint32_t clock, int32_t bound)
{
    return updateBound(upperBounds, clock, bound);
}

bool ExtrapolationInfo::merge(const ExtrapolationInfo& other)
{
    static const IdRanges none;
    return merge(other, none);
}

bool ExtrapolationInfo::merge(const ExtrapolationInfo& other, const IdRanges& excluded)
{
    bool changed = false;
    for (const auto& [clock, bound] : other.lowerBounds) {
        if (!contains(excluded, clock) && updateLowerBound(clock, bound)) changed = true;
    }
    for (const auto& [clock, bound] : other.upperBounds) {
        if (!contains(excluded, clock) && updateUpperBound(clock, bound)) changed = true;
    }
    // Both sets are sorted by DifferenceLess, as std::includes requires. Testing first keeps the
    // result false when other adds nothing; merging an object with itself must not insert a set's
    // own range into it.
    if (&other != this &&
        !std::includes(differences.begin(), differences.end(), other.differences.begin(),
                       other.differences.end(), DifferenceLess())) {
        differences.insert(other.differences.begin(), other.differences.end());
        changed = true;
    }
    return changed;
}

bool ExtrapolationInfo::equals(const ExtrapolationInfo& other) const
{
    if (lowerBounds != other.lowerBounds || upperBounds != other.upperBounds) return false;
    // Equal sizes must be established first, because std::equal below is given no end for the
    // second set.
    if (differences.size() != other.differences.size()) return false;
    return std::equal(differences.begin(), differences.end(), other.differences.begin(),
                      [](const dbm::clockcons_t& a, const dbm::clockcons_t& b) {
                          return a.i == b.i && a.j == b.j && a.value == b.value;
                      });
}

void ExtrapolationInfo::visitLocation(Location* location)
{
    if (location->invariant) location->invariant->accept(static_cast<ExpressionVisitor&>(*this));
}

void ExtrapolationInfo::visitEdge(Edge* edge)
{
    if (const ExpressionRef guard = edge->clockGuard())
        guard->accept(static_cast<ExpressionVisitor&>(*this));
    edge->acceptUpdate(static_cast<ExpressionVisitor&>(*this));
}

// The encoded value is split by an arithmetic shift: x >= 3 arrives as 0 - x <= -3, so r = -5, k =
// -3 and the lower bound is 3. The value r = 1 means x >= 0, which holds for every clock, and is
// left out by the test r <= 0.
void ExtrapolationInfo::visitSimpleConstraint(SimpleConstraintExpr* expression)
{
    const dbm::clockcons_t& c = expression->getConstraint();
    const int32_t r = c.value;
    const int32_t k = r >> 1;
    if (c.i == 0) {
        // A lower bound on x_j.
        if (r <= 0) updateLowerBound(c.j, negated(k));
    } else if (c.j == 0) {
        // An upper bound on x_i.
        if (k >= 0) updateUpperBound(c.i, k);
    } else if (c.i != c.j) {
        // For x_i - x_j against k, the sign decides which clock is compared with a constant: k = 4
        // bounds x_i by 4, k = -4 bounds x_j by 4, and k = 0 enters 0 for both.
        if (k >= 0) {
            updateLowerBound(c.i, k);
            updateUpperBound(c.i, k);
        }
        if (k <= 0) {
            updateLowerBound(c.j, negated(k));
            updateUpperBound(c.j, negated(k));
        }
        differences.insert(c);
    }
}

void ExtrapolationInfo::visitClockExpr(ClockExpr* expression)
{
    for (const Constraint& c : expression->getConstraints()) {
        const IdRanges& I = c.clocksI;
        const IdRanges& J = c.clocksJ;
        const int32_t max = std::max(c.low, c.high);
        const int32_t min = std::min(c.low, c.high);
        if (I.empty()) {
            // With min = 0 and a weak comparison this is only y >= 0, which needs no bound.
            if (min < 0 || c.strict) {
                for (int32_t y : J) updateLowerBound(static_cast<uint32_t>(y), negated(min));
            }
            continue;
        }
        if (J.empty()) {
            for (int32_t x : I) updateUpperBound(static_cast<uint32_t>(x), max);
            continue;
        }

        // The difference constraints are enumerated value by value; a range
        // too wide for that fails the query rather than running for hours.
        const int64_t values =
            c.low > c.high ? 0 : static_cast<int64_t>(c.high) - static_cast<int64_t>(c.low) + 1;
        // A lone clock compared with itself yields no difference, so the width limit does not
        // apply to it.
        const bool somePair = I.size() > 1 || J.size() > 1 || *I.begin() != *J.begin();
        if (somePair && values > MAX_DIFFERENCE_VALUES)
            throw ModelFailure("Difference constraint has too many values");

        if (max >= 0) {
            for (int32_t x : I) {
                updateLowerBound(static_cast<uint32_t>(x), max);
                updateUpperBound(static_cast<uint32_t>(x), max);
            }
            for (int32_t x : I) {
                for (int32_t y : J) {
                    if (y == x) continue;
                    // The 64-bit counter lets the loop end even when high is INT32_MAX. For low =
                    // 2, high = 4 and a weak comparison the encoded values are 5, 7 and 9.
                    for (int64_t k = c.low; k <= c.high; ++k) {
                        differences.insert({static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                            encode(k, !c.strict)});
                    }
                }
            }
        }
        if (min <= 0) {
            if (min < 0 || c.strict) {
                for (int32_t y : J) {
                    updateLowerBound(static_cast<uint32_t>(y), negated(min));
                    updateUpperBound(static_cast<uint32_t>(y), negated(min));
                }
            }
            for (int32_t x : I) {
                for (int32_t y : J) {
                    if (y == x) continue;
                    for (int64_t k = c.low; k <= c.high; ++k) {
                        // The complement is entered with the clocks swapped: x - y <= k fails
                        // exactly when y - x < -k, so the value is negated and the strictness
                        // flipped. For k = -1 weak this gives 2.
                        differences.insert({static_cast<uint32_t>(y), static_cast<uint32_t>(x),
                                            encode(-k, c.strict)});
                    }
                }
            }
        }
    }
}

void ExtrapolationInfo::visitClockSup(ClockSupExpr* expression)
{
    for (int32_t clock : expression->getClocks()) {
        const uint32_t c = static_cast<uint32_t>(clock);
        // Once entered, infinity is not lowered by a smaller bound visited later, since
        // updateBound only raises.
        lowerBounds.emplace(c, INFINITE_BOUND);
        upperBounds.emplace(c, INFINITE_BOUND);
    }
}
