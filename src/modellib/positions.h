#pragma once

// Table of line records that maps document-wide text positions back to
// (path, line, column). One table belongs to each model document.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace VORN {

class Positions {
public:
    struct line_t {
        uint32_t position = 0; // document-wide position of the line's first character
        int32_t offset = 0;    // offset of that character within its own text
        int32_t line = 0;      // line number within its text, 1 for the first line
        std::string path;      // location of the text in the model document, may be empty

        line_t() = default;
        line_t(uint32_t position, int32_t offset, int32_t line, std::string path)
            : position(position), offset(offset), line(line), path(std::move(path))
        {}
        bool operator==(const line_t&) const = default;
    };

    // Appends a line record. Positions never decrease (equal ones are
    // fine); a smaller one throws std::logic_error and changes nothing.
    void add(uint32_t position, int32_t offset, int32_t line, const std::string& path);

    // The record of the line that holds position: the last record whose
    // position is not greater than it, or the first record when it lies
    // before all of them. Throws std::logic_error on an empty table.
    const line_t& find(uint32_t position) const;

    size_t size() const { return lines.size(); }
    bool empty() const { return lines.empty(); }
    const std::vector<line_t>& getLines() const { return lines; }

private:
    std::vector<line_t> lines;
};

} // namespace VORN
