// Model loading, listing and the symbolic simulator through the built
// server: whole client sessions against the example models and small
// variants of them.

#include "server_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string& fischer()
{
    static const std::string text = readExample("fischer.xml");
    return text;
}

// The model text with the first occurrence of from replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string fischerListing(int format)
{
    std::string out = "ok\n.\n1\nturn \n.\nt(0) ";
    for (int i = 1; i <= 6; ++i) out += "Proc(" + std::to_string(i) + ").x ";
    out += "\n.\n";
    for (int i = 1; i <= 6; ++i) {
        out += "Proc(" + std::to_string(i) + ")\nProc\nme\n" + std::to_string(i) + ".\n.\n";
        if (format == 3) out += ".\n";
    }
    return out + ".\n0\n.\n";
}

// The initial state of fischer.xml after the initial delay: every process
// idle, all clocks equal and unbounded, turn 0.
const std::string fischerInitialState = "0 0 0 0 0 0 \n.\n"
                                        "0 1 0\n.\n1 2 0\n.\n2 3 0\n.\n3 4 0\n.\n4 5 0\n.\n"
                                        "5 6 0\n.\n6 1 0\n.\n.\n"
                                        "0 \n.\n";

struct Replies {
    std::string text; // everything after the greeting
    int exitStatus = -1;
};

Replies run(const std::string& input)
{
    ServerRun r = runServer(input);
    EXPECT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.output.substr(0, greeting.size()), greeting);
    return {r.output.size() >= greeting.size() ? r.output.substr(greeting.size()) : "",
            r.exitStatus};
}

TEST(ModelLoading, FischerListsVariablesClocksAndProcessesInBothFormats)
{
    Replies r = run(loadText(fischer(), "newXMLSystem3") + loadText(fischer(), "newXMLSystem2"));
    EXPECT_EQ(r.text, fischerListing(3) + fischerListing(2));
    EXPECT_EQ(r.exitStatus, 0);
}

// A rejected document keeps the previous model (getInitialState still
// answers); a model that compiles but has no initial state leaves none.
TEST(ModelLoading, SyntaxErrorKeepsThePreviousModel)
{
    const std::string bad = replaced(fischer(), "int turn = 0;", "int turn = ;");
    Replies r = run(loadText(fischer()) + loadText(bad) + "getInitialState\n");
    const std::string rejection = "ok\nerror\n/nta/declaration.\n8 12 8 13\n"
                                  "$syntax_error: $unexpected ';'.\n;.\n";
    const std::size_t at = r.text.find(rejection, fischerListing(3).size());
    ASSERT_NE(at, std::string::npos) << r.text;
    // The undeclared turn is reported too; then the end and the result.
    const std::string tail = ".\n0\nok\nok\n" + fischerInitialState;
    EXPECT_EQ(r.text.substr(r.text.size() - tail.size()), tail) << r.text;
}

TEST(ModelLoading, UndefinedInitialStateLeavesNoModel)
{
    const std::string model =
        replaced(fischer(), "<name x=\"-16\" y=\"16\">idle</name>",
                 "<name x=\"-16\" y=\"16\">idle</name>\n"
                 "      <label kind=\"invariant\" x=\"0\" y=\"0\">x &lt; 0</label>");
    Replies r = run(loadText(fischer()) + loadText(model) + "getInitialState\n" +
                    "getTransitions\n" + fischerInitialState + "version\n");
    const std::string expected = fischerListing(3) +
                                 "ok\nerror\n/nta/template[1]/location[1]/label[1].\n1 1 1 6\n"
                                 "$The_initial_state_is_undefined.\nx < 0.\n.\n0\n"
                                 "error\nNo system received.\n"
                                 "error\nNo system received.\n";
    EXPECT_EQ(r.text.substr(0, expected.size()), expected);
    // The state sent with the refused getTransitions was read, not taken
    // for commands.
    EXPECT_EQ(r.text.substr(expected.size(), 3), "ok\n");
    EXPECT_EQ(occurrences(r.text, "error\n"), 3u);
}

TEST(ModelLoading, TypeErrorIsRejectedWithItsPosition)
{
    const std::string model =
        replaced(fischer(), "int turn = 0;", "int turn = 0;\nchan c;\nint y = c;");
    Replies r = run(loadText(model));
    EXPECT_EQ(r.text.substr(0, 38), "ok\nerror\n/nta/declaration.\n10 9 10 10\n") << r.text;
    EXPECT_EQ(r.text.substr(r.text.size() - 4), ".\n0\n") << r.text;
}

TEST(ModelLoading, DocumentCutOffByEndOfInputIsAProtocolError)
{
    Replies r = run("newXMLSystem2\n<nta>");
    EXPECT_EQ(r.text, "error\nProtocol violation when receiving system.\n");
    EXPECT_EQ(r.exitStatus, 0);
}

TEST(SymbolicSimulation, InitialStateAndItsSixTransitions)
{
    Replies r =
        run(loadText(fischer()) + "getInitialState\ngetTransitions\n" + fischerInitialState);
    const std::string prefix = fischerListing(3) + "ok\nok\n" + fischerInitialState + "ok\n";
    ASSERT_EQ(r.text.substr(0, prefix.size()), prefix);
    const std::string records = r.text.substr(prefix.size());
    // One "0" record per process moving to trying, each with its source,
    // its transition line and its target; no deadlock.
    EXPECT_EQ(occurrences(records, "\n.\n0\n") + (records.rfind("0\n", 0) == 0), 6u) << records;
    EXPECT_EQ(records.find("1\n0 0 0 0 0 0 \n"), std::string::npos);
    // Proc(1) moves first: x1 - x0 <= 3 in the target.
    EXPECT_NE(records.find("1 0 0 ; \n.\n1 0 0 0 0 0 \n.\n0 1 0\n.\n1 0 6\n.\n"), std::string::npos)
        << records;
    EXPECT_EQ(records.substr(records.size() - 3), "\n.\n");
}

TEST(SymbolicSimulation, StateWithoutEnabledTransitionIsOneDeadlockRecord)
{
    // turn = 7 names no process: nobody leaves idle. An empty zone section
    // is the unconstrained zone.
    Replies r = run(loadText(fischer()) + "getTransitions\n0 0 0 0 0 0 \n.\n.\n7 \n.\n");
    const std::string expected = fischerListing(3) +
                                 "ok\n1\n0 0 0 0 0 0 \n.\n0 1 0\n.\n0 2 0\n.\n0 3 0\n.\n"
                                 "0 4 0\n.\n0 5 0\n.\n0 6 0\n.\n.\n7 \n.\n\n.\n";
    EXPECT_EQ(r.text, expected);
}

// A guard zone that the target's invariant empties: a "2" record, then the
// deadlock of the whole source, in the full zone layout.
TEST(SymbolicSimulation, GuardZoneBeyondTheTargetInvariantAndFullZoneFormat)
{
    const std::string model = R"(<nta>
  <declaration>clock x;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>a</name><label kind="invariant">x &lt;= 5</label></location>
    <location id="b"><name>b</name><label kind="invariant">x &lt; 2</label></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/>
      <label kind="guard">x &gt;= 3</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";
    Replies r = run(loadText(model) + "setOptions\nzoneFormat 0\n.\ngetInitialState\n" +
                    "getTransitions\n0 \n.\n1 0 10\n.\n.\n\n.\n");
    const std::string listing = "ok\n.\n1\n\n.\nt(0) x \n.\nP\nP\n.\n.\n.\n0\n.\nok\n.\n";
    ASSERT_EQ(r.text.substr(0, listing.size()), listing) << r.text;
    const std::string rest = r.text.substr(listing.size());
    // Full form: x in [0, 5] with the diagonal entries.
    const std::string initial = "ok\nok\n0 \n.\n0 0 0\n.\n0 1 0\n.\n1 0 10\n.\n1 1 0\n.\n.\n\n.\n";
    ASSERT_EQ(rest.substr(0, initial.size()), initial) << rest;
    const std::string transitions = rest.substr(initial.size());
    EXPECT_EQ(transitions.substr(0, 5), "ok\n2\n") << transitions;
    EXPECT_NE(transitions.find("0 1 -6\n.\n"), std::string::npos) << transitions; // x >= 3
    EXPECT_NE(transitions.find("\n1\n0 \n"), std::string::npos) << transitions;   // deadlock
}

struct BadState {
    const char* name;
    std::string state;
    std::string message;
};

void PrintTo(const BadState& s, std::ostream* os) { *os << s.name; }

class RefusedState : public ::testing::TestWithParam<BadState> {};

// Each bad state is read to its end, refused, and the next command is
// answered as usual.
TEST_P(RefusedState, IsReadWholeAndRefused)
{
    const BadState& s = GetParam();
    Replies r = run(loadText(fischer()) + "getTransitions\n" + s.state + "getInitialState\n");
    EXPECT_EQ(r.text,
              fischerListing(3) + "error\n" + s.message + ".\n" + "ok\nok\n" + fischerInitialState);
    EXPECT_EQ(r.exitStatus, 0);
}

// The key, then the item that does not fit.
std::string inconsistent(const std::string& detail)
{
    return "$State_inconsistent_with_current_system (" + detail + ")";
}

INSTANTIATE_TEST_SUITE_P(
    Server, RefusedState,
    ::testing::Values(
        BadState{"LocationIndexPastTheEnd", "0 0 0 0 0 4 \n.\n.\n0 \n.\n",
                 inconsistent("location 4 of process 5 Proc(6), which has 4 locations")},
        BadState{"NegativeLocation", "0 0 0 0 0 -1 \n.\n.\n0 \n.\n",
                 inconsistent("location -1 of process 5 Proc(6), which has 4 locations")},
        BadState{"TooFewProcesses", "0 0 0 0 0 \n.\n.\n0 \n.\n",
                 inconsistent("5 processes, the system has 6")},
        BadState{"ClockIndexEqualToDimension", "0 0 0 0 0 0 \n.\n0 7 0\n.\n.\n0 \n.\n",
                 inconsistent("zone constraint 0 7 0: the clock indices are 0 to 6")},
        BadState{"EmptyZone", "0 0 0 0 0 0 \n.\n1 0 1\n.\n.\n0 \n.\n",
                 inconsistent("zone constraint 1 0 1: the zone is empty")},
        BadState{"MissingValue", "0 0 0 0 0 0 \n.\n.\n\n.\n",
                 inconsistent("0 values, the state needs 1")},
        BadState{"ExtraValue", "0 0 0 0 0 0 \n.\n.\n0 0\n.\n",
                 inconsistent("2 values, the state needs 1")},
        BadState{"ValueOutOfRange", "0 0 0 0 0 0 \n.\n.\n40000\n.\n",
                 inconsistent("value 40000 of turn, outside -32768 to 32767")},
        BadState{"ValueNotANumber", "0 0 0 0 0 0 \n.\n.\nx\n.\n", "Bad integer value"},
        BadState{"ZoneLineNotANumber", "0 0 0 0 0 0 \n.\nzero\n.\n.\n0 \n.\n", "Bad integer value"},
        BadState{"OverflowingLocation", "0 0 0 0 0 99999999999 \n.\n.\n0 \n.\n",
                 "Bad integer value"}),
    [](const ::testing::TestParamInfo<BadState>& info) { return info.param.name; });

TEST(SymbolicSimulation, ClientLayoutOfZoneLinesIsAlsoRead)
{
    // i on its own line, j and v behind it: x1 - x0 <= 2 leaves the first
    // process's clock bounded.
    Replies r = run(loadText(fischer()) + "getTransitions\n0 0 0 0 0 0 \n.\n1\n0 4\n.\n.\n7 \n.\n");
    EXPECT_NE(r.text.find("ok\n1\n0 0 0 0 0 0 \n.\n"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("1 0 4\n.\n"), std::string::npos) << r.text;
}

TEST(SymbolicSimulation, StateEndingWithTheInputIsAProtocolError)
{
    Replies r = run(loadText(fischer()) + "getTransitions\n0 0 0 0 0 0 \n.\n0 1 0\n");
    EXPECT_EQ(r.text, fischerListing(3) + "error\nProtocol violation when receiving state.\n");
    EXPECT_EQ(r.exitStatus, 0);
}

} // namespace
