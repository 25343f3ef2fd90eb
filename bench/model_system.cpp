// The urgency tests of a discrete state (run for every state the
// exploration meets) and the clock analysis of a process (run once per
// query preparation).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/channels.h"
#include "model/clockexpr.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/state.h"
#include "model/system.h"
#include "support.h"

namespace {

Edge* addEdge(Process* process, size_t from, size_t to, int32_t sync, ExpressionRef guard,
              ExpressionRef fullGuard = {}, ExpressionRef update = {})
{
    EdgeRef edge(new Edge());
    edge->setSource(process->locations[from]);
    edge->setTarget(process->locations[to]);
    std::set<int32_t> values;
    if (sync != 0) values.insert(sync);
    edge->setSync(ExpressionRef(new Constant(sync)), values, "");
    edge->setGuard(std::move(guard), std::move(fullGuard), "");
    edge->setUpdate(std::move(update), "");
    process->edges.push_back(edge);
    return edge.get();
}

// Ten processes of two locations. With urgent channels, process i sends on
// urgent channel i + 1 and receives on urgent channel ((i + 1) % 10) + 1, so
// every pair of neighbours can synchronise, but every discrete guard is
// false: the test has to look at all pairs and edges. Without, the same
// shape over plain channels.
struct UrgencyModel {
    SystemRef system{new System()};
    std::unique_ptr<bench::NoClockState> state;

    explicit UrgencyModel(bool urgent)
    {
        const int processes = 10;
        ChannelTable::clear();
        for (int i = 0; i < processes; ++i)
            ChannelTable::addChannel(urgent, ChannelTable::HANDSHAKE, "c" + std::to_string(i));
        system->reserveLocations(2 * processes);
        ExpressionRef never(new Constant(0));
        for (int i = 0; i < processes; ++i) {
            ProcessRef p(new Process(2, "P" + std::to_string(i)));
            for (int l = 0; l < 2; ++l)
                p->setLocation(l, system->addLocation(i, l, "L", false, false, false));
            p->initial = p->locations[0];
            addEdge(p.get(), 0, 1, i + 1, never);
            addEdge(p.get(), 0, 1, -(((i + 1) % processes) + 1), never);
            system->addProcess(p, false);
        }
        system->analyseProcesses();
        state = std::make_unique<bench::NoClockState>(system.get());
        for (int i = 0; i < processes; ++i)
            state->setLocation(i, system->processes[i]->locations[0]);
    }
    ~UrgencyModel() { ChannelTable::clear(); }
};

void BM_HasEnabledUrgentSync(benchmark::State& st)
{
    UrgencyModel model(st.range(0) != 0);
    for (auto _ : st) benchmark::DoNotOptimize(model.state->hasEnabledUrgentSync(-1, nullptr));
    st.SetLabel(st.range(0) != 0 ? "urgent channels, 10 processes, no enabled pair"
                                 : "no urgent channel");
}
BENCHMARK(BM_HasEnabledUrgentSync)->Arg(0)->Arg(1);

void BM_HasUrgentOrCommitted(benchmark::State& st)
{
    UrgencyModel model(false);
    for (auto _ : st) benchmark::DoNotOptimize(model.state->hasUrgentOrCommitted(-1));
    st.SetLabel("10 processes, none urgent");
}
BENCHMARK(BM_HasUrgentOrCommitted);

// One process: a chain of n locations closed by an edge back to the start.
// Every 16th location bounds x and y in its invariant, every 8th edge resets
// x, every 32nd edge guards on x - y: the bounds travel back along the
// whole chain.
void BM_AnalyseClocks(benchmark::State& st)
{
    const size_t n = static_cast<size_t>(st.range(0));
    for (auto _ : st) {
        st.PauseTiming();
        SystemRef system(new System());
        system->addClock("t(0)", false, 0.0);
        const int32_t x = static_cast<int32_t>(system->addClock("x", false, 0.0)->id);
        system->addClock("y", false, 0.0);
        system->reserveLocations(n);
        ProcessRef p(new Process(n, "P"));
        for (size_t i = 0; i < n; ++i)
            p->setLocation(
                i, system->addLocation(0, static_cast<int32_t>(i), "L", false, false, false));
        p->initial = p->locations[0];
        ExpressionRef yes(new Constant(1));
        for (size_t i = 0; i < n; ++i) {
            Location* l = p->locations[i];
            if (i % 16 == 0) {
                const int32_t c = static_cast<int32_t>(i % 1000);
                l->setInvariant(
                    ExpressionRef(new AndExpr(
                        ExpressionRef(new SimpleConstraintExpr({1, 0, dbm::makeBound(c, 1)})),
                        ExpressionRef(new SimpleConstraintExpr({2, 0, dbm::makeBound(c + 1, 1)})))),
                    "");
            } else {
                l->setInvariant(yes, "");
            }
            ExpressionRef guard =
                i % 32 == 0 ? ExpressionRef(new SimpleConstraintExpr({1, 2, dbm::makeBound(3, 0)}))
                            : yes;
            ExpressionRef update;
            if (i % 8 == 0) {
                update = ExpressionRef(new Constant(0));
                update->writes.insert(x);
            }
            addEdge(p.get(), i, (i + 1) % n, 0, yes, guard, update);
        }
        system->addProcess(p, false);
        st.ResumeTiming();

        system->analyseProcesses();
        benchmark::DoNotOptimize(p->locations[0]->clockBounds.getUpperBounds().size());

        st.PauseTiming();
        system.reset();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n));
}
BENCHMARK(BM_AnalyseClocks)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
