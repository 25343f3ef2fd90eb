#include "server/command_loop.h"

#include "base/random.h"
#include "server/client_watch.h"
#include "server/commands.h"
#include "server/options.h"
#include "server/protocol.h"
#include "server/server_state.h"
#include "smc/smc_runner.h"
#include "verifier/checker/model_checker.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <ostream>
#include <string>

namespace server {

namespace {

void seedRandomSources()
{
    srand48(std::time(nullptr));
    srandom(static_cast<unsigned>(std::time(nullptr)));
    base::RandomGenerator::setSeedBase(static_cast<uint32_t>(std::time(nullptr)));
}

void releaseModelCheckerAtExit() { releaseModelChecker(); }

} // namespace

CommandOutcome runGuarded(const std::function<void()>& step)
{
    try {
        step();
        return CommandOutcome::carryOn;
    } catch (const ProtocolError& e) {
        writeErrorReply(e.what());
    } catch (const InputError& e) {
        writeErrorReply(e.what());
    } catch (const std::bad_alloc&) {
        // The model checker may be left half-built, and letting it go gives
        // its memory back; the model itself stays current.
        releaseModelChecker();
        writeErrorReply("Out of memory");
    } catch (const ClientGone&) {
        // No one is left to answer.
        return CommandOutcome::quit;
    } catch (const std::exception& e) {
        writeErrorReply(e.what());
        return CommandOutcome::fatal;
    } catch (...) {
        // Nothing of ours throws anything else; should it happen, the
        // client still gets its reply before the server ends.
        writeErrorReply("Unknown error");
        return CommandOutcome::fatal;
    }
    return CommandOutcome::carryOn;
}

CommandOutcome executeCommandLine(std::string_view line)
{
    bool quit = false;
    CommandOutcome outcome = runGuarded([&] {
        const Command* command = findCommand(line);
        if (command == nullptr)
            throw ProtocolError("%.*s: Unknown command", static_cast<int>(line.size()),
                                line.data());
        if (command->handler == nullptr)
            quit = true;
        else
            command->handler();
    });
    return quit ? CommandOutcome::quit : outcome;
}

int runCommandLoop()
{
    std::ostream& out = protocolOutput();
    std::string line;
    for (;;) {
        if (atEndOfInput()) {
            releaseModelChecker();
            return 0;
        }
        readLine(line, maxCommandLineLength);
        if (line.empty()) continue;
        CommandOutcome outcome = executeCommandLine(line);
        if (outcome == CommandOutcome::quit) return 0;
        out.flush();
        if (outcome == CommandOutcome::fatal) return 1;
    }
}

int serverMain()
{
    // Registered after the server's globals were made, so it runs before
    // they are destroyed: the model checker goes before the model it uses.
    std::atexit(releaseModelCheckerAtExit);
    // A client that closes its end of standard output makes writes fail
    // (and the next check of a running query find it gone) instead of
    // ending the server with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    seedRandomSources();
    serverOptions.setStatisticalDefaults();
    ModelChecker::setStatisticalRunner(std::make_unique<SmcRunner>());
    std::ostream& out = protocolOutput();
    out << "ok\n.\n";
    out.flush();
    return runCommandLoop();
}

} // namespace server
