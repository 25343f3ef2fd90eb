#include "server_process.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iostream>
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

void closeIfOpen(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void writeAll(int fd, std::string input)
{
    const char* p = input.data();
    std::size_t left = input.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // The server may end (quit) before it has read all of its input.
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

ServerRun runServer(const std::string& input, int timeLimitSeconds)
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
    int spawnError = posix_spawn(&pid, KELMIR_SERVER_PATH, &actions, nullptr, argv, environ);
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

    std::thread writer(writeAll, toServer[1], input);

    ServerRun run;
    char buffer[4096];
    int fds[2] = {fromServer[0], errorsFromServer[0]};
    std::string* sinks[2] = {&run.output, &run.errorOutput};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
    while (fds[0] >= 0 || fds[1] >= 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        int ready = ::poll(p, 2, 100);
        if (ready <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || p[i].revents == 0) continue;
            ssize_t n = ::read(fds[i], buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                closeIfOpen(fds[i]);
                continue;
            }
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        }
    }
    closeIfOpen(fds[0]);
    closeIfOpen(fds[1]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    writer.join();
    if (!run.timedOut && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    // A sanitizer's report stays in the test's log, as when the server wrote
    // to the test's own standard error.
    if (!run.errorOutput.empty()) std::cerr << run.errorOutput;
    return run;
}

std::string readExample(const std::string& name, const char* dir)
{
    std::ifstream in(std::string(dir) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string loadExample(const std::string& name, const char* dir)
{
    return "newXMLSystem3\n" + readExample(name, dir) + ".\n";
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
