// MITL probability queries (epsilon = alpha = 0.05, so 738 runs each) on the
// lossy link, on Fischer's protocol with exponential rates, and nested
// formulas beside a floating-point rate, whose runs move in fine steps of
// 0.01: wall time per query and runs per second. The formula is compiled
// once per query, as the model checker does.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "modellib/loader.h"
#include "modellib/system.h"
#include "smc/mitl_checker.h"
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
        text.insert(at + std::string(name).size(),
                    "\n      <label kind=\"exponentialrate\">1</label>");
    }
    return text;
}

class QueryJob : public AbstractJob {
public:
    explicit QueryJob(const ParsedProperty& property) : AbstractJob(property) {}
    void tick(SymbolicState*) override {}
};

void runQuery(benchmark::State& state, const std::string& xml, const std::string& query)
{
    OptionRecord options;
    options.alpha = 0.05;
    options.epsilon = 0.05;
    options.deltaTime = 0.01;
    VORN::TimedAutomataSystem document;
    if (VORN::loadXmlModelText(xml.c_str(), document, true) != 0 || !document.getErrors().empty()) {
        state.SkipWithError("model does not load");
        return;
    }
    base::ref<ModelChecker> checker(new ModelChecker(&document, options));
    checker->checkSystem();
    long runs = 0;
    for (auto _ : state) {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query.c_str());
        if (builder->getProperties().size() != 1) {
            state.SkipWithError("query does not parse");
            return;
        }
        const ParsedProperty& property = builder->getProperties().front();
        base::ref<QueryJob> job(new QueryJob(property));
        Compiler* compiler = checker->getCompiler();
        compiler->setScope(compiler->rootScope.get());
        job->addExpression(property.formula[0],
                           ExpressionRef(compiler->buildMitlFormula(property.formula[0])));
        benchmark::DoNotOptimize(runMitlQuery(*checker, *job));
        runs += std::stol(checker->getQueryRun().feedbackText().substr(1));
    }
    state.counters["runs/s"] =
        benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kIsRate);
}

void LossyRetryEventuallyOk(benchmark::State& state)
{
    runQuery(state, readExample("lossy-retry.xml"), "Pr (<>[0,100] Sender.ok)");
}
BENCHMARK(LossyRetryEventuallyOk)->Unit(benchmark::kMillisecond);

void FischerRatesEventuallyCritical(benchmark::State& state)
{
    runQuery(state, fischerRates(), "Pr (<>[0,100] Proc(1).critical)");
}
BENCHMARK(FischerRatesEventuallyCritical)->Unit(benchmark::kMillisecond);

// P sets n = 1 at time 1000, long after every window below; Q's
// floating-point rate makes every step of a run a fine one.
const char* const fineStepsModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 1000</label></location>
    <location id="b"><name>B</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 1000</label><label kind="assignment">n = 1</label></transition>
  </template>
  <template>
    <name>Q</name>
    <declaration>clock z;</declaration>
    <location id="l"><name>L</name><label kind="invariant">z' == 2.5</label></location>
    <init ref="l"/>
  </template>
  <system>system P, Q;</system>
</nta>)";

// Every state of the outer window opens an inner window a later: a/0.01
// inner windows pending at once, over 2a/0.01 steps.
void NestedEventuallyFineSteps(benchmark::State& state)
{
    const std::string a = std::to_string(state.range(0));
    runQuery(state, fineStepsModel, "Pr(<>[0," + a + "] (<>[" + a + "," + a + "] n == 1))");
}
BENCHMARK(NestedEventuallyFineSteps)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);

// "Stays 10 units within 20": decided at 10, with 1000 windows pending.
void EventuallyAlwaysFineSteps(benchmark::State& state)
{
    runQuery(state, fineStepsModel, "Pr(<>[0,20] ([][0,10] Q.L))");
}
BENCHMARK(EventuallyAlwaysFineSteps)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
