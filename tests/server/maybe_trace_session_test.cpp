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

} // namespace
