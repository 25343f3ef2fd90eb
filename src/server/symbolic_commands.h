#pragma once

// The symbolic simulator's commands and the symbolic state text of the
// protocol.

#include "base/pooled.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

#include <iosfwd>
#include <string>

class System;
class SymbolicState;

namespace server {

void getInitialState();
void getTransitions();

// Reads a symbolic state sent by the client into a new pool state of the
// system. The state text is always read to its end; a state that does not
// fit the system (process count, location indices, clock indices, value
// count and ranges, an empty zone) leaves error set and yields null, an
// unreadable number does the same with "Bad integer value". End of input
// inside the state throws ProtocolError.
SymbolicState* readSymbolicState(System& system, std::string& error);
// The same, throwing ProtocolError with the error.
SymbolicState* readSymbolicState(System& system);
// Reads a state text and drops it; false when the input ended inside it.
bool discardSymbolicState();

// The state's text with the zone layout of the option zoneFormat.
void writeSymbolicState(const SymbolicState& state);

// One bound of an admissible delay: "inf 1 " for a value at or past the
// largest finite double, else the value with six decimals, the flag (1 for
// a strict bound) and a blank. Without a stream, on the protocol output.
void writeDelayBound(int strict, double value);
void writeDelayBound(std::ostream& out, int strict, double value);

// The number of edges of the transition, a blank, and the select values of
// each edge.
void writeTransitionLine(Transition transition);
void writeTransitionLine(std::ostream& out, Transition transition);

// Splits each successor into one per zone of its state and records the
// source part of each: the successor filter stores into recordedState the
// source restricted to where the transition's guards hold. A zone whose
// guards hold but that yields no successor is written as a "2" record.
class SourceFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    explicit SourceFilter(System& system);
    ~SourceFilter() override;

    bool put(Successor* successor) override;
    SymbolicState* getRecordedState() const { return recordedState.get(); }

private:
    base::Pooled<SymbolicState> recordedState;
};

// Writes a "0" record for each zone of each successor: the source part, the
// transition line and the target.
class PrintTransitionSink : public pipeline::Sink<Successor> {
public:
    explicit PrintTransitionSink(const SourceFilter& source) : source(source) {}
    bool put(Successor* successor) override;

private:
    const SourceFilter& source;
};

} // namespace server
