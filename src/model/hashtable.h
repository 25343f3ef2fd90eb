#pragma once

// Intrusive chained hash table. Every record begins with a HashEntry whose
// hash its owner computes and stores before inserting it; the table links
// and unlinks records but never allocates, copies or frees them. The bucket
// of a record is the high bits of its 32-bit hash, so hashes must spread
// over their high bits.

#include <cstddef>
#include <cstdint>

struct HashEntry {
    HashEntry* next = nullptr;
    uint32_t hash = 0;
};

class HashTable {
public:
    // 4096 buckets.
    HashTable() { init(12); }
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;
    ~HashTable();

    // 2^bits empty buckets; the records linked before are forgotten. bits
    // must lie in [0, 30]; otherwise std::bad_array_new_length is thrown and
    // the table is unchanged.
    void init(int32_t bits);

    // Links the record at the head of its chain; doubles the buckets when
    // the count exceeds twice their number.
    void insert(HashEntry* record)
    {
        HashEntry** bucket = buckets + bucketOf(record->hash);
        record->next = *bucket;
        *bucket = record;
        if (++count > limit) grow();
    }

    // Unlinks a record of the table and clears its next link. Throws Bug
    // when the record is not in its chain.
    void remove(HashEntry* record);

    // Head of the chain that holds the records of this hash (and of other
    // hashes sharing the bucket); follow next to the end.
    HashEntry* getChain(uint32_t hash) const noexcept { return buckets[bucketOf(hash)]; }
    // Starts loading the bucket of the hash, for a caller that walks its
    // chain after some other work.
    void prefetchChain(uint32_t hash) const noexcept
    {
        __builtin_prefetch(buckets + bucketOf(hash));
    }
    HashEntry* getBucket(size_t index) const noexcept { return buckets[index]; }
    size_t bucketOf(uint32_t hash) const noexcept
    {
        // A 64-bit shift, so that a table of one bucket (shift 32) is defined.
        return static_cast<size_t>(static_cast<uint64_t>(hash) >> shift);
    }

    // Empties every bucket; the records are left to their owners.
    void clearBuckets();
    // Detaches and returns the chain of bucket index (null when empty).
    HashEntry* takeBucket(size_t index);

    size_t getBucketCount() const noexcept { return bucketCount; }
    size_t getLimit() const noexcept { return limit; }
    int32_t getShift() const noexcept { return shift; }
    size_t size() const noexcept { return count; }

    // Walks the records bucket by bucket in increasing bucket order, each
    // chain from its head. The table must not change during the walk.
    class Iterator {
    public:
        explicit Iterator(const HashTable& table);
        // False when no record is left; otherwise the next record.
        bool next(HashEntry*& out);

    private:
        void skipEmpty();

        const HashTable* table;
        size_t nextBucket;
        size_t bucketCount;
        HashEntry* current;
    };

private:
    void grow();

    HashEntry** buckets = nullptr;
    size_t bucketCount = 0;
    size_t limit = 0;
    int32_t shift = 32;
    size_t count = 0;
};
