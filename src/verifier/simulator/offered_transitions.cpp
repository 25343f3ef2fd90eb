#include "verifier/simulator/offered_transitions.h"

#include <algorithm>
#include <utility>

#include "base/exceptions.h"
#include "base/pooled.h"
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
#include "verifier/filters/priority_filter.h"
#include "verifier/filters/transition_filter.h"
#include "verifier/simulator/concrete_step.h"
#include "verifier/simulator/delay_windows.h"

namespace simulator {

namespace {

// The state's discrete part, its running dynamic instances included, with
// the initial zone and its clock values: what the transition filter scans.
SymbolicState* discreteView(const ConcreteState& s)
{
    auto* view = new CCSymbolicState(s);
    view->reserveDynamicProcesses(s.getDynamicProcessSlots());
    for (size_t p = s.getLocationCount() - s.getDynamicProcessSlots(); p < s.getLocationCount();
         ++p)
        view->setLocation(static_cast<uint32_t>(p), s.getLocation(static_cast<uint32_t>(p)));
    return view;
}

// Keeps the transitions a transition filter announces; the states stay with
// the filter's caller.
class TransitionRecorder : public pipeline::Sink<Successor> {
public:
    bool put(Successor* successor) override
    {
        if (successor != nullptr && !isEmptyTransition(successor->transition))
            transitions.push_back(TransitionTable::intern(successor->transition));
        return true;
    }

    std::vector<Transition> transitions;
};

// The transitions the relation's transition filter announces for the state,
// which it takes.
std::vector<Transition> announced(const FilterConfiguration& registry, System& system,
                                  base::Pooled<SymbolicState> state)
{
    pipeline::ConnectableCollection members;
    SuccessorRelation relation(registry, SuccessorRelation::Use::OFFERS, members);
    auto* recorder = new TransitionRecorder();
    members.add(recorder);
    relation.link(SuccessorRelation::TRANSITION, recorder);
    members.setProperty(pipeline::keys::SYSTEM(&system));
    SuccessorRelation::feed(members, relation.transition(), std::move(state));
    return recorder->transitions;
}

std::vector<const Edge*> sortedEdges(Transition transition)
{
    std::vector<const Edge*> edges;
    for (Transition e = transition; *e != nullptr; ++e) edges.push_back(*e);
    std::sort(edges.begin(), edges.end());
    return edges;
}

bool guardsHoldAt(const ConcreteState& s, Transition transition)
{
    // A copy: a concrete state moves a clock that misses a bound by a
    // rounding error onto it.
    ConcreteState copy(s);
    for (Transition e = transition; *e != nullptr; ++e)
        if (!(*e)->evaluateGuard(&copy)) return false;
    return true;
}

std::string channelName(int32_t c)
{
    if (c > 0 && static_cast<size_t>(c) <= ChannelTable::size()) return ChannelTable::get(c).name;
    return "number " + std::to_string(c);
}

// Whether the edges leave their processes' current locations, one per
// process, and form a synchronisation: one edge alone (internal, or a
// broadcast send), or a send with receivers on its channel (one receiver on
// a binary one). Empty when they do; otherwise what is wrong.
std::string synchronisationFault(System& system, const ConcreteState& s, Transition transition)
{
    if (system.syncMode == VORN::SyncMode::CSP) return "the state does not offer this transition";
    std::vector<int64_t> processes;
    int32_t channel = 0;
    size_t senders = 0, receivers = 0;
    const Edge* internal = nullptr;
    ConcreteState at(s);
    for (Transition e = transition; *e != nullptr; ++e) {
        const Edge& edge = **e;
        if (edge.process() == nullptr) return "the edge " + edgeName(edge) + " has no process";
        const int64_t p = edge.process()->id;
        const Location* current = p >= 0 && static_cast<size_t>(p) < s.getLocationCount()
                                      ? s.getLocation(static_cast<uint32_t>(p))
                                      : nullptr;
        if (current != edge.source())
            return "the edge " + edgeName(edge) + " does not leave the current location " +
                   (current != nullptr ? current->name : std::string("(none)")) + " of " +
                   processName(*edge.process(), p);
        if (std::find(processes.begin(), processes.end(), p) != processes.end())
            return "two edges of " + processName(*edge.process(), p);
        processes.push_back(p);
        const int32_t sync = edge.sync() ? edge.sync()->evaluate(&at) : 0;
        if (sync == 0) {
            internal = &edge;
            continue;
        }
        const int32_t c = sync < 0 ? -sync : sync;
        if (channel != 0 && c != channel)
            return "the edges synchronise on different channels, " + channelName(channel) +
                   " and " + channelName(c);
        channel = c;
        ++(sync > 0 ? senders : receivers);
    }
    if (internal != nullptr) {
        if (processes.size() == 1) return {};
        return "the edge " + edgeName(*internal) + " does not synchronise and is taken alone";
    }
    if (channel <= 0 || static_cast<size_t>(channel) > ChannelTable::size())
        return "no channel number " + std::to_string(channel);
    if (senders != 1)
        return std::to_string(senders) + " edges send on " + channelName(channel) +
               ", a synchronisation has one";
    if (ChannelTable::isBroadcast(channel) || receivers == 1) return {};
    return std::to_string(receivers) + " edges receive on the binary channel " +
           channelName(channel) + ", which takes one";
}

// Whether the edge's guard, its clock part included, holds at the state's
// clock values.
bool holdsAt(const ConcreteState& s, const Edge& edge)
{
    ConcreteState copy(s);
    return edge.evaluateDiscreteGuard(&copy) && edge.evaluateGuard(&copy);
}

// The broadcast channel the transition sends on, or 0.
int32_t broadcastSent(const ConcreteState& s, Transition transition)
{
    ConcreteState copy(s);
    GuardCollector at(&copy);
    for (Transition e = transition; *e != nullptr; ++e) {
        const int32_t sync = (*e)->sync() ? (*e)->sync()->evaluate(&at) : 0;
        if (sync > 0 && ChannelTable::isBroadcast(sync)) return sync;
    }
    return 0;
}

// The first edge of a process outside the transition that could receive its
// broadcast at the state's clock values: a broadcast takes every process
// that can receive it then. Null when there is none, or the transition is no
// broadcast.
const Edge* leftOutReceiver(System& system, const ConcreteState& s, Transition transition)
{
    const int32_t broadcast = broadcastSent(s, transition);
    if (broadcast == 0) return nullptr;
    std::vector<int64_t> participants;
    for (Transition e = transition; *e != nullptr; ++e) participants.push_back((*e)->process()->id);
    ConcreteState copy(s);
    GuardCollector at(&copy);
    for (size_t p = 0; p < s.getLocationCount(); ++p) {
        const Location* location = s.getLocation(static_cast<uint32_t>(p));
        const Process* process = system.getProcess(static_cast<int64_t>(p));
        if (location == nullptr || process == nullptr || location->index < 0 ||
            static_cast<size_t>(location->index) >= process->outgoing.size() ||
            std::find(participants.begin(), participants.end(), static_cast<int64_t>(p)) !=
                participants.end())
            continue;
        for (const EdgeRef& edge : process->outgoing[static_cast<size_t>(location->index)]) {
            if (edge->sync() && edge->sync()->evaluate(&at) == -broadcast && holdsAt(s, *edge))
                return edge.get();
        }
    }
    return nullptr;
}

// Why a synchronisation whose own guards hold is not one the state offers:
// a committed location that no participant is in, or a broadcast that
// leaves out a process that can receive it at the state's clock values.
// Empty when neither blocks it.
std::string blockedDetail(System& system, const ConcreteState& s, Transition chosen)
{
    if (s.hasCommittedLocation() && !leavesCommittedLocation(chosen))
        return "a process is in a committed location, and no edge of the transition leaves one";
    if (const Edge* receiver = leftOutReceiver(system, s, chosen))
        return "the broadcast on " + channelName(broadcastSent(s, chosen)) +
               " leaves out the edge " + edgeName(*receiver) + ", which can receive it";
    return {};
}

// The transition filter announces a broadcast with every receiver whose
// guard may hold somewhere in the zone; at the state's clock values only
// those whose guards hold take part. The announced transition with the
// others left out (in its own order), when the chosen edges are that part;
// null otherwise.
Transition receiversAt(const ConcreteState& s, Transition announced)
{
    if (broadcastSent(s, announced) == 0) return nullptr;
    std::vector<const Edge*> part;
    for (Transition e = announced; *e != nullptr; ++e) {
        ConcreteState copy(s);
        GuardCollector at(&copy);
        const int32_t sync = (*e)->sync() ? (*e)->sync()->evaluate(&at) : 0;
        if (sync > 0 || holdsAt(s, **e)) part.push_back(*e);
    }
    part.push_back(nullptr);
    return TransitionTable::intern(part.data());
}

// The announced broadcast whose edges hold the chosen ones, the edges of
// the others left out: the chosen broadcast with its edges in the
// announced order. Null when the chosen edges are no part of an announced
// broadcast.
Transition announcedPart(const std::vector<Transition>& enabled, const ConcreteState& s,
                         Transition chosen)
{
    if (broadcastSent(s, chosen) == 0) return nullptr;
    const std::vector<const Edge*> key = sortedEdges(chosen);
    for (Transition t : enabled) {
        std::vector<const Edge*> part;
        for (Transition e = t; *e != nullptr; ++e)
            if (std::binary_search(key.begin(), key.end(), *e)) part.push_back(*e);
        if (part.size() != key.size() || broadcastSent(s, t) == 0) continue;
        part.push_back(nullptr);
        return TransitionTable::intern(part.data());
    }
    return nullptr;
}

std::string transitionName(Transition transition)
{
    std::string name;
    for (Transition e = transition; *e != nullptr; ++e)
        name += (name.empty() ? "" : " with ") + edgeName(**e);
    return name;
}

} // namespace

std::vector<Transition> enabledTransitions(const FilterConfiguration& registry, System& system,
                                           const ConcreteState& s)
{
    if (hasDynamicTemplates(system)) {
        // The clock parts of the guards are left to the windows, as the
        // transition filter leaves them to the zone of a symbolic state.
        ConcreteState copy(s);
        GuardCollector at(&copy);
        TransitionFilter filter;
        filter.setProperty(pipeline::keys::SYSTEM(&system));
        filter.init();
        return filter.offered(s, at, s.hasCommittedLocation());
    }

    return announced(registry, system, base::pooled(discreteView(s)));
}

std::vector<Transition> announcedTransitions(const FilterConfiguration& registry, System& system,
                                             const SymbolicState& s)
{
    return announced(registry, system, base::pooled(s.clone()));
}

std::string refusal(const FilterConfiguration& registry, System& system, const ConcreteState& s,
                    Transition chosen)
{
    const std::vector<Transition> enabled = enabledTransitions(registry, system, s);
    const std::vector<const Edge*> key = sortedEdges(chosen);
    Transition found = nullptr;
    for (Transition t : enabled) {
        if (sortedEdges(t) == key) {
            found = t;
            break;
        }
    }
    if (found == nullptr) {
        const std::string fault = synchronisationFault(system, s, chosen);
        if (!fault.empty()) return fault;
        ConcreteState copy(s);
        GuardCollector at(&copy);
        bool ownGuardFails = false;
        for (Transition e = chosen; *e != nullptr && !ownGuardFails; ++e)
            ownGuardFails = !(*e)->evaluateDiscreteGuard(&at);
        if (ownGuardFails) return {};
        const std::string blocked = blockedDetail(system, s, chosen);
        if (!blocked.empty()) return blocked;
        // A broadcast without the receivers whose guards fail here is the
        // part of an announced one that the state offers.
        found = announcedPart(enabled, s, chosen);
        if (found == nullptr) return "the state does not offer this transition";
    }
    // Priorities rank the transitions of the symbolic engine; an instance's
    // synchronisation can only be evaluated on a concrete state.
    if (!system.hasPriorities || hasDynamicTemplates(system)) return {};
    const base::Pooled<SymbolicState> view(discreteView(s));
    for (Transition announced : enabled) {
        // What of an announced broadcast can be taken here: the receivers
        // whose guards hold, and only when no one else could receive.
        Transition t = announced;
        if (const Transition part = receiversAt(s, announced)) {
            if (leftOutReceiver(system, s, part) != nullptr) continue;
            t = part;
        }
        if (!transitionEquals(t, found) && PriorityFilter::higherPriority(view.get(), t, found) &&
            guardsHoldAt(s, t))
            return "the transition " + transitionName(t) + " has a higher priority and is enabled";
    }
    return {};
}

std::string edgeName(const Edge& edge)
{
    std::string name = edge.process() != nullptr ? edge.process()->name + ": " : std::string();
    name += edge.source() != nullptr ? edge.source()->name : "?";
    name += " -> ";
    name += edge.target() != nullptr ? edge.target()->name : "?";
    // Edges between the same locations (self-loops on different channels,
    // say) differ in their synchronisation alone.
    const std::string sync = edge.syncText();
    if (!sync.empty() && sync != "tau") name += " on " + sync;
    return name;
}

std::string processName(const Process& process, int64_t p)
{
    return "process " + std::to_string(p) + " " + process.name;
}

} // namespace simulator
