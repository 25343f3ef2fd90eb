#pragma once

#include <functional>
#include <string_view>

namespace server {

enum class CommandOutcome {
    carryOn, // reply written (possibly an error reply), read the next command
    quit,    // end the server with status 0
    fatal,   // error reply written, end the server with status 1
};

// Runs one step of a command and turns an exception that leaves it into the
// error reply: protocol and input errors, errors that a model, a query or a
// state causes, and exhausted memory let the server go on (the last two
// release the model checker); any other exception, an internal fault, ends
// it.
CommandOutcome runGuarded(const std::function<void()>& step);

// Looks up one non-empty command line and runs its handler.
CommandOutcome executeCommandLine(std::string_view line);

// Reads and runs commands until the input ends, "quit", or a fatal error;
// returns the exit status.
int runCommandLoop();

// The whole server: start-up, greeting and command loop; returns the exit
// status.
int serverMain();

} // namespace server
