// The guide's table of error replies (docs/protocol.md, "Error replies at a
// glance") against the built server: each message a client can cause is in
// the table, the server answers with it as the table says, and none of them
// stands in the guide's list of messages no client can meet.

#include "server_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace error_table {
namespace {

std::string guideSection(const std::string& heading)
{
    std::ifstream in(KELMIR_GUIDE_PATH);
    EXPECT_TRUE(in) << KELMIR_GUIDE_PATH;
    std::stringstream text;
    text << in.rdbuf();
    const std::string guide = text.str();
    const std::string::size_type start = guide.find("\n" + heading + "\n");
    EXPECT_NE(start, std::string::npos) << heading;
    if (start == std::string::npos) return std::string();
    const std::string::size_type end = guide.find("\n## ", start + 1);
    return guide.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Whether a row of the table names the message in its first column.
bool tableNames(const std::string& section, const std::string& message)
{
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| ", 0) != 0) continue;
        const std::string first = line.substr(0, line.find(" | ", 2));
        if (first.find("\"" + message) != std::string::npos) return true;
    }
    return false;
}

// Whether the list after the table, of the messages no client can meet,
// has an entry for the message.
bool listedAsUnreachable(const std::string& section, const std::string& message)
{
    const std::string::size_type start = section.find("cannot be met by a client");
    const std::string::size_type end = section.find("\n\nNested errors", start);
    EXPECT_NE(end, std::string::npos) << "the list of messages no client can meet";
    if (start == std::string::npos || end == std::string::npos) return false;
    return section.substr(start, end - start).find("\n- \"" + message) != std::string::npos;
}

struct Row {
    const char* name;
    std::string message;  // as the table's first column gives it, without its detail
    std::string session;  // ends with the command the row is about
    std::string expected; // the end of the server's output
};

std::string lossy() { return loadExample("lossy-retry.xml"); }

// P sets v and moves from a to b within one time unit.
std::string stepper() { return loadExample("one-step.xml", KELMIR_TEST_MODELS_DIR); }

std::string statistical(const std::string& values)
{
    return "setOptions\nstatistical " + values + "\n.\n";
}

class ErrorTableRow : public testing::TestWithParam<Row> {};

TEST_P(ErrorTableRow, IsWhatTheServerAnswersAndAClientCanMeet)
{
    const Row& row = GetParam();
    const std::string section = guideSection("## Error replies at a glance");
    EXPECT_TRUE(tableNames(section, row.message))
        << "no row of the table names \"" << row.message << "\"";
    EXPECT_FALSE(listedAsUnreachable(section, row.message))
        << "\"" << row.message << "\" is listed as one no client can meet";

    const ServerRun run = runServer(row.session + "version\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.errorOutput, "");
    // The server goes on: the version banner answers the command after it.
    const std::string::size_type banner = run.output.rfind("ok\n(");
    ASSERT_NE(banner, std::string::npos) << run.output;
    const std::string before = run.output.substr(0, banner);
    ASSERT_GE(before.size(), row.expected.size()) << run.output;
    EXPECT_EQ(before.substr(before.size() - row.expected.size()), row.expected) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorTableRow,
    testing::Values(
        Row{"RunCountOfATest", "Explicit number of runs is not supported here",
            lossy() + query("Pr[<=100; 500](<> Sender.ok) >= 0.5"),
            "error\nExplicit number of runs is not supported here (1:11-1:14).\n"},
        Row{"RunCountOfATestOfABox", "Explicit number of runs is not supported here",
            lossy() + query("Pr[<=100; 7]([] Sender.ok) <= 0.5"),
            "error\nExplicit number of runs is not supported here (1:11-1:12).\n"},
        Row{"RunCountOnTheRightOfAComparison",
            "The number of runs is not supported in probability comparison",
            lossy() + query("Pr[<=100](<> Sender.ok) >= Pr[<=100; 30](<> Sender.failed)"),
            "error\nThe number of runs is not supported in probability comparison (1:1-1:59).\n"},
        Row{"RunCountOnTheLeftOfAComparison",
            "The number of runs is not supported in probability comparison",
            lossy() + query("Pr[<=100; 30](<> Sender.ok) >= Pr[<=100](<> Sender.failed)"),
            "error\nThe number of runs is not supported in probability comparison (1:1-1:59).\n"},
        // 1 - 1e-17 rounds to 1.
        Row{"ThetaPlusDeltaOfAComparison", "Invalid theta+delta",
            stepper() + statistical("0.01 1e-17 0.05 0.05 0.05 0.9 1.1 0 0 4096") +
                query("Pr[<=10](<> P.b) >= Pr[<=10](<> P.a)"),
            "error\nInvalid theta+delta = 1.\n"},
        // Below the smallest normal number.
        Row{"AlphaTooSmallForItsBounds", "Bad value for statistical parameter",
            statistical("0.01 0.01 1e-310 0.05 0.05 0.9 1.1 0 0 4096"),
            "error\nBad value for statistical parameter alpha.\n"}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
} // namespace error_table
