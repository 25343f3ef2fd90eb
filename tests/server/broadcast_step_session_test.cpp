// Concrete steps of a broadcast whose receivers are guarded by clocks,
// through the built server. A process takes part in a broadcast exactly
// when its guard holds at the moment of the send, so the concrete simulator
// offers one transition per set of receivers, each with the delays at which
// that set is the one that receives; the step must take each of them inside
// its window and refuse it where another set receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "reply_reader.h"
#include "server_process.h"
#include "support/xml_text.h"

// Named, so that the helpers stay apart from those of the other session
// tests built in one unit with them.
namespace broadcast_steps {
namespace {

using reply::ConcreteRecord;
using reply::ConcreteState;
using reply::DelayBound;
using reply::Reply;
using reply::ReplyReader;

// One receiver: its guard on its own clock x, and the value x starts from.
struct Receiver {
    const char* guard; // empty: no guard
    const char* start;
};

struct BroadcastCase {
    const char* name;
    std::vector<Receiver> receivers;
    // Per offered transition, the processes taking part ("S R1 R3") and its
    // window ("[0,1)", "[2,inf)"), in any order.
    std::vector<std::pair<std::string, std::string>> offered;
};


// S sends on go from a to b; receiver Ri receives it from c to d under its
// guard, and nothing else moves. A model that declares a dynamic template
// (never spawned here) is stepped on its concrete states instead of through
// the symbolic form: both ways must offer and take the same steps.
std::string model(const std::vector<Receiver>& receivers, bool dynamic = false)
{
    std::string text = std::string("<nta><declaration>broadcast chan go;") +
                       (dynamic ? " dynamic D();" : "") + "</declaration>" +
                       (dynamic ? "<template><name>D</name><location id=\"e\"><name>e</name>"
                                  "</location><init ref=\"e\"/></template>"
                                : "") +
                       "<template><name>S</name><location id=\"a\"><name>a</name></location>"
                       "<location id=\"b\"><name>b</name></location><init ref=\"a\"/>"
                       "<transition><source ref=\"a\"/><target ref=\"b\"/>"
                       "<label kind=\"synchronisation\">go!</label></transition></template>";
    std::string system = "system S";
    for (size_t i = 0; i < receivers.size(); ++i) {
        const std::string name = "R" + std::to_string(i + 1);
        const std::string guard = receivers[i].guard;
        text += "<template><name>" + name +
                "</name><declaration>clock x;</declaration>"
                "<location id=\"c\"><name>c</name></location>"
                "<location id=\"d\"><name>d</name></location><init ref=\"c\"/>"
                "<transition><source ref=\"c\"/><target ref=\"d\"/>" +
                (guard.empty() ? "" : "<label kind=\"guard\">" + xmlEscaped(guard) + "</label>") +
                "<label kind=\"synchronisation\">go?</label></transition></template>";
        system += ", " + name;
    }
    return text + "<system>" + system + ";</system></nta>\n";
}

// Every process in its initial location, the reference clock 0 and each
// receiver's clock at its start.
std::string startState(const std::vector<Receiver>& receivers)
{
    std::string text = std::to_string(receivers.size() + 1);
    for (size_t i = 0; i <= receivers.size(); ++i) text += " 0";
    text += " " + std::to_string(receivers.size() + 1) + " 0";
    for (const Receiver& r : receivers) text += std::string(" ") + r.start;
    return text;
}

std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

std::string shortNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string participants(const ConcreteRecord& record)
{
    std::set<int64_t> processes;
    for (const reply::Binding& b : record.transition.bindings) processes.insert(b.process);
    std::string text;
    for (int64_t p : processes)
        text += (text.empty() ? "" : " ") + (p == 0 ? std::string("S") : "R" + std::to_string(p));
    return text;
}

std::string windowText(const DelayBound& from, const DelayBound& to)
{
    return std::string(from.flag ? "(" : "[") + shortNumber(from.value) + "," +
           (to.infinite ? "inf)" : shortNumber(to.value) + (to.flag ? ")" : "]"));
}

bool inside(const DelayBound& from, const DelayBound& to, double d)
{
    if (d < from.value || (d == from.value && from.flag)) return false;
    return to.infinite || d < to.value || (d == to.value && !to.flag);
}

// The state the client sends after the delay: every running clock moved on.
std::string delayed(ConcreteState state, double delay)
{
    for (ConcreteState::Pair& p : state.pairs)
        if (p.flag == 1) p.value = number(std::stod(p.value) + delay);
    return state.message();
}

class BroadcastReceiverGuards : public ::testing::TestWithParam<std::tuple<BroadcastCase, bool>> {};

TEST_P(BroadcastReceiverGuards, OfferedWindowsAndStepsAgree)
{
    const BroadcastCase& c = std::get<0>(GetParam());
    const bool dynamic = std::get<1>(GetParam());
    InteractiveServer server;
    ASSERT_EQ(server.readUntil("ok\n.\n"), "ok\n.\n");
    server.send("version\n");
    const std::string versionReply = server.readUntil(".\n");
    auto exchange = [&](const std::string& command, const std::string& text) {
        server.send(text + "version\n");
        ReplyReader reader(server.readUntil(versionReply));
        Reply r = reader.read(command);
        EXPECT_TRUE(reader.read("version").wellFormed);
        EXPECT_TRUE(reader.atEnd());
        return r;
    };
    ASSERT_TRUE(exchange("newXMLSystem3", loadText(model(c.receivers, dynamic))).loaded);

    // The transitions the state offers: the step without a transition.
    const Reply at = exchange("concreteGetSuccessor",
                              "concreteGetSuccessor\n0\n" + startState(c.receivers) + "\n0\n.\n");
    ASSERT_EQ(at.status, "ok") << at.message;
    ASSERT_EQ(at.nested, "ok") << (at.errorContext ? at.errorContext->message : "");
    ASSERT_TRUE(at.concreteState.has_value());
    std::vector<std::pair<std::string, std::string>> offered;
    for (const ConcreteRecord& r : at.concreteRecords) {
        offered.emplace_back(participants(r), windowText(r.enabledFrom, r.enabledTo));
        // Nothing but the guards bounds a step here: it can be taken
        // whenever it is enabled.
        EXPECT_EQ(windowText(r.firingFrom, r.firingTo), offered.back().second)
            << offered.back().first;
    }
    std::vector<std::pair<std::string, std::string>> expected = c.offered;
    std::sort(offered.begin(), offered.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(offered, expected);

    // Delays at both ends of every window and inside it.
    std::set<double> probes{0};
    for (const ConcreteRecord& r : at.concreteRecords) {
        probes.insert(r.enabledFrom.value);
        if (r.enabledTo.infinite) {
            probes.insert(r.enabledFrom.value + 1.5);
        } else {
            probes.insert(r.enabledTo.value);
            probes.insert(std::stod(number((r.enabledFrom.value + r.enabledTo.value) / 2)));
        }
    }
    for (const ConcreteRecord& r : at.concreteRecords) {
        const std::string who = participants(r);
        for (const double d : probes) {
            const bool mine = inside(r.enabledFrom, r.enabledTo, d);
            bool another = false;
            for (const ConcreteRecord& o : at.concreteRecords)
                another = another || (&o != &r && inside(o.enabledFrom, o.enabledTo, d));
            // Where no transition of the list is enabled the list says
            // nothing about this one.
            if (!mine && !another) continue;
            const Reply step =
                exchange("concreteGetSuccessor", "concreteGetSuccessor\n" + number(d) + "\n" +
                                                     delayed(*at.concreteState, d) + "\n" +
                                                     r.transition.message() + "\n.\n");
            ASSERT_TRUE(step.wellFormed);
            const std::string what = who + " after " + number(d);
            if (mine) {
                ASSERT_EQ(step.status, "ok") << what << ": " << step.message;
                ASSERT_EQ(step.nested, "ok")
                    << what << ": " << (step.errorContext ? step.errorContext->message : "");
                ASSERT_TRUE(step.concreteState.has_value());
                // The participants have moved, no one else.
                std::vector<int64_t> locations(c.receivers.size() + 1, 0);
                for (const reply::Binding& b : r.transition.bindings)
                    locations[static_cast<size_t>(b.process)] = 1;
                EXPECT_EQ(step.concreteState->locations, locations) << what;
            } else {
                // Another set of receivers takes the broadcast then: this
                // one leaves out a receiver whose guard holds, or has one
                // whose guard fails.
                const bool refused =
                    (step.status == "error" &&
                     step.message.find("Invalid edge!!! (the broadcast on go leaves out") == 0) ||
                    (step.nested == "error" && step.errorContext &&
                     step.errorContext->message == "$State_does_not_satisfy_guards_of_transition");
                EXPECT_TRUE(refused)
                    << what << ": " << step.status << " " << step.nested << " " << step.message;
            }
        }
    }
    const ServerRun end = server.finish();
    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_EQ(end.errorOutput, "");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BroadcastReceiverGuards,
    ::testing::Combine(
        ::testing::Values(
            BroadcastCase{
                "GuardBecomesTrue", {{"x >= 1", "0"}}, {{"S", "[0,1)"}, {"S R1", "[1,inf)"}}},
            BroadcastCase{
                "GuardBecomesFalse", {{"x <= 1", "0"}}, {{"S R1", "[0,1]"}, {"S", "(1,inf)"}}},
            BroadcastCase{"GuardHoldsThroughout", {{"x >= 1", "2"}}, {{"S R1", "[0,inf)"}}},
            BroadcastCase{"GuardNeverHoldsAgain", {{"x < 1", "3"}}, {{"S", "[0,inf)"}}},
            // True only in the middle: the sender alone shows its first
            // stretch, and from 2 on it is alone again.
            BroadcastCase{"GuardTrueMidWindow",
                          {{"x > 1 && x < 2", "0"}},
                          {{"S", "[0,1]"}, {"S R1", "(1,2)"}}},
            BroadcastCase{"TwoReceiversJoinInTurn",
                          {{"x >= 1", "0"}, {"x >= 2", "0"}},
                          {{"S", "[0,1)"}, {"S R1", "[1,2)"}, {"S R1 R2", "[2,inf)"}}},
            BroadcastCase{"UnguardedAndGuardedReceivers",
                          {{"", "0"}, {"x >= 1", "0"}},
                          {{"S R1", "[0,1)"}, {"S R1 R2", "[1,inf)"}}},
            BroadcastCase{"ThreeReceiversComeAndGo",
                          {{"x <= 1", "0"}, {"x >= 1", "0"}, {"x >= 2", "0"}},
                          {{"S R1", "[0,1)"},
                           {"S R1 R2", "[1,1]"},
                           {"S R2", "(1,2)"},
                           {"S R2 R3", "[2,inf)"}}},
            // Clocks that start apart: R1 joins after half a unit, R2 leaves
            // after 0.8.
            BroadcastCase{"ClocksStartApart",
                          {{"x >= 1", "0.5"}, {"x <= 1", "0.2"}},
                          {{"S R2", "[0,0.5)"}, {"S R1 R2", "[0.5,0.8]"}, {"S R1", "(0.8,inf)"}}}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<BroadcastCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "WithDynamicTemplate" : "");
    });

// The two sessions that showed the fault: the listing of the initial state
// answered with an internal error and ended the server, and the sender
// alone was refused at a clock value where the receiver's guard fails.
TEST(BroadcastReceiverGuardSessions, ListingAndStepAnswerAndTheServerGoesOn)
{
    const std::string load = loadText(model({{"x >= 1", "0"}}));
    const std::string out = afterLoad(load + "concreteGetInitial\n"
                                             "concreteGetSuccessor\n0\n2 0 0 2 0 0\n0\n.\n"
                                             "concreteGetSuccessor\n0\n2 0 0 2 0 0.5\n1 0 0 0\n.\n"
                                             "version\n");
    EXPECT_EQ(out.find("Successor sink"), std::string::npos) << out;
    EXPECT_NE(out.find("ok\n0 0.000000 0 1.000000 1 \nok\n0.000000 0 1.000000 1 0 1 0 0 ; \n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ok\n0 1.000000 0 inf 1 \nok\n1.000000 0 inf 1 0 2 0 0 ; 1 0 ; \n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ok\nok\n2 1 0 2 0 0 0.500000 1 inf 1 ok\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Invalid edge"), std::string::npos) << out;
    EXPECT_NE(out.find("KELMIR version"), std::string::npos) << out;
}

} // namespace
} // namespace broadcast_steps
