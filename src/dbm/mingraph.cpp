// The minimal-graph encoding: essential constraints, the writer that picks
// the smallest form, the readers, and the comparisons against a stored zone.

#include "dbm/mingraph.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbm/contracts.h"
#include "dbm/dbm.h"
#include "dbm/lanes.h"
#include "dbm/lu_inclusion.h"
#include "dbm/scratch.h"
#include "dbm/wide_rows.h"

#ifndef KELMIR_VERSION_TEXT
// Used when the build defines no version text. It ends up in the message printed by invalidMgcode.
#define KELMIR_VERSION_TEXT "unknown"
#endif

namespace dbm {

namespace {

// Marks of up to 45 clocks (and clock lists of up to 64) stay on the stack.
using MarkScratch = ScratchArray<uint32_t, 64>;

// k is the row-major index i * n + j, so for n = 6 the entry (5, 4) is k = 34: word 1, bit 2. The
// bit-matrix forms store their positions in this same layout, which lets writeMinimal and
// decodeMarkedBits copy marks with a plain memcpy.
inline bool testBit(const uint32_t* bits, size_t k) { return (bits[k >> 5] >> (k & 31)) & 1; }
inline void setBit(uint32_t* bits, size_t k) { bits[k >> 5] |= 1u << (k & 31); }
inline void clearBit(uint32_t* bits, size_t k) { bits[k >> 5] &= ~(1u << (k & 31)); }

// The raw sum of two finite bounds, weak only when both are weak; computed
// wide so that two large bounds cannot overflow.
inline int64_t wideSum(bound_t a, bound_t b) { return int64_t(a) + int64_t(b) - ((a | b) & 1); }

// The int16 forms hold every finite entry whose bits, OR-ed together, stay
// below INT16_BOUND_INF.
inline bool fitsInt16(int32_t orBits) { return orBits <= 32765; }

// Finite bounds pass through unchanged, so the caller must have checked fitsInt16 first. copyEntry
// turns the marker back into BOUND_INF.
inline int32_t toInt16Copy(bound_t b) { return b >= BOUND_INF ? INT16_BOUND_INF : b; }

// Ends the process with status 2. Because it does not return, the table entries built on it need
// no return value, and a case label that calls it cannot fall through to the next one.
[[noreturn]] void invalidMgcode(const char* what)
{
    // The version and the phrase passed by the caller complete the sentence, as in "invalid
    // encoded DBM to read".
    std::fprintf(stderr, "\033[1;31mKELMIR %s fatal error: invalid encoded DBM %s\033[0;0m\n",
                 KELMIR_VERSION_TEXT, what);
    std::fflush(stderr);
    std::exit(2);
}

constexpr const char* TO_READ = "to read";
constexpr const char* TO_RELATE = "to compute relation with";
constexpr const char* TO_TEST = "to test";
constexpr const char* TO_COMPARE = "to compare with";

// ---- Zero-cycle classes ------------------------------------------------------

// Groups the clocks whose difference is fixed (value(i,j) + value(j,i) == 0)
// into classes: reps lists the first clock of each class in order, next[i]
// the following member of i's class or -1. Returns the number of classes.
uint32_t zeroCycleClasses(const bound_t* m, uint32_t n, uint32_t* reps, int32_t* next)
{
    // Zero means "not yet in a class". It cannot be mistaken for a link, since a link holds some j
    // > i and is therefore at least 1.
    std::memset(next, 0, sizeof(int32_t) * n);
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Already linked from an earlier representative, or the last member of its class (-1).
        if (next[i] != 0) continue;
        reps[count++] = i;
        uint32_t last = i;
        for (uint32_t j = i + 1; j < n; ++j) {
            // Comparing j with the representative alone is enough: in a closed matrix, fixed
            // differences carry over from clock to clock. With x_i - x_j <= 3 and x_j - x_i <= -3
            // the values add up to 0, so x_i is x_j + 3 throughout the zone.
            if (boundValue(m[at(i, j, n)]) + boundValue(m[at(j, i, n)]) == 0) {
                next[last] = static_cast<int32_t>(j);
                last = j;
            }
        }
        // A class of one clock gets -1 at once, so next[r] < 0 tells the callers that r has no
        // zero cycle.
        next[last] = -1;
    }
    return count;
}

// ---- Walking the stored constraints ----------------------------------------------

template <bool INT16>
inline bound_t storedValue(const uint32_t* values, uint32_t k)
{
    // The bound is used as stored, without the infinity marker that copyEntry translates, because
    // the marks computed in this file are set on finite bounds.
    if constexpr (INT16) {
        return mgcodeReadInt16(values, k);
    } else {
        return static_cast<bound_t>(values[k]);
    }
}

// Calls f(index, value) for every stored constraint of a bit-matrix form, in
// order, until f returns false. Returns whether the walk went to the end.
template <bool INT16, class F>
bool forEachMarked(mgcode_t code, uint32_t n, F f)
{
    const uint32_t count = mgcodeCount(code);
    const uint32_t* values = mgcodeValues(code);
    // The positions follow the values, so their start depends on the count and on the width of a
    // value.
    const uint32_t* bits = values + mgcodeValueWords(count, INT16);
    const uint32_t words = mgcodeBitMatrixWords(n);
    uint32_t k = 0;
    for (uint32_t w = 0; w < words && k < count; ++w) {
        // b &= b - 1 drops the lowest set bit, which gives ascending indices. writeValues stores
        // the values in this order, and that is the sole link between the k-th value and the k-th
        // set bit. The test on k keeps the walk from reading values beyond the stored count.
        for (uint32_t b = bits[w]; b != 0 && k < count; b &= b - 1) {
            const size_t index = size_t(w) * 32 + static_cast<uint32_t>(__builtin_ctz(b));
            if (!f(index, storedValue<INT16>(values, k++))) return false;
        }
    }
    return true;
}

// Calls f(i, j, value) for every stored couple, in order, until f returns false.
template <bool INT16, class F>
bool forEachCouple(mgcode_t code, F f)
{
    const uint32_t count = mgcodeCount(code);
    const uint32_t* values = mgcodeValues(code);
    const uint32_t* couples = values + mgcodeValueWords(count, INT16);
    const uint32_t indexBits = mgcodeIndexBits(code);
    const uint32_t coupleBits = 2 * indexBits;
    // Shifting a 32-bit one by 32 is undefined, hence the separate case for full-width indices.
    const uint32_t mask = indexBits >= 32 ? ~0u : (1u << indexBits) - 1;
    uint32_t word = 0, shift = 0;
    for (uint32_t k = 0; k < count; ++k) {
        // A couple is not split over two words. With 8-bit indices a couple takes 16 bits: two
        // fill word 0, and for the third 32 + 16 > 32 moves on to word 1. writeMinimal must break
        // words at the same places.
        if (shift + coupleBits > 32) {
            ++word;
            shift = 0;
        }
        // The row index is in the low bits and the column index just above it.
        const uint32_t couple = couples[word] >> shift;
        shift += coupleBits;
        if (!f(couple & mask, (couple >> indexBits) & mask, storedValue<INT16>(values, k))) {
            return false;
        }
    }
    return true;
}

// The e-th stored entry of a copy form as a raw bound.
template <bool INT16>
inline bound_t copyEntry(mgcode_t code, uint32_t e)
{
    // e counts off-diagonal entries in row-major order. The 16-bit infinity marker must become
    // BOUND_INF here, or comparisons with a matrix would take it for a finite bound.
    if constexpr (INT16) {
        return mgcodeCopyInt16ToBound(mgcodeReadInt16(code + 1, e));
    } else {
        return static_cast<bound_t>(code[1 + e]);
    }
}

// ---- Writing ---------------------------------------------------------------------

inline uint32_t countBits(uint32_t count)
{
    // A count too large for the header is replaced by a flag, and writeValues then puts the count
    // in a word of its own after the header.
    return count > MGCODE_MAX_SHORT_COUNT ? MGCODE_LONG_COUNT : count << MGCODE_COUNT_SHIFT;
}

// Dimensions 0 to 2, whatever the caller asked for.
uint32_t* encodeSmall(const bound_t* m, uint32_t n, uint32_t offset, mgcodeAllocator alloc,
                      void* context)
{
    // The header is the bare dimension, without format bits. Readers therefore look for code[0] <=
    // 1 before they ask for a format. The words before offset are left to the caller, and the
    // pointer returned is the start of the allocation, not the header.
    if (n <= 1) {
        uint32_t* p = alloc(offset + 1, context);
        p[offset] = n;
        return p;
    }
    const bound_t b01 = m[1], b10 = m[2];
    // x_1 >= 0 and no upper bound: the initial zone, stored as a minimal form with a count of 0,
    // just as writeMinimal does for larger dimensions.
    if (b01 == BOUND_LE_ZERO && b10 >= BOUND_INF) {
        uint32_t* p = alloc(offset + 1, context);
        p[offset] = 2 | MGCODE_MINIMAL | MGCODE_COUPLES;
        return p;
    }
    // b ^ (b >> 31) leaves b >= 0 as it is and maps a negative b to -b - 1, so -5 gives 4.
    // Infinite bounds are left out because they have their own marker in the 16-bit copy.
    int32_t bits = 0;
    if (b01 < BOUND_INF) bits |= b01 ^ (b01 >> 31);
    if (b10 < BOUND_INF) bits |= b10 ^ (b10 >> 31);
    if (fitsInt16(bits)) {
        uint32_t* p = alloc(offset + 2, context);
        uint32_t* h = p + offset;
        // Two 16-bit entries share one word, so this copy takes two words against three below.
        h[0] = 2 | MGCODE_INT16;
        h[1] = 0;
        mgcodeWriteInt16(h + 1, 0, toInt16Copy(b01));
        mgcodeWriteInt16(h + 1, 1, toInt16Copy(b10));
        return p;
    }
    uint32_t* p = alloc(offset + 3, context);
    uint32_t* h = p + offset;
    // No format bit set means the 32-bit copy, in which infinity is kept as the raw bound.
    h[0] = 2;
    h[1] = static_cast<uint32_t>(b01);
    h[2] = static_cast<uint32_t>(b10);
    return p;
}

// n * (n - 1) is even, so halving loses nothing: n = 5 has 20 entries and takes 11 words in 16
// bits or 21 in 32 bits. The count is kept in 64 bits because the product can outgrow 32.
inline uint64_t copyWords(uint32_t n, bool int16)
{
    const uint64_t entries = uint64_t(n) * (n - 1);
    return 1 + (int16 ? entries / 2 : entries);
}

// Writes the full copy without diagonal at h.
void writeCopy(uint32_t* h, const bound_t* m, uint32_t n, bool int16)
{
    h[0] = n | (int16 ? MGCODE_INT16 : 0);
    uint32_t* out = h + 1;
    uint32_t e = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const bound_t* row = m + at(i, 0, n);
        for (uint32_t j = 0; j < n; ++j) {
            // The diagonal of a closed zone is <= 0 throughout and decodeCopy puts it back. e must
            // not advance here, since the readers count off-diagonal entries alone.
            if (i == j) continue;
            if (int16) {
                mgcodeWriteInt16(out, e++, toInt16Copy(row[j]));
            } else {
                out[e++] = static_cast<uint32_t>(row[j]);
            }
        }
    }
}

// Writes the header, the count word and the values of the marked entries;
// returns the first position word.
uint32_t* writeValues(uint32_t* h, uint32_t header, const bound_t* m, uint32_t n,
                      const uint32_t* marks, uint32_t count, bool int16)
{
    // The header passed in must have its count bits clear, since the count is OR-ed into it.
    h[0] = header | countBits(count);
    uint32_t* values = h + 1;
    if (count > MGCODE_MAX_SHORT_COUNT) *values++ = count;
    const uint32_t words = mgcodeBitMatrixWords(n);
    uint32_t k = 0;
    for (uint32_t w = 0; w < words; ++w) {
        // Ascending index order, which forEachMarked and forEachCouple rely on to pair values with
        // positions.
        for (uint32_t b = marks[w]; b != 0; b &= b - 1) {
            const bound_t v = m[size_t(w) * 32 + static_cast<uint32_t>(__builtin_ctz(b))];
            if (int16) {
                mgcodeWriteInt16(values, k++, v);
            } else {
                values[k++] = static_cast<uint32_t>(v);
            }
        }
    }
    // An odd number of 16-bit values leaves half a word over. Filling it keeps undefined memory
    // out of the encoding, so equal input gives equal words.
    if (int16 && (count & 1)) mgcodeWriteInt16(values, count, 0);
    return values + mgcodeValueWords(count, int16);
}

// The smallest of the copy, the bit matrix and the couple list of m with
// the given (already cleared) marks.
uint32_t* writeMinimal(const bound_t* m, uint32_t n, const uint32_t* marks, uint32_t count,
                       bool int16Allowed, uint32_t offset, mgcodeAllocator alloc, void* context)
{
    // With no constraint left the header says it all, and the readers take a count of 0 as the
    // initial zone.
    if (count == 0) {
        uint32_t* p = alloc(offset + 1, context);
        p[offset] = n | MGCODE_MINIMAL | MGCODE_COUPLES;
        return p;
    }
    // The whole matrix decides the width, even entries that a minimal form would not store, so the
    // three sizes below are compared at the same width. The test is on bits OR-ed together and
    // hence cautious: 32764 and 3 both fit, but together give 32767 and select 32 bits.
    const bool int16 = int16Allowed && fitsInt16(maxAbsBoundBits(m, n));
    const uint32_t w = mgcodeWidthCode(n);
    const uint32_t bitWords = mgcodeBitMatrixWords(n);
    const uint64_t wc = copyWords(n, int16);
    const uint64_t v =
        1 + (count > MGCODE_MAX_SHORT_COUNT ? 1 : 0) + mgcodeValueWords(count, int16);
    // For n = 5 with six marks, 16-bit values and 4-bit indices: the copy takes 1 + 10 = 11 words,
    // the bit matrix 1 + 3 + 1 = 5 and the couples 1 + 3 + 2 = 6, so the bit matrix is chosen.
    const uint64_t wb = v + bitWords;
    const uint64_t wp = v + mgcodeCoupleWords(count, 4u << w);

    enum { COPY, BITS, COUPLES } form;
    // On equal size the copy is taken before both minimal forms, and the bit matrix before the
    // couples. A copy can be compared entry by entry without decoding.
    if (wc <= wb) {
        form = wc <= wp ? COPY : COUPLES;
    } else {
        form = wb <= wp ? BITS : COUPLES;
    }
    const uint64_t size = form == COPY ? wc : form == BITS ? wb : wp;
    uint32_t* p = alloc(static_cast<uint32_t>(offset + size), context);
    uint32_t* h = p + offset;
    const uint32_t int16Bit = int16 ? MGCODE_INT16 : 0;
    if (form == COPY) {
        writeCopy(h, m, n, int16);
    } else if (form == BITS) {
        uint32_t* pos = writeValues(h, n | MGCODE_MINIMAL | int16Bit, m, n, marks, count, int16);
        // The cleared marks are stored as they are, so equalsMinimalMarks can compare them word by
        // word.
        std::memcpy(pos, marks, sizeof(uint32_t) * bitWords);
    } else {
        uint32_t* pos = writeValues(
            h, n | MGCODE_MINIMAL | MGCODE_COUPLES | int16Bit | (w << MGCODE_WIDTH_SHIFT), m, n,
            marks, count, int16);
        const uint32_t indexBits = 4u << w, coupleBits = 2 * indexBits;
        // The couples are OR-ed in below, so the words must start at zero.
        std::memset(pos, 0, sizeof(uint32_t) * mgcodeCoupleWords(count, indexBits));
        uint32_t word = 0, shift = 0;
        for (uint32_t mw = 0; mw < bitWords; ++mw) {
            for (uint32_t b = marks[mw]; b != 0; b &= b - 1) {
                // With n = 6, index 34 is row 5 and column 4. With 4-bit indices the couple is 4
                // << 4 | 5 = 69.
                const uint32_t index = mw * 32 + static_cast<uint32_t>(__builtin_ctz(b));
                if (shift + coupleBits > 32) {
                    ++word;
                    shift = 0;
                }
                pos[word] |= ((index % n) << indexBits | (index / n)) << shift;
                shift += coupleBits;
            }
        }
    }
    return p;
}

// ---- Reading -----------------------------------------------------------------------

using decodeFn = void (*)(bound_t* out, mgcode_t code, uint32_t n);

// e advances on off-diagonal entries alone, mirroring writeCopy. The copy is of a closed matrix,
// so nothing needs closing afterwards.
template <bool INT16>
void decodeCopy(bound_t* out, mgcode_t code, uint32_t n)
{
    uint32_t e = 0;
    for (uint32_t i = 0; i < n; ++i) {
        bound_t* row = out + at(i, 0, n);
        for (uint32_t j = 0; j < n; ++j) {
            row[j] = i == j ? BOUND_LE_ZERO : copyEntry<INT16>(code, e++);
        }
    }
}

// Minimal forms: the initial zone with the stored constraints written in,
// closed through the clocks that a constraint off row 0 touches (row 0 alone
// needs no closure).
template <uint32_t FORMAT>
void decodeMinimal(bound_t* out, mgcode_t code, uint32_t n)
{
    // Odd formats hold 16-bit values.
    constexpr bool INT16 = (FORMAT & 1) != 0;
    // Fills in the bounds the encoding leaves out, among them the trivial lower bounds removed by
    // clearTrivialLowerMarks. The stored constraints then overwrite their entries.
    init(out, n);
    ScratchBits<> clocks(n);
    bool touched = false;
    auto write = [&](uint32_t i, uint32_t j, bound_t v) {
        out[at(i, j, n)] = v;
        // A raised lower bound (0, j) could tighten x_i - x_j only through an upper bound (i, 0),
        // and that is infinite in the initial zone. If an upper bound is stored, it has i != 0 and
        // marks clock 0 through j, so the closure then goes through the reference clock too.
        if (i != 0) {
            setClockBit(clocks.get(), i);
            setClockBit(clocks.get(), j);
            touched = true;
        }
        return true;
    };
    if constexpr (FORMAT == MGCODE_BITS32 || FORMAT == MGCODE_BITS16) {
        forEachMarked<INT16>(code, n, [&](size_t index, bound_t v) {
            return write(static_cast<uint32_t>(index / n), static_cast<uint32_t>(index % n), v);
        });
    } else {
        forEachCouple<INT16>(code, write);
    }
    // Without this the implied bounds would still be those of the initial zone, and callers expect
    // a closed matrix.
    if (touched) closeClocks(out, n, clocks.get());
}

// Fills table places 2 and 3, formats that no writer in this file produces.
void decodeInvalid(bound_t*, mgcode_t, uint32_t) { invalidMgcode(TO_READ); }

// Indexed by mgcodeFormat: 0 and 1 are copies, 4 and 5 bit matrices, 6 and 7 couples, the odd one
// of each pair with 16-bit values. The other tables below use the same order.
constexpr decodeFn DECODE[8] = {
    decodeCopy<false>, decodeCopy<true>, decodeInvalid,    decodeInvalid,
    decodeMinimal<4>,  decodeMinimal<5>, decodeMinimal<6>, decodeMinimal<7>,
};

// Decoding with marks.
using decodeMarkedFn = uint32_t (*)(uint32_t* marks, mgcode_t code, uint32_t n, bool present,
                                    bound_t* m);

// A copy carries no marks, so they are computed from the matrix, which must be complete first.
// With present set, m must already hold this very zone and is just read.
template <uint32_t FORMAT>
uint32_t decodeMarkedCopy(uint32_t* marks, mgcode_t code, uint32_t n, bool present, bound_t* m)
{
    if (!present) DECODE[FORMAT](m, code, n);
    return markEssentialConstraints(m, n, marks);
}

// The stored positions serve as marks, but the encoder dropped the trivial lower bounds from them.
// Finding out which of those were essential takes the closed matrix, hence the decoding before the
// restore.
template <uint32_t FORMAT>
uint32_t decodeMarkedBits(uint32_t* marks, mgcode_t code, uint32_t n, bool present, bound_t* m)
{
    constexpr bool INT16 = FORMAT == MGCODE_BITS16;
    const uint32_t count = mgcodeCount(code);
    const uint32_t* stored = mgcodeValues(code) + mgcodeValueWords(count, INT16);
    std::memcpy(marks, stored, sizeof(uint32_t) * mgcodeBitMatrixWords(n));
    if (!present) decodeMinimal<FORMAT>(m, code, n);
    return restoreTrivialLowerMarks(m, n, marks, count);
}

// Marks and matrix are filled in the same walk. The matrix must be closed before
// restoreTrivialLowerMarks, which looks for implied bounds in it.
template <uint32_t FORMAT>
uint32_t decodeMarkedCouples(uint32_t* marks, mgcode_t code, uint32_t n, bool present, bound_t* m)
{
    constexpr bool INT16 = FORMAT == MGCODE_COUPLES16;
    const uint32_t count = mgcodeCount(code);
    std::memset(marks, 0, sizeof(uint32_t) * mgcodeBitMatrixWords(n));
    if (!present) init(m, n);
    if (count == 0) {
        // The initial zone: every lower bound x >= 0 is essential.
        for (uint32_t i = 1; i < n; ++i) setBit(marks, i);
        // The marks are known without a search here: for n = 4 they are entries 1, 2 and 3 of row
        // 0.
        return n - 1;
    }
    forEachCouple<INT16>(code, [&](uint32_t i, uint32_t j, bound_t v) {
        setBit(marks, at(i, j, n));
        if (!present) m[at(i, j, n)] = v;
        return true;
    });
    if (!present) close(m, n);
    return restoreTrivialLowerMarks(m, n, marks, count);
}

uint32_t decodeMarkedInvalid(uint32_t*, mgcode_t, uint32_t, bool, bound_t*)
{
    invalidMgcode(TO_READ);
}

constexpr decodeMarkedFn DECODE_MARKED[8] = {
    decodeMarkedCopy<0>, decodeMarkedCopy<1>, decodeMarkedInvalid,    decodeMarkedInvalid,
    decodeMarkedBits<4>, decodeMarkedBits<5>, decodeMarkedCouples<6>, decodeMarkedCouples<7>,
};

// ---- Relation ------------------------------------------------------------------------

zonerel_t relationInvalid(const bound_t*, uint32_t, mgcode_t, bound_t*, bool*)
{
    invalidMgcode(TO_RELATE);
}

// Same order as DECODE. Given a scratch pointer, these functions report through their flag whether
// the answer is final.
constexpr mgcodeRelationFn RELATION[8] = {
    relationToMgcodeFormat<0>, relationToMgcodeFormat<1>, relationInvalid,
    relationInvalid,           relationToMgcodeFormat<4>, relationToMgcodeFormat<5>,
    relationToMgcodeFormat<6>, relationToMgcodeFormat<7>,
};

// What the encoding shows without decoding: true with *answer set when
// that settles the relation (or, with shortForm, shows inclusion).
bool settleRelation(const bound_t* m, uint32_t n, mgcode_t code, bound_t* scratch, bool shortForm,
                    zonerel_t* answer)
{
    // For dimensions 0 and 1 the header word is the dimension itself. Without scratch the question
    // is just inclusion, so equality is reported as SUBSET.
    const uint32_t h = code[0];
    if (h <= 1) {
        const bool equal = h == n && (n == 0 || m[0] == BOUND_LE_ZERO);
        *answer = equal ? (scratch != nullptr ? EQUAL : SUBSET) : DIFFERENT;
        return true;
    }
    // Must come before the dispatch, which reads m with the dimension of the stored zone.
    if (mgcodeDimension(code) != n) {
        *answer = DIFFERENT;
        return true;
    }
    // Set by the copy forms whenever scratch is given. The minimal forms set it once m is tighter
    // than some stored bound, since m then cannot include the stored zone. Otherwise SUBSET may
    // still turn out as EQUAL, and DIFFERENT as SUPERSET.
    bool final = false;
    *answer = RELATION[mgcodeFormat(code)](m, n, code, scratch, &final);
    // Without scratch a subset test was asked for, and the readers answer that in full. shortForm
    // accepts SUBSET without asking whether the zones are equal.
    return scratch == nullptr || final || (shortForm && *answer == SUBSET);
}

zonerel_t relationImpl(const bound_t* m, uint32_t n, mgcode_t code, bound_t* scratch,
                       bool shortForm)
{
    zonerel_t r;
    // A null scratch is always settled here, so the decoding below has a buffer. It must hold n *
    // n bounds and is overwritten.
    if (settleRelation(m, n, code, scratch, shortForm, &r)) return r;
    // m agrees with every stored essential bound it was compared with: only
    // the decoded zone tells Subset from Equal, or Different from Superset.
    DECODE[mgcodeFormat(code)](scratch, code, n);
    return relation(m, scratch, n);
}

} // namespace

// When it returns false, *answer is provisional and the caller has to decode the zone to learn the
// relation. scratch is not written: being null or not, it chooses between the subset test and the
// exact relation.
bool relationToMgcodeUndecoded(const bound_t* m, uint32_t n, mgcode_t code, bool upToEqual,
                               bound_t* scratch, zonerel_t* answer)
{
    DBM_ENTRY("dbm::relationToMgcodeUndecoded");
    DBM_REQUIRE_CLOSED(m, n);
    return settleRelation(m, n, code, scratch, upToEqual, answer);
}

namespace {

template <bool INT16>
zonerel_t relationUpToAbstractionCopy(const bound_t* m, uint32_t n, mgcode_t code,
                                      const int32_t* lower, const int32_t* upper)
{
    const auto zone = [m, n](uint32_t i, uint32_t j) { return m[at(i, j, n)]; };
    // The copy leaves out the diagonal: row i holds n - 1 entries.
    const auto stored = [code, n](uint32_t i, uint32_t j) {
        // For n = 4 the entry (1, 3) is at 1 * 3 + 3 - 1 = 5, after three entries of row 0 and (1,
        // 0), (1, 2). The entry (2, 1) lies before its diagonal and is at 2 * 3 + 1 = 7.
        return i == j ? BOUND_LE_ZERO : copyEntry<INT16>(code, i * (n - 1) + j - (j > i ? 1 : 0));
    };
    // Inclusion of m is tried first, so two zones that lie in each other's abstraction give
    // SUBSET. EQUAL is not an answer of this function.
    if (detail::includedInAbstractionLU(zone, stored, n, lower, upper)) return SUBSET;
    if (detail::includedInAbstractionLU(stored, zone, n, lower, upper)) return SUPERSET;
    return DIFFERENT;
}

} // namespace

// Returns false and leaves *answer alone when the zone is not a copy of dimension n. The caller
// then needs another way, such as decoding.
bool relationUpToAbstractionOfCopy(const bound_t* m, uint32_t n, mgcode_t code,
                                   const int32_t* lower, const int32_t* upper, zonerel_t* answer)
{
    DBM_ENTRY("dbm::relationUpToAbstractionOfCopy");
    DBM_REQUIRE_CLOSED(m, n);
    if (code[0] <= 1 || mgcodeDimension(code) != n) return false;
    const uint32_t format = mgcodeFormat(code);
    if (format == MGCODE_COPY16) {
        *answer = relationUpToAbstractionCopy<true>(m, n, code, lower, upper);
    } else if (format == MGCODE_COPY32) {
        *answer = relationUpToAbstractionCopy<false>(m, n, code, lower, upper);
    } else {
        // A minimal form omits implied bounds, so its entries cannot be looked up one at a time as
        // the test requires.
        return false;
    }
    return true;
}

namespace {

// ---- Equality ------------------------------------------------------------------------

template <bool INT16>
bool equalsCopy(const bound_t* m, uint32_t n, mgcode_t code)
{
    // The test of i != j comes before e++ in the condition below, so the diagonal uses up no
    // stored entry.
    uint32_t e = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const bound_t* row = m + at(i, 0, n);
        for (uint32_t j = 0; j < n; ++j) {
            if (i != j && row[j] != copyEntry<INT16>(code, e++)) return false;
        }
    }
    return true;
}

// Minimal forms against m's own (cleared) marks.
template <uint32_t FORMAT>
bool equalsMinimalMarks(const bound_t* m, uint32_t n, mgcode_t code, const uint32_t* marks,
                        uint32_t count)
{
    constexpr bool INT16 = (FORMAT & 1) != 0;
    // Rejects cheaply, and the couple walk below depends on it: distinct stored couples that are
    // all marked make up the whole set of marks only if the counts agree.
    if (mgcodeCount(code) != count) return false;
    if constexpr (FORMAT == MGCODE_BITS32 || FORMAT == MGCODE_BITS16) {
        const uint32_t* stored = mgcodePositions(code);
        const uint32_t words = mgcodeBitMatrixWords(n);
        for (uint32_t w = 0; w < words; ++w) {
            if (stored[w] != marks[w]) return false;
        }
        // The positions are equal by now, so comparing the values at those positions is all that
        // remains.
        return forEachMarked<INT16>(code, n,
                                    [m](size_t index, bound_t v) { return m[index] == v; });
    } else {
        return forEachCouple<INT16>(code, [&](uint32_t i, uint32_t j, bound_t v) {
            const size_t index = at(i, j, n);
            return testBit(marks, index) && m[index] == v;
        });
    }
}

using equalsFn = bool (*)(const bound_t* m, uint32_t n, mgcode_t code);
using equalsMarkedFn = bool (*)(const bound_t* m, uint32_t n, uint32_t* marks, uint32_t* count,
                                mgcode_t code);

// Equal zones have equal closed matrices and thus equal marks, because representatives and cycle
// order follow from the clock order. So it suffices to compare essential constraints, without
// decoding.
template <uint32_t FORMAT>
bool equalsFormat(const bound_t* m, uint32_t n, mgcode_t code)
{
    if constexpr (FORMAT < 4) {
        return equalsCopy<FORMAT == 1>(m, n, code);
    } else {
        if (mgcodeCount(code) == 0) return isInit(m, n);
        MarkScratch marks(mgcodeBitMatrixWords(n));
        uint32_t count = markEssentialConstraints(m, n, marks.get());
        // The encoder stored cleared marks. Without the same clearing here, an equal zone would
        // fail the comparison of counts.
        count = clearTrivialLowerMarks(m, n, marks.get(), count);
        return equalsMinimalMarks<FORMAT>(m, n, code, marks.get(), count);
    }
}

// Uses the caller's marks instead of computing them. For minimal forms it removes trivial lower
// marks from the caller's array and updates *count; for copies both stay as they were. Repeating
// the call does no harm, since a cleared mark is not counted down twice.
template <uint32_t FORMAT>
bool equalsMarkedFormat(const bound_t* m, uint32_t n, uint32_t* marks, uint32_t* count,
                        mgcode_t code)
{
    if constexpr (FORMAT < 4) {
        return equalsCopy<FORMAT == 1>(m, n, code);
    } else {
        *count = clearTrivialLowerMarks(m, n, marks, *count);
        // The marks are cleared before this return, so the caller finds them in the same state
        // whatever the stored count is.
        if (mgcodeCount(code) == 0) return isInit(m, n);
        return equalsMinimalMarks<FORMAT>(m, n, code, marks, *count);
    }
}

bool equalsInvalid(const bound_t*, uint32_t, mgcode_t) { invalidMgcode(TO_COMPARE); }
bool equalsMarkedInvalid(const bound_t*, uint32_t, uint32_t*, uint32_t*, mgcode_t)
{
    invalidMgcode(TO_COMPARE);
}

constexpr equalsFn EQUALS[8] = {
    equalsFormat<0>, equalsFormat<1>, equalsInvalid,   equalsInvalid,
    equalsFormat<4>, equalsFormat<5>, equalsFormat<6>, equalsFormat<7>,
};
constexpr equalsMarkedFn EQUALS_MARKED[8] = {
    equalsMarkedFormat<0>, equalsMarkedFormat<1>, equalsMarkedInvalid,   equalsMarkedInvalid,
    equalsMarkedFormat<4>, equalsMarkedFormat<5>, equalsMarkedFormat<6>, equalsMarkedFormat<7>,
};

// The one-word zones of dimension <= 1 equal only the matrix {<= 0}.
inline bool equalsTiny(const bound_t* m, uint32_t n, uint32_t h)
{
    // With n = 0 there is no entry to read, so m is not touched.
    return h == n && (n == 0 || m[0] == BOUND_LE_ZERO);
}

// ---- Row-0 test ------------------------------------------------------------------------

using row0Fn = bool (*)(mgcode_t code, uint32_t n);

// Tells whether the lower bounds leave every clock free to be 0. The raw bound 1 (<= 0) passes,
// while 0 (< 0, the clock is above 0) and negative bounds fail.
template <uint32_t FORMAT>
bool row0Format(mgcode_t code, uint32_t n)
{
    constexpr bool INT16 = (FORMAT & 1) != 0;
    if constexpr (FORMAT < 4) {
        // Row 0 comes first in the copy.
        for (uint32_t e = 0; e + 1 < n; ++e) {
            // The first n - 1 entries of a copy are the row of the reference clock without its
            // diagonal.
            if (copyEntry<INT16>(code, e) <= 0) return false;
        }
        return true;
    } else {
        // A non-positive essential bound anywhere forces some clock above 0,
        // and positive bounds only add up to positive ones.
        const uint32_t count = mgcodeCount(code);
        const uint32_t* values = mgcodeValues(code);
        // A count of 0 skips the loop and gives true, as fits the initial zone. A strict x_2 - x_1
        // < 0, raw 0, fails: it puts x_1 above x_2 and hence above 0.
        for (uint32_t k = 0; k < count; ++k) {
            if (storedValue<INT16>(values, k) <= 0) return false;
        }
        return true;
    }
}

bool row0Invalid(mgcode_t, uint32_t) { invalidMgcode(TO_TEST); }

constexpr row0Fn ROW0[8] = {
    row0Format<0>, row0Format<1>, row0Invalid,   row0Invalid,
    row0Format<4>, row0Format<5>, row0Format<6>, row0Format<7>,
};

} // namespace

// ---- Essential constraints ------------------------------------------------------

uint32_t markEssentialConstraints(const bound_t* m, uint32_t n, uint32_t* marks)
{
    DBM_ENTRY("dbm::markEssentialConstraints");
    DBM_REQUIRE_CLOSED(m, n);
    // One word is written even for dimension 0, so marks must have room for it.
    if (n <= 1) {
        marks[0] = 0;
        return 0;
    }
    if (n == 2) {
        // With two clocks there is no third to imply an edge, so the finite bounds are essential
        // as they stand. The bits are the row-major indices 1 and 2.
        if (m[2] >= BOUND_INF) {
            marks[0] = 2; // (0, 1)
            return 1;
        }
        marks[0] = 6; // (0, 1) and (1, 0)
        return 2;
    }
    return markEssentialConstraintsGeneral(m, n, marks);
}

namespace {

// Representatives up to this many are compared four at a time over whole
// rows; beyond, the search for a third clock per edge, which stops at the
// first one found, reads less.
constexpr uint32_t DENSE_REDUNDANCY_MAX = 16;

// Bounds below this magnitude add up without overflow in 32 bits.
constexpr int32_t DENSE_BOUND_LIMIT = int32_t(1) << 29;

// Which edges between the r representatives (LANES up to
// DENSE_REDUNDANCY_MAX) of the closed matrix d (r x r, the representatives'
// rows and columns) a third representative implies: redundant[h * stride +
// k] is non-zero for each edge (h, k) with some s other than h and k where
// d(h, k) >= d(h, s) + d(s, k). In a closed matrix that is equality, the
// path through s being the edge's tightest. Every finite bound must stay
// below DENSE_BOUND_LIMIT in magnitude.
void denseRedundancy(const bound_t* d, uint32_t r, bound_t* redundant, uint32_t stride)
{
    using detail::BoundLanes;
    using detail::LANES;
    using detail::loadLanes;
    using detail::storeLanes;
    using detail::WordLanes;
    constexpr uint32_t CHUNKS = DENSE_REDUNDANCY_MAX / LANES;
    // For r = 6 there is one full chunk with lanes 0 to 3, and the tail starts at 2 and covers
    // lanes 2 to 5.
    const uint32_t full = r / LANES;
    // The last lanes overlap the ones before when r is no multiple of four;
    // they gather their flags apart, since a read of a row that straddles
    // an earlier store of it waits for that store.
    const uint32_t tail = r - LANES;
    const bool ragged = r % LANES != 0;
    const BoundLanes firstLanes = {0, 1, 2, 3};
    for (uint32_t h = 0; h < r; ++h) {
        const bound_t* rowH = d + size_t(h) * r;
        BoundLanes flags[CHUNKS] = {};
        BoundLanes tailFlags = {};
        for (uint32_t s = 0; s < r; ++s) {
            const bound_t a = rowH[s];
            // The path through h itself is d(h, h) plus the edge, which equals the edge, so
            // without this test the finite edges of the row would be flagged.
            if (s == h || a >= BOUND_INF) continue;
            const bound_t* rowS = d + size_t(s) * r;
            // The sum is done in unsigned lanes, where wrapping is defined. It may wrap when d(s,
            // k) is infinite, and that lane is masked out below.
            const uint32_t ua = static_cast<uint32_t>(a);
            const auto signedS = static_cast<int32_t>(s);
            // The edge (h, s) itself is "implied" through s: not flagged.
            const auto hits = [&](uint32_t j) {
                const BoundLanes sk = loadLanes(rowS + j);
                const WordLanes usk = reinterpret_cast<WordLanes>(sk);
                // wideSum lane by lane: bit 0 marks a weak bound and survives only if both have
                // it. For <= 3 and < 5 this is 7 + 10 - 1 = 16, that is < 8.
                const BoundLanes sum = reinterpret_cast<BoundLanes>(usk + ua - ((usk | ua) & 1u));
                // The lane of the diagonal (h, h) may get flagged too. The caller has to skip it,
                // and does.
                return (sk < BOUND_INF) & (loadLanes(rowH + j) >= sum) &
                       (firstLanes + static_cast<int32_t>(j) != signedS);
            };
            for (uint32_t c = 0; c < full; ++c) flags[c] |= hits(c * LANES);
            if (ragged) tailFlags |= hits(tail);
        }
        bound_t* red = redundant + size_t(h) * stride;
        // The tail is stored last and overwrites some lanes of the final chunk. Both were computed
        // from the same entries, so the flags agree there.
        for (uint32_t c = 0; c < full; ++c) storeLanes(red + c * LANES, flags[c]);
        if (ragged) storeLanes(red + tail, tailFlags);
    }
}

#ifdef KELMIR_WIDE_ROWS

// denseRedundancy eight lanes at a time, for the counts of representatives
// the wide kernel serves (detail::wideRows): a row of the matrix is one
// register (eight) or two, the second overlapping the first unless there
// are sixteen; each register gathers its own flags, which agree where they
// overlap. The row of h is read once for every s.
template <bool TWO>
__attribute__((target("avx2"), always_inline)) inline void
denseRedundancyWideWith(const bound_t* d, uint32_t r, bound_t* redundant, uint32_t stride)
{
    using Wide = bound_t __attribute__((vector_size(32)));
    using WideWords = uint32_t __attribute__((vector_size(32)));
    // For r = 12 the second register starts at 4 and covers columns 4 to 11. r must be at least 8,
    // or the subtraction would wrap, and at most 16, or columns in between would be missed.
    const uint32_t tail = r - 8;
    const Wide firstLanes = {0, 1, 2, 3, 4, 5, 6, 7};
    const Wide tailLanes = firstLanes + static_cast<int32_t>(tail);
    for (uint32_t h = 0; h < r; ++h) {
        const bound_t* rowH = d + size_t(h) * r;
        Wide h0, h1{};
        std::memcpy(&h0, rowH, sizeof h0);
        if (TWO) std::memcpy(&h1, rowH + tail, sizeof h1);
        Wide flags0{}, flags1{};
        for (uint32_t s = 0; s < r; ++s) {
            const bound_t a = rowH[s];
            // Same exclusions as in denseRedundancy: a path through h would repeat the edge
            // itself, and an infinite first leg implies nothing.
            if (s == h || a >= BOUND_INF) continue;
            const bound_t* rowS = d + size_t(s) * r;
            const uint32_t ua = static_cast<uint32_t>(a);
            const auto signedS = static_cast<int32_t>(s);
            WideWords sk;
            std::memcpy(&sk, rowS, sizeof sk);
            // Unsigned addition again, as the sum with an infinite bound may wrap before its lane
            // is masked.
            Wide sum = reinterpret_cast<Wide>(sk + ua - ((sk | ua) & 1u));
            flags0 |=
                (reinterpret_cast<Wide>(sk) < BOUND_INF) & (h0 >= sum) & (firstLanes != signedS);
            if (TWO) {
                std::memcpy(&sk, rowS + tail, sizeof sk);
                sum = reinterpret_cast<Wide>(sk + ua - ((sk | ua) & 1u));
                flags1 |=
                    (reinterpret_cast<Wide>(sk) < BOUND_INF) & (h1 >= sum) & (tailLanes != signedS);
            }
        }
        bound_t* red = redundant + size_t(h) * stride;
        std::memcpy(red, &flags0, sizeof flags0);
        if (TWO) std::memcpy(red + tail, &flags1, sizeof flags1);
    }
}

// Contains AVX2 instructions, so it may run only on a processor that has them. The caller asks
// detail::wideRows first. With r = 8 the second register would cover the same columns as the
// first, so it is left out.
__attribute__((target("avx2"))) void denseRedundancyWide(const bound_t* d, uint32_t r,
                                                         bound_t* redundant, uint32_t stride)
{
    if (r == 8) {
        denseRedundancyWideWith<false>(d, r, redundant, stride);
    } else {
        denseRedundancyWideWith<true>(d, r, redundant, stride);
    }
}

#else

// Keeps the call in markEssentialConstraintsGeneral compiling. It writes no flags, so
// detail::wideRows must be false in such a build.
void denseRedundancyWide(const bound_t*, uint32_t, bound_t*, uint32_t) {}

#endif

} // namespace

uint32_t markEssentialConstraintsGeneral(const bound_t* m, uint32_t n, uint32_t* marks)
{
    DBM_ENTRY("dbm::markEssentialConstraintsGeneral");
    DBM_REQUIRE_CLOSED(m, n);
    // marks needs room for n * n bits, and earlier contents are discarded.
    std::memset(marks, 0, sizeof(uint32_t) * mgcodeBitMatrixWords(n));
    ScratchArray<uint32_t, 64> reps(n);
    ScratchArray<int32_t, 64> next(n);
    // Clocks with fixed differences are set apart because their edges can imply one another: if
    // x_1 = x_2 = x_3, the edge (1, 2) follows through 3 and (1, 3) through 2, and dropping both
    // would lose the equality. Between representatives there is no such cycle, so the implied
    // edges can all go at once.
    const uint32_t classes = zeroCycleClasses(m, n, reps.get(), next.get());
    // Marks start cleared, so the count is their population at the end and
    // marking needs no test.
    auto mark = [&](size_t index) { setBit(marks, index); };

    // Edges between representatives that no third representative implies.
    if (classes >= detail::LANES && classes <= DENSE_REDUNDANCY_MAX &&
        maxAbsBoundBits(m, n) < DENSE_BOUND_LIMIT) {
        bound_t dense[DENSE_REDUNDANCY_MAX * DENSE_REDUNDANCY_MAX];
        bound_t redundant[DENSE_REDUNDANCY_MAX * DENSE_REDUNDANCY_MAX];
        // If no clocks are tied together, the representatives are the clocks in order and m itself
        // has the layout needed. Otherwise their rows and columns are gathered into dense.
        const bound_t* d = m;
        if (classes < n) {
            for (uint32_t a = 0; a < classes; ++a) {
                const bound_t* row = m + at(reps[a], 0, n);
                for (uint32_t b = 0; b < classes; ++b) dense[a * classes + b] = row[reps[b]];
            }
            d = dense;
        }
        if (detail::wideRows(classes)) {
            denseRedundancyWide(d, classes, redundant, classes);
        } else {
            denseRedundancy(d, classes, redundant, classes);
        }
        for (uint32_t a = 0; a < classes; ++a) {
            const bound_t* rowH = d + size_t(a) * classes;
            const bound_t* red = redundant + size_t(a) * classes;
            for (uint32_t b = 0; b < classes; ++b) {
                // Infinite bounds constrain nothing, and the flags on the diagonal mean nothing.
                // The position is translated back from representatives to clocks.
                if (a != b && rowH[b] < BOUND_INF && red[b] == 0) mark(at(reps[a], reps[b], n));
            }
        }
    } else {
        // Taken for fewer than four classes, for more than DENSE_REDUNDANCY_MAX, and for bounds
        // whose sum might overflow 32 bits.
        for (uint32_t a = 0; a < classes; ++a) {
            const uint32_t h = reps[a];
            const bound_t* rowH = m + at(h, 0, n);
            for (uint32_t b = 0; b < classes; ++b) {
                if (a == b) continue;
                const uint32_t k = reps[b];
                const bound_t c = rowH[k];
                if (c >= BOUND_INF) continue;
                bool redundant = false;
                for (uint32_t s = 0; s < classes && !redundant; ++s) {
                    if (s == a || s == b) continue;
                    const bound_t hs = rowH[reps[s]];
                    const bound_t sk = m[at(reps[s], k, n)];
                    // With <= 3 and <= 5 on the path the sum is 7 + 11 - 1 = 17, that is <= 8. An
                    // edge of <= 8 (17) is then redundant, while < 8 (16) is tighter than the path
                    // and stays.
                    redundant = hs < BOUND_INF && sk < BOUND_INF && int64_t(c) >= wideSum(hs, sk);
                }
                if (!redundant) mark(at(h, k, n));
            }
        }
    }

    // Each zero-cycle class as its cycle of edges.
    for (uint32_t a = 0; a < classes; ++a) {
        // A class of clocks 1, 3 and 4 gets the edges (1, 3), (3, 4) and (4, 1). Together they fix
        // every difference within the class with one edge per clock.
        const uint32_t r = reps[a];
        if (next[r] < 0) continue;
        uint32_t prev = r;
        for (int32_t x = next[r]; x >= 0; x = next[x]) {
            mark(at(prev, static_cast<uint32_t>(x), n));
            prev = static_cast<uint32_t>(x);
        }
        // Without the closing edge the differences would be bounded on one side only.
        mark(at(prev, r, n));
    }
    uint32_t count = 0;
    for (uint32_t w = 0; w < mgcodeBitMatrixWords(n); ++w)
        count += static_cast<uint32_t>(__builtin_popcount(marks[w]));
    return count;
}

uint32_t clearTrivialLowerMarks(const bound_t* m, uint32_t n, uint32_t* marks, uint32_t count)
{
    // Where clocks may be negative, x >= 0 carries information and its mark has to stay.
    if (n < 2 || !clocksNonNegative) return count;
    for (uint32_t i = 1; i < n; ++i) {
        // Clocks are not negative here, so a closed matrix has at most <= 0 in row 0, and a
        // positive raw bound can only be that. Strict bounds (raw 0) and larger lower bounds keep
        // their marks.
        if (m[i] > 0 && testBit(marks, i)) {
            clearBit(marks, i);
            --count;
        }
    }
    return count;
}

// The inverse of clearTrivialLowerMarks. m must be the closed matrix that the marks belong to, and
// the result is the number of marks after the restore.
uint32_t restoreTrivialLowerMarks(const bound_t* m, uint32_t n, uint32_t* marks, uint32_t count)
{
    if (n < 2 || !clocksNonNegative) return count;
    ScratchArray<uint32_t, 64> reps(n);
    ScratchArray<int32_t, 64> next(n);
    const uint32_t classes = zeroCycleClasses(m, n, reps.get(), next.get());
    // reps[0] is clock 0.
    for (uint32_t b = 1; b < classes; ++b) {
        const uint32_t k = reps[b];
        // Candidates are just the bounds that clearing could have removed: x_k >= 0, weak and not
        // marked.
        if (m[k] != BOUND_LE_ZERO || testBit(marks, k)) continue;
        bool implied = false;
        // Starts at 1, because representative 0 is the start of the edge. If x_s >= 0 and x_k >=
        // x_s are both weak, the sum is 1 + 1 - 1 = 1, so x_k >= 0 is implied and was not marked
        // to begin with.
        for (uint32_t s = 1; s < classes && !implied; ++s) {
            if (s == b) continue;
            const bound_t zs = m[reps[s]];
            const bound_t sk = m[at(reps[s], k, n)];
            implied = zs < BOUND_INF && sk < BOUND_INF && wideSum(zs, sk) <= BOUND_LE_ZERO;
        }
        if (!implied) {
            setBit(marks, k);
            ++count;
        }
    }
    // Clocks tied to the reference clock: the first edge of that cycle is (0, first). For a clock
    // fixed at 0 it was cleared as trivial. For one fixed at 5 the bound is negative and its mark
    // is still there, hence the test.
    if (next[0] > 0) {
        const uint32_t first = static_cast<uint32_t>(next[0]);
        if (!testBit(marks, first)) {
            setBit(marks, first);
            ++count;
        }
    }
    return count;
}

void marksToCouples(const uint32_t* marks, uint32_t bits, uint32_t* out, uint32_t n)
{
    // bits must not exceed the number of set marks, since reaching it is what ends the loop over
    // the words.
    uint32_t k = 0;
    for (uint32_t w = 0; k < bits; ++w) {
        for (uint32_t b = marks[w]; b != 0 && k < bits; b &= b - 1) {
            const uint32_t index = w * 32 + static_cast<uint32_t>(__builtin_ctz(b));
            // Column in the upper half, row in the lower: with n = 6, index 34 gives 4 << 16 | 5.
            // The indices must fit 16 bits.
            out[k++] = (index % n) << 16 | (index / n);
        }
    }
}

// ---- Writing and reading ------------------------------------------------------------

uint32_t* encodeMgcode(const bound_t* m, uint32_t n, bool minimise, bool int16Allowed,
                       uint32_t offset, mgcodeAllocator alloc, void* context)
{
    DBM_ENTRY("dbm::encodeMgcode");
    DBM_REQUIRE_CLOSED(m, n);
    if (n <= 2) return encodeSmall(m, n, offset, alloc, context);
    // Here int16Allowed merely permits the 16-bit form. It is used if the finite bounds fit.
    if (!minimise) {
        const bool int16 = int16Allowed && fitsInt16(maxAbsBoundBits(m, n));
        uint32_t* p = alloc(static_cast<uint32_t>(offset + copyWords(n, int16)), context);
        writeCopy(p + offset, m, n, int16);
        return p;
    }
    // The trivial lower bounds are dropped before the sizes are compared, so they weigh on none of
    // the minimal forms.
    MarkScratch marks(mgcodeBitMatrixWords(n));
    uint32_t count = markEssentialConstraints(m, n, marks.get());
    count = clearTrivialLowerMarks(m, n, marks.get(), count);
    return writeMinimal(m, n, marks.get(), count, int16Allowed, offset, alloc, context);
}

uint32_t* encodeMgcodeMarked(const bound_t* m, uint32_t n, uint32_t* marks, uint32_t count,
                             bool int16Allowed, uint32_t offset, void* context,
                             mgcodeAllocator alloc)
{
    DBM_ENTRY("dbm::encodeMgcodeMarked");
    DBM_REQUIRE_CLOSED(m, n);
    // Changes the caller's marks, for small dimensions as well. count must match the marks passed
    // in, as it is counted down and then written as the number of stored values.
    count = clearTrivialLowerMarks(m, n, marks, count);
    if (n <= 2) return encodeSmall(m, n, offset, alloc, context);
    return writeMinimal(m, n, marks, count, int16Allowed, offset, alloc, context);
}

uint32_t decodeMgcode(bound_t* out, mgcode_t code)
{
    // Returns the dimension n. out must have room for n * n bounds and holds a closed matrix
    // afterwards. For dimension 0 nothing is written.
    const uint32_t h = code[0];
    if (h <= 1) {
        if (h == 1) out[0] = BOUND_LE_ZERO;
        return h;
    }
    const uint32_t n = mgcodeDimension(code);
    DECODE[mgcodeFormat(code)](out, code, n);
    return n;
}

// Returns the number of marks, with the trivial lower bounds back among them. With matrixPresent
// the matrix must already be the decoded zone; it then serves to work out the marks and is not
// written.
uint32_t decodeMgcodeMarked(uint32_t* marks, mgcode_t code, bool matrixPresent, bound_t* m)
{
    const uint32_t h = code[0];
    if (h <= 1) {
        marks[0] = 0;
        return 0;
    }
    return DECODE_MARKED[mgcodeFormat(code)](marks, code, mgcodeDimension(code), matrixPresent, m);
}

// The length follows from the header and the count, without walking the constraints. Words that an
// encoder left free before the header are not included.
uint32_t mgcodeWords(mgcode_t code)
{
    const uint32_t h = code[0];
    if (h <= 1) return 1;
    const uint32_t n = mgcodeDimension(code);
    const uint32_t format = mgcodeFormat(code);
    if (format == MGCODE_COPY32 || format == MGCODE_COPY16) {
        return static_cast<uint32_t>(copyWords(n, format == MGCODE_COPY16));
    }
    if (format < MGCODE_BITS32) return 1; // invalid: only the header is known
    const uint32_t count = mgcodeCount(code);
    const bool int16 = mgcodeIsInt16(code);
    // The extra word is the long count. Six 16-bit values in a bit matrix for n = 5 give 1 + 0 + 3
    // and then 1 for the positions, 5 in all, as writeMinimal computed it.
    uint32_t words = 1 + ((h & MGCODE_LONG_COUNT) ? 1 : 0) + mgcodeValueWords(count, int16);
    if (format == MGCODE_BITS32 || format == MGCODE_BITS16) {
        words += mgcodeBitMatrixWords(n);
    } else {
        words += mgcodeCoupleWords(count, mgcodeIndexBits(code));
    }
    return words;
}

uint32_t mgcodeKind(mgcode_t code)
{
    // Kinds 1 to 3 are copy, bit matrix and couples with 32-bit values, 4 to 6 the same with
    // 16-bit values. 7 stands for the invalid formats, and 0 for dimensions 0 and 1.
    static constexpr uint32_t KIND[8] = {1, 4, 7, 7, 2, 5, 3, 6};
    if (code[0] <= 1) return 0;
    return KIND[mgcodeFormat(code)];
}

// ---- Comparisons --------------------------------------------------------------------

zonerel_t relationToMgcode(const bound_t* m, uint32_t n, mgcode_t code, bound_t* scratch)
{
    DBM_ENTRY("dbm::relationToMgcode");
    DBM_REQUIRE_CLOSED(m, n);
    // With a null scratch the answer is just SUBSET or DIFFERENT, and DIFFERENT may then hide a
    // superset.
    return relationImpl(m, n, code, scratch, false);
}

zonerel_t relationToMgcodeShort(const bound_t* m, uint32_t n, mgcode_t code, bound_t* scratch)
{
    DBM_ENTRY("dbm::relationToMgcodeShort");
    DBM_REQUIRE_CLOSED(m, n);
    // Saves the decoding when inclusion is established, so SUBSET may also mean that the zones are
    // equal.
    return relationImpl(m, n, code, scratch, true);
}

bool equalsMgcode(const bound_t* m, uint32_t n, mgcode_t code)
{
    DBM_ENTRY("dbm::equalsMgcode");
    DBM_REQUIRE_CLOSED(m, n);
    const uint32_t h = code[0];
    if (h <= 1) return equalsTiny(m, n, h);
    // The format functions assume matching dimensions and would read the stored entries at wrong
    // positions otherwise.
    if (mgcodeDimension(code) != n) return false;
    return EQUALS[mgcodeFormat(code)](m, n, code);
}

bool equalsMgcodeMarked(const bound_t* m, uint32_t n, uint32_t* marks, uint32_t* count,
                        mgcode_t code)
{
    DBM_ENTRY("dbm::equalsMgcodeMarked");
    DBM_REQUIRE_CLOSED(m, n);
    const uint32_t h = code[0];
    if (h <= 1) return equalsTiny(m, n, h);
    if (mgcodeDimension(code) != n) return false;
    return EQUALS_MARKED[mgcodeFormat(code)](m, n, marks, count, code);
}

// Decodes minimal forms into scratch instead of computing the marks of m. Copies are compared in
// place and leave scratch as it was.
bool equalsMgcodeDecoded(const bound_t* m, uint32_t n, mgcode_t code, bound_t* scratch)
{
    DBM_ENTRY("dbm::equalsMgcodeDecoded");
    DBM_REQUIRE_CLOSED(m, n);
    const uint32_t h = code[0];
    if (h <= 1) return equalsTiny(m, n, h);
    if (mgcodeDimension(code) != n) return false;
    switch (mgcodeFormat(code)) {
    case MGCODE_COPY32: return equalsCopy<false>(m, n, code);
    case MGCODE_COPY16: return equalsCopy<true>(m, n, code);
    case 2:
    case 3: invalidMgcode(TO_COMPARE);
    default:
        DECODE[mgcodeFormat(code)](scratch, code, n);
        // A closed matrix is the unique form of its zone, so comparing the raw bounds decides
        // equality.
        return std::memcmp(m, scratch, sizeof(bound_t) * size_t(n) * n) == 0;
    }
}

bool mgcodeHasNoPositiveLowerBound(mgcode_t code)
{
    // Dimensions 0 and 1 have no clock besides the reference clock, and their header has no format
    // to dispatch on.
    if (code[0] < 2) return false;
    return ROW0[mgcodeFormat(code)](code, mgcodeDimension(code));
}

// m becomes the entrywise maximum of the two zones. The stored zone must have dimension n, which
// is not compared here. scratch is used just for minimal forms with constraints.
void convexUnionMgcode(bound_t* m, uint32_t n, mgcode_t code, bound_t* scratch)
{
    DBM_ENTRY("dbm::convexUnionMgcode");
    DBM_REQUIRE_CLOSED(m, n);
    if (n <= 1) return;
    const uint32_t format = mgcodeFormat(code);
    if (format == MGCODE_COPY32 || format == MGCODE_COPY16) {
        uint32_t e = 0;
        for (uint32_t i = 0; i < n; ++i) {
            bound_t* row = m + at(i, 0, n);
            for (uint32_t j = 0; j < n; ++j) {
                if (i == j) continue;
                const bound_t s =
                    format == MGCODE_COPY16 ? copyEntry<true>(code, e) : copyEntry<false>(code, e);
                ++e;
                // The larger of two bounds is the looser one. The maximum of two closed matrices
                // is closed again, so no closure follows.
                if (s > row[j]) row[j] = s;
            }
        }
        return;
    }
    // The initial zone includes every other, so the union is that zone and needs no decoding. The
    // format is tested first because a copy has no count.
    if (format >= MGCODE_BITS32 && mgcodeCount(code) == 0) {
        init(m, n);
        return;
    }
    // Implied bounds are missing from a minimal form, and taking the maximum over the stored ones
    // alone would leave the others too tight. An invalid format ends the process in this call.
    DECODE[format](scratch, code, n);
    convexUnion(m, scratch, n);
}

} // namespace dbm
