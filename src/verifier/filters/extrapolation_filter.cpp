/*
 * Widens the zones of successors in place before they go down the pipeline. At init each filter
 * walks the model and prepares its constants, as lists by location id or, for the global filter,
 * as one set for the whole system. At put the local filters take the maximum over the state's
 * current locations and hand it to the zone library. Properties must arrive before init, and init
 * must run before the first put, because put only reads what init prepared.
 */
#include "verifier/filters/extrapolation_filter.h"

#include <algorithm>

#include "base/exceptions.h"
#include "dbm/scratch.h"
#include "dbm/zone.h"
#include "model/location.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"

namespace {

constexpr int32_t MINUS_INF = dbm::VALUE_MINUS_INF;
// The smallest value that still counts as a bound.
constexpr int32_t SMALLEST_BOUND = MINUS_INF + 1;
// Clock arrays on the stack up to this many clocks, on the heap beyond.
constexpr size_t INLINE_CLOCKS = 64;

// A clock without an entry reads as minus infinity, so a later std::max with another bound ignores
// it.
int32_t boundOf(const ExtrapolationInfo::BoundMap& bounds, uint32_t clock)
{
    const auto it = bounds.find(clock);
    return it == bounds.end() ? MINUS_INF : it->second;
}

// The query's bounds merged with a location's own.
ExtrapolationInfo mergedWith(const ExtrapolationInfo& query, const Location& location)
{
    ExtrapolationInfo merged;
    merged.merge(query);
    merged.merge(location.clockBounds);
    return merged;
}

void copyQueryBounds(ExtrapolationInfo& target, const ExtrapolationInfo* bounds)
{
    target = bounds != nullptr ? *bounds : ExtrapolationInfo();
}

uint32_t clockCountOf(const System* system)
{
    return system != nullptr ? static_cast<uint32_t>(system->clocks.size()) : 0;
}

// The dimension of the zones of the system's states.
uint32_t zoneDimension(const System* system) { return std::max<uint32_t>(1, clockCountOf(system)); }

System* requireSystem(const SystemRef& system, const char* filter)
{
    if (!system) throw Bug(std::string(filter) + " initialised without a system");
    return system.get();
}

void checkZones(const dbm::fed_t& federation, const System* system)
{
    if (federation.getDimension() != zoneDimension(system))
        throw Bug("Zone dimension does not match the system's clocks");
}

// The drift variant adds, to a federation that lets time run unbounded, the
// zone of the valuations above every constant.
void addDriftZone(dbm::fed_t& federation, const int32_t* bounds)
{
    if (!federation.isUnbounded()) return;
    dbm::zone_t zone(federation.getDimension());
    federation.lowerBoundZone(zone, bounds);
    federation.unionWithDBM(zone);
}

} // namespace

// ---- Active-clock reduction ---------------------------------------------------------------

void ActiveClockReductionFilter::setProperty(const pipeline::Property& property)
{
    if (property.take(pipeline::keys::SYSTEM, system)) {
        clockCount = clockCountOf(system.get());
    } else if (const ExtrapolationInfo* const* bounds =
                   property.get(pipeline::keys::EXPRESSION_INFO)) {
        copyQueryBounds(queryBounds, *bounds);
    }
}

void ActiveClockReductionFilter::init()
{
    System* s = requireSystem(system, "Active-clock reduction");
    activeClocks.assign(s->locations.size(), {});
    s->accept(*this);
}

void ActiveClockReductionFilter::visitLocation(Location* location)
{
    const size_t id = static_cast<size_t>(location->id);
    if (id >= activeClocks.size()) activeClocks.resize(id + 1);
    std::vector<uint32_t>& active = activeClocks[id];
    active.clear();
    const ExtrapolationInfo merged = mergedWith(queryBounds, *location);
    for (uint32_t i = 1; i < clockCount; ++i) {
        const int32_t bound =
            std::max(boundOf(merged.getLowerBounds(), i), boundOf(merged.getUpperBounds(), i));
        // Either kind of bound is enough: with no lower bound and an upper bound of 5 the maximum
        // is 5 and the clock is active. Zero and negative constants count too.
        if (bound >= SMALLEST_BOUND) active.push_back(i);
    }
    // A clock compared only through a difference may have no bound of its own, yet freeing it
    // would lose the relation the constraint reads, so both sides are recorded.
    for (const dbm::clockcons_t& c : merged.getDifferences()) {
        active.push_back(c.i);
        active.push_back(c.j);
    }
    // std::unique removes adjacent equals only, so the sort must come first: bounds on 1 and 3
    // with a difference between 3 and 2 give 1, 3, 3, 2 and end as 1, 2, 3.
    std::sort(active.begin(), active.end());
    active.erase(std::unique(active.begin(), active.end()), active.end());
}

void ActiveClockReductionFilter::checkDimension(const dbm::fed_t& federation) const
{
    checkZones(federation, system.get());
}

// Marks the union of the active clocks over the current locations, then frees what stayed
// unmarked. One process that still reads a clock is enough to keep it.
void ActiveClockReductionFilter::reduce(SymbolicState& state)
{
    dbm::fed_t& federation = state.federation;
    const uint32_t dim = federation.getDimension();
    dbm::ScratchArray<uint8_t, INLINE_CLOCKS> mark(dim);
    std::fill_n(mark.get(), dim, uint8_t{0});
    mark[0] = 1;
    const int32_t tau = SymbolicState::tauClock;
    if (tau >= 0 && static_cast<uint32_t>(tau) < dim) mark[static_cast<size_t>(tau)] = 1;
    const size_t processes = state.getStaticProcessCount();
    for (size_t p = 0; p < processes; ++p) {
        const Location* location = state.getLocation(static_cast<uint32_t>(p));
        if (location == nullptr) continue;
        const size_t id = static_cast<size_t>(location->id);
        // Going on without the list could free clocks this location still reads.
        if (id >= activeClocks.size()) throw Bug("Active clocks not recorded for a location");
        for (uint32_t clock : activeClocks[id]) {
            if (clock < dim) mark[clock] = 1;
        }
    }
    const uint32_t last = std::min(clockCount, dim);
    for (uint32_t i = 1; i < last; ++i) {
        if (!mark[i]) federation.freeClock(i);
    }
}

bool ActiveClockReductionFilter::put(Successor* successor)
{
    reduce(*successor->state);
    return sink->put(successor);
}

// ---- Global extrapolation -----------------------------------------------------------------

pipeline::Connectable* ExtrapolationFilter::create(const FilterConfiguration*)
{
    return new ExtrapolationFilter();
}

void ExtrapolationFilter::setProperty(const pipeline::Property& property)
{
    if (property.take(pipeline::keys::QUELP_DRIFT, drift)) return;
    ActiveClockReductionFilter::setProperty(property);
}

void ExtrapolationFilter::init()
{
    // The base goes first: it rejects a missing system before the pointer is used here, and it
    // fills the lists the reduction needs in put.
    ActiveClockReductionFilter::init();
    differenceConstraints.clear();
    maxBounds.clear();

    // Starts from the query's bounds and gathers the model's on top, so one array serves every
    // state: a clock with lower bound 3 in one place and upper bound 7 in another gets 7.
    ExtrapolationInfo collected(queryBounds);
    system->accept(collected);
    const uint32_t dim = zoneDimension(system.get());
    maxBounds.assign(dim, MINUS_INF);
    for (uint32_t i = 0; i < dim; ++i) {
        maxBounds[i] = std::max(boundOf(collected.getUpperBounds(), i),
                                boundOf(collected.getLowerBounds(), i));
    }
    differenceConstraints.assign(collected.getDifferences().begin(),
                                 collected.getDifferences().end());
}

void ExtrapolationFilter::extrapolate(const SymbolicState&, dbm::fed_t& federation)
{
    checkDimension(federation);
    // Before init the array is empty while a zone has at least dimension 1; the library takes a
    // bare pointer and would read past the end.
    if (maxBounds.size() != federation.getDimension())
        throw Bug("Extrapolation filter used before init");
    const dbm::clockcons_t* first = differenceConstraints.data();
    federation.extraMWithDiagonals(first, first + differenceConstraints.size(), maxBounds.data());
    // The time of a fastest trace ("#tau") stays exact from below, where the
    // trace's cost is read, and goes free above, as under lower and upper
    // bounds, where no guard bounds it from below: no guard reads it, and
    // kept exact its upper bound grows with every loop, so that no zone
    // includes another and the search never ends.
    const int32_t tau = SymbolicState::tauClock;
    if (tau > 0 && static_cast<uint32_t>(tau) < federation.getDimension())
        federation.freeUpperOf(static_cast<uint32_t>(tau));
    if (drift) addDriftZone(federation, maxBounds.data());
}

// Widens first; the base then frees inactive clocks and makes the single call to the sink.
bool ExtrapolationFilter::put(Successor* successor)
{
    SymbolicState* state = successor->state.get();
    extrapolate(*state, state->federation);
    return ActiveClockReductionFilter::put(successor);
}

// ---- Local extrapolation ------------------------------------------------------------------

namespace {

// The local extrapolations look at each clock's constants alone and could merge valuations that a
// difference constraint tells apart, so the search is refused at init instead of giving wrong
// answers.
[[noreturn]] void refuseDifferences()
{
    throw ModelFailure("$Local_extrapolation_is_used_with_diagonal_constraints");
}

} // namespace

pipeline::Connectable* LocalExtrapolationFilter::create(const FilterConfiguration*)
{
    return new LocalExtrapolationFilter();
}

void LocalExtrapolationFilter::setProperty(const pipeline::Property& property)
{
    using namespace pipeline::keys;
    if (property.take(SYSTEM, system)) {
        clockCount = std::max<uint32_t>(1, clockCountOf(system.get()));
    } else if (const ExtrapolationInfo* const* bounds = property.get(EXPRESSION_INFO)) {
        copyQueryBounds(queryBounds, *bounds);
    } else {
        property.take(QUELP_DRIFT, drift);
    }
}

void LocalExtrapolationFilter::init()
{
    System* s = requireSystem(system, "Local extrapolation");
    localBounds.assign(s->locations.size(), {});
    s->accept(*this);
}

void LocalExtrapolationFilter::visitLocation(Location* location)
{
    const ExtrapolationInfo merged = mergedWith(queryBounds, *location);
    if (!merged.getDifferences().empty()) refuseDifferences();
    const size_t id = static_cast<size_t>(location->id);
    if (id >= localBounds.size()) localBounds.resize(id + 1);
    std::vector<LocalBoundEntry>& list = localBounds[id];
    list.clear();
    for (uint32_t i = 0; i < clockCount; ++i) {
        const int32_t bound =
            std::max(boundOf(merged.getLowerBounds(), i), boundOf(merged.getUpperBounds(), i));
        // The reference clock is recorded only for a bound above 0, since extrapolate starts it at
        // 0 and takes maxima. For the others even 0 or a negative constant differs from having no
        // bound.
        if (i == 0 ? bound > 0 : bound >= SMALLEST_BOUND)
            list.push_back({static_cast<int32_t>(i), bound});
    }
}

void LocalExtrapolationFilter::extrapolate(const SymbolicState& state, dbm::fed_t& federation)
{
    checkZones(federation, system.get());
    const uint32_t dim = federation.getDimension();
    dbm::ScratchArray<int32_t, INLINE_CLOCKS> bounds(dim);
    bounds[0] = 0;
    // Clocks that no current location bounds keep minus infinity, which lets the extrapolation
    // drop what the zone knows about them.
    std::fill_n(bounds.get() + 1, dim - 1, MINUS_INF);
    const size_t processes = state.getStaticProcessCount();
    for (size_t p = 0; p < processes; ++p) {
        const Location* location = state.getLocation(static_cast<uint32_t>(p));
        if (location == nullptr) continue;
        const size_t id = static_cast<size_t>(location->id);
        if (id >= localBounds.size()) throw Bug("Local bounds not recorded for a location");
        for (const LocalBoundEntry& e : localBounds[id]) {
            // The largest constant wins: 5 from one process's location and 9 from another's give
            // 9, as a smaller value would blur a comparison the second can still make.
            if (static_cast<uint32_t>(e.clock) < dim)
                bounds[static_cast<size_t>(e.clock)] =
                    std::max(bounds[static_cast<size_t>(e.clock)], e.bound);
        }
    }
    federation.extraMPlus(bounds.get());
    if (drift) addDriftZone(federation, bounds.get());
}

bool LocalExtrapolationFilter::put(Successor* successor)
{
    SymbolicState* state = successor->state.get();
    extrapolate(*state, state->federation);
    return sink->put(successor);
}

// ---- Lower/upper local extrapolation ------------------------------------------------------

pipeline::Connectable* LULocalExtrapolationFilter::create(const FilterConfiguration*)
{
    return new LULocalExtrapolationFilter();
}

void LULocalExtrapolationFilter::setProperty(const pipeline::Property& property)
{
    using namespace pipeline::keys;
    if (property.take(SYSTEM, system)) {
        clockCount = clockCountOf(system.get());
        processCount = system ? static_cast<uint32_t>(system->processes.size()) : 0;
    } else if (const ExtrapolationInfo* const* bounds = property.get(EXPRESSION_INFO)) {
        copyQueryBounds(queryBounds, *bounds);
    } else {
        // The chain stops at the first key that matches. The LU switch acts on the bounds only in
        // init, so a later change needs a new init.
        property.take(EXTRAPOLATE_LU, extrapolateLU) || property.take(QUELP_DRIFT, drift);
    }
}

void LULocalExtrapolationFilter::init()
{
    System* s = requireSystem(system, "Local extrapolation");
    // Cached bounds were worked out from the old lists, so they must not survive. Resetting the
    // sizes to 0 makes lowerUpperOf rebuild its tables, as a zone's dimension is at least 1.
    memoFilled.clear();
    memoProcesses = 0;
    memoDimension = 0;
    localBounds.assign(s->locations.size(), {});
    s->accept(*this);
    if (extrapolateLU) return;
    const int32_t tau = SymbolicState::tauClock;
    for (std::vector<LUBoundEntry>& list : localBounds) {
        for (LUBoundEntry& e : list) {
            if (e.clock == tau) continue;
            // A clock with lower 3 and upper 8 gets 8 for both, which makes the LU operation act
            // as the maximal-constant one.
            e.lower = e.upper = std::max(e.lower, e.upper);
        }
    }
}

void LULocalExtrapolationFilter::visitLocation(Location* location)
{
    const ExtrapolationInfo merged = mergedWith(queryBounds, *location);
    if (!merged.getDifferences().empty()) refuseDifferences();
    const size_t id = static_cast<size_t>(location->id);
    if (id >= localBounds.size()) localBounds.resize(id + 1);
    std::vector<LUBoundEntry>& list = localBounds[id];
    list.clear();
    for (uint32_t i = 0; i < clockCount; ++i) {
        const int32_t lower = boundOf(merged.getLowerBounds(), i);
        const int32_t upper = boundOf(merged.getUpperBounds(), i);
        const int32_t bound = std::max(lower, upper);
        if (i == 0 ? bound > 0 : bound >= SMALLEST_BOUND)
            list.push_back({static_cast<int32_t>(i), lower, upper});
    }
}

void LULocalExtrapolationFilter::collectBounds(const SymbolicState& state, size_t processes,
                                               uint32_t dim, int32_t* lower, int32_t* upper) const
{
    lower[0] = upper[0] = 0;
    std::fill_n(lower + 1, dim - 1, MINUS_INF);
    std::fill_n(upper + 1, dim - 1, MINUS_INF);
    Location* const* locations = state.getLocationVector();
    for (size_t p = 0; p < processes; ++p) {
        const Location* location = locations[p];
        if (location == nullptr) continue;
        const size_t id = static_cast<size_t>(location->id);
        if (id >= localBounds.size()) throw Bug("Local bounds not recorded for a location");
        for (const LUBoundEntry& e : localBounds[id]) {
            const size_t c = static_cast<size_t>(e.clock);
            if (c >= dim) continue;
            // Lower and upper are merged apart: one location giving lower 4 and no upper, with
            // another giving 2 and 6, yields 4 and 6.
            lower[c] = std::max(lower[c], e.lower);
            upper[c] = std::max(upper[c], e.upper);
        }
    }
}

namespace {

// Slots of the bounds memo (a power of two).
constexpr size_t MEMO_SLOTS = 1024;

} // namespace

// Serves the bounds from a cache with one possible slot per location vector. The result points
// into memoBounds, dim lower entries followed by dim upper ones, and holds only until a later call
// refills that slot or rebuilds the tables, so callers must use it at once or copy it.
const int32_t* LULocalExtrapolationFilter::lowerUpperOf(const SymbolicState& state, uint32_t dim)
{
    const size_t processes = std::min<size_t>(processCount, state.getStaticProcessCount());
    if (processes != memoProcesses || dim != memoDimension) {
        memoProcesses = processes;
        memoDimension = dim;
        memoKeys.assign(MEMO_SLOTS * processes, nullptr);
        // Each slot takes 2 * dim entries: with dimension 4, slot 3 has its lower bounds at 24 to
        // 27 and its upper ones at 28 to 31.
        memoBounds.assign(MEMO_SLOTS * 2 * size_t{dim}, 0);
        memoFilled.assign(MEMO_SLOTS, 0);
    }
    Location* const* locations = state.getLocationVector();
    uint64_t hash = 0;
    for (size_t p = 0; p < processes; ++p)
        hash = (hash ^ reinterpret_cast<uintptr_t>(locations[p])) * 0x9e3779b97f4a7c15ULL;
    // The shift leaves the top 10 bits, 0 to 1023, which matches MEMO_SLOTS. With more slots the
    // shift must shrink too, or the extra ones stay unused.
    const size_t slot = static_cast<size_t>(hash >> 54) & (MEMO_SLOTS - 1);
    const Location** key = memoKeys.data() + slot * processes;
    int32_t* lower = memoBounds.data() + slot * 2 * size_t{dim};
    // Different vectors can share a slot, so the whole vector is compared and not just the hash;
    // on a mismatch the newcomer replaces the old entry.
    if (memoFilled[slot] == 0 || !std::equal(key, key + processes, locations)) {
        // Unmarked while it is rewritten: collectBounds can throw after overwriting part of the
        // bounds, and the old key would otherwise still match them.
        memoFilled[slot] = 0;
        collectBounds(state, processes, dim, lower, lower + dim);
        std::copy(locations, locations + processes, key);
        memoFilled[slot] = 1;
    }
    return lower;
}

void LULocalExtrapolationFilter::extrapolate(const SymbolicState& state, dbm::fed_t& federation)
{
    checkZones(federation, system.get());
    const uint32_t dim = federation.getDimension();
    const int32_t* lower = lowerUpperOf(state, dim);
    federation.extraLUPlus(lower, lower + dim);
    if (drift) addDriftZone(federation, lower + dim);
}

bool LULocalExtrapolationFilter::put(Successor* successor)
{
    SymbolicState* state = successor->state.get();
    extrapolate(*state, state->federation);
    return sink->put(successor);
}

pipeline::Connectable* WithinInvariantsExtrapolationFilter::create(const FilterConfiguration*)
{
    return new WithinInvariantsExtrapolationFilter();
}

void WithinInvariantsExtrapolationFilter::setProperty(const pipeline::Property& property)
{
    LULocalExtrapolationFilter::setProperty(property);
    // The base keeps its reference in a private member of the same name, which this class cannot
    // reach, so the property is read a second time into a plain pointer.
    property.take(pipeline::keys::SYSTEM, system);
}

bool WithinInvariantsExtrapolationFilter::put(Successor* successor)
{
    SymbolicState* state = successor->state.get();
    extrapolate(*state, state->federation);
    // Must follow the widening, which may have pushed the zone past the invariants. The check cuts
    // the state's zone in place, so the sink sees the reduced one; on false the sink is not
    // called.
    if (!system->checkInvariants(state, nullptr, nullptr)) return false;
    return sink->put(successor);
}
