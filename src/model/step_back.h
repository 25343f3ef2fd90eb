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
#include "model/system.h"

class StepBackRecorder : public SimulatingStateDecorator {
public:
    // The wrapped state and the buffers belong to the caller and outlive the
    // recorder.
    StepBackRecorder(PublicState* wrapped, StepBackBuffers& buffers)
        : SimulatingStateDecorator(wrapped, &buffers.ints, &buffers.metas), buffers(buffers)
    {}

    // Recorded in the order received; true.
    bool constrain(const dbm::clockcons_t* list, size_t count) override
    {
        buffers.constraints.insert(buffers.constraints.end(), list, list + count);
        return true;
    }
    void resetClock(uint32_t clock, int32_t value) override
    {
        buffers.resets.emplace_back(static_cast<int32_t>(clock), value);
    }
    // Clock writes stepping back does not undo: only noted.
    void copyClock(uint32_t, uint32_t) override { buffers.unrecordedWrites = true; }
    void setClock(uint32_t, SourcePosition, double) override { buffers.unrecordedWrites = true; }

private:
    StepBackBuffers& buffers;
};
