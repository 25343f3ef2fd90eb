// The translation of a scenario query against one load of the same model.
//
// A ring of n processes (one template each) passes a token on the channel
// array ch; the chart has ten messages around the ring, the first one in
// the prechart. BM_LoadModel: one load of the document (read, parse,
// type-check). BM_TranslateScenario: the translation of a scenario query: a
// private load of the model, the observer automaton, the composition with
// the processes and the scenario bounds; the target is under twice one
// load. BM_TranslateScenarioCompiled: the same with the compilation of the
// private copy, which the translation needs for the processes' names and
// bindings and for compile-time values.

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "compiler/compiler.h"
#include "modellib/expressionbuilder.h"
#include "modellib/loader.h"
#include "modellib/records.h"
#include "modellib/system.h"
#include "verifier/checker/model_checker.h"
#include "verifier/scenario/scenario_translator.h"

namespace {

constexpr int MESSAGES = 10;

std::string ringTemplate(int i, int n)
{
    const std::string name = "P" + std::to_string(i);
    const std::string previous = std::to_string((i + n - 1) % n);
    return "<template><name>" + name +
           "</name><declaration>clock x; int[0,100] rounds;</declaration>"
           "<location id='" +
           name + "a'><name>hold</name><label kind='invariant'>x &lt;= 5</label></location>" +
           "<location id='" + name + "b'><name>wait</name></location>" + "<init ref='" + name +
           (i == 0 ? "a" : "b") + "'/>" + "<transition><source ref='" + name + "a'/><target ref='" +
           name + "b'/><label kind='guard'>x &gt;= 1</label>" +
           "<label kind='synchronisation'>ch[" + std::to_string(i) +
           "]!</label><label kind='assignment'>x = 0, rounds = (rounds + 1) % 100</label>"
           "</transition>" +
           "<transition><source ref='" + name + "b'/><target ref='" + name +
           "a'/><label kind='synchronisation'>ch[" + previous +
           "]?</label><label kind='assignment'>x = 0</label></transition></template>";
}

std::string ringChart(int n)
{
    std::string xml = "<lsc><name>Token</name><type>Universal</type><mode>invariant</mode>";
    const int lines = MESSAGES + 1 < n ? MESSAGES + 1 : n;
    for (int i = 0; i < lines; ++i)
        xml += "<instance id='l" + std::to_string(i) + "'><name>P" + std::to_string(i) +
               "</name></instance>";
    xml += "<prechart><lsclocation>2</lsclocation></prechart>";
    for (int k = 0; k < MESSAGES; ++k) {
        xml += "<message><source ref='l" + std::to_string(k % lines) + "'/><target ref='l" +
               std::to_string((k + 1) % lines) + "'/><lsclocation>" +
               std::to_string(k == 0 ? 1 : k + 2) + "</lsclocation><label kind='message'>ch[" +
               std::to_string(k % n) + "]</label></message>";
    }
    return xml + "</lsc>";
}

std::string ringModel(int n)
{
    std::string xml = "<nta><declaration>const int N = " + std::to_string(n) +
                      ";\nchan ch[N];\nint[0,N] passes;</declaration>";
    std::string system = "system ";
    for (int i = 0; i < n; ++i) {
        xml += ringTemplate(i, n);
        system += (i == 0 ? "P" : ", P") + std::to_string(i);
    }
    return xml + ringChart(n) + "<system>" + system + ";</system></nta>";
}

void BM_LoadModel(benchmark::State& state)
{
    const std::string xml = ringModel(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VORN::TimedAutomataSystem document;
        VORN::loadXmlModelText(xml.c_str(), document, true);
        if (document.hasErrors()) throw std::runtime_error(document.getErrors().front().message);
        benchmark::DoNotOptimize(document.getProcesses().size());
    }
}

// One private translation; with compileTimed false the compilation of the
// copy is left out of the time.
void translate(benchmark::State& state, bool compileTimed)
{
    const std::string xml = ringModel(static_cast<int>(state.range(0)));
    size_t templates = 0;
    for (auto _ : state) {
        VORN::TimedAutomataSystem document;
        VORN::loadXmlModelText(xml.c_str(), document, true);
        if (document.hasErrors()) throw std::runtime_error(document.getErrors().front().message);
        if (!compileTimed) state.PauseTiming();
        base::ref<Compiler> compiler(new Compiler(&document));
        SystemRef system(compiler->compileSystem());
        if (!compileTimed) state.ResumeTiming();
        VORN::symref_t chart;
        document.getGlobals().declarationScope.resolve("Token", chart);
        {
            Composer composer(document, compiler.get(), system, VORN::asInstance(chart.getData()));
            composer.translate();
        }
        VORN::ExpressionBuilder builder(document);
        benchmark::DoNotOptimize(builder.makeScenarioBounds());
        if (document.hasErrors()) throw std::runtime_error(document.getErrors().front().message);
        templates = document.getTemplates().size();
        if (!compileTimed) state.PauseTiming();
        system.reset();
        compiler.reset();
        if (!compileTimed) state.ResumeTiming();
    }
    state.counters["templates"] = static_cast<double>(templates);
}

// Private load, observer, composition.
void BM_TranslateScenario(benchmark::State& state) { translate(state, false); }
// The same with the compilation of the copy that the translation reads.
void BM_TranslateScenarioCompiled(benchmark::State& state) { translate(state, true); }

BENCHMARK(BM_LoadModel)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateScenario)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateScenarioCompiled)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
