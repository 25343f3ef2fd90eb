#pragma once

#include <cstdint>
#include <vector>

#include "compiler/scalarset.h"
#include "model/system.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

class FilterConfiguration;
class SymbolicState;

// Symmetry reduction for models with scalar sets: every successor is
// replaced by a canonical representative of its symmetry class, obtained by
// permuting the elements of each scalar set into a fixed order (locations
// first, then variables, then clocks as the zone orders them). States that
// differ only by such a permutation become equal, so the passed/waiting
// list stores them once.
//
// The order may compare clocks, so it depends on the zone: a successor
// whose federation has several zones is split into one state per zone,
// each canonicalised on its own.
class SymmetryFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    // "verifier:SCALARSET_INFO" (ScalarsetInfo*): copies its records.
    // "verifier:SYSTEM" (System*): retained.
    void setProperty(const pipeline::Property& property) override;
    // Identity permutations, one per scalar set.
    void init() override;
    // Splits the federation and canonicalises each zone: the extra zones
    // are put first, each in a state of its own, then the given successor
    // with the first zone. Answers whether any put was accepted. A
    // successor without zone is dropped and answered false.
    bool put(Successor* successor) override;

    // Permutes the elements of every scalar set of the state (one zone)
    // into the canonical order.
    void canonicalise(SymbolicState* state);

private:
    enum class Order { AFirst, BFirst, Equal };

    // Whether element a must come after element b.
    bool compareElements(SymbolicState* state, const ScalarsetRecord& r, uint64_t a,
                         uint64_t b) const;
    Order compareLocations(SymbolicState* state, const ScalarsetElement& a,
                           const ScalarsetElement& b) const;
    Order compareVariables(SymbolicState* state, const ScalarsetRecord& r,
                           const ScalarsetElement& a, const ScalarsetElement& b) const;
    Order compareClocks(SymbolicState* state, const ScalarsetElement& a,
                        const ScalarsetElement& b) const;
    void applyPermutation(SymbolicState* state, const ScalarsetRecord& r, std::vector<uint64_t>& p);
    void swapElements(SymbolicState* state, const ScalarsetRecord& r, const ScalarsetElement& a,
                      const ScalarsetElement& b);
    Location* locationOf(uint32_t process, int32_t index) const;

    std::vector<ScalarsetRecord> scalarsets;
    std::vector<std::vector<uint64_t>> permutations;
    SystemRef system;
};
