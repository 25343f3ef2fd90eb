// Random broadcast rounds, whose receivers' guards (and, under channel
// priorities, the guards of steps of higher priority) the search also asks
// negated, checked for plain reachability under lower and upper bounds asked
// for explicitly against the automatic choice, which takes maximal bounds on
// such models and is exact. Separate lower and upper bounds drop a lower
// bound of the shared clock that nothing compares from above, and with it
// what made a receiver take part: an exact answer there must be the
// automatic one, and a trace must replay.
//
// KELMIR_CROSSCHECK_NETWORKS and KELMIR_CROSSCHECK_SEED change how many
// networks are drawn and from which seed, for a longer run by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/symbolic_state.h"
#include "model_checker_fixture.h"
#include "support/xml_text.h"

using namespace mc;

namespace {

// A sender S and one or two receivers R0, R1 over the clock g, which no
// edge resets: S waits in l0, then broadcasts on b from l1 or (now and then)
// leaves to l3 alone; a receiver takes part from l0 into l1, and now and
// then has a second way out of l0. Half the networks put b above every
// other channel, internal steps included.
class BroadcastRoundDraw {
public:
    explicit BroadcastRoundDraw(uint32_t seed) : rng(seed) {}

    struct Network {
        std::string xml;
        std::vector<std::string> queries;
    };

    Network next()
    {
        struct Process {
            std::string name;
            int locations;
            std::string edges;
        };
        std::vector<Process> processes;
        Process sender{"S", 4, ""};
        sender.edges = edge("S", 0, 1, guard(), "");
        sender.edges += edge("S", 1, 2, chance(50) ? guard() : "", "b!");
        if (chance(50)) sender.edges += edge("S", 1, 3, chance(70) ? guard() : "", "");
        processes.push_back(sender);
        const int receivers = pick(1, 2);
        for (int r = 0; r < receivers; ++r) {
            Process receiver{"R" + std::to_string(r), 3, ""};
            receiver.edges = edge(receiver.name, 0, 1, guard(), "b?");
            if (chance(50)) {
                // Drawn one after the other: the order of arguments is open.
                const std::string second = guard();
                receiver.edges += edge(receiver.name, 0, 2, second, chance(50) ? "b?" : "");
            }
            processes.push_back(receiver);
        }

        std::ostringstream xml;
        xml << "<nta><declaration>clock g; broadcast chan b;";
        if (chance(50)) xml << " chan priority default &lt; b;";
        xml << "</declaration>";
        for (const Process& p : processes) {
            xml << "<template><name>" << p.name << "</name>";
            for (int l = 0; l < p.locations; ++l)
                xml << "<location id=\"" << p.name << l << "\"><name>l" << l
                    << "</name></location>";
            xml << "<init ref=\"" << p.name << "0\"/>" << p.edges << "</template>";
        }
        xml << "<system>system ";
        for (size_t i = 0; i < processes.size(); ++i)
            xml << (i == 0 ? "" : ", ") << processes[i].name;
        xml << ";</system></nta>";

        // Every pair of locations of two processes, as reachability and as
        // invariance in turn.
        Network network;
        network.xml = xml.str();
        for (size_t i = 0; i < processes.size(); ++i) {
            for (size_t j = i + 1; j < processes.size(); ++j) {
                for (int a = 0; a < processes[i].locations; ++a) {
                    for (int c = 0; c < processes[j].locations; ++c) {
                        const std::string pair = processes[i].name + ".l" + std::to_string(a) +
                                                 " && " + processes[j].name + ".l" +
                                                 std::to_string(c);
                        network.queries.push_back(network.queries.size() % 2 == 0
                                                      ? "E<> " + pair
                                                      : "A[] !(" + pair + ")");
                    }
                }
            }
        }
        return network;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    // Mostly lower bounds: those are what separate lower and upper bounds
    // drop where nothing compares g from above.
    std::string guard()
    {
        static const char* const ops[] = {">", ">=", ">", ">=", "<", "=="};
        return std::string("g ") + ops[pick(0, 5)] + " " + std::to_string(pick(0, 5));
    }

    static std::string edge(const std::string& process, int from, int to,
                            const std::string& guardText, const std::string& sync)
    {
        std::string text = "<transition><source ref=\"" + process + std::to_string(from) +
                           "\"/><target ref=\"" + process + std::to_string(to) + "\"/>";
        if (!guardText.empty())
            text += "<label kind=\"guard\">" + xmlEscaped(guardText) + "</label>";
        if (!sync.empty()) text += "<label kind=\"synchronisation\">" + sync + "</label>";
        return text + "</transition>";
    }

    std::mt19937 rng;
};

std::string describeAnswer(const CheckedAnswer& a)
{
    return std::to_string(a.status) + (a.trace ? " trace" : "") + (a.replays ? " replayed" : "");
}

TEST(NegatedGuardBounds, RandomBroadcastRoundsAnswerExactlyOnlyWhatHolds)
{
    const int networks = crossCheckNumber("KELMIR_CROSSCHECK_NETWORKS", 24);
    const auto seed = static_cast<uint32_t>(crossCheckNumber("KELMIR_CROSSCHECK_SEED", 73));
    BroadcastRoundDraw draw(seed);
    uint64_t queries = 0, exactUnderBounds = 0, widened = 0, failures = 0;
    for (int n = 0; n < networks; ++n) {
        const BroadcastRoundDraw::Network network = draw.next();
        OptionRecord options;
        options.traceKind = n % 2 == 0 ? TraceKind::SOME : TraceKind::NONE;
        options.representation = n % 5 == 0 ? Representation::DBM : Representation::COMPACT_DBM;
        // One exploration answers every query of a network.
        options.reuse = true;
        const std::vector<CheckedAnswer> exact = answerEach(network.xml, network.queries, options);
        options.extrapolation = Extrapolation::LOWER_UPPER;
        const std::vector<CheckedAnswer> bounds = answerEach(network.xml, network.queries, options);
        ASSERT_EQ(exact.size(), bounds.size());
        const bool tracing = options.traceKind != TraceKind::NONE;
        for (size_t q = 0; q < exact.size(); ++q) {
            const CheckedAnswer& e = exact[q];
            const CheckedAnswer& b = bounds[q];
            const bool reachability = network.queries[q][0] == 'E';
            const bool found = e.status == (reachability ? JS_SATISFIED : JS_NOT_SATISFIED);
            const bool maybe = b.status == JS_MAYBE_SATISFIED || b.status == JS_MAYBE_NOT_SATISFIED;
            exactUnderBounds += maybe ? 0 : 1;
            // Found only in the widened zones: what was once answered "T"
            // or "F" with a trace that does not replay.
            widened += maybe && !found ? 1 : 0;
            // A goal found exactly comes with a trace that replays; under
            // the bounds, a goal found is a "maybe" without one.
            const bool agrees = !e.approximate &&
                                (e.status == JS_SATISFIED || e.status == JS_NOT_SATISFIED) &&
                                e.trace == (found && tracing) && e.replays == e.trace &&
                                (maybe ? b.approximate : b.status == e.status) &&
                                b.trace == (!maybe && found && tracing) && b.replays == b.trace;
            if (!agrees && ++failures <= 10) {
                ADD_FAILURE() << network.queries[q] << "\nautomatic:       " << describeAnswer(e)
                              << "\nlower and upper: " << describeAnswer(b) << "\n"
                              << network.xml;
            }
        }
        queries += exact.size();
    }
    EXPECT_EQ(failures, 0u);
    std::cout << "[          ] " << networks << " networks, " << queries << " queries, "
              << exactUnderBounds << " exact under lower and upper bounds, " << widened
              << " found only there\n";
    // The draw must reach goals that only the widened zones reach, and
    // answers that stay exact.
    EXPECT_GT(widened, 0u);
    EXPECT_GT(exactUnderBounds, queries / 10);
}

} // namespace
