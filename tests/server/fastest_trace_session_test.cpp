// Traces of models whose guards are also asked negated (broadcast receivers
// guarded by clocks, channel priorities), through the built server, under
// some, the shortest and the fastest trace. Before, the fastest trace
// (trace 3) extrapolated such models by lower and upper bounds, which joins
// zones a negated guard tells apart: the search took steps no run takes, so
// a goal no run reaches was found, and the trace of a reachable one could
// not be replayed ("$Cannot_generate_trace" instead of the verdict).

#include "reply_reader.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace fastest_trace {
namespace {

// S's clock x is never reset: it is the time. S broadcasts go once to reach
// done at x >= 5, or twice: to m at x >= 1 and on to done at x >= 2. The
// receiver R(k) takes part where its clock is at least k. The goal needs R2
// in r1, so R2 must take part in one of the broadcasts, which it does at
// the earliest at time 2; the fastest run takes both broadcasts (R2 in the
// second, or in both when the first is at 2) and reaches the goal at time 2,
// the shortest takes the one broadcast at time 5.
const char* const raceModel = R"(<nta><declaration>broadcast chan go;</declaration>
<template><name>S</name><declaration>clock x;</declaration>
<location id="a"><name>a</name><label kind="invariant">x &lt;= 10</label></location>
<location id="m"><name>m</name><label kind="invariant">x &lt;= 10</label></location>
<location id="d"><name>done</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="d"/><label kind="guard">x &gt;= 5</label><label kind="synchronisation">go!</label></transition>
<transition><source ref="a"/><target ref="m"/><label kind="guard">x &gt;= 1</label><label kind="synchronisation">go!</label></transition>
<transition><source ref="m"/><target ref="d"/><label kind="guard">x &gt;= 2</label><label kind="synchronisation">go!</label></transition>
</template>
<template><name>R</name><parameter>const int k</parameter><declaration>clock z;</declaration>
<location id="r0"><name>r0</name></location>
<location id="r1"><name>r1</name><label kind="invariant">z &lt;= 5</label></location>
<init ref="r0"/>
<transition><source ref="r0"/><target ref="r1"/><label kind="guard">z &gt;= k</label><label kind="synchronisation">go?</label><label kind="assignment">z = 0</label></transition>
<transition><source ref="r1"/><target ref="r0"/><label kind="guard">z &gt;= 1</label></transition>
</template>
<system>R1 = R(1); R2 = R(2);
system S, R1, R2;</system>
</nta>
)";

// The race with a committed location c after the first broadcast to m.
std::string committedRace()
{
    std::string model = raceModel;
    const std::string done = R"(<location id="d"><name>done</name></location>)";
    model.insert(model.find(done) + done.size(),
                 R"(<location id="c"><name>c</name><committed/></location>)");
    const std::string toM = R"(<transition><source ref="a"/><target ref="m"/>)";
    model.replace(model.find(toM), toM.size(),
                  R"(<transition><source ref="c"/><target ref="m"/></transition>)"
                  R"(<transition><source ref="a"/><target ref="c"/>)");
    return model;
}

// The race with receivers that select how late they may take part.
std::string selectRace()
{
    std::string model = raceModel;
    const std::string guard = R"(<label kind="guard">z &gt;= k</label>)";
    model.replace(model.find(guard), guard.size(),
                  R"(<label kind="select">i : int[0,1]</label>)"
                  R"(<label kind="guard">z &gt;= k + i</label>)");
    return model;
}

// P's clock x is the time, and y always equals it. The send on a (x >= 1)
// has the lower priority: it is taken only while b (y >= 2) is not
// enabled, so l1 is reached only before time 2, and g from l1 at time 2,
// from l2 at time 4.
const char* const priorityModel =
    R"(<nta><declaration>chan a, b; chan priority a &lt; b;</declaration>
<template><name>P</name><declaration>clock x, y;</declaration>
<location id="l0"><name>l0</name><label kind="invariant">x &lt;= 5</label></location>
<location id="l1"><name>l1</name></location>
<location id="l2"><name>l2</name></location>
<location id="g"><name>g</name></location>
<init ref="l0"/>
<transition><source ref="l0"/><target ref="l1"/><label kind="guard">x &gt;= 1</label><label kind="synchronisation">a!</label></transition>
<transition><source ref="l0"/><target ref="l2"/><label kind="guard">y &gt;= 2</label><label kind="synchronisation">b!</label></transition>
<transition><source ref="l1"/><target ref="g"/><label kind="guard">x &gt;= 2</label></transition>
<transition><source ref="l2"/><target ref="g"/><label kind="guard">x &gt;= 4</label></transition>
</template>
<template><name>Q</name><location id="q"><name>q</name></location><init ref="q"/>
<transition><source ref="q"/><target ref="q"/><label kind="synchronisation">a?</label></transition>
<transition><source ref="q"/><target ref="q"/><label kind="synchronisation">b?</label></transition>
</template>
<system>system P, Q;</system>
</nta>
)";

// CSP synchronisation: P and Q move together on a (P at x >= 1, Q at
// z >= 2, resetting z) and on b (P at y >= 4, Q at z >= 1 within z <= 2).
// y is the time; b is at 4 at the earliest (a at 2 or 3).
const char* const cspModel = R"(<nta><declaration>chan a, b;</declaration>
<template><name>P</name><declaration>clock x, y;</declaration>
<location id="l0"><name>l0</name><label kind="invariant">x &lt;= 3</label></location>
<location id="l1"><name>l1</name></location>
<location id="l2"><name>l2</name></location>
<init ref="l0"/>
<transition><source ref="l0"/><target ref="l1"/><label kind="guard">x &gt;= 1</label><label kind="synchronisation">a</label></transition>
<transition><source ref="l1"/><target ref="l2"/><label kind="guard">y &gt;= 4</label><label kind="synchronisation">b</label></transition>
</template>
<template><name>Q</name><declaration>clock z;</declaration>
<location id="q0"><name>q0</name></location>
<location id="q1"><name>q1</name><label kind="invariant">z &lt;= 2</label></location>
<location id="q2"><name>q2</name></location>
<init ref="q0"/>
<transition><source ref="q0"/><target ref="q1"/><label kind="guard">z &gt;= 2</label><label kind="synchronisation">a</label><label kind="assignment">z = 0</label></transition>
<transition><source ref="q1"/><target ref="q2"/><label kind="guard">z &gt;= 1</label><label kind="synchronisation">b</label></transition>
</template>
<system>system P, Q;
IO P { a, b }
IO Q { a, b }</system>
</nta>
)";

struct TraceCase {
    const char* name;
    std::string model;
    std::string query;
    // The locations the goal needs: (process, location index).
    std::vector<std::pair<size_t, int64_t>> goal;
    // The clock that is the time, and the earliest time of the goal.
    std::string timeClock;
    int64_t fastest;
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

// A bound as the server writes it: 2c for "<= c", 2c + 1 for "< c". The
// tighter of two, and the bound of a sum, as on the encoded form but for
// infinity.
constexpr int64_t unbounded = INT64_MAX;

int64_t tighter(int64_t a, int64_t b)
{
    // With the same c, "< c" (odd) is tighter; the encoding orders them the
    // other way round.
    if (a == unbounded) return b;
    if (b == unbounded) return a;
    const int64_t ca = a >> 1, cb = b >> 1;
    if (ca != cb) return ca < cb ? a : b;
    return (a & 1) != 0 ? a : b;
}

int64_t sum(int64_t a, int64_t b)
{
    if (a == unbounded || b == unbounded) return unbounded;
    return 2 * ((a >> 1) + (b >> 1)) + ((a | b) & 1);
}

// The earliest value of clock c in the zone: its constraints closed by
// shortest paths, then the bound of x_0 - x_c.
int64_t earliest(const reply::SymbolicState& state, size_t clocks, size_t c)
{
    std::vector<std::vector<int64_t>> d(clocks, std::vector<int64_t>(clocks, unbounded));
    for (size_t i = 0; i < clocks; ++i) d[i][i] = 0;
    for (size_t i = 1; i < clocks; ++i) d[0][i] = 0; // clocks are never negative
    for (const auto& k : state.zone)
        d[static_cast<size_t>(k.i)][static_cast<size_t>(k.j)] =
            tighter(d[static_cast<size_t>(k.i)][static_cast<size_t>(k.j)], k.v);
    for (size_t k = 0; k < clocks; ++k)
        for (size_t i = 0; i < clocks; ++i)
            for (size_t j = 0; j < clocks; ++j) d[i][j] = tighter(d[i][j], sum(d[i][k], d[k][j]));
    return -(d[0][c] >> 1);
}

std::set<std::tuple<int64_t, int64_t, int64_t>> constraints(const reply::SymbolicState& state)
{
    std::set<std::tuple<int64_t, int64_t, int64_t>> out;
    for (const auto& k : state.zone) out.emplace(k.i, k.j, k.v);
    return out;
}

bool sameState(const reply::SymbolicState& a, const reply::SymbolicState& b)
{
    return a.locations == b.locations && a.values == b.values && constraints(a) == constraints(b);
}

std::string optionsText(int trace, int representation)
{
    return "setOptions\ntrace " + std::to_string(trace) + "\nrepresentation " +
           std::to_string(representation) + "\n.\n";
}

class FastestTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(FastestTrace, EveryTraceIsWholeReplaysStepByStepAndTheFastestIsFastest)
{
    const TraceCase& c = GetParam();
    std::string session = loadText(c.model);
    for (int representation : {0, 1})
        for (int trace : {1, 2, 3}) session += optionsText(trace, representation) + query(c.query);
    const ServerRun run = runServer(session);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    const reply::Reply load = reader.read("newXMLSystem3");
    ASSERT_TRUE(load.loaded);
    const auto time = std::find(load.clocks.begin(), load.clocks.end(), c.timeClock);
    ASSERT_NE(time, load.clocks.end());
    const size_t timeClock = static_cast<size_t>(time - load.clocks.begin());

    for (int representation : {0, 1}) {
        for (int trace : {1, 2, 3}) {
            SCOPED_TRACE("trace " + std::to_string(trace) + " representation " +
                         std::to_string(representation));
            ASSERT_TRUE(reader.read("setOptions").wellFormed);
            const reply::Reply r = reader.read("modelCheck");
            ASSERT_TRUE(r.wellFormed);
            ASSERT_EQ(r.status, "ok") << r.message;
            EXPECT_EQ(r.verdict, 'T');
            ASSERT_TRUE(r.symbolicTrace);
            ASSERT_EQ(r.traceStates.size(), r.traceTransitions.size() + 1);
            EXPECT_EQ(r.traceLength, static_cast<int64_t>(r.traceTransitions.size()));
            const reply::SymbolicState& last = r.traceStates.back();
            for (const auto& [process, location] : c.goal) {
                ASSERT_LT(process, last.locations.size());
                EXPECT_EQ(last.locations[process], location) << "process " << process;
            }
            const int64_t reached = earliest(last, load.clocks.size(), timeClock);
            if (trace == 3) {
                EXPECT_EQ(reached, c.fastest);
            } else {
                EXPECT_GE(reached, c.fastest);
            }

            // Every step is one the simulator offers from the state before,
            // and leads to the state after.
            std::string steps = loadText(c.model);
            for (const reply::SymbolicState& s : r.traceStates)
                steps += "getTransitions\n" + s.message();
            const ServerRun replay = runServer(steps);
            ASSERT_FALSE(replay.timedOut);
            ASSERT_EQ(replay.exitStatus, 0) << replay.output;
            reply::ReplyReader offered(replay.output);
            ASSERT_TRUE(offered.greeting());
            ASSERT_TRUE(offered.read("newXMLSystem3").loaded);
            for (size_t k = 0; k < r.traceStates.size(); ++k) {
                const reply::Reply records = offered.read("getTransitions");
                ASSERT_TRUE(records.wellFormed);
                ASSERT_EQ(records.status, "ok") << records.message;
                if (k == r.traceTransitions.size()) break;
                const std::string step = r.traceTransitions[k].message();
                const bool found =
                    std::any_of(records.symbolicRecords.begin(), records.symbolicRecords.end(),
                                [&](const reply::SymbolicRecord& record) {
                                    return record.kind == '0' &&
                                           record.transition.message() == step &&
                                           sameState(record.target, r.traceStates[k + 1]);
                                });
                EXPECT_TRUE(found) << "step " << k << " (" << step << ") is not offered";
            }
        }
    }
    EXPECT_TRUE(reader.atEnd());
}

INSTANTIATE_TEST_SUITE_P(
    GuardsAskedNegated, FastestTrace,
    ::testing::Values(
        TraceCase{"broadcast", raceModel, "E<> S.done and R2.r1", {{0, 2}, {2, 1}}, "S.x", 2},
        TraceCase{"committed", committedRace(), "E<> S.done and R2.r1", {{0, 2}, {2, 1}}, "S.x", 2},
        TraceCase{"select", selectRace(), "E<> S.done and R2.r1", {{0, 2}, {2, 1}}, "S.x", 2},
        TraceCase{"priorities", priorityModel, "E<> P.g", {{0, 3}}, "P.x", 2},
        TraceCase{"csp", cspModel, "E<> P.l2 and Q.q2", {{0, 2}, {1, 2}}, "P.y", 4}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

// Goals that no run reaches, because a guard that would keep them from
// being reached holds wherever the sender's does: R's z always equals S's
// x, so R always takes part; P's y always equals x, so b, of higher
// priority, is enabled wherever a is.
TEST(FastestTraceVerdicts, AGoalNoRunReachesIsNotFoundUnderAnyTrace)
{
    const std::string broadcast = R"(<nta><declaration>broadcast chan go;</declaration>
<template><name>S</name><declaration>clock x;</declaration>
<location id="a"><name>a</name><label kind="invariant">x &lt;= 3</label></location>
<location id="b"><name>b</name></location><init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 1</label><label kind="synchronisation">go!</label></transition>
</template>
<template><name>R</name><declaration>clock z;</declaration>
<location id="r0"><name>r0</name></location><location id="r1"><name>r1</name></location><init ref="r0"/>
<transition><source ref="r0"/><target ref="r1"/><label kind="guard">z &gt;= 1</label><label kind="synchronisation">go?</label></transition>
</template>
<system>system S, R;</system></nta>
)";
    const std::string priorityRace =
        R"(<nta><declaration>chan a, b; chan priority a &lt; b;</declaration>
<template><name>P</name><declaration>clock x, y;</declaration>
<location id="l0"><name>l0</name><label kind="invariant">x &lt;= 3</label></location>
<location id="l1"><name>l1</name></location><location id="l2"><name>l2</name></location><init ref="l0"/>
<transition><source ref="l0"/><target ref="l1"/><label kind="guard">x &gt;= 1</label><label kind="synchronisation">a!</label></transition>
<transition><source ref="l0"/><target ref="l2"/><label kind="guard">y &gt;= 1</label><label kind="synchronisation">b!</label></transition>
</template>
<template><name>Q</name><location id="q"><name>q</name></location><init ref="q"/>
<transition><source ref="q"/><target ref="q"/><label kind="synchronisation">a?</label></transition>
<transition><source ref="q"/><target ref="q"/><label kind="synchronisation">b?</label></transition>
</template>
<system>system P, Q;</system></nta>
)";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {broadcast, "E<> S.b and R.r0"},
        {priorityRace, "E<> P.l1"},
    };
    for (const auto& [model, goal] : cases) {
        std::string session = loadText(model);
        for (int trace : {0, 1, 2, 3}) session += optionsText(trace, 0) + query(goal);
        const ServerRun run = runServer(session);
        ASSERT_FALSE(run.timedOut);
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        reply::ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
        for (int trace : {0, 1, 2, 3}) {
            SCOPED_TRACE(goal + " with trace " + std::to_string(trace));
            ASSERT_TRUE(reader.read("setOptions").wellFormed);
            const reply::Reply r = reader.read("modelCheck");
            ASSERT_TRUE(r.wellFormed);
            EXPECT_EQ(r.status, "ok") << r.message;
            EXPECT_EQ(r.verdict, 'F');
            EXPECT_FALSE(r.symbolicTrace);
        }
    }
}

// T's x is reset by a loop that needs no guard, and the invariant x <= 3
// lets time pass between resets; y is never reset, so it is the time. The
// time clock of a fastest search then has no upper bound a zone could keep:
// kept exact, it grew with every turn of the loop, no zone included another,
// and the search under extrapolation 2 never ended, whether the goal was
// reachable or not. l1 is reached first at time 7, where x has been reset
// within the last time unit; l2 needs x above its invariant and is never.
const char* const resetLoopModel = R"(<nta><declaration></declaration>
<template><name>T</name><declaration>clock x, y;</declaration>
<location id="a"><name>l0</name><label kind="invariant">x &lt;= 3</label></location>
<location id="b"><name>l1</name></location>
<location id="c"><name>l2</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="a"/><label kind="assignment">x = 0</label></transition>
<transition><source ref="a"/><target ref="b"/><label kind="guard">y &gt;= 7 &amp;&amp; x &lt; 1</label></transition>
<transition><source ref="a"/><target ref="c"/><label kind="guard">x &gt; 3</label></transition>
</template>
<system>system T;</system>
</nta>
)";

// Extrapolation 2 bounds the zones by the model's constants, the time of a
// fastest trace included: the search ends with the verdict of the automatic
// setting, and the trace it gives is as fast.
TEST(FastestTraceExtrapolations, EndWithTheVerdictAndTimeOfTheAutomaticSetting)
{
    struct Case {
        const char* name;
        std::string model;
        std::string query;
        char verdict;
        std::string timeClock;
        int64_t fastest; // -1: no trace
    };
    const Case cases[] = {
        {"reachable past a reset loop", resetLoopModel, "E<> T.l1", 'T', "T.y", 7},
        {"unreachable past a reset loop", resetLoopModel, "E<> T.l2", 'F', "T.y", -1},
        {"invariance past a reset loop", resetLoopModel, "A[] not T.l2", 'T', "T.y", -1},
        {"broadcast", raceModel, "E<> S.done and R2.r1", 'T', "S.x", 2},
        {"csp", cspModel, "E<> P.l2 and Q.q2", 'T', "P.y", 4},
    };
    for (const Case& c : cases) {
        std::string session = loadText(c.model);
        for (int extrapolation : {0, 2})
            for (int representation : {0, 1})
                session += "setOptions\ntrace 3\nextrapolation " + std::to_string(extrapolation) +
                           "\nrepresentation " + std::to_string(representation) + "\n.\n" +
                           query(c.query);
        const ServerRun run = runServer(session, 120);
        ASSERT_FALSE(run.timedOut) << c.name;
        ASSERT_EQ(run.exitStatus, 0) << c.name << "\n" << run.output;
        reply::ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        const reply::Reply load = reader.read("newXMLSystem3");
        ASSERT_TRUE(load.loaded) << c.name;
        const auto time = std::find(load.clocks.begin(), load.clocks.end(), c.timeClock);
        ASSERT_NE(time, load.clocks.end()) << c.name;
        const size_t timeClock = static_cast<size_t>(time - load.clocks.begin());
        for (int extrapolation : {0, 2}) {
            for (int representation : {0, 1}) {
                SCOPED_TRACE(std::string(c.name) + " under extrapolation " +
                             std::to_string(extrapolation) + ", representation " +
                             std::to_string(representation));
                ASSERT_TRUE(reader.read("setOptions").wellFormed);
                const reply::Reply r = reader.read("modelCheck");
                ASSERT_TRUE(r.wellFormed);
                ASSERT_EQ(r.status, "ok") << r.message;
                EXPECT_EQ(r.verdict, c.verdict);
                EXPECT_EQ(r.symbolicTrace, c.fastest >= 0);
                if (!r.symbolicTrace) continue;
                ASSERT_FALSE(r.traceStates.empty());
                EXPECT_EQ(earliest(r.traceStates.back(), load.clocks.size(), timeClock), c.fastest);
            }
        }
        EXPECT_TRUE(reader.atEnd());
    }
}

} // namespace
} // namespace fastest_trace
