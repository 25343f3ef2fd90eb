// The last state of a liveness trace under priorities, through the built
// server. L (lower) resets its clock on its step into l1, which it may take
// only where H's guard fails: before H's window or after it. Its successor
// thus comes in two pieces, and a run that never reaches H.l1 may lie in one
// of them only: the one after the window, where H is stuck, or, where H has
// a second, late edge, the one before the window, where L's invariant may
// stop time before H can move. Every trace of
// an E[], A<> or --> answer must end in a state that holds what it claims:
// its loop closes, or its zone holds a deadlocked valuation, or time can
// pass there for ever. The claim is checked exactly, on the zones the trace
// prints, with the zone library and the family's own semantics.

#include "reply_reader.h"
#include "server_process.h"

#include "dbm/constraints.h"
#include "dbm/fed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace priority_witness_end {

enum class Priority { Process, Binary, Broadcast, None };

struct Family {
    Priority priority;
    int low, high;             // H's window on H.x
    std::optional<int> hBound; // H.l0's invariant H.x <= hBound
    std::optional<int> lBound; // L.l1's invariant L.x <= lBound
    bool loop;                 // L goes round l1 at L.x == lBound, resetting L.x
    std::optional<int> late;   // a second edge of H from H.x == late on
};

const char* name(Priority p)
{
    switch (p) {
    case Priority::Process: return "process";
    case Priority::Binary: return "binary channel";
    case Priority::Broadcast: return "broadcast channel";
    case Priority::None: return "none";
    }
    return "?";
}

std::string describe(const Family& f)
{
    std::string text = std::string(name(f.priority)) + ", window [" + std::to_string(f.low) + ", " +
                       std::to_string(f.high) + "]";
    text += f.hBound ? ", H.x <= " + std::to_string(*f.hBound) : ", H unbounded";
    text += f.lBound ? ", L.x <= " + std::to_string(*f.lBound) : ", L unbounded";
    if (f.loop) text += ", L loops";
    if (f.late) text += ", H late from " + std::to_string(*f.late);
    return text;
}

std::string invariant(const std::optional<int>& bound)
{
    return bound ? R"(<label kind="invariant">x &lt;= )" + std::to_string(*bound) + "</label>" : "";
}

std::string sync(const Family& f, const char* channel)
{
    if (f.priority != Priority::Binary && f.priority != Priority::Broadcast) return "";
    return std::string(R"(<label kind="synchronisation">)") + channel + "!</label>";
}

// L is process 0 and H process 1; clock 1 is L.x and clock 2 H.x.
std::string model(const Family& f)
{
    std::string declaration;
    std::string receivers;
    std::string system = "system L, H;";
    switch (f.priority) {
    case Priority::Process: system = "system L &lt; H;"; break;
    case Priority::Binary:
        declaration = "chan l, h; chan priority l &lt; h;";
        receivers = R"(<template><name>R</name><parameter>chan &amp;c</parameter>)"
                    R"(<location id="r0"><name>r0</name></location><init ref="r0"/>)"
                    R"(<transition><source ref="r0"/><target ref="r0"/>)"
                    R"(<label kind="synchronisation">c?</label></transition></template>)";
        system = "RL = R(l); RH = R(h); system L, H, RL, RH;";
        break;
    case Priority::Broadcast: declaration = "broadcast chan l, h; chan priority l &lt; h;"; break;
    case Priority::None: break;
    }
    std::string loop;
    if (f.loop) {
        loop = R"(<transition><source ref="a1"/><target ref="a1"/><label kind="guard">x == )" +
               std::to_string(*f.lBound) + "</label>" + sync(f, "l") +
               R"(<label kind="assignment">x = 0</label></transition>)";
    }
    std::string late;
    if (f.late) {
        late = R"(<transition><source ref="b0"/><target ref="b1"/><label kind="guard">x &gt;= )" +
               std::to_string(*f.late) + "</label>" + sync(f, "h") + "</transition>";
    }
    return "<nta><declaration>" + declaration +
           R"(</declaration><template><name>Lo</name><declaration>clock x;</declaration>)"
           R"(<location id="a0"><name>l0</name></location><location id="a1"><name>l1</name>)" +
           invariant(f.lBound) +
           R"(</location><init ref="a0"/><transition><source ref="a0"/><target ref="a1"/>)" +
           sync(f, "l") + R"(<label kind="assignment">x = 0</label></transition>)" + loop +
           R"(</template><template><name>Hi</name><declaration>clock x;</declaration>)"
           R"(<location id="b0"><name>l0</name>)" +
           invariant(f.hBound) +
           R"(</location><location id="b1"><name>l1</name></location><init ref="b0"/>)"
           R"(<transition><source ref="b0"/><target ref="b1"/><label kind="guard">x &gt;= )" +
           std::to_string(f.low) + " &amp;&amp; x &lt;= " + std::to_string(f.high) + "</label>" +
           sync(f, "h") + "</transition>" + late + "</template>" + receivers +
           "<system>L = Lo(); H = Hi(); " + system + "</system></nta>\n";
}

// ---- The claims, on the zones of the trace ------------------------------------------------

dbm::fed_t zoneOf(const reply::SymbolicState& state)
{
    dbm::fed_t zone(3);
    zone.setInit();
    // The server writes 2c for "<= c" and 2c + 1 for "< c".
    for (const auto& c : state.zone) {
        const int32_t value = static_cast<int32_t>(c.v >> 1);
        const bool strict = (c.v & 1) != 0;
        zone.constrain(static_cast<uint32_t>(c.i), static_cast<uint32_t>(c.j),
                       dbm::makeBound(value, strict ? 0 : 1));
    }
    return zone;
}

dbm::bound_t le(int32_t c) { return dbm::makeBound(c, 1); }
dbm::bound_t lt(int32_t c) { return dbm::makeBound(c, 0); }

// A part of the zone cut by constraints (i, j, bound) is non-empty.
struct Cut {
    uint32_t i, j;
    dbm::bound_t bound;
};
bool meets(const dbm::fed_t& zone, const std::vector<Cut>& cuts)
{
    dbm::fed_t part = zone;
    for (const Cut& c : cuts) {
        if (!part.constrain(c.i, c.j, c.bound)) return false;
    }
    return !part.isEmpty();
}

// Whether the zone of the state (L and H at the given locations) holds a
// valuation where time cannot pass and nothing can be taken. Time stops only
// at an invariant's bound; H's edges are disabled before the window and
// between it and the late edge's bound, and then no priority blocks L, whose step from l0 has no guard and whose loop needs
// L.x == lBound.
bool holdsDeadlock(const Family& f, const dbm::fed_t& zone, int64_t l, int64_t h)
{
    if (h != 0 || l == 0) return false;
    std::vector<Cut> within;
    if (f.lBound) within.push_back({1, 0, le(*f.lBound)});
    if (f.hBound) within.push_back({2, 0, le(*f.hBound)});
    std::vector<std::vector<Cut>> outsideWindow = {{{2, 0, lt(f.low)}}, {{0, 2, lt(-f.high)}}};
    if (f.late) outsideWindow.back().push_back({2, 0, lt(*f.late)});
    std::vector<std::vector<Cut>> stops;
    if (f.lBound && !f.loop) stops.push_back({{1, 0, le(*f.lBound)}, {0, 1, le(-*f.lBound)}});
    if (f.hBound) {
        std::vector<Cut> atH = {{2, 0, le(*f.hBound)}, {0, 2, le(-*f.hBound)}};
        if (f.loop) atH.push_back({1, 0, lt(*f.lBound)});
        stops.push_back(atH);
    }
    for (const auto& stop : stops) {
        for (const auto& outside : outsideWindow) {
            std::vector<Cut> cuts = within;
            cuts.insert(cuts.end(), stop.begin(), stop.end());
            cuts.insert(cuts.end(), outside.begin(), outside.end());
            if (meets(zone, cuts)) return true;
        }
    }
    return false;
}

// Time passes for ever in the state: no invariant of its locations bounds
// it, and the zone has no upper bound on a clock.
bool delaysForever(const Family& f, const reply::SymbolicState& state)
{
    if (state.locations[1] != 0) return false;
    if (f.hBound || (state.locations[0] == 1 && f.lBound)) return false;
    for (const auto& c : state.zone) {
        if (c.j == 0 && c.i != 0) return false;
    }
    return true;
}

// What the trace claims, checked on its last state.
void expectWitnessEnd(const Family& f, const reply::Reply& reply)
{
    ASSERT_TRUE(reply.symbolicTrace);
    ASSERT_FALSE(reply.traceStates.empty());
    const reply::SymbolicState& last = reply.traceStates.back();
    ASSERT_GE(last.locations.size(), 2u);
    if (reply.loopLength > 0) {
        ASSERT_LT(static_cast<size_t>(reply.loopLength), reply.traceStates.size());
        const reply::SymbolicState& start =
            reply.traceStates[reply.traceStates.size() - 1 - static_cast<size_t>(reply.loopLength)];
        EXPECT_EQ(last.locations, start.locations) << "the loop does not close";
        EXPECT_EQ(last.values, start.values) << "the loop does not close";
        EXPECT_TRUE(zoneOf(last).intersects(zoneOf(start))) << "the loop does not close";
        EXPECT_EQ(last.locations[1], 0) << "the loop leaves the predicate";
        return;
    }
    EXPECT_TRUE(holdsDeadlock(f, zoneOf(last), last.locations[0], last.locations[1]) ||
                delaysForever(f, last))
        << "the last state " << last.message() << " shows no end of the run";
}

std::vector<Family> family()
{
    std::vector<Family> cases;
    for (Priority p : {Priority::Process, Priority::Binary, Priority::Broadcast, Priority::None}) {
        for (const auto& [low, high] : {std::pair{2, 5}, std::pair{1, 4}}) {
            for (std::optional<int> hBound : {std::optional<int>(6), std::optional<int>()}) {
                cases.push_back({p, low, high, hBound, 3, false, std::nullopt});
                cases.push_back({p, low, high, hBound, std::nullopt, false, std::nullopt});
                cases.push_back({p, low, high, hBound, 3, true, std::nullopt});
            }
        }
        // L stops time at 2: before H's window the run may be stuck, after
        // it H's late edge is enabled by then.
        for (std::optional<int> hBound : {std::optional<int>(9), std::optional<int>()})
            cases.push_back({p, 4, 5, hBound, 2, false, 7});
    }
    return cases;
}

const std::vector<const char*> queries = {"A<> H.l1", "E[] not H.l1", "L.l1 --> H.l1"};
const std::vector<char> letters = {'F', 'T', 'F'};

TEST(PriorityWitnessEndSession, ATraceEndsInThePieceThatHoldsItsRun)
{
    // Every option not named keeps its default; one server takes every set
    // in turn.
    const std::vector<const char*> optionSets = {
        "",
        "order 1\n",
        "representation 1\n",
        "representation 3\n",
        "extrapolation 1\n",
        "extrapolation 2\n",
    };
    for (const Family& f : family()) {
        SCOPED_TRACE(describe(f));
        std::string input = loadText(model(f));
        for (const char* options : optionSets) {
            input += std::string("setOptions\norder 0\nrepresentation 0\nextrapolation 0\n") +
                     "trace 1\n" + options + ".\n";
            for (const char* q : queries) input += query(q);
        }
        const ServerRun run = runServer(input);
        ASSERT_FALSE(run.timedOut);
        ASSERT_EQ(run.exitStatus, 0) << run.errorOutput;
        reply::ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
        for (const char* options : optionSets) {
            SCOPED_TRACE(std::string("options: ") + options);
            ASSERT_TRUE(reader.read("setOptions").wellFormed);
            for (size_t k = 0; k < queries.size(); ++k) {
                SCOPED_TRACE(queries[k]);
                const reply::Reply reply = reader.read("modelCheck");
                ASSERT_EQ(reply.status, "ok") << reply.message;
                EXPECT_EQ(reply.verdict, letters[k]);
                expectWitnessEnd(f, reply);
            }
        }
    }
}

} // namespace priority_witness_end
