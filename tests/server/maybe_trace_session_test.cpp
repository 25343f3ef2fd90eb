// Answers "M" and "N" through the built server: they never carry a symbolic
// trace, whatever made the analysis approximate, and so never an error
// inside one. Before, a model whose clocks stop answered "M" with the trace
// of the zone search, and under the fastest trace (or lower/upper bounds)
// that trace could not be replayed: the reply went on with the error reply
// "$Cannot_generate_trace" in the middle of the trace.

#include "reply_reader.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// S stops y in a and x in b; the receivers R1 and R2 wait for the broadcast
// go with their own clock z. The zones of such a model over-approximate
// what the clocks can do, so every goal found is "M" ("N" for A[]).
const char* const stopwatchModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
<declaration>broadcast chan go;
int[0,10] n = 0;</declaration>
<template><name>S</name><declaration>clock x, y;</declaration>
<location id="a"><name>a</name><label kind="invariant">x &lt;= 3 &amp;&amp; y' == 0</label></location>
<location id="b"><name>b</name><label kind="invariant">y &lt;= 4 &amp;&amp; x' == 0</label></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 1</label><label kind="synchronisation">go!</label></transition>
<transition><source ref="b"/><target ref="a"/><label kind="guard">y &gt;= 2</label><label kind="assignment">x = 0, n = (n + 1) % 10</label></transition>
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

TEST(MaybeTraceSession, AStopwatchModelAnswersMaybeWithoutATraceUnderEveryOption)
{
    const std::vector<std::vector<std::string>> optionSets = {
        {"trace 1"},
        {"trace 2"},
        {"trace 3"},
        {"trace 1", "extrapolation 4"},
        {"trace 3", "representation 0"},
        {"trace 1", "representation 3"},
        {"trace 2", "representation 2"},
    };
    const std::vector<std::pair<std::string, char>> queries = {
        {"E<> S.b and S.y > 3", 'M'},
        {"A[] not (S.b and S.y > 3)", 'N'},
        {"E<> n == 3", 'M'},
        {"E[] true", 'M'},
        // Nothing found: exact, and nothing to show.
        {"E<> S.a and S.b", 'F'},
    };
    for (const std::vector<std::string>& options : optionSets) {
        std::string input = "setOptions\n";
        std::string name;
        for (const std::string& o : options) {
            input += o + "\n";
            name += o + " ";
        }
        input += ".\n" + loadText(stopwatchModel);
        for (const auto& q : queries) input += query(q.first);
        const ServerRun run = runServer(input + "version\n");
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        reply::ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        ASSERT_TRUE(reader.read("setOptions").wellFormed);
        ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
        for (const auto& q : queries) {
            SCOPED_TRACE(q.first + " with " + name);
            // The reader refuses a symbolic trace after "M" or "N".
            const reply::Reply r = reader.read("modelCheck");
            ASSERT_TRUE(r.wellFormed);
            EXPECT_EQ(r.status, "ok") << r.message;
            // Bit-state hashing may miss a goal: what it does not find is "N".
            const bool bitState = options.back() == "representation 2";
            EXPECT_EQ(r.verdict, q.second == 'F' && bitState ? 'N' : q.second);
            EXPECT_FALSE(r.symbolicTrace);
        }
        EXPECT_EQ(reader.read("version").status, "ok");
        EXPECT_TRUE(reader.atEnd());
    }
}

// The same model without its stopwatches answers exactly, with the trace.
TEST(MaybeTraceSession, WithoutStopwatchesTheSameGoalIsExactWithItsTrace)
{
    std::string model = stopwatchModel;
    for (const std::string rate : {" &amp;&amp; y' == 0", " &amp;&amp; x' == 0"})
        model.erase(model.find(rate), rate.size());
    for (const std::string trace : {"1", "2", "3"}) {
        SCOPED_TRACE("trace " + trace);
        const ServerRun run = runServer("setOptions\ntrace " + trace + "\n.\n" + loadText(model) +
                                        query("E<> n == 3"));
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        reply::ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        ASSERT_TRUE(reader.read("setOptions").wellFormed);
        ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
        const reply::Reply r = reader.read("modelCheck");
        ASSERT_TRUE(r.wellFormed);
        EXPECT_EQ(r.verdict, 'T');
        EXPECT_TRUE(r.symbolicTrace);
        EXPECT_TRUE(reader.atEnd());
    }
}

// S broadcasts on go only once x >= 5, where R's guard x >= 5 holds too: R
// always takes part. P takes its edge on a (below b) only where its edge on
// b is not enabled, which in l1 (x >= 5 again) it always is. Nothing
// compares x from above, so lower and upper bounds, asked for explicitly,
// drop x >= 5 and reach S.c with R in r0, and P.lo, which no run reaches.
// Such a goal was once answered "T" without a trace, and the error reply
// "$Cannot_generate_trace" with one.
const char* const alwaysReceivingModel = R"(<nta>
<declaration>broadcast chan go; clock x;</declaration>
<template><name>S</name>
<location id="a"><name>a</name></location><location id="b"><name>b</name></location>
<location id="c"><name>c</name></location><init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 5</label></transition>
<transition><source ref="b"/><target ref="c"/><label kind="synchronisation">go!</label></transition>
</template>
<template><name>R</name>
<location id="r0"><name>r0</name></location><location id="r1"><name>r1</name></location>
<init ref="r0"/>
<transition><source ref="r0"/><target ref="r1"/><label kind="guard">x &gt;= 5</label><label kind="synchronisation">go?</label></transition>
</template>
<system>system S, R;</system>
</nta>
)";

const char* const blockedLowPriorityModel = R"(<nta>
<declaration>chan a, b; chan priority a &lt; b; clock x;</declaration>
<template><name>P</name>
<location id="p0"><name>p0</name></location><location id="p1"><name>p1</name></location>
<location id="hi"><name>hi</name></location><location id="lo"><name>lo</name></location>
<init ref="p0"/>
<transition><source ref="p0"/><target ref="p1"/><label kind="guard">x &gt;= 5</label></transition>
<transition><source ref="p1"/><target ref="hi"/><label kind="guard">x &gt;= 5</label><label kind="synchronisation">b!</label></transition>
<transition><source ref="p1"/><target ref="lo"/><label kind="synchronisation">a!</label></transition>
</template>
<template><name>Q</name>
<location id="q0"><name>q0</name></location><init ref="q0"/>
<transition><source ref="q0"/><target ref="q0"/><label kind="synchronisation">a?</label></transition>
<transition><source ref="q0"/><target ref="q0"/><label kind="synchronisation">b?</label></transition>
</template>
<system>system P, Q;</system>
</nta>
)";

struct NegatedGuardQuery {
    const char* model;
    const char* query;
    char exact;
    char underLowerUpper;
};

TEST(MaybeTraceSession, ExplicitLowerUpperBoundsWithNegatedGuardsAnswerMaybeWithoutATrace)
{
    const NegatedGuardQuery queries[] = {
        {alwaysReceivingModel, "E<> S.c and R.r0", 'F', 'M'},
        {alwaysReceivingModel, "A[] not (S.c and R.r0)", 'T', 'N'},
        {alwaysReceivingModel, "E<> S.c and R.r1", 'T', 'M'},
        {alwaysReceivingModel, "E<> S.a and R.r1", 'F', 'F'},
        {blockedLowPriorityModel, "E<> P.lo", 'F', 'M'},
        {blockedLowPriorityModel, "A[] not P.lo", 'T', 'N'},
        {blockedLowPriorityModel, "E<> P.hi", 'T', 'M'},
        {blockedLowPriorityModel, "A[] not (P.p0 and P.hi)", 'T', 'T'},
    };
    struct Options {
        const char* representation;
        const char* extrapolation;
        const char* trace;
    };
    const Options optionSets[] = {
        {"1", "0", "0"}, {"1", "0", "1"}, {"1", "4", "0"}, {"1", "4", "1"}, {"1", "4", "2"},
        {"1", "4", "3"}, {"0", "4", "1"}, {"3", "0", "1"}, {"3", "4", "0"}, {"3", "4", "1"},
    };
    for (const Options& o : optionSets) {
        const std::string options = std::string("representation ") + o.representation +
                                    ", extrapolation " + o.extrapolation + ", trace " + o.trace;
        std::string input = std::string("setOptions\nrepresentation ") + o.representation +
                            "\nextrapolation " + o.extrapolation + "\ntrace " + o.trace + "\n.\n";
        const char* loaded = nullptr;
        for (const NegatedGuardQuery& q : queries) {
            if (q.model != loaded) input += loadText(q.model);
            loaded = q.model;
            input += query(q.query);
        }
        const ServerRun run = runServer(input + "version\n");
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        reply::ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        ASSERT_TRUE(reader.read("setOptions").wellFormed);
        loaded = nullptr;
        for (const NegatedGuardQuery& q : queries) {
            if (q.model != loaded) {
                ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
            }
            loaded = q.model;
            SCOPED_TRACE(std::string(q.query) + " with " + options);
            const reply::Reply r = reader.read("modelCheck");
            ASSERT_TRUE(r.wellFormed);
            EXPECT_EQ(r.status, "ok") << r.message;
            const bool tracing = std::string(o.trace) != "0";
            const char exact = q.exact;
            const bool found = exact == (q.query[0] == 'E' ? 'T' : 'F');
            // Convex hulls without a trace answer every goal found "M" or
            // "N" whatever the extrapolation.
            const bool hulls = std::string(o.representation) == "3" && !tracing;
            const char maybe = q.query[0] == 'E' ? 'M' : 'N';
            const char verdict = std::string(o.extrapolation) == "4" ? q.underLowerUpper
                                 : hulls && found                    ? maybe
                                                                     : exact;
            EXPECT_EQ(r.verdict, verdict);
            // An exact goal comes with its trace where one is asked for.
            EXPECT_EQ(r.symbolicTrace, verdict == exact && found && tracing);
        }
        EXPECT_EQ(reader.read("version").status, "ok");
        EXPECT_TRUE(reader.atEnd());
    }
}

// Bit-state hashing may drop states, and lower and upper bounds with a
// negated guard may add some: together they tell nothing, and such a query
// is refused, as it is for the other reasons that make the bounds approximate.
TEST(MaybeTraceSession, BitStateHashingRefusesExplicitLowerUpperBoundsWithNegatedGuards)
{
    for (const char* model : {alwaysReceivingModel, blockedLowPriorityModel}) {
        const ServerRun run =
            runServer("setOptions\nrepresentation 2\nextrapolation 4\n.\n" + loadText(model) +
                      query(model == blockedLowPriorityModel ? "E<> P.lo" : "E<> S.c and R.r0"));
        ASSERT_FALSE(run.timedOut);
        reply::ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        ASSERT_TRUE(reader.read("setOptions").wellFormed);
        ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
        const reply::Reply r = reader.read("modelCheck");
        ASSERT_TRUE(r.wellFormed);
        EXPECT_EQ(r.status, "error");
        EXPECT_EQ(r.message, "$Cannot_use_under-approximation_for_system_with_expressions_over_"
                             "clock_differences_and_non-zero_assignments_to_clocks");
    }
}

} // namespace
