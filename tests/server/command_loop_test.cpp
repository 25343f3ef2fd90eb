// The command loop driven in-process: how exceptions leaving a command turn
// into replies and exit statuses.

#include "base/exceptions.h"
#include "server/command_loop.h"
#include "server/protocol.h"
#include "server/server_state.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using namespace server;

struct Guarded {
    std::string output;
    CommandOutcome outcome;
};

Guarded guarded(const std::function<void()>& step)
{
    std::istringstream in;
    std::ostringstream out;
    ProtocolStreams streams(in, out);
    CommandOutcome outcome = runGuarded(step);
    return {out.str(), outcome};
}

TEST(ExceptionReplies, ProtocolAndInputErrorsLetTheServerGoOn)
{
    Guarded p = guarded([] { throw ProtocolError("Bad %s value", "integer"); });
    EXPECT_EQ(p.output, "error\nBad integer value.\n");
    EXPECT_EQ(p.outcome, CommandOutcome::carryOn);

    Guarded i = guarded([] { throw InputError("$syntax_error at 1.5"); });
    EXPECT_EQ(i.output, "error\n$syntax_error at 1..5.\n");
    EXPECT_EQ(i.outcome, CommandOutcome::carryOn);
}

TEST(ExceptionReplies, ExhaustedMemoryLetsTheServerGoOn)
{
    Guarded g = guarded([] { throw std::bad_alloc(); });
    EXPECT_EQ(g.output, "error\n$memory_exhausted\n.\n");
    EXPECT_EQ(g.outcome, CommandOutcome::carryOn);
}

TEST(ExceptionReplies, OtherExceptionsEndTheServer)
{
    Guarded bug = guarded([] { throw Bug("Invalid zone format."); });
    EXPECT_EQ(bug.output, "error\nInvalid zone format...\n");
    EXPECT_EQ(bug.outcome, CommandOutcome::fatal);

    Guarded system = guarded([] { throw SystemException("Location %s.%s", "P", "idle"); });
    EXPECT_EQ(system.output, "error\nLocation P..idle.\n");
    EXPECT_EQ(system.outcome, CommandOutcome::fatal);

    Guarded other = guarded([] { throw std::out_of_range("index"); });
    EXPECT_EQ(other.outcome, CommandOutcome::fatal);

    Guarded unknown = guarded([] { throw 42; });
    EXPECT_EQ(unknown.output, "error\nUnknown error.\n");
    EXPECT_EQ(unknown.outcome, CommandOutcome::fatal);
}

TEST(ExceptionReplies, PartialReplyStaysWritten)
{
    Guarded g = guarded([] {
        protocolOutput() << "ok\n";
        throw Bug("half done");
    });
    EXPECT_EQ(g.output, "ok\nerror\nhalf done.\n");
}

TEST(CommandLoop, EndOfInputReleasesTheModelChecker)
{
    std::istringstream in("concreteModelCheck\n\nquit \n");
    std::ostringstream out;
    ProtocolStreams streams(in, out);
    currentModelChecker = new ModelChecker(nullptr, OptionRecord());
    EXPECT_EQ(runCommandLoop(), 0);
    EXPECT_FALSE(currentModelChecker);
    EXPECT_EQ(out.str(), "ok\n.\nerror\nquit : Unknown command.\n");
}

TEST(CommandLoop, QuitStopsReading)
{
    std::istringstream in("quit\nconcreteModelCheck\n");
    std::ostringstream out;
    ProtocolStreams streams(in, out);
    EXPECT_EQ(runCommandLoop(), 0);
    EXPECT_EQ(out.str(), "");
    std::string line;
    ASSERT_TRUE(readLine(line, 99));
    EXPECT_EQ(line, "concreteModelCheck");
}

} // namespace
