// Select ranges through the built server: one of which only a few values
// can ever be taken, whose copies with a guard that folds to false are not
// kept, and one whose copies share their code, each running it with its own
// value. Every reply about the copies that can be taken is the one it
// always was.
#include <gtest/gtest.h>

#include <string>

#include "server_process.h"

// Named, as the test files are compiled several to a unit.
namespace select_range_session {

// P moves from a to b by one value of i, only 5 of which its guard lets
// through, and back by j, of which 0, 1 and 2 pass and reset x.
std::string model()
{
    return "<nta><declaration>int[0,9999] v;</declaration><template><name>P</name>"
           "<declaration>clock x;</declaration>"
           "<location id=\"a\"><name>a</name></location>"
           "<location id=\"b\"><name>b</name></location><init ref=\"a\"/>"
           "<transition><source ref=\"a\"/><target ref=\"b\"/>"
           "<label kind=\"select\">i : int[0,2999]</label>"
           "<label kind=\"guard\">i == 5 &amp;&amp; x &gt;= 1</label>"
           "<label kind=\"assignment\">v = i</label></transition>"
           "<transition><source ref=\"b\"/><target ref=\"a\"/>"
           "<label kind=\"select\">j : int[0,99]</label>"
           "<label kind=\"guard\">j &lt; 3</label>"
           "<label kind=\"assignment\">v = j, x = 0</label></transition>"
           "</template><system>system P;</system></nta>\n";
}

// The concrete step from the initial state, one time unit on, by the copy
// of the first edge for value i.
std::string stepBy(int i)
{
    return "concreteGetSuccessor\n0\n1 0 3 0 0 1\n1 0 0 1 " + std::to_string(i) + "\n.\n";
}

TEST(SelectRangeSession, CopiesThatCanNeverBeTakenChangeNoReplyAboutTheOthers)
{
    const ServerRun run = runServer(loadText(model()) +
                                    "setOptions\ntrace 1\n.\n"
                                    "modelCheck\nE<> v == 2\n.\n"
                                    "modelCheck\nE<> v == 4\n.\n"
                                    "modelCheck\nA[] not deadlock\n.\n"
                                    "concreteGetInitial\n" +
                                    stepBy(5) + stepBy(0) + stepBy(2999) + "version\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    const std::string& out = run.output;
    // The trace to v == 2: the copy for 5, then the copy for 2 back.
    EXPECT_NE(out.find("ok\nT\n.\n0\n2 0\n0 \n.\n0 1 0\n.\n.\n0 \n.\n1 0 0 5 ; \n.\n1 \n.\n"
                       "0 1 -2\n.\n.\n5 \n.\n1 0 1 2 ; \n.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ok\nF\n.\n0 -1 0 \nok\nT\n.\n0 -1 0 \n"), std::string::npos) << out;
    // The copy that can be taken is, and from b only the three copies of
    // the way back that can be taken are listed.
    EXPECT_NE(out.find("ok\nok\n1 1 3 5 0 0 0 1.000000 1 inf 1 ok\n\nok\n0 0.000000 0 inf 1 \nok\n"
                       "0.000000 0 inf 1 0 1 0 1 0 ; \n.\n \nok\n0 0.000000 0 inf 1 \nok\n"
                       "0.000000 0 inf 1 0 1 0 1 1 ; \n.\n \nok\n0 0.000000 0 inf 1 \nok\n"
                       "0.000000 0 inf 1 0 1 0 1 2 ; \n.\n \n.\n0 \n.\n"),
              std::string::npos)
        << out;
    // The first copy is kept, its guard false: the step is refused by it.
    EXPECT_NE(out.find(".\nok\nerror\n/nta/template[1]/transition[1]/label[2].\n1 1 1 17\n"
                       "$State_does_not_satisfy_guards_of_transition.\n0 == 5 && x >= 1.\n\n.\n"),
              std::string::npos)
        << out;
    // A copy that is not kept is no edge of P any more, as a value outside
    // the range is not.
    EXPECT_NE(out.find("error\nInvalid edge!!! (no edge of process 0 P has exactly the binding "
                       "records 0 0 2999 ;).\nok\n(Community) KELMIR version"),
              std::string::npos)
        << out;
}

// From a, only the copy for i == v + 3 can be taken, and it sets v to
// 2 i + 1: v runs through 0, 7, 21, 49, ... 7161, 14329, after which no
// copy is left (i stops at 9999). Both labels share one code over the range.
std::string sharedCodeModel()
{
    return "<nta><declaration>int[0,30000] v;</declaration><template><name>P</name>"
           "<declaration>clock x;</declaration>"
           "<location id=\"a\"><name>a</name></location>"
           "<location id=\"b\"><name>b</name></location><init ref=\"a\"/>"
           "<transition><source ref=\"a\"/><target ref=\"b\"/>"
           "<label kind=\"select\">i : int[0,9999]</label>"
           "<label kind=\"guard\">v + 3 == i &amp;&amp; x &lt;= i</label>"
           "<label kind=\"assignment\">v = 2 * i + 1</label></transition>"
           "<transition><source ref=\"b\"/><target ref=\"a\"/>"
           "<label kind=\"assignment\">x = 0</label></transition>"
           "</template><system>system P;</system></nta>\n";
}

TEST(SelectRangeSession, CopiesThatShareCodeEachRunTheirOwnValue)
{
    const ServerRun run = runServer(loadText(sharedCodeModel()) +
                                    "setOptions\ntrace 1\n.\n"
                                    "modelCheck\nE<> v == 49\n.\n"
                                    "modelCheck\nE<> v == 14329\n.\n"
                                    "modelCheck\nE<> v == 14330 || v == 9\n.\n"
                                    "concreteGetInitial\n" +
                                    stepBy(3) + stepBy(4) + "version\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    const std::string& out = run.output;
    // The trace to v == 49 takes the copies for 3, 10 and 24, in turn.
    const size_t first = out.find("1 0 0 3 ; ");
    const size_t second = out.find("1 0 0 10 ; ", first);
    const size_t third = out.find("1 0 0 24 ; ", second);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_NE(third, std::string::npos) << out;
    // v == 14329 is reached, and neither 14330 nor 9 ever is.
    const size_t reached = out.find("ok\nT\n", third);
    EXPECT_NE(reached, std::string::npos) << out;
    EXPECT_NE(out.find("ok\nF\n", reached), std::string::npos) << out;
    // The copy for 3 takes the initial state one time unit on; the copy
    // for 4 is refused by its own guard.
    EXPECT_NE(out.find("1 1 3 7 0 0 0 1.000000 1 inf 1 ok\n"), std::string::npos) << out;
    EXPECT_NE(out.find("$State_does_not_satisfy_guards_of_transition.\n"
                       "v + 3 == 4 && x <= 4.\n"),
              std::string::npos)
        << out;
}

// P waits in a at most 100 time units and leaves by the copy for i once x
// has reached i: only the values up to 100 can be taken, though every copy
// shares one clock guard.
std::string sharedClockGuardModel()
{
    return "<nta><declaration>int[0,10000] v;</declaration><template><name>P</name>"
           "<declaration>clock x;</declaration>"
           "<location id=\"a\"><name>a</name>"
           "<label kind=\"invariant\">x &lt;= 100</label></location>"
           "<location id=\"b\"><name>b</name></location><init ref=\"a\"/>"
           "<transition><source ref=\"a\"/><target ref=\"b\"/>"
           "<label kind=\"select\">i : int[0,9999]</label>"
           "<label kind=\"guard\">x &gt;= i</label>"
           "<label kind=\"assignment\">v = i</label></transition>"
           "</template><system>system P;</system></nta>\n";
}

TEST(SelectRangeSession, CopiesThatShareAClockGuardEachBoundTheirOwnValue)
{
    const ServerRun run =
        runServer(loadText(sharedClockGuardModel()) + "modelCheck\nE<> v == 100\n.\n"
                                                      "modelCheck\nE<> v == 101\n.\n"
                                                      "modelCheck\nA[] P.b imply v <= 100\n.\n"
                                                      "modelCheck\nsup{P.b}: v\n.\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    const std::string& out = run.output;
    const size_t first = out.find("ok\nT\n");
    const size_t second = out.find("ok\nF\n", first);
    const size_t third = out.find("ok\nT\n", second);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_NE(third, std::string::npos) << out;
    EXPECT_NE(out.find("v <= 100", third), std::string::npos) << out;
}

} // namespace select_range_session
