// Loading generated model documents: read, parse and type-check.
//
// BM_LoadFischerTemplates: Fischer's protocol with one template per process
// (what a generator that unrolls the processes writes), for 50 to 200
// processes. BM_LoadFischerInstances: one parameterised template and one
// instantiation line per process. BM_LoadLargeDeclaration: a document of
// about 50 MB, most of it one declaration text.

#include <benchmark/benchmark.h>

#include <string>

#include "modellib/loader.h"
#include "modellib/system.h"

namespace {

// Builds model XML as strings in memory and times how long the loader takes to turn one into a
// fresh system. One builder yields a single template and another the shared declarations; two more
// join these into whole documents, and the large-declaration benchmark assembles its own. Each
// benchmark finishes its document before entering the timed loop in load, so string building stays
// out of the figures. The template text uses D and turn by name, so a document must declare both
// ahead of it.
std::string fischerTemplate(const std::string& name, const std::string& parameter,
                            const std::string& me)
{
    std::string t = "<template><name>" + name + "</name>";
    if (!parameter.empty()) t += "<parameter>" + parameter + "</parameter>";
    // Location ids carry the template name (P1_idle, P2_idle) so that they stay distinct when many
    // templates share one document. Comparison signs are written as entities because this is XML
    // text. The invariant x <= D bounds the time until a process writes turn, and the strict guard
    // x > D makes it wait longer than that before it trusts turn.
    t += "<declaration>clock x;</declaration>"
         "<location id='" +
         name +
         "_idle'><name>idle</name></location>"
         "<location id='" +
         name +
         "_try'><name>trying</name>"
         "<label kind='invariant'>x &lt;= D</label></location>"
         "<location id='" +
         name +
         "_wait'><name>waiting</name></location>"
         "<location id='" +
         name +
         "_crit'><name>critical</name></location>"
         "<init ref='" +
         name +
         "_idle'/>"
         "<transition><source ref='" +
         name + "_idle'/><target ref='" + name +
         "_try'/>"
         "<label kind='guard'>turn == 0</label><label kind='assignment'>x = 0</label>"
         "</transition>"
         "<transition><source ref='" +
         name + "_try'/><target ref='" + name +
         "_wait'/>"
         "<label kind='guard'>x &lt;= D</label>"
         "<label kind='assignment'>x = 0, turn = " +
         me +
         "</label></transition>"
         "<transition><source ref='" +
         name + "_wait'/><target ref='" + name +
         "_try'/>"
         "<label kind='guard'>turn == 0</label><label kind='assignment'>x = 0</label>"
         "</transition>"
         "<transition><source ref='" +
         name + "_wait'/><target ref='" + name +
         "_crit'/>"
         "<label kind='guard'>x &gt; D &amp;&amp; turn == " +
         me +
         "</label></transition>"
         "<transition><source ref='" +
         name + "_crit'/><target ref='" + name +
         "_idle'/>"
         "<label kind='assignment'>turn = 0</label></transition></template>";
    return t;
}

std::string globals(int n)
{
    // Zero in turn means that no process holds it, so pid_t starts at 1 while turn ranges from 0
    // to N.
    return "<declaration>const int N = " + std::to_string(n) +
           ";\nconst int D = 3;\ntypedef int[1,N] pid_t;\nint[0,N] turn = 0;\n</declaration>";
}

std::string fischerTemplates(int n)
{
    std::string xml = "<nta>" + globals(n);
    std::string system = "system ";
    for (int i = 1; i <= n; ++i) {
        const std::string name = "P" + std::to_string(i);
        // The empty parameter leaves out the parameter element; the process number is written
        // straight into the guard and the assignment.
        xml += fischerTemplate(name, "", std::to_string(i));
        system += (i > 1 ? ", " : "") + name;
    }
    xml += "<system>" + system +
           ";</system>"
           "<queries><query><formula>A[] not deadlock</formula></query></queries></nta>";
    return xml;
}

std::string fischerInstances(int n)
{
    std::string xml = "<nta>" + globals(n) + fischerTemplate("P", "const pid_t me", "me");
    std::string instances;
    std::string system = "system ";
    for (int i = 1; i <= n; ++i) {
        const std::string name = "P" + std::to_string(i);
        // For n = 2 this gives P1 = P(1); and P2 = P(2); on separate lines, and the system line
        // becomes system P1, P2.
        instances += name + " = P(" + std::to_string(i) + ");\n";
        system += (i > 1 ? ", " : "") + name;
    }
    xml += "<instantiation>" + instances + "</instantiation><system>" + system + ";</system></nta>";
    return xml;
}

void load(benchmark::State& state, const std::string& xml)
{
    for (auto _ : state) {
        // A new system for each iteration keeps templates and errors from piling up; its
        // construction and destruction are timed too.
        VORN::TimedAutomataSystem system;
        VORN::loadXmlModelText(xml, system, true);
        if (system.hasErrors()) {
            state.SkipWithError(system.getErrors().front().message.c_str());
            // SkipWithError does not leave a range-based loop by itself, so the break is needed.
            break;
        }
        benchmark::DoNotOptimize(system.getTemplates().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(xml.size()));
}

void BM_LoadFischerTemplates(benchmark::State& state)
{
    load(state, fischerTemplates(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_LoadFischerTemplates)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_LoadFischerInstances(benchmark::State& state)
{
    load(state, fischerInstances(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_LoadFischerInstances)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_LoadLargeDeclaration(benchmark::State& state)
{
    std::string xml = "<nta><declaration>const int D = 3;\nint turn;\n/*";
    // 50u << 20 is 52,428,800 characters, all inside a block comment that the letter c cannot
    // close.
    xml.append(50u << 20, 'c');
    // The declaration after the comment makes the parser resume once the long text is passed.
    xml += "*/\nint last;</declaration>" + fischerTemplate("P", "", "1") +
           "<system>system P;</system></nta>";
    load(state, xml);
}
BENCHMARK(BM_LoadLargeDeclaration)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
