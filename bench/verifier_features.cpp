// The filters that model features call for, on compiled models:
// - symmetry: Fischer's protocol whose process identities form a scalar set
//   (with a flag for "free", since no identity is left over for it), N = 4
//   to 8, the whole state space explored for the unreachable "two processes
//   in cs", breadth-first, compact representation, lower/upper
//   extrapolation: seconds and stored states without and with the symmetry
//   filter;
// - priorities: the priority filter in place of the copy filter between the
//   transition and successor filters, on four processes that can each send
//   and receive on three channels under the total order default < a < b < c (40
//   transitions per state, 12 on the top level), without clocks and with a
//   clock guard on the top channel (so every level is emitted, restricted):
//   source states per second, and successors per second for the ratio
//   against the copy filter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "compiler/compiler.h"
#include "model/channels.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/transitions.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "verifier/core/keys.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/checker/job.h"
#include "verifier/filters/reachability_filter.h"
#include "verifier/filters/successor_filter.h"
#include "verifier/filters/symmetry_filter.h"
#include "verifier/filters/transition_filter.h"
#include "verifier/lists/css.h"
#include "verifier/lists/passed_waiting_list.h"
#include "support/xml_text.h"

namespace {

// An empty text yields no element at all, so callers can pass "" for a missing guard,
// synchronisation or assignment. The text is escaped because guards contain characters such as <
// and &; kind goes into the attribute as it is.
std::string label(const std::string& kind, const std::string& text)
{
    return text.empty() ? "" : "<label kind=\"" + kind + "\">" + xmlEscaped(text) + "</label>";
}

// The name doubles as the id that edges refer to, so it must be unique within the template and
// free of markup characters, since it is not escaped.
std::string location(const std::string& name, const std::string& invariant = "")
{
    return "<location id=\"" + name + "\"><name>" + name + "</name>" +
           label("invariant", invariant) + "</location>";
}

// Both from and to must be names already given to location(), because they are written as
// references to its ids.
std::string edge(const std::string& from, const std::string& to, const std::string& guard,
                 const std::string& sync, const std::string& update = "")
{
    return "<transition><source ref=\"" + from + "\"/><target ref=\"" + to + "\"/>" +
           label("guard", guard) + label("synchronisation", sync) + label("assignment", update) +
           "</transition>";
}

// Declarations, parameters and the system line are source text and get escaped here; locations and
// edges are finished XML and must not be escaped twice. The initial location is fixed, so every
// model has to define one named A, and its system line must instantiate P.
std::string document(const std::string& globals, const std::string& parameters,
                     const std::string& locals, const std::string& locations,
                     const std::string& edges, const std::string& system)
{
    return "<nta><declaration>" + xmlEscaped(globals) + "</declaration><template><name>P</name>" +
           "<parameter>" + xmlEscaped(parameters) + "</parameter><declaration>" +
           xmlEscaped(locals) + "</declaration>" + locations + "<init ref=\"A\"/>" + edges +
           "</template><system>" + xmlEscaped(system) + "</system></nta>";
}

// Loads and compiles one model. The channel and transition tables are reached through static calls
// and emptied first, so two of these objects should not be in use at the same time.
struct Compiled {
    explicit Compiled(const std::string& xml)
    {
        ChannelTable::clear();
        TransitionTable::clear();
        // A nonzero result and a recorded document error both count as failure, and the throw
        // comes before the compiler is given the document.
        if (VORN::loadXmlModelText(xml.c_str(), document, true) != 0 ||
            !document.getErrors().empty())
            throw std::runtime_error("model does not load");
        compiler = new Compiler(&document);
        system = compiler->compileSystem();
        system->analyseClockUsage();
        system->analyseProcesses();
    }
    // Declared before the compiler, which holds its address: members are destroyed in reverse
    // order, so the document outlives it. A copy of this struct would still point at the first
    // object's document.
    VORN::TimedAutomataSystem document;
    base::ref<Compiler> compiler;
    System* system = nullptr;
};

// The protocol is safe through its timing. A process leaves req at most 2 after entering it, and
// needs x > 2 after its own write to enter cs. Once free is false nobody new enters req, so by
// then all rivals there have overwritten id, and only the last writer passes id == pid. Leaving cs
// sets free again, which lets the losers go from wait back to req.
std::string scalarFischer(int n)
{
    return document("const int N = " + std::to_string(n) +
                        "; const int k = 2; typedef scalar[N] pid_t; pid_t id; bool free = true;",
                    "const pid_t pid", "clock x;",
                    location("A") + location("req", "x <= k") + location("wait") + location("cs"),
                    edge("A", "req", "free", "", "x = 0") +
                        edge("req", "wait", "x <= k", "", "x = 0, id = pid, free = false") +
                        edge("wait", "req", "free", "", "x = 0") +
                        edge("wait", "cs", "x > k && !free && id == pid", "") +
                        edge("cs", "A", "", "", "free = true"),
                    "system P;");
}

class BenchJob : public AbstractJob {
public:
    BenchJob() : AbstractJob(ParsedProperty{}) {}
    void tick(SymbolicState*) override {}
};

// Counts processes without regard to which ones they are, so the answer stays the same when
// identities are permuted, as a goal used with the symmetry filter must. The empty accept gives
// visitors nothing to collect, which fits a goal that reads only locations and no clocks.
class TwoInCritical : public TrivialExpression {
public:
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override
    {
        const DiscreteState* s = state->getSymbolicState();
        int n = 0;
        for (size_t p = 0; p < s->getStaticProcessCount(); ++p)
            n += s->getLocation(static_cast<uint32_t>(p))->name == "cs";
        return n >= 2;
    }
};

// Arguments: N, then 1 for the symmetry filter.
void BM_ScalarFischerMutex(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const bool symmetry = state.range(1) != 0;
    Compiled m(scalarFischer(n));
    const ExpressionRef goal(new TwoInCritical());
    int64_t stored = 0;
    bool found = false;
    for (auto _ : state) {
        // Registry, filters, state set and job are all built anew in each iteration, so no stored
        // state carries over; only the compiled model and the goal are shared.
        base::ref<FilterConfiguration> registry(new DefaultFilterConfiguration());
        registry->setFactory("passed-waiting-list", CSSPassedWaitingList::create);
        registry->alias("extrapolation-filter", "lu-local-extrapolation-filter");
        // The only difference between the two runs for the same N.
        if (symmetry) registry->setFactory("symmetry-filter", SymmetryFilter::create);
        std::unique_ptr<ReachabilityFilter> reachability(
            registry->optional<ReachabilityFilter>("reachability-filter"));
        int32_t order = 0;
        reachability->setProperty(pipeline::keys::STATE_ORDER(order));
        CSSRef css(new CSS(m.system, true));
        base::ref<BenchJob> job(new BenchJob());
        job->addExpression(VORN::expression_t(), goal);
        // Filled from the job's expressions, then passed on by address through the settings, so it
        // has to live until the search is over.
        ExtrapolationInfo bounds;
        job->acceptExpressions(bounds);
        PipelineSettings settings;
        settings.reduce = true;
        settings.colourStateSet = css.get();
        settings.system = m.system;
        settings.expressionInfo = &bounds;
        settings.extrapolateLU = true;
        settings.scalarsetInfo = &m.compiler->getScalarsetInfo();
        setPipelineProperties(*reachability, settings);
        reachability->setProperty(pipeline::keys::STATISTICS(job->statisticsCollector.get()));
        StopSink sink(reachability.get(), nullptr);
        reachability->setSink(&sink);
        reachability->setProperty(pipeline::keys::JOB(job.get()));
        reachability->setProperty(pipeline::keys::EXPRESSION(goal.get()));
        reachability->init();
        // Started after init, so building the pipeline is not timed.
        const auto start = std::chrono::steady_clock::now();
        Successor initial{base::pooled(m.system->getInitialState()), EMPTY_TRANSITION, {}};
        // The whole search runs inside this call, which is why the clock can be read as soon as it
        // returns.
        reachability->put(&initial);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Called while the sink, job, bounds and state set still exist: they are declared after
        // the filter and therefore destroyed before it.
        reachability->cleanup();
        const DefaultStatisticsCollector::Entry* size = job->statisticsCollector->find("Size");
        // -1 marks a run in which no "Size" statistic was registered.
        stored = size != nullptr ? size->provider->getStatistic(size->id) : -1;
        found = sink.getHeldState() != nullptr;
    }
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["found"] = found ? 1 : 0;
}
// Manual time is needed for SetIterationTime to count. One iteration is enough, as each is a full
// exploration.
BENCHMARK(BM_ScalarFischerMutex)
    ->ArgsProduct({{4, 5, 6, 7, 8}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Counts the successors; their states go back to the pool with their
// elements.
class CountingSink : public pipeline::Sink<Successor> {
public:
    bool put(Successor* successor) override
    {
        if (successor == nullptr) return true;
        ++count;
        return true;
    }
    int64_t count = 0;
};

// Four processes arise from i in 0 to 3. Each channel pairs 4 senders with 3 other receivers,
// giving 12 transitions; three channels give 36, and the 4 unsynchronised edges make 40. Only
// sending on c carries the clock guard.
std::string prioritised(bool clocks)
{
    const std::string locations = location("A") + location("B");
    std::string edges;
    for (const char* c : {"a", "b", "c"}) {
        const std::string guard = clocks && std::string(c) == "c" ? "x <= 5" : "";
        edges +=
            edge("A", "B", guard, std::string(c) + "!") + edge("A", "B", "", std::string(c) + "?");
    }
    edges += edge("A", "B", "", "");
    return document("chan a, b, c; chan priority default < a < b < c;", "const int[0,3] i",
                    clocks ? "clock x;" : "", locations, edges, "system P;");
}

// Arguments: 1 for the priority filter (0: the copy filter), 1 for clocks.
void BM_PriorityInsteadOfCopy(benchmark::State& state)
{
    const bool priority = state.range(0) != 0;
    const bool clocks = state.range(1) != 0;
    Compiled m(prioritised(clocks));
    DefaultFilterConfiguration registry;
    using StateFilter = pipeline::Filter<SymbolicState, Successor>;
    using ChainFilter = pipeline::Filter<Successor, Successor>;
    std::unique_ptr<StateFilter> transition(registry.require<StateFilter>("transition-filter"));
    // The rest of the chain is identical in both cases, so the difference in time comes from this
    // filter.
    std::unique_ptr<ChainFilter> middle(
        registry.require<ChainFilter>(priority ? "priority-filter" : "copy-filter"));
    std::unique_ptr<ChainFilter> successor(registry.require<ChainFilter>("successor-filter"));
    CountingSink sink;
    transition->setSink(middle.get());
    middle->setSink(successor.get());
    successor->setSink(&sink);
    // The sinks are connected and the system is set before init is called on each filter.
    for (pipeline::Connectable* c : std::initializer_list<pipeline::Connectable*>{
             transition.get(), middle.get(), successor.get()}) {
        c->setProperty(pipeline::keys::SYSTEM(m.system));
        c->init();
    }
    SymbolicState* source = m.system->getInitialState();
    // Letting time pass makes x <= 5 hold in only part of the zone, so c cannot block the lower
    // levels everywhere.
    source->federation.up();
    // Each put gets its own clone, so the source stays intact for the next iteration and is
    // released once after the loop.
    for (auto _ : state) transition->put(source->clone());
    source->release();
    // Without clocks, 40 is expected with the copy filter and 12 with the priority filter, where
    // only c remains.
    state.counters["successors_per_state"] =
        static_cast<double>(sink.count) / static_cast<double>(state.iterations());
    state.counters["states_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["successors_per_s"] =
        benchmark::Counter(static_cast<double>(sink.count), benchmark::Counter::kIsRate);
    // Shows whether the compiled system regards the channel order as total, the case this
    // benchmark is meant to measure.
    state.counters["total_order"] = m.system->priorityOrderTotal ? 1 : 0;
}
BENCHMARK(BM_PriorityInsteadOfCopy)->ArgsProduct({{0, 1}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
