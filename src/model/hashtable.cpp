/*
 * Maintains the bucket array behind the intrusive table. Bucket count, limit and shift always
 * change together, because insert grows the table by limit and bucketOf picks the bucket by shift.
 * Records are only relinked, so their stored hash must stay as it was at insertion.
 */
#include "model/hashtable.h"

#include <new>

#include "base/exceptions.h"
#include "base/hash.h"

HashTable::~HashTable() { base::deleteBucketArray(buckets); }

void HashTable::init(int32_t bits)
{
    if (bits < 0 || bits > 30) throw std::bad_array_new_length();
    const size_t n = size_t{1} << bits;
    // Allocated before the old array is released, so a throwing allocation leaves the table
    // intact. With bits = 12 there are 4096 buckets, limit 8192 and shift 20.
    HashEntry** fresh = base::newBucketArray<HashEntry>(n);
    base::deleteBucketArray(buckets);
    buckets = fresh;
    bucketCount = n;
    limit = 2 * n;
    shift = 32 - bits;
    count = 0;
}

void HashTable::remove(HashEntry* record)
{
    // Walking the links rather than the records lets the head be unlinked like any other.
    HashEntry** link = buckets + bucketOf(record->hash);
    while (*link != record) {
        if (*link == nullptr) throw Bug("HashTable::remove of a record that is not in the table");
        link = &(*link)->next;
    }
    *link = record->next;
    record->next = nullptr;
    --count;
}

void HashTable::clearBuckets()
{
    for (size_t i = 0; i < bucketCount; ++i) buckets[i] = nullptr;
    count = 0;
}

HashEntry* HashTable::takeBucket(size_t index)
{
    HashEntry* head = buckets[index];
    buckets[index] = nullptr;
    for (HashEntry* e = head; e != nullptr; e = e->next) --count;
    return head;
}

// Bucket k splits into 2k and 2k + 1, chosen by the next lower hash bit. From shift 20 to 19, hash
// 0x12380000 moves from bucket 0x123 to 0x247.
void HashTable::grow()
{
    // A one-bit shift is the last doubling a 32-bit hash can take.
    if (shift <= 1) return;
    const size_t oldCount = bucketCount;
    HashEntry** fresh = base::newBucketArray<HashEntry>(2 * oldCount);
    const int32_t newShift = shift - 1;
    const uint32_t bit = 1u << newShift;
    for (size_t k = 0; k < oldCount; ++k) {
        HashEntry* e = buckets[k];
        while (e != nullptr) {
            // Saved first, because relinking overwrites next.
            HashEntry* following = e->next;
            HashEntry** bucket = fresh + 2 * k + ((e->hash & bit) != 0 ? 1 : 0);
            e->next = *bucket;
            *bucket = e;
            e = following;
        }
    }
    base::deleteBucketArray(buckets);
    buckets = fresh;
    bucketCount = 2 * oldCount;
    limit = 2 * bucketCount;
    shift = newShift;
}

HashTable::Iterator::Iterator(const HashTable& table)
    : table(&table), nextBucket(0), bucketCount(table.bucketCount), current(nullptr)
{
    skipEmpty();
}

void HashTable::Iterator::skipEmpty()
{
    while (current == nullptr && nextBucket < bucketCount) current = table->buckets[nextBucket++];
}

bool HashTable::Iterator::next(HashEntry*& out)
{
    if (current == nullptr) return false;
    out = current;
    // Steps ahead before returning, so current is always the record to hand out next, or null at
    // the end.
    current = current->next;
    skipEmpty();
    return true;
}
