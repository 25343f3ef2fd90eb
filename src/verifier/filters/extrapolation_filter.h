#pragma once

// Zone widening before states are stored. Extrapolation makes the zone graph
// finite: zones that differ only beyond the largest constant a clock can
// still be compared with become equal. Active-clock reduction frees the
// clocks that no current location can read any more, so that zones differing
// only in such clocks become equal too.
//
// Constants come from the clock bounds of the model (per location, as the
// executable model computed them) merged with the bounds of the query
// ("verifier:EXPRESSION_INFO"), and are prepared once per run at init;
// extrapolating a successor then allocates nothing.

#include <cstdint>
#include <vector>

#include "dbm/constraints.h"
#include "dbm/fed.h"
#include "model/extrapolation.h"
#include "verifier/core/abstraction_bounds.h"
#include "model/system.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

class FilterConfiguration;
class SymbolicState;

// Widens a federation of a state in place.
class Extrapolator {
public:
    virtual ~Extrapolator() = default;
    virtual void extrapolate(const SymbolicState& state, dbm::fed_t& federation) = 0;
};

// Frees, in every successor's zones, each clock that has no bound and takes
// part in no difference constraint in any current location of the state;
// the reference clock and "#tau" are always kept. Used as the base of
// ExtrapolationFilter; it has no registry name of its own.
class ActiveClockReductionFilter : public pipeline::AbstractFilter<Successor, Successor>,
                                   public ModelVisitor {
public:
    // "verifier:SYSTEM" (System*, retained) and "verifier:EXPRESSION_INFO"
    // (ExtrapolationInfo*, copied); other keys are ignored. A changed value
    // takes effect at the next init.
    void setProperty(const pipeline::Property& property) override;
    // Records the active clocks of every location; needs the System.
    void init() override;
    // Reduces the successor's federation and passes it on.
    bool put(Successor* successor) override;

    void visitLocation(Location* location) override;

    // The clocks active in a location (by location id), ascending.
    const std::vector<uint32_t>& activeIn(size_t locationId) const
    {
        return activeClocks.at(locationId);
    }

protected:
    void reduce(SymbolicState& state);
    // Bug unless the federation has the dimension of the system's zones.
    void checkDimension(const dbm::fed_t& federation) const;

    ExtrapolationInfo queryBounds;
    SystemRef system;
    uint32_t clockCount = 0;
    std::vector<std::vector<uint32_t>> activeClocks;
};

// Maximal-constant extrapolation over the whole system with the difference
// constraints respected ("extrapolation-filter",
// "difference-extrapolation-filter"), then active-clock reduction. "#tau"
// keeps its lower bounds and loses its upper ones.
class ExtrapolationFilter : public ActiveClockReductionFilter, public Extrapolator {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    // Adds "verifier:QUELP_DRIFT" to the keys of the reduction.
    void setProperty(const pipeline::Property& property) override;
    void init() override;
    bool put(Successor* successor) override;
    void extrapolate(const SymbolicState& state, dbm::fed_t& federation) override;

    const std::vector<int32_t>& getMaxBounds() const noexcept { return maxBounds; }
    const std::vector<dbm::clockcons_t>& getDifferenceConstraints() const noexcept
    {
        return differenceConstraints;
    }

private:
    bool drift = false;
    std::vector<dbm::clockcons_t> differenceConstraints;
    std::vector<int32_t> maxBounds;
};

// Maximal-constant extrapolation with the constants of the state's current
// locations ("local-extrapolation-filter"). Refuses difference constraints.
class LocalExtrapolationFilter : public pipeline::AbstractFilter<Successor, Successor>,
                                 public ModelVisitor,
                                 public Extrapolator {
public:
    struct LocalBoundEntry {
        int32_t clock;
        int32_t bound;
    };

    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    // "verifier:SYSTEM", "verifier:EXPRESSION_INFO", "verifier:QUELP_DRIFT".
    void setProperty(const pipeline::Property& property) override;
    // Throws ModelFailure "$Local_extrapolation_is_used_with_diagonal_
    // constraints" when a location's bounds, merged with the query's, hold a
    // difference constraint.
    void init() override;
    bool put(Successor* successor) override;
    void extrapolate(const SymbolicState& state, dbm::fed_t& federation) override;
    void visitLocation(Location* location) override;

    const std::vector<LocalBoundEntry>& boundsOf(size_t locationId) const
    {
        return localBounds.at(locationId);
    }

private:
    bool drift = false;
    SystemRef system;
    std::vector<std::vector<LocalBoundEntry>> localBounds;
    ExtrapolationInfo queryBounds;
    uint32_t clockCount = 1;
};

// Lower/upper-constant extrapolation with the constants of the state's
// current locations ("lu-local-extrapolation-filter"). Refuses difference
// constraints. With "verifier:EXTRAPOLATE_LU" false, every clock but "#tau"
// uses the larger of its two constants for both.
class LULocalExtrapolationFilter : public pipeline::AbstractFilter<Successor, Successor>,
                                   public ModelVisitor,
                                   public Extrapolator,
                                   public AbstractionBounds {
public:
    struct LUBoundEntry {
        int32_t clock;
        int32_t lower;
        int32_t upper;
    };

    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    // "verifier:SYSTEM", "verifier:EXPRESSION_INFO", "verifier:EXTRAPOLATE_LU",
    // "verifier:QUELP_DRIFT".
    void setProperty(const pipeline::Property& property) override;
    // Throws as LocalExtrapolationFilter::init does.
    void init() override;
    bool put(Successor* successor) override;
    void extrapolate(const SymbolicState& state, dbm::fed_t& federation) override;
    void visitLocation(Location* location) override;
    const int32_t* lowerUpperOf(const SymbolicState& state, uint32_t dim) override;
    // Whether the zones it gives are the lower/upper extrapolation alone:
    // with the drift zone added they are not.
    bool drifts() const noexcept { return drift; }
    // False where both bounds of a clock are the larger one (maximal
    // bounds through this filter).
    bool keepsLowerAndUpper() const noexcept { return extrapolateLU; }

    const std::vector<LUBoundEntry>& boundsOf(size_t locationId) const
    {
        return localBounds.at(locationId);
    }

private:
    // The bounds of the state's locations, worked out into lower and upper
    // (dim entries each).
    void collectBounds(const SymbolicState& state, size_t processes, uint32_t dim, int32_t* lower,
                       int32_t* upper) const;

    bool drift = false;
    SystemRef system;
    std::vector<std::vector<LUBoundEntry>> localBounds;
    ExtrapolationInfo queryBounds;
    uint32_t clockCount = 0;
    uint32_t processCount = 0;
    bool extrapolateLU = true;

    // The bounds of recently seen location vectors, a slot by a hash of the
    // vector: the successors of a search keep coming back to few of them,
    // and a vector's bounds are fixed once init has run. A slot holds the
    // vector (memoProcesses locations) and its lower then upper bounds
    // (memoDimension entries each); memoFilled marks the slots in use.
    std::vector<const Location*> memoKeys;
    std::vector<int32_t> memoBounds;
    std::vector<uint8_t> memoFilled;
    size_t memoProcesses = 0;
    uint32_t memoDimension = 0;
};

// The lower/upper extrapolation with the zone cut back to the invariants of
// its locations ("lu-within-invariants-extrapolation-filter"), for a search
// over an over-approximation that only has to hold every valuation a run
// reaches: what the widening adds beyond the invariants no run reaches, and
// zones that keep to them cover each other more often. A successor left
// empty by the cut is dropped.
class WithinInvariantsExtrapolationFilter : public LULocalExtrapolationFilter {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    // As LULocalExtrapolationFilter's; "verifier:SYSTEM" is also kept here.
    void setProperty(const pipeline::Property& property) override;
    bool put(Successor* successor) override;

private:
    System* system = nullptr;
};
