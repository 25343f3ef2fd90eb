// Meta variables through the built server. Their values live outside the
// states, yet an answer depends on the model, the query and the options
// alone: every query, every statistical run and every simulation start
// from the declared values, and an update evaluated only to try a step
// (its windows, its target's invariant) writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "reply_reader.h"
#include "server_process.h"

namespace {

// P leaves a at x = 1 for b while the flag is clear, setting it, and for c
// only once it is set: from the start b is reachable and c is not.
const char* const flagModel = R"(<nta>
  <declaration>meta int m = 0;
clock x;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>a</name><label kind="invariant">x &lt;= 1</label></location>
    <location id="b"><name>b</name></location>
    <location id="c"><name>c</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/>
      <label kind="guard">m == 0 &amp;&amp; x &gt;= 1</label>
      <label kind="assignment">m = 1</label></transition>
    <transition><source ref="a"/><target ref="c"/>
      <label kind="guard">m == 1 &amp;&amp; x &gt;= 1</label></transition>
  </template>
  <system>system P;</system>
</nta>)";

// The commonest use of a meta flag: an edge that may be taken once, its
// guard reading the flag its own update sets. Q must leave a at x = 1.
const char* const onceModel = R"(<nta>
  <declaration>clock x;
meta int once = 0;
int k = 0;</declaration>
  <template>
    <name>Q</name>
    <location id="a"><name>a</name><label kind="invariant">x &lt;= 1</label></location>
    <location id="b"><name>b</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/>
      <label kind="guard">once &lt; 1 &amp;&amp; x &gt;= 1</label>
      <label kind="assignment">once = 1, k = 1</label></transition>
  </template>
  <system>system Q;</system>
</nta>)";

// The guide's example: the only edge leaves a, setting the flag.
const char* const guideModel = R"(<nta>
  <declaration>meta int m;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>a</name></location>
    <location id="b"><name>b</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/>
      <label kind="assignment">m = 1</label></transition>
  </template>
  <system>system P;</system>
</nta>)";

// A command and its message, and the reply it gets.
using Command = std::pair<std::string, std::string>;

std::vector<reply::Reply> replies(const std::string& model, const std::vector<Command>& commands)
{
    std::string session = loadText(model + "\n");
    for (const Command& c : commands) session += c.second;
    const ServerRun run = runServer(session);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    reply::ReplyReader reader(run.output);
    std::vector<reply::Reply> result;
    if (!reader.greeting() || !reader.read("newXMLSystem3").loaded) return result;
    for (const Command& c : commands) result.push_back(reader.read(c.first));
    return result;
}

Command check(const std::string& text) { return {"modelCheck", query(text)}; }

// Steps of either simulator from the initial state, taking P's or Q's
// first edge at x = 1 where a simulator takes steps.
std::vector<Command> symbolicSteps(const std::string& values)
{
    return {{"getInitialState", "getInitialState\n"},
            {"getTransitions", "getTransitions\n0 \n.\n.\n" + values + "\n.\n"}};
}

std::vector<Command> concreteSteps(const std::string& values)
{
    return {{"concreteGetInitial", "concreteGetInitial\n"},
            {"concreteGetSuccessor", "concreteGetSuccessor\n1\n1 0 " + values + "\n1 0 0 0\n.\n"}};
}

struct AskedCase {
    const char* model;
    const char* query;
    char verdict;
    // The values of the state texts: the integer variables of a symbolic
    // one, the value count and the values of a concrete one at x = 1.
    const char* symbolicValues;
    const char* concreteValues;
    std::vector<const char*> otherQueries;
};

// The same query asked first, after other queries, after steps of either
// simulator and after a statistical query gives the answer it gets first.
TEST(MetaSession, AnAnswerDoesNotDependOnTheCommandsBefore)
{
    const std::vector<AskedCase> cases = {
        {flagModel, "E<> P.b", 'T', "", "2 0 1", {"E<> P.c", "E<> P.b && m == 1"}},
        {flagModel, "E<> P.c", 'F', "", "2 0 1", {"E<> P.b", "A[] not P.c"}},
        {flagModel, "E<> P.b && m == 1", 'T', "", "2 0 1", {"E<> P.a && m == 1", "E<> P.b"}},
        {flagModel, "E<> P.a && m == 1", 'F', "", "2 0 1", {"E<> P.b", "E<> P.b && m == 1"}},
        {onceModel, "A<> Q.b", 'T', "0 ", "3 0 0 1", {"E<> Q.b", "A<> Q.b"}},
        {onceModel, "E<> Q.b", 'T', "0 ", "3 0 0 1", {"A<> Q.b", "E<> Q.b && k == 1"}},
        {onceModel, "E<> Q.a && once == 1", 'F', "0 ", "3 0 0 1", {"E<> Q.b", "A<> Q.b"}},
        {guideModel, "E<> P.b && m == 1", 'T', "", "1 0", {"E<> P.a && m == 1", "E<> P.b"}},
        {guideModel, "E<> P.a && m == 1", 'F', "", "1 0", {"E<> P.b && m == 1", "E<> P.b"}},
    };
    for (const AskedCase& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<Command> afterQueries;
        for (const char* other : c.otherQueries) afterQueries.push_back(check(other));
        const std::string process = c.model == onceModel ? "Q" : "P";
        const std::string flag = c.model == onceModel ? "once" : "m";
        const std::vector<std::vector<Command>> prefixes = {
            {},
            afterQueries,
            symbolicSteps(c.symbolicValues),
            concreteSteps(c.concreteValues),
            {check("Pr[<=10; 20](<> " + process + ".b)")},
            {check("E[<=10; 20](max: " + flag + ")")},
        };
        for (size_t k = 0; k < prefixes.size(); ++k) {
            SCOPED_TRACE("prefix " + std::to_string(k));
            std::vector<Command> commands = prefixes[k];
            commands.push_back(check(c.query));
            commands.push_back(check(c.query));
            const std::vector<reply::Reply> got = replies(c.model, commands);
            ASSERT_EQ(got.size(), commands.size());
            // The guide's model has no rate for its statistical runs: those
            // queries are error replies, the others are answered.
            for (size_t r = 0; r + 2 < got.size(); ++r) {
                EXPECT_TRUE(got[r].wellFormed) << commands[r].second;
                if (c.model != guideModel) {
                    EXPECT_EQ(got[r].status, "ok") << commands[r].second << got[r].message;
                }
            }
            EXPECT_EQ(got[got.size() - 2].verdict, c.verdict);
            EXPECT_EQ(got.back().verdict, c.verdict);
        }
    }
}

// The lower end of the interval of a probability estimate, from its
// result text "[low, high] (…)".
double lowerEnd(const reply::Reply& r)
{
    const size_t open = r.resultText.find('[');
    if (open == std::string::npos) return -1;
    return std::stod(r.resultText.substr(open + 1));
}

// Every run is an independent sample that starts with the declared values:
// over a model that sets the flag on its first edge, each run reaches b at
// time 1, and the largest value of the flag is 1 in every run.
TEST(MetaSession, EveryStatisticalRunStartsFromTheDeclaredValues)
{
    const std::vector<reply::Reply> got =
        replies(flagModel, {check("Pr[<=10; 100](<> P.b)"), check("Pr[<=10; 100](<> P.c)"),
                            check("E[<=10; 50](max: m)"), check("E[<=10; 50](min: m)")});
    ASSERT_EQ(got.size(), 4u);
    for (const reply::Reply& r : got) ASSERT_EQ(r.status, "ok") << r.message;
    EXPECT_GT(lowerEnd(got[0]), 0.95) << got[0].resultText;
    EXPECT_NE(got[1].resultText.find("in [0,"), std::string::npos) << got[1].resultText;
    ASSERT_FALSE(got[2].resultLines.empty());
    EXPECT_EQ(got[2].resultLines[0], "1 \u00b1 0") << got[2].resultText;
    ASSERT_FALSE(got[3].resultLines.empty());
    EXPECT_EQ(got[3].resultLines[0], "0 \u00b1 0") << got[3].resultText;
}

// The edge whose guard reads the flag its update sets is taken by every
// engine: the symbolic check, the symbolic and the concrete simulator and
// the statistical runs, first thing after the load.
TEST(MetaSession, AnEdgeThatSetsTheFlagItReadsIsTakenByEveryEngine)
{
    {
        SCOPED_TRACE("statistical runs");
        const std::vector<reply::Reply> got = replies(onceModel, {check("Pr[<=10; 10](<> Q.b)")});
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].status, "ok") << got[0].message;
        EXPECT_EQ(got[0].resultText.find("time-locked"), std::string::npos) << got[0].resultText;
        EXPECT_GT(lowerEnd(got[0]), 0.7) << got[0].resultText;
    }
    {
        SCOPED_TRACE("symbolic simulator and check");
        std::vector<Command> commands = symbolicSteps("0 ");
        commands.push_back(symbolicSteps("0 ").back());
        commands.push_back(check("E<> Q.b"));
        const std::vector<reply::Reply> got = replies(onceModel, commands);
        ASSERT_EQ(got.size(), 4u);
        // Asked twice: listing a step takes none.
        for (size_t r = 1; r <= 2; ++r) {
            ASSERT_EQ(got[r].status, "ok") << got[r].message;
            ASSERT_FALSE(got[r].symbolicRecords.empty());
            EXPECT_EQ(got[r].symbolicRecords[0].kind, '0');
            EXPECT_EQ(got[r].symbolicRecords[0].target.locations, std::vector<int64_t>{1});
            EXPECT_EQ(got[r].symbolicRecords[0].target.values, std::vector<int64_t>{1});
        }
        EXPECT_EQ(got[3].verdict, 'T');
    }
    {
        SCOPED_TRACE("concrete simulator");
        const std::vector<Command> commands = concreteSteps("3 0 0 1");
        const std::vector<reply::Reply> got = replies(onceModel, commands);
        ASSERT_EQ(got.size(), 2u);
        ASSERT_EQ(got[1].status, "ok") << got[1].message;
        ASSERT_EQ(got[1].nested, "ok") << got[1].message;
        ASSERT_TRUE(got[1].concreteState);
        EXPECT_EQ(got[1].concreteState->locations, std::vector<int64_t>{1});
    }
}

} // namespace
