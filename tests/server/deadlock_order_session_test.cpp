// The deadlock predicate beside a clock condition, through the built server:
// whichever side of the conjunction the clock condition stands on, the
// verdict and the trace are the same, and a valuation that can wait out of
// the condition and then move is not deadlocked. Before, the predicate saw
// only the part of the zone the condition left, and Fischer's protocol, which
// has no deadlock, answered "T" to `E<> Proc(1).x < 2 && deadlock`.

#include "reply_reader.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// Named, so that the helpers stay apart from those of the other tests built
// in one unit with them.
namespace deadlock_order {
namespace {

// A leaves for B only while x < 2 (x reset); B goes back to A once x >= 1.
// A is deadlocked where x >= 2; B never is.
const char* const waitingModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name></location>
    <location id="b"><name>B</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/><label kind="guard">x &lt; 2</label><label kind="assignment">x = 0</label></transition>
    <transition><source ref="b"/><target ref="a"/><label kind="guard">x &gt;= 1</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";

std::string fischerOfFour()
{
    std::string model = fischerExample(4);
    EXPECT_FALSE(model.empty());
    return model;
}

TEST(DeadlockOrderSession, BothOrdersGiveTheVerdictAndTraceOfEachValuation)
{
    // Pairs of queries that differ only in the order of the conjunction,
    // with their verdict.
    const std::vector<std::pair<std::pair<std::string, std::string>, char>> pairs = {
        {{"E<> x < 1 && P.B && deadlock", "E<> deadlock && x < 1 && P.B"}, 'F'},
        {{"E<> x < 1 && P.B && not deadlock", "E<> not deadlock && x < 1 && P.B"}, 'T'},
        {{"A[] x >= 1 || not deadlock", "A[] not deadlock || x >= 1"}, 'T'},
        {{"E<> x < 3 && deadlock", "E<> deadlock && x < 3"}, 'T'},
    };
    std::string session = loadText(waitingModel) + "setOptions\ntrace 1\n.\n";
    for (const auto& p : pairs) session += query(p.first.first) + query(p.first.second);
    const ServerRun result = runServer(session);
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.exitStatus, 0) << result.output;

    reply::ReplyReader reader(result.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    ASSERT_TRUE(reader.read("setOptions").wellFormed);
    std::vector<reply::SymbolicState> ends;
    for (const auto& p : pairs) {
        const reply::Reply first = reader.read("modelCheck");
        const reply::Reply second = reader.read("modelCheck");
        ASSERT_TRUE(first.wellFormed && second.wellFormed);
        EXPECT_EQ(first.verdict, p.second) << p.first.first;
        EXPECT_EQ(second.verdict, p.second) << p.first.second;
        ASSERT_EQ(first.symbolicTrace, second.symbolicTrace) << p.first.first;
        if (!first.symbolicTrace) continue;
        ASSERT_EQ(first.traceStates.size(), second.traceStates.size()) << p.first.first;
        for (size_t k = 0; k < first.traceStates.size(); ++k)
            EXPECT_EQ(first.traceStates[k].message(), second.traceStates[k].message())
                << p.first.first << ": state " << k;
        ends.push_back(first.traceStates.back());
    }
    EXPECT_TRUE(reader.atEnd());

    // The deadlock found lies in A, where the zone the trace ends in has a
    // deadlocked part.
    ASSERT_EQ(ends.size(), 2u);
    const reply::SymbolicState& deadlocked = ends.back();
    ASSERT_EQ(deadlocked.locations, std::vector<int64_t>{0});
    const ServerRun listed =
        runServer(loadText(waitingModel) + "getTransitions\n" + deadlocked.message());
    ASSERT_EQ(listed.exitStatus, 0) << listed.output;
    reply::ReplyReader transitions(listed.output);
    ASSERT_TRUE(transitions.greeting());
    ASSERT_TRUE(transitions.read("newXMLSystem3").loaded);
    const reply::Reply records = transitions.read("getTransitions");
    bool part = false;
    for (const reply::SymbolicRecord& r : records.symbolicRecords) part = part || r.kind == '1';
    EXPECT_TRUE(part) << listed.output;
}

TEST(DeadlockOrderSession, FischerHasNoDeadlockBesideAClockCondition)
{
    const std::vector<std::pair<std::string, char>> queries = {
        {"E<> Proc(1).x < 2 && deadlock", 'F'},
        {"E<> deadlock && Proc(1).x < 2", 'F'},
        {"E<> deadlock", 'F'},
        {"A[] Proc(1).x >= 2 || not deadlock", 'T'},
    };
    std::string session = loadText(fischerOfFour()) + "setOptions\ntrace 0\n.\n";
    for (const auto& q : queries) session += query(q.first);
    const ServerRun result = runServer(session);
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    reply::ReplyReader reader(result.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    ASSERT_TRUE(reader.read("setOptions").wellFormed);
    for (const auto& q : queries) EXPECT_EQ(reader.read("modelCheck").verdict, q.second) << q.first;
    EXPECT_TRUE(reader.atEnd());
}

} // namespace
} // namespace deadlock_order
