// Liveness verdicts under channel and process priorities through the built
// server. A lower-priority transition may be taken only where no higher one
// is enabled; the liveness search once took it from its whole source zone,
// so a self-loop that a higher edge blocks at every valuation still closed a
// cycle (and its trace could not be replayed), and stepping back through the
// priority's condition kept only the first disjunct of a negated guard, so
// that an enabled lower edge looked like a deadlock.

#include "reply_reader.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

enum class Priority { Process, Channel, None };
enum class Loop { Internal, Binary, Broadcast, GuardedBroadcast };

// One global clock x. A leaves l0 (x <= 3) for l1 with a guard on x; B goes
// round from l0 with x >= 2, in one edge or over l1 in two; C, where present,
// receives B's synchronisation. With A's guard x >= 1 the priority blocks B
// wherever B could move, so every run leaves A.l0 by x = 3; with A's guard
// x >= 1 && x <= 2 B may go round while x > 2, where A cannot move.
std::string loopModel(Priority priority, Loop loop, int edges, bool aBlocksEverywhere)
{
    std::string declaration = "clock x;";
    std::string aSync;
    if (priority == Priority::Channel) {
        declaration += " broadcast chan a;";
        aSync = R"(<label kind="synchronisation">a!</label>)";
    }
    std::string c;
    if (loop == Loop::Binary) declaration += " chan c;";
    if (loop == Loop::Broadcast || loop == Loop::GuardedBroadcast)
        declaration += " broadcast chan c;";
    if (loop == Loop::Binary || loop == Loop::GuardedBroadcast) {
        const std::string guard =
            loop == Loop::GuardedBroadcast ? R"(<label kind="guard">x &gt;= 0</label>)" : "";
        c = R"(<template><name>C</name><location id="c0"><name>l0</name></location><init ref="c0"/>)"
            R"(<transition><source ref="c0"/><target ref="c0"/>)" +
            guard + R"(<label kind="synchronisation">c?</label></transition></template>)";
    }
    if (priority == Priority::Channel) declaration += " chan priority default &lt; a;";

    const std::string bSync =
        loop == Loop::Internal ? "" : R"(<label kind="synchronisation">c!</label>)";
    const std::string bGuard = R"(<label kind="guard">x &gt;= 2</label>)";
    std::string b = R"(<location id="b0"><name>l0</name></location>)";
    if (edges == 1) {
        b += R"(<init ref="b0"/><transition><source ref="b0"/><target ref="b0"/>)" + bGuard +
             bSync + "</transition>";
    } else {
        b += R"(<location id="b1"><name>l1</name></location><init ref="b0"/>)"
             R"(<transition><source ref="b0"/><target ref="b1"/>)" +
             bGuard + bSync +
             R"(</transition><transition><source ref="b1"/><target ref="b0"/></transition>)";
    }
    const std::string aGuard = aBlocksEverywhere ? "x &gt;= 1" : "x &gt;= 1 &amp;&amp; x &lt;= 2";
    const std::string others = c.empty() ? "B" : "B, C";
    const std::string system = priority == Priority::Process ? "system " + others + " &lt; A;"
                                                             : "system A, " + others + ";";
    return "<nta><declaration>" + declaration +
           R"(</declaration><template><name>A</name>)"
           R"(<location id="a0"><name>l0</name><label kind="invariant">x &lt;= 3</label></location>)"
           R"(<location id="a1"><name>l1</name></location><init ref="a0"/>)"
           R"(<transition><source ref="a0"/><target ref="a1"/><label kind="guard">)" +
           aGuard + "</label>" + aSync + "</transition></template><template><name>B</name>" + b +
           "</template>" + c + "<system>" + system + "</system></nta>\n";
}

struct Letters {
    const char* query;
    char blocked;   // A's edge blocks B everywhere, under a priority
    char unblocked; // B may go round: part blocked, or no priority
};

const std::vector<Letters> loopQueries = {
    {"E[] A.l0", 'F', 'T'},
    {"A<> A.l1", 'T', 'F'},
    {"A.l0 --> A.l1", 'T', 'F'},
};

const char* name(Priority p)
{
    return p == Priority::Process ? "process" : p == Priority::Channel ? "channel" : "none";
}

const char* name(Loop l)
{
    switch (l) {
    case Loop::Internal: return "internal";
    case Loop::Binary: return "binary";
    case Loop::Broadcast: return "broadcast";
    case Loop::GuardedBroadcast: return "guarded broadcast";
    }
    return "?";
}

// The replies to the queries, in order, of a server that loaded the model
// under the trace option; a reply that is not "ok" fails the test.
std::vector<reply::Reply> answers(int trace, const std::string& model,
                                  const std::vector<const char*>& queries)
{
    std::string input = "setOptions\ntrace " + std::to_string(trace) + "\n.\n" + loadText(model);
    for (const char* q : queries) input += query(q);
    const ServerRun run = runServer(input);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.errorOutput;
    reply::ReplyReader reader(run.output);
    std::vector<reply::Reply> replies;
    if (!reader.greeting() || !reader.read("setOptions").wellFormed ||
        !reader.read("newXMLSystem3").loaded)
        return replies;
    for (const char* q : queries) {
        replies.push_back(reader.read("modelCheck"));
        // A trace that cannot be replayed turns the reply into an error.
        EXPECT_EQ(replies.back().status, "ok") << q << ": " << replies.back().message;
    }
    EXPECT_TRUE(reader.atEnd());
    return replies;
}

TEST(PriorityLivenessSession, ALoopAPriorityBlocksIsNoLoopAndItsTraceReplays)
{
    for (Priority priority : {Priority::Process, Priority::Channel, Priority::None}) {
        for (Loop loop : {Loop::Internal, Loop::Binary, Loop::Broadcast, Loop::GuardedBroadcast}) {
            for (int edges : {1, 2}) {
                for (bool everywhere : {true, false}) {
                    const bool blocked = everywhere && priority != Priority::None;
                    const std::string model = loopModel(priority, loop, edges, everywhere);
                    for (int trace : {0, 1}) {
                        SCOPED_TRACE(std::string("priority ") + name(priority) + ", " + name(loop) +
                                     " loop, " + std::to_string(edges) + " edge(s), A blocks " +
                                     (everywhere ? "everywhere" : "part") + ", trace " +
                                     std::to_string(trace));
                        std::vector<const char*> texts;
                        for (const Letters& q : loopQueries) texts.push_back(q.query);
                        const std::vector<reply::Reply> replies = answers(trace, model, texts);
                        ASSERT_EQ(replies.size(), loopQueries.size());
                        for (size_t k = 0; k < replies.size(); ++k) {
                            SCOPED_TRACE(loopQueries[k].query);
                            EXPECT_EQ(replies[k].verdict,
                                      blocked ? loopQueries[k].blocked : loopQueries[k].unblocked);
                            // Only a witness run, of a loop, is shown.
                            EXPECT_EQ(replies[k].symbolicTrace, trace == 1 && !blocked);
                        }
                    }
                }
            }
        }
    }
}

// Both processes share x. A (higher) may leave l0 only while x <= 1; B
// (lower) may leave at any time, so it does while x is in (1, 2], and A.l0
// is left by x = 2 in every run that stays with B in l0. After B has left,
// A is stuck in l0 at x > 1 with its invariant x <= 2: that run ends there.
const char* const orderedExitModel = R"(<nta><declaration>clock x;</declaration>
<template><name>A</name>
<location id="a0"><name>l0</name><label kind="invariant">x &lt;= 2</label></location>
<location id="a1"><name>l1</name></location><init ref="a0"/>
<transition><source ref="a0"/><target ref="a1"/><label kind="guard">x &gt;= 0 &amp;&amp; x &lt;= 1</label></transition>
</template>
<template><name>B</name>
<location id="b0"><name>l0</name></location><location id="b1"><name>l1</name></location><init ref="b0"/>
<transition><source ref="b0"/><target ref="b1"/></transition>
</template>
<system>system B &lt; A;</system></nta>
)";

// A (higher) has an edge whose guard x >= 1 holds while its target's
// invariant x <= 0 never does: it is never taken, yet it blocks B's edge
// from x = 1 on, where B, bound by x <= 5, can then neither move nor wait
// past 5. Without the priority B leaves by x = 5 in every run.
const char* const timeLockModel = R"(<nta><declaration>clock x;</declaration>
<template><name>A</name>
<location id="a0"><name>l0</name></location>
<location id="a1"><name>l1</name><label kind="invariant">x &lt;= 0</label></location><init ref="a0"/>
<transition><source ref="a0"/><target ref="a1"/><label kind="guard">x &gt;= 1</label></transition>
</template>
<template><name>B</name>
<location id="b0"><name>l0</name><label kind="invariant">x &lt;= 5</label></location>
<location id="b1"><name>l1</name></location><init ref="b0"/>
<transition><source ref="b0"/><target ref="b1"/></transition>
</template>
<system>system B &lt; A;</system></nta>
)";

std::string withoutPriority(std::string model)
{
    const std::string ordered = "system B &lt; A;";
    return model.replace(model.find(ordered), ordered.size(), "system A, B;");
}

struct EndingCase {
    const char* name;
    std::string model;
    std::vector<std::pair<const char*, char>> queries;
};

// A priority ends a run only where a higher transition's guard holds and
// nothing can be taken: a lower edge it leaves enabled is no ending.
TEST(PriorityLivenessSession, APriorityEndsARunOnlyWhereNothingCanBeTaken)
{
    const std::vector<EndingCase> cases = {
        {"ordered exits",
         orderedExitModel,
         {{"E[] A.l0 and B.l0", 'F'},
          {"A<> A.l1 or B.l1", 'T'},
          {"A.l0 --> A.l1 or B.l1", 'T'},
          {"E[] A.l0", 'T'},
          {"A<> A.l1", 'F'}}},
        {"ordered exits, no priority",
         withoutPriority(orderedExitModel),
         {{"E[] A.l0 and B.l0", 'F'}, {"A<> A.l1 or B.l1", 'T'}, {"E[] A.l0", 'T'}}},
        {"time-lock", timeLockModel, {{"E[] B.l0", 'T'}, {"A<> B.l1", 'F'}}},
        {"time-lock, no priority",
         withoutPriority(timeLockModel),
         {{"E[] B.l0", 'F'}, {"A<> B.l1", 'T'}}},
    };
    for (const EndingCase& c : cases) {
        for (int trace : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + ", trace " + std::to_string(trace));
            std::vector<const char*> texts;
            for (const auto& q : c.queries) texts.push_back(q.first);
            const std::vector<reply::Reply> replies = answers(trace, c.model, texts);
            ASSERT_EQ(replies.size(), c.queries.size());
            for (size_t k = 0; k < replies.size(); ++k)
                EXPECT_EQ(replies[k].verdict, c.queries[k].second) << c.queries[k].first;
        }
    }
}

} // namespace
