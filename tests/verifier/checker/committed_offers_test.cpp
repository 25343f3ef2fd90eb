// What the simulators offer in a state where a committed or urgent location,
// a receiver's guard or a broadcast decides who may move, compared with what
// the model checker reaches from that state, and every offered step taken.
//
// S sends on c from a to b; R receives it from r to d under its guard. The
// table runs over R's location (normal, urgent, committed), S's location
// (committed or not), the channel (binary or broadcast) and R's guard: one
// that holds, an integer guard that fails, and a clock guard that becomes
// true only once time has passed. The state is the initial one, every clock
// 0. Each row gives the steps the semantics allows: which processes move and
// after which delays. Three things must give exactly those:
// - the model checker: what its queries reach in one step, S's edge
//   resetting y so that x - y is the delay it was taken after;
// - the symbolic simulator's listing (the filters of the checker's registry
//   from the symbolic initial state, as getTransitions links them), read as
//   the delays from the clock values into each successor's source part;
// - the concrete simulator's records, by their firing windows, once as the
//   model is and once with a dynamic template declared (never spawned),
//   which computes them on the concrete state itself.
// Every concrete step offered is then taken after a delay of its window and
// must be accepted; every other step must be refused by the acceptance
// check or by the step's own guard check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <string>
#include <vector>

#include "../simulator/simulator_fixture.h"
#include "dbm/fed.h"
#include "model_checker_fixture.h"
#include "model/edge.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"
#include "pipeline/pipeline.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/simulator/concrete_step.h"
#include "verifier/simulator/delay_windows.h"
#include "verifier/simulator/offered_transitions.h"
#include "verifier/simulator/symbolic_listing.h"

namespace {

using features::edge;
using features::location;

enum class Place { normal, urgent, committed };
enum class Guard { holds, fails, afterDelay };

struct Row {
    Place receiver;
    bool senderCommitted;
    bool broadcast;
    Guard guard;
    // "S+R" (both move) or "S" (S alone) and the delays after which the
    // step may be taken, in any order.
    std::vector<std::string> steps;
};

const char* placeName(Place p)
{
    return p == Place::normal ? "normal" : p == Place::urgent ? "urgent" : "committed";
}

const char* guardText(Guard g)
{
    return g == Guard::holds ? "x >= 0" : g == Guard::fails ? "v > 0" : "x > 0";
}

std::string rowName(const Row& row)
{
    return std::string("R ") + placeName(row.receiver) + ", S " +
           (row.senderCommitted ? "committed" : "normal") + ", " +
           (row.broadcast ? "broadcast" : "binary") + ", guard " + guardText(row.guard);
}

std::string modelOf(const Row& row, bool dynamic)
{
    const std::string receiverPlace = row.receiver == Place::urgent      ? "<urgent/>"
                                      : row.receiver == Place::committed ? "<committed/>"
                                                                         : "";
    std::string templates =
        features::templ("S", "", "",
                        location("a", "", row.senderCommitted ? "<committed/>" : "") +
                            location("b"),
                        "a", edge("a", "b", "", "c!", "y = 0")) +
        features::templ("R", "", "", location("r", "", receiverPlace) + location("d"), "r",
                        edge("r", "d", guardText(row.guard), "c?"));
    std::string globals =
        std::string("clock x, y; int v; ") + (row.broadcast ? "broadcast chan c;" : "chan c;");
    if (dynamic) {
        globals += " dynamic Job(int id);";
        templates += features::templ("Job", "int id", "", location("w"), "w", "");
    }
    return features::model(globals, templates, "system S, R;");
}

// Who moves in the transition: "S+R" or "S".
std::string movers(Transition t)
{
    std::string name;
    for (Transition e = t; *e != nullptr; ++e)
        name += (name.empty() ? "" : "+") + (*e)->process()->name;
    return name;
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The checker's one-step successors, read through its queries: each kind of
// step, at delay 0 and after a positive delay, reached or not; the windows
// of the row say which.
struct StepKind {
    const char* step;
    // Where the step leads, and the clock its edge resets.
    const char* target;
    const char* reset;
};

std::vector<std::string>
reachedByTheChecker(mc::Loaded& loaded, const std::vector<StepKind>& kinds = {
                                            {"S+R", "S.b && R.d", "y"}, {"S", "S.b && R.r", "y"}})
{
    std::vector<std::string> reached;
    for (const StepKind& kind : kinds) {
        const std::string delay = std::string(" && x - ") + kind.reset;
        const bool now =
            loaded.status(std::string("E<> ") + kind.target + delay + " == 0") == JS_SATISFIED;
        const bool later =
            loaded.status(std::string("E<> ") + kind.target + delay + " > 0") == JS_SATISFIED;
        if (now && later) reached.push_back(std::string(kind.step) + " [0, inf)");
        if (now && !later) reached.push_back(std::string(kind.step) + " [0, 0]");
        if (!now && later) reached.push_back(std::string(kind.step) + " (0, inf)");
    }
    return reached;
}

// Each listed step's transition and the delays from the clock values (all
// 0) into the part of the source its guards leave.
std::string sourceWindow(const simulator::SymbolicStep& step)
{
    const dbm::fed_t& part = step.source->federation;
    const std::vector<double> point(part.getDimension(), 0.0);
    double low, high, lowExact, highExact;
    bool lowStrict = false, highStrict = false;
    if (!part.getDelayBounds(point.data(), part.getDimension(), &low, &high, &lowExact, &lowStrict,
                             &highExact, &highStrict, nullptr))
        return movers(step.transition) + " nowhere";
    return movers(step.transition) + " " +
           simulated::text(simulator::DelayWindow{lowExact, lowStrict, highExact, highStrict});
}

// The symbolic simulator's listing from the symbolic state.
std::vector<std::string> listedSymbolically(const FilterConfiguration& registry, System& system,
                                            const SymbolicState& from)
{
    std::vector<simulator::SymbolicStep> listed;
    simulator::listSuccessorSteps(registry, system, from, listed);
    std::vector<std::string> steps;
    for (const simulator::SymbolicStep& step : listed)
        if (step.kind == simulator::SymbolicStep::SUCCESSOR) steps.push_back(sourceWindow(step));
    return steps;
}

// The same from the symbolic initial state, time let pass in it where the
// state allows, as getInitialState gives it.
std::vector<std::string> listedSymbolically(const FilterConfiguration& registry, System& system)
{
    base::Pooled<SymbolicState> initial(system.getInitialState());
    if (!initial->hasUrgentOrCommitted(-1) && !initial->hasEnabledUrgentSync(-1, nullptr))
        initial->delay();
    return listedSymbolically(registry, system, *initial);
}

// A delay inside the window.
double inside(const simulator::DelayWindow& w)
{
    if (w.high >= DBL_MAX) return w.low + 1;
    return w.low == w.high ? w.low : (w.low + w.high) / 2;
}

// Whether the state after the delay takes the transition: the acceptance
// check lets it through and the step's own checks hold.
bool accepted(const FilterConfiguration& registry, System& system, const ConcreteState& at,
              double d, Transition t)
{
    ConcreteState s(at);
    simulated::delay(s, d);
    if (!simulator::refusal(registry, system, s, t).empty()) return false;
    return !simulator::takeTransition(system, s, t).has_value();
}

// Who moves in a committed or urgent state, and when, decided by which
// process is committed, whether R's guard holds then, and whether time may
// pass at all.
const Row rows[] = {
    // Time passes; a broadcast takes R exactly where its guard holds.
    {Place::normal, false, false, Guard::holds, {"S+R [0, inf)"}},
    {Place::normal, false, false, Guard::fails, {}},
    {Place::normal, false, false, Guard::afterDelay, {"S+R (0, inf)"}},
    {Place::normal, false, true, Guard::holds, {"S+R [0, inf)"}},
    {Place::normal, false, true, Guard::fails, {"S [0, inf)"}},
    {Place::normal, false, true, Guard::afterDelay, {"S [0, 0]", "S+R (0, inf)"}},
    // S committed: no delay, and S may send alone.
    {Place::normal, true, false, Guard::holds, {"S+R [0, 0]"}},
    {Place::normal, true, false, Guard::fails, {}},
    {Place::normal, true, false, Guard::afterDelay, {}},
    {Place::normal, true, true, Guard::holds, {"S+R [0, 0]"}},
    {Place::normal, true, true, Guard::fails, {"S [0, 0]"}},
    {Place::normal, true, true, Guard::afterDelay, {"S [0, 0]"}},
    // R urgent: no delay, anyone may move.
    {Place::urgent, false, false, Guard::holds, {"S+R [0, 0]"}},
    {Place::urgent, false, false, Guard::fails, {}},
    {Place::urgent, false, false, Guard::afterDelay, {}},
    {Place::urgent, false, true, Guard::holds, {"S+R [0, 0]"}},
    {Place::urgent, false, true, Guard::fails, {"S [0, 0]"}},
    {Place::urgent, false, true, Guard::afterDelay, {"S [0, 0]"}},
    {Place::urgent, true, false, Guard::holds, {"S+R [0, 0]"}},
    {Place::urgent, true, false, Guard::fails, {}},
    {Place::urgent, true, false, Guard::afterDelay, {}},
    {Place::urgent, true, true, Guard::holds, {"S+R [0, 0]"}},
    {Place::urgent, true, true, Guard::fails, {"S [0, 0]"}},
    {Place::urgent, true, true, Guard::afterDelay, {"S [0, 0]"}},
    // R committed: no delay, and S may send only with R, unless S is
    // committed too.
    {Place::committed, false, false, Guard::holds, {"S+R [0, 0]"}},
    {Place::committed, false, false, Guard::fails, {}},
    {Place::committed, false, false, Guard::afterDelay, {}},
    {Place::committed, false, true, Guard::holds, {"S+R [0, 0]"}},
    {Place::committed, false, true, Guard::fails, {}},
    {Place::committed, false, true, Guard::afterDelay, {}},
    {Place::committed, true, false, Guard::holds, {"S+R [0, 0]"}},
    {Place::committed, true, false, Guard::fails, {}},
    {Place::committed, true, false, Guard::afterDelay, {}},
    {Place::committed, true, true, Guard::holds, {"S+R [0, 0]"}},
    {Place::committed, true, true, Guard::fails, {"S [0, 0]"}},
    {Place::committed, true, true, Guard::afterDelay, {"S [0, 0]"}},
};

TEST(CommittedAndUrgentOffers, TheSimulatorsOfferWhatTheCheckerReaches)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(rowName(row));
        mc::Loaded loaded(modelOf(row, false));
        ASSERT_TRUE(loaded.loaded);
        ASSERT_EQ(loaded.checkError, "");
        const std::vector<std::string> expected = sorted(row.steps);
        EXPECT_EQ(sorted(reachedByTheChecker(loaded)), expected) << "the checker";
        EXPECT_EQ(sorted(listedSymbolically(loaded.checker->getFilterConfiguration(),
                                            *loaded.checker->getSystem())),
                  expected)
            << "the symbolic simulator";
    }
}

TEST(CommittedAndUrgentOffers, TheConcreteSimulatorOffersAndAcceptsTheSameSteps)
{
    for (const bool dynamic : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(rowName(row) + (dynamic ? ", dynamic" : ", static"));
            mc::Loaded loaded(modelOf(row, dynamic));
            ASSERT_TRUE(loaded.loaded);
            ASSERT_EQ(loaded.checkError, "");
            const FilterConfiguration& registry = loaded.checker->getFilterConfiguration();
            System& system = *loaded.checker->getSystem();
            const std::unique_ptr<ConcreteState> s(system.getInitialConcreteState());
            s->resetDynamicProcesses();

            std::vector<std::string> offered;
            for (const simulator::TransitionRecord& r :
                 simulator::transitionRecords(registry, system, *s)) {
                if (!r.firing) continue;
                offered.push_back(movers(r.transition) + " " + simulated::text(*r.firing));
                EXPECT_TRUE(accepted(registry, system, *s, inside(*r.firing), r.transition))
                    << movers(r.transition) << " after " << inside(*r.firing);
            }
            EXPECT_EQ(sorted(offered), sorted(row.steps));

            // Whatever is not offered at a delay is not taken there either.
            const Edge* send = loaded.checker->getSystem()->findProcess("S")->edges[0].get();
            const Edge* receive = loaded.checker->getSystem()->findProcess("R")->edges[0].get();
            const Transition alone = simulated::Model::transition({send});
            const Transition both = simulated::Model::transition({send, receive});
            const bool timePasses = row.receiver == Place::normal && !row.senderCommitted;
            for (const double d : {0.0, 1.0}) {
                if (d > 0 && !timePasses) continue;
                for (const Transition t : {alone, both}) {
                    bool offeredThen = false;
                    for (const simulator::TransitionRecord& r :
                         simulator::transitionRecords(registry, system, *s)) {
                        const simulator::DelayWindow& w =
                            r.firing.value_or(simulator::DelayWindow{1, true, 0, false});
                        offeredThen = offeredThen ||
                                      (transitionEquals(r.transition, t) && !w.empty() &&
                                       w.low <= d && d <= w.high && !(d == w.low && w.lowStrict) &&
                                       !(d == w.high && w.highStrict));
                    }
                    EXPECT_EQ(accepted(registry, system, *s, d, t), offeredThen)
                        << movers(t) << " after " << d;
                }
            }
        }
    }
}

} // namespace

namespace {

// R enters its committed or urgent location r after time has passed, so
// the zone there holds both x = 0, where R's guard x > 0 fails, and x > 0,
// where it holds. S broadcasts from a (normal) and notes whether R had
// entered r then.
std::string enteredLaterModel(Place place)
{
    const std::string templates =
        features::templ("S", "", "", location("a") + location("b"), "a",
                        edge("a", "b", "", "c!", "sent = entered")) +
        features::templ(
            "R", "", "",
            location("r0") +
                location("r", "", place == Place::urgent ? "<urgent/>" : "<committed/>") +
                location("d"),
            "r0", edge("r0", "r", "", "", "entered = 1") + edge("r", "d", "x > 0", "c?"));
    return features::model("clock x, y; int entered, sent; broadcast chan c;", templates,
                           "system S, R;");
}

// Where R is committed, S may send only where R receives, after the
// delay; where R is urgent S may also send alone, where R cannot receive.
TEST(CommittedAndUrgentOffers, AZoneThatSpansTheReceiversGuardIsSplitByTheCommittedRule)
{
    const struct {
        Place place;
        bool sendsAloneFromR;
        std::vector<std::string> fromTheZone;
        std::vector<std::string> atZero;
        std::vector<std::string> atOne;
    } cases[] = {
        {Place::committed, false, {"S+R (0, inf)"}, {}, {"S+R [0, 0]"}},
        {Place::urgent, true, {"S [0, 0]", "S+R (0, inf)"}, {"S [0, 0]"}, {"S+R [0, 0]"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(placeName(k.place));
        mc::Loaded loaded(enteredLaterModel(k.place));
        ASSERT_TRUE(loaded.loaded);
        ASSERT_EQ(loaded.checkError, "");
        EXPECT_EQ(loaded.status("E<> S.b && R.r && sent == 1"),
                  k.sendsAloneFromR ? JS_SATISFIED : JS_NOT_SATISFIED);
        EXPECT_EQ(loaded.status("E<> R.d"), JS_SATISFIED);

        const FilterConfiguration& registry = loaded.checker->getFilterConfiguration();
        System& system = *loaded.checker->getSystem();
        const Process* r = system.findProcess("R");
        base::Pooled<SymbolicState> zone(system.getInitialState());
        zone->setLocation(static_cast<uint32_t>(r->id), r->locations[1]);
        zone->delay();
        EXPECT_EQ(sorted(listedSymbolically(registry, system, *zone)), sorted(k.fromTheZone));

        for (const double x : {0.0, 1.0}) {
            const std::unique_ptr<ConcreteState> s(system.getInitialConcreteState());
            s->resetDynamicProcesses();
            s->setLocation(static_cast<uint32_t>(r->id), r->locations[1]);
            simulated::setClocks(*s, x);
            std::vector<std::string> offered;
            for (const simulator::TransitionRecord& record :
                 simulator::transitionRecords(registry, system, *s)) {
                if (!record.firing) continue;
                offered.push_back(movers(record.transition) + " " +
                                  simulated::text(*record.firing));
                EXPECT_TRUE(accepted(registry, system, *s, 0, record.transition));
            }
            EXPECT_EQ(sorted(offered), sorted(x == 0 ? k.atZero : k.atOne)) << "x = " << x;
        }
    }
}

} // namespace

namespace {

// Q moves on its own from q0 to q1 (resetting z), below or above the
// channel c in priority; whoever moves first bars the others through v.
// R receives once x > 0.
std::string priorityModel(Place place, bool broadcast, bool channelFirst)
{
    const std::string templates =
        features::templ("S", "", "", location("a") + location("b"), "a",
                        edge("a", "b", "v == 0", "c!", "y = 0, v = 1")) +
        features::templ("R", "", "",
                        location("r", "",
                                 place == Place::urgent      ? "<urgent/>"
                                 : place == Place::committed ? "<committed/>"
                                                             : "") +
                            location("d"),
                        "r", edge("r", "d", "x > 0", "c?")) +
        features::templ("Q", "", "", location("q0") + location("q1"), "q0",
                        edge("q0", "q1", "v == 0", "", "z = 0, v = 1"));
    return features::model(
        std::string("clock x, y, z; int v; ") + (broadcast ? "broadcast chan c; " : "chan c; ") +
            (channelFirst ? "chan priority default < c;" : "chan priority c < default;"),
        templates, "system S, R, Q;");
}

// A channel above the internal step blocks Q wherever it is enabled (a
// broadcast wherever its sender may send); one below is blocked wherever Q
// may move. Q, in no committed location, never moves while R is in one.
TEST(CommittedAndUrgentOffers, PrioritiesBlockTheSameStepsEverywhere)
{
    const struct {
        Place place;
        bool broadcast;
        bool channelFirst;
        std::vector<std::string> steps;
    } cases[] = {
        {Place::normal, true, true, {"S [0, 0]", "S+R (0, inf)"}},
        {Place::normal, false, true, {"S+R (0, inf)", "Q [0, 0]"}},
        {Place::normal, true, false, {"Q [0, inf)"}},
        {Place::normal, false, false, {"Q [0, inf)"}},
        {Place::urgent, true, true, {"S [0, 0]"}},
        {Place::urgent, false, true, {"Q [0, 0]"}},
        {Place::urgent, true, false, {"Q [0, 0]"}},
        {Place::urgent, false, false, {"Q [0, 0]"}},
        {Place::committed, true, true, {}},
        {Place::committed, false, true, {}},
        {Place::committed, true, false, {}},
        {Place::committed, false, false, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string("R ") + placeName(k.place) +
                     (k.broadcast ? ", broadcast" : ", binary") +
                     (k.channelFirst ? ", c first" : ", c last"));
        mc::Loaded loaded(priorityModel(k.place, k.broadcast, k.channelFirst));
        ASSERT_TRUE(loaded.loaded);
        ASSERT_EQ(loaded.checkError, "");
        const std::vector<std::string> expected = sorted(k.steps);
        EXPECT_EQ(sorted(reachedByTheChecker(loaded, {{"S+R", "S.b && R.d", "y"},
                                                      {"S", "S.b && R.r", "y"},
                                                      {"Q", "Q.q1 && S.a", "z"}})),
                  expected)
            << "the checker";
        const FilterConfiguration& registry = loaded.checker->getFilterConfiguration();
        System& system = *loaded.checker->getSystem();
        EXPECT_EQ(sorted(listedSymbolically(registry, system)), expected)
            << "the symbolic simulator";

        const std::unique_ptr<ConcreteState> s(system.getInitialConcreteState());
        s->resetDynamicProcesses();
        std::vector<std::string> offered;
        for (const simulator::TransitionRecord& r :
             simulator::transitionRecords(registry, system, *s)) {
            if (!r.firing) continue;
            offered.push_back(movers(r.transition) + " " + simulated::text(*r.firing));
            EXPECT_TRUE(accepted(registry, system, *s, inside(*r.firing), r.transition))
                << offered.back();
        }
        EXPECT_EQ(sorted(offered), expected) << "the concrete simulator";
        // Q blocked at once is refused at once.
        const bool qNow =
            std::find(expected.begin(), expected.end(), "Q [0, 0]") != expected.end() ||
            std::find(expected.begin(), expected.end(), "Q [0, inf)") != expected.end();
        const Transition q =
            simulated::Model::transition({system.findProcess("Q")->edges[0].get()});
        EXPECT_EQ(accepted(registry, system, *s, 0, q), qNow);
    }
}

} // namespace
