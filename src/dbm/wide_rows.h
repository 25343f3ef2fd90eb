#pragma once

// The small closures again, eight bounds at a time where the processor has
// AVX2 (chosen at run time: the build targets plain x86-64). A matrix of
// nine to sixteen clocks' rows takes two registers a row instead of three
// or four, and the relaxation keeps the smaller bound with one instruction
// instead of a comparison and a select: about half the instructions of the
// closures that decode stored zones and follow extrapolation, which under
// maximal bounds are a tenth of a search. The extrapolation's pass over the
// rows takes the same registers (extrapolation.cpp).

#include <cstdint>

#include "dbm/constraints.h"

// Where the wide kernels are compiled at all.
#if defined(__x86_64__) && defined(__GNUC__)
#define KELMIR_WIDE_ROWS 1
#endif

namespace dbm::detail {

// The dimensions the wide kernel serves.
inline constexpr uint32_t WIDE_MIN_DIM = 8;
inline constexpr uint32_t WIDE_MAX_DIM = 16;

// Whether the wide kernel serves a matrix of this dimension here: the
// processor has AVX2 and wideRowsEnabled is set (tests clear it to compare
// with the four-wide loops).
bool wideRows(uint32_t dim) noexcept;

// Relaxes the rows listed (all rows in order where rows is null) through
// each pivot listed, in order, in plain arithmetic, as PlainRows would:
// rowI[j] := min(rowI[j], rowK[j] + rowI[k]) for every finite rowK[j] and
// finite rowI[k], i != k. With diagonals, stops with false at the first row
// whose diagonal entry went below "<= 0" (after relaxing it), as the
// closures do; true otherwise. Only for a dimension wideRows serves and a
// matrix whose sums plain arithmetic holds.
bool relaxRowsWide(bound_t* m, uint32_t dim, const uint32_t* pivots, uint32_t pivotCount,
                   const uint32_t* rows, uint32_t rowCount, bool diagonals) noexcept;

} // namespace dbm::detail

namespace dbm {

// Set (the default) lets wideRows choose the wide kernel; cleared, every
// closure takes the four-wide loops.
extern int wideRowsEnabled;

} // namespace dbm
