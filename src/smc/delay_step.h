#pragma once

// The first half of one move of a random run: a race between the processes
// decides which process moves next and how much time passes before it; the
// time passes on the run's state in place and a ConcreteSuccessor goes on to
// the transition step (or first to the trajectory recorders of simulations).

#include <cstdint>
#include <string>
#include <vector>

#include "base/random.h"
#include "model/concrete_state.h"
#include "model/expression.h"
#include "pipeline/pipeline.h"
#include "smc/simu_error.h"

class ConcreteRun;

// The element handed from the delay step to the transition step. It lives on
// the stack of ConcreteDelay::put.
struct ConcreteSuccessor {
    // The run's state; the delay has already passed on it.
    ConcreteState* state = nullptr;
    // Index of the process that moves next (static processes first); -1 when
    // none does.
    int64_t process = -1;
    // The process was chosen because it must move without delay.
    bool immediate = false;
    // The time that passed; 0 for an immediate move.
    double delay = 0.0;
    // The state as the delay step received it; only made when some sink asked
    // for it (ConcreteDelay::setBeforeNeeded), null otherwise. Owned by the
    // delay step and deleted when its put returns.
    ConcreteState* before = nullptr;
    // The clock rates of this step, one per clock of the state, valid during
    // the put; the transition step judges clock guards with them.
    const double* rates = nullptr;
};

class ConcreteDelay : public pipeline::AbstractFilter<ConcreteState, ConcreteSuccessor>,
                      public SimuError {
public:
    // watchOn: the step cuts a delay where the watched predicate becomes true.
    explicit ConcreteDelay(bool watchOn);
    ~ConcreteDelay() override;

    void setProperty(const pipeline::Property& property) override;
    bool put(ConcreteState* state) override;

    // Drops every kept delay; the checker calls it before each run.
    void clearDelayCache();
    // Whether the successors carry a copy of the state before the delay.
    void setBeforeNeeded(bool needed) noexcept { beforeNeeded = needed; }

    // Wired by the checker.
    void setQuery(pipeline::Sink<ConcreteState>* sink) noexcept { query = sink; }
    void setDeadEndFlag(bool* flag) noexcept { deadEnd = flag; }
    void setStopConditionFlag(bool* flag) noexcept { stopConditionMet = flag; }
    // Clock-bounded runs: the bounding clock (null: the global time) and the
    // bound; a bound of 0 switches the stuck-run rule off.
    void setBound(ExpressionRef clock, int32_t value)
    {
        boundClock = std::move(clock);
        bound = value;
    }
    // Runs that must not look past their bound (expectations, simulations):
    // a delay that would carry the bounding clock past the bound ends where
    // the clock reaches it, no process moves, and the flag is set so that
    // the run ends there. Moves due exactly at the bound still happen.
    void setCutAtBound(bool cut, bool* reached) noexcept
    {
        cutAtBound = cut;
        boundReached = reached;
    }
    // Where each step's move happens: the value of the bounding clock (the
    // global time without one) after the step's delay, before the
    // transition's updates, is written to value.
    void setMoveBoundValue(double* value) noexcept { moveBoundValue = value; }
    // Runs bounded by steps: a state that no process can ever leave ends
    // the run as it is, without the unbounded delay that would follow.
    void setStepBounded(bool stepBounded) noexcept { endAtDeadEnd = stepBounded; }
    void setRunLog(ConcreteRun* log) noexcept { runLog = log; }
    // The query involves floating-point computation (the job's
    // fineStepQuery, set by every checker): every step is a fine step (the
    // model's own fine-step flag is read from the System).
    void setFineStepQuery(bool fine) noexcept { fineStepQuery = fine; }
    // The kept-delay bits, one per process; the transition step clears the
    // bit of every process that moves.
    std::vector<bool>& getCacheValid() noexcept { return cacheValid; }
    const std::vector<double>& getCachedDelays() const noexcept { return cachedDelay; }
    double getDeltaTime() const noexcept { return deltaTime; }
    base::RandomGenerator& getRandom() noexcept { return random; }

    // Lets d pass: clocks advance with their rates (advanceClocks: a clock
    // of rate 0 keeps its value, also for an infinite d, and one that ends
    // within 1e-10 of an integer becomes it), kept delays count down, and
    // the time-spent counters, the delay variable and the run log are
    // updated.
    void applyDelay(ConcreteState& state, const double* rates, double d);
    // Shortens best to the earliest instant at which e becomes true within
    // it; true when it did.
    bool cutDelay(ConcreteState& state, double& best, const double* rates, Expression* e);
    // Bug "Successor state does not satisfy invariant" when one fails.
    void checkInvariants(ConcreteState& state);
    // Some urgent broadcast output of the process's location has a discrete
    // guard that holds.
    bool hasUrgentBroadcastOutput(ConcreteState& state, int64_t process);
    // The process can take a step that moves some process out of a
    // committed location, judged by discrete guards: an edge of its own
    // committed location that receives nothing, or a broadcast send that a
    // process in a committed location can receive.
    bool leavesCommitted(ConcreteState& state, int64_t process);
    // Some process in a committed location other than the sender has an
    // edge receiving on the channel whose discrete guard holds.
    bool committedReceiver(ConcreteState& state, int64_t sender, int32_t channel);
    // In a step where no process entered the race with a finite delay and
    // no invariant bounds the wait: whether no process will ever move, so
    // that the state is a dead end.
    bool neverMoves(ConcreteState& state, size_t processCount);
    // Whether the delays the race computes may stop holding while time
    // passes: a location has a hybrid guard, or a rate that reads clocks.
    bool drifting(ConcreteState& state, size_t processCount);

private:
    // Rates of the clocks in the current locations into rates; true when a
    // location has a hybrid guard or a visited rate entry is a non-constant
    // floating-point rate (fine steps).
    bool computeRates(ConcreteState& state, size_t processCount);
    bool race(ConcreteState& state, ConcreteSuccessor& successor);

    // The steps of race, in order. race runs on every step of every run:
    // the two large steps are forced inline so that the split costs no
    // instructions (measured with callgrind), the small ones are left to
    // the compiler.
    //
    // What the processes' entries have found so far: the shortest delay,
    // the smallest invariant bound, the earliest delay before fine steps cut
    // it, and whether some process must move without delay.
    struct RaceTally {
        double best;
        double minBound;
        double nearest;
        bool immediate;
    };
    // Enters every process; false when one made the run fail.
    __attribute__((always_inline)) inline bool enterProcesses(ConcreteState& state, bool fine,
                                                              RaceTally& tally);
    // One of the processes that must move now moves.
    inline bool moveAtOnce(ConcreteState& state, ConcreteSuccessor& successor);
    // The delay the winners allow, shortened by the invariants and
    // lengthened to the bound when nothing would ever move.
    inline double boundedDelay(ConcreteState& state, double best, double minBound);
    // Lets the delay pass, cut where the bound or a watched predicate comes
    // first, and hands the winner on.
    __attribute__((always_inline)) inline bool passTime(ConcreteState& state,
                                                        ConcreteSuccessor& successor, double best);
    // The state to the query, the successor to the sink.
    bool forward(ConcreteState& state, ConcreteSuccessor& successor)
    {
        if (query != nullptr) query->put(&state);
        return sink != nullptr ? sink->put(&successor) : true;
    }
    // The time until the bounding clock reaches the bound at its rate in
    // this step; +infinity when it does not advance.
    double timeToBound(ConcreteState& state);
    // The index of the bounding clock (the global time without one).
    int64_t boundClockIndex(ConcreteState& state);
    // The bounding clock's value where the step's move happens.
    void noteMoveBoundValue(ConcreteState& state);

    const void* strategy = nullptr;
    ExpressionRef watch;
    ExpressionRef stopCondition;
    ExpressionRef boundClock;
    int32_t bound = 0;
    pipeline::Sink<ConcreteState>* query = nullptr;
    bool* deadEnd = nullptr;
    bool* stopConditionMet = nullptr;
    bool* boundReached = nullptr;
    double* moveBoundValue = nullptr;
    bool cutAtBound = false;
    bool endAtDeadEnd = false;
    bool watchOn;
    bool cover = false;
    bool stopOn = false;
    bool beforeNeeded = false;
    bool fineStepQuery = false;
    std::vector<bool> cacheValid;
    std::vector<double> cachedDelay;
    double* delayVariable = nullptr;
    base::RandomGenerator random;
    double deltaTime = 0.01;
    ConcreteRun* runLog = nullptr;

    // Per-step scratch, kept between steps so that a step allocates nothing.
    std::vector<double> rates;
    std::vector<int64_t> winners;
    std::vector<int64_t> candidates;
};
