#pragma once

// Hash-consed stores of the discrete part of explored states: location
// vectors (as pointers into one array of records) and variable vectors
// (plain ints, or masked: only the elements a bit mask selects).
//
// Storing a vector equal to a stored one returns the same handle, so callers
// compare stored vectors by handle. Handles are 64-bit values; 0 is the
// empty vector. CopyIntStorage keeps every non-empty vector as a plain array
// of 32-bit words in allocator memory; CompressIntStorage packs each vector
// into as few bits as its values allow and keeps short vectors inside the
// handle itself (layouts in bit_codec.h).
//
// Stored vectors are never freed one by one; clear() forgets them all and
// the memory stays with the allocator until it is reset or destroyed. The
// caller supplies the hash of each vector: equal vectors must get equal
// hashes; the storage uses bits 6-31 (bucketOf).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/data_allocator.h"
#include "base/object.h"
#include "storage/bit_codec.h"

namespace storage {

// An array of equal records owned by the caller. Each record starts with an
// int32 key and holds, at linkOffset, a pointer to a further record of the
// array (null: none). Pointers into the array are stored as record indices.
struct RecordArray {
    const void* base;
    uint32_t recordSize; // bytes, non-zero
    uint32_t linkOffset; // bytes from the start of a record

    // Records of a power-of-two size take a shift instead of a division,
    // which stands out where every stored state converts its whole location
    // vector.
    uint32_t indexOf(const void* record) const noexcept
    {
        const size_t offset =
            static_cast<size_t>(static_cast<const char*>(record) - static_cast<const char*>(base));
        if ((recordSize & (recordSize - 1)) == 0)
            return static_cast<uint32_t>(offset >> __builtin_ctz(recordSize));
        return static_cast<uint32_t>(offset / recordSize);
    }
    const void* at(uint32_t index) const noexcept
    {
        return static_cast<const char*>(base) + size_t(index) * recordSize;
    }
    static int32_t keyOf(const void* record) noexcept
    {
        int32_t key;
        std::memcpy(&key, record, sizeof key);
        return key;
    }
    const void* linkOf(const void* record) const noexcept
    {
        const void* next;
        std::memcpy(&next, static_cast<const char*>(record) + linkOffset, sizeof next);
        return next;
    }
};

class DiscreteStorage : public base::Object {
public:
    enum Type : int { COPY_INTEGERS = 0, COMPRESS_INTEGERS = 1 };

    // Type 1 makes a CompressIntStorage, any other value a CopyIntStorage.
    static base::ref<DiscreteStorage> create(base::DataAllocator* allocator, uint8_t growthShift,
                                             int type);
    // "Copy integers" for 0, "Compress integers" for 1, other values as 0.
    static const char* getTypeName(int type) noexcept;

    explicit DiscreteStorage(base::DataAllocator* allocator);
    ~DiscreteStorage() override;

    // For every stored record index k: walks the chain from record k through
    // the records' links and sets out[key of r] = r for every record r on it.
    virtual void unpackRecordChains(const void** out, const RecordArray& records,
                                    handle_t handle) = 0;
    // Writes the stored records to out; returns their number.
    virtual uint32_t unpackPointers(const void** out, handle_t handle,
                                    const RecordArray& records) = 0;
    virtual handle_t storePointers(const void* const* pointers, uint32_t count, uint32_t hash,
                                   const RecordArray& records) = 0;
    virtual bool equalPointers(const void* const* pointers, uint32_t count,
                               const RecordArray& records, handle_t handle) = 0;

    // Writes the stored values to out; returns their number.
    virtual uint32_t unpackInts(int32_t* out, handle_t handle) = 0;
    virtual handle_t storeInts(const int32_t* values, uint32_t count, uint32_t hash) = 0;
    virtual bool equalInts(const int32_t* values, uint32_t count, handle_t handle) = 0;

    // Masked vectors: n elements and a mask of ceil(n / 32) words, bit i of
    // word i / 32 selecting element i. Only the selected elements are stored
    // (in increasing position); the others must be 0 and come back as 0.
    // Mask bits at or beyond n select nothing, and a mask of fewer words than
    // n needs selects nothing beyond its last word.
    //
    // Writes all n elements of out; returns the number of stored elements.
    virtual uint32_t unpackMasked(int32_t* out, uint32_t n, handle_t handle,
                                  const uint32_t* mask) = 0;
    virtual handle_t storeMasked(const int32_t* values, uint32_t n, const uint32_t* mask,
                                 uint32_t maskWords, uint32_t hash) = 0;
    virtual bool equalMasked(const int32_t* values, uint32_t n, handle_t handle,
                             const uint32_t* mask, uint32_t maskWords) = 0;

    // Starts loading where a vector of this hash is looked up, for a caller
    // that stores it after some other work.
    virtual void prefetch(uint32_t hash) const noexcept { static_cast<void>(hash); }

    // Forgets every stored vector (the memory stays with the allocator).
    virtual void clear() = 0;
    // Stored vectors are not freed one by one: does nothing.
    virtual void release(handle_t handle) = 0;
    // The number of stored elements (0 for the null handle).
    virtual uint32_t getLength(handle_t handle) const = 0;

    base::DataAllocator* getAllocator() const noexcept { return allocator.get(); }

protected:
    base::ref<base::DataAllocator> allocator;
};

// Plain 32-bit vectors in a hash table.
//
// Entry (allocator memory, 8-byte aligned): words 0-1 the next entry of the
// bucket chain, word 2 the header, word 3 the count in the long form, then
// the data. Header: bits 16-31 the high hash bits, bit 15 the long flag,
// bits 0-14 the count (at most 0x7fff; 0 in the long form). A handle points
// at the header word.
//
// The table starts with 1,024 buckets, so that a search of a few hundred
// states neither zeroes nor touches a large array, and doubles as it fills.
// A doubling splits each bucket by the next bit of its index, which it reads
// from the entry's header: so the index is the hash from bit 6 up, whose
// bits beyond the first 1,024 buckets are those the header keeps (bucketOf).
class CopyIntStorage : public DiscreteStorage {
public:
    static constexpr uint32_t INITIAL_MASK = 0x3ff;
    static constexpr uint32_t LARGEST_MASK = 0x3ffffff;
    static constexpr uint32_t LONG_FLAG = 0x8000;
    static constexpr uint32_t MAX_SHORT_COUNT = 0x7fff;

    CopyIntStorage(base::DataAllocator* allocator, uint8_t growthShift);
    ~CopyIntStorage() override;

    void unpackRecordChains(const void** out, const RecordArray& records, handle_t handle) override;
    uint32_t unpackPointers(const void** out, handle_t handle, const RecordArray& records) override;
    handle_t storePointers(const void* const* pointers, uint32_t count, uint32_t hash,
                           const RecordArray& records) override;
    bool equalPointers(const void* const* pointers, uint32_t count, const RecordArray& records,
                       handle_t handle) override;

    uint32_t unpackInts(int32_t* out, handle_t handle) override;
    handle_t storeInts(const int32_t* values, uint32_t count, uint32_t hash) override;
    bool equalInts(const int32_t* values, uint32_t count, handle_t handle) override;

    uint32_t unpackMasked(int32_t* out, uint32_t n, handle_t handle, const uint32_t* mask) override;
    handle_t storeMasked(const int32_t* values, uint32_t n, const uint32_t* mask,
                         uint32_t maskWords, uint32_t hash) override;
    bool equalMasked(const int32_t* values, uint32_t n, handle_t handle, const uint32_t* mask,
                     uint32_t maskWords) override;

    void prefetch(uint32_t hash) const noexcept override { prefetchBucket(hash); }
    void clear() override;
    void release(handle_t handle) override;
    uint32_t getLength(handle_t handle) const override;

    // Table figures (statistics and tests).
    uint64_t size() const noexcept { return entries; }
    uint32_t bucketMask() const noexcept { return mask; }
    bool isGrowing() const noexcept { return growth; }

    // The bucket of a hash under a mask of at least INITIAL_MASK.
    static uint32_t bucketOf(uint32_t hash, uint32_t mask) noexcept
    {
        return (hash >> SPLIT_SHIFT) & mask;
    }

protected:
    // Index bit k is the hash's bit k + SPLIT_SHIFT: from the first split
    // (k = 10) on, one of the header's hash bits 16-31.
    static constexpr uint32_t SPLIT_SHIFT = 6;

    // The first entry of the hash's bucket for which match(header word)
    // holds, as a pointer to its header word; null when none does.
    template <class Match>
    const uint32_t* lookup(uint32_t hash, Match match) const;
    // Starts loading the hash's bucket cell while the caller packs.
    void prefetchBucket(uint32_t hash) const noexcept
    {
        __builtin_prefetch(&buckets[bucketOf(hash, mask)]);
    }
    // A block of words from the allocator for a new entry; the caller writes
    // the header (word 2) and the data, then calls link.
    uint32_t* newEntry(size_t words);
    // Links a filled entry at the head of its bucket and grows the table
    // when it got too full. Returns the handle (the header word).
    handle_t link(uint32_t* entry, uint32_t hash);

private:
    template <class Elem>
    handle_t storeWords(uint32_t count, uint32_t hash, Elem elem, const uint32_t* words);

    uint64_t entries = 0;
    uint32_t mask = INITIAL_MASK;
    uint8_t shift;
    bool growth = true;
    void** buckets;
};

// Packed vectors: the handle forms and block layouts of bit_codec.h.
class CompressIntStorage : public CopyIntStorage {
public:
    CompressIntStorage(base::DataAllocator* allocator, uint8_t growthShift);
    ~CompressIntStorage() override;

    void unpackRecordChains(const void** out, const RecordArray& records, handle_t handle) override;
    uint32_t unpackPointers(const void** out, handle_t handle, const RecordArray& records) override;
    handle_t storePointers(const void* const* pointers, uint32_t count, uint32_t hash,
                           const RecordArray& records) override;
    bool equalPointers(const void* const* pointers, uint32_t count, const RecordArray& records,
                       handle_t handle) override;

    uint32_t unpackInts(int32_t* out, handle_t handle) override;
    handle_t storeInts(const int32_t* values, uint32_t count, uint32_t hash) override;
    bool equalInts(const int32_t* values, uint32_t count, handle_t handle) override;

    uint32_t unpackMasked(int32_t* out, uint32_t n, handle_t handle, const uint32_t* mask) override;
    handle_t storeMasked(const int32_t* values, uint32_t n, const uint32_t* mask,
                         uint32_t maskWords, uint32_t hash) override;
    bool equalMasked(const int32_t* values, uint32_t n, handle_t handle, const uint32_t* mask,
                     uint32_t maskWords) override;

    uint32_t getLength(handle_t handle) const override;

private:
    struct Scan {
        uint32_t orBits;
        uint32_t andBits;
        uint32_t magnitude;
    };
    // The int forms for count elements (the selected ones of a masked vector)
    // whose OR, AND and magnitude bits are given.
    handle_t storeScanned(const int32_t* elements, uint32_t count, Scan scan, uint32_t hash);
    // Looks up or stores a block of count fields of width code g; the fields
    // are taken from packBuffer, already packed.
    handle_t storeBlock(uint32_t count, uint32_t lowHeader, uint32_t hash);

    // Reused scratch space: packed block data, selected elements, decoded
    // record indices.
    std::vector<uint32_t> packBuffer;
    std::vector<int32_t> selected;
    std::vector<uint32_t> indices;
};

template <class Match>
const uint32_t* CopyIntStorage::lookup(uint32_t hash, Match match) const
{
    const void* entry = buckets[bucketOf(hash, mask)];
    while (entry != nullptr) {
        const uint32_t* words = static_cast<const uint32_t*>(entry);
        if (match(words + 2)) return words + 2;
        std::memcpy(&entry, words, sizeof entry);
    }
    return nullptr;
}

} // namespace storage
