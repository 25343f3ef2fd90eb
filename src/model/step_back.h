#pragma once

// The recording state of System::stepBack: guards, invariants and updates
// evaluated on it leave their clock constraints and clock resets in two
// lists instead of acting on a zone, while integer and meta assignments
// change only the copies it was given.

#include <cstdint>
#include <utility>
#include <vector>

#include "dbm/constraints.h"
#include "model/decorators.h"

class StepBackRecorder : public SimulatingStateDecorator {
public:
    // The wrapped state and the two vectors belong to the caller and outlive
    // the recorder.
    StepBackRecorder(PublicState* wrapped, std::vector<int32_t>* intValues,
                     std::vector<int32_t>* metaValues)
        : SimulatingStateDecorator(wrapped, intValues, metaValues)
    {}

    // Recorded in the order received; true.
    bool constrain(const dbm::clockcons_t* list, size_t count) override
    {
        constraints.insert(constraints.end(), list, list + count);
        return true;
    }
    void resetClock(uint32_t clock, int32_t value) override
    {
        resets.emplace_back(static_cast<int32_t>(clock), value);
    }

    std::vector<dbm::clockcons_t> constraints;
    // (clock, value) in the order received.
    std::vector<std::pair<int32_t, int32_t>> resets;
};
