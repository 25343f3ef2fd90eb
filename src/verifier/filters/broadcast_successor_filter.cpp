#include "verifier/filters/broadcast_successor_filter.h"

#include <algorithm>
#include <functional>

#include "base/exceptions.h"
#include "base/pooled.h"
#include "model/channels.h"
#include "model/committed.h"
#include "model/clockexpr.h"
#include "model/edge.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/keys.h"
#include "verifier/filters/transition_filter.h"

namespace {

void coalesce(dbm::fed_t& zone)
{
    if (zone.size() >= 2)
        dbm::fedblock_t::coalesceMembers(zone.mutableBlock(), zone.getDimension(), 0, 0);
}

int32_t syncOf(SymbolicState* state, const Edge* edge)
{
    return edge->sync() ? edge->sync()->evaluate(state) : 0;
}

} // namespace

BroadcastHelper::BroadcastHelper(const dbm::fed_t& zone, size_t capacity) : zone(zone)
{
    edges.reserve(capacity + 1);
    edges.push_back(nullptr);
}

void BroadcastHelper::append(const Edge* edge)
{
    edges.back() = edge;
    edges.push_back(nullptr);
    ++count;
}

pipeline::Connectable* SuccessorFilterBroadcast::create(const FilterConfiguration*)
{
    return new SuccessorFilterBroadcast();
}

SuccessorFilterBroadcast::~SuccessorFilterBroadcast() = default;

void SuccessorFilterBroadcast::setProperty(const pipeline::Property& property)
{
    if (System* const* s = property.get(pipeline::keys::SYSTEM); s != nullptr && *s != nullptr)
        slotCount = (*s)->processes.size() + 1;
    property.take(pipeline::keys::NO_SUCCESSOR, noSuccessor);
    SuccessorFilter::setProperty(property);
}

void SuccessorFilterBroadcast::cleanup() { forgetRecorded(); }

void SuccessorFilterBroadcast::forgetRecorded()
{
    for (size_t i = 0; i < recordCount; ++i) {
        Record& r = records[i];
        r.source.reset();
        r.helpers.clear();
    }
    recordCount = 0;
}

bool SuccessorFilterBroadcast::put(Successor* successor)
{
    if (successor == nullptr || isEmptyTransition(successor->transition)) return flush();
    if (successor->transition == nullptr)
        throw Bug("Successor filter given a state without transition");
    const int32_t sync = syncOf(successor->state.get(), successor->transition[0]);
    if (sync < 1 || !ChannelTable::isBroadcast(sync)) return SuccessorFilter::put(successor);
    return record(successor, sync);
}

bool SuccessorFilterBroadcast::record(Successor* successor, int32_t channel)
{
    SymbolicState* state = successor->state.get();
    const Transition transition = successor->transition;
    if (!transition[0]->evaluateGuard(state) ||
        (successor->condition && successor->condition->evaluate(state) == 0))
        return false;
    // The sender alone has nothing to split.
    if (transition[1] == nullptr) return complete(successor);

    if (recordCount == records.size()) records.emplace_back();
    Record& r = records[recordCount];
    r.helpers.clear();
    r.channel = channel;
    r.sender = transition[0];
    r.source.reset();
    try {
        BroadcastHelperRef first(new BroadcastHelper(state->federation, slotCount));
        first->append(transition[0]);
        first->condition = successor->condition;
        r.helpers.push_back(first);
        for (Transition edge = transition + 1; *edge != nullptr; ++edge) split(state, *edge, r);
    } catch (...) {
        r.helpers.clear();
        next.clear();
        throw;
    }
    r.source = std::move(successor->state);
    ++recordCount;
    return true;
}

// Replaces the record's helpers by what the next participant makes of them.
void SuccessorFilterBroadcast::split(SymbolicState* state, const Edge* edge, Record& target)
{
    next.clear();
    const bool receiving = syncOf(state, edge) < 1;
    // A guard without clock constraints holds on all of a zone or on none.
    const bool trivial = !edge->clockGuardFacts() || edge->clockGuardFacts()->trivial;
    bool trivialHolds = false;
    if (trivial) trivialHolds = edge->evaluateGuard(state);

    for (BroadcastHelperRef& helper : target.helpers) {
        BroadcastHelper& h = *helper;
        bool holds = trivialHolds;
        if (!trivial) {
            state->federation = h.zone;
            holds = edge->evaluateGuard(state) && !state->federation.isEmpty();
        }
        if (!receiving) {
            // A participant that must take part: the part where it cannot
            // is no successor.
            if (!holds) continue;
            if (!trivial) h.zone = state->federation;
            h.append(edge);
            next.push_back(helper);
            continue;
        }
        next.push_back(helper);
        if (!holds) continue; // r takes no part anywhere in h's zone
        if (trivial) {
            h.append(edge);
            continue;
        }
        dbm::fed_t guarded = state->federation;
        dbm::fed_t rest = h.zone;
        rest.subtract(guarded);
        if (rest.isEmpty()) {
            h.append(edge);
            h.zone = guarded;
            continue;
        }
        coalesce(rest);
        BroadcastHelperRef with(new BroadcastHelper(h));
        with->zone = guarded;
        with->append(edge);
        next.push_back(with);
        h.zone = rest;
        h.condition = conjoin(h.condition, edge->clockGuard()->negate());
    }
    target.helpers.swap(next);
    next.clear();
}

// The parts of one send are compared only where a comparison can change
// something: a part loses zone only to the parts that involve a process it
// leaves out, and goes whole only into a part with the same edges. The
// index finds both without looking at the other parts, visiting the first
// kind in the order of the parts, since a subtraction's result depends on
// the order in which the zones are taken away.
void SuccessorFilterBroadcast::indexSend(const std::vector<uint32_t>& send)
{
    SendIndex& x = index;
    x.slots.clear();
    x.processes.clear();
    for (uint32_t r : send) {
        const std::vector<BroadcastHelperRef>& helpers = records[r].helpers;
        for (uint32_t k = 0; k < helpers.size(); ++k) {
            x.slots.push_back({r, k});
            for (Transition e = helpers[k]->getEdges(); *e != nullptr; ++e)
                x.processes.push_back((*e)->source());
        }
    }
    std::sort(x.processes.begin(), x.processes.end());
    x.processes.erase(std::unique(x.processes.begin(), x.processes.end()), x.processes.end());

    const auto slotCount = static_cast<uint32_t>(x.slots.size());
    x.processStart.assign(1, 0);
    x.processOf.clear();
    x.holderStart.assign(x.processes.size() + 1, 0);
    x.byEdges.clear();
    for (uint32_t s = 0; s < slotCount; ++s) {
        uint64_t hash = 1469598103934665603ull;
        for (Transition e = helperAt(x.slots[s])->getEdges(); *e != nullptr; ++e) {
            const auto p = static_cast<uint32_t>(
                std::lower_bound(x.processes.begin(), x.processes.end(), (*e)->source()) -
                x.processes.begin());
            x.processOf.push_back(p);
            ++x.holderStart[p + 1];
            hash = (hash ^ reinterpret_cast<uintptr_t>(*e)) * 1099511628211ull;
        }
        x.processStart.push_back(static_cast<uint32_t>(x.processOf.size()));
        x.byEdges.emplace_back(hash, s);
    }
    for (size_t p = 0; p < x.processes.size(); ++p) x.holderStart[p + 1] += x.holderStart[p];
    x.holders.resize(x.processOf.size());
    std::vector<uint32_t>& fill = x.edgesAt; // borrowed until the edge order is made
    fill.assign(x.holderStart.begin(), x.holderStart.end() - 1);
    for (uint32_t s = 0; s < slotCount; ++s)
        for (uint32_t i = x.processStart[s]; i < x.processStart[s + 1]; ++i)
            x.holders[fill[x.processOf[i]]++] = s;

    std::sort(x.byEdges.begin(), x.byEdges.end());
    x.edgesAt.resize(slotCount);
    for (uint32_t i = 0; i < slotCount; ++i) x.edgesAt[x.byEdges[i].second] = i;
    x.present.assign(x.processes.size(), 0);
}

// Takes from the part at the slot the zones of the parts of the send's other
// records that involve a process it leaves out, in their order; true when
// nothing is left.
bool SuccessorFilterBroadcast::cutByOthers(uint32_t slot)
{
    SendIndex& x = index;
    const uint32_t own = x.slots[slot].record;
    BroadcastHelper& h = *helperAt(x.slots[slot]);
    for (uint32_t i = x.processStart[slot]; i < x.processStart[slot + 1]; ++i)
        x.present[x.processOf[i]] = 1;
    x.cursors.clear();
    for (uint32_t p = 0; p < x.processes.size(); ++p)
        if (!x.present[p] && x.holderStart[p] < x.holderStart[p + 1])
            x.cursors.emplace_back(p, x.holderStart[p]);
    for (uint32_t i = x.processStart[slot]; i < x.processStart[slot + 1]; ++i)
        x.present[x.processOf[i]] = 0;

    constexpr uint32_t NONE = UINT32_MAX;
    for (;;) {
        // The next part in order that holds one of the absent processes.
        uint32_t t = NONE;
        for (const auto& [p, at] : x.cursors)
            if (at < x.holderStart[p + 1]) t = std::min(t, x.holders[at]);
        if (t == NONE) return false;
        for (auto& [p, at] : x.cursors)
            if (at < x.holderStart[p + 1] && x.holders[at] == t) ++at;
        if (x.slots[t].record == own) continue;
        const BroadcastHelperRef& g = helperAt(x.slots[t]);
        if (!g) continue;
        h.zone.subtract(g->zone);
        if (h.zone.isEmpty()) return true;
        coalesce(h.zone);
    }
}

// Whether a part of another record of the send with the same edges holds the
// part at the slot whole.
bool SuccessorFilterBroadcast::heldByTwin(uint32_t slot)
{
    SendIndex& x = index;
    const BroadcastHelper& h = *helperAt(x.slots[slot]);
    const uint32_t at = x.edgesAt[slot];
    const uint64_t hash = x.byEdges[at].first;
    auto holds = [&](uint32_t i) {
        const Slot& other = x.slots[x.byEdges[i].second];
        if (other.record == x.slots[slot].record) return false;
        const BroadcastHelperRef& g = helperAt(other);
        return g && transitionEquals(h.getEdges(), g->getEdges()) && h.zone.isIncludedIn(g->zone);
    };
    for (uint32_t i = at; i-- > 0 && x.byEdges[i].first == hash;)
        if (holds(i)) return true;
    for (uint32_t i = at + 1; i < x.byEdges.size() && x.byEdges[i].first == hash; ++i)
        if (holds(i)) return true;
    return false;
}

void SuccessorFilterBroadcast::reduce()
{
    // Only records of one sender edge are compared: they are the receiver
    // combinations of one broadcast, and a part without process A must lose
    // the zone where another combination lets A receive. Records of other
    // senders say nothing about where this sender may fire alone.
    sendOrder.resize(recordCount);
    for (uint32_t i = 0; i < recordCount; ++i) sendOrder[i] = i;
    // Each send's records stay in their order: it decides the subtractions.
    std::sort(sendOrder.begin(), sendOrder.end(), [&](uint32_t a, uint32_t b) {
        const Record& x = records[a];
        const Record& y = records[b];
        if (x.channel != y.channel) return x.channel < y.channel;
        if (x.sender != y.sender) return std::less<const Edge*>()(x.sender, y.sender);
        return a < b;
    });
    std::vector<uint32_t>& send = sendRecords;
    for (size_t first = 0; first < sendOrder.size();) {
        const Record& r = records[sendOrder[first]];
        send.clear();
        size_t end = first;
        for (; end < sendOrder.size(); ++end) {
            const Record& o = records[sendOrder[end]];
            if (o.channel != r.channel || o.sender != r.sender) break;
            send.push_back(sendOrder[end]);
        }
        first = end;
        if (send.size() < 2) continue;
        indexSend(send);
        for (uint32_t s = 0; s < index.slots.size(); ++s) {
            BroadcastHelperRef& helper = helperAt(index.slots[s]);
            if (!helper) continue;
            if (cutByOthers(s) || heldByTwin(s)) helper.reset();
        }
    }
}

bool SuccessorFilterBroadcast::flush()
{
    try {
        if (recordCount >= 2) reduce();
        for (size_t i = 0; i < recordCount; ++i) {
            Record& r = records[i];
            // The transition filter let the broadcast through a committed
            // state for its committed receivers; a part of the zone in which
            // none of them receives is a step that state does not allow.
            if (r.source->hasCommitted(-1)) {
                for (BroadcastHelperRef& h : r.helpers)
                    if (h && !leavesCommittedLocation(h->getEdges())) h.reset();
            }
            size_t last = r.helpers.size();
            while (last > 0 && !r.helpers[last - 1]) --last;
            for (size_t k = 0; k < last; ++k) {
                const BroadcastHelperRef& h = r.helpers[k];
                if (!h) continue;
                // The last part takes the source state itself.
                Successor element{k + 1 < last ? base::pooled(r.source->copyDiscrete())
                                               : std::move(r.source),
                                  TransitionTable::intern(h->getEdges()), h->condition};
                element.state->federation = h->zone;
                if (!complete(&element) && noSuccessor != nullptr) {
                    Successor none{nullptr, element.transition, h->condition};
                    noSuccessor->put(&none);
                }
            }
            r.source.reset(); // whatever no part took
            r.helpers.clear();
        }
    } catch (...) {
        forgetRecorded();
        throw;
    }
    recordCount = 0;
    return false;
}
