/*
 * Implements the factory of the discrete storages and the storage that keeps vectors as plain
 * 32-bit words. The store methods first search the hash table for an equal entry and return its
 * handle; failing that, they fill a new allocator block and link it into the table. Ints, record
 * pointers (turned into indices) and masked elements all end up in one entry format, so the small
 * header helpers serve the unpacking and comparing methods alike. Those methods go straight from
 * the handle to the entry and never touch the table. Handle 0 stands for the empty vector and is
 * tested before a handle is followed.
 */
#include "storage/discrete_storage.h"

#include <cstring>

#include "base/hash.h"
#include "storage/discrete_entry.h"
#include "storage/selection.h"

namespace storage {

using detail::Selection;

// ---- DiscreteStorage --------------------------------------------------------

DiscreteStorage::DiscreteStorage(base::DataAllocator* allocator) : allocator(allocator) {}

DiscreteStorage::~DiscreteStorage() = default;

base::ref<DiscreteStorage> DiscreteStorage::create(base::DataAllocator* allocator,
                                                   uint8_t growthShift, int type)
{
    if (type == COMPRESS_INTEGERS) return new CompressIntStorage(allocator, growthShift);
    return new CopyIntStorage(allocator, growthShift);
}

const char* DiscreteStorage::getTypeName(int type) noexcept
{
    return type == COMPRESS_INTEGERS ? "Compress integers" : "Copy integers";
}

// ---- The hash table -----------------------------------------------------------

CopyIntStorage::CopyIntStorage(base::DataAllocator* allocator, uint8_t growthShift)
    : DiscreteStorage(allocator),
      shift(growthShift),
      buckets(base::newBucketArray(size_t(INITIAL_MASK) + 1))
{}

// Only the bucket array is freed here; the entries its cells point at are allocator memory.
CopyIntStorage::~CopyIntStorage() { base::deleteBucketArray(buckets); }

uint32_t* CopyIntStorage::newEntry(size_t words) { return allocator->allocate(words); }

// The header must be written before this call, because a growth triggered here already splits the
// new entry's bucket by the hash bits in its header.
handle_t CopyIntStorage::link(uint32_t* entry, uint32_t hash)
{
    void** cell = &buckets[bucketOf(hash, mask)];
    // The old chain head must be saved in the entry before the cell is overwritten, or the rest of
    // the chain would be lost.
    detail::setNextEntry(entry, *cell);
    *cell = entry;
    // A larger shift makes the table grow earlier: with mask 1023, shift 0 grows it at the 1,024th
    // entry and shift 1 at the 512th.
    if (++entries > (mask >> shift) && growth) {
        base::rehashBuckets(buckets, mask, SPLIT_SHIFT);
        // LARGEST_MASK has 26 bits, which is all a 32-bit hash has left above its low 6, so a
        // further doubling could not split a bucket. The chains just get longer from then on.
        growth = mask < LARGEST_MASK;
    }
    return detail::handleOf(entry);
}

void CopyIntStorage::clear()
{
    // The mask stays as it is, so a table that has grown keeps its size for the next vectors.
    entries = 0;
    std::memset(buckets, 0, (size_t(mask) + 1) * sizeof(void*));
}

// Equal vectors share one handle and no count of its users is kept, so one caller's release cannot
// tell whether others still hold it.
void CopyIntStorage::release(handle_t) {}

// ---- Plain vectors ----------------------------------------------------------------

namespace {

// With hash 0x12345678, 3 elements give 0x12340003, while 40,000 elements give 0x12348000 and
// leave the count to the next word.
inline uint32_t plainHeader(uint32_t count, uint32_t hash) noexcept
{
    return (hash & 0xffff0000u) |
           (count <= CopyIntStorage::MAX_SHORT_COUNT ? count : CopyIntStorage::LONG_FLAG);
}

inline bool plainIsLong(const uint32_t* p) noexcept
{
    return (p[0] & CopyIntStorage::LONG_FLAG) != 0;
}

inline uint32_t plainCount(const uint32_t* p) noexcept
{
    return plainIsLong(p) ? p[1] : p[0] & CopyIntStorage::MAX_SHORT_COUNT;
}

inline const uint32_t* plainData(const uint32_t* p) noexcept
{
    return p + (plainIsLong(p) ? 2 : 1);
}

// Copies count words; long vectors with a block copy.
inline void copyWords(uint32_t* dst, const uint32_t* src, uint32_t count) noexcept
{
    if (count > 179) {
        std::memcpy(dst, src, size_t(count) * sizeof(uint32_t));
    } else {
        for (uint32_t i = 0; i < count; ++i) dst[i] = src[i];
    }
}

} // namespace

// Looks up, or stores, the vector of count words that elem(i) gives. When
// the words are contiguous, words points at them.
template <class Elem>
handle_t CopyIntStorage::storeWords(uint32_t count, uint32_t hash, Elem elem, const uint32_t* words)
{
    // Started before the header is built, so that the bucket cell may already be on its way when
    // lookup reads it.
    prefetchBucket(hash);
    const uint32_t header = plainHeader(count, hash);
    const bool isLong = (header & CopyIntStorage::LONG_FLAG) != 0;
    const uint32_t* found = lookup(hash, [&](const uint32_t* p) {
        // One comparison of the header checks the high hash bits, the form and a short count
        // together. Only the long form needs its separate count checked, and this must precede
        // reading the data, which could otherwise run past a shorter entry.
        if (p[0] != header || (isLong && p[1] != count)) return false;
        const uint32_t* data = p + (isLong ? 2 : 1);
        if (words != nullptr)
            return std::memcmp(data, words, size_t(count) * sizeof(uint32_t)) == 0;
        for (uint32_t i = 0; i < count; ++i)
            if (data[i] != elem(i)) return false;
        return true;
    });
    // lookup returns the header word, whereas handleOf expects the start of the entry, two words
    // earlier.
    if (found != nullptr) return detail::handleOf(found - 2);

    // Two link words, the header and, in the long form, the count precede the data: 5 elements
    // take 8 words, 40,000 take 40,004.
    uint32_t* entry = newEntry(size_t(count) + (isLong ? 4 : 3));
    entry[2] = header;
    uint32_t* data = entry + 3;
    if (isLong) *data++ = count;
    if (words != nullptr) {
        copyWords(data, words, count);
    } else {
        for (uint32_t i = 0; i < count; ++i) data[i] = elem(i);
    }
    return link(entry, hash);
}

handle_t CopyIntStorage::storeInts(const int32_t* values, uint32_t count, uint32_t hash)
{
    if (count == 0) return 0;
    const auto* words = reinterpret_cast<const uint32_t*>(values);
    return storeWords(
        count, hash, [words](uint32_t i) { return words[i]; }, words);
}

handle_t CopyIntStorage::storePointers(const void* const* pointers, uint32_t count, uint32_t hash,
                                       const RecordArray& records)
{
    if (count == 0) return 0;
    // The indices exist nowhere as an array, so words is null and each is computed on demand, both
    // when comparing and when writing.
    return storeWords(
        count, hash, [&](uint32_t i) { return records.indexOf(pointers[i]); }, nullptr);
}

// Neither positions nor mask are stored: values 5, 0, 7 under mask 0b101 give the entry 5, 7, the
// same one storeInts makes for these two values with the same hash. The mask is therefore needed
// again to unpack.
handle_t CopyIntStorage::storeMasked(const int32_t* values, uint32_t n, const uint32_t* mask,
                                     uint32_t maskWords, uint32_t hash)
{
    prefetchBucket(hash);
    const Selection selection(mask, n, maskWords);
    const uint32_t count = selection.count();
    if (count == 0) return 0;
    const uint32_t header = plainHeader(count, hash);
    const bool isLong = (header & LONG_FLAG) != 0;
    const uint32_t* found = lookup(hash, [&](const uint32_t* p) {
        if (p[0] != header || (isLong && p[1] != count)) return false;
        const uint32_t* data = p + (isLong ? 2 : 1);
        uint32_t i = 0;
        // The cursor i runs through the packed data while position jumps through values. The first
        // difference stops forEach, whose false then means no match.
        return selection.forEach([&](uint32_t position) {
            return data[i++] == static_cast<uint32_t>(values[position]);
        });
    });
    if (found != nullptr) return detail::handleOf(found - 2);

    uint32_t* entry = newEntry(size_t(count) + (isLong ? 4 : 3));
    entry[2] = header;
    uint32_t* data = entry + 3;
    if (isLong) *data++ = count;
    selection.forEach([&](uint32_t position) {
        *data++ = static_cast<uint32_t>(values[position]);
        // Returning true keeps forEach going to the last selected element.
        return true;
    });
    return link(entry, hash);
}

uint32_t CopyIntStorage::unpackInts(int32_t* out, handle_t handle)
{
    if (handle == 0) return 0;
    const uint32_t* p = detail::pointerOf(handle);
    const uint32_t count = plainCount(p);
    copyWords(reinterpret_cast<uint32_t*>(out), plainData(p), count);
    return count;
}

uint32_t CopyIntStorage::unpackPointers(const void** out, handle_t handle,
                                        const RecordArray& records)
{
    if (handle == 0) return 0;
    const uint32_t* p = detail::pointerOf(handle);
    const uint32_t count = plainCount(p);
    const uint32_t* data = plainData(p);
    for (uint32_t i = 0; i < count; ++i) out[i] = records.at(data[i]);
    return count;
}

void CopyIntStorage::unpackRecordChains(const void** out, const RecordArray& records,
                                        handle_t handle)
{
    if (handle == 0) return;
    const uint32_t* p = detail::pointerOf(handle);
    const uint32_t count = plainCount(p);
    const uint32_t* data = plainData(p);
    // Chains are walked in stored order, so when two records share a key, the one reached last
    // stays in out. Each key must be a valid index into out.
    for (uint32_t i = 0; i < count; ++i) detail::walkChain(out, records, data[i]);
}

uint32_t CopyIntStorage::unpackMasked(int32_t* out, uint32_t n, handle_t handle,
                                      const uint32_t* mask)
{
    // Clearing first gives the unselected elements their 0 and also covers the null handle, for
    // which all n elements are 0.
    std::memset(out, 0, size_t(n) * sizeof(int32_t));
    if (handle == 0) return 0;
    const uint32_t* p = detail::pointerOf(handle);
    const uint32_t count = plainCount(p);
    const uint32_t* data = plainData(p);
    // No mask length is passed in, so the mask must have all the words n needs: 2 words for n =
    // 33.
    const Selection selection(mask, n, (n + 31) / 32);
    uint32_t i = 0;
    selection.forEach([&](uint32_t position) {
        // Keeps the read inside the entry when the mask selects more elements than were stored;
        // the remaining positions stay 0.
        if (i == count) return false;
        out[position] = static_cast<int32_t>(data[i++]);
        return true;
    });
    return count;
}

bool CopyIntStorage::equalInts(const int32_t* values, uint32_t count, handle_t handle)
{
    if (handle == 0) return count == 0;
    const uint32_t* p = detail::pointerOf(handle);
    // The count is compared first, so memcmp never reads beyond the stored data.
    return plainCount(p) == count &&
           std::memcmp(plainData(p), values, size_t(count) * sizeof(uint32_t)) == 0;
}

bool CopyIntStorage::equalPointers(const void* const* pointers, uint32_t count,
                                   const RecordArray& records, handle_t handle)
{
    if (handle == 0) return count == 0;
    const uint32_t* p = detail::pointerOf(handle);
    if (plainCount(p) != count) return false;
    const uint32_t* data = plainData(p);
    // Indices are compared, not addresses, so records must describe the same array layout as when
    // the vector was stored.
    for (uint32_t i = 0; i < count; ++i)
        if (data[i] != records.indexOf(pointers[i])) return false;
    return true;
}

bool CopyIntStorage::equalMasked(const int32_t* values, uint32_t n, handle_t handle,
                                 const uint32_t* mask, uint32_t maskWords)
{
    const Selection selection(mask, n, maskWords);
    const uint32_t count = selection.count();
    if (handle == 0) return count == 0;
    const uint32_t* p = detail::pointerOf(handle);
    // Equal counts keep i within the stored data in the loop below.
    if (plainCount(p) != count) return false;
    const uint32_t* data = plainData(p);
    uint32_t i = 0;
    return selection.forEach(
        [&](uint32_t position) { return data[i++] == static_cast<uint32_t>(values[position]); });
}

uint32_t CopyIntStorage::getLength(handle_t handle) const
{
    return handle == 0 ? 0 : plainCount(detail::pointerOf(handle));
}

} // namespace storage
