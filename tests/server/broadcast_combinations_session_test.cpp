// A broadcast whose receivers each have two enabled receiving edges, through
// the built server. Every way to pick one edge per receiver is a transition
// of its own; 40 receivers made 2^40 of them, and the simulators and the
// checker formed them one by one, without end and past any memory, where 70
// (past 64 bits) were refused at once. Every command that lists or follows
// the transitions refuses more than the limit before forming any, and the
// server goes on.
#include <gtest/gtest.h>

#include <string>

#include "reply_reader.h"
#include "server_process.h"

namespace broadcast_combinations {
namespace {

// S sends go once; each of the n receivers R(i) can take it to r1 or stay
// in r0.
std::string model(int receivers)
{
    return "<nta><declaration>broadcast chan go;</declaration>"
           "<template><name>S</name><location id=\"s0\"><name>s0</name></location>"
           "<location id=\"s1\"><name>s1</name></location><init ref=\"s0\"/>"
           "<transition><source ref=\"s0\"/><target ref=\"s1\"/>"
           "<label kind=\"synchronisation\">go!</label></transition></template>"
           "<template><name>R</name><parameter>const int[0," +
           std::to_string(receivers - 1) +
           "] i</parameter><location id=\"r0\"><name>r0</name></location>"
           "<location id=\"r1\"><name>r1</name></location><init ref=\"r0\"/>"
           "<transition><source ref=\"r0\"/><target ref=\"r1\"/>"
           "<label kind=\"synchronisation\">go?</label></transition>"
           "<transition><source ref=\"r0\"/><target ref=\"r0\"/>"
           "<label kind=\"synchronisation\">go?</label></transition></template>"
           "<system>system S, R;</system></nta>\n";
}

// The initial state: every process in its first location, no variable, no
// clock but the reference clock.
std::string symbolicInitial(int receivers)
{
    std::string locations;
    for (int p = 0; p <= receivers; ++p) locations += "0 ";
    return locations + "\n.\n.\n\n.\n";
}

std::string concreteInitial(int receivers)
{
    std::string text = std::to_string(receivers + 1) + " ";
    for (int p = 0; p <= receivers; ++p) text += "0 ";
    return text + "1 0";
}

TEST(BroadcastCombinations, PastTheLimitEveryCommandIsRefusedAndTheServerGoesOn)
{
    const std::string overflow = "$Combinatorial_explosion_caused_overflow";
    // 2^3 combinations are listed; 2^17 and 2^40 are past 2^16.
    for (int receivers : {3, 17, 40}) {
        SCOPED_TRACE(std::to_string(receivers) + " receivers");
        const bool refused = receivers > 16;
        const std::string session = loadText(model(receivers)) + "getTransitions\n" +
                                    symbolicInitial(receivers) + query("E<> S.s1") +
                                    "concreteGetSuccessor\n0\n" + concreteInitial(receivers) +
                                    "\n0\n.\n" + "version\n";
        const ServerRun run = runServer(session, 120);
        ASSERT_FALSE(run.timedOut);
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_EQ(run.errorOutput, "");
        reply::ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        ASSERT_TRUE(reader.read("newXMLSystem3").loaded);

        // Refused with the overflow as the command's error reply, or answered.
        auto answered = [&](const reply::Reply& r) {
            EXPECT_TRUE(r.wellFormed);
            EXPECT_EQ(r.status, refused ? "error" : "ok");
            if (refused) {
                EXPECT_EQ(r.message, overflow);
            }
            return r.status == "ok";
        };
        const reply::Reply listed = reader.read("getTransitions");
        if (answered(listed)) {
            EXPECT_EQ(listed.symbolicRecords.size(), size_t{1} << receivers);
        }
        const reply::Reply checked = reader.read("modelCheck");
        if (answered(checked)) {
            EXPECT_EQ(checked.verdict, 'T');
        }

        const reply::Reply stepped = reader.read("concreteGetSuccessor");
        ASSERT_TRUE(stepped.wellFormed);
        EXPECT_EQ(stepped.status, "ok");
        // The delay itself stands; listing the state it reaches is refused.
        EXPECT_EQ(stepped.nested, "ok");
        EXPECT_EQ(stepped.listing, refused ? "error" : "ok");
        if (refused) {
            EXPECT_TRUE(stepped.concreteRecords.empty());
            ASSERT_TRUE(stepped.errorContext);
            EXPECT_EQ(stepped.errorContext->message, overflow);
        } else {
            EXPECT_EQ(stepped.concreteRecords.size(), size_t{1} << receivers);
        }

        EXPECT_EQ(reader.read("version").status, "ok");
        EXPECT_TRUE(reader.atEnd());
    }
}

// Past the limit, a step that sends the broadcast is refused while it is
// checked, in place of the new state; the step of 0 records above is taken
// and the refusal follows the state it reaches.
TEST(BroadcastCombinations, PastTheLimitAStepThatSendsIsRefusedInPlaceOfTheNewState)
{
    const int receivers = 17;
    std::string send = std::to_string(receivers + 1) + " 0 0 0";
    for (int r = 1; r <= receivers; ++r) send += " " + std::to_string(r) + " 0 0";
    const ServerRun run =
        runServer(loadText(model(receivers)) + "concreteGetSuccessor\n0\n" +
                      concreteInitial(receivers) + "\n" + send + "\n.\n" + "version\n",
                  120);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    const reply::Reply stepped = reader.read("concreteGetSuccessor");
    ASSERT_TRUE(stepped.wellFormed);
    EXPECT_EQ(stepped.status, "ok");
    EXPECT_EQ(stepped.nested, "error");
    ASSERT_TRUE(stepped.errorContext);
    EXPECT_EQ(stepped.errorContext->message, "$Combinatorial_explosion_caused_overflow");
    EXPECT_TRUE(stepped.concreteRecords.empty());
    EXPECT_EQ(reader.read("version").status, "ok");
    EXPECT_TRUE(reader.atEnd());
}

// At the limit itself the state is listed whole: one record per way.
TEST(BroadcastCombinations, AtTheLimitTheListingHoldsEveryWay)
{
    const int receivers = 16;
    const ServerRun run = runServer(
        loadText(model(receivers)) + "getTransitions\n" + symbolicInitial(receivers), 120);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitStatus, 0);
    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    const reply::Reply listed = reader.read("getTransitions");
    EXPECT_EQ(listed.status, "ok");
    EXPECT_EQ(listed.symbolicRecords.size(), size_t{65536});
}

} // namespace
} // namespace broadcast_combinations
