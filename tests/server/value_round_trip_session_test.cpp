// Clock values of a client's state through the built server: what the server
// writes back must be a state it accepts again, unchanged, at the edges of
// the clock range and for zero written with a sign.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "server_process.h"

// Named, so that its names stay apart from those of other files compiled
// in one unit with it.
namespace value_round_trip {
namespace {

// One process in one location, the global clock y and the local clock x;
// no variables, so a state is "1 0 3" and the values of t(0), y and x.
const std::string model =
    "<nta><declaration>clock y;</declaration><template><name>P</name>"
    "<declaration>clock x;</declaration><location id=\"a\"><name>a</name></location>"
    "<init ref=\"a\"/></template><system>system P;</system></nta>\n";

// A successor request without transition records: the server writes the
// client's state back as it read it.
std::string echo(const std::string& y, const std::string& x)
{
    return "concreteGetSuccessor\n0\n1 0 3 0 " + y + " " + x + "\n0\n.\n";
}

// The state lines the server wrote, in order ("1 0 3 0 0 y 1 x 1 ...").
std::vector<std::string> writtenStates(const std::string& output)
{
    std::vector<std::string> states;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("1 0 3 0 0 ", 0) == 0) states.push_back(line);
    }
    return states;
}

// The clock values of a written state, as a client sends them back.
std::pair<std::string, std::string> clocksOf(const std::string& state)
{
    std::istringstream in(state);
    std::string slots, location, pairs, reference, referenceFlag, y, yFlag, x;
    in >> slots >> location >> pairs >> reference >> referenceFlag >> y >> yFlag >> x;
    return {y, x};
}

struct ClockValueCase {
    const char* name;
    const char* sent;    // what the client writes for x (y is sent as 1)
    const char* written; // what the server writes for it
};

class ClockValueRoundTrip : public testing::TestWithParam<ClockValueCase> {};

TEST_P(ClockValueRoundTrip, WrittenStateIsAcceptedBackUnchanged)
{
    const ClockValueCase& c = GetParam();
    InteractiveServer server;
    server.readUntil(greeting);
    server.send(loadText(model));
    server.readUntil("\n0\n.\n");
    server.send(echo("1", c.sent));
    const std::string first = server.readUntil("\n.\n0 \n.\n");
    const std::vector<std::string> states = writtenStates(first);
    ASSERT_EQ(states.size(), 1u) << first;
    const auto [y, x] = clocksOf(states[0]);
    EXPECT_EQ(y, "1.000000");
    EXPECT_EQ(x, c.written) << states[0];

    server.send(echo(y, x));
    const std::string second = server.readUntil("\n.\n0 \n.\n");
    EXPECT_EQ(writtenStates(second), states) << second;
    const ServerRun end = server.finish();
    EXPECT_EQ(end.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(
    ConcreteState, ClockValueRoundTrip,
    testing::Values(ClockValueCase{"Zero", "0", "0.000000"},
                    ClockValueCase{"NegativeZero", "-0", "0.000000"},
                    ClockValueCase{"NegativeZeroWithDecimals", "-0.000", "0.000000"},
                    ClockValueCase{"Tiny", "1e-300", "0.000000"},
                    ClockValueCase{"Exponent", "2.5e3", "2500.000000"},
                    ClockValueCase{"HalfBelowTheLimit", "1073741823.5", "1073741823.500000"},
                    ClockValueCase{"SixDecimalsBelowTheLimit", "1073741823.999999",
                                   "1073741823.999999"},
                    // Below 2^30, but six decimals would round it up to 2^30.
                    ClockValueCase{"RoundsUpToTheLimit", "1073741823.9999995", "1073741823.999999"},
                    ClockValueCase{"JustBelowTheLimit", "1073741823.9999999", "1073741823.999999"}),
    [](const testing::TestParamInfo<ClockValueCase>& info) {
        return std::string(info.param.name);
    });

TEST(ClockValues, OutOfTheRangeAreStillRefused)
{
    const std::string session = loadText(model) + echo("0", "1073741824") +
                                echo("0", "1073741824.0000001") + echo("0", "-1e-9") +
                                echo("-0.5", "0");
    const std::string out = afterLoad(session);
    EXPECT_EQ(out, "error\n$State_inconsistent_with_current_system (value 1073741824 of clock "
                   "P..x, which stays below 1073741824).\n"
                   "error\n$State_inconsistent_with_current_system (value 1073741824..0000001 of "
                   "clock P..x, which stays below 1073741824).\n"
                   "error\n$State_inconsistent_with_current_system (value -1e-9 of clock P..x, "
                   "which is never negative).\n"
                   "error\n$State_inconsistent_with_current_system (value -0..5 of clock y, "
                   "which is never negative).\n");
}

} // namespace
} // namespace value_round_trip
