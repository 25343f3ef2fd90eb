#pragma once

// Clock bounds for extrapolation: for one location, or for one query, the
// largest lower and upper bound every clock is compared with and the
// clock-difference constraints. Filled by visiting invariants, guards and
// updates, merged backwards along edges by the process analysis, and
// compared by the model checker to decide whether an exploration can be
// reused.

#include <cstdint>
#include <map>
#include <set>

#include "dbm/constraints.h"
#include "model/expression.h"

class ExtrapolationInfo : public ModelVisitor, public ExpressionVisitor {
public:
    // Plain bound values (not encoded).
    using BoundMap = std::map<uint32_t, int32_t>;

    // Orders by i, then j (both unsigned), then the encoded bound.
    struct DifferenceLess {
        bool operator()(const dbm::clockcons_t& a, const dbm::clockcons_t& b) const noexcept
        {
            if (a.i != b.i) return a.i < b.i;
            if (a.j != b.j) return a.j < b.j;
            return a.value < b.value;
        }
    };
    using DifferenceSet = std::set<dbm::clockcons_t, DifferenceLess>;

    // A bound at or below this is never entered for a clock without one.
    static constexpr int32_t NO_BOUND = -1073741823;
    // The zone library's infinity, entered for the clocks of suprema and
    // infima.
    static constexpr int32_t INFINITE_BOUND = 1073741823;
    // Bound values of one difference constraint enumerated at most.
    static constexpr int64_t MAX_DIFFERENCE_VALUES = 65536;

    // Clock 0 with bound 0 in both maps, no difference constraint.
    ExtrapolationInfo();
    // The bounds of source carried through clock copies: targets are the
    // clocks an edge writes, sources the clocks it reads.
    ExtrapolationInfo(const ExtrapolationInfo& source, const IdRanges& targets,
                      const IdRanges& sources);
    ExtrapolationInfo(const ExtrapolationInfo&) = default;
    ExtrapolationInfo& operator=(const ExtrapolationInfo&) = default;
    ~ExtrapolationInfo() override = default;

    // Raise one bound; true when something changed.
    bool updateLowerBound(uint32_t clock, int32_t bound);
    bool updateUpperBound(uint32_t clock, int32_t bound);

    // Raise this info to cover the other, leaving out the bounds of the
    // excluded clocks (difference constraints are all taken); true when
    // something changed.
    bool merge(const ExtrapolationInfo& other);
    bool merge(const ExtrapolationInfo& other, const IdRanges& excluded);

    bool equals(const ExtrapolationInfo& other) const;

    const BoundMap& getLowerBounds() const noexcept { return lowerBounds; }
    const BoundMap& getUpperBounds() const noexcept { return upperBounds; }
    const DifferenceSet& getDifferences() const noexcept { return differences; }

    // The location's invariant.
    void visitLocation(Location* location) override;
    // The clock part of the edge's guard, then its update.
    void visitEdge(Edge* edge) override;

    // Throws ModelFailure "Difference constraint has too many values"
    // when one constraint's bound ranges over more than
    // MAX_DIFFERENCE_VALUES values.
    void visitClockExpr(ClockExpr* expression) override;
    void visitSimpleConstraint(SimpleConstraintExpr* expression) override;
    // Suprema and infima: every clock of the expression gets an infinite
    // bound where it has none.
    void visitClockSup(ClockSupExpr* expression) override;

private:
    BoundMap lowerBounds;
    BoundMap upperBounds;
    DifferenceSet differences;
};
