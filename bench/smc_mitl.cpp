// MITL probability queries (epsilon = alpha = 0.05, so 738 runs each) on the
// lossy link and on Fischer's protocol with exponential rates: wall time per
// query and runs per second. The formula is compiled once per query, as the
// model checker does.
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
        runs += std::stol(checker->feedbackText().substr(1));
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

} // namespace

BENCHMARK_MAIN();
