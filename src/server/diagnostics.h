#pragma once

// The text form in which located errors and warnings reach the client.

#include "modellib/records.h"

#include <cstdint>

#include <string>
#include <string_view>
#include <vector>

namespace VORN {
class TimedAutomataSystem;
}

namespace server {

// The error-context block of a record: its path, its line and column span
// (or the marker "0 1 0 2147483647" when its positions cannot be resolved
// into lines), its message and its context, each text shown as echoedText
// shows it. A record without a path shows the part of source it points at
// when a source text is given.
void writeErrorBlock(const VORN::diagnostic_t& record, const std::string* source = nullptr);

// The part of source (the text of a query) that a record without a path
// points at; empty when its span does not lie in the text.
std::string_view sourceAt(const VORN::diagnostic_t& record, std::string_view source);

// A message that ends with its record's context names the expression it is
// about, as the server printed it (a literal 1.0 reads 1.000000 there): both
// then quote the expression as the client wrote it. Other records stay.
void nameAsWritten(VORN::diagnostic_t& record, std::string_view written);

// For each record: the heading word on a line of its own, then its block;
// then, when leftOut is not empty, one record more at no place with it as its
// message.
void writeDiagnostics(std::string_view heading, const std::vector<VORN::diagnostic_t>& records,
                      const std::string& leftOut = {});

// What a document's reply says about the errors and the warnings it left
// out; empty when none.
std::string leftOutErrors(const VORN::TimedAutomataSystem& document);
std::string leftOutWarnings(const VORN::TimedAutomataSystem& document);

// A record for the span [start, end] of the document, its lines looked up in
// the document's position table (records without a path when the table is
// empty).
VORN::diagnostic_t makeDiagnostic(const VORN::TimedAutomataSystem& document, int32_t start,
                                  int32_t end, std::string message, std::string context);

// The context of an error raised while the model is compiled or runs: the
// text it carries, or else the text at its place in the document: as
// written where the document has the text there, else the text of the
// model's expression there (empty when there is no document or no
// expression there).
std::string runtimeContext(VORN::TimedAutomataSystem* document, int32_t start, int32_t end,
                           const std::string& context);

} // namespace server
