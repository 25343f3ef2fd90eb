// Relation of a matrix with a stored zone, read in place from each format.

#include "dbm/dbm.h"
#include "dbm/mingraph_format.h"

namespace dbm {

namespace {

// Copy forms: the stored off-diagonal entries in row-major order. Get(e)
// yields the e-th stored entry as a raw bound.
template <class Get>
zonerel_t relationToCopy(const bound_t* m, uint32_t dim, bound_t* decodeBuffer, bool* flag, Get get)
{
    if (decodeBuffer == nullptr) {
        uint32_t e = 0;
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                if (i == j) continue;
                if (m[static_cast<size_t>(i) * dim + j] > get(e++)) return DIFFERENT;
            }
        }
        return SUBSET;
    }
    *flag = true;
    // As relation(): settle the direction at the first difference, then look
    // only for a contradiction.
    uint32_t e = 0;
    int direction = 0; // 1: m looser (Superset), -1: m tighter (Subset)
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            if (i == j) continue;
            const bound_t a = m[static_cast<size_t>(i) * dim + j], b = get(e++);
            if (a == b) continue;
            if (direction == 0) {
                direction = a > b ? 1 : -1;
            } else if ((direction > 0) != (a > b)) {
                return DIFFERENT;
            }
        }
    }
    return direction == 0 ? EQUAL : direction > 0 ? SUPERSET : SUBSET;
}

// Minimal forms: visit(callback) calls callback(index, value) for the stored
// constraints in order and stops when it returns false. A subset test stops
// at the first stored bound that m is looser than. The exact relation
// (exact set) also looks on for a stored bound that m is tighter than:
// then neither zone includes the other, which settles the answer without
// decoding the stored zone. Stored bounds are tight in the stored zone, so
// m tighter on one means m cannot include it.
template <class Visit>
zonerel_t relationToMinimal(const bound_t* m, bool exact, bool* flag, Visit visit)
{
    bool tighter = false;
    bool looser = false;
    visit([&](size_t index, bound_t c) {
        const bound_t e = m[index];
        if (e > c) {
            looser = true;
            return exact && !tighter;
        }
        if (e < c) {
            tighter = true;
            return !looser;
        }
        return true;
    });
    *flag = tighter;
    return looser ? DIFFERENT : SUBSET;
}

// Stored values of a minimal form, int32 or sign-extended int16.
template <bool INT16>
inline bound_t minimalValue(const uint32_t* values, uint32_t k)
{
    if constexpr (INT16) {
        return mgcodeReadInt16(values, k);
    } else {
        return static_cast<bound_t>(values[k]);
    }
}

template <bool INT16>
zonerel_t relationToBitMatrix(const bound_t* m, uint32_t dim, mgcode_t code, bool exact, bool* flag)
{
    const uint32_t count = mgcodeCount(code);
    const uint32_t* values = mgcodeValues(code);
    const uint32_t* bits = values + mgcodeValueWords(count, INT16);
    return relationToMinimal(m, exact, flag, [&](auto&& callback) {
        uint32_t k = 0;
        const uint32_t words = mgcodeBitMatrixWords(dim);
        for (uint32_t w = 0; w < words && k < count; ++w) {
            for (uint32_t b = bits[w]; b != 0 && k < count; b &= b - 1) {
                const size_t index =
                    static_cast<size_t>(w) * 32 + static_cast<uint32_t>(__builtin_ctz(b));
                if (!callback(index, minimalValue<INT16>(values, k++))) return;
            }
        }
    });
}

template <bool INT16>
zonerel_t relationToCouples(const bound_t* m, uint32_t dim, mgcode_t code, bool exact, bool* flag)
{
    const uint32_t count = mgcodeCount(code);
    const uint32_t* values = mgcodeValues(code);
    const uint32_t* couples = values + mgcodeValueWords(count, INT16);
    const uint32_t indexBits = mgcodeIndexBits(code);
    const uint32_t coupleBits = 2 * indexBits;
    const uint32_t indexMask = indexBits >= 32 ? ~0u : (1u << indexBits) - 1;
    return relationToMinimal(m, exact, flag, [&](auto&& callback) {
        uint32_t word = 0, shift = 0;
        for (uint32_t k = 0; k < count; ++k) {
            if (shift + coupleBits > 32) {
                ++word;
                shift = 0;
            }
            const uint32_t couple = couples[word] >> shift;
            shift += coupleBits;
            const uint32_t i = couple & indexMask, j = (couple >> indexBits) & indexMask;
            if (!callback(static_cast<size_t>(i) * dim + j, minimalValue<INT16>(values, k))) return;
        }
    });
}

} // namespace

template <>
zonerel_t relationToMgcodeFormat<0>(const bound_t* m, uint32_t dim, mgcode_t code,
                                    bound_t* decodeBuffer, bool* flag)
{
    const uint32_t* stored = code + 1;
    return relationToCopy(m, dim, decodeBuffer, flag,
                          [stored](uint32_t e) { return static_cast<bound_t>(stored[e]); });
}

template <>
zonerel_t relationToMgcodeFormat<1>(const bound_t* m, uint32_t dim, mgcode_t code,
                                    bound_t* decodeBuffer, bool* flag)
{
    const uint32_t* stored = code + 1;
    return relationToCopy(m, dim, decodeBuffer, flag, [stored](uint32_t e) {
        return mgcodeCopyInt16ToBound(mgcodeReadInt16(stored, e));
    });
}

template <>
zonerel_t relationToMgcodeFormat<4>(const bound_t* m, uint32_t dim, mgcode_t code,
                                    bound_t* decodeBuffer, bool* flag)
{
    return relationToBitMatrix<false>(m, dim, code, decodeBuffer != nullptr, flag);
}

template <>
zonerel_t relationToMgcodeFormat<5>(const bound_t* m, uint32_t dim, mgcode_t code,
                                    bound_t* decodeBuffer, bool* flag)
{
    return relationToBitMatrix<true>(m, dim, code, decodeBuffer != nullptr, flag);
}

template <>
zonerel_t relationToMgcodeFormat<6>(const bound_t* m, uint32_t dim, mgcode_t code,
                                    bound_t* decodeBuffer, bool* flag)
{
    // The initial zone: includes every zone, tells nothing about tightness.
    if (mgcodeCount(code) == 0) return SUBSET;
    return relationToCouples<false>(m, dim, code, decodeBuffer != nullptr, flag);
}

template <>
zonerel_t relationToMgcodeFormat<7>(const bound_t* m, uint32_t dim, mgcode_t code,
                                    bound_t* decodeBuffer, bool* flag)
{
    return relationToCouples<true>(m, dim, code, decodeBuffer != nullptr, flag);
}

} // namespace dbm
