#include "verifier/statistical/statistical_records.h"

#include "base/exceptions.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// The first written slot of a run's trajectories not below slot.
template <class Slots>
auto firstNotBelow(Slots& stored, size_t slot)
{
    return std::lower_bound(stored.begin(), stored.end(), slot,
                            [](const auto& s, size_t wanted) { return s.first < wanted; });
}

// Points closer than this in both coordinates are the same point, and a
// cross product within it puts a point on the line of the last segment.
constexpr double sameness = 1e-9;

} // namespace

bool Trajectory::addPoint(const LastOfferedPoint& last, const std::string& label,
                          SourcePosition position, double x, double y, double tolerance)
{
    if (!std::isfinite(y)) {
        throw CannotEvaluateExpression("Overflow on observed variable: " + label, position.start,
                                       position.end, -1, label);
    }
    const size_t m = points.size();
    if (m >= 1 && std::fabs(x - points[m - 1].x) < sameness &&
        std::fabs(y - points[m - 1].y) < sameness) {
        return false;
    }
    if (m >= 2) {
        const TrajectoryPoint p0 = points[m - 2];
        const TrajectoryPoint p1 = points[m - 1];
        const double a = p1.x - p0.x;
        const double b = p1.y - p0.y;
        const double c = x - p0.x;
        const double d = y - p0.y;
        const double cross = d * a - c * b;
        const bool onLine = (-sameness <= cross && cross <= sameness) ||
                            (std::fabs(a) <= tolerance && std::fabs(c) <= tolerance);
        if (onLine) {
            if (c * a + d * b >= 0) {
                // Further along the segment: it grows; a point inside it
                // adds nothing.
                if (c * c + d * d > a * a + b * b) {
                    points[m - 1] = {x, y};
                    return true;
                }
                return false;
            }
            // Backwards within a vertical stretch (all within the
            // tolerance in x): the last two points slide along.
            if (m >= 3) {
                const double xA = points[m - 3].x;
                if (std::fabs(x - xA) <= tolerance && std::fabs(p1.x - xA) <= tolerance &&
                    std::fabs(p0.x - xA) <= tolerance) {
                    points[m - 2] = p1;
                    points[m - 1] = {x, y};
                    return true;
                }
            }
        }
    }
    if (!last.kept) points.push_back({last.x, last.y});
    points.push_back({x, y});
    return true;
}

void Trajectory::addEndPoint(const std::string& label, SourcePosition position, double x, double y,
                             double tolerance)
{
    const LastOfferedPoint fresh;
    if (addPoint(fresh, label, position, x, y, tolerance)) return;
    const size_t m = points.size();
    if (m >= 1 && std::fabs(x - points[m - 1].x) < sameness &&
        std::fabs(y - points[m - 1].y) < sameness)
        return;
    points.push_back({x, y});
}

void RunTrajectories::assign(size_t n)
{
    stored.clear();
    slots = n;
}

void RunTrajectories::resize(size_t n)
{
    while (!stored.empty() && stored.back().first >= n) stored.pop_back();
    slots = n;
}

std::vector<RunTrajectories::Slot>::const_iterator RunTrajectories::find(size_t slot) const
{
    // Runs write their slots in increasing order, so the last one is the
    // usual answer.
    if (!stored.empty() && stored.back().first == slot) return stored.end() - 1;
    const auto it = firstNotBelow(stored, slot);
    return it != stored.end() && it->first == slot ? it : stored.end();
}

const Trajectory& RunTrajectories::operator[](size_t slot) const
{
    static const Trajectory none;
    const auto it = find(slot);
    return it == stored.end() ? none : it->second;
}

const Trajectory& RunTrajectories::at(size_t slot) const
{
    if (slot >= slots) throw std::out_of_range("No such run slot");
    return (*this)[slot];
}

Trajectory& RunTrajectories::write(size_t slot)
{
    if (slot >= slots) throw std::out_of_range("No such run slot");
    if (stored.empty() || stored.back().first < slot)
        return stored.emplace_back(slot, Trajectory()).second;
    auto it = firstNotBelow(stored, slot);
    if (it == stored.end() || it->first != slot) it = stored.emplace(it, slot, Trajectory());
    return it->second;
}

void RunTrajectories::clear(size_t slot)
{
    const auto it = find(slot);
    if (it != stored.end()) stored.erase(it);
}
