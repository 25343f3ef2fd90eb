// Supremum and infimum queries over clocks that some run lets grow for ever
// get finite bounds for those clocks, so that their searches end. The values
// must be those of the search that keeps the clocks exact: on random
// networks, every sup and inf over every clock (alone and beside the
// others) is checked three ways: with the bounds of the analysis, with one
// bound far above every constant of the networks (which the values cannot
// reach unless they are infinite), and without bounds, where that search
// ends within a number of states; where it does not, the query is one that
// never ended before. (Networks with a clock difference are left out: a
// clock compared with another one keeps the search without bounds.)
//
// KELMIR_CROSSCHECK_NETWORKS and KELMIR_CROSSCHECK_SEED change how many
// networks are drawn and from which seed, for a longer run by hand.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model_checker_fixture.h"
#include "random_networks.h"

using namespace mc;

namespace {

// What a search without bounds throws once it has taken more states than
// any search of these networks that ends takes.
struct SearchCut {};

class CutJob : public TestJob {
public:
    CutJob(const ParsedProperty& property, int64_t limit) : TestJob(property), limit(limit) {}
    void tick(SymbolicState*) override
    {
        if (++ticks > limit) throw SearchCut();
    }

private:
    int64_t limit;
};

struct Answer {
    int32_t status = -1;
    std::string text;
    bool trace = false;
};

std::string describe(const Answer& a)
{
    return std::to_string(a.status) + (a.trace ? " with trace [" : " [") + a.text + "]";
}

Answer answer(Loaded& model, TestJob& job)
{
    const QueryResult result = model.checker->check(job);
    return {result.verdict, result.text, static_cast<bool>(result.trace)};
}

Answer answer(Loaded& model, const std::string& query)
{
    base::ref<TestJob> job = model.job(query);
    if (!job) return {};
    return answer(model, *job);
}

TEST(GrowingClockExtremes, RandomNetworksAnswerAsTheExactSearch)
{
    const int networks = crossCheckNumber("KELMIR_CROSSCHECK_NETWORKS", 20);
    const auto seed = static_cast<uint32_t>(crossCheckNumber("KELMIR_CROSSCHECK_SEED", 17));
    random_networks::NetworkGenerator generator(seed);
    // Far above the constants of the networks (at most 5) and the ticks
    // their few locations allow.
    constexpr int32_t FAR = 64;
    constexpr int64_t STATES = 3000;
    int unboundedAnswers = 0, endlessBefore = 0, endedBefore = 0;
    for (int n = 0; n < networks; ++n) {
        const random_networks::NetworkGenerator::Network network = generator.next();
        // A clock compared with another keeps its exact search, which need
        // not end.
        if (network.xml.find(" - g") != std::string::npos) continue;
        OptionRecord options;
        options.traceKind = n % 2 == 0 ? TraceKind::SOME : TraceKind::NONE;
        options.order = n % 3 == 0 ? SearchOrder::DEPTH_FIRST : SearchOrder::BREADTH_FIRST;
        options.representation = n % 5 == 0 ? Representation::DBM : Representation::COMPACT_DBM;
        Loaded bounded(network.xml, options);
        Loaded far(network.xml, options);
        if (!bounded.readyOrFail(network.xml) || !far.readyOrFail(network.xml)) continue;
        far.checker->getQueryRun().setBoundGrowingClocks(true, FAR);
        OptionRecord counted = options;
        counted.progress = true;
        std::unique_ptr<Loaded> exact;
        for (const std::string& query : network.extremeQueries) {
            const std::string where = query + "\n" + network.xml;
            const Answer a = answer(bounded, query);
            const Answer f = answer(far, query);
            EXPECT_EQ(describe(a), describe(f)) << where;
            if (a.text.find("< inf") != std::string::npos) ++unboundedAnswers;
            if (!exact) {
                exact = std::make_unique<Loaded>(network.xml, counted);
                exact->checker->getQueryRun().setBoundGrowingClocks(false);
            }
            base::ref<PropertyBuilder> builder = exact->checker->createPropertyBuilder();
            builder->parse(query.c_str());
            ASSERT_EQ(builder->getProperties().size(), 1u) << where;
            CutJob job(builder->getProperties()[0], STATES);
            try {
                const Answer e = answer(*exact, job);
                ++endedBefore;
                EXPECT_EQ(a.status, e.status) << where;
                EXPECT_EQ(a.text, e.text) << where;
            } catch (const SearchCut&) {
                // The checker is left as the cut search left it.
                ++endlessBefore;
                exact.reset();
            }
        }
    }
    // The networks must show all three kinds of query.
    EXPECT_GT(unboundedAnswers, 0);
    EXPECT_GT(endlessBefore, 0);
    EXPECT_GT(endedBefore, 0);
}

} // namespace
