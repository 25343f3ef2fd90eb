#pragma once

// Pieces several benchmarks share: a discrete state whose clock operations do
// nothing, for timing what reads and writes variables alone, a counter of
// heap allocations for the benchmarks that report allocations per operation,
// and the start of a server binary on a session file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include "dbm/constraints.h"
#include "model/state.h"

namespace bench {

class NoClockState : public DiscreteState {
public:
    using DiscreteState::DiscreteState;
    bool constrain(const dbm::clockcons_t*, size_t) override { return true; }
    bool tightenDouble(uint32_t, uint32_t, bool, double) override { return true; }
    bool tighten(uint32_t, uint32_t, dbm::bound_t) override { return true; }
    void resetClock(uint32_t, int32_t) override {}
    void copyClock(uint32_t, uint32_t) override {}
    void setClock(uint32_t, SourcePosition, double) override {}
    void getClock(uint32_t, double& value, SourcePosition) override { value = 0; }
};

// Starts the server binary with the session file as its standard input and
// its output thrown away; with `traced` set it stops at its exec for the
// caller to trace it. The process id, for the caller to wait for.
inline pid_t startServer(const char* path, const std::string& input, bool traced = false)
{
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("the server does not start");
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(126);
        if (traced) ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execl(path, path, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// The peak resident memory (VmHWM) in KiB of this process, or of the one
// whose process id is given; 0 when the kernel tells none.
inline double peakResidentKiB(const std::string& process = "self")
{
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
    }
    return 0;
}

// The process's peak resident memory in MiB.
inline double peakResidentMiB() { return peakResidentKiB() / 1024.0; }

// Makes the high-water mark of the resident memory start again from the
// present size.
inline void resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Heap allocations made so far by the program; counted only where
// KELMIR_BENCH_COUNT_ALLOCATIONS is defined before this header is included,
// which replaces the global operators new and delete (once per program).
inline size_t allocations = 0;

} // namespace bench

#ifdef KELMIR_BENCH_COUNT_ALLOCATIONS
// The replacements pair malloc with free, which the compiler cannot see
// through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n)
{
    ++bench::allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }

void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif
