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
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <ostream>
#include <random>
#include <string>

#include <unistd.h>

namespace server {

namespace {

// The finaliser of splitmix64: every input bit reaches every output bit.
uint64_t scramble(uint64_t x) noexcept
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// The clock in seconds alone would give two servers a client starts at
// once the same runs; the process id and the system's random device tell
// them apart. The generators of one server still draw from consecutive
// seeds from this base.
uint32_t startupSeed()
{
    uint64_t mixed = scramble(static_cast<uint64_t>(std::time(nullptr)));
    mixed = scramble(mixed ^ static_cast<uint64_t>(::getpid()));
    try {
        std::random_device device;
        mixed = scramble(mixed ^ ((static_cast<uint64_t>(device()) << 32) | device()));
    } catch (const std::exception&) {
        // Without a device the process id still differs.
    }
    return static_cast<uint32_t>(mixed ^ (mixed >> 32));
}

void seedRandomSources()
{
    const uint32_t seed = startupSeed();
    srand48(static_cast<long>(seed));
    srandom(seed);
    base::RandomGenerator::setSeedBase(seed);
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
        if (isModelError(e)) {
            // An error of the model, the query or the state that no command
            // turned into a reply of its own: the client hears of it as of
            // any bad input, and the model checker, which it may have left
            // half-way, is built again when needed.
            clearAfterModelError(true);
            writeErrorReply(InputError(e.what()).what());
            return CommandOutcome::carryOn;
        }
        // An internal fault: the state of the server can no longer be
        // trusted.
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
        if (command == nullptr) {
            throw ProtocolError("%s", echoedText(line, ": Unknown command").c_str());
        }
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
    InstalledStatisticalRunner::install(std::make_unique<SmcRunner>());
    std::ostream& out = protocolOutput();
    out << "ok\n.\n";
    out.flush();
    return runCommandLoop();
}

} // namespace server
