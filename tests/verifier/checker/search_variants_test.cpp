// The searches that trade exactness or order for memory and speed find what
// the exact breadth-first search finds on Fischer's protocol.
#include <gtest/gtest.h>

#include "support/fischer_model.h"
#include "search_harness.h"
#include "verifier/filters/sorting_filter.h"
#include "verifier/lists/bitstate_passed_waiting_list.h"

namespace {

using harness::Options;
using harness::Result;
using harness::Search;

int32_t locationCost(SymbolicState* s)
{
    // Any deterministic cost will do: the sum of the location indices.
    int32_t sum = 0;
    for (uint32_t p = 0; p < s->getLocationCount(); ++p)
        sum += static_cast<int32_t>(s->getLocation(p)->id);
    return sum;
}

TEST(SearchVariants, FindWhatTheExactSearchFindsOnFischer)
{
    fischer::Model model = fischer::build(5);
    struct Case {
        const char* what;
        Options options;
    };
    Options bitState;
    bitState.list = CSSBitStateHashingPassedWaitingList::create;
    bitState.passedSize = 27;
    Options randomDepthFirst;
    randomDepthFirst.order = 1;
    randomDepthFirst.sorting = RandomSortingFilter::create;
    Options costOrdered;
    costOrdered.order = 1;
    costOrdered.sorting = CostSortingFilter::create;
    costOrdered.cost = locationCost;
    for (const Case& c : {Case{"bit-state hashing, 2^27 bits", bitState},
                          Case{"random depth-first", randomDepthFirst},
                          Case{"cost-sorted depth-first", costOrdered}}) {
        Search exclusion(model.system.get(), c.options);
        const Result both = exclusion.run({model.bothCritical(1, 2)});
        EXPECT_FALSE(both.found) << c.what;
        EXPECT_GT(both.visited, 100) << c.what;

        Search critical(model.system.get(), c.options);
        EXPECT_TRUE(critical.run({model.critical(1)}).found) << c.what;
    }
}

} // namespace
