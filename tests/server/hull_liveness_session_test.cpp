// Liveness and leads-to queries under the convex-hull representation,
// through the built server. With a trace the answer is exact: "T", or "F"
// with a trace of the model, as under the exact representation; without
// one a witness is "N" (or "M") without a trace. Before, a witness that only
// the hulls had was answered with a trace that could not be replayed (the
// error reply "$Cannot_generate_trace") or with a trace that replayed to
// states that are no witness at all ("F" for a leads-to that holds).

#include "reply_reader.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// P1 may leave l0 only with x in [2, 5); P0 resets its own x at any time,
// but with the priority only while P1's edge is disabled, so the reset
// leaves P1.x - P0.x in [0, 2) or in [5, inf) and P1 reaches l1 with the
// difference below 2, which nothing changes afterwards (P1's second edge,
// always enabled, blocks the reset for good). The hull of the two zones of
// the reset holds a difference of 2 to 5 in l1, where time passes for ever.
// Without the priority that difference is real.
std::string priorityModel(const char* system)
{
    return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
<template>
<name>T0</name>
<declaration>clock x;</declaration>
<location id="a0"><name>l0</name></location>
<init ref="a0"/>
<transition><source ref="a0"/><target ref="a0"/><label kind="assignment">x = 0</label></transition>
</template>
<template>
<name>T1</name>
<declaration>clock x;</declaration>
<location id="b0"><name>l0</name></location>
<location id="b1"><name>l1</name></location>
<location id="b2"><name>l2</name></location>
<init ref="b0"/>
<transition><source ref="b0"/><target ref="b1"/><label kind="guard">x &gt;= 2 &amp;&amp; x &lt; 5</label></transition>
<transition><source ref="b1"/><target ref="b2"/></transition>
</template>
<instantiation>P0 = T0();
P1 = T1();</instantiation>
<system>)") +
           system +
           R"(</system>
</nta>
)";
}

// A reaches its urgent l1 at any x; only with x == 0 can it loop there (a
// run without time), with x > 0 it is stuck and B's moves end in a
// deadlock. l2 is never reached: every leads-to into it fails for real.
const char* const urgentLoopModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
<template>
<name>A</name>
<declaration>clock x, y;</declaration>
<location id="a0"><name>l0</name></location>
<location id="a1"><name>l1</name><urgent/></location>
<location id="a2"><name>l2</name></location>
<init ref="a0"/>
<transition><source ref="a0"/><target ref="a1"/></transition>
<transition><source ref="a1"/><target ref="a1"/><label kind="guard">x &lt;= 0</label></transition>
<transition><source ref="a0"/><target ref="a1"/><label kind="guard">y &gt;= 4</label></transition>
</template>
<template>
<name>B</name>
<declaration>clock z;</declaration>
<location id="b0"><name>l0</name></location>
<location id="b1"><name>l1</name></location>
<init ref="b0"/>
<transition><source ref="b0"/><target ref="b1"/></transition>
<transition><source ref="b0"/><target ref="b0"/><label kind="guard">z == 3</label></transition>
</template>
<system>system A, B;</system>
</nta>
)";

// l1 is entered only at y == 4 while x <= 3 holds there (x is reset
// whenever it passes 3), and left to l2 only with x in (2, 3]; the hull of
// l0's zones lets x reach past 3 at y == 4, so over the hulls l2 looks
// reachable. It is not: every leads-to from l2 holds.
const char* const committedGapModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
<template>
<name>T0</name>
<declaration>clock x, y;</declaration>
<location id="l0"><name>l0</name></location>
<location id="l1"><name>l1</name><committed/></location>
<location id="l2"><name>l2</name></location>
<init ref="l0"/>
<transition><source ref="l0"/><target ref="l1"/><label kind="guard">y == 4</label></transition>
<transition><source ref="l1"/><target ref="l2"/><label kind="guard">x &gt; 2 &amp;&amp; x &lt;= 3</label></transition>
<transition><source ref="l0"/><target ref="l0"/><label kind="guard">x &gt; 3</label><label kind="assignment">x = 0</label></transition>
</template>
<instantiation>P0 = T0();</instantiation>
<system>system P0;</system>
</nta>
)";

struct HullLivenessCase {
    const char* name;
    std::string model;
    std::string query;
    // The letter of the exact representation, derived by hand.
    char exact;
    // The letter under the hulls without a trace: a witness there, real or
    // not, is approximate.
    char withoutTrace;
};

void PrintTo(const HullLivenessCase& c, std::ostream* os) { *os << c.name << ": " << c.query; }

std::string optionSet(int representation, int trace)
{
    return "setOptions\nrepresentation " + std::to_string(representation) + "\ntrace " +
           std::to_string(trace) + "\n.\n";
}

class HullLiveness : public ::testing::TestWithParam<HullLivenessCase> {};

TEST_P(HullLiveness, AnswersExactlyWithATraceAndApproximatelyWithout)
{
    const HullLivenessCase& c = GetParam();
    const std::vector<std::pair<int, int>> runs = {{0, 1}, {3, 0}, {3, 1}, {3, 2}};
    std::string session = loadText(c.model);
    for (const auto& [representation, trace] : runs)
        session += optionSet(representation, trace) + query(c.query);
    const ServerRun result = runServer(session);
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.exitStatus, 0) << result.output;

    reply::ReplyReader reader(result.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    for (const auto& [representation, trace] : runs) {
        SCOPED_TRACE("representation " + std::to_string(representation) + " trace " +
                     std::to_string(trace));
        ASSERT_TRUE(reader.read("setOptions").wellFormed);
        const reply::Reply r = reader.read("modelCheck");
        ASSERT_TRUE(r.wellFormed);
        ASSERT_EQ(r.status, "ok") << r.message;
        const char expected = trace == 0 ? c.withoutTrace : c.exact;
        EXPECT_EQ(r.verdict, expected);
        // A counter-example or witness comes with its run exactly when the
        // answer is exact.
        const bool witness = r.verdict == (c.query.rfind('E', 0) == 0 ? 'T' : 'F');
        EXPECT_EQ(r.symbolicTrace, witness && trace != 0);
    }
    EXPECT_TRUE(reader.atEnd());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HullLiveness,
    ::testing::Values(HullLivenessCase{"priority", priorityModel("system P0 &lt; P1;"),
                                       "P1.l1 --> P1.x - P0.x < 2", 'T', 'N'},
                      HullLivenessCase{"no priority", priorityModel("system P0, P1;"),
                                       "P1.l1 --> P1.x - P0.x < 2", 'F', 'N'},
                      HullLivenessCase{"priority, hull in the liveness search",
                                       priorityModel("system P0 &lt; P1;"),
                                       "E[] not (P1.l1 && P1.x - P0.x >= 2)", 'T', 'M'},
                      HullLivenessCase{"urgent loop", urgentLoopModel, "A.l1 --> A.l2", 'F', 'N'},
                      HullLivenessCase{"urgent loop", urgentLoopModel, "A<> A.l2", 'F', 'N'},
                      HullLivenessCase{"committed gap", committedGapModel, "P0.l2 --> P0.l1", 'T',
                                       'N'},
                      HullLivenessCase{"committed gap", committedGapModel, "E<> P0.l2", 'F', 'M'}));

// Random small networks: every leads-to under the hulls with a trace is
// answered as under the exact representation, never with an error.
std::string randomNetwork(std::mt19937& random, int processes)
{
    auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const char* const ops[] = {"&lt;", "&lt;=", "==", "&gt;=", "&gt;"};
    std::ostringstream m;
    m << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n";
    for (int p = 0; p < processes; ++p) {
        m << "<template>\n<name>T" << p << "</name>\n<declaration>clock x, y;</declaration>\n";
        for (int l = 0; l < 3; ++l) {
            m << "<location id=\"p" << p << "l" << l << "\"><name>l" << l << "</name>";
            if (pick(5) == 0)
                m << "<label kind=\"invariant\">x &lt;= " << 2 + pick(4) << "</label>";
            const int kind = pick(8);
            if (kind == 0) m << "<urgent/>";
            if (kind == 1) m << "<committed/>";
            m << "</location>\n";
        }
        m << "<init ref=\"p" << p << "l0\"/>\n";
        const int edges = 2 + pick(3);
        for (int e = 0; e < edges; ++e) {
            m << "<transition><source ref=\"p" << p << "l" << pick(3) << "\"/><target ref=\"p" << p
              << "l" << pick(3) << "\"/>";
            if (pick(3) != 0) {
                m << "<label kind=\"guard\">" << (pick(2) == 0 ? "x " : "y ") << ops[pick(5)] << ' '
                  << pick(5);
                if (pick(3) == 0) m << " &amp;&amp; x &lt; " << 3 + pick(3);
                m << "</label>";
            }
            if (pick(2) == 0)
                m << "<label kind=\"assignment\">" << (pick(2) == 0 ? "x" : "y") << " = 0</label>";
            m << "</transition>\n";
        }
        m << "</template>\n";
    }
    m << "<instantiation>";
    for (int p = 0; p < processes; ++p) m << "P" << p << " = T" << p << "();\n";
    m << "</instantiation>\n<system>system ";
    for (int p = 0; p < processes; ++p) {
        if (p > 0) m << (pick(2) == 0 ? " &lt; " : ", ");
        m << "P" << p;
    }
    m << ";</system>\n</nta>\n";
    return m.str();
}

std::string randomLeadsTo(std::mt19937& random, int processes)
{
    auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    auto location = [&] {
        return "P" + std::to_string(pick(processes)) + ".l" + std::to_string(pick(3));
    };
    std::string q = location() + " --> " + location();
    switch (pick(3)) {
    case 0:
        q += " || P" + std::to_string(pick(processes)) + ".x > " + std::to_string(pick(5));
        break;
    case 1:
        q += " || P" + std::to_string(pick(processes)) + ".y - P" +
             std::to_string(pick(processes)) + ".x < " + std::to_string(pick(4));
        break;
    default: break;
    }
    return q;
}

TEST(HullLivenessRandom, LeadsToAgreesWithTheExactRepresentation)
{
    std::mt19937 random(86);
    for (int network = 0; network < 40; ++network) {
        const int processes = 2;
        const std::string model = randomNetwork(random, processes);
        std::vector<std::string> queries;
        for (int k = 0; k < 4; ++k) queries.push_back(randomLeadsTo(random, processes));
        std::string session = loadText(model);
        for (int representation : {0, 3}) {
            session += optionSet(representation, 1);
            for (const std::string& q : queries) session += query(q);
        }
        const ServerRun result = runServer(session);
        ASSERT_FALSE(result.timedOut);
        ASSERT_EQ(result.exitStatus, 0) << model << result.output;
        reply::ReplyReader reader(result.output);
        ASSERT_TRUE(reader.greeting());
        ASSERT_TRUE(reader.read("newXMLSystem3").loaded) << model;
        std::vector<char> exact;
        for (int representation : {0, 3}) {
            ASSERT_TRUE(reader.read("setOptions").wellFormed);
            for (size_t k = 0; k < queries.size(); ++k) {
                SCOPED_TRACE(model + queries[k] + " representation " +
                             std::to_string(representation));
                const reply::Reply r = reader.read("modelCheck");
                ASSERT_TRUE(r.wellFormed);
                if (representation == 0) {
                    // A trace the exact search cannot replay (a loop of a
                    // self-loop that a priority blocks) is another fault;
                    // such a query is not compared.
                    exact.push_back(r.status == "ok" ? r.verdict : 0);
                    continue;
                }
                if (exact[k] == 0) continue;
                ASSERT_EQ(r.status, "ok") << r.message;
                ASSERT_TRUE(r.verdict == 'T' || r.verdict == 'F' || r.verdict == 'N');
                if (exact[k] == 'T') {
                    EXPECT_EQ(r.verdict, 'T');
                } else {
                    EXPECT_NE(r.verdict, 'T');
                }
                EXPECT_EQ(r.symbolicTrace, r.verdict == 'F');
            }
        }
        EXPECT_TRUE(reader.atEnd());
    }
}

} // namespace
