/*
 * Writes sample statistics and simulation trajectories as plot text. The sample plots share one
 * path: guard the stream's state, set 15 significant digits, write the title, then for each series
 * a header, its points from SampleStatistics and the line end. A header leaves its line open, so
 * points and endSeries have to follow in that order. finish then adds the mark at the mean and
 * hands over to writePlotParameters, whose result is the stream itself. The simulation plot goes
 * its own way, drawing one line per run with points straight from the job and colouring it through
 * hsvColour.
 */
#include "smc/plot_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ios>
#include <limits>
#include <vector>

#include "verifier/checker/job.h"

namespace {

// Restores the precision and the flags the stream had when it was made.
class StreamStateGuard {
public:
    // Keeps a reference to the stream, so the stream must outlive the guard. Width and fill are
    // not saved.
    explicit StreamStateGuard(std::ostream& out)
        : out(out), flags(out.flags()), precision(out.precision())
    {}
    // A copy would restore the same state a second time at the end of its own scope, undoing any
    // formatting set in between.
    StreamStateGuard(const StreamStateGuard&) = delete;
    StreamStateGuard& operator=(const StreamStateGuard&) = delete;
    // Runs on every way out of the scope, exceptions included. In "return finish(...)" the text is
    // written before this runs, so it still gets the plot's format.
    ~StreamStateGuard()
    {
        out.flags(flags);
        out.precision(precision);
    }

private:
    std::ostream& out;
    std::ios_base::fmtflags flags;
    std::streamsize precision;
};

// General notation (neither fixed nor scientific) with n significant digits.
void general(std::ostream& out, std::streamsize n)
{
    // With fixed or scientific still set, the precision would count decimals instead of
    // significant digits: at n = 5, 1234.567 goes out as 1234.6 here but as 1234.56700 in fixed
    // notation.
    out.unsetf(std::ios_base::floatfield);
    out.precision(n);
}

// Integer-valued samples are shown as 32-bit integers; a value beyond that
// range (or not a number) would make the plain conversion undefined, so it
// saturates instead (not a number shows as 0).
int32_t truncatedToInt32(double v)
{
    // Comparisons with not-a-number are false, so without this test it would pass both limits and
    // reach the cast.
    if (std::isnan(v)) return 0;
    if (v <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (v >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<int32_t>(v);
}

// A real value takes the stream's current precision, so callers set that first; the integer branch
// is unaffected by it.
void writeSampleValue(const SampleStatistics& s, std::ostream& out, double v)
{
    if (s.realValued)
        out << v;
    else
        out << truncatedToInt32(v);
}

// Digits for the sample lines: about three more than the magnitude of the
// mean over the range of the values.
std::streamsize sampleDigits(const SampleStatistics& s)
{
    // With min 990, max 1010 and mean 1000 the range is 20, log10(1000) - log10(20) is about 1.7
    // and rounds to 2, so 5 digits are used: enough to tell neighbouring values apart although
    // they share leading digits.
    const double range = s.max - s.min;
    // Written so that a range that is not a number also counts as none.
    if (!(range > 0)) return 15;
    // A mean of zero has no finite logarithm, so the range alone decides: 0.01 gives 3 + 2 = 5
    // digits. A mean of 0.001 over a range of 1000 gives 3 - 6 = -3, which falls to the default
    // below.
    const double p = s.mean != 0 ? 3 + std::round(std::log10(std::fabs(s.mean)) - std::log10(range))
                                 : 3 + std::round(-std::log10(range));
    // A negative figure (and one that is no number at all, from infinite
    // values) means the stream's default.
    if (!(p >= 0)) return 6;
    // Beyond the digits any double has in its exact expansion nothing changes.
    return p > 800 ? 800 : static_cast<std::streamsize>(p);
}

void writeTitle(std::ostream& out, const char* title, const std::string& label, const char* yLabel)
{
    out << "P '" << title << "' '" << label << "' '" << yLabel << "'\\\n";
}

// The width is printed at the stream's current precision, so general has to be called before this.
void writeBarsHeader(std::ostream& out, const char* name, double width, const char* colour)
{
    out << "D '" << name << "' b(" << width << ") " << colour << ' ';
}

void writeSeriesHeader(std::ostream& out, const char* name, const char* style, const char* colour)
{
    out << "D '" << name << "' " << style << ' ' << colour << ' ';
}

void endSeries(std::ostream& out) { out << " \\\n"; }

// The vertical mark at the mean, then the comment block.
std::ostream& finish(const SampleStatistics& s, std::ostream& out, double height, double alpha,
                     double epsilon)
{
    writeSeriesHeader(out, "average", "pl", "0x00DD00");
    // A series of two points, (mean, 0) and (mean, height): a mean of 4.5 and a height of 0.3 give
    // "2 4.5 0 4.5 0.3". It has to come before writePlotParameters, which changes to fewer digits.
    out << "2 " << s.mean << " 0 " << s.mean << ' ' << height;
    endSeries(out);
    return writePlotParameters(s, out, alpha, epsilon);
}

// Makes the quotients floating point, so that 3 of 8 runs give 0.375 and not 0.
double runs(const SampleStatistics& s) { return static_cast<double>(s.runCount); }

// " x y" for every point, with 16 significant digits.
void writePoints(std::ostream& out, const std::vector<TrajectoryPoint>& points, bool fast)
{
    // The caller's fixed or scientific notation is honoured here by going through the stream, at
    // the precision writeSimulationPlot has set.
    if (!fast) {
        for (const TrajectoryPoint& point : points) out << ' ' << point.x << ' ' << point.y;
        return;
    }
    // Two numbers of at most 24 characters each and their blanks.
    char buffer[64];
    // A point needs at most 1 + 24 + 1 + 24 = 50 of the 64 characters, so to_chars cannot run out
    // of room and its error code is not looked at. More digits or a third number would need this
    // sum done again.
    char* const end = buffer + sizeof buffer;
    for (const TrajectoryPoint& point : points) {
        char* p = buffer;
        *p++ = ' ';
        p = std::to_chars(p, end, point.x, std::chars_format::general, 16).ptr;
        *p++ = ' ';
        p = std::to_chars(p, end, point.y, std::chars_format::general, 16).ptr;
        // The length comes from the pointer, as to_chars writes no terminating zero.
        out.write(buffer, p - buffer);
    }
}

} // namespace

std::ostream& writePlotParameters(const SampleStatistics& s, std::ostream& out, double alpha,
                                  double epsilon)
{
    // This function is also called on its own, so it guards the stream itself. Inside a plot the
    // guards nest: this one brings back the plot's 15 digits, the outer one the caller's state.
    StreamStateGuard guard(out);
    general(out, 5);
    if (alpha > 0) {
        out << "C Parameters: α=" << alpha << ", ε=" << epsilon
            << ", bucket width=" << s.bucketWidth << ", bucket count=" << s.bucketCount << " \\\n";
    }
    // With 200 runs of which 15 are incomplete, 7.5% remain and 92.5% are displayed. The displayed
    // share is taken as the complement, so both are derived from one quotient.
    const double remaining = 100.0 * static_cast<double>(s.incompleteCount) / runs(s);
    out << "C Runs: " << s.runCount << " in total, " << s.valueCount() << " (" << 100.0 - remaining
        << "%) displayed, " << s.incompleteCount << " (" << remaining << "%) remaining \\\n";

    // From here on the digits suit the sample instead of the fixed 5, while the general notation
    // set above stays in force.
    out.precision(sampleDigits(s));
    // Up to five distinct values are listed one by one, beyond that only the two ends are given.
    // An empty sample takes the listing branch and prints empty braces.
    if (s.distinctValues.size() > 5) {
        out << "C Span of displayed sample: [";
        writeSampleValue(s, out, s.min);
        out << ", ";
        writeSampleValue(s, out, s.max);
        out << "] \\\n";
    } else {
        out << "C Displayed sample set: { ";
        for (size_t i = 0; i < s.distinctValues.size(); ++i) {
            if (i > 0) out << ", ";
            writeSampleValue(s, out, s.distinctValues[i]);
        }
        out << " } \\\n";
    }

    if (s.valueCount() > 1 && alpha > 0) {
        out << "C Mean from displayed sample: " << s.mean << " ± ";
        // Only the half width and the percentage get 3 digits; the mean before them keeps the
        // sample's. An alpha of 0.001 shows as 99.9% CI.
        out.precision(3);
        out << s.meanConfidenceHalfWidth(alpha) << " (" << 100.0 - 100.0 * alpha << "% CI) \\\n";
    }
    return out;
}

std::ostream& writeDensityPlot(const SampleStatistics& s, std::ostream& out, double alpha,
                               double epsilon)
{
    StreamStateGuard guard(out);
    general(out, 15);
    writeTitle(out, "Probability Density Distribution", s.label, "probability density");
    writeBarsHeader(out, "density", s.bucketWidth, "0x0000FF");
    s.writeDensityPoints(out);
    endSeries(out);
    // The mark is as tall as the fullest bar: 30 of 200 runs in a bucket of width 0.5 give 30 /
    // (200 * 0.5) = 0.3.
    const double h = static_cast<double>(s.maxBucketCount) / (runs(s) * s.bucketWidth);
    return finish(s, out, h, alpha, epsilon);
}

std::ostream& writeProbabilityPlot(const SampleStatistics& s, std::ostream& out, double alpha,
                                   double epsilon)
{
    StreamStateGuard guard(out);
    general(out, 15);
    writeTitle(out, "Probability Distribution", s.label, "probability");
    writeBarsHeader(out, "probability", s.bucketWidth, "0x0000FF");
    s.writeProbabilityPoints(out);
    endSeries(out);
    // The fullest bucket as a share of all runs, incomplete ones included, and without the
    // division by the width that a density needs: 30 of 200 runs give 0.15.
    return finish(s, out, static_cast<double>(s.maxBucketCount) / runs(s), alpha, epsilon);
}

std::ostream& writeCumulativePlot(const SampleStatistics& s, std::ostream& out, double alpha,
                                  double epsilon)
{
    StreamStateGuard guard(out);
    general(out, 15);
    writeTitle(out, "Cumulative Probability Distribution", s.label, "probability");
    writeSeriesHeader(out, "cumulative", "l", "0x000000");
    s.writeCumulativePoints(out);
    endSeries(out);
    // The mark reaches the share of runs that completed, the level the curve can rise to: with 15
    // of 200 incomplete that is 0.925.
    return finish(s, out, 1 - static_cast<double>(s.incompleteCount) / runs(s), alpha, epsilon);
}

std::ostream& writeFrequencyHistogram(const SampleStatistics& s, std::ostream& out, double alpha,
                                      double epsilon)
{
    StreamStateGuard guard(out);
    general(out, 15);
    writeTitle(out, "Frequency Histogram", s.label, "count");
    writeBarsHeader(out, "count", s.bucketWidth, "0x0000FF");
    s.writeCountPoints(out);
    endSeries(out);
    // The bars are plain counts here, so the height is not divided by the runs.
    return finish(s, out, static_cast<double>(s.maxBucketCount), alpha, epsilon);
}

std::ostream& writeDensityConfidencePlot(const SampleStatistics& s, std::ostream& out, double alpha,
                                         double epsilon)
{
    StreamStateGuard guard(out);
    general(out, 15);
    writeTitle(out, "Probability Density Confidence Intervals", s.label, "probability density");
    writeBarsHeader(out, "upper limit", s.bucketWidth, "0xA0A0FF");
    s.writeDensityUpperPoints(out, alpha);
    endSeries(out);
    writeBarsHeader(out, "lower limit", s.bucketWidth, "0x0000FF");
    s.writeDensityLowerPoints(out, alpha);
    endSeries(out);
    // The mark reaches the upper limit of the fullest bucket, not its estimate. Half of alpha goes
    // to this side, and the division by the width turns the probability into a density.
    const double h = binomialUpperBound(s.maxBucketCount, s.runCount, alpha / 2) / s.bucketWidth;
    return finish(s, out, h, alpha, epsilon);
}

std::ostream& writeProbabilityConfidencePlot(const SampleStatistics& s, std::ostream& out,
                                             double alpha, double epsilon)
{
    StreamStateGuard guard(out);
    general(out, 15);
    writeTitle(out, "Probability Confidence Intervals", s.label, "probability");
    writeBarsHeader(out, "upper limit", s.bucketWidth, "0xA0A0FF");
    s.writeProbabilityUpperPoints(out, alpha);
    endSeries(out);
    writeBarsHeader(out, "lower limit", s.bucketWidth, "0x0000FF");
    s.writeProbabilityLowerPoints(out, alpha);
    endSeries(out);
    // The same upper limit as in the density plot, left as a probability.
    const double h = binomialUpperBound(s.maxBucketCount, s.runCount, alpha / 2);
    return finish(s, out, h, alpha, epsilon);
}

std::ostream& writeCumulativeConfidencePlot(const SampleStatistics& s, std::ostream& out,
                                            double alpha, double epsilon)
{
    StreamStateGuard guard(out);
    general(out, 15);
    writeTitle(out, "Cumulative Probability Confidence Intervals", s.label, "probability");
    writeSeriesHeader(out, "upper limit", "k", "0x0000DD");
    s.writeCumulativeUpperPoints(out, alpha);
    endSeries(out);
    writeSeriesHeader(out, "cumulative probability", "l", "0x000000");
    s.writeCumulativePoints(out);
    endSeries(out);
    writeSeriesHeader(out, "lower limit", "k", "0xDD0000");
    s.writeCumulativeLowerPoints(out, alpha);
    endSeries(out);
    // The height follows the estimated curve and not its upper limit, so it equals that of the
    // plain cumulative plot.
    return finish(s, out, 1 - static_cast<double>(s.incompleteCount) / runs(s), alpha, epsilon);
}

// Only the upper ends of saturation and value are clamped. Callers must pass neither below 0,
// since converting a negative component to an unsigned integer is undefined.
uint32_t hsvColour(float hue, float saturation, float value)
{
    const float v = value > 1 ? 255.0f : 255.0f * value;
    const float s = saturation > 1 ? 1.0f : saturation;
    const auto rgb = [](float r, float g, float b) {
        return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
    };
    // Written so that a hue that is not a number is grey too.
    if (!(hue >= 0 && hue <= 360)) return rgb(std::round(v), std::round(v), std::round(v));
    // The whole part k picks one of six sectors of 60 degrees and the fraction f the place within
    // it. Hue 90 at full saturation and value gives h = 1.5, k = 1, f = 0.5, so q = round(127.5) =
    // 128 and p = 0: the colour is 0x80ff00.
    const float h = hue / 60.0f;
    const float k = std::floor(h);
    const float f = h - k;
    const float V = std::round(v);
    const float p = std::round(v * (1.0f - s));
    const float q = std::round(v * (1.0f - s * f));
    const float t = std::round(v * (1.0f - s * (1.0f - f)));
    switch (static_cast<int>(k)) {
    case 0: return rgb(V, t, p);
    case 1: return rgb(q, V, p);
    case 2: return rgb(p, V, t);
    case 3: return rgb(p, q, V);
    case 4: return rgb(t, p, V);
    case 5: return rgb(V, p, q);
    // A hue of exactly 360 passes the range test above but gives k = 6, so it ends here as grey.
    default: return rgb(V, V, V);
    }
}

std::ostream& writeSimulationPlot(const AbstractJob& job, std::ostream& out)
{
    const std::vector<SimulationSeries>& series = job.simulationSeries;
    // Returns before the title, so the stream gets no text at all. The test for an empty list has
    // to come first, because front() needs an element.
    if (series.empty() || series.front().trajectories.empty()) return out;
    StreamStateGuard guard(out);
    // The number in the title counts the run slots of the first series, including runs that have
    // no points and get no line.
    out << "P 'Simulations (" << series.front().trajectories.size() << ")' '";
    if (job.boundKind == RunBound::STEPS)
        out << "steps";
    else if (job.boundKind == RunBound::GLOBAL_TIME)
        out << "time";
    else
        out << job.getLastSourceExpression().toString();
    out << "' 'value'\\\n";

    // Only the precision is set, not the notation, so a caller's fixed or scientific format
    // carries through to the points.
    out.precision(16);
    // Without fixed or scientific notation the stream writes what to_chars
    // writes in general notation, at a fraction of the cost on millions of
    // points.
    const bool fast = (out.flags() & std::ios_base::floatfield) == std::ios_base::fmtflags{};
    const float seriesCount = static_cast<float>(series.size());
    for (size_t j = 0; j < series.size(); ++j) {
        const RunTrajectories& runs = series[j].trajectories;
        // Spreads the series evenly round the colour circle: three series get the hues 0, 120 and
        // 240.
        const float hue = 360.0f * static_cast<float>(j) / seriesCount;
        const float runCount = static_cast<float>(runs.size());
        // A run without points draws nothing, so it gets no line: an
        // instance series is empty in every run but those its instance
        // lived in. The series' name goes on its first line, as the
        // client's legend entry.
        bool named = false;
        for (const RunTrajectories::Slot& run : runs.written()) {
            // The first slot whose run index is out of range ends the whole loop, so any slot
            // after it is dropped too; this leans on the order in which written() gives them.
            if (run.first >= runs.size()) break;
            if (run.second.empty()) continue;
            // Later runs of a series are paler, from 1 down to just above 0.65: run 2 of 4 gets 1
            // - 0.35 * 2 / 4 = 0.825. The hue stays the same, which keeps the runs recognisable as
            // one series.
            const float saturation = 1.0f - 0.35f * static_cast<float>(run.first) / runCount;
            // The text needs 9 characters with its terminating zero, as each colour component is
            // at most 255.
            char colour[16];
            std::snprintf(colour, sizeof colour, "0x%06x", hsvColour(hue, saturation, 1.0f));
            // The point count precedes the points, so it has to agree with the number of pairs
            // writePoints puts on the line.
            out << "D '" << (named ? std::string() : series[j].label) << "' l " << colour << ' '
                << run.second.size();
            named = true;
            writePoints(out, run.second.getPoints(), fast);
            endSeries(out);
        }
    }
    return out;
}
