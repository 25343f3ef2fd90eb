/*
 * Tests a chained hash table that links records owned by the caller through their own next field.
 * A record's bucket is the top bits of its hash, hash >> shift, and an insert puts it at the head
 * of the chain. Once the count exceeds twice the number of buckets the table doubles and relinks
 * the records, which stay at their addresses. The records must therefore not move while they are
 * linked.
 */
#include "model/hashtable.h"

#include <gtest/gtest.h>

#include <new>
#include <random>
#include <vector>

#include "base/exceptions.h"

namespace {

// hash belongs to the base class, so it is assigned in the body and not in the initialiser list.
// It must be set before insert, which picks the bucket from it.
struct Record : HashEntry {
    explicit Record(uint32_t h = 0, int key = 0) : key(key) { hash = h; }
    int key;
};

std::vector<int> walk(const HashTable& table)
{
    std::vector<int> keys;
    HashTable::Iterator it(table);
    HashEntry* e = nullptr;
    while (it.next(e)) keys.push_back(static_cast<Record*>(e)->key);
    return keys;
}

TEST(HashTable, DoublesOnlyWhenTheCountExceedsTwiceTheBuckets)
{
    HashTable table;
    // 4096 is 2 to the power 12, so the shift is 32 - 12 = 20 and the limit 2 * 4096 = 8192. The
    // 8193rd insert is the first to exceed it.
    EXPECT_EQ(table.getBucketCount(), 4096u);
    EXPECT_EQ(table.getShift(), 20);
    EXPECT_EQ(table.getLimit(), 8192u);

    std::vector<Record> records(8193);
    std::mt19937 random(7);
    for (size_t i = 0; i < records.size(); ++i) records[i] = Record(random(), static_cast<int>(i));
    for (size_t i = 0; i < 8192; ++i) table.insert(&records[i]);
    EXPECT_EQ(table.getBucketCount(), 4096u);
    EXPECT_EQ(table.size(), 8192u);
    table.insert(&records[8192]);
    EXPECT_EQ(table.getBucketCount(), 8192u);
    EXPECT_EQ(table.getShift(), 19);
    EXPECT_EQ(table.getLimit(), 16384u);

    // Every record is still in the chain of its own hash.
    for (const Record& r : records) {
        bool found = false;
        for (HashEntry* e = table.getChain(r.hash); e != nullptr && !found; e = e->next)
            found = e == &r;
        EXPECT_TRUE(found) << r.key;
        EXPECT_EQ(table.bucketOf(r.hash), r.hash >> 19);
    }
    EXPECT_EQ(walk(table).size(), records.size());
}

TEST(HashTable, LowHashesShareBucketZeroAcrossADoubling)
{
    HashTable table;
    Record one(1, 1), two(2, 2);
    table.insert(&one);
    table.insert(&two);
    EXPECT_EQ(table.getChain(1), &two);
    EXPECT_EQ(two.next, &one);

    // The fillers fall into the last bucket and leave bucket 0 to the two records; 2 + 8191 = 8193
    // records force the doubling. Relinking starts at the head, so two goes in first and one ends
    // up in front of it.
    std::vector<Record> filler(8191, Record(0xffffffffu));
    for (Record& r : filler) table.insert(&r);
    ASSERT_EQ(table.getBucketCount(), 8192u);
    EXPECT_EQ(table.bucketOf(1), 0u);
    // A doubling reverses the relative order within the new chain.
    EXPECT_EQ(table.getBucket(0), &one);
    EXPECT_EQ(one.next, &two);
    EXPECT_EQ(two.next, nullptr);
}

TEST(HashTable, RecordsOfOneHashComeNewestFirst)
{
    HashTable table;
    Record p(0x12345678, 1), q(0x12345678, 2), r(0x12345678, 3);
    table.insert(&p);
    table.insert(&q);
    table.insert(&r);
    EXPECT_EQ(walk(table), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(table.getChain(0x12345678), &r);
}

TEST(HashTable, IterationRunsInBucketOrder)
{
    HashTable table;
    EXPECT_TRUE(walk(table).empty());
    // Shifted by 20, these hashes give buckets 3840, 1 and 2048, so the walk differs from the
    // order of insertion.
    Record high(0xf0000000u, 3), low(0x00100000u, 1), middle(0x80000000u, 2);
    table.insert(&high);
    table.insert(&low);
    table.insert(&middle);
    EXPECT_EQ(walk(table), (std::vector<int>{1, 2, 3}));
}

TEST(HashTable, RemovingUnlinksFromAnyPositionOfTheChain)
{
    HashTable table;
    Record a(5, 1), b(5, 2), c(5, 3), alone(0x80000000u, 4);
    for (Record* r : {&a, &b, &c, &alone}) table.insert(r);

    table.remove(&alone);
    EXPECT_EQ(table.getChain(alone.hash), nullptr);
    EXPECT_EQ(alone.next, nullptr);
    table.remove(&b);
    EXPECT_EQ(walk(table), (std::vector<int>{3, 1}));
    EXPECT_EQ(b.next, nullptr);
    table.remove(&c);
    EXPECT_EQ(walk(table), (std::vector<int>{1}));
    EXPECT_EQ(table.size(), 1u);

    // An equal hash is not enough: remove looks for the record itself in the chain, and when it
    // throws the count stays as it was.
    Record stranger(5, 9);
    EXPECT_THROW(table.remove(&stranger), Bug);
    EXPECT_EQ(table.size(), 1u);
}

TEST(HashTable, TakingAndClearingBucketsLeavesTheRecordsAlone)
{
    HashTable table;
    EXPECT_EQ(table.takeBucket(17), nullptr);
    EXPECT_EQ(table.size(), 0u);

    Record a(7, 1), b(7, 2), c(0xfff00000u, 3);
    for (Record* r : {&a, &b, &c}) table.insert(r);
    // 7 >> 20 is 0, so a and b leave together, still linked to each other, and the count drops by
    // two.
    HashEntry* chain = table.takeBucket(0);
    EXPECT_EQ(chain, &b);
    EXPECT_EQ(b.next, &a);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.getBucket(0), nullptr);

    table.clearBuckets();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_TRUE(walk(table).empty());
}

TEST(HashTable, SizesOutsideTheSupportedRangeAreRefused)
{
    HashTable table;
    Record a(1, 1);
    table.insert(&a);
    // init takes the power of two, not the number of buckets. A refused call leaves the buckets
    // and the linked records as they were.
    EXPECT_THROW(table.init(31), std::bad_array_new_length);
    EXPECT_THROW(table.init(-1), std::bad_array_new_length);
    EXPECT_EQ(table.getBucketCount(), 4096u);
    EXPECT_EQ(table.size(), 1u);

    // One bucket: every hash lands in it, and the table still grows.
    table.init(0);
    // Shifting a 32-bit value by 32 is undefined in C++, so bucketOf cannot use a plain 32-bit
    // shift here. With one bucket the limit is 2 and the third insert doubles the table.
    // 0x80000000 and 0xffffffff then share bucket 1, the later one in front.
    EXPECT_EQ(table.getShift(), 32);
    std::vector<Record> records;
    for (uint32_t h : {0u, 1u, 0x80000000u, 0xffffffffu}) records.emplace_back(h, int(h & 7));
    for (Record& r : records) {
        EXPECT_EQ(table.bucketOf(r.hash), 0u);
    }
    for (Record& r : records) table.insert(&r);
    EXPECT_EQ(table.getBucketCount(), 2u);
    EXPECT_EQ(table.getBucket(1), &records[3]);
    EXPECT_EQ(walk(table).size(), 4u);
}

TEST(HashTable, RandomInsertsAndRemovesKeepEveryLinkedRecord)
{
    HashTable table;
    table.init(2);
    std::vector<Record> records(20000);
    std::vector<bool> linked(records.size(), false);
    std::mt19937 random(11);
    for (size_t i = 0; i < records.size(); ++i)
        records[i] = Record(random() & 0xffff00ffu, static_cast<int>(i));
    // linked is the reference model: each step flips one record both there and in the table.
    // Starting from 4 buckets, the table doubles repeatedly while removals are mixed in.
    for (int step = 0; step < 60000; ++step) {
        size_t i = random() % records.size();
        if (linked[i]) {
            table.remove(&records[i]);
        } else {
            table.insert(&records[i]);
        }
        linked[i] = !linked[i];
    }
    size_t expected = 0;
    for (bool l : linked) expected += l;
    EXPECT_EQ(table.size(), expected);
    std::vector<int> keys = walk(table);
    EXPECT_EQ(keys.size(), expected);
    for (int k : keys) EXPECT_TRUE(linked[k]);
}

} // namespace
