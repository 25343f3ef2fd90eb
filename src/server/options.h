#pragma once

#include "verifier/checker/option_record.h"

#include <string>
#include <string_view>

namespace server {

// The server's option record; model checkers copy it when they are made.
extern OptionRecord serverOptions;

// Layout of the zones the server writes: 1 minimal form, 0 full form. A
// server setting of its own, not part of the record.
extern int zoneFormat;

// Longest option line taken; the rest of a longer line is discarded.
constexpr std::size_t maxOptionLineLength = 98;

// Reads option lines up to a line "." and replies "ok" and ".". An error in a
// line discards the remaining lines up to the "." and throws ProtocolError.
void setOptions();

// Applies one option line (not "."); throws ProtocolError on a bad value.
void applyOptionLine(std::string_view line);

// Replies "ok" and the options document as one escaped block.
void getOptionsInfo();

// The fixed XML text that describes the options to the client.
const std::string& optionsDocument();

} // namespace server
