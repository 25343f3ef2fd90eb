/*
 * Moves the shared counters forward and passes each step to the builder, whose line records carry
 * the path that setPath stored last.
 */
#include "modellib/positiontracker.h"

#include "modellib/builder.h"

namespace VORN {

uint32_t PositionTracker::position = 0;
int32_t PositionTracker::offset = 0;
int32_t PositionTracker::line = 0;
std::string PositionTracker::path;

void PositionTracker::setPath(ParserBuilder& builder, const std::string& newPath)
{
    // The gap of one puts the new text's first record above the end position of the previous text.
    ++position;
    offset = 0;
    line = 1;
    path = newPath;
    builder.addPosition(position, 0, 1, path);
}

uint32_t PositionTracker::increment(ParserBuilder& builder, uint32_t n)
{
    builder.setPosition(position, position + n);
    uint32_t start = position;
    position += n;
    // Wrapping arithmetic: a text is never near 2 GB, but the counter must not be UB.
    offset = static_cast<int32_t>(static_cast<uint32_t>(offset) + n);
    return start;
}

void PositionTracker::newline(ParserBuilder& builder, int32_t n)
{
    line = static_cast<int32_t>(static_cast<uint32_t>(line) + static_cast<uint32_t>(n));
    // The position is not moved here, so the line end characters must already have been stepped
    // over.
    builder.addPosition(position, offset, line, path);
}

} // namespace VORN
