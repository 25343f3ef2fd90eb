#pragma once

// Plain records that carry the results of statistical queries from the
// checkers to the result reply: the per-point verdicts of a probability
// comparison, and the observed series of a simulate query with the point
// lists of every run. The query job holds them; the checkers fill them and
// the plot writers read them.

#include <cstdint>
#include <string>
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

// One observed expression of a simulate query.
struct SimulationSeries {
    // The text of the observed expression; for an instance series, the name
    // of the bound variable of the expression over instances.
    std::string label;
    // Its value is read from the state's result register after evaluation.
    ExpressionRef expression;
    // The observed expression has clock type.
    bool isClock = false;
    // One per run slot.
    std::vector<Trajectory> trajectories;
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
