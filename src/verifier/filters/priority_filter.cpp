#include "verifier/filters/priority_filter.h"

#include <algorithm>

#include "base/exceptions.h"
#include "base/pooled.h"
#include "model/channels.h"
#include "model/clockexpr.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/keys.h"

namespace {

const Process* processOf(const System* system, const Edge* edge)
{
    if (edge->process() != nullptr) return edge->process();
    if (edge->source() == nullptr || system == nullptr) return nullptr;
    return system->getProcess(edge->source()->process);
}

int32_t syncOf(SymbolicState* state, const Edge* edge)
{
    return edge->sync() ? edge->sync()->evaluate(state) : 0;
}

uint32_t magnitude(int32_t value)
{
    return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

bool isBroadcastChannel(uint32_t channel)
{
    return channel >= 1 && channel <= ChannelTable::size() &&
           ChannelTable::isBroadcast(static_cast<int32_t>(channel));
}

// Bit (a, b) of the channel priority matrix; channels outside the matrix
// (a model with process priorities only has none) are not ordered.
bool channelOver(const System* system, uint32_t a, uint32_t b)
{
    const std::vector<bool>& matrix = system->priorities;
    const size_t side = ChannelTable::size() + 1;
    if (matrix.size() != side * side || a >= side || b >= side) return false;
    return matrix[static_cast<size_t>(a) * side + b];
}

// Whether a's channel and process priority rank above b's: the channel
// matrix first, then the priorities.
template <class T>
bool outranks(const System* system, const T& a, const T& b)
{
    if (channelOver(system, a.channel, b.channel)) return true;
    if (channelOver(system, b.channel, a.channel)) return false;
    return a.priority > b.priority;
}

// The larger process priority of the participants as an unsigned number; a
// broadcast counts its sender alone.
uint32_t priorityOf(const System* system, Transition transition, bool broadcast)
{
    uint32_t best = 0;
    for (Transition edge = transition; *edge != nullptr; ++edge) {
        const Process* process = processOf(system, *edge);
        if (process != nullptr) best = std::max(best, static_cast<uint32_t>(process->priority));
        if (broadcast) break;
    }
    return best;
}

} // namespace

pipeline::Connectable* PriorityFilter::create(const FilterConfiguration*)
{
    return new PriorityFilter();
}

PriorityFilter::PriorityFilter() { pending.reserve(64); }

PriorityFilter::~PriorityFilter() = default;

void PriorityFilter::setProperty(const pipeline::Property& property)
{
    System* const* system = property.get(pipeline::keys::SYSTEM);
    if (system == nullptr) return;
    if (*system != nullptr) partialOrder = !(*system)->priorityOrderTotal;
    levels.clear();
    levelsOf = nullptr;
    channelKeys.clear();
    channelKeysOf = nullptr;
}

void PriorityFilter::cleanup()
{
    pending.clear();
    restrictions.clear();
}

bool PriorityFilter::higherPriority(SymbolicState* state, Transition a, Transition b)
{
    if (transitionEquals(a, b)) return false;
    const System* system = state->getSystem();
    const int32_t syncA = syncOf(state, a[0]);
    const int32_t syncB = syncOf(state, b[0]);
    const uint32_t ca = magnitude(syncA);
    const uint32_t cb = magnitude(syncB);
    if (channelOver(system, ca, cb)) return true;
    if (channelOver(system, cb, ca)) return false;
    return priorityOf(system, a, isBroadcastChannel(ca)) >
           priorityOf(system, b, isBroadcastChannel(cb));
}

bool PriorityFilter::dominates(const System* system, const Pending& a, const Pending& b) const
{
    // Interned: equal transitions are the same pointer.
    return a.transition != b.transition && outranks(system, a, b);
}

bool PriorityFilter::groupDominates(const System* system, const Group& a, const Group& b) const
{
    return outranks(system, a, b);
}

bool PriorityFilter::put(Successor* successor)
{
    if (successor == nullptr) throw Bug("Priority filter given the end-of-batch element");
    if (successor->transition == nullptr)
        throw Bug("Priority filter given a state without transition");
    SymbolicState* state = successor->state.get();
    if (!isEmptyTransition(successor->transition)) {
        const Transition transition = TransitionTable::intern(successor->transition);
        const int32_t sync = syncOf(state, transition[0]);
        const uint32_t channel = magnitude(sync);
        const bool broadcast = isBroadcastChannel(channel);
        pending.push_back(Pending{transition, channel,
                                  priorityOf(state->getSystem(), transition, broadcast),
                                  sync > 0 && broadcast, 0, 0});
        return true;
    }

    // End of the source state's transitions: the state is ours now.
    base::Pooled<SymbolicState> owned = std::move(successor->state);
    try {
        const bool clocks = state->federation.getDimension() > 1;
        if (!partialOrder) {
            sortByRank(state->getSystem());
            if (clocks)
                emitByLevels(owned);
            else
                emitTopLevel(owned);
        } else if (clocks) {
            emitRestricted(owned);
        } else {
            emitUndominated(owned);
        }
    } catch (...) {
        pending.clear();
        restrictions.clear();
        throw;
    }
    pending.clear();
    restrictions.clear();
    owned.reset();
    sink->put(nullptr);
    return true;
}

void PriorityFilter::computeLevels(const System* system)
{
    // In a total order the channels form ranked levels, and a channel of a
    // higher level has priority over strictly more channels than one of a
    // lower level, while channels of one level dominate the same ones: the
    // count is the level.
    const size_t side = ChannelTable::size() + 1;
    levels.assign(side, 0);
    if (system->priorities.size() == side * side) {
        for (size_t a = 0; a < side; ++a) {
            uint32_t count = 0;
            for (size_t b = 0; b < side; ++b) count += system->priorities[a * side + b] ? 1 : 0;
            levels[a] = count;
        }
    }
    levelsOf = system;
}

void PriorityFilter::sortByRank(const System* system)
{
    if (pending.size() < 2) return;
    if (levelsOf != system || levels.size() != ChannelTable::size() + 1) computeLevels(system);
    for (Pending& p : pending) {
        const uint64_t level = p.channel < levels.size() ? levels[p.channel] : 0;
        p.rank = level << 32 | p.priority;
    }
    // Highest rank first; ties keep their arrival order. Batches are small,
    // so insertion sort (stable, allocation-free) serves all but large ones.
    auto higher = [](const Pending& a, const Pending& b) { return a.rank > b.rank; };
    if (pending.size() <= 32) {
        for (size_t i = 1; i < pending.size(); ++i) {
            const Pending p = pending[i];
            size_t j = i;
            for (; j > 0 && higher(p, pending[j - 1]); --j) pending[j] = pending[j - 1];
            pending[j] = p;
        }
    } else {
        std::stable_sort(pending.begin(), pending.end(), higher);
    }
}

void PriorityFilter::computeChannelKeys(const System* system)
{
    const size_t side = ChannelTable::size() + 1;
    channelKeys.assign(side, static_cast<uint32_t>(side));
    if (system->priorities.size() == side * side) {
        std::vector<bool> ordered(side, false);
        for (size_t a = 0; a < side; ++a) {
            for (size_t b = 0; b < side; ++b) {
                if (system->priorities[a * side + b]) ordered[a] = ordered[b] = true;
            }
        }
        for (size_t c = 0; c < side; ++c) {
            if (ordered[c]) channelKeys[c] = static_cast<uint32_t>(c);
        }
    }
    channelKeysOf = system;
}

bool PriorityFilter::groupPending(const System* system)
{
    const size_t side = ChannelTable::size() + 1;
    if (channelKeysOf != system || channelKeys.size() != side) computeChannelKeys(system);
    groups.clear();
    groupIndex.clear();
    for (Pending& p : pending) {
        const uint32_t channel =
            p.channel < channelKeys.size() ? channelKeys[p.channel] : static_cast<uint32_t>(side);
        const uint64_t key = uint64_t{channel} << 32 | p.priority;
        const auto [at, added] = groupIndex.try_emplace(key, static_cast<uint32_t>(groups.size()));
        if (added) groups.push_back(Group{channel, p.priority, NO_RESTRICTION});
        p.group = at->second;
    }
    // Transitions of one group never dominate each other, unless the group
    // dominates itself.
    for (const Group& g : groups) {
        if (groupDominates(system, g, g)) return false;
    }
    return true;
}

uint32_t PriorityFilter::restrictionOf(const System* system, size_t group)
{
    const size_t words = (groups.size() + 63) / 64;
    std::vector<uint64_t> dominating(words, 0);
    bool any = false;
    for (size_t d = 0; d < groups.size(); ++d) {
        if (!groupDominates(system, groups[d], groups[group])) continue;
        dominating[d >> 6] |= uint64_t{1} << (d & 63);
        any = true;
    }
    if (!any) return NO_RESTRICTION;
    // Groups that the same groups dominate share the restriction.
    for (size_t r = 0; r < restrictions.size(); ++r) {
        if (restrictions[r].dominating == dominating) return static_cast<uint32_t>(r);
    }
    restrictions.emplace_back();
    restrictions.back().dominating = std::move(dominating);
    return static_cast<uint32_t>(restrictions.size() - 1);
}

ExpressionRef PriorityFilter::disablingCondition(const Pending& t)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(t.transition) | (t.broadcastSend ? 1 : 0);
    auto found = conditions.find(key);
    if (found != conditions.end()) return found->second;
    // An edge without a guard is enabled everywhere: its negation is false
    // and adds nothing to the disjunction.
    ChainFold fold(&disjoin);
    for (Transition edge = t.transition; *edge != nullptr; ++edge) {
        if (const ExpressionRef guard = (*edge)->clockGuard()) fold.add(guard->negate());
        if (t.broadcastSend) break;
    }
    ExpressionRef result = fold.take();
    if (!result) result = ExpressionRef(new Constant(0));
    conditions.emplace(key, result);
    return result;
}

void PriorityFilter::emit(base::Pooled<SymbolicState> state, Transition transition,
                          const ExpressionRef& condition)
{
    Successor element{std::move(state), transition, condition};
    sink->put(&element);
}

void PriorityFilter::emitTopLevel(base::Pooled<SymbolicState>& owned)
{
    // The first transition and those after it that it does not dominate;
    // the marker's state goes to the last of them.
    if (pending.empty()) return;
    const System* system = owned->getSystem();
    size_t end = 1;
    while (end < pending.size() && !dominates(system, pending[0], pending[end])) ++end;
    for (size_t i = 0; i + 1 < end; ++i)
        emit(base::pooled(owned->clone()), pending[i].transition, {});
    emit(std::move(owned), pending[end - 1].transition, {});
}

void PriorityFilter::emitByLevels(base::Pooled<SymbolicState>& owned)
{
    SymbolicState* state = owned.get();
    const System* system = state->getSystem();
    Conjunction above;      // all higher levels disabled
    ExpressionRef aboveNow; // what the elements of this level carry
    size_t i = 0;
    while (i < pending.size()) {
        const Pending& first = pending[i];
        Conjunction level; // every transition of this level disabled
        for (; i < pending.size() && !dominates(system, first, pending[i]); ++i) {
            level.add(disablingCondition(pending[i]));
            emit(base::pooled(state->clone()), pending[i].transition, aboveNow);
        }
        if (i == pending.size()) break;
        const ExpressionRef finished = level.take();
        aboveNow.reset(); // so that the conjunction may grow in place
        above.add(finished);
        aboveNow = above.current();
        // Restricts the source zone to where no transition of the finished
        // level is enabled; what is left is where lower levels may fire.
        if (finished->evaluate(state) == 0) break;
    }
}

void PriorityFilter::emitUndominated(base::Pooled<SymbolicState>& owned)
{
    const System* system = owned->getSystem();
    scratch.clear();
    if (groupPending(system)) {
        std::vector<bool> kept(groups.size(), true);
        for (size_t g = 0; g < groups.size(); ++g) {
            for (size_t d = 0; d < groups.size() && kept[g]; ++d)
                kept[g] = !groupDominates(system, groups[d], groups[g]);
        }
        for (size_t t = 0; t < pending.size(); ++t) {
            if (kept[pending[t].group]) scratch.push_back(static_cast<uint32_t>(t));
        }
    } else {
        for (size_t t = 0; t < pending.size(); ++t) {
            bool kept = true;
            for (size_t q = 0; q < pending.size() && kept; ++q)
                kept = !dominates(system, pending[q], pending[t]);
            if (kept) scratch.push_back(static_cast<uint32_t>(t));
        }
    }
    if (scratch.empty()) return;
    for (size_t k = 0; k + 1 < scratch.size(); ++k)
        emit(base::pooled(owned->clone()), pending[scratch[k]].transition, {});
    emit(std::move(owned), pending[scratch.back()].transition, {});
}

void PriorityFilter::emitRestricted(base::Pooled<SymbolicState>& owned)
{
    const System* system = owned->getSystem();
    if (!groupPending(system)) {
        emitRestrictedPairwise(owned);
        return;
    }
    restrictions.clear();
    for (size_t g = 0; g < groups.size(); ++g) groups[g].restriction = restrictionOf(system, g);
    for (size_t i = 0; i < pending.size(); ++i) {
        const uint32_t r = groups[pending[i].group].restriction;
        if (r != NO_RESTRICTION) restrictions[r].last = i;
    }
    // In arrival order, as a transition at a time would: a transition that
    // no other dominates fires from the whole source, the others from the
    // part where every transition that dominates them is disabled. That
    // part is the same for every transition of groups the same groups
    // dominate, and is found at the first of them.
    for (size_t i = 0; i < pending.size(); ++i) {
        const Pending& t = pending[i];
        const uint32_t r = groups[t.group].restriction;
        if (r == NO_RESTRICTION) {
            emit(base::pooled(owned->clone()), t.transition, {});
            continue;
        }
        Restriction& k = restrictions[r];
        if (!k.evaluated) {
            Conjunction dominating; // every dominating transition disabled
            for (const Pending& q : pending) {
                if ((k.dominating[q.group >> 6] >> (q.group & 63)) & 1)
                    dominating.add(disablingCondition(q));
            }
            k.condition = dominating.take();
            k.state = base::pooled(owned->clone());
            k.enabled = k.condition->evaluate(k.state.get()) != 0;
            k.evaluated = true;
            if (!k.enabled) k.state.reset();
        }
        if (!k.enabled) continue;
        if (i == k.last)
            emit(std::move(k.state), t.transition, k.condition);
        else
            emit(base::pooled(k.state->clone()), t.transition, k.condition);
    }
}

void PriorityFilter::emitRestrictedPairwise(base::Pooled<SymbolicState>& owned)
{
    const System* system = owned->getSystem();
    for (const Pending& t : pending) {
        Conjunction conjunction; // every dominating transition disabled
        for (const Pending& q : pending) {
            if (dominates(system, q, t)) conjunction.add(disablingCondition(q));
        }
        const ExpressionRef dominating = conjunction.take();
        base::Pooled<SymbolicState> copy(owned->clone());
        if (!dominating) {
            emit(std::move(copy), t.transition, {});
            continue;
        }
        if (dominating->evaluate(copy.get()) != 0) emit(std::move(copy), t.transition, dominating);
    }
}
