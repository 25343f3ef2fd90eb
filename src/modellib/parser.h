#pragma once

// Entry points of the parser of the modelling and query language. A parse
// reports everything it recognises to the builder; errors are reported
// through the builder too. Not reentrant: one parse at a time, and a builder
// operation must not start another parse.

#include <string>

namespace VORN {

class ParserBuilder;

// What a model text is (the part code of its label in the model document).
enum : int {
    PART_DECLARATION = 1,     // global, template or scenario declarations
    PART_INSTANTIATION = 3,   // instantiations
    PART_SYSTEM = 4,          // the system text
    PART_PARAMETERS = 5,      // template parameters
    PART_INVARIANT = 6,       // a location invariant
    PART_EXPONENTIALRATE = 7, // an exponential rate
    PART_SELECT = 8,          // a select label
    PART_GUARD = 9,           // a guard
    PART_SYNC = 10,           // a synchronisation
    PART_ASSIGN = 11,         // an update
    PART_PROBABILITY = 16,    // a probability weight
    PART_INSTANCELINE = 17,   // an instance line of a scenario
    PART_MESSAGE = 18,        // a scenario message label
    PART_UPDATE = 19,         // a scenario update label
    PART_CONDITION = 20,      // a scenario condition label
};

// Parses a model text in the new (or the old) syntax as the given part.
// Returns 0 when the parser reached the end of the text, also after syntax
// errors it recovered from, and -1 when it gave up. An unknown part code is
// a Bug. Exceptions of the builder other than TypeException pass through.
int parseModelText(const char* text, ParserBuilder* builder, bool newSyntax, int part,
                   const std::string& path);

// Parses query texts: one query per line.
int parseQueryText(const char* text, ParserBuilder* builder, const std::string& path);

} // namespace VORN
