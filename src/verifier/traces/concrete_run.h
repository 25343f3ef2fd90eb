#pragma once

// A random run kept as the witness of a statistical query: a copy of the
// state it started from and a run-length log of its delays and transitions,
// consecutive identical steps folded into one entry with a repeat count. No
// state is stored per step; printConcreteRun recomputes them from the start
// state and hands the start state, every step and every resulting state to
// a ConcreteTraceSerializer.

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "model/concrete_state.h"
#include "model/transitions.h"

// Two words: the header holds the kind in bit 63 (1: delay, 0: transition)
// and the repeat count in bits 0 to 62; the payload is the delay as a double
// or the interned transition.
struct RunLogEntry {
    static constexpr uint64_t delayBit = uint64_t(1) << 63;
    static constexpr uint64_t countMask = delayBit - 1;

    uint64_t header;
    uint64_t payload;

    bool isDelay() const noexcept { return (header & delayBit) != 0; }
    uint64_t count() const noexcept { return header & countMask; }
    double delay() const noexcept;
    Transition transition() const noexcept;
};

class ConcreteTraceSerializer;

class ConcreteRun {
public:
    // Entries the log has room for from the start (1 MiB).
    static constexpr size_t initialCapacity = 65536;

    explicit ConcreteRun(const ConcreteState& start);
    ConcreteRun(const ConcreteRun&) = delete;
    ConcreteRun& operator=(const ConcreteRun&) = delete;
    ~ConcreteRun();

    // Records a delay; equal to the last one (==, so a not-a-number delay
    // never folds) it only raises that entry's count.
    void appendDelay(double d);
    // Records a fired transition (null-terminated edges; interned here).
    // When its updates drew random numbers, the state after them is passed
    // as valuesAfter: the replay cannot draw the same numbers again, so it
    // puts these values back after running the updates. Such a step never
    // folds with its neighbours.
    void appendTransition(Transition transition, const ConcreteState* valuesAfter = nullptr);

    // The sum of the repeat counts of the transition entries.
    int64_t countTransitions() const noexcept { return transitionCount; }

    void setFinalState(const ConcreteState& state);
    // Null until setFinalState.
    ConcreteState* getFinalState() const noexcept { return finalState.get(); }

    const ConcreteState& getStartState() const noexcept { return startState; }
    const std::vector<RunLogEntry>& getLog() const noexcept { return log; }

private:
    friend void printConcreteRun(const ConcreteRun& run, std::ostream& os,
                                 ConcreteTraceSerializer& serializer);

    // The values of a state after a transition whose updates drew random
    // numbers; entry is the log index of that transition.
    struct RecordedValues {
        size_t entry;
        std::vector<int32_t> intValues;
        std::vector<int32_t> metaValues;
        std::vector<double> fpValues;
        ClockValues clockValues;
    };

    bool lastEntryHasValues() const noexcept
    {
        return !recorded.empty() && recorded.back().entry + 1 == log.size();
    }

    ConcreteState startState;
    int64_t transitionCount = 0;
    std::unique_ptr<ConcreteState> finalState;
    std::vector<RunLogEntry> log;
    // In log order.
    std::vector<RecordedValues> recorded;
};

// Receives a replayed run. The results are the stream, for chaining; the
// replay ignores them.
class ConcreteTraceSerializer {
public:
    virtual ~ConcreteTraceSerializer() = default;
    virtual std::ostream& writeState(std::ostream& os, const ConcreteState& state) = 0;
    virtual std::ostream& writeDelay(std::ostream& os, double delay) = 0;
    virtual std::ostream& writeTransition(std::ostream& os, Transition transition) = 0;
};

// Lets d pass on the clock values of a state: every clock from 1 on whose
// rate is not 0 advances by rate * d and, when it ends within 1e-10 of an
// integer, becomes that integer; a stopped clock keeps its value, also over
// an infinite d. A run and its replay both let time pass this way, so the
// replay meets the run's values exactly. Inline: the delay step of every
// random run calls it.
inline void advanceClocks(std::vector<double>& values, const double* rates, double d)
{
    // From 2^52 on every double is an integer; below, adding a half and
    // truncating gives the nearest integer (a tie is never within 1e-10).
    constexpr double integral = 4503599627370496.0;
    for (size_t c = 1; c < values.size(); ++c) {
        if (rates[c] == 0) continue;
        double& v = values[c];
        v += rates[c] * d;
        if (std::fabs(v) < integral) {
            const double r = static_cast<double>(static_cast<int64_t>(v + (v < 0 ? -0.5 : 0.5)));
            if (std::fabs(v - r) < 1e-10) v = r;
        }
    }
}

// Recomputes the run's states from its start state: the start state, then
// for every delay entry its delays (one call per repetition) and the state
// after them, and for every transition entry, per repetition, the
// transition and the state after it. Guards and invariants are not
// evaluated again: the log came from a valid run. The run is not changed.
void printConcreteRun(const ConcreteRun& run, std::ostream& os,
                      ConcreteTraceSerializer& serializer);
