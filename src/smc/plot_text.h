#pragma once

// Plot text: the line format the client turns into charts. A plot is a title
// line "P 'title' 'x label' 'y label'\", series lines "D 'name' style colour
// count x y ... \" and comment lines "C text \", every line ending with a
// backslash and a line feed. Names and labels go out as they are.
//
// Every writer formats in its own stream state: the precision and flags the
// stream had before are restored when it returns, so nothing leaks into the
// text written after a plot.

#include <cstdint>
#include <ostream>

#include "verifier/statistical/sample_statistics.h"

class AbstractJob;

// The seven plots of a sample: each ends with a vertical 'average' mark at
// the mean and the comment block of writePlotParameters. alpha and epsilon
// are the statistical options of the query.
std::ostream& writeDensityPlot(const SampleStatistics& s, std::ostream& out, double alpha,
                               double epsilon);
std::ostream& writeProbabilityPlot(const SampleStatistics& s, std::ostream& out, double alpha,
                                   double epsilon);
std::ostream& writeCumulativePlot(const SampleStatistics& s, std::ostream& out, double alpha,
                                  double epsilon);
std::ostream& writeFrequencyHistogram(const SampleStatistics& s, std::ostream& out, double alpha,
                                      double epsilon);
std::ostream& writeDensityConfidencePlot(const SampleStatistics& s, std::ostream& out, double alpha,
                                         double epsilon);
std::ostream& writeProbabilityConfidencePlot(const SampleStatistics& s, std::ostream& out,
                                             double alpha, double epsilon);
std::ostream& writeCumulativeConfidencePlot(const SampleStatistics& s, std::ostream& out,
                                            double alpha, double epsilon);

// The comment block that closes each of the plots above: the parameters
// (only when alpha > 0), the run counts, the displayed sample and the mean
// with its confidence half width (only for more than one value and alpha >
// 0).
std::ostream& writePlotParameters(const SampleStatistics& s, std::ostream& out, double alpha,
                                  double epsilon);

// The trajectories of a simulate query, one series line per series and run
// that has points, the first line of a series named after it; nothing when
// the job has no series or its first series no run slot. The x axis is
// "steps", "time" or the bounding clock expression.
std::ostream& writeSimulationPlot(const AbstractJob& job, std::ostream& out);

// The colour of a series line as 0xRRGGBB: the HSV colour (hue in degrees,
// saturation and value in [0, 1]) in single precision, components rounded
// halves away from zero. A hue outside [0, 360) gives grey.
uint32_t hsvColour(float hue, float saturation, float value);
