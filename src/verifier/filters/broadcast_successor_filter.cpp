#include "verifier/filters/broadcast_successor_filter.h"

#include "base/exceptions.h"
#include "base/pooled.h"
#include "model/channels.h"
#include "model/committed.h"
#include "model/clockexpr.h"
#include "model/edge.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "pipeline/keys.h"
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

// Whether some edge of b starts in a location none of a's edges starts in:
// b involves a process that does not take part in a.
bool involvesOthers(const BroadcastHelper& a, const BroadcastHelper& b)
{
    for (Transition edge = b.getEdges(); *edge != nullptr; ++edge) {
        bool inside = false;
        for (Transition mine = a.getEdges(); *mine != nullptr && !inside; ++mine)
            inside = (*mine)->source() == (*edge)->source();
        if (!inside) return true;
    }
    return false;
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

void SuccessorFilterBroadcast::setProperty(const char* key, const void* value)
{
    if (key == pipeline::keys::SYSTEM && value != nullptr)
        slotCount = static_cast<const System*>(value)->processes.size() + 1;
    SuccessorFilter::setProperty(key, value);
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

void SuccessorFilterBroadcast::reduce()
{
    // Only records of one sender edge are compared: they are the receiver
    // combinations of one broadcast, and a helper without process A must
    // lose the zone where another combination lets A receive. Records of
    // other senders say nothing about where this sender may fire alone.
    for (size_t i = 0; i < recordCount; ++i) {
        Record& mine = records[i];
        for (BroadcastHelperRef& helper : mine.helpers) {
            if (!helper) continue;
            BroadcastHelper& h = *helper;
            bool removed = false;
            for (size_t j = 0; j < recordCount && !removed; ++j) {
                const Record& other = records[j];
                if (j == i || other.channel != mine.channel || other.sender != mine.sender)
                    continue;
                for (const BroadcastHelperRef& g : other.helpers) {
                    if (!g || !involvesOthers(h, *g)) continue;
                    h.zone.subtract(g->zone);
                    if (h.zone.isEmpty()) {
                        removed = true;
                        break;
                    }
                    coalesce(h.zone);
                }
            }
            for (size_t j = 0; j < recordCount && !removed; ++j) {
                const Record& other = records[j];
                if (j == i || other.channel != mine.channel || other.sender != mine.sender)
                    continue;
                for (const BroadcastHelperRef& g : other.helpers) {
                    if (g && transitionEquals(h.getEdges(), g->getEdges()) &&
                        h.zone.isIncludedIn(g->zone)) {
                        removed = true;
                        break;
                    }
                }
            }
            if (removed) helper.reset();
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
                complete(&element);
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
