#pragma once

// Parts of a document rendered back as text: declarations in the modelling
// language, and compact debugging forms of locations, edges, priority levels
// and instance bindings. Each returns a new text and changes nothing.

#include <string>

#include "modellib/declarations.h"
#include "modellib/records.h"

namespace VORN {

// Constants, type definitions, variables and functions, in that order, each
// part followed by a newline. With skipFirstVariable the first variable is
// left out (for the global declarations: the built-in clock).
std::string declarationsText(const declarations_t& declarations, bool skipFirstVariable);
std::string constantsText(const declarations_t& declarations);
std::string typeDefinitionsText(const scope_t& scope);
std::string variablesText(const declarations_t& declarations, bool skipFirstVariable);
std::string functionsText(const declarations_t& declarations);
// "int a[3] = {1, 2, 3}": array dimensions follow the name.
std::string variableText(const vardecl_t& variable);

// "LOCATION (name, invariant)".
std::string locationText(const locdecl_t& location);
// "EDGE (<source> <target>)\n\t<guard>, <sync>, <update>"; an end that is a
// branchpoint reads "BRANCHPOINT (name)".
std::string edgeText(const edgedecl_t& edge);
// "chan priority a, b < c"; an empty channel reads "default".
std::string priorityText(const priolevel_t& level);

// "int x, bool y": the parameters with their types.
std::string parametersText(const instdecl_t& instance);
// The arguments bound to the parameters, in parameter order, comma separated.
std::string argumentsText(const instdecl_t& instance);
// One "parameter = argument" line per binding.
std::string bindingsText(const instdecl_t& instance);

class TimedAutomataSystem;

// The text of the model's expression at the span (the one that has the span
// as its position, or else the smallest one that holds it): what a
// diagnostic raised while the model runs quotes. Empty when no expression of
// the document is there.
std::string expressionTextAt(TimedAutomataSystem& document, srcspan_t span);

} // namespace VORN
