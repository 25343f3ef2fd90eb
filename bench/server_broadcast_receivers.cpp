// A broadcast to many receivers whose guards read a clock, through the
// Release server: each receiver set of one send is compared only with the
// ones that can change it, so the cost follows the sets formed.
//
// BM_GuardedReceiversReachability/N/G: E<> S.s1 with N receivers, each
// receiving by a select over two values, guarded x >= 0 when G is 1 (the
// unguarded twin when 0): 2^N receiver combinations of one send.
// BM_GuardedReceiversConcreteListing/N/G: concreteGetSuccessor to the
// initial state of N receivers with two receiving edges each (x >= 0 and
// x >= 1 when G is 1), which lists every receiver set.
// BM_GuardedReceiversListing/N/G: getTransitions of the initial state of N
// select receivers guarded x >= 0.
//
// Times are the server's CPU time (user and system) for the whole session:
// start, load, command, end. KELMIR_BENCH_SERVER names another server
// binary to measure (to compare two builds).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace {

// S sends on go once; each receiver R(i) takes it by one of its edges.
std::string model(int receivers, bool select, const std::string& guardA, const std::string& guardB)
{
    std::ostringstream xml;
    auto edge = [&](const std::string& guard) {
        xml << "<transition><source ref=\"r0\"/><target ref=\"r1\"/>";
        if (select) xml << "<label kind=\"select\">i : int[0,1]</label>";
        if (!guard.empty()) xml << "<label kind=\"guard\">" << guard << "</label>";
        xml << "<label kind=\"synchronisation\">go?</label></transition>";
    };
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta>"
        << "<declaration>broadcast chan go; clock x;</declaration>"
        << "<template><name>S</name><location id=\"s0\"><name>s0</name></location>"
        << "<location id=\"s1\"><name>s1</name></location><init ref=\"s0\"/>"
        << "<transition><source ref=\"s0\"/><target ref=\"s1\"/>"
        << "<label kind=\"synchronisation\">go!</label></transition></template>"
        << "<template><name>R</name><parameter>const int id</parameter>"
        << "<location id=\"r0\"><name>r0</name></location>"
        << "<location id=\"r1\"><name>r1</name></location><init ref=\"r0\"/>";
    edge(guardA);
    if (!select) edge(guardB);
    xml << "</template><system>";
    for (int r = 0; r < receivers; ++r) xml << "R" << r << " = R(" << r << ");";
    xml << "system S";
    for (int r = 0; r < receivers; ++r) xml << ", R" << r;
    xml << ";</system></nta>";
    return "newXMLSystem3\n" + xml.str() + "\n.\n";
}

const char* serverPath()
{
    const char* other = std::getenv("KELMIR_BENCH_SERVER");
    return other != nullptr ? other : KELMIR_BENCH_SERVER;
}

// The server's CPU seconds for the session, its replies thrown away.
double serverSeconds(const std::string& session)
{
    const std::string input = "/tmp/kelmir_bench_broadcast_" + std::to_string(getpid()) + ".txt";
    std::ofstream(input) << session;
    const pid_t pid = bench::startServer(serverPath(), input);
    int status = 0;
    rusage usage{};
    const bool ended = wait4(pid, &status, 0, &usage) == pid;
    std::remove(input.c_str());
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the server failed");
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void run(benchmark::State& state, const std::string& session)
{
    for (auto _ : state) state.SetIterationTime(serverSeconds(session));
}

void BM_GuardedReceiversReachability(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string guard = state.range(1) != 0 ? "x &gt;= 0" : "";
    run(state, model(n, true, guard, "") + "modelCheck\nE<> S.s1\n.\n");
}
BENCHMARK(BM_GuardedReceiversReachability)
    ->ArgsProduct({{12, 13, 14, 15}, {1}})
    ->Args({15, 0})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_GuardedReceiversConcreteListing(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const bool guarded = state.range(1) != 0;
    std::string step = "concreteGetSuccessor\n0\n" + std::to_string(n + 1);
    for (int p = 0; p <= n; ++p) step += " 0";
    step += " 2 0 0.000000\n0\n.\n";
    run(state, model(n, false, guarded ? "x &gt;= 0" : "", guarded ? "x &gt;= 1" : "") + step);
}
BENCHMARK(BM_GuardedReceiversConcreteListing)
    ->Args({12, 1})
    ->Args({14, 1})
    ->Args({14, 0})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_GuardedReceiversListing(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::string listing = "getTransitions\n";
    for (int p = 0; p <= n; ++p) listing += "0 ";
    listing += "\n.\n.\n\n.\n";
    run(state, model(n, true, state.range(1) != 0 ? "x &gt;= 0" : "", "") + listing);
}
BENCHMARK(BM_GuardedReceiversListing)
    ->Args({13, 1})
    ->Args({13, 0})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
