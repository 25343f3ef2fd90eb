/*
 * Builds, copies, compares and prints the discrete part of a state, and answers the urgency
 * questions that decide whether time may pass. The location vector is a raw array owned by one
 * state: static processes come first, dynamic slots follow, and null marks an entry without a
 * location. Copy construction takes the whole shape over, while assign and equals deal with the
 * static entries and leave the dynamic slots out. The urgency tests read locations through that
 * vector and share isSelected for the choice by group or mask. Printing is handed to the System,
 * so a state without one prints nothing.
 */
#include "model/state.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>

#include "base/exceptions.h"
#include "model/channels.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/system.h"

namespace {

// The location vector is resized in place, so it lives in malloc storage.
Location** allocateLocations(size_t count)
{
    // Zeroed storage makes every entry start as a null location. A count of 0 still asks for one
    // entry, because calloc may return null for an empty request and that would look like running
    // out of memory.
    void* p = std::calloc(count == 0 ? 1 : count, sizeof(Location*));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<Location**>(p);
}

} // namespace

DiscreteState::DiscreteState(System* system, size_t staticProcesses, size_t dynamicProcesses,
                             size_t intSlots, size_t metaSlots, size_t fpSlots)
    : system(system),
      locationVector(allocateLocations(staticProcesses + dynamicProcesses)),
      staticProcessCount(staticProcesses),
      dynamicProcessSlots(dynamicProcesses)
{
    // The destructor does not run for an object whose constructor throws. The vectors clean up
    // after themselves, but the raw location array has to be freed here before the exception goes
    // on.
    try {
        intValues.assign(intSlots, 0);
        metaValues.assign(metaSlots, 0);
        fpValues.assign(fpSlots, 0.0);
    } catch (...) {
        std::free(locationVector);
        throw;
    }
}

DiscreteState::DiscreteState(const DiscreteState& other)
    : PublicState(other),
      system(other.system),
      locationVector(allocateLocations(other.getLocationCount())),
      staticProcessCount(other.staticProcessCount),
      dynamicProcessSlots(other.dynamicProcessSlots)
{
    // Dynamic slots are copied as well, unlike in assign: the array was just allocated with the
    // other state's full count.
    std::memcpy(locationVector, other.locationVector, getLocationCount() * sizeof(Location*));
    try {
        intValues = other.intValues;
        metaValues = other.metaValues;
        fpValues = other.fpValues;
    } catch (...) {
        std::free(locationVector);
        throw;
    }
}

DiscreteState::~DiscreteState() { std::free(locationVector); }

bool DiscreteState::growLocations(size_t n)
{
    if (n == 0) return true;
    const size_t total = getLocationCount();
    // Dividing first keeps the byte count in the realloc call from wrapping around to a small
    // number.
    if (n > SIZE_MAX / sizeof(Location*) - total) throw Bug("Unable to reallocate Location Vector");
    // The result stays in p until it is checked. A failed realloc leaves the old block valid, so
    // the state still owns it and its slot count still matches.
    void* p = std::realloc(locationVector, (total + n) * sizeof(Location*));
    if (p == nullptr) throw Bug("Unable to reallocate Location Vector");
    locationVector = static_cast<Location**>(p);
    // realloc leaves the added tail uninitialised, and readers take any non-null entry for a
    // location. With 4 entries and n = 3, entries 4 to 6 become null before the slot count rises
    // by 3.
    std::memset(locationVector + total, 0, n * sizeof(Location*));
    dynamicProcessSlots += n;
    return true;
}

void DiscreteState::reserveDynamicProcesses(size_t n)
{
    // Never shrinks: with 2 slots, a request for 5 adds 3 and a request for 1 changes nothing.
    if (dynamicProcessSlots < n) growLocations(n - dynamicProcessSlots);
}

void DiscreteState::assign(const DiscreteState& other)
{
    // Only the entries both states have: a state of another shape must not
    // write past this one's vector.
    const size_t n = std::min(other.staticProcessCount, getLocationCount());
    std::memcpy(locationVector, other.locationVector, n * sizeof(Location*));
    const PublicState& source = other;
    intValues = source.getIntValues();
    metaValues = source.getMetaValues();
}

bool DiscreteState::equals(const DiscreteState& other) const
{
    // Keeps the memcmp below from reading past the end of the other state's vector.
    if (other.getLocationCount() < staticProcessCount) return false;
    // Compares pointers, so two entries match only when they refer to the same Location object or
    // are both null.
    if (std::memcmp(locationVector, other.locationVector, staticProcessCount * sizeof(Location*)) !=
        0)
        return false;
    return intValues == other.intValues;
}

DiscreteState::DiscreteState(System* system)
    : DiscreteState(system, system->processes.size(), system->dynamicProcesses.size(),
                    system->intSlots, system->metaSlots, system->fpSlots)
{}

// ---- Urgency tests -----------------------------------------------------------------------

bool DiscreteState::isSelected(size_t process, int32_t group, const uint8_t* mask) const noexcept
{
    // A mask takes precedence, and the group is then ignored. Without a mask, a group of 0 or more
    // needs the system's process table, so a state without a system selects nothing.
    if (mask != nullptr) return mask[process] != 0;
    if (group < 0) return true;
    // Every process has group number -1 unless something gave it another.
    return system != nullptr && process < system->processes.size() &&
           system->processes[process]->groupNumber == group;
}

bool DiscreteState::hasUrgentOrCommitted(int32_t group) const
{
    for (size_t i = 0; i < staticProcessCount; ++i) {
        const Location* location = locationVector[i];
        if (location != nullptr && (location->urgent || location->committed) &&
            isSelected(i, group, nullptr))
            return true;
    }
    return false;
}

bool DiscreteState::hasCommitted(int32_t group) const
{
    for (size_t i = 0; i < staticProcessCount; ++i) {
        const Location* location = locationVector[i];
        if (location != nullptr && location->committed && isSelected(i, group, nullptr))
            return true;
    }
    return false;
}

bool DiscreteState::hasUrgentOrCommittedMasked(const uint8_t* mask) const
{
    // The mask has one byte per static process, so dynamic slots can be visited only without one.
    const size_t n = mask != nullptr ? staticProcessCount : getLocationCount();
    for (size_t i = 0; i < n; ++i) {
        if (mask != nullptr && mask[i] == 0) continue;
        const Location* location = locationVector[i];
        if (location != nullptr && (location->urgent || location->committed)) return true;
    }
    return false;
}

bool DiscreteState::hasEnabledUrgentSync(int32_t group, const uint8_t* mask)
{
    if (ChannelTable::getUrgentChannelCount() == 0) return false;

    // Processes whose location has an urgent handshake channel; a small
    // system keeps them on the stack.
    constexpr size_t INLINE = 64;
    uint32_t inlineCandidates[INLINE];
    std::unique_ptr<uint32_t[]> heapCandidates;
    uint32_t* candidates = inlineCandidates;
    if (staticProcessCount > INLINE) {
        heapCandidates.reset(new uint32_t[staticProcessCount]);
        candidates = heapCandidates.get();
    }
    size_t count = 0;
    for (size_t i = 0; i < staticProcessCount; ++i) {
        if (!isSelected(i, group, mask)) continue;
        const Location* location = locationVector[i];
        if (location == nullptr) continue;
        // A broadcast sender needs no partner.
        for (const EdgeRef& edge : location->urgentBroadcastSenders) {
            if (edge->evaluateDiscreteGuard(this)) return true;
        }
        // Each static process enters at most once, so the chosen buffer cannot overflow.
        if (location->urgentChannels.any()) candidates[count++] = static_cast<uint32_t>(i);
    }

    // Each unordered pair is tried once. That is enough because the value test below is symmetric:
    // c equals -d exactly when d equals -c.
    for (size_t a = 0; a < count; ++a) {
        const Location* first = locationVector[candidates[a]];
        for (size_t b = a + 1; b < count; ++b) {
            const Location* second = locationVector[candidates[b]];
            // Screens the pair by its channel sets before any synchronisation or guard expression
            // is evaluated.
            if (!first->urgentChannels.canSynchronise(second->urgentChannels)) continue;
            for (const EdgeRef& edge : first->urgentHandshakeEdges) {
                if (!edge->sync()) continue;
                const int32_t c = edge->sync()->evaluate(this);
                if (!edge->evaluateDiscreteGuard(this)) continue;
                // The two ends of a handshake evaluate to opposite numbers: 5 on one edge needs -5
                // on the other. The negation is done unsigned because negating the smallest
                // int32_t would overflow.
                const int32_t partner = static_cast<int32_t>(0u - static_cast<uint32_t>(c));
                for (const EdgeRef& other : second->urgentHandshakeEdges) {
                    if (other->sync() && other->sync()->evaluate(this) == partner &&
                        other->evaluateDiscreteGuard(this))
                        return true;
                }
            }
        }
    }
    return false;
}

bool DiscreteState::reachesNoLoopEntry(const Edge* const* transition) const
{
    if (transition == nullptr || *transition == nullptr) return false;
    for (; *transition != nullptr; ++transition) {
        const Process* process = (*transition)->process();
        // An edge without a process, or with an id outside the location vector, makes the whole
        // answer false instead of being skipped.
        if (process == nullptr || process->id < 0 ||
            static_cast<size_t>(process->id) >= getLocationCount())
            return false;
        // Reads the location the process occupies in this state, not one stored in the edge, so
        // the answer describes the state the transition is paired with by the caller.
        const Location* location = locationVector[process->id];
        if (location != nullptr && location->loopEntry) return false;
    }
    return true;
}

// ---- Printing ------------------------------------------------------------------------------

std::ostream& DiscreteState::print(std::ostream& os) const
{
    if (system != nullptr) system->printState(this, os, nullptr);
    return os;
}

void DiscreteState::printMasked(std::ostream& os, const uint8_t* mask) const
{
    if (system != nullptr) system->printState(this, os, mask);
}

void DiscreteState::printValues(std::ostream& os) const
{
    if (system != nullptr) system->printVariableValues(this, os);
}

void DiscreteState::printLocations(std::ostream& os, const uint8_t* mask) const
{
    if (system != nullptr) system->printLocations(this, os, mask);
}
