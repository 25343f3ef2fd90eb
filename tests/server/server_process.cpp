/*
 * Starts the server as a child process, feeds it a session through a pipe and gathers what it
 * answers into a ServerRun, for one-shot runs and for command-by-command ones. Each run goes
 * through the same stages: startServer makes the pipes and the process, writeInput sends the text,
 * readOutput drains both output streams, and awaitExit collects the process and its exit status.
 * One deadline covers reading and waiting together. The remaining functions build command messages
 * or check a finished run with gtest expectations.
 */
#include "server_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Setting the descriptor to -1 makes a second call harmless and lets the loop in readOutput see
// that the stream is finished.
void closeIfOpen(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Writes the whole input; the server may end (quit) before it has read all
// of it.
void writeInput(int fd, const std::string& input)
{
    const char* p = input.data();
    std::size_t left = input.size();
    while (left > 0) {
        // A pipe may take only part of the text, so the loop advances by what was accepted. With
        // SIGPIPE ignored in startServer, a server that has gone shows up here as a failed write,
        // which ends the loop quietly.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The server started with pipes on its standard input, output and error:
// the ends this process keeps.
struct Started {
    pid_t pid;
    int toServer;
    int fromServer;
    int errorsFromServer;
};

Started startServer()
{
    // A server that stops reading must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    int toServer[2], fromServer[2], errorsFromServer[2];
    // Close-on-exec, so that the server holds no other end of its own pipes
    // (dup2 clears the flag on its standard input and output).
    if (::pipe2(toServer, O_CLOEXEC) != 0 || ::pipe2(fromServer, O_CLOEXEC) != 0 ||
        ::pipe2(errorsFromServer, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toServer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromServer[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorsFromServer[1], STDERR_FILENO);
    char* argv[] = {const_cast<char*>(KELMIR_SERVER_PATH), nullptr};
    pid_t pid;
    // posix_spawn returns the error number itself instead of setting errno, which is why the
    // result is kept for strerror.
    int spawnError = posix_spawn(&pid, KELMIR_SERVER_PATH, &actions, nullptr, argv, environ);
    // The server's ends are closed here whether or not it started: as long as this process held
    // the writing ends, reading the output would never come to an end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toServer[0]);
    ::close(fromServer[1]);
    ::close(errorsFromServer[1]);
    if (spawnError != 0) {
        ::close(toServer[1]);
        ::close(fromServer[0]);
        ::close(errorsFromServer[0]);
        throw std::runtime_error(std::string("cannot start the server: ") +
                                 std::strerror(spawnError));
    }
    return {pid, toServer[1], fromServer[0], errorsFromServer[0]};
}

// Reads the server's standard output and error into run until both end or
// the deadline passes (the server is then killed). Once stop says that
// enough output has come, the reading end of standard output is closed, as
// a client that went away does, and only standard error is read further.
template <class Stop>
void readOutput(Started& server, std::chrono::steady_clock::time_point deadline, ServerRun& run,
                Stop stop)
{
    char buffer[4096];
    // Working copies, set to -1 as the streams end. The fields of server keep the old numbers,
    // which are closed by the time this function returns.
    int fds[2] = {server.fromServer, server.errorsFromServer};
    std::string* sinks[2] = {&run.output, &run.errorOutput};
    while (fds[0] >= 0 || fds[1] >= 0) {
        // The kill does not collect the process; awaitExit, called next with the same deadline,
        // does that.
        if (std::chrono::steady_clock::now() >= deadline) {
            run.timedOut = true;
            ::kill(server.pid, SIGKILL);
            break;
        }
        // poll skips a negative descriptor and leaves its revents at 0, so a stream already closed
        // needs no special case.
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        // Waking at least every 100 ms lets the deadline be checked even when the server is
        // silent.
        int ready = ::poll(p, 2, 100);
        if (ready <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up without data then gives 0
            // bytes and closes the stream.
            if (fds[i] < 0 || p[i].revents == 0) continue;
            ssize_t n = ::read(fds[i], buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                closeIfOpen(fds[i]);
                continue;
            }
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
            // The test sees all the output so far, not just the latest piece, so a marker split
            // between two reads is still found.
            if (i == 0 && stop(run.output)) closeIfOpen(fds[0]);
        }
    }
    closeIfOpen(fds[0]);
    closeIfOpen(fds[1]);
}

// Waits for the server to end, killing it at the deadline.
void awaitExit(pid_t pid, std::chrono::steady_clock::time_point deadline, ServerRun& run)
{
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        // An error other than an interruption leaves exitStatus at -1.
        if (done < 0 && errno != EINTR) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            // After SIGKILL the wait may block, as the process is sure to end; it leaves no zombie
            // behind.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A server that was killed at the deadline or ended by a signal keeps the exit status -1.
    if (!run.timedOut && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    // A sanitizer's report stays in the test's log, as when the server wrote
    // to the test's own standard error.
    if (!run.errorOutput.empty()) std::cerr << run.errorOutput;
}

} // namespace

ServerRun runServer(const std::string& input, int timeLimitSeconds)
{
    Started server = startServer();
    // Writing needs its own thread: with a long session both pipes could fill, the server waiting
    // for its output to be read and this process for its input to be taken.
    std::thread writer([&] {
        writeInput(server.toServer, input);
        ::close(server.toServer);
    });
    ServerRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
    readOutput(server, deadline, run, [](const std::string&) { return false; });
    awaitExit(server.pid, deadline, run);
    // Joined after the server has ended, when no reader of the pipe is left and a write still
    // blocked fails, so the join cannot hang on it.
    writer.join();
    return run;
}

ServerRun runServerUntilOutputClosed(const std::string& input, const std::string& marker,
                                     int timeLimitSeconds)
{
    Started server = startServer();
    ServerRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
    // Standard input stays open until the server has ended.
    std::thread writer([&] { writeInput(server.toServer, input); });
    readOutput(server, deadline, run,
               [&](const std::string& output) { return output.find(marker) != std::string::npos; });
    awaitExit(server.pid, deadline, run);
    writer.join();
    ::close(server.toServer);
    return run;
}

InteractiveServer::InteractiveServer()
{
    const Started server = startServer();
    pid = server.pid;
    toServer = server.toServer;
    fromServer = server.fromServer;
    errorsFromServer = server.errorsFromServer;
}

InteractiveServer::~InteractiveServer()
{
    // A test that has not called finish still gets its server ended and collected, within the
    // default time limit; the result is dropped.
    if (pid >= 0) finish();
}

void InteractiveServer::send(const std::string& text) { writeInput(toServer, text); }

std::string InteractiveServer::readUntil(const std::string& marker, int timeLimitSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
    char buffer[4096];
    // The marker has to be the very end of the text. If more output follows it in the same read,
    // the loop goes on until the text ends with the marker again. The size test keeps the
    // subtraction from wrapping below zero.
    while (pending.size() < marker.size() ||
           pending.compare(pending.size() - marker.size(), marker.size(), marker) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "no reply within " << timeLimitSeconds << " s; so far:\n" << pending;
            break;
        }
        pollfd p[2] = {{fromServer, POLLIN, 0}, {errorsFromServer, POLLIN, 0}};
        if (::poll(p, 2, 100) <= 0) continue;
        bool ended = false;
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents == 0) continue;
            ssize_t n = ::read(p[i].fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Only the end of standard output counts as the server's end; standard error may
                // close first.
                ended = ended || i == 0;
                continue;
            }
            (i == 0 ? pending : errors).append(buffer, static_cast<std::size_t>(n));
        }
        if (ended) {
            ADD_FAILURE() << "the server's output ended; so far:\n" << pending;
            break;
        }
    }
    // Errors are not cleared here, so text on standard error fails later calls too, and finish
    // hands it on.
    EXPECT_EQ(errors, "");
    std::string text;
    text.swap(pending);
    return text;
}

ServerRun InteractiveServer::finish(int timeLimitSeconds)
{
    ::close(toServer);
    // The input is already closed, hence -1: its end tells the server that no more commands
    // follow.
    Started server{pid, -1, fromServer, errorsFromServer};
    ServerRun run;
    run.output = std::move(pending);
    run.errorOutput = std::move(errors);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
    readOutput(server, deadline, run, [](const std::string&) { return false; });
    awaitExit(pid, deadline, run);
    // Marks the server as collected, so the destructor does not finish it a second time.
    pid = -1;
    return run;
}

std::string loadText(const std::string& model, const char* command)
{
    // The model text must end with a newline, so that the closing "." stands on a line of its own.
    return std::string(command) + "\n" + model + ".\n";
}

std::string loadExample(const std::string& name, const char* dir)
{
    return loadText(readExample(name, dir));
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    // Advancing by one character counts overlaps: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string query(const std::string& text) { return "modelCheck\n" + text + "\n.\n"; }

std::string fromState(const std::string& locations, const std::string& values,
                      const std::string& text)
{
    // The second "." directly after the first closes an empty zone section.
    return "modelCheckFromState\n" + locations + "\n.\n.\n" + values + "\n.\n" + text + "\n.\n";
}

ServerRun answered(const std::string& input)
{
    ServerRun run = runServer(input + "quit\n");
    EXPECT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.errorOutput, "");
    return run;
}

std::string afterLoad(const std::string& input)
{
    ServerRun r = runServer(input);
    EXPECT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    const std::size_t loaded = r.output.find("\n0\n.\n");
    EXPECT_NE(loaded, std::string::npos) << r.output;
    // The 5 is the length of the searched text, so the result starts just after the load reply; if
    // that reply is not found, the whole output is returned.
    return loaded == std::string::npos ? r.output : r.output.substr(loaded + 5);
}
