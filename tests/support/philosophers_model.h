#pragma once

// Dining philosophers, shared by the benchmarks and the tests of the
// reachability search: n philosophers around n forks; each takes its left
// fork, then its right one, eats and puts both down. With the back-off a
// philosopher who holds only the left fork for two time units may put it
// down again; without it all may hold their left forks for good. Their
// clocks drift apart in ways that plain zone inclusion keeps apart.

#include <string>

namespace philosophers {

inline std::string document(int n, bool backOff)
{
    std::string xml =
        "<nta><declaration>const int N = " + std::to_string(n) +
        ";\ntypedef int[0,N-1] id_t;\nint[0,1] fork[N];</declaration>"
        "<template><name>Phil</name><parameter>const id_t i</parameter>"
        "<declaration>clock x;</declaration>"
        "<location id=\"t\"><name>think</name><label kind=\"invariant\">x &lt;= 10</label>"
        "</location><location id=\"h\"><name>hungry</name></location>"
        "<location id=\"l\"><name>hasLeft</name>";
    if (backOff) xml += "<label kind=\"invariant\">x &lt;= 4</label>";
    xml += "</location><location id=\"e\"><name>eat</name>"
           "<label kind=\"invariant\">x &lt;= 5</label></location><init ref=\"t\"/>";
    auto edge = [&xml](const char* from, const char* to, const char* guard, const char* update) {
        xml += std::string("<transition><source ref=\"") + from + "\"/><target ref=\"" + to +
               "\"/><label kind=\"guard\">" + guard + "</label><label kind=\"assignment\">" +
               update + "</label></transition>";
    };
    edge("t", "h", "x &gt;= 3", "x = 0");
    edge("h", "l", "fork[i] == 0", "fork[i] = 1, x = 0");
    edge("l", "e", "fork[(i+1)%N] == 0 &amp;&amp; x &gt;= 1", "fork[(i+1)%N] = 1, x = 0");
    if (backOff) edge("l", "h", "x &gt;= 2", "fork[i] = 0, x = 0");
    edge("e", "t", "x &gt;= 2", "fork[i] = 0, fork[(i+1)%N] = 0, x = 0");
    return xml + "</template><system>system Phil;</system></nta>";
}

} // namespace philosophers
