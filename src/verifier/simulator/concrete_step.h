#pragma once

// One step of the concrete simulator on a state the client holds: the
// chosen transition taken on it, and what the client is shown of the state
// it leads to besides its transitions, the intervals of the model's Gantt
// charts. A model with dynamic templates is stepped on its concrete states
// throughout, since the instances of such templates live only there; any
// other model through the symbolic form of the state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/concrete_state.h"
#include "model/state.h"
#include "model/transitions.h"
#include "verifier/simulator/delay_windows.h"

class System;

namespace simulator {

bool hasDynamicTemplates(const System& system);

// Widens the state to every process slot, integer cell and clock that the
// system has now: a spawn may have compiled a new instance since the state
// was made.
void fitToSystem(System& system, ConcreteState& s);

// Why a step cannot be taken: a message key of the protocol, the place in
// the model it is about and the text found there.
struct StepFault {
    const char* message;
    SourcePosition where;
    std::string context;
};

// Takes the transition on the state at once, after no delay: the guards of
// its edges must hold, and after the updates the invariants. The edges are
// taken sender first, then in process order, in whatever order they were
// named. The fault of the first of these that does not hold, the state then
// being partly moved; none when the state is the target.
std::optional<StepFault> takeTransition(System& system, ConcreteState& s, Transition transition);

// The place of the first rate in the state's current locations that lets a
// clock run at a speed other than 0 or 1; none when every clock runs or
// stops. The state text knows only running and stopped clocks, and the
// windows count one time unit of delay as one of every running clock: a
// state with another rate cannot be shown without showing wrong delays.
// The rates are read from the state's discrete part alone.
std::optional<SourcePosition> otherClockRate(DiscreteState& s);

// Whether the symbolic form of the state holds it: its invariants hold on
// the zone and the zone holds the clock values. When it does not, the
// symbolic machinery cannot follow the model from this state.
bool symbolicFormHolds(System& system, const ConcreteState& s);

// The value a Gantt chart shows and the delays for which it shows it.
struct GanttInterval {
    int32_t chart;
    int32_t value;
    DelayWindow window;
};

// The intervals of every Gantt chart of the model from the state on, chart
// by chart and entry by entry.
std::vector<GanttInterval> ganttIntervals(System& system, ConcreteState& s);

} // namespace simulator
