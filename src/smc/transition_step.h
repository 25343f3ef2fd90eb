#pragma once

// The second half of one move of a random run: one of the enabled outgoing
// edges of the process that won the delay race is chosen uniformly, a
// probabilistic branch point is resolved by its weights, the enabled
// receivers of the other processes join a broadcast send, and the transition
// fires on the run's state in place before the state goes on to the
// checker's final sink.

#include <cstdint>
#include <utility>
#include <vector>

#include "base/random.h"
#include "model/concrete_state.h"
#include "model/edge.h"
#include "pipeline/pipeline.h"
#include "smc/concrete_decorators.h"
#include "smc/delay_step.h"
#include "smc/run_recording.h"
#include "smc/simu_error.h"

class ConcreteRun;

class ConcreteTrans : public pipeline::AbstractFilter<ConcreteSuccessor, ConcreteState>,
                      public SimuError {
public:
    ConcreteTrans();
    ~ConcreteTrans() override;

    // Sizes the per-step arrays for the processes and channels there are
    // now; called again whenever the number of processes changed.
    void init() override;
    void setProperty(const pipeline::Property& property) override;
    bool put(ConcreteSuccessor* successor) override;

    // Wired by the checker.
    void setStepCount(int64_t* counter) noexcept { stepCount = counter; }
    void setDelayCache(std::vector<bool>* bits) noexcept { delayCache = bits; }
    void setRunLog(ConcreteRun* log) noexcept { runLog = log; }
    base::RandomGenerator& getRandom() noexcept { return random; }
    // The transition fired last (null-terminated; valid until the next put).
    const Edge* const* getTransition() const noexcept { return transition.data(); }

    // Fires the transition (null-terminated) on the state and forwards it.
    bool fire(ConcreteState& state, const Edge* const* edges);
    // The invariants of every process hold: the state goes to the sink;
    // otherwise the model-sanity report for the first failing process.
    bool checkInvariantsAndForward(ConcreteState& state);

private:
    // The steps of put, in order. put runs on every step of every run: the
    // steps are forced inline so that the split costs no instructions.
    //
    // The enabled edges of the mover into candidates (a branch point once,
    // its alternatives into branches) and the enabled receiving edges of the
    // others into receivers.
    __attribute__((always_inline)) inline void collectEdges(ConcreteState& state,
                                                            const double* rates, int64_t mover);
    // Out of a committed state: drops the candidates of a mover outside
    // the committed locations that no committed process receives.
    void keepLeavingCommitted(ConcreteState& state, int64_t mover);
    // A candidate drawn uniformly; false when none can be taken.
    __attribute__((always_inline)) inline bool chooseEdge(ConcreteState& state, const Edge*& chosen,
                                                          int32_t& sync);
    // One alternative of branch point b by the weights; false when they
    // are all 0.
    bool chooseBranch(ConcreteState& state, int32_t b, const Edge*& chosen);
    __attribute__((always_inline)) inline bool fireWithReceivers(ConcreteState& state,
                                                                 const Edge* chosen, int32_t sync);
    bool noMove(ConcreteSuccessor& successor);
    static bool enabledNow(CSDecorator& decorator, const Edge& edge);
    void clearCacheBit(int64_t process);

    const void* strategy = nullptr;
    int64_t* stepCount = nullptr;
    bool cover = false;
    std::vector<bool>* delayCache = nullptr;
    int32_t processCount = 0;
    int32_t channelCount = 0;
    std::vector<const Edge*> candidates;
    std::vector<int32_t> candidateSyncs;
    // Enabled receiving edges of the other processes, per channel (index
    // channel number - 1).
    std::vector<std::vector<const Edge*>> receivers;
    // The transition being fired, ended by a null entry.
    std::vector<const Edge*> transition;
    base::RandomGenerator random;
    ConcreteRun* runLog = nullptr;
    // Which fired transitions go into runLog with the values they left.
    RandomDrawIndex randomDraws;

    // Per-step scratch kept between steps: the branch list and the process
    // marks of a broadcast, and rates of 1 for a successor that brings none.
    std::vector<std::pair<int32_t, const Edge*>> branches;
    std::vector<int64_t> weights;
    std::vector<uint8_t> marks;
    std::vector<double> unitRates;
};
