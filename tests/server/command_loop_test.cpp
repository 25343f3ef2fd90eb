// The command loop driven in-process: how exceptions leaving a command turn
// into replies and exit statuses.

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "compiler/analyser.h"
#include "modellib/builder.h"
#include "modellib/exceptions.h"
#include "modellib/system.h"
#include "modellib/xmlreader.h"
#include "server/command_loop.h"
#include "server/protocol.h"
#include "server/server_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace server;

// What one guarded step leaves behind: the exact bytes written to the client and the verdict on
// whether the server may go on. Tests check both, since a fatal fault and a recoverable one can
// produce replies of the same form.
struct Guarded {
    std::string output;
    CommandOutcome outcome;
};

// Runs a step under runGuarded against in-memory streams. The input is empty, so a step can only
// throw or write, not read a command.
Guarded guarded(const std::function<void()>& step)
{
    std::istringstream in;
    std::ostringstream out;
    // Has to exist before the step runs: runGuarded is given no stream, and the reply reaches the
    // string through the protocol streams installed here.
    ProtocolStreams streams(in, out);
    CommandOutcome outcome = runGuarded(step);
    return {out.str(), outcome};
}

TEST(ExceptionReplies, ProtocolAndInputErrorsLetTheServerGoOn)
{
    Guarded p = guarded([] { throw ProtocolError("Bad %s value", "integer"); });
    // The message is formatted first, then closed by a single period and a newline.
    EXPECT_EQ(p.output, "error\nBad integer value.\n");
    EXPECT_EQ(p.outcome, CommandOutcome::carryOn);

    Guarded i = guarded([] { throw InputError("$syntax_error at 1.5"); });
    // A period inside a message is doubled, so that the single one at the end still marks where
    // the reply stops: "1.5" goes out as "1..5".
    EXPECT_EQ(i.output, "error\n$syntax_error at 1..5.\n");
    EXPECT_EQ(i.outcome, CommandOutcome::carryOn);
}

TEST(ExceptionReplies, ExhaustedMemoryReleasesTheModelCheckerAndLetsTheServerGoOn)
{
    // Planted so that the release can be observed; without it the last check would hold even if
    // the handler left the global alone.
    currentModelChecker = new ModelChecker(nullptr, OptionRecord());
    Guarded g = guarded([] { throw std::bad_alloc(); });
    EXPECT_EQ(g.output, "error\nOut of memory.\n");
    EXPECT_EQ(g.outcome, CommandOutcome::carryOn);
    EXPECT_FALSE(currentModelChecker);
}

// A load that runs out of memory while its model is built leaves the model
// before it current, with its text, and no half-built model checker.
TEST(ExceptionReplies, ExhaustedMemoryDuringALoadKeepsThePreviousModel)
{
    auto previous = std::make_unique<VORN::TimedAutomataSystem>();
    // Taken before the move below empties the pointer; it serves only to recognise the object
    // later.
    const VORN::TimedAutomataSystem* previousAddress = previous.get();
    currentDocument = std::move(previous);
    currentModelText = std::make_shared<const std::string>("previous text");

    // Declared outside the lambdas so that the check can compare it with the current document
    // after ownership has moved.
    const VORN::TimedAutomataSystem* newAddress = nullptr;
    Guarded g = guarded([&] {
        auto document = std::make_unique<VORN::TimedAutomataSystem>();
        newAddress = document.get();
        // The new document and text are already current when the check runs. On bad_alloc the
        // previous pair is put back, and the exception still travels on to runGuarded, which
        // writes the reply.
        replaceCurrentModel(std::move(document), "new text", [&] {
            EXPECT_EQ(currentDocument.get(), newAddress);
            EXPECT_EQ(*currentModelText, "new text");
            // This checker is built on the new document, which stops being current when the load
            // is undone, so it must not outlive the failure.
            currentModelChecker = new ModelChecker(currentDocument.get(), OptionRecord());
            throw std::bad_alloc();
        });
    });
    EXPECT_EQ(g.output, "error\nOut of memory.\n");
    // Compares identity, not content: the same object has to be back, not an equal one.
    EXPECT_EQ(currentDocument.get(), previousAddress);
    ASSERT_TRUE(currentModelText);
    EXPECT_EQ(*currentModelText, "previous text");
    EXPECT_FALSE(currentModelChecker);

    // Any other failure of the check is the check's own business.
    Guarded other = guarded([] {
        replaceCurrentModel(std::make_unique<VORN::TimedAutomataSystem>(), "other",
                            [] { throw ProtocolError("refused"); });
    });
    EXPECT_EQ(other.output, "error\nrefused.\n");
    // The new document stays current although its check failed. It was allocated while the
    // previous one was still held, so the two addresses cannot coincide.
    EXPECT_NE(currentDocument.get(), previousAddress);

    // These globals outlive the test, so they are emptied before another test in the same process
    // sees them.
    currentDocument.reset();
    currentModelText.reset();
}

// An error that a model, a query or a state causes is bad input, whichever
// command it escaped from and whatever its type: the client gets its message
// and the server goes on, without the model checker it may have left
// half-way and without the diagnostics of the failed command.
TEST(ExceptionReplies, ModelErrorsLetTheServerGoOn)
{
    struct Case {
        const char* name;
        std::function<void()> step;
        std::string reply;
    };
    // Each reply is the whole expected text, with inner periods doubled and a closing one added.
    // The last case is cut to 255 characters: 252 of the message plus three periods, which double
    // to six, and then the closing period makes seven in a row.
    const std::vector<Case> cases = {
        {"two rates for one clock",
         [] { throw ModelFailure("[%s.%s] Conflicting %s'==1", "Q", "M", "gx"); },
         "error\n[Q..M] Conflicting gx'==1.\n"},
        {"a model the query cannot run on",
         [] { throw SystemException("Location %s.%s has unbounded delay", "P", "idle"); },
         "error\nLocation P..idle has unbounded delay.\n"},
        {"a successor that cannot be formed",
         [] { throw SuccessorException("state", "c", "$Combinatorial_explosion_caused_overflow"); },
         "error\n$Combinatorial_explosion_caused_overflow.\n"},
        {"an expression that cannot be evaluated",
         [] { throw CannotEvaluateExpression("Division by zero", 3, 7); },
         "error\nDivision by zero.\n"},
        {"a compile error", [] { throw CompileError("$Invalid_bound_value"); },
         "error\n$Invalid_bound_value.\n"},
        {"a type error", [] { throw VORN::TypeException("$Type_error"); }, "error\n$Type_error.\n"},
        {"an unsupported construct", [] { throw VORN::NotSupportedException("not supported"); },
         "error\nnot supported.\n"},
        {"a limit of the program", [] { throw LimitExceeded("too many locations"); },
         "error\ntoo many locations.\n"},
        {"an index range no rule covers", [] { throw UndefinedRangeException("getRange: a[i]"); },
         "error\ngetRange: a[i].\n"},
        {"a scenario the query names that does not exist",
         [] { throw ClientError("$No_such_scenario: S"); }, "error\n$No_such_scenario: S.\n"},
        {"a document the XML reader refuses",
         [] { throw VORN::XmlDocumentError("XML line 7: tag mismatch"); },
         "error\nXML line 7: tag mismatch.\n"},
        {"the initial state outside an invariant",
         [] { throw InitialStateUndefinedException(0, 1, "x <= 1"); },
         "error\nInvalid invariant for this state.\n"},
        {"a numerical library's overflow on the model's figures",
         [] { callLibrary([]() -> double { throw std::overflow_error("Overflow Error"); }); },
         "error\nOverflow Error.\n"},
        {"a message beyond 255 characters", [] { throw ClientError(std::string(300, 'x')); },
         "error\n" + std::string(252, 'x') + "......" + ".\n"},
    };
    for (const Case& c : cases) {
        currentDocument = std::make_unique<VORN::TimedAutomataSystem>();
        // Gives the handler a diagnostic to clear, so that hasErrors() being false afterwards
        // shows that it did. Document and checker are made anew for every case, so no case profits
        // from the cleaning done by the one before.
        currentDocument->addError(VORN::srcspan_t(0, 1), "left by the failed command");
        currentModelChecker = new ModelChecker(currentDocument.get(), OptionRecord());
        Guarded g = guarded(c.step);
        EXPECT_EQ(g.output, c.reply) << c.name;
        EXPECT_EQ(g.outcome, CommandOutcome::carryOn) << c.name;
        EXPECT_FALSE(currentModelChecker) << c.name;
        EXPECT_FALSE(currentDocument->hasErrors()) << c.name;
        currentDocument.reset();
    }
}

// Only an internal fault ends the server.
TEST(ExceptionReplies, InternalFaultsEndTheServer)
{
    Guarded bug = guarded([] { throw Bug("Invalid zone format."); });
    // Three periods: the message's own one doubled, then the closing one. The client still gets a
    // reply although the outcome is fatal.
    EXPECT_EQ(bug.output, "error\nInvalid zone format...\n");
    EXPECT_EQ(bug.outcome, CommandOutcome::fatal);

    Guarded other = guarded([] { throw std::out_of_range("index"); });
    EXPECT_EQ(other.outcome, CommandOutcome::fatal);

    Guarded lookup = guarded([] { throw VORN::NoParentException(); });
    EXPECT_EQ(lookup.outcome, CommandOutcome::fatal);

    // A standard exception says nothing of whose fault it is: one that no
    // call into a library translated is not taken for the client's.
    Guarded library = guarded([] { throw std::runtime_error("library"); });
    EXPECT_EQ(library.output, "error\nlibrary.\n");
    // The reply looks like that of a recoverable error; only the outcome tells them apart. The
    // overflow error in the table above, also a std::runtime_error, carries on because it passed
    // through callLibrary.
    EXPECT_EQ(library.outcome, CommandOutcome::fatal);

    // Boost.Math's domain error is a broken precondition where no caller
    // turned it into an evaluation error.
    Guarded domain = guarded([] { callLibrary([]() -> double { throw std::domain_error("d"); }); });
    EXPECT_EQ(domain.outcome, CommandOutcome::fatal);

    // An int carries no message and is no std::exception, so the reply falls back to a fixed text.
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
    // Output written before the throw is not taken back: the error reply follows the "ok" line.
    EXPECT_EQ(g.output, "ok\nerror\nhalf done.\n");
}

TEST(CommandLoop, EndOfInputReleasesTheModelChecker)
{
    // The trailing space matters: "quit " is not the quit command, so it is answered as unknown
    // and the loop runs on until the input ends, which also returns 0.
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
    // Reads from the same installed streams after the loop has returned. Getting the second
    // command here shows that the loop consumed nothing beyond the quit line.
    ASSERT_TRUE(readLine(line, 99));
    EXPECT_EQ(line, "concreteModelCheck");
}

} // namespace
