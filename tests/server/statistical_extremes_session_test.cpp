// Statistical replies at the limits of the options: whatever alpha,
// epsilon, the deltas, u0 and u1 the options accept, every kind of
// statistical query is answered with a reply a client reads by the guide,
// whole or an error reply from its first line, and the server goes on.

#include "reply_reader.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace statistical_extremes {
namespace {

// P sets v and moves from a to b within one time unit; x keeps growing.
std::string load() { return loadExample("one-step.xml", KELMIR_TEST_MODELS_DIR); }

// Every statistical kind, with one value per run, a few, and many: the
// confidence figures of a result (Student's t at n - 1 degrees of freedom,
// the Clopper-Pearson bounds of every bucket) differ with the count.
const std::vector<std::string> queries = {
    "E[<=10; 2](max: v)",
    "E[<=10; 3](min: x)",
    "E[<=10; 1000](max: x)",
    "Pr[<=10; 1](<> P.b)",
    "Pr[<=10; 3](<> P.b)",
    "Pr[<=10; 1000](<> P.b)",
    "Pr[<=10; 2]([] P.a)",
    "Pr[<=10; 3](<> v > 4)",
    "Pr[<=10](<> P.b)",
    "Pr[<=10]([] P.a)",
    "Pr[<=10](<> P.b) >= 0.5",
    "Pr[<=10](<> P.b) <= 0.5",
    "Pr[<=10](<> P.b) >= Pr[<=10]([] P.a)",
    "Pr[<=10]([] P.a) >= Pr[<=20](<> P.b)",
    "simulate [<=10; 3] {v, x}",
    "simulate [<=10; 3] {v} : P.b",
    "simulate [<=10; 5] {v} : v > 5",
    "Pr(<>[0,10] P.b)",
    "Pr(<>[0,10] v > 4)",
};

// Each parameter at the ends of what the options accept, the others at
// their start values; beside the smallest alpha, an epsilon of 0.5 keeps the
// runs of an MITL query (ln(2 / alpha) / (2 epsilon^2)) few.
const std::vector<std::string> extremes = {
    "0.01 0.01 2.2250738585072014e-308 0.05 0.5 0.9 1.1 0 0 4096",
    "0.01 0.01 0.9999999999999999 0.05 0.05 0.9 1.1 0 0 4096",
    "0.01 0.01 0.05 0.05 0.9999999999999999 0.9 1.1 0 0 4096",
    "0.01 0.01 0.05 0.05 1e-99 0.9 1.1 0 0 4096",
    "1e-300 1e-300 0.05 1e-300 0.05 0.9 1.1 0 0 4096",
    "0.9999999999999999 0.9999999999999999 0.05 0.9999999999999999 0.05 0.9 1.1 0 0 4096",
    "0.01 0.01 0.05 0.05 0.05 1e-300 1.7e308 0 0 4096",
    "0.01 0.01 0.05 0.05 0.05 0.9 0.9000000000000001 0 0 4096",
    "0.01 0.01 0.05 0.05 0.05 1.1 0.9 0 0 4096",
    "0.01 0.01 2.2250738585072014e-308 0.05 0.5 0.9 1.1 1e-300 2000 20000",
    "0.01 0.01 2.2250738585072014e-308 0.05 0.5 0.9 1.1 1e9 1 256",
};

TEST(StatisticalExtremes, EveryKindIsAnsweredWholeAtTheLimitsOfTheOptions)
{
    for (const std::string& parameters : extremes) {
        SCOPED_TRACE(parameters);
        std::string session = load() + "setOptions\nstatistical " + parameters + "\n.\n";
        for (const std::string& q : queries) session += query(q);
        const ServerRun run = runServer(session);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_EQ(run.errorOutput, "");
        reply::ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
        ASSERT_EQ(reader.read("setOptions").status, "ok");
        for (const std::string& q : queries) {
            SCOPED_TRACE(q);
            const reply::Reply r = reader.read("modelCheck");
            ASSERT_TRUE(r.wellFormed) << run.output;
            // A result line never shows a number past the largest one.
            for (const std::string& line : r.resultLines) {
                EXPECT_EQ(line.find("inf"), std::string::npos) << line;
                EXPECT_EQ(line.find("nan"), std::string::npos) << line;
            }
        }
        EXPECT_TRUE(reader.atEnd()) << run.output;
    }
}

// Below the smallest normal number, an alpha would put Student's t quantile
// of a two-run expectation past the largest number: the option refuses it,
// and the query is answered whole under the alpha set before.
TEST(StatisticalExtremes, AnAlphaWhoseBoundsNoReplyCanShowIsRefused)
{
    for (const char* alpha : {"5e-324", "1e-310", "2.2250738585072e-308"}) {
        SCOPED_TRACE(alpha);
        const ServerRun run = runServer(load() + "setOptions\nstatistical 0.01 0.01 " + alpha +
                                        " 0.05 0.05 0.9 1.1 0 0 4096\n.\n" +
                                        query("E[<=10; 2](max: v)") + query("Pr[<=10; 3](<> P.b)"));
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        reply::ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
        const reply::Reply refused = reader.read("setOptions");
        EXPECT_EQ(refused.status, "error");
        EXPECT_EQ(refused.message, "Bad value for statistical parameter alpha");
        for (int k = 0; k < 2; ++k) {
            const reply::Reply answer = reader.read("modelCheck");
            ASSERT_TRUE(answer.wellFormed) << run.output;
            EXPECT_EQ(answer.verdict, 'T') << run.output;
            EXPECT_FALSE(answer.plot.empty()) << run.output;
        }
        EXPECT_TRUE(reader.atEnd()) << run.output;
    }
}

} // namespace
} // namespace statistical_extremes
