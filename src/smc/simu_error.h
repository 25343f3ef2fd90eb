#pragma once

// What the concrete simulation steps need to stop a query on a model that
// breaks the assumptions of statistical simulation, and the reports that
// explain why. A report sets the checker's abort flag and, when a feedback
// text is attached, replaces it by the report; it never throws.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "model/system.h"
#include "model/transitions.h"

class ConcreteState;

class SimuError {
public:
    // The checker's abort flag (may be null until the checker wires it).
    bool* aborted = nullptr;
    SystemRef system;
    // The model checker's feedback text; null: only the flag is set.
    std::string* feedback = nullptr;

    // An invariant fails after the transition.
    void reportSanity(const ConcreteState& state, Transition transition, int64_t process);
    // A general hybrid guard is enabled on an edge without an urgent channel.
    void reportHybridGuard(const ConcreteState& state, int64_t process);
    // A process has two enabled receiving edges on the channel of a send.
    void reportInputDeterminism(const ConcreteState& state, int64_t process);
    // Time cannot pass and nothing can move; process -1: the whole state.
    void reportTimeLock(const ConcreteState& state, int64_t process);

    // The text of a report without its trailer: the location line (one
    // process, or "State" and all locations for -1), the clock values with 32
    // significant digits and the variable values.
    static void writeReportHead(std::ostream& os, const ConcreteState& state, int64_t process);

private:
    void report(const ConcreteState& state, int64_t process, const char* trailer,
                Transition transition);
};
