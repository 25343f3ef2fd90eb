#pragma once

// Plain records that carry the results of statistical queries from the
// checkers to the result reply: the per-point verdicts of a probability
// comparison, and the observed series of a simulate query with the point
// lists of every run. The query job holds them; the checkers fill them and
// the plot writers read them.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "model/expression.h"
#include "model/state.h"

// One value per point, 1.0, 0.5 or 0.0; point i lies at first + i * spacing.
struct ComparisonCurve {
    std::string label = "values";
    std::vector<double> values;
    double first = 0;
    double span = 0;
    double spacing = 0;
    uint64_t count = 0; // 0 while the curve was never written

    bool hasPoints() const noexcept { return count != 0; }
};

struct TrajectoryPoint {
    double x;
    double y;

    bool operator==(const TrajectoryPoint&) const = default;
};

// The previous point offered to a trajectory and whether it was stored. A
// run starts with kept set, so that nothing is taken from before it.
struct LastOfferedPoint {
    bool kept = true;
    double x = 0;
    double y = 0;
};

// The points of one observed expression in one run: x is the time (or the
// step count), y the value, in the order stored.
class Trajectory {
public:
    const std::vector<TrajectoryPoint>& getPoints() const noexcept { return points; }
    size_t size() const noexcept { return points.size(); }
    bool empty() const noexcept { return points.empty(); }

    // Offers a point; true when the trajectory changed, false when the point
    // was dropped. Points that continue the last segment in its direction
    // extend it instead of being added, so that long straight stretches cost
    // two points. A dropped point is added back (from last) before a change
    // of direction, so the trajectory keeps the corner. The caller stores the
    // result and (x, y) as the new last-offered point. A y that is infinite
    // or not a number throws CannotEvaluateExpression "Overflow on observed
    // variable: " label, at the position, with the label as context.
    bool addPoint(const LastOfferedPoint& last, const std::string& label, SourcePosition position,
                  double x, double y, double tolerance);
    // Offers the point that ends a run: it is stored even where thinning
    // would drop it (a clock reset just before the end lies within the
    // tolerance of the stretch it ends), so that the trajectory ends where
    // its run does. Nothing is added when the last point is that point.
    void addEndPoint(const std::string& label, SourcePosition position, double x, double y,
                     double tolerance);

private:
    std::vector<TrajectoryPoint> points;
};

// The trajectories of one series, one per run slot. Only the slots that
// were written take room: a series of a dynamic instance lives in a few of
// many runs, and a run that is not made or not kept costs nothing. Reading a
// slot that was never written gives an empty trajectory.
class RunTrajectories {
public:
    using Slot = std::pair<size_t, Trajectory>;

    // The number of run slots, written or not.
    size_t size() const noexcept { return slots; }
    bool empty() const noexcept { return slots == 0; }
    // n empty slots.
    void assign(size_t n);
    // Keeps the first n slots; new slots are empty.
    void resize(size_t n);
    const Trajectory& operator[](size_t slot) const;
    // Throws std::out_of_range for a slot at or past size().
    const Trajectory& at(size_t slot) const;
    // The trajectory of a slot below size(), to be written.
    Trajectory& write(size_t slot);
    // Makes a slot empty again.
    void clear(size_t slot);
    // The slots that were written, in slot order (a written trajectory may
    // still be empty).
    const std::vector<Slot>& written() const noexcept { return stored; }

    // Visits every slot in order, the ones never written as empty.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Trajectory;
        using difference_type = std::ptrdiff_t;
        using pointer = const Trajectory*;
        using reference = const Trajectory&;

        const_iterator() = default;
        const_iterator(const RunTrajectories* runs, size_t slot) : runs(runs), slot(slot) {}
        reference operator*() const { return (*runs)[slot]; }
        pointer operator->() const { return &(*runs)[slot]; }
        const_iterator& operator++()
        {
            ++slot;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++slot;
            return before;
        }
        bool operator==(const const_iterator& other) const { return slot == other.slot; }

    private:
        const RunTrajectories* runs = nullptr;
        size_t slot = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, slots}; }

private:
    std::vector<Slot>::const_iterator find(size_t slot) const;

    std::vector<Slot> stored;
    size_t slots = 0;
};

// One observed expression of a simulate query.
struct SimulationSeries {
    // The text of the observed expression; for an instance series, the name
    // of the bound variable of the expression over instances.
    std::string label;
    // The observed expression as a message names it (Worker(3) where the
    // label has Worker[3]), and its place in the query: an instance series
    // has those of its expression over instances.
    std::string messageText;
    SourcePosition observedAt;
    // Its value is read from the state's result register after evaluation.
    ExpressionRef expression;
    // The observed expression has clock type.
    bool isClock = false;
    // One per run slot.
    RunTrajectories trajectories;
    // -1 for a series made from the query, otherwise the instance number.
    int32_t instance = -1;
    // An instance series whose instance has disappeared: never sampled again.
    bool ended = false;

    // An expression over the instances of a dynamic template that only
    // spawns instance series and is never sampled itself.
    bool isTemplateSeries() const
    {
        return instance == -1 && expression && expression->isForeach();
    }
};
