// Successor generation: transitions per second through the transition, copy
// and successor filters, with and without the delay filter, fed with
// reachable states of Fischer's protocol (6 processes) and with the
// broadcast of one sender to two processes with two receiving edges each; ns
// per put of the transition filter alone; and the zone operations of the
// same successors (guard, reset, delay, invariant) timed alone.
//
// The "allocs" counters are heap allocations per put (transition filter
// alone) or per successor (chains).
//
// The compiled variants run the example Fischer model compiled from its
// document. Otherwise the model is built by hand as the compiler would build it (clock guards
// and invariants as clock constraints, discrete guards and updates as small
// expression nodes in place of compiled code). Nothing is stored: the states
// fed in come from a corpus collected beforehand.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "dbm/fed.h"
#include "model/channels.h"
#include "model/clockexpr.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "verifier/core/keys.h"
#include "verifier/filters/copy_filter.h"
#include "verifier/filters/delay_filter.h"
#include "verifier/filters/successor_filter.h"
#include "verifier/filters/transition_filter.h"

#define KELMIR_BENCH_COUNT_ALLOCATIONS
#include "support.h"

namespace {

constexpr int32_t D = 3;

class Equals : public TrivialExpression {
public:
    Equals(Variable* variable, int32_t value) : variable(variable), value(value) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override { return variable->getValue(state) == value; }

private:
    Variable* variable;
    int32_t value;
};

class Assign : public TrivialExpression {
public:
    Assign(Variable* target, int32_t value, ExpressionRef next = {})
        : target(target), value(value), next(std::move(next))
    {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override
    {
        target->setValue(state, value);
        if (next) next->evaluate(state);
        return 1;
    }

private:
    Variable* target;
    int32_t value;
    ExpressionRef next;
};

dbm::clockcons_t bound(uint32_t i, uint32_t j, int32_t value, bool strict = false)
{
    return {i, j, dbm::makeBound(value, strict ? dbm::STRICT : dbm::WEAK)};
}

ExpressionRef constraint(const dbm::clockcons_t& c)
{
    return ExpressionRef(new SimpleConstraintExpr(c));
}

// The zone work of one edge, for timing the zone operations alone.
struct EdgeWork {
    std::vector<dbm::clockcons_t> guard;
    int32_t reset = -1;
};

struct Model {
    SystemRef system{new System()};
    std::map<const Edge*, EdgeWork> work;
    // Per location id: its invariant's constraint, if any.
    std::map<int32_t, dbm::clockcons_t> invariants;

    Model()
    {
        ChannelTable::clear();
        system->reserveLocations(64);
        system->addClock("t(0)", false, 0.0);
    }

    Process* process(const std::string& name, size_t n)
    {
        ProcessRef p(new Process(n, name));
        const int32_t number = static_cast<int32_t>(system->processes.size());
        for (size_t i = 0; i < n; ++i)
            p->setLocation(i, system->addLocation(number, static_cast<int32_t>(i),
                                                  "L" + std::to_string(i), false, false, false));
        p->initial = p->locations[0];
        system->addProcess(p, false);
        return p.get();
    }

    Edge* edge(Process* p, size_t from, size_t to, int32_t sync, ExpressionRef discrete,
               std::vector<dbm::clockcons_t> clockGuard, Variable* resetClock, ExpressionRef update)
    {
        EdgeRef e(new Edge());
        e->setSource(p->locations[from]);
        e->setTarget(p->locations[to]);
        std::set<int32_t> values;
        if (sync != 0) values.insert(sync);
        e->setSync(ExpressionRef(new Constant(sync)), values, "");
        ExpressionRef full = discrete;
        for (const dbm::clockcons_t& c : clockGuard) full = conjoin(full, constraint(c));
        e->setGuard(discrete, full, "");
        e->setUpdate(update, "");
        p->edges.push_back(e);
        EdgeWork& w = work[e.get()];
        w.guard = std::move(clockGuard);
        if (resetClock != nullptr) w.reset = resetClock->getValue(nullptr);
        return e.get();
    }

    void invariant(Location* location, const dbm::clockcons_t& c)
    {
        location->setInvariant(constraint(c), "");
        invariants[location->id] = c;
    }
};

// Fischer's protocol: idle, trying (x <= D), waiting, critical.
std::unique_ptr<Model> fischer(int32_t n)
{
    auto m = std::make_unique<Model>();
    std::vector<Variable*> clocks;
    for (int32_t i = 1; i <= n; ++i)
        clocks.push_back(m->system->addClock("x" + std::to_string(i), false, 0.0));
    Variable* turn = m->system->addStateVariable("turn", 0, n, 0, false);
    for (int32_t i = 1; i <= n; ++i) {
        Variable* x = clocks[static_cast<size_t>(i - 1)];
        const uint32_t c = static_cast<uint32_t>(i);
        Process* p = m->process("Proc(" + std::to_string(i) + ")", 4);
        m->invariant(p->locations[1], bound(c, 0, D));
        m->edge(p, 0, 1, 0, ExpressionRef(new Equals(turn, 0)), {}, x,
                ExpressionRef(new Assign(x, 0)));
        m->edge(p, 1, 2, 0, {}, {bound(c, 0, D)}, x,
                ExpressionRef(new Assign(x, 0, ExpressionRef(new Assign(turn, i)))));
        m->edge(p, 2, 1, 0, ExpressionRef(new Equals(turn, 0)), {}, x,
                ExpressionRef(new Assign(x, 0)));
        m->edge(p, 2, 3, 0, ExpressionRef(new Equals(turn, i)), {bound(0, c, -D, true)}, nullptr,
                {});
        m->edge(p, 3, 0, 0, {}, {}, nullptr, ExpressionRef(new Assign(turn, 0)));
    }
    m->system->analyseProcesses();
    return m;
}

// A sender s with two receiving edges in each of two other processes, each
// receiver with a clock guard and a reset; the receivers' targets bounded.
std::unique_ptr<Model> broadcast()
{
    auto m = std::make_unique<Model>();
    Variable* x = m->system->addClock("x", false, 0.0);
    Variable* y = m->system->addClock("y", false, 0.0);
    Variable* z = m->system->addClock("z", false, 0.0);
    const int32_t b = ChannelTable::addChannel(false, ChannelTable::BROADCAST, "b");
    Process* a = m->process("A", 2);
    Process* bp = m->process("B", 2);
    Process* s = m->process("S", 2);
    for (size_t k = 0; k < 2; ++k) {
        m->edge(a, 0, k, -b, {}, {bound(1, 0, 10)}, x, ExpressionRef(new Assign(x, 0)));
        m->edge(bp, 0, k, -b, {}, {bound(2, 0, 10)}, y, ExpressionRef(new Assign(y, 0)));
    }
    m->invariant(a->locations[1], bound(1, 0, 5));
    m->invariant(bp->locations[1], bound(2, 0, 5));
    m->edge(s, 0, 0, b, {}, {bound(0, 3, -1)}, z, ExpressionRef(new Assign(z, 0)));
    m->system->analyseProcesses();
    return m;
}

// Counts what reaches the end of a chain; the states go back to the pool
// with their elements. Lending, it gives the state of the end-of-state
// element back to whoever put it (the corpus keeps its states).
class CountingSink : public pipeline::Sink<Successor> {
public:
    bool put(Successor* s) override
    {
        if (s == nullptr) return true;
        ++count;
        if (lending && isEmptyTransition(s->transition)) (void)s->state.release();
        return true;
    }
    bool lending = false;
    int64_t count = 0;
};

// Keeps the successors it receives (for the corpus and the zone work).
class KeepingSink : public pipeline::Sink<Successor> {
public:
    bool put(Successor* s) override
    {
        if (s != nullptr) kept.push_back({s->state.release(), s->transition});
        return true;
    }
    std::vector<std::pair<SymbolicState*, Transition>> kept;
};

struct Chain {
    TransitionFilter transition;
    LazyCopyFilter copy;
    SuccessorFilter successor;
    DelayFilter delay;

    Chain(System* system, pipeline::Sink<Successor>* sink, bool withDelay)
    {
        transition.setProperty(pipeline::keys::SYSTEM(system));
        transition.setSink(&copy);
        copy.setSink(&successor);
        if (withDelay) {
            successor.setSink(&delay);
            delay.setSink(sink);
        } else {
            successor.setSink(sink);
        }
        transition.init();
    }
};

// Reachable states in breadth-first order, each delayed and bounded by its
// invariants, with the zones extrapolated to the model's constants so that
// the search ends; a state covered by one already found is left out.
std::vector<SymbolicState*> reachable(System* system, size_t limit)
{
    const uint32_t dim = static_cast<uint32_t>(system->clocks.size());
    std::vector<int32_t> maxima(dim, D);
    maxima[0] = 0;
    std::vector<SymbolicState*> found;
    std::map<std::vector<intptr_t>, std::vector<dbm::fed_t>> passed;
    auto keep = [&](SymbolicState* s) {
        s->federation.extraM(maxima.data());
        std::vector<intptr_t> key;
        for (size_t p = 0; p < s->getLocationCount(); ++p)
            key.push_back(reinterpret_cast<intptr_t>(s->getLocation(static_cast<uint32_t>(p))));
        const PublicState* view = s;
        for (int32_t v : view->getIntValues()) key.push_back(v);
        std::vector<dbm::fed_t>& zones = passed[key];
        for (const dbm::fed_t& z : zones) {
            if (s->federation.relation(z) & dbm::SUBSET) {
                s->release();
                return;
            }
        }
        zones.push_back(s->federation);
        found.push_back(s);
    };
    SymbolicState* initial = system->getInitialState();
    initial->delay();
    system->checkInvariants(initial, nullptr, nullptr);
    keep(initial);
    KeepingSink sink;
    Chain chain(system, &sink, true);
    for (size_t next = 0; next < found.size() && found.size() < limit; ++next) {
        chain.transition.put(found[next]->clone());
        for (auto& s : sink.kept) {
            if (found.size() < limit)
                keep(s.first);
            else
                s.first->release();
        }
        sink.kept.clear();
    }
    return found;
}

struct Corpus {
    std::unique_ptr<Model> model; // hand-built models
    std::vector<SymbolicState*> states;
    // The system the states belong to: the hand-built model's or the
    // compiled one's.
    System* system = nullptr;
    std::unique_ptr<VORN::TimedAutomataSystem> document;
    base::ref<Compiler> compiler;
};

Corpus& fischerCorpus()
{
    static Corpus corpus = [] {
        Corpus c;
        c.model = fischer(6);
        c.system = c.model->system.get();
        c.states = reachable(c.system, 20000);
        return c;
    }();
    return corpus;
}

Corpus& broadcastCorpus()
{
    static Corpus corpus = [] {
        Corpus c;
        c.model = broadcast();
        c.system = c.model->system.get();
        SymbolicState* s = c.model->system->getInitialState();
        s->delay();
        c.states.push_back(s);
        return c;
    }();
    return corpus;
}

// The example Fischer model (six processes, D = 3) compiled from its
// document: guards and updates run as bytecode.
Corpus& compiledFischerCorpus()
{
    static Corpus corpus = [] {
        Corpus c;
        std::ifstream in(std::string(KELMIR_BENCH_EXAMPLES_DIR) + "/fischer.xml");
        std::ostringstream text;
        text << in.rdbuf();
        c.document = std::make_unique<VORN::TimedAutomataSystem>();
        if (VORN::loadXmlModelText(text.str().c_str(), *c.document, true) != 0 ||
            c.document->hasErrors())
            throw std::runtime_error("examples/fischer.xml does not load");
        c.compiler = new Compiler(c.document.get());
        c.system = c.compiler->compileSystem();
        c.system->analyseClockUsage();
        c.system->analyseProcesses();
        c.states = reachable(c.system, 20000);
        return c;
    }();
    return corpus;
}

void throughChain(benchmark::State& state, Corpus& corpus, bool withDelay)
{
    CountingSink sink;
    Chain chain(corpus.system, &sink, withDelay);
    const size_t n = corpus.states.size();
    size_t k = 0;
    const size_t before = bench::allocations;
    for (auto _ : state) {
        // The chain consumes its state, as a search hands over the one it
        // took from its list.
        chain.transition.put(corpus.states[k]->clone());
        if (++k == n) k = 0;
    }
    state.counters["successors/s"] =
        benchmark::Counter(static_cast<double>(sink.count), benchmark::Counter::kIsRate);
    state.counters["states"] = static_cast<double>(n);
    state.counters["allocs"] = static_cast<double>(bench::allocations - before) /
                               static_cast<double>(std::max<int64_t>(1, sink.count));
    state.SetItemsProcessed(sink.count);
}

void BM_FischerTransitionCopySuccessor(benchmark::State& state)
{
    throughChain(state, fischerCorpus(), false);
}
void BM_FischerTransitionCopySuccessorDelay(benchmark::State& state)
{
    throughChain(state, fischerCorpus(), true);
}
void BM_CompiledFischerTransitionCopySuccessor(benchmark::State& state)
{
    throughChain(state, compiledFischerCorpus(), false);
}
void BM_CompiledFischerTransitionCopySuccessorDelay(benchmark::State& state)
{
    throughChain(state, compiledFischerCorpus(), true);
}
void BM_BroadcastTransitionCopySuccessor(benchmark::State& state)
{
    throughChain(state, broadcastCorpus(), false);
}
void BM_BroadcastTransitionCopySuccessorDelay(benchmark::State& state)
{
    throughChain(state, broadcastCorpus(), true);
}

void transitionsAlone(benchmark::State& state, Corpus& corpus)
{
    CountingSink sink;
    sink.lending = true;
    TransitionFilter filter;
    filter.setProperty(pipeline::keys::SYSTEM(corpus.system));
    filter.setSink(&sink);
    filter.init();
    const size_t n = corpus.states.size();
    size_t k = 0;
    const size_t before = bench::allocations;
    for (auto _ : state) {
        filter.put(corpus.states[k]);
        if (++k == n) k = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["elements/put"] =
        static_cast<double>(sink.count) / static_cast<double>(state.iterations());
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(bench::allocations - before),
                                                  benchmark::Counter::kAvgIterations);
}

void BM_FischerTransitionFilterPut(benchmark::State& state)
{
    transitionsAlone(state, fischerCorpus());
}
void BM_CompiledFischerTransitionFilterPut(benchmark::State& state)
{
    transitionsAlone(state, compiledFischerCorpus());
}
void BM_BroadcastTransitionFilterPut(benchmark::State& state)
{
    transitionsAlone(state, broadcastCorpus());
}

// The zone operations of every successor of the corpus, in the order the
// chain applies them: the guards, the resets, delay (unless urgent or
// committed, never the case here) and the target invariants.
struct ZoneWork {
    const dbm::fed_t* source;
    std::vector<dbm::clockcons_t> guard;
    std::vector<uint32_t> resets;
    std::vector<dbm::clockcons_t> invariants;
};

std::vector<ZoneWork> zoneWork(Corpus& corpus)
{
    std::vector<ZoneWork> out;
    KeepingSink sink;
    TransitionFilter filter;
    filter.setProperty(pipeline::keys::SYSTEM(corpus.model->system.get()));
    LazyCopyFilter copy;
    filter.setSink(&copy);
    copy.setSink(&sink);
    filter.init();
    for (SymbolicState* s : corpus.states) {
        filter.put(s->clone());
        for (auto& [target, transition] : sink.kept) {
            ZoneWork w;
            w.source = &s->federation;
            for (Transition e = transition; *e != nullptr; ++e) {
                const EdgeWork& ew = corpus.model->work.at(*e);
                w.guard.insert(w.guard.end(), ew.guard.begin(), ew.guard.end());
                if (ew.reset >= 0) w.resets.push_back(static_cast<uint32_t>(ew.reset));
                target->setLocation(static_cast<uint32_t>((*e)->process()->id), (*e)->target());
            }
            for (size_t p = 0; p < target->getLocationCount(); ++p) {
                auto it = corpus.model->invariants.find(
                    target->getLocation(static_cast<uint32_t>(p))->id);
                if (it != corpus.model->invariants.end()) w.invariants.push_back(it->second);
            }
            out.push_back(std::move(w));
            target->release();
        }
        sink.kept.clear();
    }
    return out;
}

void zoneOperations(benchmark::State& state, Corpus& corpus)
{
    const std::vector<ZoneWork> work = zoneWork(corpus);
    size_t k = 0;
    int64_t done = 0;
    for (auto _ : state) {
        const ZoneWork& w = work[k];
        dbm::fed_t f = *w.source;
        bool ok = true;
        // One constrain call per clock constraint, as the guard and
        // invariant expressions make them.
        for (const dbm::clockcons_t& c : w.guard) ok = ok && f.constrainBatch(&c, 1);
        if (ok) {
            for (uint32_t r : w.resets) f.resetClock(r, 0);
            f.up();
            for (const dbm::clockcons_t& c : w.invariants) ok = ok && f.constrainBatch(&c, 1);
        }
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(f);
        ++done;
        if (++k == work.size()) k = 0;
    }
    state.SetItemsProcessed(done);
    state.counters["successors/s"] =
        benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}

void BM_FischerZoneOperationsAlone(benchmark::State& state)
{
    zoneOperations(state, fischerCorpus());
}
void BM_BroadcastZoneOperationsAlone(benchmark::State& state)
{
    zoneOperations(state, broadcastCorpus());
}

} // namespace

BENCHMARK(BM_FischerTransitionCopySuccessor);
BENCHMARK(BM_FischerTransitionCopySuccessorDelay);
BENCHMARK(BM_FischerTransitionFilterPut);
BENCHMARK(BM_FischerZoneOperationsAlone);
BENCHMARK(BM_CompiledFischerTransitionCopySuccessor);
BENCHMARK(BM_CompiledFischerTransitionCopySuccessorDelay);
BENCHMARK(BM_CompiledFischerTransitionFilterPut);
BENCHMARK(BM_BroadcastTransitionCopySuccessor);
BENCHMARK(BM_BroadcastTransitionCopySuccessorDelay);
BENCHMARK(BM_BroadcastTransitionFilterPut);
BENCHMARK(BM_BroadcastZoneOperationsAlone);

BENCHMARK_MAIN();
