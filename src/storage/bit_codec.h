#pragma once

// The packed forms of discrete vectors (CompressIntStorage).
//
// A handle is a 64-bit value whose low two bits are its tag:
//
//   tag 0  null (the empty vector) or a pointer to the header word of a
//          block entry (entries are 8-byte aligned, so the tag bits are 0).
//   tag 1  uniform vector: bits 2-30 the count, bit 31 set when every
//          element is -1, clear when every element is 0.
//   tag 2  immediate fields: bits 2-3 the width code a (fields of 1 << a
//          bits), bits 4 .. 8-a the count, element i in the 1 << a bits from
//          bit (9 - a) + i * (1 << a). A count of 0 is the single-element
//          form (written with a = 3): one element in bits 6-31, read as a
//          signed 32-bit value shifted right by 6 for ints, as an unsigned
//          record index for pointers.
//   tag 3  as tag 2, the fields being record-index differences (pointers).
//
// Int fields hold the low bits of the two's-complement value and are read
// back sign-extended; pointer fields are unsigned.
//
// Block header word: bits 0-2 width code g (fields of 1 << g bits, g = 5
// plain 32-bit words), bit 3 long count (the count is the next word, bits
// 5-15 are 0), bit 4 delta coding (pointers; ignored for g = 5), bits 5-15
// the count (at most 2047), bits 16-31 the high hash bits. The data follow
// the header (and count word): ceil(count * (1 << g) / 32) words, fields
// packed from bit 0 upward, 32 >> g to a word, the last word zero-padded.

#include <cstddef>
#include <cstdint>

namespace storage {

using handle_t = uint64_t;

namespace codec {

inline constexpr handle_t TAG_MASK = 3;
inline constexpr handle_t TAG_BLOCK = 0;
inline constexpr handle_t TAG_UNIFORM = 1;
inline constexpr handle_t TAG_IMMEDIATE = 2;
inline constexpr handle_t TAG_DELTA = 3;

inline constexpr uint32_t UNIFORM_MAX_COUNT = 0x1fffffff;
inline constexpr uint32_t UNIFORM_MINUS_ONE = 0x80000000u;

// Largest count of an immediate (1-bit fields from bit 9 fill 32 bits).
inline constexpr uint32_t IMMEDIATE_MAX_COUNT = 23;
// Magnitude bits an int needs for the single-element form (26 signed bits)
// and the largest record index that form holds.
inline constexpr uint32_t SINGLE_INT_MAX_MAGNITUDE = 0x1ffffff;
inline constexpr uint32_t SINGLE_INDEX_MAX = 0x3fffff;
inline constexpr uint32_t SINGLE_FORM = 0xe;

inline constexpr uint32_t BLOCK_WIDTH_MASK = 7;
inline constexpr uint32_t BLOCK_LONG = 8;
inline constexpr uint32_t BLOCK_DELTA = 0x10;
inline constexpr uint32_t BLOCK_COUNT_SHIFT = 5;
inline constexpr uint32_t BLOCK_MAX_SHORT_COUNT = 2047;
inline constexpr uint32_t BLOCK_PLAIN = 5;

inline constexpr handle_t uniformHandle(uint32_t count, bool minusOne) noexcept
{
    return (handle_t(count) << 2) | (minusOne ? UNIFORM_MINUS_ONE : 0) | TAG_UNIFORM;
}

// The single-element form of an int: bits 6-31 of the 32-bit word, the
// word sign-extended to 64 bits.
inline constexpr handle_t singleIntHandle(int32_t v) noexcept
{
    const uint32_t word = (static_cast<uint32_t>(v) << 6) | SINGLE_FORM;
    return static_cast<handle_t>(static_cast<int64_t>(static_cast<int32_t>(word)));
}

inline constexpr handle_t singleIndexHandle(uint32_t index) noexcept
{
    return (handle_t(index) << 6) | SINGLE_FORM;
}

// The header of an immediate of count fields of width code a and a tag.
inline constexpr handle_t immediateHeader(uint32_t count, uint32_t a, handle_t tag) noexcept
{
    return (handle_t(count) << 4) | (handle_t(a) << 2) | tag;
}
inline constexpr uint32_t immediateFirstBit(uint32_t a) noexcept { return 9 - a; }

// Data words of a block of count fields with width code g.
inline constexpr size_t blockDataWords(uint32_t count, uint32_t g) noexcept
{
    return g >= BLOCK_PLAIN ? size_t(count) : (size_t(count) * (size_t(1) << g) + 31) / 32;
}

// Low 16 bits of a block header: the count field or the long flag, the
// flags and the width code.
inline constexpr uint32_t blockHeaderLow(uint32_t count, uint32_t flags, uint32_t g) noexcept
{
    return (count <= BLOCK_MAX_SHORT_COUNT ? count << BLOCK_COUNT_SHIFT : BLOCK_LONG) | flags | g;
}

// Block width code for int magnitude bits M (1-bit blocks are never used
// for ints).
inline constexpr uint32_t intBlockWidth(uint32_t magnitude) noexcept
{
    return magnitude <= 1       ? 1
           : magnitude <= 7     ? 2
           : magnitude <= 127   ? 3
           : magnitude < 0x8000 ? 4
                                : 5;
}

// Block width code for record indices (or differences) whose OR is x.
inline constexpr uint32_t indexBlockWidth(uint32_t x) noexcept
{
    return x <= 1 ? 0 : x <= 3 ? 1 : x <= 15 ? 2 : x <= 255 ? 3 : x < 0x10000 ? 4 : 5;
}

// A field of w bits (w < 32) read back as a signed value.
inline constexpr int32_t signExtend(uint32_t field, uint32_t w) noexcept
{
    const uint32_t sign = 1u << (w - 1);
    return static_cast<int32_t>(field & (sign - 1)) - static_cast<int32_t>(field & sign);
}

} // namespace codec
} // namespace storage
