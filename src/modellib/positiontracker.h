#pragma once

// The one document-wide position counter. Every character that the lexer
// consumes, and every text that the XML reader steps over, advances it; it is
// never reset, so positions stay unique across all texts of a run.

#include <cstdint>
#include <string>

namespace VORN {

class ParserBuilder;

struct PositionTracker {
    static uint32_t position; // position of the next character
    static int32_t offset;    // offset of the next character in the current text
    static int32_t line;      // line of the next character in the current text
    static std::string path;  // path of the current text

    // Starts a new text one position after the previous one and records its
    // first line with the builder.
    static void setPath(ParserBuilder& builder, const std::string& path);

    // Reports the span of the next n characters to the builder, steps over
    // them and returns the position they started at.
    static uint32_t increment(ParserBuilder& builder, uint32_t n);

    // Counts n line ends and records the line that starts at the current
    // position with the builder.
    static void newline(ParserBuilder& builder, int32_t n);
};

} // namespace VORN
