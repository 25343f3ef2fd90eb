#include "server_process.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Writes the whole input; the server may end (quit) before it has read all
// of it.
void writeInput(int fd, const std::string& input)
{
    const char* p = input.data();
    std::size_t left = input.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The server started with pipes on its standard input and output: the ends
// this process keeps.
struct Started {
    pid_t pid;
    int toServer;
    int fromServer;
};

Started startServer()
{
    // A server that stops reading must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    int toServer[2], fromServer[2];
    // Close-on-exec, so that the server holds no other end of its own pipes
    // (dup2 clears the flag on its standard input and output).
    if (::pipe2(toServer, O_CLOEXEC) != 0 || ::pipe2(fromServer, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toServer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromServer[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(KELMIR_SERVER_PATH), nullptr};
    pid_t pid;
    int spawnError = posix_spawn(&pid, KELMIR_SERVER_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toServer[0]);
    ::close(fromServer[1]);
    if (spawnError != 0) {
        ::close(toServer[1]);
        ::close(fromServer[0]);
        throw std::runtime_error(std::string("cannot start the server: ") +
                                 std::strerror(spawnError));
    }
    return {pid, toServer[1], fromServer[0]};
}

// Reads the server's output into run until it ends, the deadline passes
// (the server is then killed) or stop says that enough has come.
template <class Stop>
void readOutput(int fd, pid_t pid, std::chrono::steady_clock::time_point deadline, ServerRun& run,
                Stop stop)
{
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (std::chrono::steady_clock::now() >= deadline) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            return;
        }
        int ready = ::poll(&p, 1, 100);
        if (ready <= 0) continue;
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        run.output.append(buffer, static_cast<std::size_t>(n));
        if (stop(run.output)) return;
    }
}

// Waits for the server to end, killing it at the deadline.
void awaitExit(pid_t pid, std::chrono::steady_clock::time_point deadline, ServerRun& run)
{
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!run.timedOut && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
}

} // namespace

ServerRun runServer(const std::string& input, int timeLimitSeconds)
{
    const Started server = startServer();
    std::thread writer([&] {
        writeInput(server.toServer, input);
        ::close(server.toServer);
    });
    ServerRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
    readOutput(server.fromServer, server.pid, deadline, run,
               [](const std::string&) { return false; });
    ::close(server.fromServer);
    awaitExit(server.pid, deadline, run);
    writer.join();
    return run;
}

ServerRun runServerUntilOutputClosed(const std::string& input, const std::string& marker,
                                     int timeLimitSeconds)
{
    const Started server = startServer();
    ServerRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
    // Standard input stays open until the server has ended.
    std::thread writer([&] { writeInput(server.toServer, input); });
    readOutput(server.fromServer, server.pid, deadline, run,
               [&](const std::string& output) { return output.find(marker) != std::string::npos; });
    ::close(server.fromServer);
    awaitExit(server.pid, deadline, run);
    writer.join();
    ::close(server.toServer);
    return run;
}

std::string readExample(const std::string& name)
{
    std::ifstream in(std::string(KELMIR_EXAMPLES_DIR) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string loadExample(const std::string& name)
{
    return "newXMLSystem3\n" + readExample(name) + ".\n";
}

std::string query(const std::string& text) { return "modelCheck\n" + text + "\n.\n"; }

std::string afterLoad(const std::string& input)
{
    ServerRun r = runServer(input);
    EXPECT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    const std::size_t loaded = r.output.find("\n0\n.\n");
    EXPECT_NE(loaded, std::string::npos) << r.output;
    return loaded == std::string::npos ? r.output : r.output.substr(loaded + 5);
}
