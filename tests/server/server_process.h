#pragma once

#include <cstddef>
#include <string>

#include "support/examples.h"

// Runs the server binary on a whole client session.
struct ServerRun {
    std::string output;      // everything written to standard output
    std::string errorOutput; // everything written to standard error
    int exitStatus = -1;     // exit status, or -1 when it did not exit normally
    bool timedOut = false;
};

// Starts the server, writes the input to its standard input and closes it,
// and collects its standard output and standard error until it exits. A
// server that has not finished within the time limit is killed and reported
// as timed out. The limit only guards against a hang: a sanitizer-built
// server on a loaded two-core machine can take many times its usual time,
// and a tight limit made sessions fail there that pass everywhere else.
ServerRun runServer(const std::string& input, int timeLimitSeconds = 300);

// Starts the server and writes the input, keeping its standard input open;
// once its output holds the marker, closes the reading end of its standard
// output, as a client that went away does, and waits for it to exit.
ServerRun runServerUntilOutputClosed(const std::string& input, const std::string& marker,
                                     int timeLimitSeconds = 300);

// A server kept running between commands, for a test that, as a client
// does, chooses each command from the reply to the one before.
class InteractiveServer {
public:
    InteractiveServer();
    ~InteractiveServer();
    InteractiveServer(const InteractiveServer&) = delete;
    InteractiveServer& operator=(const InteractiveServer&) = delete;

    void send(const std::string& text);
    // Reads until what the server wrote since the last call ends with the
    // marker, and returns it; fails the test at the time limit, at the end
    // of the output, or when the server wrote to standard error.
    std::string readUntil(const std::string& marker, int timeLimitSeconds = 300);
    // Closes the server's input and waits for it to end: its exit status
    // and whatever it wrote after the last read.
    ServerRun finish(int timeLimitSeconds = 300);

private:
    int pid = -1;
    int toServer = -1, fromServer = -1, errorsFromServer = -1;
    std::string pending, errors;
};

// The message that loads the model text with the given command, by default
// the one of the current syntax.
std::string loadText(const std::string& model, const char* command = "newXMLSystem3");

// The message that loads a model of examples/ (or of the folder given) in
// the current syntax.
std::string loadExample(const std::string& name, const char* dir = KELMIR_EXAMPLES_DIR);

// The message that checks one query.
std::string query(const std::string& text);

// The message that checks one query from a state whose zone lines are empty
// (the whole zone).
std::string fromState(const std::string& locations, const std::string& values,
                      const std::string& text);

// How often the part occurs in the text, overlapping occurrences included.
std::size_t occurrences(const std::string& text, const std::string& part);

// The server's first reply, and the replies to a query that holds and to one
// that does not, each without a trace.
inline const std::string greeting = "ok\n.\n";
inline const std::string satisfied = "ok\nT\n.\n0 -1 0 \n";
inline const std::string notSatisfied = "ok\nF\n.\n0 -1 0 \n";

// Runs the session with "quit" after it; the server must answer it all,
// exit normally and write nothing on its error output.
ServerRun answered(const std::string& input);

// Runs a session that begins by loading a model and returns everything the
// server writes after the load reply (which ends with the Gantt chart line
// "0" and "."); the server must exit normally.
std::string afterLoad(const std::string& input);
