#include "verifier/statistical/statistical_records.h"

#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using Points = std::vector<TrajectoryPoint>;

// Offers the points in order as a recorder does, keeping the last-offered
// record.
Points offered(const Points& in, double tolerance = 0.01)
{
    Trajectory t;
    LastOfferedPoint last;
    for (const TrajectoryPoint& p : in) {
        last.kept = t.addPoint(last, "v", SourcePosition{}, p.x, p.y, tolerance);
        last.x = p.x;
        last.y = p.y;
    }
    return t.getPoints();
}

TEST(Trajectory, ThinsPointsOnTheLastSegment)
{
    const struct {
        const char* name;
        Points in;
        Points stored;
    } cases[] = {
        {"straight line", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {{0, 0}, {3, 3}}},
        {"corner", {{0, 0}, {1, 0}, {1, 5}}, {{0, 0}, {1, 0}, {1, 5}}},
        {"same point twice", {{0, 0}, {0, 0}}, {{0, 0}}},
        {"within the segment", {{0, 0}, {2, 2}, {1, 1}}, {{0, 0}, {2, 2}}},
        // The dropped (1, 1) comes back before the turn, so the corner
        // stays where it was.
        {"dropped point before a turn",
         {{0, 0}, {2, 2}, {1, 1}, {1, 5}},
         {{0, 0}, {2, 2}, {1, 1}, {1, 5}}},
        // Backwards along a vertical stretch within the tolerance: the last
        // two points slide along.
        {"vertical back and forth",
         {{5, 0}, {5, 2}, {5.001, -1}, {5.002, 3}},
         {{5, 0}, {5.001, -1}, {5.002, 3}}},
        {"flat then step",
         {{0, 1}, {1, 1}, {2, 1}, {2, 0}, {3, 0}},
         {{0, 1}, {2, 1}, {2, 0}, {3, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(offered(c.in), c.stored) << c.name;
}

// The point that ends a run stays, also where a plain offer drops it: a
// clock that rose and was reset at 1.995 lies on the way back up to 0.005
// at the end, 2, within the tolerance of the vertical stretch of the reset.
TEST(Trajectory, EndPointIsAlwaysStored)
{
    const struct {
        const char* name;
        Points in;
        TrajectoryPoint end;
        Points stored;
    } cases[] = {
        {"reset just before the end",
         {{0, 0}, {1.995, 0.9}, {1.995, 0}},
         {2, 0.005},
         {{0, 0}, {1.995, 0.9}, {1.995, 0}, {2, 0.005}}},
        {"end extends the segment", {{0, 0}, {1, 1}}, {2, 2}, {{0, 0}, {2, 2}}},
        {"end already stored", {{0, 0}, {2, 2}}, {2, 2}, {{0, 0}, {2, 2}}},
    };
    for (const auto& c : cases) {
        Trajectory t;
        LastOfferedPoint last;
        for (const TrajectoryPoint& p : c.in) {
            last.kept = t.addPoint(last, "v", SourcePosition{}, p.x, p.y, 2.0 / 256);
            last.x = p.x;
            last.y = p.y;
        }
        t.addEndPoint("v", SourcePosition{}, c.end.x, c.end.y, 2.0 / 256);
        EXPECT_EQ(t.getPoints(), c.stored) << c.name;
    }
}

TEST(Trajectory, ValuesThatAreNoNumbersAreAnOverflow)
{
    for (double y :
         {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
        Trajectory t;
        try {
            t.addPoint(LastOfferedPoint{}, "tries", SourcePosition{4, 9}, 1, y, 0.01);
            ADD_FAILURE() << "no error for " << y;
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ(e.what(), "Overflow on observed variable: tries");
            EXPECT_EQ(e.getStart(), 4);
            EXPECT_EQ(e.getEnd(), 9);
            EXPECT_EQ(e.getContext(), "tries");
        }
        EXPECT_TRUE(t.empty());
    }
}

TEST(StatisticalRecords, NewRecordsAreEmpty)
{
    const ComparisonCurve curve;
    EXPECT_EQ(curve.label, "values");
    EXPECT_FALSE(curve.hasPoints());
    const SimulationSeries series;
    EXPECT_EQ(series.instance, -1);
    EXPECT_FALSE(series.ended);
    EXPECT_FALSE(series.isTemplateSeries());
}

// Slots that were never written read as empty trajectories and take no
// room; writing, clearing and shrinking keep the written ones in slot order.
TEST(RunTrajectories, OnlyWrittenSlotsAreStored)
{
    RunTrajectories runs;
    runs.assign(400);
    EXPECT_EQ(runs.size(), 400u);
    EXPECT_TRUE(runs[399].empty());
    EXPECT_THROW(runs.at(400), std::out_of_range);
    EXPECT_THROW(runs.write(400), std::out_of_range);

    LastOfferedPoint last;
    for (size_t slot : {7u, 300u, 2u}) runs.write(slot).addPoint(last, "v", {}, 0, double(slot), 1);
    std::vector<size_t> written;
    for (const RunTrajectories::Slot& s : runs.written()) written.push_back(s.first);
    EXPECT_EQ(written, (std::vector<size_t>{2, 7, 300}));
    EXPECT_EQ(runs.at(7).getPoints(), (Points{{0, 7}}));
    EXPECT_EQ(&runs.write(7), &runs.at(7));

    size_t seen = 0, nonEmpty = 0;
    for (const Trajectory& t : runs) {
        ++seen;
        nonEmpty += t.empty() ? 0 : 1;
    }
    EXPECT_EQ(seen, 400u);
    EXPECT_EQ(nonEmpty, 3u);

    runs.clear(7);
    EXPECT_TRUE(runs[7].empty());
    runs.clear(8); // never written
    runs.resize(100);
    EXPECT_EQ(runs.size(), 100u);
    ASSERT_EQ(runs.written().size(), 1u);
    EXPECT_EQ(runs.written()[0].first, 2u);
    runs.resize(400);
    EXPECT_TRUE(runs[300].empty());
    runs.assign(5);
    EXPECT_TRUE(runs.written().empty());
}

} // namespace
