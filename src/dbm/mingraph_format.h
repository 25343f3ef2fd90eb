#pragma once

// Layout of a stored zone (the minimal-graph encoding): a sequence of 32-bit
// words starting with a header word.
//
// Header bits:  0-15 dimension n, 16 int16 values, 17 couple list (minimal
// forms only), 18 minimal graph, 19-20 couple width code w (indices of
// 4 << w bits), 21 long count (the count is the next word), 22-31 count.
// Bits 16-18 form the format code:
//   0 full copy without diagonal, int32    1 the same, int16
//   2, 3 invalid                           4 minimal, bit matrix, int32
//   5 minimal, bit matrix, int16           6 minimal, couple list, int32
//   7 minimal, couple list, int16
// A header n <= 1 is a zone of dimension 0 or 1 (one word); n | 0x60000 with
// n >= 2 is the initial zone (one word).
//
// Copy forms: the n(n-1) off-diagonal entries row-major after the header, as
// int32 or as packed int16 (earlier entry at the lower address, BOUND_INF
// stored as INT16_BOUND_INF, other values sign-extended when read).
// Minimal forms: after the header (and count word), one value per stored
// constraint in increasing matrix index (int32, or packed int16 padded with
// a zero int16 to whole words), then the positions: a bit matrix of
// ceil(n*n/32) words, or the couples (row index in the low 4 << w bits,
// column index above it), packed from bit 0 of each word, a fresh word when
// the next couple would not fit.

#include <cstdint>
#include <cstring>

#include "dbm/constraints.h"

namespace dbm {

// A stored zone: pointer to its header word.
using mgcode_t = const uint32_t*;

inline constexpr int32_t INT16_BOUND_INF = 32766;

inline constexpr uint32_t MGCODE_DIM_MASK = 0xffff;
inline constexpr uint32_t MGCODE_INT16 = 1u << 16;
inline constexpr uint32_t MGCODE_COUPLES = 1u << 17;
inline constexpr uint32_t MGCODE_MINIMAL = 1u << 18;
inline constexpr uint32_t MGCODE_WIDTH_SHIFT = 19;
inline constexpr uint32_t MGCODE_WIDTH_MASK = 3u << MGCODE_WIDTH_SHIFT;
inline constexpr uint32_t MGCODE_LONG_COUNT = 1u << 21;
inline constexpr uint32_t MGCODE_COUNT_SHIFT = 22;
inline constexpr uint32_t MGCODE_MAX_SHORT_COUNT = 1023;
inline constexpr uint32_t MGCODE_FORMAT_SHIFT = 16;

// Format codes (bits 16-18).
inline constexpr uint32_t MGCODE_COPY32 = 0;
inline constexpr uint32_t MGCODE_COPY16 = 1;
inline constexpr uint32_t MGCODE_BITS32 = 4;
inline constexpr uint32_t MGCODE_BITS16 = 5;
inline constexpr uint32_t MGCODE_COUPLES32 = 6;
inline constexpr uint32_t MGCODE_COUPLES16 = 7;

inline uint32_t mgcodeDimension(mgcode_t code) noexcept { return code[0] & MGCODE_DIM_MASK; }
inline uint32_t mgcodeFormat(mgcode_t code) noexcept
{
    return (code[0] >> MGCODE_FORMAT_SHIFT) & 7;
}
inline bool mgcodeIsInt16(mgcode_t code) noexcept { return (code[0] & MGCODE_INT16) != 0; }

// Minimal forms: number of stored constraints.
inline uint32_t mgcodeCount(mgcode_t code) noexcept
{
    return (code[0] & MGCODE_LONG_COUNT) ? code[1] : code[0] >> MGCODE_COUNT_SHIFT;
}
// Minimal forms: the first value word.
inline const uint32_t* mgcodeValues(mgcode_t code) noexcept
{
    return code + ((code[0] & MGCODE_LONG_COUNT) ? 2 : 1);
}
// Minimal forms: number of words taken by count values.
inline uint32_t mgcodeValueWords(uint32_t count, bool int16) noexcept
{
    return int16 ? (count + 1) / 2 : count;
}
// Minimal forms: the first position word (bit matrix or couples).
inline const uint32_t* mgcodePositions(mgcode_t code) noexcept
{
    return mgcodeValues(code) + mgcodeValueWords(mgcodeCount(code), mgcodeIsInt16(code));
}
// Couple forms: bits per index (4, 8 or 16).
inline uint32_t mgcodeIndexBits(mgcode_t code) noexcept
{
    return 4u << ((code[0] & MGCODE_WIDTH_MASK) >> MGCODE_WIDTH_SHIFT);
}
// The width code the writer uses for dimension n.
inline constexpr uint32_t mgcodeWidthCode(uint32_t n) noexcept
{
    return n <= 16 ? 0 : n <= 256 ? 1 : 2;
}
// Words of a bit matrix over n x n entries.
inline constexpr uint32_t mgcodeBitMatrixWords(uint32_t n) noexcept { return (n * n + 31) / 32; }
// Words of count couples with indices of indexBits bits each.
inline constexpr uint32_t mgcodeCoupleWords(uint32_t count, uint32_t indexBits) noexcept
{
    uint32_t perWord = 32 / (2 * indexBits);
    return (count + perWord - 1) / perWord;
}

// Packed int16 arrays: element k of the array that starts at words.
inline int32_t mgcodeReadInt16(const uint32_t* words, uint32_t k) noexcept
{
    int16_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(words) + 2 * static_cast<size_t>(k), sizeof v);
    return v;
}
inline void mgcodeWriteInt16(uint32_t* words, uint32_t k, int32_t v) noexcept
{
    int16_t s = static_cast<int16_t>(v);
    std::memcpy(reinterpret_cast<char*>(words) + 2 * static_cast<size_t>(k), &s, sizeof s);
}
// A stored int16 entry of a copy form as a raw bound.
inline bound_t mgcodeCopyInt16ToBound(int32_t v) noexcept
{
    return v == INT16_BOUND_INF ? BOUND_INF : v;
}

} // namespace dbm
