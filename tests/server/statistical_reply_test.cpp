// The reply of statistical queries through the built server: the "R" line
// and the plots of an estimate, the replayed witness run when a trace option
// is set (and no trace precision left behind), and the report of a query
// that aborted.

#include "server_process.h"

#include "server/protocol.h"
#include "server/statistical_reply.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every session in the file sends this one line, so the expected intervals, run counts and plots
// rest on the same settings. It ends in its own newline because further option lines are appended
// straight after it.
const char* const statisticalOptions =
    "statistical 0.01 0.01 0.05 0.05 0.05 0.9 1.1 0 0 4096 0.01\n";

// Joins the whole input of one server run: the model, the options, the commands. The options
// argument is either empty or whole lines that each end in a newline, since the closing dot
// follows it directly. The version command comes last, so an answer to it shows that the server
// outlived everything before it.
std::string session(const std::string& model, const std::string& options,
                    const std::string& commands)
{
    // The newline before the first dot keeps the terminator on a line of its own even when the
    // model text has no final newline, as with zenoModel.
    return "newXMLSystem3\n" + model + "\n.\nsetOptions\n" + statisticalOptions + options + ".\n" +
           commands + "version\n";
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after the last hit, so overlapping occurrences count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(StatisticalReply, ExpectationWritesMeanLineAndTheFiveSamplePlotsInOrder)
{
    const ServerRun run =
        runServer(session(readExample("lossy-retry.xml"), "", query("E[<=100; 1000](max: tries)")));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const std::string& out = run.output;
    // Later searches start from this position, so text in the replies to the model and the options
    // cannot satisfy them.
    const size_t verdict = out.find("ok\nT\n");
    ASSERT_NE(verdict, std::string::npos) << out;
    // "R <mean> ± <half width>", dots doubled, after the M line.
    const size_t r = out.find("\nR 1..", verdict);
    ASSERT_NE(r, std::string::npos) << out;
    // A missing M line fails here as well: find then gives npos, the largest size_t, which is not
    // below r.
    EXPECT_LT(out.find("\nM ", verdict), r);
    EXPECT_NE(out.find(" ± 0..0", r), std::string::npos) << out;
    const std::vector<std::string> titles = {
        "P 'Probability Density Distribution' 'max: tries'",
        "P 'Probability Distribution' 'max: tries'",
        "P 'Cumulative Probability Distribution' 'max: tries'",
        "P 'Cumulative Probability Confidence Intervals' 'max: tries'",
        "P 'Frequency Histogram' 'max: tries'",
    };
    size_t at = r;
    // Each title is searched for from where the previous one was found. As the titles all differ,
    // this passes only if they occur in the listed order.
    for (const std::string& title : titles) {
        const size_t next = out.find(title, at);
        ASSERT_NE(next, std::string::npos) << title << "\n" << out;
        at = next;
    }
    // The confidence plots of density and probability are for <> only.
    EXPECT_EQ(out.find("Probability Density Confidence"), std::string::npos);
    // The block ends, then no trace.
    EXPECT_NE(out.find("\\\n.\n0 -1 0 \n", at), std::string::npos) << out;
    EXPECT_NE(out.find("KELMIR version"), std::string::npos);
}

TEST(StatisticalReply, ResultLineAndPlotCountPerKind)
{
    struct Case {
        const char* query;
        const char* verdict;
        const char* rLine;
        // The exact number of plots. An expectation has 5; the <> query adds the two confidence
        // plots that only <> has, which makes 7.
        size_t plots;
    };
    // The R texts are prefixes, except in the last case, which runs on through the end of the
    // block and so also pins the last digit: 0.05^(1/10) is about 0.741134, which leaves 0.258866.
    const std::vector<Case> cases = {
        // Every run ends one way or the other: one-sided from below.
        {"Pr[<=100](<> Sender.ok || Sender.failed)", "ok\nT\n", "\nR ≥ 0..", 7},
        // Never holds in any run: one-sided from above, and no plots.
        {"Pr[<=100]([] tries > 5)", "ok\nT\n", "\nR ≤ 0..", 0},
        // One run: its value alone (how many tries one random run needs
        // varies, so only the form is checked).
        {"E[<=100; 1](max: tries)", "ok\nT\n", "\nR ≈ ", 5},
        // None of 10 runs accepted (tries never exceeds its range): the
        // exact upper bound 1 - 0.05^(1/10).
        {"simulate[<=100; 10]{tries} : 2 : tries > MAX_TRIES", "ok\nF\n",
         "\nR ≤ 0..258866\\\n.\n0 -1 0 \n", 0},
    };
    for (const Case& c : cases) {
        const ServerRun run =
            runServer(session(readExample("lossy-retry.xml"), "", query(c.query)));
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        const std::string& out = run.output;
        const size_t verdict = out.find(c.verdict);
        ASSERT_NE(verdict, std::string::npos) << c.query << "\n" << out;
        EXPECT_NE(out.find(c.rLine, verdict), std::string::npos) << c.query << "\n" << out;
        // Counts over the whole output and asks for equality, so a surplus plot fails just as a
        // missing one does.
        EXPECT_EQ(countOf(out, "\nP '"), c.plots) << c.query << "\n" << out;
    }
}

TEST(StatisticalReply, TraceOptionReplaysTheWitnessAndLeavesNoTracePrecisionBehind)
{
    const ServerRun run =
        runServer(session(readExample("lossy-retry.xml"), "trace 1\n",
                          query("Pr[<=100](<> Sender.ok)") + "concreteGetInitial\n"));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const std::string& out = run.output;
    // If the verdict is missing, the inner find gives npos, the outer search then finds nothing
    // either, and the assertion below catches both cases.
    const size_t blockEnd = out.find("\\\n.\n1\n", out.find("ok\nT\n"));
    ASSERT_NE(blockEnd, std::string::npos) << out;
    const size_t end = out.find("3\n\n.\n", blockEnd);
    ASSERT_NE(end, std::string::npos) << out;
    // The 4 skips the backslash, newline, dot and newline that close the result block, so the
    // trace text starts at its leading "1" line. It stops before the closing "3".
    std::istringstream trace(out.substr(blockEnd + 4, end - blockEnd - 4));
    std::string line;
    ASSERT_TRUE(std::getline(trace, line));
    EXPECT_EQ(line, "1");
    ASSERT_TRUE(std::getline(trace, line));
    const long transitions = std::stol(line);
    // The process starts in location 0 and ok is location 2, so a witness needs at least one
    // transition.
    EXPECT_GE(transitions, 1);
    long transitionLines = 0;
    std::string lastState;
    while (std::getline(trace, line)) {
        // Calling rfind with position 0 tests for a prefix: it looks at the start of the line
        // only.
        if (line.rfind("2 ", 0) == 0) {
            lastState = line;
        } else if (line.rfind("1 ", 0) == 0) {
            ++transitionLines;
            // A transition takes two lines. Its dot is consumed here, as otherwise the next pass
            // would take it for a malformed delay.
            ASSERT_TRUE(std::getline(trace, line));
            EXPECT_EQ(line, ".");
        } else {
            // A delay: 32 digits after the point.
            ASSERT_EQ(line.rfind("0 ", 0), 0u) << line;
            const size_t point = line.find('.');
            ASSERT_NE(point, std::string::npos) << line;
            EXPECT_EQ(line.size() - point - 1, 32u) << line;
        }
    }
    // The count announced at the head of the trace must match the transitions that follow.
    EXPECT_EQ(transitionLines, transitions);
    // One process, in its third location (ok) at the end.
    EXPECT_EQ(lastState.rfind("2 1 2 ", 0), 0u) << lastState;
    // The state after the query has its clocks at six digits again.
    EXPECT_NE(out.find("ok\n1 0 4 0 0 0 0 0 0 0.000000 1 inf 1 \n.\n", end), std::string::npos)
        << out;
}

TEST(StatisticalReply, ProbabilityIntervalIsClampedAndEscaped)
{
    struct Case {
        double lower;
        double upper;
        const char* text;
    };
    // A bound at or beyond the end of [0, 1] is left out and the other one is written alone: -0.02
    // to 0.3 leaves only the upper bound. When both lie on the ends, as with 0 and 1, the upper
    // one is written.
    const std::vector<Case> cases = {
        {-0.02, 0.3, "≤ 0..3"},
        {0.2, 0.4, "[0..2,0..4]"},
        {0.9, 1.2, "≥ 0..9"},
        {0, 1, "≤ 1"},
    };
    for (const Case& c : cases) {
        std::istringstream in;
        std::ostringstream out;
        // The function under test is given no stream, so its output reaches out through this
        // object, which has to exist during the call.
        server::ProtocolStreams streams(in, out);
        server::writeProbabilityInterval(c.lower, c.upper);
        EXPECT_EQ(out.str(), c.text) << c.lower << ' ' << c.upper;
    }
}

TEST(StatisticalReply, ComparisonPlotStartsAtTheFirstPointInItsOwnFormat)
{
    // Points lie at first + i * spacing: 30, 60, 90, 120. The last is written although it is past
    // the span of 100.
    ComparisonCurve curve;
    curve.label = "time";
    curve.values = {0.0, 0.5, 1.0, 1.0};
    curve.first = 30;
    curve.spacing = 30;
    curve.span = 100;
    curve.count = 4;
    std::ostringstream out;
    out << std::fixed << std::setprecision(2);
    // The last argument scales the values, so 0, 0.5, 1, 1 come out as 0, 1, 2, 2.
    server::writeComparisonPlot(curve, out, 2.0);
    // The numbers appear as "30 0", not "30.00 0.00", although the stream is set to two fixed
    // digits. Dots are single here, while in a server reply they are doubled.
    EXPECT_EQ(out.str(), "P 'Probability comparison' 'time' 'probability'\\\n"
                         "D 'comparison' b 0xA0A0A0 4 30 0 60 1 90 2 120 2 \\\n"
                         "C value 0.0 means less-than is true.\\\n"
                         "C value 0.5 means probabilities are indistuinguishable.\\\n"
                         "C value 1.0 means greater-than is true.\\\n");
    // The caller's format is back.
    out.str("");
    out << 1.0;
    EXPECT_EQ(out.str(), "1.00");
}

TEST(StatisticalReply, ParametricComparisonWritesItsCurveAfterTheVerdict)
{
    struct Case {
        const char* query;
        const char* verdict;
        const char* lastPoint;
    };
    // The same two probabilities in both orders: the verdict and the curve's value at the time
    // bound of 100 have to flip together.
    const std::vector<Case> cases = {
        {"Pr[<=100](<> Sender.ok) >= Pr[<=100](<> Sender.failed)", "ok\nT\n", " 100 1 \\\n"},
        {"Pr[<=100](<> Sender.failed) >= Pr[<=100](<> Sender.ok)", "ok\nF\n", " 100 0 \\\n"},
    };
    for (const Case& c : cases) {
        const ServerRun run =
            runServer(session(readExample("lossy-retry.xml"), "smcparametric 1\n", query(c.query)));
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        const std::string& out = run.output;
        const size_t verdict = out.find(c.verdict);
        ASSERT_NE(verdict, std::string::npos) << c.query << "\n" << out;
        // The curve has 200 points over a bound of 100, so the first lies at 100 / 200 = 0.5,
        // written with its dot doubled.
        const size_t plot = out.find("P 'Probability comparison' 'time' 'probability'\\\n"
                                     "D 'comparison' b 0xA0A0A0 200 0..5 ",
                                     verdict);
        ASSERT_NE(plot, std::string::npos) << c.query << "\n" << out;
        EXPECT_NE(out.find(c.lastPoint, plot), std::string::npos) << c.query << "\n" << out;
        EXPECT_NE(out.find("greater-than is true..\\\n.\n0 -1 0 \n", plot), std::string::npos)
            << out;
    }
}

// A loop that time cannot pass: every run is Zeno.
const char* const zenoModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>Spin</name>
    <declaration>clock x;</declaration>
    <location id="a" x="0" y="0"><name>loop</name><label kind="invariant">x &lt;= 0</label></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="a"/><label kind="assignment">n = 1 - n</label></transition>
  </template>
  <system>system Spin;</system>
</nta>)";

TEST(StatisticalReply, AbortedQueryAnswersErrorWithItsReportAndNoResult)
{
    // No time passes in the loop and n only alternates between 0 and 1, so a run reaches neither
    // the bound of 10 nor n == 5. The second query needs just one step to make n 1.
    const ServerRun run =
        runServer(session(zenoModel, "", query("Pr[<=10](<> n == 5)") + query("E<> n == 1")));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const std::string& out = run.output;
    const size_t verdict = out.find("ok\nE\nM ");
    ASSERT_NE(verdict, std::string::npos) << out;
    const size_t report = out.find("probably Zeno behavior..\n\\\n.\n0 -1 0 \n", verdict);
    EXPECT_NE(report, std::string::npos) << out;
    // This search and the next run to the end of the output, so they also cover the reply to the
    // second query, which is not statistical.
    EXPECT_EQ(out.find("\nR ", verdict), std::string::npos) << out;
    EXPECT_EQ(out.find("\nP '", verdict), std::string::npos) << out;
    // The server goes on with the next query.
    EXPECT_NE(out.find("ok\nT\n", verdict), std::string::npos) << out;
}

} // namespace
