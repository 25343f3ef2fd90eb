// The model checker's fixed costs on generated Fischer models (K = 10):
// loading the document and checkSystem (compiling it) for 10, 50 and 200
// processes; prepare when the pipeline is reused against when it is built
// again; and a whole E<> query on the example model for scale.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/fischer_model.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"

namespace {

class BenchJob : public AbstractJob {
public:
    explicit BenchJob(const ParsedProperty& property) : AbstractJob(property) {}
    void tick(SymbolicState*) override {}
};

struct Loaded {
    explicit Loaded(const std::string& xml, const OptionRecord& options = OptionRecord())
    {
        if (VORN::loadXmlModelText(xml.c_str(), document, true) != 0 ||
            !document.getErrors().empty())
            throw std::runtime_error("model does not load");
        checker = new ModelChecker(&document, options);
        checker->checkSystem();
    }
    ~Loaded() { checker.reset(); }

    base::ref<BenchJob> job(const char* query)
    {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query);
        if (builder->getProperties().size() != 1) throw std::runtime_error("query does not parse");
        return new BenchJob(builder->getProperties().front());
    }

    VORN::TimedAutomataSystem document;
    base::ref<ModelChecker> checker;
};

std::string example(const char* name)
{
    std::ifstream in(std::string(KELMIR_BENCH_EXAMPLES_DIR) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void BM_LoadAndCheckSystem(benchmark::State& state)
{
    const std::string xml = fischer::document(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        Loaded loaded(xml);
        benchmark::DoNotOptimize(loaded.checker.get());
    }
}
BENCHMARK(BM_LoadAndCheckSystem)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// Arguments: 1 when the option "reuse" lets the second query keep the
// pipeline of the first.
void BM_PrepareAgain(benchmark::State& state)
{
    OptionRecord options;
    options.reuse = state.range(0) != 0;
    Loaded loaded(example("fischer.xml"), options);
    base::ref<BenchJob> first = loaded.job("E<> Proc(1).critical");
    loaded.checker->check(*first);
    for (auto _ : state) {
        base::ref<BenchJob> job = loaded.job("E<> Proc(1).critical");
        loaded.checker->check(*job);
        benchmark::DoNotOptimize(job->status);
    }
    state.counters["pipelines"] = static_cast<double>(loaded.checker->getPipelineBuildCount());
}
BENCHMARK(BM_PrepareAgain)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MutualExclusionQuery(benchmark::State& state)
{
    Loaded loaded(example("fischer.xml"));
    for (auto _ : state) {
        base::ref<BenchJob> job = loaded.job("A[] not (Proc(1).critical && Proc(2).critical)");
        loaded.checker->check(*job);
        if (job->status != JS_SATISFIED) throw std::runtime_error("mutual exclusion not shown");
    }
}
BENCHMARK(BM_MutualExclusionQuery)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
