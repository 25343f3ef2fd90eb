#pragma once

// Names clocks when zones and federations are turned into constraint text.
// The executable model implements it over its clock table.

#include <cstdint>
#include <string>

#include "base/object.h"

namespace dbm {

class ClockAccessor : public base::Object {
public:
    // The name of clock i of the zone's dimension (0 is the reference clock).
    virtual std::string getClockName(uint32_t clock) const = 0;
};

} // namespace dbm
