// The concrete simulator through the built server: a synchronisation is
// taken sender first whatever order the client sends its binding records
// in, so that a receiver's update reads what the sender's wrote.
#include <gtest/gtest.h>

#include <string>

#include "server_process.h"

namespace {

// S sends on c and sets v to 1; R receives and sets w to v + 1. Processes
// S (0) and R (1); the values v, w, the reference clock.
const char* const handshakeModel =
    "<nta><declaration>chan c; int v; int w;</declaration>"
    "<template><name>S</name><location id=\"a\"><name>s0</name></location>"
    "<location id=\"b\"><name>s1</name></location><init ref=\"a\"/><transition>"
    "<source ref=\"a\"/><target ref=\"b\"/><label kind=\"synchronisation\">c!</label>"
    "<label kind=\"assignment\">v = 1</label></transition></template>"
    "<template><name>R</name><location id=\"a\"><name>r0</name></location>"
    "<location id=\"b\"><name>r1</name></location><init ref=\"a\"/><transition>"
    "<source ref=\"a\"/><target ref=\"b\"/><label kind=\"synchronisation\">c?</label>"
    "<label kind=\"assignment\">w = v + 1</label></transition></template>"
    "<system>system S, R;</system></nta>\n";

TEST(ConcreteStepOrderSession, TheSenderIsTakenFirstInEitherOrderOfRecords)
{
    const ServerRun run = runServer(loadText(handshakeModel) +
                                    // The sender's record first, then the receiver's first.
                                    "concreteGetSuccessor\n0\n2 0 0 3 0 0 0\n2 0 0 0 1 0 0\n.\n"
                                    "concreteGetSuccessor\n0\n2 0 0 3 0 0 0\n2 1 0 0 0 0 0\n.\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    const std::string after = "ok\nok\n2 1 1 3 1 0 2 0 0 0 inf 1 ok\n\n.\n0 \n.\n";
    const size_t first = run.output.find(after);
    ASSERT_NE(first, std::string::npos) << run.output;
    EXPECT_NE(run.output.find(after, first + after.size()), std::string::npos) << run.output;
}

} // namespace
