#include "server/statistical_reply.h"

#include "base/exceptions.h"
#include "model/edge.h"
#include "model/system.h"
#include "server/concrete_state_text.h"
#include "server/options.h"
#include "server/protocol.h"
#include "server/server_state.h"
#include "smc/plot_text.h"
#include "smc/probability_rules.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"
#include "verifier/simulator/delay_windows.h"
#include "verifier/statistical/sample_statistics.h"

#include <algorithm>
#include <iostream>
#include <ios>
#include <sstream>
#include <string>

namespace server {

namespace {

// Gives a write its own number format and puts the stream's back after it,
// so that no precision or flag leaks into the text that follows.
class FormatScope {
public:
    explicit FormatScope(std::ostream& out)
        : out(out), flags(out.flags()), precision(out.precision())
    {
        out.flags(std::ios_base::fmtflags{} | std::ios_base::dec);
        out.precision(6);
    }
    ~FormatScope()
    {
        out.flags(flags);
        out.precision(precision);
    }
    FormatScope(const FormatScope&) = delete;
    FormatScope& operator=(const FormatScope&) = delete;

private:
    std::ostream& out;
    std::ios_base::fmtflags flags;
    std::streamsize precision;
};

// "#time" is part of the System while the trace is written, so that the
// recorded states (made with it) fit; one the model brought stays.
class TimeClockScope {
public:
    explicit TimeClockScope(System& system) : system(system)
    {
        if (!system.hasTimeClock()) {
            system.addTimeClock();
            added = true;
        }
    }
    ~TimeClockScope()
    {
        if (added) system.removeTimeClock();
    }
    TimeClockScope(const TimeClockScope&) = delete;
    TimeClockScope& operator=(const TimeClockScope&) = delete;

private:
    System& system;
    bool added = false;
};

std::string textOf(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

void writeIntervalLine(const AbstractJob& job)
{
    protocolOutput() << "R ";
    writeProbabilityInterval(job.lowerBound, job.upperBound);
    protocolOutput() << "\\\n";
}

void writeMeanLine(const AbstractJob& job)
{
    std::string text;
    if (job.statistics.valueCount() == 1) {
        text = "≈ " + textOf(job.resultValue);
    } else {
        text = textOf(job.resultValue) + " ± " +
               textOf(job.statistics.meanConfidenceHalfWidth(serverOptions.alpha));
    }
    protocolOutput() << "R ";
    writeEscaped(text);
    protocolOutput() << "\\\n";
}

// Clopper-Pearson interval of the accepted share of a filtered simulation;
// one-sided (at the whole alpha) when none or all runs were accepted. No run
// tried counts as none accepted of all, "≤ 1".
void writeAcceptanceLine(const AbstractJob& job, std::ostream& block)
{
    const uint64_t n = job.triedRuns;
    const uint64_t k = std::min(job.acceptedRuns, n);
    const double alpha = serverOptions.alpha;
    const ProbabilityInterval interval =
        clopperPearsonInterval(static_cast<int64_t>(k), static_cast<int64_t>(n), alpha);
    const double lower = interval.lower;
    const double upper = interval.upper;
    FormatScope format(block);
    if (k == 0)
        block << "R ≤ " << upper;
    else if (k == n)
        block << "R ≥ " << lower;
    else
        block << "R [" << lower << ',' << upper << ']';
    block << "\\\n";
}

void writeStatisticsPlots(const AbstractJob& job, std::ostream& block)
{
    const SampleStatistics& s = job.statistics;
    const double alpha = serverOptions.alpha;
    const double epsilon = serverOptions.epsilon;
    const bool diamond = job.kind == PK_PR_DIAMOND;
    writeDensityPlot(s, block, alpha, epsilon);
    if (diamond) writeDensityConfidencePlot(s, block, alpha, epsilon);
    writeProbabilityPlot(s, block, alpha, epsilon);
    if (diamond) writeProbabilityConfidencePlot(s, block, alpha, epsilon);
    writeCumulativePlot(s, block, alpha, epsilon);
    writeCumulativeConfidencePlot(s, block, alpha, epsilon);
    writeFrequencyHistogram(s, block, alpha, epsilon);
}

void writeCurveIfAny(const AbstractJob& job, std::ostream& block)
{
    if (job.comparisonCurve.hasPoints()) writeComparisonPlot(job.comparisonCurve, block, 1.0);
}

} // namespace

void writeProbabilityInterval(double lower, double upper)
{
    const double lo = std::clamp(lower, 0.0, 1.0);
    const double hi = std::clamp(upper, 0.0, 1.0);
    std::string text;
    if (lo <= 0)
        text = "≤ " + textOf(hi);
    else if (hi >= 1)
        text = "≥ " + textOf(lo);
    else
        text = "[" + textOf(lo) + "," + textOf(hi) + "]";
    writeEscaped(text);
}

std::ostream& writeComparisonPlot(const ComparisonCurve& curve, std::ostream& out, double scale)
{
    FormatScope format(out);
    const size_t count = curve.values.size();
    out << "P 'Probability comparison' '" << curve.label << "' 'probability'\\\n";
    out << "D 'comparison' b 0xA0A0A0 " << count;
    for (size_t i = 0; i < count; ++i)
        out << ' ' << curve.first + static_cast<double>(i) * curve.spacing << ' '
            << curve.values[i] * scale;
    out << " \\\n";
    out << "C value 0.0 means less-than is true.\\\n"
        << "C value 0.5 means probabilities are indistuinguishable.\\\n"
        << "C value 1.0 means greater-than is true.\\\n";
    return out;
}

void writeStatisticalResult(const QueryResult& result, const AbstractJob& job)
{
    std::ostringstream block;
    // An aborted query has only its report (the M line): the bounds and
    // statistics of the runs made before it are no result.
    if (result.verdict == JS_ERROR) {
        writeBlock("");
        return;
    }
    // Plots of the runs' statistics exist where the runs were counted into
    // buckets; the comparison curve wherever the checker drew one.
    const bool histogram = job.statistics.isBuilt() && job.statistics.bucketWidth > 0;
    const auto plotsAndCurve = [&] {
        if (histogram) writeStatisticsPlots(job, block);
        writeCurveIfAny(job, block);
    };
    switch (job.kind) {
    case PK_SIMULATE_FILTERED:
        writeAcceptanceLine(job, block);
        writeSimulationPlot(job, block);
        break;
    case PK_SIMULATE: writeSimulationPlot(job, block); break;
    case PK_PR_BOX:
        // The estimate of [] p has its interval and no plots of its runs.
        if (histogram || job.resultValue >= 0) writeIntervalLine(job);
        if (!histogram) writeCurveIfAny(job, block);
        break;
    case PK_PR_DIAMOND:
        if (histogram || job.resultValue >= 0) writeIntervalLine(job);
        plotsAndCurve();
        break;
    case PK_MITL:
        if (histogram) writeIntervalLine(job);
        plotsAndCurve();
        break;
    case PK_EXPECTATION:
        if (histogram) writeMeanLine(job);
        plotsAndCurve();
        break;
    case PK_PR_BOX_TEST:
    case PK_PR_DIAMOND_TEST:
    case PK_PR_COMPARE: plotsAndCurve(); break;
    case PK_AG:
    case PK_EF:
    case PK_EG:
    case PK_AF:
    case PK_LEADSTO:
    case PK_AG_STAR:
    case PK_EF_STAR:
    case PK_SUP:
    case PK_INF:
    case PK_SCENARIO: throw Bug("writeStatisticalResult: not a statistical kind");
    }
    writeBlock(block.str());
}

std::ostream& GuiConcreteTraceSerializer::writeState(std::ostream& os, const ConcreteState& state)
{
    os << "2 ";
    writeConcreteState(os, state);
    os << '\n';
    return os;
}

std::ostream& GuiConcreteTraceSerializer::writeDelay(std::ostream& os, double delay)
{
    FormatScope format(os);
    os << "0 " << std::fixed;
    os.precision(32);
    os << delay << '\n';
    return os;
}

std::ostream& GuiConcreteTraceSerializer::writeTransition(std::ostream& os, Transition transition)
{
    int32_t edges = 0;
    for (Transition e = transition; e != nullptr && *e != nullptr; ++e) ++edges;
    os << "1 " << edges << ' ';
    for (Transition e = transition; e != nullptr && *e != nullptr; ++e) (*e)->printSelectValues(os);
    os << "\n.\n";
    return os;
}

std::string concreteTracePart(const AbstractJob& job)
{
    if (!job.concreteTrace) throw Bug("concreteTracePart: the job has no concrete trace");
    base::ref<System> system = currentModelChecker->getSystem();
    if (!system) throw Bug("concreteTracePart: no system");
    std::ostringstream text;
    text << "1\n" << job.concreteTrace->countTransitions() << '\n';
    try {
        asInputError(
            [&] {
                TimeClockScope timeClock(*system);
                ProtocolStreams into(protocolInput(), text);
                GuiConcreteTraceSerializer serializer;
                printConcreteRun(*job.concreteTrace, text, serializer);
            },
            false);
    } catch (const simulator::StateOutsideInvariants& e) {
        // The record does not replay to the run it was taken from; any
        // other fault of the program on the way ends the server.
        std::cerr << "Cannot generate trace: " << e.what() << std::endl;
        throw ProtocolError("$Cannot_generate_trace");
    }
    text << "3\n\n.\n";
    return text.str();
}

} // namespace server
