#include "smc/plot_text.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

SampleStatistics built(bool realValued, std::vector<double> values, uint64_t runCount = 0)
{
    SampleStatistics s;
    s.build(realValued, 0, values, runCount ? runCount : values.size(), "x", 0);
    return s;
}

TEST(PlotText, DensityPlotOfFourValues)
{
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

} // namespace
