// Clocks that run at a rate other than 0 or 1, through the built server: the
// concrete simulator shows only running and stopped clocks, so it refuses
// such a state at the rate instead of showing delays at the wrong rate, and
// the symbolic initial state names the rate rather than its invariant.
#include <gtest/gtest.h>

#include <string>

#include "reply_reader.h"
#include "server_process.h"

namespace clock_rates {
namespace {

using reply::Reply;
using reply::ReplyReader;

const std::string refusal = "Concrete simulator: Stepping through this model or inspecting "
                            "traces of queries is not yet supported.";

// P starts in s (or in a, when startInRated) and moves to a; in a the clock
// x runs at the rate given and is bounded by 4, and b follows once x >= 1.
std::string model(const std::string& rate, bool startInRated)
{
    return "<nta><declaration>clock x;</declaration><template><name>P</name>"
           "<location id=\"s\"><name>s</name></location>"
           "<location id=\"a\"><name>a</name><label kind=\"invariant\">x' == " +
           rate +
           " &amp;&amp; x &lt;= 4</label></location>"
           "<location id=\"b\"><name>b</name></location>"
           "<init ref=\"" +
           (startInRated ? "a" : "s") +
           "\"/><transition><source ref=\"s\"/><target ref=\"a\"/></transition>"
           "<transition><source ref=\"a\"/><target ref=\"b\"/>"
           "<label kind=\"guard\">x &gt;= 1</label></transition></template>"
           "<system>system P;</system></nta>\n";
}

std::vector<Reply> replies(const std::string& input, const std::vector<std::string>& commands)
{
    const ServerRun run = runServer(input);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.errorOutput, "");
    ReplyReader reader(run.output);
    EXPECT_TRUE(reader.greeting());
    std::vector<Reply> out;
    for (const std::string& command : commands) out.push_back(reader.read(command));
    EXPECT_TRUE(reader.atEnd()) << run.output;
    return out;
}

struct RateCase {
    const char* rate;
    bool followed; // a rate the concrete simulator shows
    double value;
};

const RateCase cases[] = {
    {"2", false, 2}, {"-1", false, -1}, {"0.5", false, 0.5}, {"1", true, 1}, {"0", true, 0},
};

// The refusal stands at the rate in the invariant's label, with the rate as
// its context.
void expectAtRate(const Reply& r, const std::string& message, const RateCase& k)
{
    ASSERT_EQ(r.nested, "error");
    ASSERT_TRUE(r.errorContext.has_value());
    EXPECT_EQ(r.errorContext->message, message);
    EXPECT_EQ(r.errorContext->path, "/nta/template[1]/location[2]/label[1]");
    ASSERT_EQ(r.errorContext->position.size(), 4u);
    EXPECT_EQ(r.errorContext->position[1], 7u);
    EXPECT_EQ(std::stod(r.errorContext->context), k.value);
    EXPECT_FALSE(r.concreteState.has_value());
}

TEST(ClockRateSessions, TheInitialStateAtARateIsRefusedAtTheRate)
{
    for (const RateCase& k : cases) {
        SCOPED_TRACE(k.rate);
        const std::vector<Reply> r =
            replies(loadText(model(k.rate, true)) + "concreteGetInitial\ngetInitialState\n",
                    {"newXMLSystem3", "concreteGetInitial", "getInitialState"});
        ASSERT_TRUE(r[0].loaded);
        if (k.followed) {
            ASSERT_EQ(r[1].nested, "ok");
            ASSERT_TRUE(r[1].concreteState.has_value());
            // A running clock bounded by 4 lets 4 pass; a stopped one any.
            EXPECT_EQ(r[1].concreteState->latestDelay.infinite, k.value == 0);
            EXPECT_EQ(r[2].nested, "ok");
            continue;
        }
        expectAtRate(r[1], refusal, k);
        expectAtRate(r[2], "Symbolic simulation the clock rate must be 0 or 1.", k);
    }
}

// From s, where x runs at rate 1, the step into a: a state at another rate
// is refused where the new state would stand, and the session goes on.
TEST(ClockRateSessions, AStepIntoARateIsRefusedAtTheRate)
{
    for (const RateCase& k : cases) {
        SCOPED_TRACE(k.rate);
        const std::vector<Reply> r =
            replies(loadText(model(k.rate, false)) +
                        "concreteGetInitial\n"
                        "concreteGetSuccessor\n0.5\n1 0 2 0 0.5\n1 0 0 0\n.\nversion\n",
                    {"newXMLSystem3", "concreteGetInitial", "concreteGetSuccessor", "version"});
        ASSERT_TRUE(r[0].loaded);
        ASSERT_EQ(r[1].nested, "ok");
        EXPECT_EQ(r[1].concreteState->latestDelay.infinite, true);
        EXPECT_EQ(r[2].status, "ok");
        if (k.followed) {
            ASSERT_EQ(r[2].nested, "ok");
            ASSERT_EQ(r[2].listing, "ok");
            // x keeps the half unit it had; running, it reaches 1 and b
            // is offered, stopped it never does.
            EXPECT_EQ(r[2].concreteState->pairs.back().value, "0.500000");
            EXPECT_EQ(r[2].concreteState->pairs.back().flag, k.value == 1 ? 1 : 0);
            EXPECT_EQ(r[2].concreteRecords.size(), k.value == 1 ? 1u : 0u);
            continue;
        }
        expectAtRate(r[2], refusal, k);
        EXPECT_TRUE(r[3].wellFormed);
    }
}

// The step from s into a is listed; at a rate the concrete simulator does
// not show it has no firing window, since the step would be refused, and
// the steps that can be taken keep theirs.
TEST(ClockRateSessions, AStepIntoARateIsListedWithoutAFiringWindow)
{
    for (const RateCase& k : cases) {
        SCOPED_TRACE(k.rate);
        const std::vector<Reply> r =
            replies(loadText(model(k.rate, false)) + "concreteGetSuccessor\n0\n1 0 2 0 0.5\n0\n.\n",
                    {"newXMLSystem3", "concreteGetSuccessor"});
        ASSERT_EQ(r[1].nested, "ok");
        ASSERT_EQ(r[1].concreteRecords.size(), 1u);
        const reply::ConcreteRecord& step = r[1].concreteRecords[0];
        EXPECT_FALSE(step.enabledFrom.infinite);
        if (k.followed) {
            // x enters a at 0.5 plus the delay and must stay within 4.
            EXPECT_EQ(step.firingFrom.value, 0);
            EXPECT_EQ(step.firingFrom.flag, 0);
            EXPECT_EQ(step.firingTo.value, 3.5);
            EXPECT_EQ(step.firingTo.flag, 0);
        } else {
            // "0.000000 1 -1.000000 0": no delay at all.
            EXPECT_EQ(step.firingFrom.flag, 1);
            EXPECT_EQ(step.firingTo.value, -1);
        }
    }
}

// The symbolic listing lets time pass in zones, which cannot follow a rate
// other than 0 or 1: where it meets one, in a successor's target or in the
// state sent (for its deadlocked part), the record "3" names the rate, and
// the records found before it stand. A successor is formed without time
// passing in the state sent, so a's step to b is listed before the rate of
// a stops the listing.
TEST(ClockRateSessions, TheSymbolicListingEndsAtTheRateWithARecordThree)
{
    const std::string sent[] = {"getTransitions\n0\n.\n.\n\n.\n", "getTransitions\n1\n.\n.\n\n.\n"};
    for (const RateCase& k : cases) {
        SCOPED_TRACE(k.rate);
        const std::vector<Reply> r = replies(loadText(model(k.rate, false)) + sent[0] + sent[1],
                                             {"newXMLSystem3", "getTransitions", "getTransitions"});
        ASSERT_EQ(r[1].status, "ok");
        ASSERT_EQ(r[2].status, "ok");
        std::string fromS, fromA;
        for (const reply::SymbolicRecord& record : r[1].symbolicRecords) fromS += record.kind;
        for (const reply::SymbolicRecord& record : r[2].symbolicRecords) fromA += record.kind;
        if (k.followed) {
            EXPECT_EQ(fromS.find('3'), std::string::npos) << fromS;
            EXPECT_EQ(fromA.find('3'), std::string::npos) << fromA;
            continue;
        }
        EXPECT_EQ(fromS, "3");
        EXPECT_EQ(fromA, "03");
        for (const Reply& listing : {r[1], r[2]}) {
            const reply::ErrorContext& error = listing.symbolicRecords.back().error;
            EXPECT_EQ(error.message, "Symbolic simulation the clock rate must be 0 or 1.");
            EXPECT_EQ(error.path, "/nta/template[1]/location[2]/label[1]");
            EXPECT_EQ(std::stod(error.context), k.value);
        }
    }
}

} // namespace
} // namespace clock_rates
