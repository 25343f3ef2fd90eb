// The concrete simulator through the built server on a model with a clock
// stopped in a location: the state text marks the clock stopped, and the
// delays it offers let that clock keep its value, as the client does when
// it lets the time pass.
#include <gtest/gtest.h>

#include <string>

#include "server_process.h"

namespace {

// P waits in A, where y is stopped (y <= 2 && y' == 0); from A it goes to
// B once y >= 1 (never, while y is 0), to B once x >= 1 && y <= 2, and to
// C (y <= 3) once x >= 1.
const char* const stopwatchModel =
    "<nta><declaration>clock x, y;</declaration><template><name>P</name>"
    "<location id=\"A\"><name>A</name><label kind=\"invariant\">y &lt;= 2 &amp;&amp; y' == 0"
    "</label></location><location id=\"B\"><name>B</name></location>"
    "<location id=\"C\"><name>C</name><label kind=\"invariant\">y &lt;= 3</label></location>"
    "<init ref=\"A\"/>"
    "<transition><source ref=\"A\"/><target ref=\"B\"/><label kind=\"guard\">y &gt;= 1</label>"
    "</transition>"
    "<transition><source ref=\"A\"/><target ref=\"B\"/><label kind=\"guard\">x &gt;= 1 &amp;&amp; "
    "y &lt;= 2</label></transition>"
    "<transition><source ref=\"A\"/><target ref=\"C\"/><label kind=\"guard\">x &gt;= 1</label>"
    "</transition></template><system>system P;</system></nta>\n";

TEST(StopwatchConcreteSession, AStoppedClockDoesNotBoundTheDelays)
{
    const ServerRun run =
        runServer(loadText(stopwatchModel) + "concreteGetInitial\n"
                                             // Five time units later: x at 5, y still 0.
                                             "concreteGetSuccessor\n5\n1 0 3 0 5 0\n0\n.\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    const std::string& out = run.output;
    // y's rate flag 0, and no bound on the delay: y <= 2 holds for ever.
    EXPECT_NE(out.find("ok\nok\n1 0 3 0 0 0.000000 1 0.000000 0 inf 1 \n.\n"), std::string::npos)
        << out;
    // The edge on y >= 1 is not offered; the other two are, for ever.
    EXPECT_NE(out.find("ok\nok\n1 0 3 0 0 5.000000 1 0.000000 0 inf 1 ok\n"
                       "\nok\n0 0.000000 0 inf 1 \nok\n0.000000 0 inf 1 0 1 0 1 ; \n.\n "
                       "\nok\n0 0.000000 0 inf 1 \nok\n0.000000 0 inf 1 0 1 0 2 ; \n.\n "
                       "\n.\n0 \n.\n"),
              std::string::npos)
        << out;
}

} // namespace
