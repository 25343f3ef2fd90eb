// A query through the Release server against the same query in-process: the
// whole Fischer state space (K = 10) for E<> P(1).cs && P(2).cs, N = 6..10.
// The server run is one session (greeting, model, query, end of input)
// piped through the built binary, so it also pays for starting the process
// and loading the model; the in-process run loads and compiles too.
//
// BM_ShortSession is what a client pays for a query answered within a few
// hundred states: the server's own CPU time and peak resident memory, for a
// session that only starts and ends the server (argument 0) and for one
// that loads Fischer's protocol (N = 8) and checks P(1).wait --> P(1).cs,
// which fails (argument 1). Figures are the medians of 20 runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"
#include "support/fischer_model.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"

namespace {

constexpr const char* QUERY = "E<> P(1).cs && P(2).cs";

class BenchJob : public AbstractJob {
public:
    explicit BenchJob(const ParsedProperty& property) : AbstractJob(property) {}
    void tick(SymbolicState*) override {}
};

double inProcess(const std::string& xml)
{
    const auto start = std::chrono::steady_clock::now();
    VORN::TimedAutomataSystem document;
    if (VORN::loadXmlModelText(xml.c_str(), document, true) != 0)
        throw std::runtime_error("model does not load");
    base::ref<ModelChecker> checker(new ModelChecker(&document, OptionRecord()));
    checker->checkSystem();
    base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
    builder->parse(QUERY);
    base::ref<BenchJob> job(new BenchJob(builder->getProperties().at(0)));
    checker->check(*job);
    if (job->status != JS_NOT_SATISFIED) throw std::runtime_error("unexpected verdict");
    checker.reset();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double throughServer(const std::string& session)
{
    const std::string input = "/tmp/kelmir_bench_session_" + std::to_string(getpid()) + ".txt";
    {
        std::ofstream out(input);
        out << session;
    }
    const std::string command =
        std::string(KELMIR_BENCH_SERVER) + " < " + input + " > /dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::remove(input.c_str());
    if (status != 0) throw std::runtime_error("the server failed");
    return seconds;
}

struct ServerRun {
    double cpuMilliseconds;
    double peakKiB;
};

// The server measured: the one built beside the benchmarks, or another
// named by KELMIR_BENCH_SERVER (to compare two builds).
const char* serverPath()
{
    const char* other = std::getenv("KELMIR_BENCH_SERVER");
    return other != nullptr ? other : KELMIR_BENCH_SERVER;
}

// One run of the server on a session file. The CPU time is the kernel's for
// that process alone (no shell in between). The peak is read from the
// process itself as it exits: the kernel's own figure for a child also
// counts the memory of the process that started it.
ServerRun runServer(const std::string& input)
{
    const pid_t pid = bench::startServer(serverPath(), input, true);
    int status = 0;
    rusage usage{};
    double peak = 0;
    // Stopped at the exec, then at the exit; any other stop passes its
    // signal on.
    bool traced = false;
    while (wait4(pid, &status, 0, &usage) == pid && WIFSTOPPED(status)) {
        int pass = 0;
        if (!traced) {
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
            traced = true;
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            // Stopped at its exit: its memory is not released yet.
            peak = bench::peakResidentKiB(std::to_string(pid));
            if (peak == 0) throw std::runtime_error("no peak memory for the server");
        } else {
            pass = WSTOPSIG(status);
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(pass)));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the server failed");
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return {ms(usage.ru_utime) + ms(usage.ru_stime), peak};
}

void BM_ShortSession(benchmark::State& state)
{
    const std::string input = "/tmp/kelmir_bench_short_" + std::to_string(getpid()) + ".txt";
    {
        std::ofstream out(input);
        if (state.range(0) != 0)
            out << "newXMLSystem3\n"
                << fischer::document(8) << "\n.\nmodelCheck\nP(1).wait --> P(1).cs\n.\n";
    }
    constexpr size_t RUNS = 20;
    std::vector<double> cpu, peak;
    for (auto _ : state) {
        for (size_t i = 0; i < RUNS; ++i) {
            const ServerRun run = runServer(input);
            cpu.push_back(run.cpuMilliseconds);
            peak.push_back(run.peakKiB);
        }
    }
    std::remove(input.c_str());
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    state.counters["cpu_ms"] = median(cpu);
    state.counters["peak_KiB"] = median(peak);
}
BENCHMARK(BM_ShortSession)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Arguments: N, then 1 for the server, 0 for in-process.
void BM_FischerWholeSpace(benchmark::State& state)
{
    const int32_t n = static_cast<int32_t>(state.range(0));
    const std::string xml = fischer::document(n);
    const std::string session =
        "newXMLSystem3\n" + xml + "\n.\nmodelCheck\n" + QUERY + "\n.\nquit\n";
    for (auto _ : state)
        state.SetIterationTime(state.range(1) != 0 ? throughServer(session) : inProcess(xml));
}
BENCHMARK(BM_FischerWholeSpace)
    ->ArgsProduct({{6, 7, 8, 9, 10}, {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
