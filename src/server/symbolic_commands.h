#pragma once

// The symbolic simulator's commands and the symbolic state text of the
// protocol.

#include "model/transitions.h"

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

} // namespace server
