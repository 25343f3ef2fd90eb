#pragma once

// Operations on raw difference-bound matrices.
//
// A zone of dim - 1 clocks is a dim x dim row-major array of encoded bounds;
// entry (i, j) at index i*dim + j bounds x_i - x_j, clock 0 is the reference
// clock (always 0). Row 0 holds the lower bounds, column 0 the upper bounds,
// the diagonal holds BOUND_LE_ZERO. A matrix is closed when no entry can be
// tightened through a third clock; it is empty when a diagonal entry lies
// below "<= 0". Operations that detect emptiness report it by their result
// and, where noted, mark the matrix by writing -1 into (0, 0); such a matrix
// is only good for isEmpty and for being discarded.
//
// Unless noted, every operation takes closed, non-empty matrices of equal
// dimension and clock indices below dim, and keeps them closed. Release
// builds check none of it: these are the inner loops of exploration. Builds
// with KELMIR_DBM_CHECKS do, and throw Bug (dbm/contracts.h). Nothing
// allocates, except a heap block for clock-sized scratch space beyond a few
// hundred clocks (whose failure is the only other exception these functions
// can raise).

#include <cstddef>
#include <cstdint>

#include "dbm/constraints.h"
#include "dbm/mingraph_format.h"

namespace dbm {

// ---- Initial zone, closure, constraints ----------------------------------

// The initial zone: every clock >= 0, nothing else.
void init(bound_t* m, uint32_t dim);

// Full closure (Floyd-Warshall). False, with -1 in (0, 0), when empty.
bool close(bound_t* m, uint32_t dim);
// Closure through the clocks marked in bits. False (nothing marked) when empty.
bool closeClocks(bound_t* m, uint32_t dim, const uint32_t* bits);
// Closure through clock k. False, with -1 in (0, 0), when empty.
bool closeThroughClock(bound_t* m, uint32_t dim, uint32_t k);
// Restores the closed form after entry (i, j) alone became tighter and
// passed the pair test against (j, i). No emptiness test.
void closeAfterTighten(bound_t* m, uint32_t dim, uint32_t i, uint32_t j);

// x_i - x_j bounded by value. False, with -1 in (0, 0), when empty.
bool constrain(bound_t* m, uint32_t dim, uint32_t i, uint32_t j, bound_t value);
// As constrain, but leaves the closure to the caller: marks i and j in bits
// when the entry changed. False (nothing marked in (0, 0)) when empty.
bool constrainAndMark(bound_t* m, uint32_t dim, uint32_t i, uint32_t j, bound_t value,
                      uint32_t* bits);
// x_k == v. False, with -1 in (0, 0) and (k, k), when empty.
bool constrainValue(bound_t* m, uint32_t dim, uint32_t k, int32_t v);
// All constraints of cons[0 .. n-1]. False, with -1 in (0, 0) when a pair
// test fails.
bool constrainBatch(bound_t* m, uint32_t dim, const clockcons_t* cons, size_t n);
// As constrainBatch with clock c of a constraint standing for index[c].
bool constrainBatchIndexed(bound_t* m, uint32_t dim, const uint32_t* index, const clockcons_t* cons,
                           size_t n);

// dst := dst intersected with src.
bool intersection(bound_t* dst, const bound_t* src, uint32_t dim);
// dst := the intersection of the non-strict forms of a and b. dst must be a
// third matrix.
bool relaxedIntersection(bound_t* dst, const bound_t* a, const bound_t* b, uint32_t dim);

// Make every weak lower (upper) bound strict.
bool strictLowerBounds(bound_t* m, uint32_t dim);
bool strictUpperBounds(bound_t* m, uint32_t dim);

// Topological closure: every strict bound weak (relaxAll), or only those
// of column k (relaxLowerOf) or row k (relaxUpperOf) that need not stay strict.
void relaxAll(bound_t* m, uint32_t dim);
void relaxLowerOf(bound_t* m, uint32_t dim, uint32_t k);
void relaxUpperOf(bound_t* m, uint32_t dim, uint32_t k);

// ---- Delays -----------------------------------------------------------------

// Delay: no upper bounds.
void up(bound_t* m, uint32_t dim);
// Delay with the clocks set in stopped standing still.
void upFrozen(bound_t* m, uint32_t dim, const uint32_t* stopped);
// Inverse delay over clocks first .. dim-1 (1 for a whole matrix).
void down(bound_t* m, uint32_t dim, uint32_t first = 1);
// Inverse delay with the clocks set in stopped standing still.
void downFrozen(bound_t* m, uint32_t dim, const uint32_t* stopped);

// ---- Clock updates ----------------------------------------------------------

void resetClock(bound_t* m, uint32_t dim, uint32_t k, int32_t v);     // x_k := v
void copyClock(bound_t* m, uint32_t dim, uint32_t dst, uint32_t src); // x_dst := x_src
void shiftClock(bound_t* m, uint32_t dim, uint32_t k, int32_t v);     // x_k += v
void updateClock(bound_t* m, uint32_t dim, uint32_t dst, uint32_t src,
                 int32_t v); // x_dst := x_src + v
void freeClock(bound_t* m, uint32_t dim, uint32_t k);
void freeUpperOf(bound_t* m, uint32_t dim, uint32_t k);
void freeLowerOf(bound_t* m, uint32_t dim, uint32_t k);
void freeAllUpper(bound_t* m, uint32_t dim);
void freeAllLower(bound_t* m, uint32_t dim);
void swapClocks(bound_t* m, uint32_t dim, uint32_t x, uint32_t y);

// Whether freeAllUpper would change nothing.
bool isAllUpperFree(const bound_t* m, uint32_t dim);
// The first entry (i, j), j >= 1, j != i, that freeAllLower would change, as
// i | (j << 16); 0 when there is none.
uint32_t findLowerNotFree(const bound_t* m, uint32_t dim);

// ---- Tests ------------------------------------------------------------------

bool isEmpty(const bound_t* m, uint32_t dim);
bool isUnbounded(const bound_t* m, uint32_t dim);
bool isInit(const bound_t* m, uint32_t dim);
bool isClosed(const bound_t* m, uint32_t dim);
bool isValid(const bound_t* m, uint32_t dim);
bool diagonalAtMostZero(const bound_t* m, uint32_t dim);
bool hasNoPositiveLowerBound(const bound_t* m, uint32_t dim);
// OR of e ^ (e >> 31) over the finite entries.
int32_t maxAbsBoundBits(const bound_t* m, uint32_t dim);

// ---- Comparisons -------------------------------------------------------------

zonerel_t relation(const bound_t* a, const bound_t* b, uint32_t dim);
bool isSubsetEq(const bound_t* a, const bound_t* b, uint32_t dim);
// Pair test over opposite entries of a and b. False means the zones share no
// point; true may still hide a contradiction through three or more clocks
// (use intersection on a copy for an exact answer).
bool zonesIntersect(const bound_t* a, const bound_t* b, uint32_t dim);
// Exact form for closed inputs: the pair test, confirmed on a scratch
// intersection from three clocks up, where a contradiction can need a cycle
// through four clocks.
bool zonesShareAPoint(const bound_t* a, const bound_t* b, uint32_t dim);
// dst := the smallest zone containing dst and src.
void convexUnion(bound_t* dst, const bound_t* src, uint32_t dim);

// The lanes of a closed zone rule out inclusion both ways without reading
// either matrix: eight 15-bit sums, lane k over the off-diagonal entries of
// the k-th of eight runs of consecutive rows (row i in lane i * 8 / dim), of
// a non-decreasing compression of each entry, halved as often as zones of
// the dimension need to stay within 0x7fff. A zone included in another has
// every lane at most the other's. One vector
// register on x86-64 (the compiler's generic vectors); comparisons give
// lanes of all ones (true) or zeros.
using ZoneLanes = int16_t __attribute__((vector_size(16)));
ZoneLanes zoneLanes(const bound_t* m, uint32_t dim);

// Whether any lane of a comparison result is true.
inline bool anyLane(ZoneLanes comparison)
{
    uint64_t halves[2];
    __builtin_memcpy(halves, &comparison, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}
// True when the lanes show that neither zone includes the other: one lane of
// a is above b's and another below.
inline bool lanesIncomparable(ZoneLanes a, ZoneLanes b) { return anyLane(a > b) && anyLane(a < b); }

// ---- Points -------------------------------------------------------------------

// point: dim values, point[0] the reference clock (0).
bool containsIntPoint(const int32_t* point, const bound_t* m, uint32_t dim);
// Weak bounds may be exceeded by less than 1e-14; strict bounds must hold
// with more than 1e-14 to spare.
bool containsPoint(const double* point, const bound_t* m, uint32_t dim);

// ---- Change of the clock set ----------------------------------------------

// For the clocks set in dstBits (nWords words each with srcBits): writes
// newIndex[clock] := new clock number and table[new number] := old clock
// number, or -1 for a clock not in srcBits. Returns the new dimension.
uint32_t buildResizeTable(const uint32_t* srcBits, const uint32_t* dstBits, uint32_t nWords,
                          uint32_t* newIndex, int32_t* table);
// dst (newDim) from src (srcDim) through a resize table; new clocks are free
// with lower bound 0.
void resizeMatrix(bound_t* dst, const bound_t* src, uint32_t newDim, uint32_t srcDim,
                  const int32_t* table);
// buildResizeTable then resizeMatrix; returns the new dimension.
uint32_t resize(const bound_t* src, bound_t* dst, uint32_t srcDim, const uint32_t* srcBits,
                const uint32_t* dstBits, uint32_t nWords, uint32_t* newIndex);

// ---- Relation with a stored zone ------------------------------------------

// One member per valid format code of the stored encoding (0, 1, 4, 5, 6, 7).
// Copy forms: with a decode buffer the exact relation, *flag := true; without
// one Subset when m is included, else Different (flag untouched).
// Minimal forms: Different when m is looser than a stored constraint, else
// Subset; *flag := m is tighter than some stored constraint visited. With a
// decode buffer the visit goes on past a looser constraint until a tighter
// one shows that neither zone includes the other.
using mgcodeRelationFn = zonerel_t (*)(const bound_t* m, uint32_t dim, mgcode_t code,
                                       bound_t* decodeBuffer, bool* flag);
template <uint32_t FORMAT>
zonerel_t relationToMgcodeFormat(const bound_t* m, uint32_t dim, mgcode_t code,
                                 bound_t* decodeBuffer, bool* flag);
template <>
zonerel_t relationToMgcodeFormat<0>(const bound_t*, uint32_t, mgcode_t, bound_t*, bool*);
template <>
zonerel_t relationToMgcodeFormat<1>(const bound_t*, uint32_t, mgcode_t, bound_t*, bool*);
template <>
zonerel_t relationToMgcodeFormat<4>(const bound_t*, uint32_t, mgcode_t, bound_t*, bool*);
template <>
zonerel_t relationToMgcodeFormat<5>(const bound_t*, uint32_t, mgcode_t, bound_t*, bool*);
template <>
zonerel_t relationToMgcodeFormat<6>(const bound_t*, uint32_t, mgcode_t, bound_t*, bool*);
template <>
zonerel_t relationToMgcodeFormat<7>(const bound_t*, uint32_t, mgcode_t, bound_t*, bool*);

// ---- Extrapolation -------------------------------------------------------------

// Bound arrays hold dim plain values (index 0 the reference clock, normally
// 0); VALUE_MINUS_INF marks a clock compared with nothing.
void extraM(bound_t* m, uint32_t dim, const int32_t* max);
void extraMPlus(bound_t* m, uint32_t dim, const int32_t* max);
void extraLU(bound_t* m, uint32_t dim, const int32_t* lower, const int32_t* upper);
void extraLUPlus(bound_t* m, uint32_t dim, const int32_t* lower, const int32_t* upper);
// Whether the closed zone a lies within the lower/upper abstraction of the
// closed zone b (the valuations that some valuation of b simulates under
// these bounds), in time quadratic in dim. The abstraction is no zone:
// this answers without building it. The reference clock's constants are
// taken as 0, whatever lower[0] and upper[0] hold.
bool isIncludedInAbstractionLU(const bound_t* a, const bound_t* b, uint32_t dim,
                               const int32_t* lower, const int32_t* upper);
// Floyd-Warshall over the clocks that have a bound; no emptiness test.
void closeAfterExtrapolation(bound_t* m, uint32_t dim, const int32_t* lower, const int32_t* upper);

} // namespace dbm
