#pragma once

// The result part and the witness trace of a statistical query's reply: the
// "R" lines, the plots of the sample, the comparison curve and the
// trajectories, and the replay of a recorded run as concrete trace lines.

#include <ostream>
#include <string>

#include "verifier/checker/job.h"
#include "verifier/statistical/statistical_records.h"
#include "verifier/traces/concrete_run.h"

namespace server {

// After the M line of the result text: the "R" line of the kind and the
// block of plots, from the figures the statistical checkers left in the job,
// on the protocol output; an aborted query has only the empty block.
void writeStatisticalResult(const QueryResult& result, const AbstractJob& job);

// The interval of a probability estimate, both bounds clamped to [0, 1]:
// "≤ hi" when lo is 0, "≥ lo" when hi is 1, else "[lo,hi]"; escaped, on the
// protocol output.
void writeProbabilityInterval(double lower, double upper);

// The per-point outcome of a probability comparison as a plot, each value
// multiplied by scale.
std::ostream& writeComparisonPlot(const ComparisonCurve& curve, std::ostream& out, double scale);

// Replays the job's recorded run as the text of the reply's trace part: "1",
// the transition count, the states, delays and transitions, then "3" and the
// end of the block. A run that cannot be replayed gives no text: an error of
// the model met on the way is an InputError with its message, a replayed
// state outside its invariants is described on standard error and is the
// ProtocolError "$Cannot_generate_trace", and any other fault leaves.
std::string concreteTracePart(const AbstractJob& job);

// Turns a replayed run into the protocol's concrete trace lines.
class GuiConcreteTraceSerializer : public ConcreteTraceSerializer {
public:
    std::ostream& writeState(std::ostream& os, const ConcreteState& state) override;
    std::ostream& writeDelay(std::ostream& os, double delay) override;
    std::ostream& writeTransition(std::ostream& os, Transition transition) override;
};

} // namespace server
