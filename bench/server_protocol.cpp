// A query through the Release server against the same query in-process: the
// whole Fischer state space (K = 10) for E<> P(1).cs && P(2).cs, N = 6..10.
// The server run is one session (greeting, model, query, end of input)
// piped through the built binary, so it also pays for starting the process
// and loading the model; the in-process run loads and compiles too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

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
