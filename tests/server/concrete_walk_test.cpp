// A client that walks every example through the concrete simulator, as a
// user clicking through it does: from each reply it takes a transition the
// state offers, a delay inside its firing window, lets that time pass on the
// running clocks and sends the step. Every reply is read by the guide's
// grammars, so a record written half or an error in the wrong place fails
// the walk at once.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "reply_reader.h"
#include "server_process.h"

// Named, so that its names of the reply reader's types stay apart from the
// model's own in the other tests built in one unit with it.
namespace concrete_walk {
namespace {

using reply::ConcreteRecord;
using reply::ConcreteState;
using reply::Reply;
using reply::ReplyReader;

// Reads the reply to the command and the reply to the "version" sent right
// behind it, which marks where the first one ends.
Reply exchange(InteractiveServer& server, const std::string& command, const std::string& text,
               const std::string& versionReply)
{
    server.send(text + "version\n");
    ReplyReader reader(server.readUntil(versionReply));
    Reply r = reader.read(command);
    EXPECT_TRUE(reader.read("version").wellFormed);
    EXPECT_TRUE(reader.atEnd());
    return r;
}

// The load of a model of examples/, or of the test models when examples/
// has none of that name.
std::string walkModel(const std::string& name)
{
    std::string text = readExample(name);
    if (text.empty()) text = readExample(name, KELMIR_TEST_MODELS_DIR);
    return loadText(text);
}

std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// A delay at which taking the transition is allowed, or none when its
// firing window is empty.
bool chooseDelay(const ConcreteRecord& record, double& delay)
{
    const reply::DelayBound& from = record.firingFrom;
    const reply::DelayBound& to = record.firingTo;
    if (from.infinite) return false;
    if (!to.infinite &&
        (to.value < from.value || (to.value == from.value && (from.flag || to.flag))))
        return false;
    if (from.flag == 0)
        delay = from.value;
    else
        delay = to.infinite ? from.value + 0.5 : (from.value + to.value) / 2;
    return true;
}

// The state as the client sends it after the delay: every running clock
// (a pair whose flag is 1; variables carry 0) advanced by it.
std::string delayed(ConcreteState state, double delay)
{
    for (ConcreteState::Pair& p : state.pairs)
        if (p.flag == 1) p.value = number(std::stod(p.value) + delay);
    return state.message();
}

class ConcreteWalk : public ::testing::TestWithParam<const char*> {};

TEST_P(ConcreteWalk, FiftyRandomStepsStayInStep)
{
    InteractiveServer server;
    ASSERT_EQ(server.readUntil("ok\n.\n"), "ok\n.\n");
    server.send("version\n");
    const std::string versionReply = server.readUntil(".\n");
    ASSERT_EQ(versionReply.rfind("ok\n", 0), 0u);

    const Reply load = exchange(server, "newXMLSystem3", loadExample(GetParam()), versionReply);
    ASSERT_TRUE(load.loaded) << GetParam();
    // The initial state, and the transitions it offers: the step with no
    // transition returns the state sent with its records.
    auto initial = [&] {
        const Reply start =
            exchange(server, "concreteGetInitial", "concreteGetInitial\n", versionReply);
        EXPECT_EQ(start.nested, "ok");
        EXPECT_TRUE(start.concreteState.has_value());
        if (!start.concreteState) return start;
        return exchange(server, "concreteGetSuccessor",
                        "concreteGetSuccessor\n0\n" + start.concreteState->message() + "\n0\n.\n",
                        versionReply);
    };
    Reply at = initial();
    ASSERT_EQ(at.nested, "ok");

    std::mt19937 random(20261215);
    int restarts = 0;
    for (int step = 0; step < 50; ++step) {
        ASSERT_TRUE(at.concreteState.has_value());
        std::vector<std::pair<const ConcreteRecord*, double>> choices;
        for (const ConcreteRecord& record : at.concreteRecords) {
            double delay = 0;
            if (chooseDelay(record, delay)) choices.emplace_back(&record, delay);
        }
        if (choices.empty()) {
            // An end state: start again, as a user would.
            ++restarts;
            at = initial();
            ASSERT_EQ(at.nested, "ok");
            continue;
        }
        const auto& [record, delay] = choices[random() % choices.size()];
        const std::string message = number(delay) + "\n" + delayed(*at.concreteState, delay) +
                                    "\n" + record->transition.message() + "\n.\n";
        Reply next = exchange(server, "concreteGetSuccessor", "concreteGetSuccessor\n" + message,
                              versionReply);
        ASSERT_TRUE(next.wellFormed);
        ASSERT_EQ(next.status, "ok") << message << next.message;
        // The transition was offered and the delay lies in its window: the
        // step must hold.
        ASSERT_EQ(next.nested, "ok")
            << message << (next.errorContext ? next.errorContext->message : "");
        at = std::move(next);
    }
    EXPECT_LT(restarts, 50) << GetParam() << " has no step to take from its initial state";
    const ServerRun end = server.finish();
    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_EQ(end.errorOutput, "");
}

// A delay inside the record's firing window, drawn from the random source:
// one of its ends where the window holds it, or a point inside it, written
// as the client writes numbers (six digits after the point). None when the
// window is empty.
bool randomDelayIn(const ConcreteRecord& record, std::mt19937& random, double& delay)
{
    const reply::DelayBound& from = record.firingFrom;
    const reply::DelayBound& to = record.firingTo;
    if (from.infinite) return false;
    const double high = to.infinite ? from.value + 3 : to.value;
    if (high < from.value || (high == from.value && (from.flag || (!to.infinite && to.flag))))
        return false;
    const int pick = static_cast<int>(random() % 4);
    if (pick == 0 && from.flag == 0) {
        delay = from.value;
        return true;
    }
    if (pick == 1 && !to.infinite && to.flag == 0) {
        delay = to.value;
        return true;
    }
    if (high - from.value < 1e-5) {
        delay = from.value;
        if (from.flag != 0) delay = std::stod(number((from.value + high) / 2));
        return true;
    }
    // A point of the open window, away from both ends by more than the
    // rounding to six digits.
    std::uniform_real_distribution<double> inside(from.value + 2e-6, high - 2e-6);
    delay = std::stod(number(inside(random)));
    return true;
}

class ConcreteWindowWalk : public ::testing::TestWithParam<const char*> {};

// From every state of a seeded random walk, every transition offered is
// taken at a random delay inside its firing window: a window that holds a
// delay after which the step breaks an invariant, the state's own or the
// target's, or leads into a state the simulator refuses to show (a clock at
// a rate other than 0 or 1), fails the walk at that step.
TEST_P(ConcreteWindowWalk, EveryOfferedTransitionHoldsAtARandomDelayInItsWindow)
{
    InteractiveServer server;
    ASSERT_EQ(server.readUntil("ok\n.\n"), "ok\n.\n");
    server.send("version\n");
    const std::string versionReply = server.readUntil(".\n");
    ASSERT_EQ(versionReply.rfind("ok\n", 0), 0u);
    const Reply load = exchange(server, "newXMLSystem3", walkModel(GetParam()), versionReply);
    ASSERT_TRUE(load.loaded) << GetParam();
    auto initial = [&] {
        const Reply start =
            exchange(server, "concreteGetInitial", "concreteGetInitial\n", versionReply);
        EXPECT_TRUE(start.concreteState.has_value());
        if (!start.concreteState) return start;
        return exchange(server, "concreteGetSuccessor",
                        "concreteGetSuccessor\n0\n" + start.concreteState->message() + "\n0\n.\n",
                        versionReply);
    };
    Reply at = initial();
    ASSERT_EQ(at.nested, "ok");

    std::mt19937 random(55);
    int taken = 0, restarts = 0;
    for (int step = 0; step < 200;) {
        ASSERT_TRUE(at.concreteState.has_value());
        std::vector<Reply> successors;
        for (const ConcreteRecord& record : at.concreteRecords) {
            double delay = 0;
            if (!randomDelayIn(record, random, delay)) continue;
            const std::string message = number(delay) + "\n" + delayed(*at.concreteState, delay) +
                                        "\n" + record.transition.message() + "\n.\n";
            Reply next = exchange(server, "concreteGetSuccessor",
                                  "concreteGetSuccessor\n" + message, versionReply);
            ASSERT_TRUE(next.wellFormed);
            ASSERT_EQ(next.status, "ok") << "step " << step << "\n" << message << next.message;
            ASSERT_EQ(next.nested, "ok")
                << "step " << step << "\n"
                << message << (next.errorContext ? next.errorContext->message : "");
            ++taken;
            successors.push_back(std::move(next));
        }
        if (successors.empty()) {
            // An end state: start again, as a user would.
            ASSERT_LT(++restarts, 200) << GetParam() << " offers no step to take";
            at = initial();
            ASSERT_EQ(at.nested, "ok");
            continue;
        }
        ++step;
        at = std::move(successors[random() % successors.size()]);
    }
    EXPECT_GE(taken, 200) << GetParam();
    const ServerRun end = server.finish();
    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_EQ(end.errorOutput, "");
}

INSTANTIATE_TEST_SUITE_P(Examples, ConcreteWindowWalk,
                         ::testing::Values("broadcast-urgent.xml", "dynamic-jobs.xml",
                                           "fischer.xml", "fischer-rates.xml",
                                           "logged-requests.xml", "lossy-retry.xml",
                                           "train-gate.xml", "clock-rates.xml",
                                           "clock-rates-dynamic.xml"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Examples, ConcreteWalk,
                         ::testing::Values("broadcast-urgent.xml", "dynamic-jobs.xml",
                                           "fischer.xml", "fischer-rates.xml",
                                           "logged-requests.xml", "lossy-retry.xml",
                                           "train-gate.xml"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
} // namespace concrete_walk
