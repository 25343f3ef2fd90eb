// Probability queries through the built server: an estimate on the lossy
// link, and a model without exponential rates, whose query is an error reply
// after which the server goes on. A server that does not offer statistical
// queries yet skips these.

#include "server_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string session(const std::string& example, const std::string& query)
{
    return "newXMLSystem3\n" + readExample(example) +
           "\n.\nsetOptions\nstatistical 0.01 0.01 0.05 0.05 0.05 0.9 1.1 0 0 4096 0.01\n.\n"
           "modelCheck\n" +
           query + "\n.\nversion\n";
}

bool unavailable(const std::string& output)
{
    return output.find("is not available") != std::string::npos ||
           output.find("are not available") != std::string::npos;
}

TEST(ProbabilitySession, EstimateAnswersTrueWithRunCountAndAnIntervalHoldingTheProbability)
{
    const ServerRun run = runServer(session("lossy-retry.xml", "Pr[<=100](<> Sender.ok)"));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    if (unavailable(run.output)) GTEST_SKIP() << "statistical queries not wired yet";
    EXPECT_NE(run.output.find("ok\nT\n"), std::string::npos) << run.output;
    const size_t m = run.output.find("\nM (");
    ASSERT_NE(m, std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" runs) ", m), std::string::npos);
    // The interval, its dots doubled: "in [0..99...,1]".
    const size_t open = run.output.find(" in [", m);
    ASSERT_NE(open, std::string::npos) << run.output;
    const size_t comma = run.output.find(',', open);
    const size_t close = run.output.find(']', comma);
    ASSERT_NE(close, std::string::npos);
    auto number = [](std::string text) {
        std::string plain;
        for (size_t i = 0; i < text.size(); ++i) {
            plain += text[i];
            if (text[i] == '.' && i + 1 < text.size() && text[i + 1] == '.') ++i;
        }
        return std::strtod(plain.c_str(), nullptr);
    };
    // The runs are random (the server seeds from the clock), and a 95%
    // interval misses the true value now and then; bounds this far out are
    // never crossed in practice.
    EXPECT_LE(number(run.output.substr(open + 5, comma - open - 5)), 0.999);
    EXPECT_GE(number(run.output.substr(comma + 1, close - comma - 1)), 0.9);
    EXPECT_NE(run.output.find("KELMIR version"), std::string::npos);
}

TEST(ProbabilitySession, LocationWithoutRateIsAnErrorReplyAndTheServerGoesOn)
{
    const ServerRun run = runServer(session("fischer.xml", "Pr[<=10](<> Proc(1).critical)"));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    if (unavailable(run.output)) GTEST_SKIP() << "statistical queries not wired yet";
    EXPECT_NE(run.output.find("error\nLocation Proc(1)..idle has unbounded delay but no "
                              "positive rate...\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("KELMIR version"), std::string::npos);
}

} // namespace
