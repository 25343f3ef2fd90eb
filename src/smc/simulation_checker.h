#pragma once

// The checker of simulate queries: a given number of bounded random runs
// along which the observed expressions are sampled into trajectories, one
// per series and run, for the client's plots. The filtered form keeps only
// the runs in which the acceptance predicate became true within the bound
// and may stop early once enough of them were found.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "smc/delay_step.h"
#include "smc/statistical_checker.h"
#include "verifier/checker/job.h"

class FilterConfiguration;
class ModelChecker;

// What the recorders inside a delay share with the simulator: the job whose
// series they sample, the run slot, the x of a state and the last-offered
// point of every series.
class TrajectoryRecorder : public pipeline::AbstractFilter<ConcreteSuccessor, ConcreteSuccessor>,
                           public BoundClock {
public:
    void setProperty(const pipeline::Property& property) override;

    // Set by the simulator.
    System* system = nullptr;
    AbstractJob* job = nullptr;
    uint64_t slot = 0;
    const int64_t* stepCount = nullptr;
    bool clockBounded = false;
    std::vector<LastOfferedPoint>* records = nullptr;
    // The series sampled in the current run, in series order.
    const std::vector<size_t>* live = nullptr;
    double tolerance = 0;

protected:
    // The bounding clock's value when clock-bounded, else the step count.
    double xOf(ConcreteState& state);
    // Evaluates the series on the state; false for a series that has no value
    // (a template series, or an instance that has ended).
    bool evaluateSeries(PublicState& state, SimulationSeries& series, double& y);
    // Offers (x, y) to the series' trajectory of the current slot and
    // updates its last-offered point.
    void offer(size_t index, double x, double y);
};

// Samples every series after each delay.
class PostDelay : public TrajectoryRecorder {
public:
    bool put(ConcreteSuccessor* successor) override;
};

// Adds, for series over clocks, the steps of their value inside a delay: a
// point just before and one just after every change.
class PrePostDelay : public TrajectoryRecorder {
public:
    bool put(ConcreteSuccessor* successor) override;
};

class ProbaSimulator : public StatisticalChecker {
public:
    // The registry is not read.
    static ProbaSimulator* create(FilterConfiguration* registry);
    ~ProbaSimulator() override;

    void setProperty(const pipeline::Property& property) override;
    void init() override;
    bool put(ConcreteState* initial) override;

    int64_t getTriedRuns() const noexcept { return triedRuns; }

protected:
    ProbaSimulator();

private:
    // Samples every series on s at x, discovering instances of dynamic
    // templates first.
    void sample(ConcreteState& s, double x);
    void discoverInstances(ConcreteState& s);
    void endRun(ConcreteState& s);
    void closeTail();
    // The steps of put, in order: the series, recorders and counters set
    // for the runs; the series sampled at the start of a run; one run
    // sampled to its end (false when it ended at once: a stop request, an
    // abort or a Zeno run); the run accounted for (true when the runs are
    // complete).
    void prepareRuns();
    void resetLiveSeries();
    bool sampleRun(ConcreteState& s);
    bool finishRun(ConcreteState& s, std::unique_ptr<ConcreteRun>& record,
                   std::unique_ptr<ConcreteRun>& witness);

    ConcreteQuery* query;
    PrePostDelay* prePost;
    PostDelay* post;
    uint32_t resolution = 256;
    double samplingTime = 0;
    bool filtered = false;
    ExpressionRef filter;
    int64_t requestedRuns = 0;
    int64_t triedRuns = 0;
    std::vector<LastOfferedPoint> records;
    // The series made from the query come first; instance series follow.
    size_t querySeries = 0;
    // The series sampled in the current run (those of the query that are
    // not template series, and the instance series met in this run, ended
    // or not), in series order: a query over the instances of a dynamic
    // template gathers many series, most of them from other runs.
    std::vector<size_t> live;
    // Instance numbers alive at the previous sampling of this run.
    std::vector<int32_t> known;
    std::FILE* tail = nullptr;
};

// Creates the simulator, gives it the job and the options and runs it on the
// model's initial concrete state (the statistical runner's simulate query).
RunResult runSimulationQuery(ModelChecker& modelChecker, AbstractJob& job);
