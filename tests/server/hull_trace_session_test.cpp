// Goals that the convex-hull representation reaches through its hulls, checked
// on their traces through the built server: under every reduction and
// extrapolation, with some trace and with the shortest, the verdict is the
// exact representation's, a trace comes with it where the exact one gives
// one, and a shortest trace is as short. Before, a spurious goal that came
// back after every refinement kept the search going for ever, a refinement
// lost a real goal, and a shortest-trace search reported a spurious goal.

#include "reply_reader.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// One process, clocks x and y. A (x <= 5) reaches L with x <= 1 or with
// x >= 3, resetting y; L (y <= 0) cannot delay. Exactly, L holds x in [0, 1]
// and x in [3, 5]; its hull holds x == 2 too. From L, x == 2 leads to G
// (reached only through the hull), x <= 1 to M (really reachable). G and M
// have no edges, so M is a real deadlock; G is one only in the hull.
const char* const hullGapModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x, y;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 5</label></location>
    <location id="l"><name>L</name><label kind="invariant">y &lt;= 0</label></location>
    <location id="g"><name>G</name></location>
    <location id="m"><name>M</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="l"/><label kind="guard">x &lt;= 1</label><label kind="assignment">y = 0</label></transition>
    <transition><source ref="a"/><target ref="l"/><label kind="guard">x &gt;= 3</label><label kind="assignment">y = 0</label></transition>
    <transition><source ref="l"/><target ref="g"/><label kind="guard">x == 2</label></transition>
    <transition><source ref="l"/><target ref="m"/><label kind="guard">x &lt;= 1</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";

// As above with one more urgent step between the hull and the guards, so
// that the exact replay fails two steps after the hull was made.
const char* const hullChainModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x, y;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 5</label></location>
    <location id="b"><name>B</name><label kind="invariant">y &lt;= 0</label></location>
    <location id="c"><name>C</name><label kind="invariant">y &lt;= 0</label></location>
    <location id="g"><name>G</name></location>
    <location id="m"><name>M</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/><label kind="guard">x &lt;= 1</label><label kind="assignment">y = 0</label></transition>
    <transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 3</label><label kind="assignment">y = 0</label></transition>
    <transition><source ref="b"/><target ref="c"/><label kind="assignment">y = 0</label></transition>
    <transition><source ref="c"/><target ref="g"/><label kind="guard">x == 2</label></transition>
    <transition><source ref="c"/><target ref="m"/><label kind="guard">x &lt;= 1</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";

// The hull of the first model in a loop: L goes back to A (x reset) three
// times with x >= 3, counting in n, and M needs n == 3 and x <= 1. L is a
// real deadlock where x <= 1 and n < 3.
const char* const hullLoopModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x, y;
int n = 0;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 5</label></location>
    <location id="l"><name>L</name><label kind="invariant">y &lt;= 0</label></location>
    <location id="g"><name>G</name></location>
    <location id="m"><name>M</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="l"/><label kind="guard">x &lt;= 1</label><label kind="assignment">y = 0</label></transition>
    <transition><source ref="a"/><target ref="l"/><label kind="guard">x &gt;= 3</label><label kind="assignment">y = 0</label></transition>
    <transition><source ref="l"/><target ref="g"/><label kind="guard">x == 2</label></transition>
    <transition><source ref="l"/><target ref="a"/><label kind="guard">x &gt;= 3 &amp;&amp; n &lt; 3</label><label kind="assignment">x = 0, n = n + 1</label></transition>
    <transition><source ref="l"/><target ref="m"/><label kind="guard">x &lt;= 1 &amp;&amp; n == 3</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";

// A deadlock only the hull has: L leaves with x <= 1 or x >= 3 to D1 or
// D2, which loop for ever; the hull of L holds x in (1, 3), where nothing
// is enabled and L cannot delay.
const char* const hullDeadlockModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x, y;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 5</label></location>
    <location id="l"><name>L</name><label kind="invariant">y &lt;= 0</label></location>
    <location id="d1"><name>D1</name></location>
    <location id="d2"><name>D2</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="l"/><label kind="guard">x &lt;= 1</label><label kind="assignment">y = 0</label></transition>
    <transition><source ref="a"/><target ref="l"/><label kind="guard">x &gt;= 3</label><label kind="assignment">y = 0</label></transition>
    <transition><source ref="l"/><target ref="d1"/><label kind="guard">x &lt;= 1</label></transition>
    <transition><source ref="l"/><target ref="d2"/><label kind="guard">x &gt;= 3</label></transition>
    <transition><source ref="d1"/><target ref="d1"/></transition>
    <transition><source ref="d2"/><target ref="d2"/></transition>
  </template>
  <system>system P;</system>
</nta>
)";

// Fischer's protocol of examples/ with four processes.
std::string fischerOfFour()
{
    std::string model = fischerExample(4);
    EXPECT_FALSE(model.empty());
    return model;
}

std::string optionSet(int reduction, int representation, int trace, int extrapolation)
{
    return "setOptions\norder 0\nreduction " + std::to_string(reduction) + "\nrepresentation " +
           std::to_string(representation) + "\ntrace " + std::to_string(trace) +
           "\nextrapolation " + std::to_string(extrapolation) + "\n.\n";
}

struct HullCase {
    const char* name;
    std::string model;
    // Each query with its verdict under the exact representation and the
    // automatic extrapolation.
    std::vector<std::pair<std::string, char>> queries;
};

void PrintTo(const HullCase& c, std::ostream* os) { *os << c.name; }

class HullTraceVerdicts : public ::testing::TestWithParam<HullCase> {};

TEST_P(HullTraceVerdicts, AreTheExactRepresentations)
{
    const HullCase& c = GetParam();
    // For every reduction and extrapolation: the exact representation with
    // the shortest trace, then the hulls with some trace and with the
    // shortest, all in one session.
    struct Run {
        int reduction, extrapolation, representation, trace;
    };
    std::vector<Run> runs;
    for (int reduction : {0, 1, 2}) {
        for (int extrapolation : {0, 2, 3, 4}) {
            runs.push_back({reduction, extrapolation, 0, 2});
            runs.push_back({reduction, extrapolation, 3, 1});
            runs.push_back({reduction, extrapolation, 3, 2});
        }
    }
    std::string session = loadText(c.model);
    for (const Run& run : runs) {
        session += optionSet(run.reduction, run.representation, run.trace, run.extrapolation);
        for (const auto& q : c.queries) session += query(q.first);
    }
    const ServerRun result = runServer(session);
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.exitStatus, 0) << result.output;

    reply::ReplyReader reader(result.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    std::vector<reply::Reply> exact;
    for (const Run& run : runs) {
        ASSERT_TRUE(reader.read("setOptions").wellFormed);
        if (run.representation == 0) exact.clear();
        for (size_t k = 0; k < c.queries.size(); ++k) {
            const std::string& q = c.queries[k].first;
            SCOPED_TRACE(q + " reduction " + std::to_string(run.reduction) + " extrapolation " +
                         std::to_string(run.extrapolation) + " representation " +
                         std::to_string(run.representation) + " trace " +
                         std::to_string(run.trace));
            reply::Reply r = reader.read("modelCheck");
            ASSERT_TRUE(r.wellFormed);
            ASSERT_EQ(r.status, "ok") << r.message;
            if (run.representation == 0) {
                if (run.extrapolation == 0) {
                    EXPECT_EQ(r.verdict, c.queries[k].second);
                }
                exact.push_back(std::move(r));
                continue;
            }
            const reply::Reply& reference = exact[k];
            EXPECT_EQ(r.verdict, reference.verdict);
            EXPECT_EQ(r.symbolicTrace, reference.symbolicTrace);
            if (run.trace == 2 && r.symbolicTrace && reference.symbolicTrace) {
                EXPECT_EQ(r.traceLength, reference.traceLength) << "a shortest trace";
            }
        }
    }
    EXPECT_TRUE(reader.atEnd());
}

INSTANTIATE_TEST_SUITE_P(
    Server, HullTraceVerdicts,
    ::testing::Values(
        HullCase{"GoalBetweenTwoZones",
                 hullGapModel,
                 {{"E<> P.G", 'F'},
                  {"E<> P.M", 'T'},
                  {"E<> P.G || P.M", 'T'},
                  {"A[] not P.G", 'T'},
                  {"A[] not deadlock", 'F'}}},
        HullCase{"GoalTwoStepsAfterTheHull",
                 hullChainModel,
                 {{"E<> P.G", 'F'}, {"E<> P.M", 'T'}, {"A[] not P.G", 'T'}}},
        HullCase{"GoalBehindALoop",
                 hullLoopModel,
                 {{"E<> P.G", 'F'}, {"E<> P.M", 'T'}, {"A[] not P.G", 'T'}, {"E<> deadlock", 'T'}}},
        HullCase{"DeadlockOnlyInTheHull",
                 hullDeadlockModel,
                 {{"A[] not deadlock", 'T'}, {"E<> deadlock", 'F'}, {"E<> P.D1", 'T'}}},
        // The lower/upper extrapolation makes deadlocks that the replay,
        // which does not extrapolate, refutes, and that no hull causes:
        // that query is approximate there and answers "maybe", as the exact
        // representation does, instead of refining for ever.
        HullCase{"FischerFourProcesses",
                 fischerOfFour(),
                 {{"A[] not deadlock", 'T'},
                  {"E<> deadlock", 'F'},
                  {"E<> Proc(1).critical && Proc(2).waiting", 'T'}}}),
    [](const ::testing::TestParamInfo<HullCase>& info) { return info.param.name; });

// With progress measures the hulls are kept by a sweep-line list, which
// cannot keep discrete parts apart: a goal whose trace does not replay can
// be neither confirmed nor refined away, and the verdict is "maybe", with
// no trace, rather than an exact one the search does not know.
TEST(HullTraceSweepLine, AnswersMaybeForGoalsTheirTracesDoNotConfirm)
{
    std::string model = hullGapModel;
    const auto insert = [&model](const std::string& before, const std::string& text) {
        const size_t at = model.find(before);
        ASSERT_NE(at, std::string::npos);
        model.insert(at, text);
    };
    insert("</declaration>", "\nint k = 0;");
    insert("</system>", "\nprogress { k; }");
    const std::vector<std::pair<std::string, char>> queries = {
        {"E<> P.G", 'M'}, {"E<> P.M", 'M'}, {"A[] not P.G", 'N'}};
    std::string session = loadText(model);
    for (int trace : {1, 2}) {
        session += optionSet(0, 3, trace, 0);
        for (const auto& q : queries) session += query(q.first);
    }
    const ServerRun result = runServer(session);
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    reply::ReplyReader reader(result.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    for (int trace : {1, 2}) {
        ASSERT_TRUE(reader.read("setOptions").wellFormed);
        for (const auto& q : queries) {
            SCOPED_TRACE(q.first + " trace " + std::to_string(trace));
            const reply::Reply r = reader.read("modelCheck");
            ASSERT_TRUE(r.wellFormed);
            EXPECT_EQ(r.verdict, q.second);
            EXPECT_FALSE(r.symbolicTrace);
        }
    }
    EXPECT_TRUE(reader.atEnd());
}

// The bounds of sup and inf come from every state the hull search keeps:
// with a trace as without one they are an over-approximation's, "maybe".
TEST(HullTraceBounds, AreMaybeWithATraceToo)
{
    struct Bound {
        const char* query;
        const char* exact;
        const char* hull;
    } bounds[] = {
        {"sup{P.G}: x", "x ???", "x < inf"},
        {"sup{P.L && x < 3}: x", "x <= 1", "x < 3"},
        {"inf{P.L && x > 1}: x", "x >= 3", "x > 1"},
    };
    std::string session = loadText(hullGapModel);
    for (int representation : {0, 3}) {
        for (int trace : {0, 1, 2}) {
            session += optionSet(0, representation, trace, 0);
            for (const Bound& b : bounds) session += query(b.query);
        }
    }
    const ServerRun result = runServer(session);
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    reply::ReplyReader reader(result.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    for (int representation : {0, 3}) {
        for (int trace : {0, 1, 2}) {
            ASSERT_TRUE(reader.read("setOptions").wellFormed);
            for (const Bound& b : bounds) {
                SCOPED_TRACE(std::string(b.query) + " representation " +
                             std::to_string(representation) + " trace " + std::to_string(trace));
                const reply::Reply r = reader.read("modelCheck");
                ASSERT_TRUE(r.wellFormed);
                EXPECT_EQ(r.verdict, representation == 0 ? 'T' : 'M');
                const std::string bound = representation == 0 ? b.exact : b.hull;
                EXPECT_NE(r.resultText.find(bound), std::string::npos) << r.resultText;
            }
        }
    }
    EXPECT_TRUE(reader.atEnd());
}

} // namespace
