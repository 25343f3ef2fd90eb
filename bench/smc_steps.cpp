// Steps of random runs per second: one delay race and one random transition
// on the run's state, as a statistical checker chains them, on the lossy
// retry example and on Fischer's protocol with exponential rates. Runs that
// reach a dead end start again from the initial state, copied into the run's
// state in place. "allocs" counts heap allocations per step without run
// recording; the target is 0.

#define KELMIR_BENCH_COUNT_ALLOCATIONS
#include "support.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/object.h"
#include "compiler/compiler.h"
#include "model/concrete_state.h"
#include "model/system.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "verifier/core/keys.h"
#include "smc/delay_step.h"
#include "smc/transition_step.h"

namespace {

class Discard : public pipeline::Sink<ConcreteState> {
public:
    bool put(ConcreteState*) override { return true; }
};

void runSteps(benchmark::State& bench, const char* example)
{
    std::ifstream file(std::string(KELMIR_BENCH_EXAMPLES_DIR) + "/" + example);
    std::ostringstream text;
    text << file.rdbuf();
    VORN::TimedAutomataSystem document;
    if (VORN::loadXmlModelText(text.str().c_str(), document, true) != 0 || document.hasErrors()) {
        bench.SkipWithError("model does not load");
        return;
    }
    base::ref<Compiler> compiler(new Compiler(&document));
    SystemRef system(compiler->compileSystem());
    system->analyseClockUsage();
    system->analyseProcesses();
    system->addTimeClock();

    ConcreteDelay delay(true);
    ConcreteTrans trans;
    Discard final;
    bool aborted = false, deadEnd = false;
    int64_t steps = 0;
    std::string feedback;
    for (pipeline::Connectable* c : {static_cast<pipeline::Connectable*>(&delay),
                                     static_cast<pipeline::Connectable*>(&trans)}) {
        c->setProperty(pipeline::keys::SYSTEM(system.get()));
        c->setProperty(pipeline::keys::FEEDBACK(&feedback));
    }
    delay.aborted = trans.aborted = &aborted;
    delay.setDeadEndFlag(&deadEnd);
    trans.setStepCount(&steps);
    trans.setDelayCache(&delay.getCacheValid());
    delay.setSink(&trans);
    trans.setSink(&final);
    delay.init();
    trans.init();

    std::unique_ptr<ConcreteState> initial(system->getInitialConcreteState());
    ConcreteState s(*initial);
    int64_t runs = 0;
    // Warm up the step's reused arrays before counting.
    for (int i = 0; i < 100; ++i) delay.put(&s);
    s.assign(*initial);
    s.getClockValues().values = initial->getClockValues().values;
    delay.clearDelayCache();
    deadEnd = false;

    const size_t before = bench::allocations;
    int64_t count = 0;
    for (auto _ : bench) {
        if (deadEnd || aborted) {
            s.assign(*initial);
            s.getClockValues().values = initial->getClockValues().values;
            delay.clearDelayCache();
            deadEnd = aborted = false;
            ++runs;
        }
        benchmark::DoNotOptimize(delay.put(&s));
        ++count;
    }
    bench.counters["allocs"] =
        count == 0 ? 0.0 : static_cast<double>(bench::allocations - before) / double(count);
    bench.counters["steps/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
    bench.counters["runs"] = double(runs);
    system->removeTimeClock();
}

void BM_LossyRetrySteps(benchmark::State& bench) { runSteps(bench, "lossy-retry.xml"); }
void BM_FischerRatesSteps(benchmark::State& bench) { runSteps(bench, "fischer-rates.xml"); }

BENCHMARK(BM_LossyRetrySteps);
BENCHMARK(BM_FischerRatesSteps);

} // namespace

BENCHMARK_MAIN();
