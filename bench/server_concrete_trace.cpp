// Cost of the witness trace of a statistical reply: a recorded run of 10^6
// transitions (and as many delays) replayed through the reply's trace writer
// into a stream that only counts bytes. The run is made once, by the delay
// and transition steps, on a small model of two processes; in the second
// variant one update draws a random number, so that the run keeps the values
// that update left and the replay puts them back. Bytes are reported beside
// the times.

#include "model/concrete_state.h"
#include "model/system.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "verifier/core/keys.h"
#include "server/protocol.h"
#include "server/server_state.h"
#include "server/statistical_reply.h"
#include "smc/delay_step.h"
#include "smc/transition_step.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"
#include "verifier/traces/concrete_run.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>

namespace {

constexpr int64_t runLength = 1000000;

std::string modelText(bool draws)
{
    const std::string update = draws ? "n = (n + 1) % 1000, d = random(1.0)" : "n = (n + 1) % 1000";
    return R"(<?xml version="1.0" encoding="utf-8"?><nta>
<declaration>int n = 0; double d = 0.0;</declaration>
<template><name>P</name><declaration>clock x;</declaration>
<location id="a"><name>A</name><label kind="invariant">x &lt;= 4</label></location>
<location id="b"><name>B</name><label kind="invariant">x &lt;= 3</label></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 1</label>
<label kind="assignment">)" +
           update + R"(, x = 0</label></transition>
<transition><source ref="b"/><target ref="a"/><label kind="guard">x &gt;= 2</label></transition>
</template>
<system>P1 = P(); P2 = P(); system P1, P2;</system></nta>)";
}

// Counts what is written and keeps nothing.
class CountingBuffer : public std::streambuf {
public:
    size_t count = 0;

protected:
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) ++count;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        count += static_cast<size_t>(n);
        return n;
    }
};

class QuietJob : public AbstractJob {
public:
    using AbstractJob::AbstractJob;
    void tick(SymbolicState*) override {}
};

// The server's current model and a job holding a recorded run of
// runLength transitions made on it.
struct RecordedWitness {
    std::unique_ptr<VORN::TimedAutomataSystem> document{new VORN::TimedAutomataSystem()};
    base::ref<QuietJob> job{new QuietJob(ParsedProperty())};

    explicit RecordedWitness(bool draws)
    {
        if (VORN::loadXmlModelText(modelText(draws).c_str(), *document, true) != 0 ||
            !document->getErrors().empty()) {
            std::cerr << "the benchmark model does not load\n";
            std::exit(1);
        }
        server::currentModelChecker =
            base::ref<ModelChecker>(new ModelChecker(document.get(), OptionRecord()));
        server::currentModelChecker->checkSystem();
        System* system = server::currentModelChecker->getSystem().get();

        // Recorded with "#time", as a statistical checker records.
        system->addTimeClock();
        namespace keys = pipeline::keys;
        ConcreteDelay delay(false);
        ConcreteTrans transition;
        struct Nothing : pipeline::Sink<ConcreteState> {
            bool put(ConcreteState*) override { return true; }
        } end;
        std::string feedback;
        bool aborted = false;
        bool deadEnd = false;
        int64_t steps = 0;
        for (pipeline::Connectable* c : {static_cast<pipeline::Connectable*>(&delay),
                                         static_cast<pipeline::Connectable*>(&transition)}) {
            c->setProperty(keys::SYSTEM(system));
            c->setProperty(keys::FEEDBACK(&feedback));
        }
        delay.aborted = transition.aborted = &aborted;
        delay.setDeadEndFlag(&deadEnd);
        transition.setStepCount(&steps);
        transition.setDelayCache(&delay.getCacheValid());
        delay.setSink(&transition);
        transition.setSink(&end);
        delay.init();
        transition.init();

        std::unique_ptr<ConcreteState> state(system->getInitialConcreteState());
        auto run = std::make_unique<ConcreteRun>(*state);
        delay.setRunLog(run.get());
        transition.setRunLog(run.get());
        while (steps < runLength && !aborted && !deadEnd) delay.put(state.get());
        if (steps != runLength) {
            std::cerr << "the benchmark run stopped early: " << feedback << "\n";
            std::exit(1);
        }
        run->setFinalState(*state);
        system->removeTimeClock();
        job->setConcreteTrace(run.release());
    }

    ~RecordedWitness() { server::currentModelChecker = base::ref<ModelChecker>(); }
};

void BM_WitnessTrace(benchmark::State& state)
{
    RecordedWitness witness(state.range(0) != 0);
    CountingBuffer counter;
    std::ostream out(&counter);
    std::istringstream in;
    server::ProtocolStreams streams(in, out);
    for (auto _ : state) {
        counter.count = 0;
        server::writeConcreteTrace(*witness.job);
        benchmark::DoNotOptimize(counter.count);
    }
    state.counters["bytes"] = double(counter.count);
    state.counters["transitions"] = double(witness.job->concreteTrace->countTransitions());
    state.counters["entries"] = double(witness.job->concreteTrace->getLog().size());
}
BENCHMARK(BM_WitnessTrace)
    ->ArgName("draws")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
