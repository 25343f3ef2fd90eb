#pragma once

// A level crossing shared by N trains, as a model document, for the
// benchmarks of the liveness searches:
//
//   Train(const id_t id), clock x: Safe -appr[id]!, x = 0-> Appr (x <= 20);
//   Appr -x <= 10, stop[id]?-> Stop; Appr -x >= 10, x = 0-> Cross (x <= 5);
//   Stop -go[id]?, x = 0-> Start (x <= 15); Start -x >= 7, x = 0-> Cross;
//   Cross -x >= 3, leave[id]!-> Safe.
//   Gate: the trains that approached in a first-come queue. Free lets the
//   first one go when there is one, or takes the next that approaches;
//   Occ takes a train that approaches and stops it at once from the
//   committed Stopping, or takes the first one back when it leaves.
//
// Under lower and upper bounds a train's clock in Cross loses x <= 5 (x is
// compared from below with 3 only), so a committed state of the gate that
// a train reaches while another crosses has a zone past that invariant.

#include <cstdint>
#include <string>

namespace traingate {

inline std::string document(int32_t n)
{
    auto transition = [](const char* from, const char* to, const char* select, const char* guard,
                         const char* sync, const char* assignment) {
        std::string text =
            "<transition><source ref=\"" + std::string(from) + "\"/><target ref=\"" + to + "\"/>";
        if (*select != '\0') text += "<label kind=\"select\">" + std::string(select) + "</label>";
        if (*guard != '\0') text += "<label kind=\"guard\">" + std::string(guard) + "</label>";
        if (*sync != '\0')
            text += "<label kind=\"synchronisation\">" + std::string(sync) + "</label>";
        if (*assignment != '\0')
            text += "<label kind=\"assignment\">" + std::string(assignment) + "</label>";
        return text + "</transition>\n";
    };
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n"
                       "<declaration>const int N = " +
                       std::to_string(n) +
                       ";\ntypedef int[0,N-1] id_t;\n"
                       "chan appr[N], stop[N], go[N], leave[N];</declaration>\n"
                       "<template><name>Train</name><parameter>const id_t id</parameter>"
                       "<declaration>clock x;</declaration>\n"
                       "<location id=\"safe\"><name>Safe</name></location>\n"
                       "<location id=\"appr\"><name>Appr</name>"
                       "<label kind=\"invariant\">x &lt;= 20</label></location>\n"
                       "<location id=\"stop\"><name>Stop</name></location>\n"
                       "<location id=\"start\"><name>Start</name>"
                       "<label kind=\"invariant\">x &lt;= 15</label></location>\n"
                       "<location id=\"cross\"><name>Cross</name>"
                       "<label kind=\"invariant\">x &lt;= 5</label></location>\n"
                       "<init ref=\"safe\"/>\n";
    text += transition("safe", "appr", "", "", "appr[id]!", "x = 0");
    text += transition("appr", "stop", "", "x &lt;= 10", "stop[id]?", "");
    text += transition("appr", "cross", "", "x &gt;= 10", "", "x = 0");
    text += transition("stop", "start", "", "", "go[id]?", "x = 0");
    text += transition("start", "cross", "", "x &gt;= 7", "", "x = 0");
    text += transition("cross", "safe", "", "x &gt;= 3", "leave[id]!", "");
    text += "</template>\n<template><name>Gate</name><declaration>id_t queue[N];\n"
            "int[0,N] length;\n"
            "void push(id_t t) { queue[length] = t; length++; }\n"
            "void pop() { int i = 0; length--; while (i &lt; length) { queue[i] = "
            "queue[i + 1]; i++; } queue[i] = 0; }\n"
            "id_t first() { return queue[0]; }\n"
            "id_t last() { return queue[length - 1]; }</declaration>\n"
            "<location id=\"free\"><name>Free</name></location>\n"
            "<location id=\"occ\"><name>Occ</name></location>\n"
            "<location id=\"stopping\"><name>Stopping</name><committed/></location>\n"
            "<init ref=\"free\"/>\n";
    text += transition("free", "occ", "", "length &gt; 0", "go[first()]!", "");
    text += transition("free", "occ", "e : id_t", "length == 0", "appr[e]?", "push(e)");
    text += transition("occ", "stopping", "e : id_t", "", "appr[e]?", "push(e)");
    text += transition("occ", "free", "e : id_t", "e == first()", "leave[e]?", "pop()");
    text += transition("stopping", "occ", "", "", "stop[last()]!", "");
    text += "</template>\n<system>system Train, Gate;</system>\n</nta>\n";
    return text;
}

} // namespace traingate
