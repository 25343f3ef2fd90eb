// Sets of ids kept as runs: whatever order and grouping the ids come in,
// the set answers as the std::set of the same ids would, and ids that
// follow one another take one run.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "model/id_ranges.h"

namespace {

using IdRun = IdRanges::Run;

std::vector<int32_t> listed(const IdRanges& ids) { return {ids.begin(), ids.end()}; }

TEST(IdRanges, RunsOfTheIdsWhateverTheirOrder)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> inserted;
        std::vector<IdRun> runs;
    };
    const std::vector<Case> cases = {
        {"ascending ids", {{1, 1}, {2, 2}, {3, 3}, {7, 7}}, {{1, 3}, {7, 7}}},
        {"descending ids", {{7, 7}, {3, 3}, {2, 2}, {1, 1}}, {{1, 3}, {7, 7}}},
        {"an id that closes a gap", {{1, 2}, {4, 5}, {3, 3}}, {{1, 5}}},
        {"a range over several runs",
         {{1, 1}, {4, 4}, {9, 9}, {20, 20}, {3, 10}},
         {{1, 1}, {3, 10}, {20, 20}}},
        {"a range inside a run", {{0, 100}, {5, 6}}, {{0, 100}}},
        {"a range before every run", {{10, 12}, {1, 2}}, {{1, 2}, {10, 12}}},
        {"a range touching the next", {{10, 12}, {1, 9}}, {{1, 12}}},
        {"negative ids first", {{5, 5}, {-3, -1}, {0, 0}}, {{-3, 0}, {5, 5}}},
        {"the ends of int",
         {{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, {INT32_MAX - 1, INT32_MAX - 1}},
         {{INT32_MIN, INT32_MIN}, {INT32_MAX - 1, INT32_MAX}}},
        {"an empty range", {{4, 3}}, {}},
    };
    for (const Case& c : cases) {
        IdRanges ids;
        std::set<int32_t> reference;
        for (const auto& [first, last] : c.inserted) {
            ids.insertRange(first, last);
            for (int64_t id = first; id <= last; ++id) reference.insert(static_cast<int32_t>(id));
        }
        EXPECT_EQ(ids.runs(), c.runs) << c.what;
        EXPECT_EQ(listed(ids), std::vector<int32_t>(reference.begin(), reference.end())) << c.what;
        EXPECT_EQ(ids.size(), reference.size()) << c.what;
        EXPECT_EQ(ids.empty(), reference.empty()) << c.what;
        EXPECT_TRUE(ids == reference) << c.what;
    }
}

// Unions, intersections, look-ups and equality against the std::set of the
// same ids, on random ids drawn close together so that runs touch, overlap
// and nest.
TEST(IdRanges, AnswerAsTheSetOfTheirIds)
{
    std::mt19937 random(11);
    const auto draw = [&](IdRanges& ids, std::set<int32_t>& reference) {
        const int n = std::uniform_int_distribution<int>(0, 6)(random);
        for (int k = 0; k < n; ++k) {
            const int32_t first = std::uniform_int_distribution<int32_t>(-20, 40)(random);
            const int32_t last = first + std::uniform_int_distribution<int32_t>(-1, 8)(random);
            ids.insertRange(first, last);
            for (int32_t id = first; id <= last; ++id) reference.insert(id);
        }
    };
    for (int round = 0; round < 500; ++round) {
        IdRanges a, b;
        std::set<int32_t> ra, rb;
        draw(a, ra);
        draw(b, rb);

        std::set<int32_t> common;
        for (int32_t id : ra)
            if (rb.count(id) != 0) common.insert(id);
        EXPECT_TRUE(IdRanges::intersection(a, b) == common) << round;
        EXPECT_EQ(a == b, ra == rb) << round;
        for (int32_t id = -25; id <= 55; ++id) {
            ASSERT_EQ(a.count(id), ra.count(id)) << round << " " << id;
            if (ra.count(id) != 0)
                EXPECT_EQ(*a.find(id), id);
            else
                EXPECT_TRUE(a.find(id) == a.end());
        }

        IdRanges joined = a;
        joined.insert(b);
        std::set<int32_t> union_ = ra;
        union_.insert(rb.begin(), rb.end());
        EXPECT_TRUE(joined == union_) << round;
        // A set built id by id has the same runs as one built from ranges.
        EXPECT_EQ(joined, IdRanges(union_)) << round;
        joined.insert(joined);
        EXPECT_TRUE(joined == union_) << round;
    }
}

} // namespace
