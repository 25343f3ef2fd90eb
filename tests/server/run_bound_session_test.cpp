// Bounds, run counts and interval ends of statistical queries through the
// built server: a clock bound judged where each step moves (before a reset
// on the move), bounds below 1 and run counts past the int range refused at
// their place, and MITL interval ends that hold an event at every step size.
// The runs are drawn anew each time: the estimates are compared with the
// closed forms with a margin of several standard deviations, which the
// faults these tests guard against exceed by far.

#include "server_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace {

// The estimates of the probability replies, in order: the "M " line's count
// of runs and interval, read back from the reply's doubled points.
std::vector<double> estimates(const std::string& output)
{
    std::vector<double> found;
    const std::regex line(R"(M \((\d+) runs\) Pr\([^)]*\) in \[([0-9.]+),([0-9.]+)\])");
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) {
        auto number = [](std::string text) {
            for (size_t at; (at = text.find("..")) != std::string::npos;) text.erase(at, 1);
            return std::stod(text);
        };
        // The interval lies around the estimate; its middle is close enough.
        found.push_back((number((*it)[2]) + number((*it)[3])) / 2);
    }
    return found;
}

// P moves A -> B (resetting x) -> C, each move after a delay exponential at
// rate 1.
const char* const resetChain = R"(<nta>
  <declaration>clock x;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="exponentialrate">1</label></location>
    <location id="b"><name>B</name><label kind="exponentialrate">1</label></location>
    <location id="c"><name>C</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/><label kind="assignment">x = 0</label></transition>
    <transition><source ref="b"/><target ref="c"/></transition>
  </template>
  <system>system P;</system>
</nta>
)";

TEST(RunBoundSession, ClockBoundCountsNoMovePastItEvenOneThatResetsTheClock)
{
    const double e = std::exp(1.0);
    const ServerRun run =
        answered(loadText(resetChain) + query("Pr[x<=1; 2000](<> P.B)") +
                 query("Pr[x<=1; 2000]([] P.A)") + query("Pr[x<=1; 2000](<> P.C)"));
    const std::vector<double> found = estimates(run.output);
    ASSERT_EQ(found.size(), 3u) << run.output;
    // Standard deviations of about 0.011 at 2000 runs.
    EXPECT_NEAR(found[0], 1 - 1 / e, 0.06);
    EXPECT_NEAR(found[1], 1 / e, 0.06);
    EXPECT_NEAR(found[2], (1 - 1 / e) * (1 - 1 / e), 0.06);
}

// One process whose clock x is never a bound below 1.
const char* const leaveWithinTen = R"(<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 10</label></location>
    <location id="d"><name>Done</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="d"/><label kind="assignment">n = 1</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";

TEST(RunBoundSession, BoundsBelowOneAndCountsPastTheIntRangeAreRefusedAtTheirPlace)
{
    struct Case {
        const char* query;
        const char* reply;
    };
    const Case cases[] = {
        // A clock bound below 1 as a time bound, at the bound.
        {"Pr[<=0](<> P.Done)", "ok\nE\n.\n1 6 1 7\n$Invalid_bound_value.\n0.\n.\n0 -1 0 \n"},
        {"Pr[P.x<=0](<> P.Done)", "ok\nE\n.\n1 9 1 10\n$Invalid_bound_value.\n0.\n.\n0 -1 0 \n"},
        {"Pr[P.x<=-1]([] P.A)", "ok\nE\n.\n1 9 1 11\n$Invalid_bound_value.\n-1.\n.\n0 -1 0 \n"},
        {"E[P.x<=0; 10](max: n)", "ok\nE\n.\n1 8 1 9\n$Invalid_bound_value.\n0.\n.\n0 -1 0 \n"},
        {"simulate [P.x<=0; 1] {n}",
         "ok\nE\n.\n1 16 1 17\n$Invalid_bound_value.\n0.\n.\n0 -1 0 \n"},
        // A run count past the int range as one past 10^9, at the count.
        {"Pr[<=5; 1000000001](<> P.Done)",
         "ok\nE\n.\n1 9 1 19\n$Invalid_run_count.\n1000000001.\n.\n0 -1 0 \n"},
        {"Pr[<=5; 2147483648](<> P.Done)",
         "ok\nE\n.\n1 9 1 19\n$Invalid_run_count.\n2147483648.\n.\n0 -1 0 \n"},
        {"E[<=5; 99999999999](max: n)",
         "ok\nE\n.\n1 8 1 19\n$Invalid_run_count.\n99999999999.\n.\n0 -1 0 \n"},
        {"simulate [<=5; 99999999999] {n}", "error\n$Invalid_run_count (1:16-1:27).\n"},
        // Elsewhere such a number is still an overflow.
        {"Pr[<=5; 5](<> n == 99999999999)", "error\n$Overflow (1:20-1:31).\n"},
    };
    for (const Case& c : cases) {
        const ServerRun run = answered(loadText(leaveWithinTen) + query(c.query));
        EXPECT_NE(run.output.find(std::string(".\n") + c.reply), std::string::npos)
            << c.query << "\n"
            << run.output;
    }
}

// Q moves at exactly time 5 and sets n = 1 for ever; z' == RATE.
const char* const moveAtFive = R"(<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>Q</name>
    <declaration>clock q, z;</declaration>
    <location id="l1"><name>L1</name><label kind="invariant">q &lt;= 5 &amp;&amp; z' == RATE</label></location>
    <location id="l2"><name>L2</name></location>
    <init ref="l1"/>
    <transition>
      <source ref="l1"/><target ref="l2"/>
      <label kind="guard">q &gt;= 5</label><label kind="assignment">n = 1</label>
    </transition>
  </template>
  <system>system Q;</system>
</nta>
)";

TEST(RunBoundSession, AnEventAtAnIntervalEndIsInsideAtEveryStepSize)
{
    const std::string statistical = "setOptions\nstatistical 0.01 0.01 0.05 0.05 0.05 0.9 1.1 0 0 "
                                    "4096 ";
    struct Steps {
        const char* rate;
        const char* timeStep;
    };
    // Fine steps of 0.01 and of 0.125, and none.
    for (const Steps steps : {Steps{"2.0", "0.01"}, Steps{"2.0", "0.125"}, Steps{"2", "0.01"}}) {
        std::string model = moveAtFive;
        model.replace(model.find("RATE"), 4, steps.rate);
        const ServerRun run = answered(loadText(model) + statistical + steps.timeStep + "\n.\n" +
                                       query("Pr(<>[5,7] n == 1)") + query("Pr(<>[5,5] Q.L2)") +
                                       query("Pr(Q.L1 U[5,6] Q.L2)") + query("Pr([][0,5] n == 0)"));
        // Every run is the same run: the estimates are exact.
        const std::string holds = "ok\nT\nM (738 runs) Pr(MITL ) in [0..95,1]\n";
        const std::string fails = "ok\nT\nM (738 runs) Pr(MITL ) in [0,0..05]\n";
        EXPECT_EQ(occurrences(run.output, holds), 3u) << steps.rate << " " << steps.timeStep << "\n"
                                                      << run.output;
        EXPECT_EQ(occurrences(run.output, fails), 1u) << steps.rate << " " << steps.timeStep;
    }
}

} // namespace
