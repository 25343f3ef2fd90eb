// What the simulators offer where a committed or urgent location decides who
// may move, through the built server: the concrete listing (the records
// with a firing window), the symbolic listing of getTransitions and the
// checker's verdicts must name the same steps, and every step the concrete
// listing offers must be taken when the client sends it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "reply_reader.h"
#include "server_process.h"
#include "support/xml_text.h"

// Named, so that the helpers stay apart from those of the other session
// tests built in one unit with them.
namespace committed_offers {
namespace {

using reply::ConcreteRecord;
using reply::DelayBound;
using reply::Reply;
using reply::ReplyReader;

// S sends on c from a to b; R receives it from r to d once x > 0. Every
// clock starts at 0.
std::string model(const char* receiverPlace, bool senderCommitted, bool broadcast)
{
    return std::string("<nta><declaration>") + (broadcast ? "broadcast chan c;" : "chan c;") +
           "</declaration>"
           "<template><name>S</name><location id=\"a\"><name>a</name>" +
           (senderCommitted ? "<committed/>" : "") +
           "</location><location id=\"b\"><name>b</name></location><init ref=\"a\"/>"
           "<transition><source ref=\"a\"/><target ref=\"b\"/>"
           "<label kind=\"synchronisation\">c!</label></transition></template>"
           "<template><name>R</name><declaration>clock x;</declaration>"
           "<location id=\"r\"><name>r</name>" +
           receiverPlace +
           "</location><location id=\"d\"><name>d</name></location><init ref=\"r\"/>"
           "<transition><source ref=\"r\"/><target ref=\"d\"/>"
           "<label kind=\"guard\">x &gt; 0</label>"
           "<label kind=\"synchronisation\">c?</label></transition></template>"
           "<system>system S, R;</system></nta>\n";
}

std::string participants(const reply::Transition& transition)
{
    std::set<int64_t> processes;
    for (const reply::Binding& b : transition.bindings) processes.insert(b.process);
    return processes.count(1) != 0 ? "S R" : "S";
}

bool empty(const DelayBound& from, const DelayBound& to)
{
    if (to.infinite) return false;
    return from.value > to.value || (from.value == to.value && (from.flag != 0 || to.flag != 0));
}

// A delay inside the window, as the client writes it.
double inside(const DelayBound& from, const DelayBound& to)
{
    if (to.infinite) return from.value + 1;
    return (from.value + to.value) / 2;
}

std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

std::string delayed(reply::ConcreteState state, double delay)
{
    for (reply::ConcreteState::Pair& p : state.pairs)
        if (p.flag == 1) p.value = number(std::stod(p.value) + delay);
    return state.message();
}

TEST(CommittedOfferSessions, EveryListingNamesTheStepsTheCheckerTakes)
{
    const struct {
        const char* name;
        const char* receiverPlace;
        bool senderCommitted;
        bool broadcast;
        // The participants of every step the state allows, in any order.
        std::vector<std::string> steps;
    } cases[] = {
        {"R normal, broadcast", "", false, true, {"S", "S R"}},
        {"R urgent, broadcast", "<urgent/>", false, true, {"S"}},
        {"R committed, broadcast", "<committed/>", false, true, {}},
        {"R and S committed, broadcast", "<committed/>", true, true, {"S"}},
        {"R normal, binary", "", false, false, {"S R"}},
        {"R urgent, binary", "<urgent/>", false, false, {}},
        {"R committed, binary", "<committed/>", false, false, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        InteractiveServer server;
        ASSERT_EQ(server.readUntil("ok\n.\n"), "ok\n.\n");
        server.send("version\n");
        const std::string versionReply = server.readUntil(".\n");
        auto exchange = [&](const std::string& command, const std::string& text) {
            server.send(text + "version\n");
            ReplyReader reader(server.readUntil(versionReply));
            Reply r = reader.read(command);
            EXPECT_TRUE(reader.read("version").wellFormed);
            EXPECT_TRUE(reader.atEnd());
            return r;
        };
        ASSERT_TRUE(exchange("newXMLSystem3",
                             loadText(model(k.receiverPlace, k.senderCommitted, k.broadcast)))
                        .loaded);
        const std::vector<std::string> expected = [&] {
            std::vector<std::string> v = k.steps;
            std::sort(v.begin(), v.end());
            return v;
        }();

        // The concrete listing, and each step it offers sent back.
        const Reply initial = exchange("concreteGetInitial", "concreteGetInitial\n");
        ASSERT_TRUE(initial.concreteState.has_value());
        const Reply at =
            exchange("concreteGetSuccessor",
                     "concreteGetSuccessor\n0\n" + initial.concreteState->message() + "\n0\n.\n");
        ASSERT_EQ(at.nested, "ok");
        std::vector<std::string> offered;
        for (const ConcreteRecord& r : at.concreteRecords) {
            if (empty(r.firingFrom, r.firingTo)) continue;
            offered.push_back(participants(r.transition));
            const double d = inside(r.firingFrom, r.firingTo);
            const Reply step =
                exchange("concreteGetSuccessor", "concreteGetSuccessor\n" + number(d) + "\n" +
                                                     delayed(*at.concreteState, d) + "\n" +
                                                     r.transition.message() + "\n.\n");
            EXPECT_EQ(step.status, "ok") << offered.back() << ": " << step.message;
            EXPECT_EQ(step.nested, "ok") << offered.back();
        }
        std::sort(offered.begin(), offered.end());
        EXPECT_EQ(offered, expected) << "concrete";

        // The symbolic listing of the state getInitialState gives.
        const Reply symbolic = exchange("getInitialState", "getInitialState\n");
        ASSERT_TRUE(symbolic.symbolicState.has_value());
        const Reply listed = exchange(
            "getTransitions", "getTransitions\n" + symbolic.symbolicState->message() + "\n");
        std::set<std::string> successors;
        for (const reply::SymbolicRecord& r : listed.symbolicRecords)
            if (r.kind == '0') successors.insert(participants(r.transition));
        EXPECT_EQ(std::vector<std::string>(successors.begin(), successors.end()), expected)
            << "symbolic";

        // What the checker reaches in one step.
        std::vector<std::string> reached;
        if (exchange("modelCheck", "modelCheck\nE<> S.b && R.r\n.\n").verdict == 'T')
            reached.push_back("S");
        if (exchange("modelCheck", "modelCheck\nE<> S.b && R.d\n.\n").verdict == 'T')
            reached.push_back("S R");
        EXPECT_EQ(reached, expected) << "checker";
        const ServerRun end = server.finish();
        EXPECT_EQ(end.exitStatus, 0);
        EXPECT_EQ(end.errorOutput, "");
    }
}

// The session that showed the fault: the concrete listing offered S alone
// at once from the state in which R, committed, cannot receive, and the
// step refused it; getTransitions, asked about the zone in which x is
// anything, let S send alone where R's guard fails.
TEST(CommittedOfferSessions, TheCommittedReceiverSessionOffersOnlyWhatIsTaken)
{
    const std::string out = afterLoad(loadText(model("<committed/>", false, true)) +
                                      "concreteGetInitial\n"
                                      "concreteGetSuccessor\n0\n2 0 0 2 0 0\n0\n.\n"
                                      "getTransitions\n0 0 \n.\n.\n\n.\n"
                                      "version\n");
    // The listing has only S with R, after a delay the committed location
    // does not allow: enabled, never taken.
    EXPECT_NE(out.find("ok\nok\n2 0 0 2 0 0 0.000000 1 0.000000 0 ok\n\n"
                       "ok\n0 0.000000 1 inf 1 \nok\n0.000000 1 -1.000000 0 0 2 0 0 ; 1 0 ; \n.\n"
                       " \n.\n"),
              std::string::npos)
        << out;
    // Only S with R, from where x > 0, leading to S in b and R in d; the rest of the
    // zone (x = 0) is deadlocked.
    EXPECT_NE(out.find("ok\n0\n0 0 \n.\n0 1 1\n.\n.\n\n.\n2 0 0 ; 1 0 ; \n.\n1 1 \n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("\n1 0 0 ; \n"), std::string::npos) << out;
    EXPECT_NE(out.find("KELMIR version"), std::string::npos) << out;
}

} // namespace
} // namespace committed_offers
