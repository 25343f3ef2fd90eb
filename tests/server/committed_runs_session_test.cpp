// Statistical runs out of a state with a committed location, through the
// built server: they take the steps the checker and the simulators take,
// a broadcast that a committed receiver hears included, and are time-locked
// exactly where those find no step.
#include <gtest/gtest.h>

#include <string>

#include "reply_reader.h"
#include "server_process.h"

namespace committed_runs {
namespace {

using reply::Reply;
using reply::ReplyReader;

// S sends on the broadcast channel go from a to b and sets v; R receives it
// from c to d when its guard holds.
std::string model(bool senderCommitted, bool receiverCommitted, const char* receiverGuard)
{
    return std::string("<nta><declaration>broadcast chan go; int v;</declaration>"
                       "<template><name>S</name><location id=\"a\"><name>a</name>") +
           (senderCommitted ? "<committed/>" : "") +
           "</location><location id=\"b\"><name>b</name></location><init ref=\"a\"/>"
           "<transition><source ref=\"a\"/><target ref=\"b\"/>"
           "<label kind=\"synchronisation\">go!</label>"
           "<label kind=\"assignment\">v = 1</label></transition></template>"
           "<template><name>R</name><location id=\"c\"><name>c</name>" +
           (receiverCommitted ? "<committed/>" : "") +
           "</location><location id=\"d\"><name>d</name></location><init ref=\"c\"/>"
           "<transition><source ref=\"c\"/><target ref=\"d\"/>"
           "<label kind=\"guard\">" +
           receiverGuard +
           "</label><label kind=\"synchronisation\">go?</label></transition></template>"
           "<system>system S, R;</system></nta>\n";
}

TEST(CommittedRunSessions, RunsTakeTheStepsTheCheckerTakes)
{
    const struct {
        const char* name;
        bool senderCommitted, receiverCommitted;
        const char* receiverGuard;
        bool sends; // the send is a step of the model
    } cases[] = {
        {"committed receiver hears a normal sender", false, true, "true", true},
        {"committed sender, normal receiver", true, false, "true", true},
        {"both committed", true, true, "true", true},
        {"committed receiver that cannot hear", false, true, "v == 1", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const ServerRun run = runServer(
            loadText(model(k.senderCommitted, k.receiverCommitted, k.receiverGuard)) +
            query("E<> S.b") + query("Pr[<=5](<> S.b)") + query("simulate [<=2; 1] { v }"));
        EXPECT_EQ(run.exitStatus, 0);
        ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
        const Reply checked = reader.read("modelCheck");
        const Reply probability = reader.read("modelCheck");
        const Reply simulated = reader.read("modelCheck");
        EXPECT_TRUE(reader.atEnd());
        EXPECT_EQ(checked.verdict, k.sends ? 'T' : 'F');
        if (k.sends) {
            // Every run sends at once: the probability is 1.
            EXPECT_EQ(probability.verdict, 'T') << run.output;
            ASSERT_EQ(probability.resultLines.size(), 1u) << run.output;
            EXPECT_EQ(probability.resultLines[0].rfind("≥ ", 0), 0u) << run.output;
            EXPECT_EQ(simulated.verdict, 'T') << run.output;
        } else {
            // No process may move and no time may pass.
            EXPECT_EQ(probability.verdict, 'E');
            EXPECT_NE(probability.resultText.find("is time-locked"), std::string::npos)
                << run.output;
            EXPECT_EQ(simulated.verdict, 'E');
        }
    }
}

} // namespace
} // namespace committed_runs
