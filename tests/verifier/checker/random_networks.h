#pragma once

// Small random networks of timed automata (two or three processes, one clock
// each, maybe a global clock and a channel, urgent and committed locations,
// now and then a difference constraint) with random queries over them:
// liveness queries, and reachability, deadlock, supremum and infimum queries
// of their own draws, so that a seed's earlier draws stay what they were.

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/xml_text.h"

namespace random_networks {

class NetworkGenerator {
public:
    // The deadlock queries come from a draw of their own, so that the
    // networks and liveness queries of a seed stay what they were.
    explicit NetworkGenerator(uint32_t seed)
        : rng(seed),
          deadlockRng(seed ^ 0x5eedu),
          reachabilityRng(seed ^ 0xab5u),
          extremeRng(seed ^ 0x5a9u)
    {}

    struct Network {
        std::string xml;
        std::vector<std::string> queries;
        std::vector<std::string> deadlockQueries;
        std::vector<std::string> reachabilityQueries;
        // Every clock under sup and inf, alone and beside others.
        std::vector<std::string> extremeQueries;
    };

    Network next()
    {
        processes = pick(2, 3);
        globalClock = chance(50);
        channel = chance(50);
        locations.assign(static_cast<size_t>(processes), 0);
        for (int& count : locations) count = pick(2, 4);

        std::ostringstream xml;
        xml << "<nta><declaration>int[0,2] v;";
        if (globalClock) xml << " clock g;";
        if (channel) xml << " chan c;";
        xml << "</declaration>";
        for (int p = 0; p < processes; ++p) writeTemplate(xml, p);
        xml << "<system>system ";
        for (int p = 0; p < processes; ++p) xml << (p == 0 ? "" : ", ") << "T" << p;
        xml << ";</system></nta>";

        Network network;
        network.xml = xml.str();
        for (int i = 0; i < 2; ++i) {
            network.queries.push_back("A<> " + predicate());
            network.queries.push_back("E[] " + predicate());
            network.queries.push_back(predicate() + " --> " + predicate());
        }
        std::swap(rng, deadlockRng);
        network.deadlockQueries = {
            "A[] not deadlock", "E<> deadlock", "E<> deadlock && " + predicate(),
            "A[] not deadlock || " + predicate(), "E<> not deadlock && " + predicate(),
            // A clock condition before the predicate
            // keeps the first search out.
            "E<> " + predicate() + " && deadlock"};
        // One upper bound on a clock on both sides of the predicate, last:
        // the two orders must agree, also where the bound cuts a zone that
        // time would lead out of.
        const std::string clock = comparison(clockName(pick(0, processes - 1)), true);
        network.deadlockQueries.push_back("E<> " + clock + " && deadlock");
        network.deadlockQueries.push_back("E<> deadlock && " + clock);
        std::swap(rng, deadlockRng);
        std::swap(rng, reachabilityRng);
        for (int i = 0; i < 3; ++i) {
            network.reachabilityQueries.push_back("E<> " + predicate());
            network.reachabilityQueries.push_back("A[] " + predicate());
        }
        network.reachabilityQueries.push_back("sup: v");
        std::swap(rng, reachabilityRng);
        std::swap(rng, extremeRng);
        std::vector<std::string> clocks;
        for (int p = 0; p < processes; ++p) clocks.push_back(clockName(p));
        if (globalClock) clocks.push_back("g");
        for (const std::string& clock : clocks) {
            for (const std::string& condition : {std::string("true"), predicate(), predicate()}) {
                network.extremeQueries.push_back("sup{" + condition + "}: " + clock);
                network.extremeQueries.push_back("inf{" + condition + "}: " + clock);
            }
        }
        const std::string condition = predicate();
        std::string all = "v";
        for (const std::string& clock : clocks) all += ", " + clock;
        network.extremeQueries.push_back("sup{" + condition + "}: " + all);
        network.extremeQueries.push_back("inf{" + condition + "}: " + all);
        std::swap(rng, extremeRng);
        return network;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    std::string clockName(int process) const { return "T" + std::to_string(process) + ".x"; }

    std::string comparison(const std::string& clock, bool invariant)
    {
        static const char* const all[] = {"<", "<=", ">", ">=", "=="};
        static const char* const upper[] = {"<", "<="};
        const char* op = invariant ? upper[pick(0, 1)] : all[pick(0, 4)];
        return clock + " " + op + " " + std::to_string(pick(invariant ? 1 : 0, 5));
    }

    void writeTemplate(std::ostream& xml, int p)
    {
        const int count = locations[static_cast<size_t>(p)];
        const std::string id = "t" + std::to_string(p) + "l";
        xml << "<template><name>T" << p << "</name><declaration>clock x;</declaration>";
        for (int l = 0; l < count; ++l) {
            xml << "<location id=\"" << id << l << "\"><name>l" << l << "</name>";
            if (chance(40)) {
                const std::string clock = globalClock && chance(25) ? "g" : "x";
                xml << "<label kind=\"invariant\">" << xmlEscaped(comparison(clock, true))
                    << "</label>";
            }
            // Now and then a location where time cannot pass, whose zone the
            // detectors then judge as it stands, without a delay.
            if (l != 0) {
                const int kind = pick(1, 100);
                if (kind <= 8) {
                    xml << "<urgent/>";
                } else if (kind <= 16) {
                    xml << "<committed/>";
                }
            }
            xml << "</location>";
        }
        xml << "<init ref=\"" << id << "0\"/>";
        for (int l = 0; l < count; ++l) {
            const int edges = pick(l == 0 ? 1 : 0, 2);
            for (int e = 0; e < edges; ++e) writeEdge(xml, id, l, pick(0, count - 1));
        }
        xml << "</template>";
    }

    void writeEdge(std::ostream& xml, const std::string& id, int from, int to)
    {
        xml << "<transition><source ref=\"" << id << from << "\"/><target ref=\"" << id << to
            << "\"/>";
        std::vector<std::string> guard;
        if (chance(60)) guard.push_back(comparison(globalClock && chance(25) ? "g" : "x", false));
        if (chance(30))
            guard.push_back("v " + std::string(chance(50) ? "==" : "!=") + " " +
                            std::to_string(pick(0, 2)));
        // Now and then a difference constraint, which keeps the first search
        // out: the query must still come out the same.
        if (globalClock && chance(4)) guard.push_back("x - g < " + std::to_string(pick(0, 3)));
        if (!guard.empty()) {
            std::string text = guard[0];
            for (size_t i = 1; i < guard.size(); ++i) text += " && " + guard[i];
            xml << "<label kind=\"guard\">" << xmlEscaped(text) << "</label>";
        }
        if (channel && chance(25))
            xml << "<label kind=\"synchronisation\">c" << (chance(50) ? "!" : "?") << "</label>";
        std::vector<std::string> update;
        if (chance(55)) update.push_back("x = 0");
        if (globalClock && chance(15)) update.push_back("g = 0");
        if (chance(30))
            update.push_back(chance(50) ? "v = (v + 1) % 3" : "v = " + std::to_string(pick(0, 2)));
        if (!update.empty()) {
            std::string text = update[0];
            for (size_t i = 1; i < update.size(); ++i) text += ", " + update[i];
            xml << "<label kind=\"assignment\">" << xmlEscaped(text) << "</label>";
        }
        xml << "</transition>";
    }

    std::string atom()
    {
        const int p = pick(0, processes - 1);
        switch (pick(0, 9)) {
        case 0:
        case 1:
        case 2:
            return "T" + std::to_string(p) + ".l" +
                   std::to_string(pick(0, locations[static_cast<size_t>(p)] - 1));
        case 3: return "v == " + std::to_string(pick(0, 2));
        case 4:
        case 5:
        case 6: return comparison(clockName(p), false);
        case 7: return globalClock ? comparison("g", false) : "v != 1";
        case 8:
            return "(T" + std::to_string(p) + ".l0 imply " + comparison(clockName(p), false) + ")";
        default: return "T" + std::to_string(p) + ".l1";
        }
    }

    std::string predicate()
    {
        switch (pick(0, 5)) {
        case 0: return atom() + " && " + atom();
        case 1: return atom() + " || " + atom();
        case 2: return "!(" + atom() + ")";
        default: return atom();
        }
    }

    std::mt19937 rng;
    std::mt19937 deadlockRng;
    std::mt19937 reachabilityRng;
    std::mt19937 extremeRng;
    int processes = 2;
    bool globalClock = false;
    bool channel = false;
    std::vector<int> locations;
};

} // namespace random_networks
