#pragma once

#include <string>

// Runs the server binary on a whole client session.
struct ServerRun {
    std::string output;  // everything written to standard output
    int exitStatus = -1; // exit status, or -1 when it did not exit normally
    bool timedOut = false;
};

// Starts the server, writes the input to its standard input and closes it,
// and collects its standard output until it exits. A server that has not
// finished within the time limit is killed and reported as timed out.
ServerRun runServer(const std::string& input, int timeLimitSeconds = 30);
