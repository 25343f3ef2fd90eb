// Supremum and infimum queries over a clock that grows without bound beside
// one that keeps coming back: answered at once, under every order, with the
// values the exact search gives (infinite where the condition meets ever
// larger values of the clock).

#include "server_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// x is never reset; y is reset on a loop under y <= 1.
const char* const RESET_LOOP =
    R"(<nta><declaration>int v;</declaration><template><name>P</name><declaration>clock x, y;</declaration><location id="a"><name>l0</name><label kind="invariant">y &lt;= 1</label></location><init ref="a"/><transition><source ref="a"/><target ref="a"/><label kind="guard">y &gt;= 1</label><label kind="assignment">y = 0</label></transition></template><system>system P;</system></nta>)";

// x is reset every unit in a, y never; b is reached at y == 4, 8, 12, ...
// and time passes freely there.
const char* const COUNTED_LOOP = R"(<nta>
<declaration>clock x, y;
int v = 0;
</declaration>
<template><name>P</name>
<location id="a"><name>a</name><label kind="invariant">x &lt;= 1</label></location>
<location id="b"><name>b</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="a"/><label kind="guard">x == 1</label><label kind="assignment">x = 0, v = (v + 1) % 4</label></transition>
<transition><source ref="a"/><target ref="b"/><label kind="guard">x == 1 &amp;&amp; v == 3</label></transition>
</template>
<system>system P;</system>
</nta>)";

struct GrowingCase {
    const char* name;
    const char* model;
    const char* options;
    const char* query;
    // The reply: verdict and result text.
    std::string reply;
};

void PrintTo(const GrowingCase& c, std::ostream* os) { *os << c.name; }

class GrowingClock : public ::testing::TestWithParam<GrowingCase> {};

TEST_P(GrowingClock, AnsweredAsTheExactSearchWould)
{
    const GrowingCase& c = GetParam();
    std::string session = loadText(std::string(c.model) + "\n");
    std::string options = "ok\n.\n";
    if (*c.options != '\0') {
        session += std::string("setOptions\n") + c.options + "\n.\n";
    } else {
        options.clear();
    }
    const std::string out = afterLoad(session + query(c.query));
    EXPECT_EQ(out, options + "ok\n" + c.reply + "\\\n.\n0 -1 0 \n");
}

INSTANTIATE_TEST_SUITE_P(
    Server, GrowingClock,
    ::testing::Values(GrowingCase{"SupremumOfTheClockNeverReset", RESET_LOOP, "", "sup: P.x",
                                  "T\nM sup{true}:\nP..x < inf\n"},
                      GrowingCase{"SupremumDepthFirst", RESET_LOOP, "order 1", "sup: P.x",
                                  "T\nM sup{true}:\nP..x < inf\n"},
                      // The condition meets x only up to 5, however far x grows.
                      GrowingCase{"SupremumUnderABoundOfTheCondition", RESET_LOOP, "",
                                  "sup{P.x <= 5}: P.x", "T\nM sup{P..x <= 5}:\nP..x <= 5\n"},
                      GrowingCase{"InfimumOfTheClockNeverReset", COUNTED_LOOP, "", "inf{P.b}: y",
                                  "T\nM inf{P..b}:\ny >= 4\n"},
                      // x is bounded in a while y grows there for ever.
                      GrowingCase{"BoundedAndUnboundedTogether", COUNTED_LOOP, "order 2",
                                  "sup{P.a}: x, y", "T\nM sup{P..a}:\nx <= 1\ny < inf\n"},
                      GrowingCase{"FastestTraceOverHulls", COUNTED_LOOP,
                                  "trace 3\nrepresentation 3", "sup{P.b}: y",
                                  "M\nM sup{P..b}:\ny < inf\n"}));

} // namespace
