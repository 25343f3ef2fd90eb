/*
 * Turns vectors of ints, or of pointers held as record indices, into 64-bit handles and reads them
 * back. A store call scans its elements for the bits they need and, where a vector is small or
 * uniform enough, builds the handle from the elements alone. Otherwise the fields are packed into
 * packBuffer, and storeBlock looks for an identical entry by hash before it adds one. Reading,
 * comparing and unpacking go through forEachElement, which decodes each form in element order. A
 * handle does not say whether it holds ints or indices, so the caller must read it as the kind it
 * stored. Store calls overwrite shared member buffers and so must not overlap on one object.
 */
#include <algorithm>
#include <cstring>

#include "storage/bit_codec.h"
#include "storage/discrete_entry.h"
#include "storage/discrete_storage.h"
#include "storage/selection.h"

namespace storage {

using namespace codec;
using detail::pointerOf;
using detail::Selection;
using detail::SelectionCursor;

namespace {

// ---- Reading the packed forms -------------------------------------------------

struct BlockView {
    uint32_t g;
    uint32_t count;
    bool delta;
    // First word of packed fields, past the header and, in a long block, past the count word.
    const uint32_t* data;
};

// p must point at the header word, not at the start of the entry, which lies two words earlier.
inline BlockView blockView(const uint32_t* p) noexcept
{
    const uint32_t header = p[0];
    const bool isLong = (header & BLOCK_LONG) != 0;
    return {header & BLOCK_WIDTH_MASK,
            isLong ? p[1] : (header >> BLOCK_COUNT_SHIFT) & BLOCK_MAX_SHORT_COUNT,
            (header & BLOCK_DELTA) != 0, p + (isLong ? 2 : 1)};
}

// The count field shrinks by one bit for each step of a, from 5 bits at a = 0 to 2 bits at a = 3,
// because wider fields leave room for fewer elements. A result of 0 marks the single-element form,
// not an empty vector.
inline uint32_t immediateCount(uint32_t word) noexcept
{
    const uint32_t a = (word >> 2) & 3;
    return (word >> 4) & ((1u << (5 - a)) - 1);
}

// Calls f(i, value) for the elements of a handle in order until f returns
// false; returns false when it was stopped. Int values come sign-extended
// (as uint32_t); pointer values are record indices, delta fields summed up.
template <bool POINTERS, class F>
bool forEachElement(handle_t handle, F f)
{
    if (handle == 0) return true;
    // Inline forms live wholly in the low 32 bits. The upper half of a negative single int is only
    // sign extension and can be dropped.
    const uint32_t word = static_cast<uint32_t>(handle);
    switch (handle & TAG_MASK) {
    case TAG_UNIFORM: {
        const uint32_t n = (word >> 2) & UNIFORM_MAX_COUNT;
        // Record vectors are never stored uniform; read as record 0.
        const uint32_t v = (!POINTERS && (word & UNIFORM_MINUS_ONE)) ? ~0u : 0u;
        for (uint32_t i = 0; i < n; ++i)
            if (!f(i, v)) return false;
        return true;
    }
    case TAG_IMMEDIATE:
    case TAG_DELTA: {
        const uint32_t count = immediateCount(word);
        if (count == 0) {
            // The arithmetic shift drops the six form bits and restores the sign: -2 is stored as
            // -128 + 14 = -114, and -114 >> 6 gives -2 again.
            const uint32_t v =
                POINTERS ? word >> 6 : static_cast<uint32_t>(static_cast<int32_t>(word) >> 6);
            return f(0, v);
        }
        const uint32_t a = (word >> 2) & 3;
        const uint32_t w = 1u << a;
        const uint32_t fieldMask = (1u << w) - 1;
        const bool delta = POINTERS && (handle & TAG_MASK) == TAG_DELTA;
        uint32_t position = immediateFirstBit(a);
        uint32_t running = 0;
        for (uint32_t i = 0; i < count; ++i, position += w) {
            const uint32_t field = (word >> position) & fieldMask;
            uint32_t v;
            if constexpr (POINTERS) {
                // The first field is the first index itself, since the sum starts at 0: fields 3,
                // 3, 3 read back as indices 3, 6, 9.
                v = delta ? (running += field) : field;
            } else {
                v = static_cast<uint32_t>(signExtend(field, w));
            }
            if (!f(i, v)) return false;
        }
        return true;
    }
    default: {
        const BlockView b = blockView(pointerOf(handle));
        // Plain words are returned as they are, even if the header carries the delta flag, because
        // storePointers writes absolute indices at this width.
        if (b.g >= BLOCK_PLAIN) {
            for (uint32_t i = 0; i < b.count; ++i)
                if (!f(i, b.data[i])) return false;
            return true;
        }
        const uint32_t w = 1u << b.g;
        const uint32_t perWordShift = 5 - b.g;
        const uint32_t fieldMask = w == 32 ? ~0u : (1u << w) - 1;
        const bool delta = POINTERS && b.delta;
        uint32_t running = 0;
        for (uint32_t i = 0; i < b.count; ++i) {
            // With g = 2 a word holds 8 fields of 4 bits, so element 9 is in word 9 >> 3 = 1 at
            // shift (9 & 7) << 2 = 4.
            const uint32_t shiftBits = (i & ((1u << perWordShift) - 1)) << b.g;
            const uint32_t field = (b.data[i >> perWordShift] >> shiftBits) & fieldMask;
            uint32_t v;
            if constexpr (POINTERS) {
                v = delta ? (running += field) : field;
            } else {
                v = static_cast<uint32_t>(signExtend(field, w));
            }
            if (!f(i, v)) return false;
        }
        return true;
    }
    }
}

// Needs no element kind, as the count sits in the same place for ints and pointers. Null gives 0,
// and an immediate count of 0 gives 1.
uint32_t packedLength(handle_t handle) noexcept
{
    if (handle == 0) return 0;
    const uint32_t word = static_cast<uint32_t>(handle);
    switch (handle & TAG_MASK) {
    case TAG_UNIFORM: return (word >> 2) & UNIFORM_MAX_COUNT;
    case TAG_IMMEDIATE:
    case TAG_DELTA: {
        const uint32_t count = immediateCount(word);
        return count == 0 ? 1 : count;
    }
    default: return blockView(pointerOf(handle)).count;
    }
}

// ---- Writing them ----------------------------------------------------------------

// An immediate of count fields of width code a; field(i) gives the bits.
template <class Field>
inline handle_t packImmediate(uint32_t count, uint32_t a, handle_t tag, Field field) noexcept
{
    const uint32_t w = 1u << a;
    const uint32_t fieldMask = (1u << w) - 1;
    uint32_t word = static_cast<uint32_t>(immediateHeader(count, a, tag));
    uint32_t position = immediateFirstBit(a);
    // The mask cuts the sign bits off negative ints, which would otherwise overwrite the fields
    // above. For {5, -3, 0} with a = 2 the header is 58 and the fields 5, 13, 0 start at bit 7,
    // giving 58 + 640 + 26624 = 27322.
    for (uint32_t i = 0; i < count; ++i, position += w) word |= (field(i) & fieldMask) << position;
    return word;
}

// Packs count fields of width code g into buffer (resized and zeroed).
template <class Field>
inline void packBlock(std::vector<uint32_t>& buffer, uint32_t count, uint32_t g, Field field)
{
    const size_t words = blockDataWords(count, g);
    buffer.assign(words, 0);
    uint32_t* data = buffer.data();
    if (g >= BLOCK_PLAIN) {
        for (uint32_t i = 0; i < count; ++i) data[i] = field(i);
        return;
    }
    const uint32_t w = 1u << g;
    const uint32_t perWordShift = 5 - g;
    const uint32_t fieldMask = w == 32 ? ~0u : (1u << w) - 1;
    // A word at a time in a register: or-ing each field into memory made
    // every field wait for the store of the one before.
    const uint32_t perWord = 1u << perWordShift;
    for (uint32_t first = 0; first < count; first += perWord) {
        const uint32_t end = std::min(count, first + perWord);
        uint32_t word = 0;
        // Bits past the last field stay 0. storeBlock compares whole words, so stray bits there
        // would keep equal vectors from matching.
        for (uint32_t i = first; i < end; ++i) word |= (field(i) & fieldMask) << ((i - first) << g);
        data[first >> perWordShift] = word;
    }
}

// OR, AND and magnitude bits (v ^ (v >> 31)), four elements at a time.
struct IntScan {
    uint32_t orBits;
    uint32_t andBits;
    // For each value v ^ (v >> 31) is v when v >= 0 and -v - 1 when negative, so 7 and -8 both
    // give 7 and fit the same 4-bit signed field. The OR over a vector is enough to choose a width
    // that holds every element.
    uint32_t magnitude;
};

// Four separate accumulators keep the steps of one round independent of each other. For n = 0
// andBits would stay all ones; the callers return before that case.
inline IntScan scanInts(const int32_t* v, uint32_t n) noexcept
{
    uint32_t o0 = 0, o1 = 0, o2 = 0, o3 = 0;
    uint32_t a0 = ~0u, a1 = ~0u, a2 = ~0u, a3 = ~0u;
    uint32_t m0 = 0, m1 = 0, m2 = 0, m3 = 0;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t x0 = static_cast<uint32_t>(v[i]), x1 = static_cast<uint32_t>(v[i + 1]);
        const uint32_t x2 = static_cast<uint32_t>(v[i + 2]), x3 = static_cast<uint32_t>(v[i + 3]);
        o0 |= x0, o1 |= x1, o2 |= x2, o3 |= x3;
        a0 &= x0, a1 &= x1, a2 &= x2, a3 &= x3;
        m0 |= static_cast<uint32_t>(v[i] ^ (v[i] >> 31));
        m1 |= static_cast<uint32_t>(v[i + 1] ^ (v[i + 1] >> 31));
        m2 |= static_cast<uint32_t>(v[i + 2] ^ (v[i + 2] >> 31));
        m3 |= static_cast<uint32_t>(v[i + 3] ^ (v[i + 3] >> 31));
    }
    for (; i < n; ++i) {
        const uint32_t x = static_cast<uint32_t>(v[i]);
        o0 |= x;
        a0 &= x;
        m0 |= static_cast<uint32_t>(v[i] ^ (v[i] >> 31));
    }
    return {o0 | o1 | o2 | o3, a0 & a1 & a2 & a3, m0 | m1 | m2 | m3};
}

} // namespace

// ---- CompressIntStorage ----------------------------------------------------------

CompressIntStorage::CompressIntStorage(base::DataAllocator* allocator, uint8_t growthShift)
    : CopyIntStorage(allocator, growthShift)
{}

CompressIntStorage::~CompressIntStorage() = default;

// packBuffer must already hold the data words for this count and header. Returns the handle of an
// equal entry if there is one, otherwise that of a new entry.
handle_t CompressIntStorage::storeBlock(uint32_t count, uint32_t lowHeader, uint32_t hash)
{
    // With the high hash bits in the header, one word comparison also checks width, delta flag and
    // short count before the data are compared. A long header has no count, hence the separate
    // check of p[1].
    const uint32_t header = (hash & 0xffff0000u) | lowHeader;
    const bool isLong = (header & BLOCK_LONG) != 0;
    const size_t words = packBuffer.size();
    const uint32_t* packed = packBuffer.data();
    const uint32_t* found = lookup(hash, [&](const uint32_t* p) {
        return p[0] == header && (!isLong || p[1] == count) &&
               std::memcmp(p + (isLong ? 2 : 1), packed, words * sizeof(uint32_t)) == 0;
    });
    if (found != nullptr) return detail::handleOf(found - 2);

    // Two words come before the header, then the optional count word, then the data: 3 or 4 words
    // beyond the packed fields.
    uint32_t* entry = newEntry(words + (isLong ? 4 : 3));
    entry[2] = header;
    uint32_t* data = entry + 3;
    if (isLong) *data++ = count;
    if (words != 0) std::memcpy(data, packed, words * sizeof(uint32_t));
    return link(entry, hash);
}

// The order of the tests fixes the form, so the same elements with the same scan get the same one.
// The scan may cover more than the elements, which can only make fields wider, never too narrow.
handle_t CompressIntStorage::storeScanned(const int32_t* elements, uint32_t count, Scan scan,
                                          uint32_t hash)
{
    const uint32_t magnitude = scan.magnitude;
    // Zero magnitude means that each element is 0 or -1; equal AND and OR mean that they are all
    // the same. A mix such as {0, -1} has AND 0 and OR all ones and goes on to the packed forms.
    if (magnitude == 0 && scan.andBits == scan.orBits && count <= UNIFORM_MAX_COUNT)
        return uniformHandle(count, (scan.orBits & UNIFORM_MINUS_ONE) != 0);

    if (count <= IMMEDIATE_MAX_COUNT) {
        if (count == 1 && magnitude <= SINGLE_INT_MAX_MAGNITUDE)
            return singleIntHandle(elements[0]);
        if (magnitude <= 127) {
            // 4 stands for "does not fit". The limits follow from 32 bits less the header: 23
            // fields of 1 bit, 12 of 2, 6 of 4 or 3 of 8. The narrowest width is tried first.
            uint32_t a = 4;
            if (magnitude == 0) {
                a = 0;
            } else if (count <= 12 && magnitude <= 1) {
                a = 1;
            } else if (count <= 6 && magnitude <= 7) {
                a = 2;
            } else if (count <= 3) {
                a = 3;
            }
            if (a < 4) {
                return packImmediate(count, a, TAG_IMMEDIATE, [elements](uint32_t i) {
                    return static_cast<uint32_t>(elements[i]);
                });
            }
        }
    }

    const uint32_t g = intBlockWidth(magnitude);
    packBlock(packBuffer, count, g,
              [elements](uint32_t i) { return static_cast<uint32_t>(elements[i]); });
    return storeBlock(count, blockHeaderLow(count, 0, g), hash);
}

handle_t CompressIntStorage::storeInts(const int32_t* values, uint32_t count, uint32_t hash)
{
    if (count == 0) return 0;
    prefetchBucket(hash);
    const IntScan s = scanInts(values, count);
    return storeScanned(values, count, {s.orBits, s.andBits, s.magnitude}, hash);
}

// With unselected elements at 0, the handle can differ from the one storeInts gives for the same
// selected elements: {-1, -1, 0} with the first two selected becomes 1-bit fields, while storeInts
// of {-1, -1} gives a uniform handle. Compare handles only between vectors stored the same way.
handle_t CompressIntStorage::storeMasked(const int32_t* values, uint32_t n, const uint32_t* mask,
                                         uint32_t maskWords, uint32_t hash)
{
    const Selection selection(mask, n, maskWords);
    const uint32_t count = selection.count();
    if (count == 0) return 0;
    prefetchBucket(hash);
    // The form follows the whole vector, whose unselected elements are 0.
    const IntScan s = scanInts(values, n);
    selected.resize(count);
    int32_t* out = selected.data();
    selection.forEach([&](uint32_t position) {
        *out++ = values[position];
        return true;
    });
    return storeScanned(selected.data(), count, {s.orBits, s.andBits, s.magnitude}, hash);
}

handle_t CompressIntStorage::storePointers(const void* const* pointers, uint32_t count,
                                           uint32_t hash, const RecordArray& records)
{
    if (count == 0) return 0;
    prefetchBucket(hash);
    indices.resize(count);
    uint32_t* idx = indices.data();
    uint32_t absBits = 0, deltaBits = 0, previous = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t k = records.indexOf(pointers[i]);
        idx[i] = k;
        absBits |= k;
        // Unsigned subtraction wraps when indices descend, which sets high bits and so normally
        // rules the delta form out.
        deltaBits |= k - previous;
        previous = k;
    }
    // A tie keeps absolute indices. For 3, 6, 9 the indices OR to 15 and the differences 3, 3, 3
    // to 3, so delta coding needs 2 bits a field instead of 4. A single element always ties, as
    // its difference is the index itself.
    const bool delta = absBits > deltaBits;

    if (count <= IMMEDIATE_MAX_COUNT) {
        const uint32_t x = delta ? deltaBits : absBits;
        uint32_t a = 4;
        if (!delta && count == 1 && absBits <= SINGLE_INDEX_MAX) return singleIndexHandle(idx[0]);
        if (x <= 255) {
            if (x <= 1) {
                a = 0;
            } else if (count <= 12 && x <= 3) {
                a = 1;
            } else if (count <= 6 && x <= 15) {
                a = 2;
            } else if (count <= 3) {
                a = 3;
            }
        }
        if (a < 4) {
            if (delta) {
                return packImmediate(count, a, TAG_DELTA, [idx](uint32_t i) {
                    return i == 0 ? idx[0] : idx[i] - idx[i - 1];
                });
            }
            return packImmediate(count, a, TAG_IMMEDIATE, [idx](uint32_t i) { return idx[i]; });
        }
    }

    uint32_t g;
    uint32_t flags = 0;
    // Only an index above SINGLE_INDEX_MAX gets here with a count of 1.
    if (count == 1) {
        g = BLOCK_PLAIN;
    } else {
        g = indexBlockWidth(delta ? deltaBits : absBits);
        if (delta) flags = BLOCK_DELTA;
    }
    // At plain width differences would save nothing, so absolute indices are written; the flag
    // stays in the header and readers ignore it.
    if (flags != 0 && g < BLOCK_PLAIN) {
        packBlock(packBuffer, count, g,
                  [idx](uint32_t i) { return i == 0 ? idx[0] : idx[i] - idx[i - 1]; });
    } else {
        packBlock(packBuffer, count, g, [idx](uint32_t i) { return idx[i]; });
    }
    return storeBlock(count, blockHeaderLow(count, flags, g), hash);
}

// out needs room for getLength(handle) elements; a null handle writes nothing and returns 0.
uint32_t CompressIntStorage::unpackInts(int32_t* out, handle_t handle)
{
    const uint32_t count = packedLength(handle);
    forEachElement<false>(handle, [out](uint32_t i, uint32_t v) {
        out[i] = static_cast<int32_t>(v);
        return true;
    });
    return count;
}

uint32_t CompressIntStorage::unpackPointers(const void** out, handle_t handle,
                                            const RecordArray& records)
{
    const uint32_t count = packedLength(handle);
    forEachElement<true>(handle, [&](uint32_t i, uint32_t index) {
        out[i] = records.at(index);
        return true;
    });
    return count;
}

// walkChain receives the record index but not the element's position, so where results land in out
// does not follow from the order in the vector.
void CompressIntStorage::unpackRecordChains(const void** out, const RecordArray& records,
                                            handle_t handle)
{
    forEachElement<true>(handle, [&](uint32_t, uint32_t index) {
        detail::walkChain(out, records, index);
        return true;
    });
}

// Unselected positions end up 0, as do selected ones beyond the end of the vector. Decoding stops
// once the mask is used up, yet the result is the full stored length, not the number of elements
// written.
uint32_t CompressIntStorage::unpackMasked(int32_t* out, uint32_t n, handle_t handle,
                                          const uint32_t* mask)
{
    std::memset(out, 0, size_t(n) * sizeof(int32_t));
    const uint32_t count = packedLength(handle);
    const Selection selection(mask, n, (n + 31) / 32);
    SelectionCursor cursor(selection);
    forEachElement<false>(handle, [&](uint32_t, uint32_t v) {
        uint32_t position;
        if (!cursor.next(position)) return false;
        out[position] = static_cast<int32_t>(v);
        return true;
    });
    return count;
}

// Checking the length first keeps values[i] within count. Elements are compared decoded, so the
// form of the handle does not matter, and a null handle equals a count of 0.
bool CompressIntStorage::equalInts(const int32_t* values, uint32_t count, handle_t handle)
{
    if (packedLength(handle) != count) return false;
    return forEachElement<false>(
        handle, [values](uint32_t i, uint32_t v) { return static_cast<uint32_t>(values[i]) == v; });
}

bool CompressIntStorage::equalPointers(const void* const* pointers, uint32_t count,
                                       const RecordArray& records, handle_t handle)
{
    if (packedLength(handle) != count) return false;
    return forEachElement<true>(
        handle, [&](uint32_t i, uint32_t index) { return records.indexOf(pointers[i]) == index; });
}

// The mask must select as many positions as the vector has elements; the cursor then pairs each
// stored element with the next selected position, and the first mismatch ends the walk.
bool CompressIntStorage::equalMasked(const int32_t* values, uint32_t n, handle_t handle,
                                     const uint32_t* mask, uint32_t maskWords)
{
    const Selection selection(mask, n, maskWords);
    if (packedLength(handle) != selection.count()) return false;
    SelectionCursor cursor(selection);
    return forEachElement<false>(handle, [&](uint32_t, uint32_t v) {
        uint32_t position;
        return cursor.next(position) && static_cast<uint32_t>(values[position]) == v;
    });
}

uint32_t CompressIntStorage::getLength(handle_t handle) const { return packedLength(handle); }

} // namespace storage
