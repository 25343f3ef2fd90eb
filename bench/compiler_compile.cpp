// System compilation: load and compile times of generated Fischer models of
// 50, 100 and 200 processes (separately), of edges reading big arrays at
// run-time indices, the code size in instructions of every example, and the
// cost of one evaluation of the compiled Fischer guards. Run once more with
// KELMIR_DISABLE_OPTIMISER set for the code size without folding.

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "compiler/compiler.h"
#include "model/edge.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "modellib/loader.h"
#include "modellib/system.h"

namespace {

std::string fischer(int n)
{
    const std::string locations =
        "<location id=\"A\"><name>A</name></location>"
        "<location id=\"req\"><name>req</name><label kind=\"invariant\">x &lt;= k</label>"
        "</location><location id=\"wait\"><name>wait</name></location>"
        "<location id=\"cs\"><name>cs</name></location><init ref=\"A\"/>";
    const auto edge = [](const char* from, const char* to, const char* guard, const char* update) {
        std::string text =
            std::string("<transition><source ref=\"") + from + "\"/><target ref=\"" + to + "\"/>";
        if (*guard) text += std::string("<label kind=\"guard\">") + guard + "</label>";
        if (*update) text += std::string("<label kind=\"assignment\">") + update + "</label>";
        return text + "</transition>";
    };
    return "<nta><declaration>const int N = " + std::to_string(n) +
           "; const int k = 2; typedef int[1,N] id_t; int id;</declaration>"
           "<template><name>P</name><parameter>const id_t pid</parameter>"
           "<declaration>clock x;</declaration>" +
           locations + edge("A", "req", "id == 0", "x = 0") +
           edge("req", "wait", "x &lt;= k", "x = 0, id = pid") +
           edge("wait", "req", "id == 0", "x = 0") +
           edge("wait", "cs", "x &gt; k &amp;&amp; id == pid", "") + edge("cs", "A", "", "id = 0") +
           "</template><system>system P;</system></nta>";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string examples()
{
    const std::string file = __FILE__;
    return file.substr(0, file.rfind('/')) + "/../examples/";
}

void load(const std::string& xml, VORN::TimedAutomataSystem& document, bool newSyntax = true)
{
    if (VORN::loadXmlModelText(xml.c_str(), document, newSyntax) != 0 || document.hasErrors())
        throw std::runtime_error("model does not load");
}

void BM_LoadFischer(benchmark::State& state)
{
    const std::string xml = fischer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VORN::TimedAutomataSystem document;
        load(xml, document);
        benchmark::DoNotOptimize(&document);
    }
}
BENCHMARK(BM_LoadFischer)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// Times compilation alone: loading the document and releasing the results
// stay outside the clock.
void timeCompile(benchmark::State& state, const std::string& xml)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto document = std::make_unique<VORN::TimedAutomataSystem>();
        load(xml, *document);
        state.ResumeTiming();
        base::ref<Compiler> compiler(new Compiler(document.get()));
        benchmark::DoNotOptimize(compiler->compileSystem());
        state.PauseTiming();
        state.counters["words"] = compiler->program->size();
        state.counters["intStack"] = static_cast<double>(compiler->program->getIntCapacity());
        compiler.reset();
        document.reset();
        state.ResumeTiming();
    }
}

void BM_CompileFischer(benchmark::State& state)
{
    timeCompile(state, fischer(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CompileFischer)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond);

// Globals of 2 * 10^5 bounded integers and booleans and 10^3 clocks.
void BM_CompileLargeArrays(benchmark::State& state)
{
    const std::string xml =
        "<nta><declaration>int[0,10] a[100000]; bool b[100000]; clock c[1000];</declaration>"
        "<template><name>P</name><location id=\"A\"><name>A</name></location>"
        "<init ref=\"A\"/></template><system>system P;</system></nta>";
    timeCompile(state, xml);
}
BENCHMARK(BM_CompileLargeArrays)->Unit(benchmark::kMillisecond);

// Edges that read an element of an integer array chosen at run time
// (a[k] with k an int, which may be any of 32,768 cells): compilation, then
// what the model checker works out from every edge's read and write sets
// before a query (clock bounds, clock usage). Arguments: the array's cells,
// the edges, and 1 when the edges are the copies of one select range
// instead of edges of their own. The time per edge must not grow with the
// cells.
void BM_CompileDynamicArrayReads(benchmark::State& state)
{
    const auto cells = state.range(0);
    const auto edges = state.range(1);
    const bool select = state.range(2) != 0;
    std::string xml = "<nta><declaration>int a[" + std::to_string(cells) +
                      "];\nint k;</declaration><template><name>A</name>"
                      "<location id='l0'><name>L0</name></location>"
                      "<location id='l1'><name>L1</name></location><init ref='l0'/>";
    const std::string plain = "<transition><source ref='l0'/><target ref='l1'/>"
                              "<label kind='guard'>a[k] &gt;= 1</label>"
                              "<label kind='assignment'>k = 0</label></transition>";
    if (select) {
        xml += "<transition><source ref='l0'/><target ref='l1'/>"
               "<label kind='select'>j : int[0," +
               std::to_string(edges - 1) +
               "]</label><label kind='guard'>a[k] &gt;= 1</label></transition>";
    } else {
        for (int64_t e = 0; e < edges; ++e) xml += plain;
    }
    xml += "</template><system>system A;</system></nta>";
    for (auto _ : state) {
        state.PauseTiming();
        auto document = std::make_unique<VORN::TimedAutomataSystem>();
        load(xml, *document);
        state.ResumeTiming();
        base::ref<Compiler> compiler(new Compiler(document.get()));
        System* system = compiler->compileSystem();
        system->analyseProcesses();
        system->analyseClockUsage();
        benchmark::DoNotOptimize(system);
        state.PauseTiming();
        compiler.reset();
        document.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * edges);
}
BENCHMARK(BM_CompileDynamicArrayReads)
    ->ArgNames({"cells", "edges", "select"})
    ->Args({16384, 1, 0})
    ->Args({16384, 100, 0})
    ->Args({16384, 1001, 0})
    ->Args({65536, 1, 0})
    ->Args({65536, 100, 0})
    ->Args({65536, 1001, 0})
    ->Args({1000000, 1, 0})
    ->Args({1000000, 100, 0})
    ->Args({1000000, 1001, 0})
    ->Args({65536, 1001, 1})
    ->Args({1000000, 1001, 1})
    ->Unit(benchmark::kMillisecond);

// Instructions (not words) of the whole program of an example.
void BM_ExampleCodeSize(benchmark::State& state, const char* file, bool newSyntax)
{
    VORN::TimedAutomataSystem document;
    load(readFile(examples() + file), document, newSyntax);
    base::ref<Compiler> compiler(new Compiler(&document));
    compiler->compileSystem();
    const Program& program = *compiler->program;
    int64_t instructions = 0;
    for (int32_t at = 0; at < program.size(); ++instructions)
        at += 1 + Program::operandCount(static_cast<int32_t>(program.getOpcode(at)));
    for (auto _ : state) benchmark::DoNotOptimize(instructions);
    state.counters["instructions"] = static_cast<double>(instructions);
    state.counters["words"] = program.size();
    state.counters["optimiser"] = Program::optimiserDisabled() ? 0 : 1;
}
BENCHMARK_CAPTURE(BM_ExampleCodeSize, fischer, "fischer.xml", true)->Iterations(1);
BENCHMARK_CAPTURE(BM_ExampleCodeSize, train_gate, "train-gate.xml", true)->Iterations(1);
BENCHMARK_CAPTURE(BM_ExampleCodeSize, broadcast_urgent, "broadcast-urgent.xml", true)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ExampleCodeSize, lossy_retry, "lossy-retry.xml", true)->Iterations(1);
BENCHMARK_CAPTURE(BM_ExampleCodeSize, coffee_machine, "coffee-machine.xml", true)->Iterations(1);
BENCHMARK_CAPTURE(BM_ExampleCodeSize, fischer_old, "models/fischer-old.xml", false)->Iterations(1);

// One evaluation of every discrete guard of a Fischer process on the
// initial state; the time is per guard.
void BM_FischerGuards(benchmark::State& state)
{
    VORN::TimedAutomataSystem document;
    load(fischer(6), document);
    base::ref<Compiler> compiler(new Compiler(&document));
    System* system = compiler->compileSystem();
    SymbolicState* initial = system->getInitialState();
    const std::vector<EdgeRef>& edges = system->processes[0]->edges;
    for (auto _ : state) {
        for (const EdgeRef& edge : edges)
            benchmark::DoNotOptimize(edge->evaluateDiscreteGuardCode(initial));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(edges.size()));
    initial->release();
}
BENCHMARK(BM_FischerGuards);

} // namespace

BENCHMARK_MAIN();
