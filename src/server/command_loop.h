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
// error reply: protocol and input errors and exhausted memory let the server
// go on (exhausted memory releases the model checker), every other exception
// ends it.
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
