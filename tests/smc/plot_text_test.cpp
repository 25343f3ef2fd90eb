/*
 * Compares the text of the plot writers with exact expected output. The statistics tests build a
 * SampleStatistics from literal values and match either the whole text or, for the seven kinds of
 * plot, the title, the start of each series, the mean mark and the parameter line. The simulation
 * tests fill a job with trajectories through a fixture and render it with writeSimulationPlot,
 * where the bound kind of the job selects the x axis. A table of colours in between covers shades
 * that the simulation lines use again.
 */
#include "smc/plot_text.h"

#include "modellib/expression.h"
#include "support/test_job.h"
#include "verifier/checker/job.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A runCount of 0 means that each value came from its own run. A larger count leaves runs without
// a value, which the plots report as remaining.
SampleStatistics built(bool realValued, std::vector<double> values, uint64_t runCount = 0)
{
    SampleStatistics s;
    s.build(realValued, 0, values, runCount ? runCount : values.size(), "x", 0);
    return s;
}

// getline drops the newline but keeps the backslash before it, and the newline that ends the text
// adds no empty last entry.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Gives the comment block alone, without title or series, so a case can compare the whole text and
// also notice a line that should be absent.
std::string comments(const SampleStatistics& s, double alpha, double epsilon = 0.05)
{
    std::ostringstream out;
    writePlotParameters(s, out, alpha, epsilon);
    return out.str();
}

TEST(PlotText, DensityPlotOfFourValues)
{
    // The range of 3 is split into two buckets of width 1.5 with two values each, so each has the
    // density 2 / (4 * 1.5) = 0.333. The mean line has a standard error of 1.291 / 2 = 0.645,
    // times the t quantile 3.18 for three degrees of freedom, which gives 2.05.
    const SampleStatistics s = built(true, {0.5, 1.5, 2.5, 3.5});
    std::ostringstream out;
    writeDensityPlot(s, out, 0.05, 0.05);
    EXPECT_EQ(out.str(),
              "P 'Probability Density Distribution' 'x' 'probability density'\\\n"
              "D 'density' b(1.5) 0x0000FF 2 0.5 0.333333333333333 2 0.333333333333333 \\\n"
              "D 'average' pl 0x00DD00 2 2 0 2 0.333333333333333 \\\n"
              "C Parameters: α=0.05, ε=0.05, bucket width=1.5, bucket count=2 \\\n"
              "C Runs: 4 in total, 4 (100%) displayed, 0 (0%) remaining \\\n"
              "C Displayed sample set: { 0.5, 1.5, 2.5, 3.5 } \\\n"
              "C Mean from displayed sample: 2 ± 2.05 (95% CI) \\\n");
}

TEST(PlotText, CommentBlockCases)
{
    const struct {
        const char* name;
        SampleStatistics s;
        double alpha;
        std::string expected;
    } cases[] = {
        {"alpha 0 leaves out parameters and mean", built(true, {0.5, 1.5, 2.5, 3.5}), 0,
         "C Runs: 4 in total, 4 (100%) displayed, 0 (0%) remaining \\\n"
         "C Displayed sample set: { 0.5, 1.5, 2.5, 3.5 } \\\n"},
        {"integer sample truncated", built(false, {2.7, 3.2}), 0,
         "C Runs: 2 in total, 2 (100%) displayed, 0 (0%) remaining \\\n"
         "C Displayed sample set: { 2, 3 } \\\n"},
        // A single value gets one bucket of unit width.
        {"one value has no mean line", built(true, {4.25}), 0.05,
         "C Parameters: α=0.05, ε=0.05, bucket width=1, bucket count=1 \\\n"
         "C Runs: 1 in total, 1 (100%) displayed, 0 (0%) remaining \\\n"
         "C Displayed sample set: { 4.25 } \\\n"},
        {"runs without a value", built(false, {1, 2, 3}, 4), 0,
         "C Runs: 4 in total, 3 (75%) displayed, 1 (25%) remaining \\\n"
         "C Displayed sample set: { 1, 2, 3 } \\\n"},
        // Range 5 and mean 3.5: 3 + round(log10(3.5 / 5)) = 3 digits.
        {"six values give the span", built(true, {1.0625, 2, 3, 4, 5, 6.0625}), 0,
         "C Runs: 6 in total, 6 (100%) displayed, 0 (0%) remaining \\\n"
         "C Span of displayed sample: [1.06, 6.06] \\\n"},
    };
    // The case name is printed on failure, since all cases share this one assertion.
    for (const auto& c : cases) EXPECT_EQ(comments(c.s, c.alpha), c.expected) << c.name;
}

// Each plot: its title, its series in order, and the height of the mean
// mark, which ends the series lines.
TEST(PlotText, SevenPlotsTitlesSeriesAndMeanMark)
{
    // U(2 of 5 at 0.025) = 0.8533672003653269, by bisection on the exact
    // binomial tail.
    const SampleStatistics s = built(false, {1, 2, 2, 3}, 5);
    using Writer = std::ostream& (*)(const SampleStatistics&, std::ostream&, double, double);
    // The heights are relative to the five runs, not the four values. The bucket of 2 holds two
    // values, so its count is 2 and its probability 2 / 5 = 0.4, which is also its density at
    // width 1. The cumulative plots have their mark at 4 / 5 = 0.8, the share of runs with a
    // value, even when limits are drawn.
    const struct {
        Writer writer;
        std::string title;
        std::vector<std::string> series;
        std::string mark;
    } cases[] = {
        {writeDensityPlot,
         "P 'Probability Density Distribution' 'x' 'probability density'\\",
         {"D 'density' b(1) 0x0000FF "},
         "0.4"},
        {writeProbabilityPlot,
         "P 'Probability Distribution' 'x' 'probability'\\",
         {"D 'probability' b(1) 0x0000FF "},
         "0.4"},
        {writeCumulativePlot,
         "P 'Cumulative Probability Distribution' 'x' 'probability'\\",
         {"D 'cumulative' l 0x000000 "},
         "0.8"},
        {writeFrequencyHistogram,
         "P 'Frequency Histogram' 'x' 'count'\\",
         {"D 'count' b(1) 0x0000FF "},
         "2"},
        {writeDensityConfidencePlot,
         "P 'Probability Density Confidence Intervals' 'x' 'probability density'\\",
         {"D 'upper limit' b(1) 0xA0A0FF ", "D 'lower limit' b(1) 0x0000FF "},
         "0.853367200365327"},
        {writeProbabilityConfidencePlot,
         "P 'Probability Confidence Intervals' 'x' 'probability'\\",
         {"D 'upper limit' b(1) 0xA0A0FF ", "D 'lower limit' b(1) 0x0000FF "},
         "0.853367200365327"},
        {writeCumulativeConfidencePlot,
         "P 'Cumulative Probability Confidence Intervals' 'x' 'probability'\\",
         {"D 'upper limit' k 0x0000DD ", "D 'cumulative probability' l 0x000000 ",
          "D 'lower limit' k 0xDD0000 "},
         "0.8"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        // Two fixed digits would turn the mark 0.853367200365327 into 0.85, so the expected lines
        // show as well that a writer does not print with the format it is handed.
        out << std::fixed << std::setprecision(2);
        c.writer(s, out, 0.05, 0.01);
        // The caller's number format is back after the plot.
        EXPECT_TRUE(out.flags() & std::ios_base::fixed);
        EXPECT_EQ(out.precision(), 2);
        const std::vector<std::string> l = lines(out.str());
        // Besides the series there are the title, the mean mark and four comment lines:
        // parameters, runs, sample set and mean. This must be an ASSERT, because the checks below
        // index into the lines.
        ASSERT_EQ(l.size(), 2 + c.series.size() + 4) << c.title;
        EXPECT_EQ(l[0], c.title);
        for (size_t i = 0; i < c.series.size(); ++i) {
            // A search with rfind from position 0 can only match at the start, so this is a prefix
            // test: the bucket count and the points after the prefix are not compared.
            EXPECT_EQ(l[1 + i].rfind(c.series[i], 0), 0u) << l[1 + i];
            EXPECT_EQ(l[1 + i].substr(l[1 + i].size() - 2), " \\") << l[1 + i];
        }
        EXPECT_EQ(l[1 + c.series.size()], "D 'average' pl 0x00DD00 2 2 0 2 " + c.mark + " \\")
            << c.title;
        EXPECT_EQ(l[2 + c.series.size()],
                  "C Parameters: α=0.05, ε=0.01, bucket width=1, bucket count=3 \\");
    }
}

TEST(PlotText, HsvColoursInSinglePrecision)
{
    // The hue is in degrees, with sectors of 60. For hue 90 at saturation 0.5, halfway through
    // sector 1, red is 1 - 0.5 * 0.5 = 0.75, or 191.25 of 255, giving bf; green is full; blue is
    // 0.5, or 127.5, rounded up to 80.
    const struct {
        float hue, saturation;
        uint32_t rgb;
    } cases[] = {
        {0, 1, 0xff0000},
        {0, 1 - 0.35f / 3, 0xff1e1e},
        {0, 1 - 0.7f / 3, 0xff3c3c}, // 59.5 in single precision; 59.49... in double
        {180, 1, 0x00ffff},
        {120, 1, 0x00ff00},
        {240, 1, 0x0000ff},
        {360, 1, 0xffffff}, // sector 6 is grey
        {-1, 1, 0xffffff},
        {90, 0.5, 0xbfff80},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hsvColour(c.hue, c.saturation, 1), c.rgb) << c.hue << " " << c.saturation;
}

// The property is declared before the job because the TestJob is constructed from it and members
// are initialised in declaration order.
struct SimulationJob : ::testing::Test {
    ParsedProperty property;
    base::ref<AbstractJob> job{new TestJob(property)};

    // Series of the given runs, each run the same points.
    void addSeries(const std::string& label, size_t runs, std::vector<TrajectoryPoint> points)
    {
        SimulationSeries series;
        series.label = label;
        series.trajectories.resize(runs);
        for (size_t run = 0; run < runs; ++run) {
            Trajectory& t = series.trajectories.write(run);
            // This describes the point offered before in the same trajectory, so each run needs a
            // fresh one. It is updated after each call whether or not the point was kept.
            LastOfferedPoint last;
            for (const TrajectoryPoint& p : points) {
                last.kept = t.addPoint(last, label, SourcePosition{}, p.x, p.y, 0.01);
                last.x = p.x;
                last.y = p.y;
            }
        }
        job->simulationSeries.push_back(std::move(series));
    }

    std::string plot()
    {
        std::ostringstream out;
        writeSimulationPlot(*job, out);
        return out.str();
    }
};

// Neither a job without series nor a series with zero runs may produce even a title line.
TEST_F(SimulationJob, NothingWithoutTrajectories)
{
    EXPECT_EQ(plot(), "");
    addSeries("a", 0, {});
    EXPECT_EQ(plot(), "");
}

// A series of a dynamic instance has points only in the runs its instance
// lived in: the other runs write nothing, its name goes on its first line,
// and each line keeps the colour of its run. A series with no point at all
// (the one over the instances, which is never sampled) writes nothing.
TEST_F(SimulationJob, RunsWithoutPointsWriteNoLine)
{
    job->boundKind = RunBound::GLOBAL_TIME;
    SimulationSeries spawner;
    spawner.label = "foreach (j : Job) (j.id)";
    spawner.trajectories.assign(3);
    job->simulationSeries.push_back(std::move(spawner));
    SimulationSeries instance;
    instance.label = "j";
    instance.trajectories.assign(3);
    for (size_t run : {1u, 2u}) {
        LastOfferedPoint last;
        instance.trajectories.write(run).addPoint(last, "j", SourcePosition{}, 0,
                                                  static_cast<double>(run), 0.01);
    }
    // Written but left without a point, as by a run that failed.
    instance.trajectories.write(0);
    job->simulationSeries.push_back(std::move(instance));
    // Being the second of two series, the instance has hue 180. Run 0 would have had 0x00ffff, but
    // as it has no point the output starts with the shade of run 1, and that line carries the
    // name. The title still counts all three runs.
    EXPECT_EQ(plot(), "P 'Simulations (3)' 'time' 'value'\\\n"
                      "D 'j' l 0x1effff 1 0 1 \\\n"
                      "D '' l 0x3cffff 1 0 2 \\\n");
}

TEST_F(SimulationJob, OneLinePerSeriesAndRunFadingPerRun)
{
    job->boundKind = RunBound::GLOBAL_TIME;
    // The literal has more digits than a double can hold. The plot writes 16 significant digits,
    // so 0.1234567890123457 is expected.
    addSeries("a", 3, {{0, 1}, {2.5, 0.1234567890123456789}});
    addSeries("b", 3, {{0, 0}});
    EXPECT_EQ(plot(), "P 'Simulations (3)' 'time' 'value'\\\n"
                      "D 'a' l 0xff0000 2 0 1 2.5 0.1234567890123457 \\\n"
                      "D '' l 0xff1e1e 2 0 1 2.5 0.1234567890123457 \\\n"
                      "D '' l 0xff3c3c 2 0 1 2.5 0.1234567890123457 \\\n"
                      "D 'b' l 0x00ffff 1 0 0 \\\n"
                      "D '' l 0x1effff 1 0 0 \\\n"
                      "D '' l 0x3cffff 1 0 0 \\\n");
}

// Points go out as the stream would write them with 16 digits, in the
// notation the stream has.
TEST_F(SimulationJob, PointsAsTheStreamWritesThem)
{
    // The values lie around the limits where default notation changes: with 16 digits, 1e16 is
    // written as 1e+16 and 1e-5 as 1e-05. Negative zero keeps its sign, and in fixed notation
    // -2.5e-300 shows only zeros after the sign.
    const std::vector<TrajectoryPoint> points = {
        {0, -0.0}, {1e-5, 1e21}, {1e16, 123456789012345678.0}, {1e17, 0.1}, {1e18, -2.5e-300}};
    addSeries("a", 1, points);
    // The expected line is built from these points, so none may have been dropped while the series
    // was filled.
    ASSERT_EQ(job->simulationSeries[0].trajectories[0].getPoints(), points);
    for (bool fixed : {false, true}) {
        std::ostringstream expected;
        expected << std::setprecision(16);
        if (fixed) expected << std::fixed;
        expected << "D 'a' l 0xff0000 " << points.size();
        for (const TrajectoryPoint& p : points) expected << ' ' << p.x << ' ' << p.y;
        expected << " \\";
        std::ostringstream out;
        // Only the notation is set here. The precision stays at the stream's default of 6, so the
        // 16 digits have to come from the writer.
        if (fixed) out << std::fixed;
        writeSimulationPlot(*job, out);
        EXPECT_EQ(lines(out.str())[1], expected.str()) << fixed;
    }
}

TEST_F(SimulationJob, AxisFollowsTheBound)
{
    addSeries("a", 1, {{0, 1}});
    job->boundKind = RunBound::STEPS;
    EXPECT_EQ(lines(plot())[0], "P 'Simulations (1)' 'steps' 'value'\\");
    // A clock bound takes its axis label from an expression of the job, here the constant 7,
    // whereas the step bound above has a fixed word.
    job->addExpression(VORN::expression_t::createConstant(7), ExpressionRef());
    job->boundKind = RunBound::CLOCK;
    EXPECT_EQ(lines(plot())[0], "P 'Simulations (1)' '7' 'value'\\");
}

} // namespace
