#include "verifier/simulator/delay_windows.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "base/exceptions.h"
#include "base/pooled.h"
#include "dbm/fed.h"
#include "model/channels.h"
#include "model/committed.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/keys.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"
#include "verifier/core/successor_relation.h"
#include "verifier/filters/transition_filter.h"
#include "verifier/simulator/concrete_step.h"
#include "verifier/simulator/offered_transitions.h"

namespace simulator {

namespace {

// The bits of the clocks stopped in the state's locations, as the
// federation's delay bounds read them; empty when none is.
std::vector<uint32_t> stoppedClockBits(System& system, ConcreteState& s)
{
    std::vector<uint32_t> bits(2 * ((system.clocks.size() + 31) / 32) + 1, 0);
    if (!system.computeStoppedClocks(&s, bits.data())) bits.clear();
    return bits;
}

// Makes one transition record per successor the model's successor filter
// completes: the enabling window from the source it recorded (its clocks
// narrowed to where the transition is taken, a broadcast to where exactly
// its receivers can receive), and the firing window from the target after
// time has passed in it as far as its invariants let it. Standing after the
// successor filter, it sees the transitions as the filter gives them: a
// broadcast whose receivers are guarded by clocks comes split into the
// receiver sets of the parts of the zone, each with its own window.
class WindowSink : public pipeline::Sink<Successor> {
public:
    WindowSink(System& system, const ConcreteState& concreteState,
               std::vector<TransitionRecord>& records)
        : concreteState(concreteState), records(records), recorded(system.newSymbolicState())
    {
        ConcreteState at(concreteState);
        stoppedBits = stoppedClockBits(system, at);
    }
    bool put(Successor* successor) override
    {
        const bool result = record(successor);
        // The windows try the step without taking it: the next one is tried
        // from the same meta values.
        recorded->getSystem()->takeBackStep();
        return result;
    }

    SymbolicState* recordedSource() noexcept { return recorded.get(); }

private:
    const ConcreteState& concreteState;
    std::vector<TransitionRecord>& records;
    // The successor filter copies each successor's source into it, with
    // the zone its guards leave.
    base::Pooled<SymbolicState> recorded;
    // The clocks stopped in the state's locations, which keep their values
    // while the delay before the transition passes; empty when none is.
    std::vector<uint32_t> stoppedBits;

    const uint32_t* stopped() const noexcept
    {
        return stoppedBits.empty() ? nullptr : stoppedBits.data();
    }
    bool record(Successor* successor);
};

bool WindowSink::record(Successor* successor)
{
    if (successor == nullptr) return true;
    const Transition transition = successor->transition;
    if (transition == nullptr || transition[0] == nullptr) return true;
    SymbolicState* target = successor->state.get();
    // A successor without its state has no window to give; it must never
    // cost the client its server, so it is the step's error.
    if (target == nullptr) throw ModelFailure("Successor sink received no state");

    const std::vector<double>& point = concreteState.getClockValues().values;
    const dbm::fed_t& guarded = recorded->federation;
    const uint32_t dim = guarded.getDimension();
    if (point.size() < dim || guarded.isEmpty()) return false;
    double minDelay, maxDelay, minExact, maxExact;
    bool minStrict = false, maxStrict = false;
    if (!guarded.getDelayBounds(point.data(), dim, &minDelay, &maxDelay, &minExact, &minStrict,
                                &maxExact, &maxStrict, stopped()))
        return false;
    TransitionRecord record{TransitionTable::intern(transition),
                            {minExact, minStrict, maxExact, maxStrict},
                            std::nullopt};

    // A target that runs a clock at a rate other than 0 or 1 is a state the
    // simulator does not show: the step into it is offered without a
    // firing window, as one into a target whose invariants fail.
    if (otherClockRate(*target)) {
        records.push_back(record);
        return true;
    }
    const base::Pooled<SymbolicState> source(recorded->clone());
    if (!target->hasUrgentOrCommitted(-1) && !target->hasEnabledUrgentSync(-1, nullptr))
        target->delay();
    System* system = source->getSystem();
    if (system->checkInvariants(target, nullptr, nullptr)) {
        dbm::fed_t back = target->federation;
        system->stepBack(source.get(), transition, back, nullptr);
        back.intersectWith(source->federation);
        double fMin, fMax, fMinExact, fMaxExact;
        bool fMinStrict = false, fMaxStrict = false;
        const bool found =
            !back.isEmpty() && back.getDelayBounds(point.data(), dim, &fMin, &fMax, &fMinExact,
                                                   &fMinStrict, &fMaxExact, &fMaxStrict, stopped());
        if (!found) {
            // No delay leads to the target.
        } else if (source->hasUrgentOrCommitted(-1) || source->hasEnabledUrgentSync(-1, nullptr)) {
            // Time may not pass: the transition is taken at once or not at all.
            if (fMinExact == 0 && !fMinStrict) record.firing = DelayWindow{0, false, 0, false};
        } else {
            record.firing = DelayWindow{fMinExact, fMinStrict, fMaxExact, fMaxStrict};
        }
    }
    records.push_back(record);
    return true;
}

// The records through the model's filters on the state's symbolic form.
std::vector<TransitionRecord> symbolicRecords(const FilterConfiguration& registry, System& system,
                                              ConcreteState& s)
{
    std::vector<TransitionRecord> records;
    pipeline::ConnectableCollection members;
    // The windows come from the zones the successor filter leaves, a
    // broadcast split by its receivers' guards.
    SuccessorRelation relation(registry, SuccessorRelation::Use::WINDOWS, members);
    auto* windows = new WindowSink(system, s, records);
    members.add(windows);
    relation.link(SuccessorRelation::TRANSITION, windows);

    members.setProperty(pipeline::keys::RECORD_SOURCE(windows->recordedSource()));
    members.setProperty(pipeline::keys::SYSTEM(&system));
    SuccessorRelation::feed(members, relation.transition(),
                            base::pooled<SymbolicState>(new CCSymbolicState(s)));
    return records;
}

// The clocks of a state that a delay moves: every clock but the reference
// clock and the stopped ones.
std::vector<uint8_t> movingClocks(System& system, ConcreteState& s)
{
    const size_t n = s.getClockValues().values.size();
    std::vector<uint8_t> moving(n, 1);
    if (n > 0) moving[0] = 0;
    const std::vector<uint32_t> bits = stoppedClockBits(system, s);
    const size_t bound = 32 * ((system.clocks.size() + 31) / 32);
    for (size_t c = 1; c < n && c < bound && !bits.empty(); ++c)
        if ((bits[c >> 5] >> (c & 31)) & 1) moving[c] = 0;
    return moving;
}

// The clocks a delay leaves where they are, as GuardCollector::held reads
// them.
std::vector<uint8_t> heldClocks(const std::vector<uint8_t>& moving)
{
    std::vector<uint8_t> held(moving.size());
    for (size_t c = 0; c < moving.size(); ++c) held[c] = moving[c] ? 0 : 1;
    return held;
}

// The state after the delay and the transition.
std::unique_ptr<ConcreteState> fired(System& system, const ConcreteState& s,
                                     const std::vector<uint8_t>& moving, double delay,
                                     Transition transition)
{
    std::unique_ptr<ConcreteState> t(new ConcreteState(s));
    std::vector<double>& values = t->getClockValues().values;
    for (size_t c = 0; c < values.size() && c < moving.size(); ++c)
        if (moving[c]) values[c] += delay;
    for (Transition e = transition; *e != nullptr; ++e)
        t->setLocation(static_cast<uint32_t>((*e)->process()->id), (*e)->target());
    system.executeUpdates(t.get(), transition);
    return t;
}

// The delays after which the edge's guard holds, read off the state's
// clock values, the held clocks keeping theirs; none when it never holds
// again.
std::optional<DelayWindow> guardWindow(const ConcreteState& s, const Edge& edge,
                                       const std::vector<uint8_t>& held)
{
    ConcreteState at(s);
    GuardCollector guards(&at);
    guards.held = &held;
    if (!edge.evaluateGuard(&guards)) return std::nullopt;
    const DelayWindow window = guards.window();
    if (window.empty()) return std::nullopt;
    return window;
}

bool contains(const DelayWindow& w, double d) noexcept
{
    if (d < w.low || (d == w.low && w.lowStrict)) return false;
    return w.high >= DBL_MAX || d < w.high || (d == w.high && !w.highStrict);
}

// A transition that is not cut into receiver sets, with the window where
// all its guards hold; none when they never hold again.
std::vector<std::pair<Transition, DelayWindow>>
wholeTransition(const ConcreteState& s, Transition announced, const std::vector<uint8_t>& held)
{
    std::vector<std::pair<Transition, DelayWindow>> sets;
    ConcreteState whole(s);
    GuardCollector guards(&whole);
    guards.held = &held;
    for (Transition e = announced; *e != nullptr; ++e)
        if (!(*e)->evaluateGuard(&guards)) return sets;
    if (!guards.window().empty()) sets.emplace_back(announced, guards.window());
    return sets;
}

// Per receiver of an announced broadcast: its own window, and the windows
// of every edge by which its process could receive.
struct ReceiverPart {
    const Edge* edge;
    std::optional<DelayWindow> own;
    std::vector<DelayWindow> process;
};

std::vector<ReceiverPart> receiverParts(const ConcreteState& s, Transition announced, int32_t sync,
                                        GuardCollector& at, const std::vector<uint8_t>& held)
{
    std::vector<ReceiverPart> parts;
    for (Transition e = announced + 1; *e != nullptr; ++e) {
        ReceiverPart part{*e, guardWindow(s, **e, held), {}};
        const Location* location = (*e)->source();
        const Process* process = (*e)->process();
        if (location != nullptr && process != nullptr && location->index >= 0 &&
            static_cast<size_t>(location->index) < process->outgoing.size()) {
            for (const EdgeRef& other : process->outgoing[static_cast<size_t>(location->index)]) {
                if (!other->sync() || other->sync()->evaluate(&at) != -sync ||
                    !other->evaluateDiscreteGuard(&at))
                    continue;
                if (const std::optional<DelayWindow> w = guardWindow(s, *other, held))
                    part.process.push_back(*w);
            }
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

// The delays at which the set of receivers can change: the ends of the
// sender's window and of the windows of the receiving processes (which
// include each receiver's own edge), sorted, each once, without infinity.
std::vector<double> changingDelays(const DelayWindow& sending,
                                   const std::vector<ReceiverPart>& parts)
{
    std::vector<double> ends{0.0, sending.low, sending.high};
    for (const ReceiverPart& part : parts) {
        for (const DelayWindow& w : part.process) {
            ends.push_back(w.low);
            ends.push_back(w.high);
        }
    }
    ends.erase(std::remove_if(ends.begin(), ends.end(), [](double d) { return d >= DBL_MAX; }),
               ends.end());
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    return ends;
}

// Between two ends, and at each, the same receivers are enabled
// throughout: each such stretch is judged at one delay of it.
std::vector<DelayWindow> stretchesBetween(const std::vector<double>& ends)
{
    std::vector<DelayWindow> stretches;
    for (size_t k = 0; k < ends.size(); ++k) {
        stretches.push_back({ends[k], false, ends[k], false});
        stretches.push_back({ends[k], true, k + 1 < ends.size() ? ends[k + 1] : DBL_MAX, true});
    }
    return stretches;
}

double sampleDelay(const DelayWindow& stretch)
{
    return stretch.low == stretch.high ? stretch.low
           : stretch.high >= DBL_MAX   ? stretch.low + 1
                                       : (stretch.low + stretch.high) / 2;
}

// The transition that is taken after delay d: the sender with every
// receiver enabled then; null when the sender is not, when a process left
// out could receive by another edge, or when the state is committed and no
// edge of the set leaves a committed location.
Transition receivingSetAt(Transition announced, const DelayWindow& sending,
                          const std::vector<ReceiverPart>& parts, bool committed, double d)
{
    if (!contains(sending, d)) return nullptr;
    std::vector<const Edge*> edges{announced[0]};
    bool consistent = true;
    for (const ReceiverPart& part : parts) {
        if (part.own && contains(*part.own, d)) {
            edges.push_back(part.edge);
            continue;
        }
        // Left out only where its process cannot receive at all;
        // another announced transition takes its other edge.
        for (const DelayWindow& w : part.process) consistent = consistent && !contains(w, d);
    }
    if (!consistent) return nullptr;
    edges.push_back(nullptr);
    if (committed && !leavesCommittedLocation(edges.data())) return nullptr;
    return TransitionTable::intern(edges.data());
}

// The transition filter announces a broadcast with every receiver whose
// discrete guard holds; which of them receive depends on the delay, since a
// process takes part exactly when one of its receiving edges is enabled at
// the send. The announced transition is cut into the receiver sets along
// the delays, each with the first stretch of delays in which it is the set
// that receives. Anything but a broadcast with receivers comes back as it
// is, with the window of its guards.
std::vector<std::pair<Transition, DelayWindow>> receiverSets(System& system, const ConcreteState& s,
                                                             Transition announced,
                                                             const std::vector<uint8_t>& held)
{
    std::vector<std::pair<Transition, DelayWindow>> sets;
    ConcreteState copy(s);
    GuardCollector at(&copy);
    const int32_t sync = announced[0]->sync() ? announced[0]->sync()->evaluate(&at) : 0;
    if (sync <= 0 || !ChannelTable::isBroadcast(sync) || announced[1] == nullptr)
        return wholeTransition(s, announced, held);
    const std::optional<DelayWindow> sending = guardWindow(s, *announced[0], held);
    if (!sending) return sets;
    const std::vector<ReceiverPart> parts = receiverParts(s, announced, sync, at, held);
    const bool committed = s.hasCommittedLocation();

    std::vector<std::pair<Transition, DelayWindow>> runs;
    Transition open = nullptr;
    for (const DelayWindow& stretch : stretchesBetween(changingDelays(*sending, parts))) {
        const Transition here =
            receivingSetAt(announced, *sending, parts, committed, sampleDelay(stretch));
        if (here != nullptr && here == open) {
            runs.back().second.high = stretch.high;
            runs.back().second.highStrict = stretch.highStrict;
        } else if (here != nullptr) {
            runs.emplace_back(here, stretch);
        }
        open = here;
    }
    // A set that receives on two separate stretches shows the first.
    for (const auto& run : runs) {
        const bool seen = std::any_of(sets.begin(), sets.end(),
                                      [&](const auto& set) { return set.first == run.first; });
        if (!seen) sets.push_back(run);
    }
    return sets;
}

// The records computed on the concrete state itself. The enabling window is
// where the guards hold; the firing window is the part of it where the
// target's invariants hold on arrival: the clocks that the transition
// leaves running move with the delay, the ones it sets do not.
std::vector<TransitionRecord> concreteRecords(const FilterConfiguration& registry, System& system,
                                              ConcreteState& s)
{
    std::vector<TransitionRecord> records;
    const std::vector<uint8_t> moving = movingClocks(system, s);
    const std::vector<uint8_t> stopped = heldClocks(moving);
    ConcreteState whole(s);
    fitToSystem(system, whole);
    const DelayWindow permitted = permittedDelay(system, whole);
    std::vector<std::pair<Transition, DelayWindow>> offered;
    for (Transition announced : enabledTransitions(registry, system, s)) {
        for (const auto& set : receiverSets(system, s, announced, stopped)) {
            // Two announced broadcasts that differ in a receiver's edge
            // leave the same set where that receiver takes no part.
            const bool seen = std::any_of(offered.begin(), offered.end(), [&](const auto& o) {
                return transitionEquals(o.first, set.first);
            });
            if (!seen) offered.push_back(set);
        }
    }
    for (const auto& [transition, enabling] : offered) {
        // Two targets one time unit apart tell which clocks moved with the
        // delay.
        const double origin = enabling.low;
        // Each try of the transition starts from the meta values of the
        // state; the invariants of its target see what its updates wrote.
        std::unique_ptr<ConcreteState> first;
        {
            const MetaValuesKept tried(system);
            first = fired(system, s, moving, origin, transition);
        }
        const MetaValuesKept tried(system);
        std::unique_ptr<ConcreteState> second = fired(system, s, moving, origin + 1, transition);
        const std::vector<double>& a = first->getClockValues().values;
        const std::vector<double>& b = second->getClockValues().values;
        std::vector<uint8_t> held(a.size(), 1);
        for (size_t c = 1; c < a.size() && c < b.size(); ++c)
            held[c] = std::fabs(b[c] - a[c] - 1.0) < 1e-9 ? 0 : 1;
        GuardCollector arrival(first.get());
        arrival.held = &held;
        DelayWindow firing{1, true, 0, false};
        // A target that runs a clock at a rate other than 0 or 1 is not
        // shown, so the step into it has no firing window.
        if (!otherClockRate(*first) &&
            invariantsHold(system, &arrival, first->getLocationCount(), nullptr)) {
            const double high =
                arrival.latestDelay >= DBL_MAX ? DBL_MAX : origin + arrival.latestDelay;
            const DelayWindow arriving{origin + arrival.earliestDelay, arrival.earliestStrict, high,
                                       arrival.latestStrict};
            // The transition is taken after the delay: the delay must be
            // one the source state permits too.
            firing = enabling.within(arriving).within(permitted);
        }
        records.push_back({transition, enabling,
                           firing.empty() ? std::nullopt : std::optional<DelayWindow>(firing)});
    }
    return records;
}

} // namespace

DelayWindow DelayWindow::within(const DelayWindow& other) const noexcept
{
    DelayWindow w = *this;
    if (other.low > w.low || (other.low == w.low && other.lowStrict)) {
        w.low = other.low;
        w.lowStrict = other.lowStrict;
    }
    if (other.high < w.high || (other.high == w.high && other.highStrict)) {
        w.high = other.high;
        w.highStrict = other.highStrict;
    }
    return w;
}

std::vector<TransitionRecord> transitionRecords(const FilterConfiguration& registry, System& system,
                                                ConcreteState& s)
{
    if (hasDynamicTemplates(system)) return concreteRecords(registry, system, s);
    return symbolicRecords(registry, system, s);
}

bool invariantsHold(System& system, PublicState* on, size_t slots, uint64_t* failed)
{
    if (!system.checkInvariants(on, nullptr, failed)) return false;
    for (size_t p = system.processes.size(); p < slots; ++p) {
        const Location* location = on->getLocation(static_cast<uint32_t>(p));
        if (location == nullptr || !location->invariant) continue;
        if (location->invariant->evaluate(on) == 0) {
            if (failed != nullptr) *failed = p;
            return false;
        }
    }
    return true;
}

DelayWindow permittedDelay(System& system, ConcreteState& s)
{
    // A bound on a clock stopped in the current locations never runs out.
    const std::vector<uint8_t> held = heldClocks(movingClocks(system, s));
    GuardCollector collector(&s);
    collector.held = &held;
    if (!invariantsHold(system, &collector, s.getLocationCount(), nullptr))
        throw StateOutsideInvariants();
    if (!s.mayDelay(nullptr)) return {0, false, 0, false};
    return {0, false, collector.latestDelay, collector.latestStrict};
}

bool GuardCollector::collect(uint32_t i, uint32_t j, bool strict, double c)
{
    const std::vector<double>& v = state->getClockValues().values;
    const double vi = i == 0 ? 0.0 : v[i];
    const double vj = j == 0 ? 0.0 : v[j];
    const auto moves = [this](uint32_t k) {
        return k != 0 && (held == nullptr || k >= held->size() || (*held)[k] == 0);
    };
    // x_i - x_j after a delay d is d0 + rate * d.
    const double d = vi - vj;
    const int rate = (moves(i) ? 1 : 0) - (moves(j) ? 1 : 0);
    if (rate >= 0) {
        if (d > c || (d == c && strict)) return false;
        if (rate > 0) {
            const double candidate = c - d;
            if (latestDelay > candidate) {
                latestDelay = candidate;
                latestStrict = strict;
            } else if (latestDelay == candidate && strict) {
                latestStrict = true;
            }
        }
    } else {
        const double candidate = d - c;
        if (earliestDelay < candidate) {
            earliestDelay = candidate;
            earliestStrict = strict;
        } else if (earliestDelay == candidate && strict) {
            earliestStrict = true;
        }
    }
    return true;
}

bool GuardCollector::windowOpen() const noexcept
{
    return earliestDelay < latestDelay ||
           (earliestDelay == latestDelay && !earliestStrict && !latestStrict);
}

bool GuardCollector::constrain(const dbm::clockcons_t* constraints, size_t count)
{
    for (size_t k = 0; k < count; ++k) {
        const dbm::clockcons_t& c = constraints[k];
        const bool strict = (c.value & 1) == 0;
        const double bound = static_cast<double>(static_cast<int32_t>(c.value) >> 1);
        if (!collect(c.i, c.j, strict, bound)) return false;
    }
    return windowOpen();
}

bool GuardCollector::tightenDouble(uint32_t i, uint32_t j, bool strict, double bound)
{
    if (!collect(i, j, strict, bound)) return false;
    return windowOpen();
}

} // namespace simulator
