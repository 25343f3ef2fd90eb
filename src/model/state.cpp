#include "model/state.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

#include "base/exceptions.h"

namespace {

// The location vector is resized in place, so it lives in malloc storage.
Location** allocateLocations(size_t count)
{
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
    if (n > SIZE_MAX / sizeof(Location*) - total) throw Bug("Unable to reallocate Location Vector");
    void* p = std::realloc(locationVector, (total + n) * sizeof(Location*));
    if (p == nullptr) throw Bug("Unable to reallocate Location Vector");
    locationVector = static_cast<Location**>(p);
    std::memset(locationVector + total, 0, n * sizeof(Location*));
    dynamicProcessSlots += n;
    return true;
}

void DiscreteState::reserveDynamicProcesses(size_t n)
{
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
    if (other.getLocationCount() < staticProcessCount) return false;
    if (std::memcmp(locationVector, other.locationVector, staticProcessCount * sizeof(Location*)) !=
        0)
        return false;
    return intValues == other.intValues;
}

std::ostream& DiscreteState::print(std::ostream& os) const
{
    // The state text is written by the system's printer; a state without a
    // system writes nothing.
    return os;
}
