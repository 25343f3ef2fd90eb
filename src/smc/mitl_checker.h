#pragma once

// The checker of MITL probability queries. The number of runs is fixed in
// advance by the Chernoff-Hoeffding bound, N = ceil(ln(2/alpha) /
// (2 epsilon^2)): the fraction of satisfying runs then lies within epsilon
// of the true probability with confidence 1 - alpha. Runs are judged on the
// fly: the final sink keeps each run's formula and progresses it at every
// step until it is decided, so a run is only as long as its formula needs
// and nothing of it is stored.

#include <cstdint>
#include <memory>
#include <vector>

#include "model/concrete_state.h"
#include "model/mitl_formula.h"
#include "smc/mitl_progression.h"
#include "smc/statistical_checker.h"
#include "verifier/checker/job.h"
#include "verifier/core/statistics.h"

class FilterConfiguration;
class ModelChecker;

// Final sink of MITL runs: progresses the run's formula over the state it
// saw last, which the run occupied until the state it is given. Both are
// placed on the run's time line by their global time "#time", which the
// System must have.
class ConcreteMitlQuery : public pipeline::Sink<ConcreteState> {
public:
    ConcreteMitlQuery() = default;
    ~ConcreteMitlQuery() override;

    // "verifier:EXPRESSION": the formula (the old one is released).
    void setProperty(const pipeline::Property& property) override;
    // One progression step; answers the satisfied flag after it.
    bool put(ConcreteState* state) override;

    // Set by the checker.
    void setFlags(bool* decided, bool* satisfied) noexcept
    {
        decidedFlag = decided;
        satisfiedFlag = satisfied;
    }
    // A new run: its formula and its start state.
    void startRun(const MitlRef& compiled, const ConcreteState& start);

    const MitlRef& getFormula() const noexcept { return formula; }
    // Whether put was called since the last clearSeen: a step in which no
    // process moves passes its time without reaching this sink.
    void clearSeen() noexcept { seen = false; }
    bool wasSeen() const noexcept { return seen; }

    bool* decidedFlag = nullptr;
    bool* satisfiedFlag = nullptr;

private:
    // previous becomes a copy of state, in the storage it has when the
    // shapes allow: one copy per step, without an allocation per step.
    void remember(const ConcreteState& state);

    MitlRef formula;
    bool seen = false;
    Alterator alterator;
    std::unique_ptr<ConcreteState> previous;
};

class ProbaMitl : public StatisticalChecker, public AbstractStatisticsProvider {
public:
    // Zeno guard: after this many steps the global time must have passed the
    // last mark by more than zenoMargin.
    static constexpr double zenoMargin = 1.0;

    // The registry is not read.
    static ProbaMitl* create(FilterConfiguration* registry);
    ~ProbaMitl() override;

    void setProperty(const pipeline::Property& property) override;
    // The delay step hands its delays to the MITL sink only.
    void init() override;
    // All runs on the initial state; the verdict also goes to the sink.
    bool put(ConcreteState* initial) override;

    // Id 3: runs still to do; every other id 0.
    int getStatistic(int id) const override;

    int64_t getRuns() const noexcept { return runs; }
    int64_t getPlannedRuns() const noexcept { return plannedRuns; }
    int64_t getSuccesses() const noexcept { return successes; }
    const std::vector<double>& getSatisfactionTimes() const noexcept { return satisfactionTimes; }

private:
    ProbaMitl();

    ConcreteMitlQuery* mitl;
    MitlRef formula;
    double epsilon;
    double alpha;
    bool decided = false;
    double lastDelay = 0.0;
    int64_t plannedRuns = 0;
    int64_t runs = 0;
    int64_t successes = 0;
    std::vector<double> satisfactionTimes;
};

// The MITL query of the job on the model checker's initial concrete state:
// the runner of statistical queries calls it for the MITL kind.
RunResult runMitlQuery(ModelChecker& modelChecker, AbstractJob& job);
