#pragma once

// The FDDI token ring for N stations, as a model document, for the
// benchmarks of the exploration:
//
//   const int SA = 20; const int TTRT = 50 * N;
//   chan tt[N], rt[N];   // token to a station, token released by it
//   Station(const id_t i): clocks trtA, trtB (the token rotation timer of
//   two successive rounds) and x (the transmission window). On the token
//   a station sends synchronous frames for exactly SA; when the token came
//   back early (trt < TTRT) it may then send asynchronous frames until its
//   rotation timer reaches TTRT + SA, and releases the token. Rounds
//   alternate between A and B: each arrival restarts the timer of the next
//   round and reads the timer of the current one.
//   Ring: hands the token to station pos (urgently) and takes it back.
//
// Token exclusion (tokenExclusion): two stations never transmit at once;
// the reachability query of its negation explores the whole state space.

#include <cstdint>
#include <string>

namespace fddi {

inline std::string document(int32_t n)
{
    auto transition = [](const char* from, const char* to, const std::string& guard,
                         const std::string& sync, const std::string& assignment) {
        std::string text =
            "<transition><source ref=\"" + std::string(from) + "\"/><target ref=\"" + to + "\"/>";
        if (!guard.empty()) text += "<label kind=\"guard\">" + guard + "</label>";
        if (!sync.empty()) text += "<label kind=\"synchronisation\">" + sync + "</label>";
        if (!assignment.empty()) text += "<label kind=\"assignment\">" + assignment + "</label>";
        return text + "</transition>\n";
    };
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n"
                       "<declaration>const int N = " +
                       std::to_string(n) +
                       ";\nconst int SA = 20;\nconst int TTRT = 50 * N;\n"
                       "typedef int[0,N-1] id_t;\nchan tt[N], rt[N];</declaration>\n"
                       "<template><name>Station</name><parameter>const id_t i</parameter>"
                       "<declaration>clock trtA, trtB, x;</declaration>\n";
    for (const char* round : {"A", "B"}) {
        const std::string r = round;
        text += "<location id=\"i" + r + "\"><name>Idle" + r + "</name></location>\n";
        text += "<location id=\"s" + r + "\"><name>Sync" + r +
                "</name><label kind=\"invariant\">x &lt;= SA</label></location>\n";
        text += "<location id=\"a" + r + "\"><name>Async" + r +
                "</name><label kind=\"invariant\">trt" + r +
                " &lt;= TTRT + SA</label></location>\n";
    }
    text += "<init ref=\"iA\"/>\n";
    for (const char* round : {"A", "B"}) {
        const std::string r = round, o = r == "A" ? "B" : "A";
        const std::string sync = "s" + r, async = "a" + r, idle = "i" + r, next = "i" + o;
        text += transition(idle.c_str(), sync.c_str(), "", "tt[i]?", "trt" + o + " = 0, x = 0");
        text += transition(sync.c_str(), next.c_str(), "x == SA &amp;&amp; trt" + r + " &gt;= TTRT",
                           "rt[i]!", "");
        text += transition(sync.c_str(), async.c_str(), "x == SA &amp;&amp; trt" + r + " &lt; TTRT",
                           "", "");
        text += transition(async.c_str(), next.c_str(), "", "rt[i]!", "");
    }
    text += "</template>\n<template><name>Ring</name><declaration>id_t pos = 0;</declaration>\n"
            "<location id=\"to\"><name>ToStation</name><urgent/></location>\n"
            "<location id=\"at\"><name>AtStation</name></location>\n<init ref=\"to\"/>\n";
    text += transition("to", "at", "", "tt[pos]!", "");
    text += transition("at", "to", "", "rt[pos]?", "pos = (pos + 1) % N");
    text += "</template>\n<system>system Station, Ring;</system>\n</nta>\n";
    return text;
}

// Stations 0 and 1 transmitting at once.
inline std::string bothTransmitting()
{
    auto transmitting = [](int station) {
        const std::string s = "Station(" + std::to_string(station) + ").";
        return "(" + s + "SyncA || " + s + "SyncB || " + s + "AsyncA || " + s + "AsyncB)";
    };
    return "E<> " + transmitting(0) + " && " + transmitting(1);
}

} // namespace fddi
