// Every user of the successor relation sees the same relation. Random small
// networks (committed and urgent locations, a broadcast channel with
// clock-guarded receivers, a binary channel, channel priorities, select
// ranges) are explored a few steps deep, and in every state:
// - the checker's successors (the search's chain from the transition
//   filter to the canonised zone),
// - the symbolic simulator's listing,
// - a replayed trace of the state's path and one more step
// give the same set of transitions. From concrete states reached by
// integer delays, the concrete simulator's records that can be taken are
// the checker's successors of the state's point, time let pass in it.
//
// KELMIR_CROSSCHECK_NETWORKS and KELMIR_CROSSCHECK_SEED change how many
// networks are drawn and from which seed, for a longer run by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dbm/fed.h"
#include "model/concrete_state.h"
#include "model/edge.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model_checker_fixture.h"
#include "verifier/core/keys.h"
#include "support/xml_text.h"
#include "verifier/core/successor_relation.h"
#include "verifier/simulator/concrete_step.h"
#include "verifier/simulator/delay_windows.h"
#include "verifier/simulator/offered_transitions.h"
#include "verifier/simulator/symbolic_listing.h"
#include "verifier/traces/path.h"
#include "verifier/traces/trace.h"

namespace {

int environmentNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr ? std::atoi(text) : fallback;
}

// ---- Random networks ----------------------------------------------------------------------

class NetworkDraw {
public:
    explicit NetworkDraw(uint32_t seed) : rng(seed) {}

    std::string next()
    {
        const int processes = pick(2, 3);
        std::ostringstream xml;
        xml << "<nta><declaration>clock g; int[0,2] v; broadcast chan b; chan c;";
        switch (pick(0, 3)) {
        case 0: xml << " chan priority c &lt; b;"; break;
        case 1: xml << " chan priority default &lt; b;"; break;
        case 2: xml << " chan priority b &lt; default;"; break;
        default: break;
        }
        xml << "</declaration>";
        for (int p = 0; p < processes; ++p) writeTemplate(xml, p);
        xml << "<system>system ";
        for (int p = 0; p < processes; ++p) xml << (p == 0 ? "" : ", ") << "T" << p;
        xml << ";</system></nta>";
        return xml.str();
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    std::string clockGuard()
    {
        static const char* const ops[] = {"<", "<=", ">", ">=", "=="};
        return std::string(chance(25) ? "g" : "x") + " " + ops[pick(0, 4)] + " " +
               std::to_string(pick(0, 3));
    }

    void writeTemplate(std::ostream& xml, int p)
    {
        const int count = pick(2, 3);
        const std::string id = "t" + std::to_string(p) + "l";
        xml << "<template><name>T" << p << "</name><declaration>clock x;</declaration>";
        for (int l = 0; l < count; ++l) {
            xml << "<location id=\"" << id << l << "\"><name>l" << l << "</name>";
            if (chance(30)) xml << "<label kind=\"invariant\">x &lt;= " << pick(1, 4) << "</label>";
            const int kind = pick(1, 100);
            if (kind <= 12) {
                xml << "<urgent/>";
            } else if (kind <= 24) {
                xml << "<committed/>";
            }
            xml << "</location>";
        }
        xml << "<init ref=\"" << id << "0\"/>";
        for (int l = 0; l < count; ++l) {
            const int edges = pick(1, 2);
            for (int e = 0; e < edges; ++e) writeEdge(xml, id, l, pick(0, count - 1));
        }
        xml << "</template>";
    }

    void writeEdge(std::ostream& xml, const std::string& id, int from, int to)
    {
        xml << "<transition><source ref=\"" << id << from << "\"/><target ref=\"" << id << to
            << "\"/>";
        const bool select = chance(20);
        if (select) xml << "<label kind=\"select\">i : int[0,1]</label>";
        std::vector<std::string> guard;
        const int sync = pick(1, 100);
        const bool receives = sync > 45 && sync <= 75;
        // Receivers of the broadcast are guarded by clocks more often than
        // not: the zone then splits by who can receive.
        if (chance(receives ? 70 : 45)) guard.push_back(clockGuard());
        if (chance(20)) guard.push_back("v != " + std::to_string(pick(0, 2)));
        if (select && chance(50)) guard.push_back("v != i");
        if (!guard.empty()) {
            std::string text = guard[0];
            for (size_t i = 1; i < guard.size(); ++i) text += " && " + guard[i];
            xml << "<label kind=\"guard\">" << xmlEscaped(text) << "</label>";
        }
        const char* label = sync <= 45   ? nullptr
                            : receives   ? "b?"
                            : sync <= 88 ? "b!"
                            : sync <= 94 ? "c!"
                                         : "c?";
        if (label != nullptr) xml << "<label kind=\"synchronisation\">" << label << "</label>";
        std::vector<std::string> update;
        if (chance(45)) update.push_back("x = 0");
        if (chance(10)) update.push_back("g = 0");
        if (select) {
            update.push_back("v = i");
        } else if (chance(20)) {
            update.push_back("v = (v + 1) % 3");
        }
        if (!update.empty()) {
            std::string text = update[0];
            for (size_t i = 1; i < update.size(); ++i) text += ", " + update[i];
            xml << "<label kind=\"assignment\">" << xmlEscaped(text) << "</label>";
        }
        xml << "</transition>";
    }

    std::mt19937 rng;
};

// ---- The relation's users -----------------------------------------------------------------

using Key = std::vector<const Edge*>;
using Keys = std::set<Key>;

Key keyOf(Transition t)
{
    Key key;
    for (Transition e = t; e != nullptr && *e != nullptr; ++e) key.push_back(*e);
    return key;
}

std::string describe(const Keys& keys)
{
    std::string text = "{";
    for (const Key& key : keys) {
        text += " [";
        for (const Edge* e : key) {
            text += e->process() ? e->process()->name : "?";
            text += ":" + std::to_string(e->source() ? e->source()->index : -1) + ">" +
                    std::to_string(e->target() ? e->target()->index : -1) + " ";
        }
        text += "]";
    }
    return text + " }";
}

// The checker's chain from the transition filter to the canonised zone,
// keeping each successor with its transition.
class CheckerSuccessors {
public:
    // Without the delay filter (guardsOnly) a successor is every transition
    // whose guards hold, whether its target's invariants do or not.
    CheckerSuccessors(const FilterConfiguration& registry, System& system, bool guardsOnly = false)
        : relation(registry, SuccessorRelation::Use::SEARCH, members)
    {
        keep = new Keep();
        members.add(keep);
        if (guardsOnly)
            relation.link(SuccessorRelation::TRANSITION, keep,
                          {SuccessorRelation::DISTANCE, SuccessorRelation::SORTING,
                           SuccessorRelation::TRACESTORE, SuccessorRelation::DELAY,
                           SuccessorRelation::CANONIZE, SuccessorRelation::SYMMETRY,
                           SuccessorRelation::EXTRAPOLATION});
        else
            relation.link(SuccessorRelation::TRANSITION, keep,
                          {SuccessorRelation::DISTANCE, SuccessorRelation::SORTING,
                           SuccessorRelation::TRACESTORE, SuccessorRelation::SYMMETRY,
                           SuccessorRelation::EXTRAPOLATION});
        members.setProperty(pipeline::keys::SYSTEM(&system));
        members.init();
    }
    ~CheckerSuccessors() { members.cleanup(); }

    struct Found {
        Transition transition;
        base::Pooled<SymbolicState> state;
    };

    std::vector<Found> of(const SymbolicState& state)
    {
        keep->found.clear();
        relation.transition()->put(state.clone());
        return std::move(keep->found);
    }

    // The state as a search starts from it: time let pass within the
    // invariants.
    base::Pooled<SymbolicState> delayed(SymbolicState* state)
    {
        keep->found.clear();
        Successor start{base::pooled(state), nullptr, {}};
        relation.at(SuccessorRelation::DELAY)->put(&start);
        if (keep->found.size() != 1) return nullptr;
        return std::move(keep->found[0].state);
    }

private:
    struct Keep : pipeline::Sink<Successor> {
        bool put(Successor* s) override
        {
            if (s == nullptr || s->state == nullptr || s->state->federation.isEmpty()) return false;
            found.push_back({s->transition ? TransitionTable::intern(s->transition) : nullptr,
                             std::move(s->state)});
            return true;
        }
        std::vector<Found> found;
    };

    pipeline::ConnectableCollection members;
    SuccessorRelation relation;
    Keep* keep = nullptr;
};

// The transitions the transition filter announces, whether taken or not.
Keys announcedKeys(const FilterConfiguration& registry, System& system, const SymbolicState& state)
{
    Keys keys;
    for (Transition t : simulator::announcedTransitions(registry, system, state))
        keys.insert(keyOf(t));
    return keys;
}

// The transitions of the listing's records of the kind: successors, or
// steps whose guards hold but whose target's invariants fail.
Keys listedKeys(const FilterConfiguration& registry, System& system, const SymbolicState& state,
                simulator::SymbolicStep::Kind kind = simulator::SymbolicStep::SUCCESSOR)
{
    std::vector<simulator::SymbolicStep> steps;
    simulator::listSuccessorSteps(registry, system, state, steps);
    Keys keys;
    for (const simulator::SymbolicStep& step : steps)
        if (step.kind == kind) keys.insert(keyOf(step.transition));
    return keys;
}

// Whether replaying the path and then the step from the initial state gets
// anywhere.
bool replays(const FilterConfiguration& registry, System& system,
             const std::vector<Transition>& path, Transition step)
{
    std::vector<Transition> steps = path;
    steps.push_back(step);
    TraceRef trace(new MTSTrace(std::move(steps)));
    base::Pooled<SymbolicState> initial(system.getInitialState());
    PathList frontier;
    Path::regenerate(registry, initial.get(), *trace, frontier, nullptr, nullptr);
    return !frontier.empty();
}

struct Explored {
    base::Pooled<SymbolicState> state;
    std::vector<Transition> path;
};

// Breadth-first from the initial state, without extrapolation or
// inclusion: each state is the one its path leads to.
void crossCheckSymbolic(const std::string& xml, mc::Loaded& loaded)
{
    const FilterConfiguration& registry = loaded.checker->getFilterConfiguration();
    System& system = *loaded.checker->getSystem();
    CheckerSuccessors checker(registry, system);
    CheckerSuccessors guarded(registry, system, true);
    std::vector<Explored> queue;
    queue.push_back({checker.delayed(system.getInitialState()), {}});
    ASSERT_NE(queue[0].state, nullptr) << xml;
    for (size_t next = 0; next < queue.size() && next < 40; ++next) {
        const SymbolicState& state = *queue[next].state;
        const std::vector<Transition> path = queue[next].path;
        std::vector<CheckerSuccessors::Found> found = checker.of(state);
        Keys reached;
        for (const auto& f : found) reached.insert(keyOf(f.transition));

        EXPECT_EQ(describe(listedKeys(registry, system, state)), describe(reached))
            << "listing, path of " << path.size() << " steps\n"
            << xml;
        // Every transition whose guards hold somewhere is listed, as a
        // successor or as a step whose target's invariants fail.
        Keys held;
        for (const auto& f : guarded.of(state)) held.insert(keyOf(f.transition));
        Keys listed = listedKeys(registry, system, state, simulator::SymbolicStep::NO_SUCCESSOR);
        listed.insert(reached.begin(), reached.end());
        EXPECT_EQ(describe(listed), describe(held))
            << "listing with the failing targets, path of " << path.size() << " steps\n"
            << xml;
        // Every transition the filter announces is replayed: the successors
        // get somewhere, the others do not.
        for (const Key& key : announcedKeys(registry, system, state)) {
            std::vector<const Edge*> edges = key;
            edges.push_back(nullptr);
            EXPECT_EQ(replays(registry, system, path, TransitionTable::intern(edges.data())),
                      reached.count(key) == 1)
                << "replay " << describe({key}) << " after " << path.size() << " steps\n"
                << xml;
        }
        if (path.size() >= 3) continue;
        for (auto& f : found) {
            std::vector<Transition> longer = path;
            longer.push_back(f.transition);
            queue.push_back({std::move(f.state), std::move(longer)});
        }
    }
}

// The zone of the state's clock values alone, which must be whole numbers.
base::Pooled<SymbolicState> pointState(System& system, const ConcreteState& c)
{
    base::Pooled<SymbolicState> state(system.newSymbolicState());
    c.assignDiscreteTo(*state);
    const std::vector<double>& values = c.getClockValues().values;
    for (uint32_t i = 1; i < state->federation.getDimension() && i < values.size(); ++i) {
        const auto v = static_cast<int32_t>(values[i]);
        state->federation.constrain(i, 0, dbm::makeBound(v, 1));
        state->federation.constrain(0, i, dbm::makeBound(-v, 1));
    }
    return state;
}

// A whole delay in the window, if it has one.
std::optional<double> wholeDelayIn(const simulator::DelayWindow& w)
{
    double d = w.lowStrict ? std::floor(w.low) + 1 : std::ceil(w.low);
    if (d > w.high || (d == w.high && w.highStrict) || d > 8) return std::nullopt;
    return d;
}

// Concrete states reached by whole delays: the records the concrete
// simulator can take are the checker's successors of the state's point.
void crossCheckConcrete(const std::string& xml, mc::Loaded& loaded)
{
    const FilterConfiguration& registry = loaded.checker->getFilterConfiguration();
    System& system = *loaded.checker->getSystem();
    CheckerSuccessors checker(registry, system);
    std::vector<std::pair<std::unique_ptr<ConcreteState>, int>> queue;
    queue.emplace_back(system.getInitialConcreteState(), 0);
    for (size_t next = 0; next < queue.size() && next < 30; ++next) {
        ConcreteState& c = *queue[next].first;
        const std::vector<simulator::TransitionRecord> records =
            simulator::transitionRecords(registry, system, c);
        Keys offered;
        for (const auto& r : records)
            if (r.firing) offered.insert(keyOf(r.transition));
        Keys reached;
        if (base::Pooled<SymbolicState> point = checker.delayed(pointState(system, c).release()))
            for (const auto& f : checker.of(*point)) reached.insert(keyOf(f.transition));
        std::ostringstream at;
        c.print(at);
        EXPECT_EQ(describe(offered), describe(reached)) << "concrete state " << at.str() << xml;
        if (queue[next].second >= 3) continue;
        for (const auto& r : records) {
            const std::optional<double> d = r.firing ? wholeDelayIn(*r.firing) : std::nullopt;
            if (!d) continue;
            auto target = std::make_unique<ConcreteState>(c);
            std::vector<double>& values = target->getClockValues().values;
            for (size_t k = 1; k < values.size(); ++k) values[k] += *d;
            if (simulator::takeTransition(system, *target, r.transition)) continue;
            queue.emplace_back(std::move(target), queue[next].second + 1);
        }
    }
}

// A broadcast whose target's invariant fails where its guards hold is
// listed as such a step, whether its receiver's guard reads a clock (the
// zone is then split by that guard) or not.
TEST(SuccessorRelation, ABroadcastIntoAFailingInvariantIsListedWithOrWithoutAReceiverClockGuard)
{
    for (const char* receiverGuard : {"x &lt;= 3", "x &gt;= 3", ""}) {
        SCOPED_TRACE(receiverGuard);
        const std::string guard = *receiverGuard == '\0' ? std::string()
                                                         : std::string("<label kind=\"guard\">") +
                                                               receiverGuard + "</label>";
        const std::string xml =
            "<nta><declaration>broadcast chan b; clock x;</declaration>"
            "<template><name>S</name><location id=\"a\"><name>a</name></location>"
            "<location id=\"c\"><name>c</name><label kind=\"invariant\">x &lt;= 1</label>"
            "</location><init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"c\"/>"
            "<label kind=\"synchronisation\">b!</label></transition></template>"
            "<template><name>R</name><location id=\"r0\"><name>r0</name></location>"
            "<init ref=\"r0\"/><transition><source ref=\"r0\"/><target ref=\"r0\"/>" +
            guard +
            "<label kind=\"synchronisation\">b?</label></transition></template>"
            "<system>system S, R;</system></nta>";
        mc::Loaded loaded(xml);
        ASSERT_TRUE(loaded.loaded) << mc::errorsOf(loaded.document);
        ASSERT_GE(loaded.status("E<> true"), 0);
        const FilterConfiguration& registry = loaded.checker->getFilterConfiguration();
        System& system = *loaded.checker->getSystem();
        // The point x = 3.
        base::Pooled<SymbolicState> state(system.getInitialState());
        state->federation.up();
        state->federation.constrain(1, 0, dbm::makeBound(3, dbm::WEAK));
        state->federation.constrain(0, 1, dbm::makeBound(-3, dbm::WEAK));

        std::vector<simulator::SymbolicStep> steps;
        simulator::listSuccessorSteps(registry, system, *state, steps);
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].kind, simulator::SymbolicStep::NO_SUCCESSOR);
        EXPECT_EQ(keyOf(steps[0].transition).size(), 2u) << "the sender with its receiver";
        ASSERT_NE(steps[0].source, nullptr);
        EXPECT_TRUE(steps[0].source->federation.relation(state->federation) == dbm::EQUAL);
    }
}

TEST(SuccessorRelation, EveryUserSeesTheSameSuccessorsOfRandomNetworks)
{
    const int networks = environmentNumber("KELMIR_CROSSCHECK_NETWORKS", 24);
    NetworkDraw draw(static_cast<uint32_t>(environmentNumber("KELMIR_CROSSCHECK_SEED", 89)));
    for (int n = 0; n < networks; ++n) {
        const std::string xml = draw.next();
        mc::Loaded loaded(xml);
        ASSERT_TRUE(loaded.loaded) << mc::errorsOf(loaded.document) << "\n" << xml;
        ASSERT_TRUE(loaded.checkError.empty()) << loaded.checkError << "\n" << xml;
        // A query sets the registry up for the model, as before a listing.
        ASSERT_GE(loaded.status("E<> true"), 0) << xml;
        crossCheckSymbolic(xml, loaded);
        crossCheckConcrete(xml, loaded);
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace
