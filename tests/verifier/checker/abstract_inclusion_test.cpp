// Reachability searches under lower and upper bounds compare a new zone
// with the stored ones up to the abstraction those bounds give, which covers
// zones that plain inclusion keeps apart. The answers must be those of plain
// inclusion: every verdict the same, every trace replayed to its goal, on
// random networks under each search order, representation and trace option,
// for reachability, invariance, deadlock, supremum and leads-to queries
// (the last two keep plain inclusion and must not notice).
//
// KELMIR_CROSSCHECK_NETWORKS and KELMIR_CROSSCHECK_SEED change how many
// networks are drawn and from which seed, for a longer run by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "model_checker_fixture.h"
#include "random_networks.h"
#include "support/philosophers_model.h"

using namespace mc;

namespace {

std::string describeInclusionAnswer(const CheckedAnswer& a)
{
    return std::to_string(a.status) + " [" + a.text + "]" + (a.trace ? " trace" : "") +
           (a.replays ? " replayed" : "") + (a.error.empty() ? "" : " " + a.error);
}

TEST(AbstractInclusion, RandomNetworksAnswerAsUnderPlainInclusion)
{
    const int networks = crossCheckNumber("KELMIR_CROSSCHECK_NETWORKS", 16);
    const auto seed = static_cast<uint32_t>(crossCheckNumber("KELMIR_CROSSCHECK_SEED", 91));
    random_networks::NetworkGenerator generator(seed);
    uint64_t queries = 0, traces = 0, failures = 0;
    for (int n = 0; n < networks; ++n) {
        const random_networks::NetworkGenerator::Network network = generator.next();
        std::vector<std::string> all = network.reachabilityQueries;
        all.insert(all.end(), network.deadlockQueries.begin(), network.deadlockQueries.end());
        all.push_back(network.queries[2]);
        OptionRecord options;
        options.traceKind = n % 2 == 0 ? TraceKind::SOME : TraceKind::NONE;
        options.order = n % 3 == 0 ? SearchOrder::DEPTH_FIRST : SearchOrder::BREADTH_FIRST;
        options.representation = n % 5 == 0 ? Representation::DBM : Representation::COMPACT_DBM;
        // Two queries in a row share their search where they may.
        options.reuse = n % 4 == 1;
        const std::vector<CheckedAnswer> plain = answerEach(network.xml, all, [&] {
            OptionRecord o = options;
            o.inclusionUpToAbstraction = false;
            return o;
        }());
        const std::vector<CheckedAnswer> abstract = answerEach(network.xml, all, options);
        ASSERT_EQ(plain.size(), abstract.size());
        for (size_t q = 0; q < plain.size(); ++q) {
            const CheckedAnswer& a = abstract[q];
            const CheckedAnswer& p = plain[q];
            // A trace may take another way, but there is one exactly where
            // plain inclusion gives one, and it replays.
            const bool same = a.status == p.status && a.text == p.text && a.trace == p.trace &&
                              a.replays == a.trace && p.replays == p.trace && a.error == p.error;
            traces += a.trace ? 1 : 0;
            if (same || ++failures > 10) continue;
            ADD_FAILURE() << all[q] << "\nup to the abstraction: " << describeInclusionAnswer(a)
                          << "\nby plain inclusion:    " << describeInclusionAnswer(p) << "\n"
                          << network.xml;
        }
        queries += plain.size();
    }
    EXPECT_EQ(failures, 0u);
    std::cout << "[          ] " << networks << " networks, " << queries << " queries, " << traces
              << " traces\n";
    EXPECT_GT(traces, queries / 10);
}

// The states the list holds when the query is answered.
int64_t storedBy(Loaded& model, const std::string& query, int32_t expected)
{
    base::ref<TestJob> job = model.job(query);
    if (!job) return -1;
    EXPECT_EQ(model.checker->check(*job).verdict, expected) << query;
    const DefaultStatisticsCollector::Entry* size = job->statisticsCollector->find("Size");
    return size != nullptr ? size->provider->getStatistic(size->id) : -1;
}

TEST(AbstractInclusion, StoresFewerStatesWhereClocksDriftApart)
{
    struct Case {
        const char* query;
        int32_t status;
        bool fewer;
    };
    const Case cases[] = {
        {"E<> Phil(0).eat && Phil(1).eat", JS_NOT_SATISFIED, true},
        {"A[] !(Phil(1).eat && Phil(2).eat)", JS_SATISFIED, true},
        {"E<> Phil(0).eat && Phil(2).eat && Phil(0).x > 4", JS_SATISFIED, false},
        // Found on the first pass or not, a deadlock search keeps its
        // answer; the philosophers without a back-off can all hold their
        // left forks.
        {"A[] not deadlock", JS_NOT_SATISFIED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        int64_t stored[2] = {};
        for (const bool abstract : {true, false}) {
            OptionRecord options;
            options.inclusionUpToAbstraction = abstract;
            Loaded model(philosophers::document(4, false), options);
            ASSERT_TRUE(model.loaded) << errorsOf(model.document);
            stored[abstract ? 0 : 1] = storedBy(model, c.query, c.status);
        }
        if (c.fewer) {
            EXPECT_LT(stored[0], stored[1]);
        } else {
            EXPECT_LE(stored[0], stored[1]);
        }
    }
}

} // namespace
