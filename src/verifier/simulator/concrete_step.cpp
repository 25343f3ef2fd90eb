/*
 * Steps a concrete state through a chosen transition and works out what can be shown of the
 * result. Taking a step orders the edges, checks guards while moving locations, then runs the
 * updates and tests the invariants, so the state is changed in place even when an invariant fails.
 * The other functions test whether a state can be shown or followed symbolically, and derive Gantt
 * intervals from a symbolic clone and the concrete clock values.
 */
#include "verifier/simulator/concrete_step.h"

#include <algorithm>

#include "base/pooled.h"
#include "dbm/fed.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"

namespace simulator {

namespace {

// The edges of a synchronisation in the order the model takes them: the
// sending edge first, then the others in process order, as the transition
// filter lists them. A receiver's update may read what the sender's wrote,
// so the updates run in this order whatever order the edges were named in.
Transition inTakingOrder(Transition transition, PublicState* s)
{
    // With fewer than two edges there is nothing to order, and the transition is returned as it
    // came.
    if (transition[0] == nullptr || transition[1] == nullptr) return transition;
    struct Participant {
        bool sends;
        int64_t process;
        const Edge* edge;
    };
    std::vector<Participant> participants;
    // Senders are found by evaluating each synchronisation on the state before any edge has moved
    // it; an edge without one counts as not sending.
    for (Transition e = transition; *e != nullptr; ++e)
        participants.push_back(
            {(*e)->sync() && (*e)->sync()->evaluate(s) > 0, (*e)->process()->id, *e});
    std::stable_sort(participants.begin(), participants.end(),
                     [](const Participant& a, const Participant& b) {
                         // Sending sorts before process number: receivers in processes 3 and 1
                         // with a sender in 2 come out as 2, 1, 3.
                         if (a.sends != b.sends) return a.sends;
                         return a.process < b.process;
                     });
    std::vector<const Edge*> edges;
    for (const Participant& p : participants) edges.push_back(p.edge);
    // Transitions are walked up to a null edge, so the list needs its terminator.
    edges.push_back(nullptr);
    return TransitionTable::intern(edges.data());
}

} // namespace

bool hasDynamicTemplates(const System& system) { return !system.dynamicTemplates.empty(); }

void fitToSystem(System& system, ConcreteState& s)
{
    s.reserveDynamicProcesses(system.dynamicProcesses.size());
    std::vector<int32_t>& ints = s.getIntValues();
    // Cells are only added, never dropped: existing values keep their index and new ones start at
    // 0.
    if (ints.size() < system.intSlots + system.dynamicIntSlots)
        ints.resize(system.intSlots + system.dynamicIntSlots, 0);
    std::vector<double>& doubles = s.getFPValues();
    if (doubles.size() < system.fpSlots + system.dynamicFPSlots)
        doubles.resize(system.fpSlots + system.dynamicFPSlots, 0.0);
    const size_t clocks = system.clocks.size() + system.dynamicClocks.size();
    // Asking for the last index reaches every clock, such as index 4 for five clocks. Without the
    // check, zero clocks would wrap the unsigned subtraction.
    if (clocks > 0) s.getClockValues().at(system, static_cast<uint32_t>(clocks - 1));
}

std::optional<StepFault> takeTransition(System& system, ConcreteState& s, Transition chosen)
{
    const Transition transition = inTakingOrder(chosen, &s);
    // A step refused is not taken: its updates leave the meta variables
    // as they were.
    const std::vector<double> meta = system.metaValues();
    // Every guard is checked before any update runs, so no guard sees another edge's assignments.
    // A later edge's guards do see the locations already set for earlier ones.
    for (Transition e = transition; *e != nullptr; ++e) {
        const Edge& edge = **e;
        if (!edge.evaluateGuard(&s) || !edge.evaluateDiscreteGuard(&s))
            return StepFault{"$State_does_not_satisfy_guards_of_transition",
                             edge.discreteGuard()->position, std::string(edge.guardText())};
        s.setLocation(static_cast<uint32_t>(edge.process()->id), edge.target());
    }
    system.executeUpdates(&s, transition);
    uint64_t failed = 0;
    if (!invariantsHold(system, &s, s.getLocationCount(), &failed)) {
        const Location* location = s.getLocation(static_cast<uint32_t>(failed));
        // A location without an invariant expression of its own yields a default position.
        const SourcePosition where =
            location->invariant ? location->invariant->position : SourcePosition();
        // Only the meta variables are put back; the state keeps its new locations and updated
        // values, so a caller that needs the old state must have kept a copy.
        system.restoreMetaValues(meta);
        return StepFault{"$State_violates_invariant", where, location->invariantText};
    }
    return std::nullopt;
}

std::optional<SourcePosition> otherClockRate(DiscreteState& s)
{
    const size_t slots = s.getLocationCount();
    for (size_t p = 0; p < slots; ++p) {
        const Location* location = s.getLocation(static_cast<uint32_t>(p));
        if (location == nullptr) continue;
        for (const RateEntry& entry : location->rates) {
            const int32_t integral = entry.rate->evaluate(&s);
            // The evaluation above must come first, since a floating rate is read from the result
            // register it leaves behind. An integral 2 or a floating 0.5 is reported, 0 and 1 are
            // not.
            const double rate =
                entry.rate->floatResult ? s.resultRegister : static_cast<double>(integral);
            if (rate != 0.0 && rate != 1.0) return entry.position;
        }
    }
    return std::nullopt;
}

bool symbolicFormHolds(System& system, const ConcreteState& s)
{
    // The check runs on a symbolic state built from the concrete one, which is itself const here.
    CCSymbolicState check(s);
    const std::vector<double>& values = check.getClockValues().values;
    // The size test precedes the point test so that the zone never reads past the clock values.
    return system.checkInvariants(&check, nullptr, nullptr) &&
           values.size() >= check.federation.getDimension() &&
           check.federation.containsPoint(values.data(), check.federation.getDimension());
}

std::vector<GanttInterval> ganttIntervals(System& system, ConcreteState& s)
{
    std::vector<GanttInterval> intervals;
    const base::Pooled<SymbolicState> t(system.newSymbolicState());
    s.assignDiscreteTo(*t);
    // One bit per clock, rounded up to whole words: 32 clocks give 1 word, 33 give 2.
    const size_t words = (system.clocks.size() + 31) / 32;
    std::vector<uint32_t> bits(2 * words + 1, 0);
    const bool anyStopped = system.computeStoppedClocks(&s, bits.data());
    const uint32_t* stopped = anyStopped ? bits.data() : nullptr;
    const bool mayDelay = s.mayDelay(nullptr);
    const std::vector<double>& point = s.getClockValues().values;

    for (const GanttChart& chart : system.ganttCharts) {
        for (const auto& [condition, value] : chart.entries) {
            // When time cannot pass, the entry is judged on the concrete state itself and its
            // window is the single delay 0, closed at both ends.
            if (!mayDelay) {
                if (condition->evaluate(&s) != 0)
                    intervals.push_back({chart.number, value->evaluate(&s), {0, false, 0, false}});
                continue;
            }
            // Each entry gets its own clone, because the zones are read from it after the
            // condition has been evaluated on it; sharing one would let entries affect each other.
            const base::Pooled<SymbolicState> clone(t->clone());
            if (condition->evaluate(clone.get()) == 0) continue;
            const dbm::fed_t federation = clone->federation;
            const uint32_t dim = federation.getDimension();
            if (point.size() < dim) continue;
            // Each zone is handled alone, so one entry can yield several intervals, or none if no
            // zone gives both a minimum and a maximum delay from the point.
            for (const dbm::zone_t& zone : federation) {
                double minDelay, minExact, maxDelay, maxExact;
                bool minStrict = false, maxStrict = false;
                if (!zone.getMinDelay(point.data(), dim, &minDelay, &minExact, &minStrict, stopped))
                    continue;
                if (!zone.getMaxDelay(point.data(), dim, &maxDelay, &maxExact, &maxStrict, stopped))
                    continue;
                intervals.push_back({chart.number,
                                     value->evaluate(clone.get()),
                                     {minExact, minStrict, maxExact, maxStrict}});
            }
        }
    }
    return intervals;
}

} // namespace simulator
