// The concrete simulator's commands through the built server: the initial
// state, a step, and a state that does not fit the model, after which the
// session goes on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "server_process.h"

namespace {

// One process (Sender), the variable tries, the reference clock and
// Sender.x, all 0, the initial location: what lossy-retry.xml starts in.
const char* const initialState = "1 0 4 0 0 0 0 0 0 0.000000 1 inf 1 ";

TEST(ConcreteSession, InitialStateAndStepsThroughTheServer)
{
    const std::string session = "newXMLSystem3\n" + readExample("lossy-retry.xml") +
                                "\n.\n"
                                "concreteGetInitial\n"
                                "concreteGetSuccessor\n0\n1 7 4 0 0 0 0 0\n0\n.\n"
                                "concreteGetSuccessor\n1.5\n1 0 4 0 0 0 0 0\n0\n.\n"
                                "version\n";
    const ServerRun run = runServer(session);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    const std::string& out = run.output;
    EXPECT_NE(out.find(std::string("ok\nok\n") + initialState + "\n.\n"), std::string::npos) << out;
    // A location beyond the process's: refused, and the next command is
    // read as a command.
    EXPECT_NE(out.find("error\n$State_inconsistent_with_current_system (location 7 of process 0 "
                       "Sender, which has 4 locations).\nok\nok\n"),
              std::string::npos)
        << out;
    // No transition records: the state comes back as it was, with both
    // edges leaving the initial location enabled at once and forever.
    EXPECT_NE(out.find(std::string("ok\nok\n") + initialState + "ok\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ok\n0.000000 0 inf 1 0 1 0 1 ; 0 0 ; \n"), std::string::npos) << out;
    EXPECT_NE(out.find("ok\n0.000000 0 inf 1 0 1 0 2 ; 0 0 ; \n"), std::string::npos) << out;
    EXPECT_NE(out.find("KELMIR version"), std::string::npos) << out;
}

} // namespace
