// Symbolic states on the hot path of exploration: a copy through the
// system's pool against a plain allocation, a guard of three constant clock
// constraints through the cached ClockExpr against three single constrain
// calls and the bare federation call, and the delay with and without
// stopped clocks.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "dbm/fed.h"
#include "model/clockexpr.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"

namespace {

// A system of `clocks` clocks (the reference clock included), three
// processes of two locations and four integer variables; the state is the
// initial one after a delay.
struct Model {
    SystemRef system{new System()};
    SymbolicState* state = nullptr;
    Process* first = nullptr;

    explicit Model(int clocks)
    {
        system->reserveLocations(6);
        for (int c = 0; c < clocks; ++c)
            system->addClock(c == 0 ? "t(0)" : "x" + std::to_string(c), false, 0.0);
        for (int v = 0; v < 4; ++v)
            system->addStateVariable("v" + std::to_string(v), 0, 100, v, false);
        for (int p = 0; p < 3; ++p) {
            ProcessRef process(new Process(2, "P" + std::to_string(p)));
            for (int l = 0; l < 2; ++l)
                process->setLocation(
                    l, system->addLocation(p, l, "L" + std::to_string(l), false, false, false));
            process->initial = process->locations[0];
            if (p == 0) first = process.get();
            system->addProcess(process, false);
        }
        state = system->getInitialState();
        state->delay();
    }
    ~Model() { state->release(); }
};

void poolClone(benchmark::State& bench)
{
    Model model(static_cast<int>(bench.range(0)));
    for (auto _ : bench) {
        SymbolicState* copy = model.state->clone();
        benchmark::DoNotOptimize(copy);
        copy->release();
    }
}

void newDeleteClone(benchmark::State& bench)
{
    Model model(static_cast<int>(bench.range(0)));
    for (auto _ : bench) {
        auto* copy = new SymbolicState(model.system.get());
        copy->assign(*model.state);
        benchmark::DoNotOptimize(copy);
        delete copy;
    }
}

// x1 <= 10, x2 > 1, x1 - x2 <= 5: each tightens the delayed initial zone.
const dbm::clockcons_t guardConstraints[] = {
    {1, 0, dbm::makeBound(10, dbm::WEAK)},
    {0, 2, dbm::makeBound(-1, dbm::STRICT)},
    {1, 2, dbm::makeBound(5, dbm::WEAK)},
};

Constraint constantConstraint(const dbm::clockcons_t& c)
{
    Constraint k;
    k.clockI = ExpressionRef(new Constant(static_cast<int32_t>(c.i)));
    k.clockJ = ExpressionRef(new Constant(static_cast<int32_t>(c.j)));
    k.bound = ExpressionRef(new Constant(dbm::boundValue(c.value)));
    k.strict = !dbm::boundIsWeak(c.value);
    return k;
}

// Every variant starts from the same shared zone, so each pays the same
// copy on write before it constrains.
void guardClockExpr(benchmark::State& bench)
{
    Model model(static_cast<int>(bench.range(0)));
    ExpressionRef guard;
    for (const dbm::clockcons_t& c : guardConstraints)
        guard = conjoin(guard, ExpressionRef(new ClockExpr(constantConstraint(c))));
    const dbm::fed_t start = model.state->federation;
    for (auto _ : bench) {
        model.state->federation = start;
        benchmark::DoNotOptimize(guard->evaluate(model.state));
    }
}

void guardThreeCalls(benchmark::State& bench)
{
    Model model(static_cast<int>(bench.range(0)));
    PublicState* state = model.state;
    const dbm::fed_t start = model.state->federation;
    for (auto _ : bench) {
        model.state->federation = start;
        bool ok = state->constrain(&guardConstraints[0], 1) &&
                  state->constrain(&guardConstraints[1], 1) &&
                  state->constrain(&guardConstraints[2], 1);
        benchmark::DoNotOptimize(ok);
    }
}

void guardBareBatch(benchmark::State& bench)
{
    Model model(static_cast<int>(bench.range(0)));
    dbm::fed_t federation = model.state->federation;
    const dbm::fed_t start = federation;
    for (auto _ : bench) {
        federation = start;
        benchmark::DoNotOptimize(federation.constrainBatch(guardConstraints, 3));
    }
}

// Delay of a zone x1 <= 4 (all clocks equal); with stopwatches clock x1 is
// stopped in the first process's location.
void delay(benchmark::State& bench)
{
    Model model(static_cast<int>(bench.range(0)));
    const bool stopwatch = bench.range(1) != 0;
    if (stopwatch) {
        model.system->usesStopwatches = true;
        model.first->locations[0]->addRate(ExpressionRef(new Constant(1)),
                                           ExpressionRef(new Constant(0)), false);
    }
    model.state->federation.constrain(1, 0, dbm::makeBound(4, dbm::WEAK));
    const dbm::fed_t start = model.state->federation;
    for (auto _ : bench) {
        model.state->federation = start;
        model.state->delay();
        benchmark::DoNotOptimize(model.state->federation.getBlock());
    }
}

} // namespace

BENCHMARK(poolClone)->Arg(5)->Arg(10);
BENCHMARK(newDeleteClone)->Arg(5)->Arg(10);
BENCHMARK(guardClockExpr)->Arg(5)->Arg(10);
BENCHMARK(guardThreeCalls)->Arg(5)->Arg(10);
BENCHMARK(guardBareBatch)->Arg(5)->Arg(10);
BENCHMARK(delay)->Args({5, 0})->Args({5, 1})->Args({10, 0})->Args({10, 1});

BENCHMARK_MAIN();
