/*
 * Checks the filters that buffer successors and hand them on in another order, by cost or at
 * random. Successors put in stay in the buffer until afterPut() or flush() releases them to the
 * sink, which notes their values in order of arrival. The random parts draw from the global
 * lrand48 sequence, so tests seed it, take the draws themselves, then seed it again with the same
 * number before the filter runs. Any extra or missing draw in a filter would therefore show up as
 * a different order.
 */
#include "verifier/filters/sorting_filter.h"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "verifier/core/keys.h"
#include "../core/store_fixture.h"

namespace {

using store::valueCost;

// Sorting filters hand on through a sink that notes the values of v in
// order and counts end-of-batch marks.
class SortingTest : public ::testing::Test {
protected:
    class Recorder : public store::KeepingSink {
    public:
        bool put(Successor* successor) override
        {
            if (successor == nullptr) ++batchEnds;
            return store::KeepingSink::put(successor);
        }
        int batchEnds = 0;
    };

    void put(SortingFilter& filter, int32_t value)
    {
        Successor s{base::pooled(model.state(1, value, {{{0, 1}, {0, 1}}})), EMPTY_TRANSITION, {}};
        filter.put(&s);
    }

    std::vector<int32_t> values() const
    {
        std::vector<int32_t> out;
        for (const auto& seen : sink.seen) out.push_back(seen.value);
        return out;
    }

    store::Model model;
    Recorder sink;
};

TEST_F(SortingTest, CostOrderHandsTheCheapestOnLast)
{
    CostSortingFilter filter;
    filter.setSink(&sink);
    filter.setProperty(pipeline::keys::PRUNING(&valueCost));
    for (int32_t v : {5, 3, 7}) put(filter, v);
    // A null put does not release the buffer; that is left to afterPut().
    filter.put(nullptr); // the copy filter's end of batch
    EXPECT_TRUE(sink.seen.empty());
    EXPECT_TRUE(filter.afterPut(true));
    EXPECT_EQ(values(), (std::vector<int32_t>{7, 5, 3}));
    // One mark in total for the null put and the afterPut(true) together.
    EXPECT_EQ(sink.batchEnds, 1);

    // Nothing buffered: nothing handed on.
    filter.afterPut(false);
    EXPECT_EQ(sink.seen.size(), 3u);
}

TEST_F(SortingTest, EqualCostsGoByTheLargerRandomKeyFirst)
{
    srand48(11);
    const auto first = static_cast<int32_t>(lrand48());
    const auto second = static_cast<int32_t>(lrand48());
    srand48(11);
    CostSortingFilter filter;
    filter.setSink(&sink);
    // The plus sign turns the lambda into a plain function pointer. Its constant cost makes every
    // comparison a tie, which leaves the order to the random keys.
    filter.setProperty(pipeline::keys::PRUNING(+[](SymbolicState*) { return int32_t{4}; }));
    put(filter, 1); // draws `first`
    put(filter, 2); // draws `second`
    filter.flush();
    EXPECT_EQ(values(),
              first > second ? (std::vector<int32_t>{1, 2}) : (std::vector<int32_t>{2, 1}));
}

TEST_F(SortingTest, RandomOrderIsTheForwardShuffleOfTheDraws)
{
    srand48(2026);
    const auto r1 = static_cast<uint32_t>(lrand48());
    const auto r2 = static_cast<uint32_t>(lrand48());
    std::vector<int32_t> want{1, 2, 3};
    // Position 1 swaps with r1 % 2, then position 2 with r2 % 3, so three elements need two draws.
    // If both remainders are 0, {1, 2, 3} becomes {2, 1, 3} and then {3, 1, 2}.
    if (r1 % 2 != 1) std::swap(want[1], want[r1 % 2]);
    if (r2 % 3 != 2) std::swap(want[2], want[r2 % 3]);

    srand48(2026);
    RandomSortingFilter filter;
    filter.setSink(&sink);
    for (int32_t v : {1, 2, 3}) put(filter, v);
    filter.afterPut(true);
    EXPECT_EQ(values(), want);
}

TEST_F(SortingTest, OneSuccessorDrawsNothing)
{
    srand48(5);
    const long next = lrand48();
    srand48(5);
    RandomSortingFilter filter;
    filter.setSink(&sink);
    put(filter, 9);
    filter.afterPut(true);
    EXPECT_EQ(values(), (std::vector<int32_t>{9}));
    // The next draw is still the first one after the seed, so the filter used none for a single
    // element.
    EXPECT_EQ(lrand48(), next);
}

TEST_F(SortingTest, BufferedStatesGoBackToThePoolWithTheFilter)
{
    SymbolicState* kept = nullptr;
    {
        RandomSortingFilter filter;
        filter.setSink(&sink);
        Successor s{base::pooled(model.state(1, 4, {{{0, 1}, {0, 1}}})), EMPTY_TRANSITION, {}};
        // A bare pointer, kept because the successor gives up its state in put(). The filter is
        // never flushed, so leaving the block destroys it with the state still buffered.
        kept = s.state.get();
        filter.put(&s);
        EXPECT_EQ(s.state, nullptr) << "the filter takes the state into its buffer";
    }
    EXPECT_TRUE(model.inPool(kept));
}

} // namespace
