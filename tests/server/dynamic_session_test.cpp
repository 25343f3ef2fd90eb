// A model with a dynamic template through the built server: statistical
// queries, simulations and the concrete simulator run it; a symbolic query
// and a symbolic step that spawns are error replies, after which the
// session goes on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "server_process.h"

namespace {

TEST(DynamicSession, StatisticalQueriesRunAndSymbolicStepsAreRefused)
{
    const std::string session =
        "newXMLSystem3\n" + readExample("dynamic-jobs.xml") +
        "\n.\nsetOptions\nstatistical 0.01 0.01 0.05 0.05 0.05 0.9 1.1 0 0 4096 0.01\n.\n"
        // Dispatcher idle, started = finished = 0, no zone constraint.
        "getTransitions\n0 \n.\n.\n0 0 \n.\n"
        "modelCheck\nE<> finished == 1\n.\n"
        // The concrete simulator lists the spawning transition: the spawn
        // runs on a copy of the concrete state, which brings a slot for an
        // instance into the state text.
        "concreteGetInitial\n"
        "concreteGetSuccessor\n0\n1 0 4 0 0 0 0\n0\n.\n"
        "modelCheck\nPr[<=10](<> finished >= 6)\n.\n"
        "modelCheck\nsimulate [<=6; 1] { numOf(Job), foreach (j : Job) (j.id) }\n.\n"
        "version\n";
    const ServerRun run = runServer(session);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const std::string& out = run.output;
    EXPECT_NE(out.find("Spawn is supported only in SMC"), std::string::npos) << out;
    EXPECT_NE(out.find("Dynamic templates are only supported for SMC queries"), std::string::npos)
        << out;
    EXPECT_NE(out.find("ok\nok\n2 0 -1 6 0 0 0 0 0 0 0.000000 1 0.000000 1 0 0 1.000000 0 ok\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Can not get concrete or process state for SMC"), std::string::npos) << out;
    EXPECT_NE(out.find("ok\nT\n"), std::string::npos) << out;
    EXPECT_NE(out.find("KELMIR version"), std::string::npos) << out;
}

} // namespace
