/*
 * Appends keep the records sorted by position, and the lookup depends on that order to bisect the
 * table instead of scanning it.
 */
#include "modellib/positions.h"

#include <stdexcept>

namespace VORN {

void Positions::add(uint32_t position, int32_t offset, int32_t line, const std::string& path)
{
    if (!lines.empty() && position < lines.back().position) {
        throw std::logic_error("Positions must be monotonically increasing");
    }
    lines.emplace_back(position, offset, line, path);
}

const Positions::line_t& Positions::find(uint32_t position) const
{
    if (lines.empty()) throw std::logic_error("No positions have been added");
    // Upper-bound search: among equal neighbours the later line wins.
    size_t low = 0;
    size_t high = lines.size();
    // With positions 1, 5, 5, 9 and a search for 5, low moves to 2, high to 3, and record 2 is
    // returned.
    while (low + 1 < high) {
        const size_t mid = (low + high) / 2;
        if (position >= lines[mid].position) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return lines[low];
}

} // namespace VORN
