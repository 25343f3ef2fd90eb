// The concrete simulator's commands, run in-process on protocol streams the
// way the command loop runs them: the initial concrete state, successors of
// client states, and the replies to client states and steps that do not fit.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/command_loop.h"
#include "server/concrete_commands.h"
#include "server/model_commands.h"
#include "server/protocol.h"
#include "server_process.h"

namespace {

// The reply of one handler to the input, and what it left unread.
struct Reply {
    std::string out;
    std::string rest;
};

Reply call(void (*handler)(), const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    {
        server::ProtocolStreams streams(in, out);
        EXPECT_EQ(server::runGuarded(handler), server::CommandOutcome::carryOn) << out.str();
    }
    std::ostringstream rest;
    rest << in.rdbuf();
    return {out.str(), rest.str()};
}

void load(const std::string& model)
{
    const Reply r = call(server::newXMLSystem3, model + "\n.\n");
    ASSERT_EQ(r.out.rfind("ok\n", 0), 0u) << r.out;
}

// lossy-retry.xml: one process Sender (sending 0, backoff 1, ok 2, failed 3),
// then tries, delivered and the clock x.
std::string state(int location, int tries, double x)
{
    std::ostringstream os;
    os << "1 " << location << " 4 " << tries << " 0 0 " << x << "\n";
    return os.str();
}

// The select records of the n-th transition record of a successor reply, as
// the client sends them back: "count\np e k values...\n". A record is
// "\nok\n" flag, two bounds, "\nok\n", two bounds, "0", the edge count and
// the select values, ended by "\n.\n ".
std::string recordsOf(const std::string& reply, int n)
{
    size_t at = reply.find("ok\n", reply.find("ok\n") + 3) + 3; // past the state
    for (int i = 0; i < n; ++i) at = reply.find("\n.\n ", at) + 4;
    const size_t firing = reply.find("\nok\n", reply.find("\nok\n", at) + 1);
    if (firing == std::string::npos) return {};
    const size_t end = reply.find("\n.\n ", firing);
    std::istringstream line(reply.substr(firing + 4, end - firing - 4));
    std::string token;
    for (int skip = 0; skip < 4; ++skip) line >> token; // the firing window
    int zero, edges;
    line >> zero >> edges;
    std::vector<std::string> parts;
    std::vector<std::string> current;
    while (line >> token) {
        if (token != ";") {
            current.push_back(token);
            continue;
        }
        std::string text = current[0] + " " + current[1] + " " + std::to_string(current.size() - 2);
        for (size_t v = 2; v < current.size(); ++v) text += " " + current[v];
        parts.push_back(text);
        current.clear();
    }
    std::string out = std::to_string(parts.size()) + "\n";
    for (const std::string& part : parts) out += part + "\n";
    return out;
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ConcreteCommands : public ::testing::Test {
protected:
    void SetUp() override { load(readExample("lossy-retry.xml")); }
};

TEST_F(ConcreteCommands, InitialStateText)
{
    const Reply r = call(server::concreteGetInitial, "");
    EXPECT_EQ(r.out, "ok\nok\n1 0 4 0 0 0 0 0 0 0.000000 1 inf 1 \n.\n");
}

TEST_F(ConcreteCommands, SuccessorsListTheEnabledTransitionsAndOneTakenMovesOn)
{
    // No transition: the state itself, with the branch point's two
    // alternatives as its enabled transitions.
    const Reply none = call(server::concreteGetSuccessor, "0\n" + state(0, 0, 0) + "0\n.\nnext\n");
    EXPECT_EQ(none.rest, "next\n");
    ASSERT_EQ(none.out.rfind("ok\nok\n1 0 4 0 0 0 0 0 0 0.000000 1 inf 1 ok\n", 0), 0u) << none.out;
    EXPECT_EQ(occurrences(none.out, "\n.\n "), 2u) << none.out;
    EXPECT_NE(none.out.find("\nok\n0 0.000000 0 inf 1 \nok\n0.000000 0 inf 1 0 1 "),
              std::string::npos)
        << none.out;
    // No Gantt charts.
    const std::string tail = "\n.\n0 \n.\n";
    ASSERT_GE(none.out.size(), tail.size());
    EXPECT_EQ(none.out.substr(none.out.size() - tail.size()), tail);

    // The first listed transition sent back: Sender leaves "sending".
    const std::string chosen = recordsOf(none.out, 0);
    ASSERT_FALSE(chosen.empty());
    const Reply moved =
        call(server::concreteGetSuccessor, "2.5\n" + state(0, 0, 1.5) + chosen + ".\n");
    ASSERT_EQ(moved.out.rfind("ok\nok\n1 ", 0), 0u) << moved.out;
    EXPECT_EQ(moved.out.rfind("ok\nok\n1 0 ", 0), std::string::npos) << moved.out;
    // tries became 1 and x was reset.
    EXPECT_NE(moved.out.find(" 4 1 0 "), std::string::npos) << moved.out;
    EXPECT_NE(moved.out.find("0 0 0.000000 1 "), std::string::npos) << moved.out;
}

TEST_F(ConcreteCommands, ClientStatesThatDoNotFitAreRefusedAfterTheirMessage)
{
    const struct {
        const char* name;
        std::string message;
        std::string reply;
    } cases[] = {
        {"two process slots", "0\n2 0 0 4 0 0 0 0\n0\n",
         "error\n$State_inconsistent_with_current_system.\n"},
        {"location index out of range", "0\n1 4 4 0 0 0 0\n0\n",
         "error\n$State_inconsistent_with_current_system.\n"},
        {"pair count", "0\n1 0 5 0 0 0 0 0\n0\n",
         "error\n$State_inconsistent_with_current_system.\n"},
        {"value out of range", "0\n1 0 4 9 0 0 0\n0\n",
         "error\n$State_inconsistent_with_current_system.\n"},
        {"negative clock", "0\n1 0 4 0 0 0 -1\n0\n",
         "error\n$State_inconsistent_with_current_system.\n"},
        {"not a number", "0\n1 0 4 0 zero 0 0\n0\n", "error\nBad integer value.\n"},
        {"integer overflow", "0\n99999999999 0 4 0 0 0 0\n0\n", "error\nBad integer value.\n"},
        {"process number", "0\n" + state(0, 0, 0) + "1\n1 0 0\n",
         "error\nInvalid process number.\n"},
        {"no such edge", "0\n" + state(0, 0, 0) + "1\n0 7 0\n", "error\nInvalid edge!!!.\n"},
        {"message ends early", "0\n1 0 4 0 0 0 0\n",
         "error\nProtocol violation when receiving state.\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const Reply r = call(server::concreteGetSuccessor, k.message + ".\nnext\n");
        EXPECT_EQ(r.out, k.reply);
        EXPECT_EQ(r.rest, "next\n");
    }
    // End of input inside the message: an error reply, not a wait.
    const Reply cut = call(server::concreteGetSuccessor, "0\n1 0 4");
    EXPECT_EQ(cut.out, "error\nProtocol violation when receiving state.\n");
}

TEST_F(ConcreteCommands, FailedGuardShowsTheGuardText)
{
    // backoff -> sending needs tries < MAX_TRIES.
    const Reply r = call(server::concreteGetSuccessor, "0\n" + state(1, 3, 0) + "1\n0 3 0\n.\n");
    ASSERT_EQ(r.out.rfind("ok\nerror\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("$State_does_not_satisfy_guards_of_transition"), std::string::npos);
    EXPECT_NE(r.out.find("tries < MAX_TRIES"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n.\n");
}

TEST(ConcreteCommandsErrors, EvaluationErrorAfterTheFirstOkIsANestedError)
{
    load("<nta><declaration>int a;</declaration><template><name>P</name>"
         "<location id=\"l\"><name>A</name></location><init ref=\"l\"/>"
         "<transition><source ref=\"l\"/><target ref=\"l\"/>"
         "<label kind=\"assignment\">a = 1 / a</label></transition></template>"
         "<system>system P;</system></nta>");
    const Reply r = call(server::concreteGetSuccessor, "0\n1 0 2 0 0\n1\n0 0 0\n.\nnext\n");
    ASSERT_EQ(r.out.rfind("ok\nerror\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n.\n");
    EXPECT_EQ(r.rest, "next\n");
}

} // namespace
