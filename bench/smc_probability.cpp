// Probability queries end to end through the model checker: a default
// estimate (epsilon = alpha = 0.05) and a hypothesis test, on the lossy
// link and on Fischer's protocol with exponential rates, reported as wall
// time per query and runs per second; and the cost of the estimate's
// stopping rule (the exact interval after every run) on its own.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/random.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "smc/probability_rules.h"
#include "smc/smc_runner.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"

namespace {

std::string readExample(const std::string& name)
{
    std::ifstream in(std::string(KELMIR_BENCH_EXAMPLES_DIR) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// fischer.xml with exponential rate 1 where a process may wait unboundedly.
std::string fischerRates()
{
    std::string text = readExample("fischer-rates.xml");
    if (!text.empty()) return text;
    text = readExample("fischer.xml");
    for (const char* name : {">idle</name>", ">waiting</name>", ">critical</name>"}) {
        const size_t at = text.find(name);
        if (at == std::string::npos) continue;
        const size_t end = at + std::string(name).size();
        text.insert(end, "\n      <label kind=\"exponentialrate\">1</label>");
    }
    return text;
}

class QueryJob : public AbstractJob {
public:
    explicit QueryJob(const ParsedProperty& property) : AbstractJob(property) {}
    void tick(SymbolicState*) override {}
};

struct Model {
    explicit Model(const std::string& xml)
    {
        if (!InstalledStatisticalRunner::get()) {
            InstalledStatisticalRunner::install(std::make_unique<SmcRunner>());
        }
        OptionRecord options;
        options.alpha = 0.05;
        options.beta = 0.05;
        options.epsilon = 0.05;
        options.deltaMinus = 0.01;
        options.deltaPlus = 0.01;
        options.deltaTime = 0.01;
        ok = VORN::loadXmlModelText(xml.c_str(), document, true) == 0 &&
             document.getErrors().empty();
        if (!ok) return;
        checker = base::ref<ModelChecker>(new ModelChecker(&document, options));
        checker->checkSystem();
        ok = static_cast<bool>(checker->getSystem());
    }
    ~Model() { checker.reset(); }

    // Checks the query; the number of runs from the feedback "(n runs) ".
    long check(const std::string& query, int32_t& status)
    {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query.c_str());
        base::ref<QueryJob> job(new QueryJob(builder->getProperties().at(0)));
        checker->check(*job);
        status = job->status;
        return std::stol(checker->getQueryRun().getFeedback().substr(1));
    }

    VORN::TimedAutomataSystem document;
    base::ref<ModelChecker> checker;
    bool ok = false;
};

void runQuery(benchmark::State& state, const std::string& xml, const std::string& query)
{
    Model model(xml);
    if (!model.ok) {
        state.SkipWithError("model did not load");
        return;
    }
    base::RandomGenerator::setSeedBase(42);
    long runs = 0;
    int32_t status = 0;
    for (auto _ : state) runs += model.check(query, status);
    state.counters["runs/query"] =
        benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kAvgIterations);
    state.counters["runs/s"] =
        benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kIsRate);
    state.counters["status"] = status;
}

void BM_LossyEstimate(benchmark::State& state)
{
    runQuery(state, readExample("lossy-retry.xml"), "Pr[<=100](<> Sender.ok)");
}
BENCHMARK(BM_LossyEstimate)->Unit(benchmark::kMillisecond);

void BM_LossyTest(benchmark::State& state)
{
    runQuery(state, readExample("lossy-retry.xml"), "Pr[<=100](<> Sender.ok) >= 0.98");
}
BENCHMARK(BM_LossyTest)->Unit(benchmark::kMillisecond);

void BM_FischerRatesEstimate(benchmark::State& state)
{
    runQuery(state, fischerRates(), "Pr[<=100](<> Proc(1).critical)");
}
BENCHMARK(BM_FischerRatesEstimate)->Unit(benchmark::kMillisecond);

void BM_FischerRatesTest(benchmark::State& state)
{
    runQuery(state, fischerRates(), "Pr[<=100](<> Proc(1).critical) >= 0.5");
}
BENCHMARK(BM_FischerRatesTest)->Unit(benchmark::kMillisecond);

// The stopping rule alone over an estimate of n runs with about 80% hits:
// one exact interval after every run, as the checker computes them.
void BM_StoppingRule(benchmark::State& state)
{
    const int64_t n = state.range(0);
    for (auto _ : state) {
        int64_t k = 0;
        bool done = false;
        for (int64_t i = 1; i <= n; ++i) {
            if (i % 5 != 0) ++k;
            done = estimateFinished(k, i, 0, 0.05, 0.05);
        }
        benchmark::DoNotOptimize(done);
    }
    state.counters["intervals/s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StoppingRule)->Arg(300)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
