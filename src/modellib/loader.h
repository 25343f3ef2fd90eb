#pragma once

// The library entry that loads a model document for the server.

#include <cstdint>
#include <string>

namespace VORN {

class TimedAutomataSystem;

// Reads the XML model text into the document through a system builder and,
// when reading left no error, type-checks it. newSyntax is handed to the
// text parser unchanged. Returns 0, or -1 when no XML reader could be made
// over the text. The outcome is in the document's error list: a structural
// error of the document, or any other exception that the reader, a builder
// or the checker raises over bad input, is recorded there as an error with
// the exception's text (at the place the reader had reached) instead of
// leaving this function. Only running out of memory is thrown.
// The texts of the model serve the diagnostics of the load and are dropped
// afterwards, unless keepTexts is set: then they stay with the document, for
// the diagnostics of compiling and running the model, which quote them.
int32_t loadXmlModelText(const std::string& xml, TimedAutomataSystem& system, bool newSyntax,
                         bool keepTexts = false);

} // namespace VORN
