#pragma once

// What the exploration asks of the query it runs for. The filters, lists
// and checkers below the driver know the query only through SearchJob: its
// kind, its compiled parts, its progress hook, its refusal and its
// statistics collector. The driver's AbstractJob, with the statistical
// records and traces that only the driver and the server read, implements
// it.

#include <cstddef>
#include <cstdint>

#include "base/object.h"
#include "base/pooled.h"
#include "model/expression.h"
#include "model/symbolic_state.h"
#include "pipeline/pipeline.h"
#include "verifier/core/keys.h"
#include "verifier/core/statistics.h"

class FilterConfiguration;

// The numbered kinds of queries. The values are fixed; what a kind is (and
// so how it is checked) is asked of the functions below, never read from
// where its number lies.
enum PropertyKind : int32_t {
    PK_AG = 0,                 // A[] p
    PK_EF = 1,                 // E<> p
    PK_EG = 2,                 // E[] p
    PK_AF = 3,                 // A<> p
    PK_LEADSTO = 4,            // p --> q
    PK_AG_STAR = 5,            // A[]* p (refused: no run procedure)
    PK_EF_STAR = 6,            // E<>* p (refused: no run procedure)
    PK_PR_BOX_TEST = 7,        // Pr[bound]([] p) >= x
    PK_PR_DIAMOND_TEST = 8,    // Pr[bound](<> p) >= x
    PK_PR_BOX = 9,             // Pr[bound]([] p), estimated
    PK_PR_DIAMOND = 10,        // Pr[bound](<> p), estimated
    PK_PR_COMPARE = 11,        // comparison of two probabilities
    PK_EXPECTATION = 12,       // E[bound; N](max: e) or (min: e)
    PK_SIMULATE = 13,          // simulate[bound; N]{e1, ..., ek}
    PK_SIMULATE_FILTERED = 14, // simulate with an acceptance predicate and a limit
    PK_MITL = 15,              // probability of an MITL formula
    PK_SUP = 43,               // sup{condition}: list
    PK_INF = 44,               // inf{condition}: list
    PK_SCENARIO = 46,          // live-sequence-chart scenario
};

// The switches below name every kind and have no default, so that a new
// kind does not compile until it is classified in each.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"

// Whether the kind is answered by statistical runs of the model rather than
// by a symbolic search.
constexpr bool isStatistical(PropertyKind kind) noexcept
{
    switch (kind) {
    case PK_AG:
    case PK_EF:
    case PK_EG:
    case PK_AF:
    case PK_LEADSTO:
    case PK_AG_STAR:
    case PK_EF_STAR:
    case PK_SUP:
    case PK_INF:
    case PK_SCENARIO: return false;
    case PK_PR_BOX_TEST:
    case PK_PR_DIAMOND_TEST:
    case PK_PR_BOX:
    case PK_PR_DIAMOND:
    case PK_PR_COMPARE:
    case PK_EXPECTATION:
    case PK_SIMULATE:
    case PK_SIMULATE_FILTERED:
    case PK_MITL: return true;
    }
    return false; // no kind
}

// Whether the automatic extrapolation (option 0) keeps one maximal bound
// per clock and location for the kind (the local extrapolation), rather
// than lower and upper bounds apart. Lower and upper bounds serve the
// searches for a state or a cycle: A[], E<>, E[], A<> and -->. The model
// (priorities, guarded broadcast receivers) and the deadlock predicate in
// a query can ask for the maximal bounds too; chooseExtrapolation weighs
// those.
constexpr bool needsLocalMaximalBounds(PropertyKind kind) noexcept
{
    switch (kind) {
    case PK_AG:
    case PK_EF:
    case PK_EG:
    case PK_AF:
    case PK_LEADSTO: return false;
    case PK_AG_STAR:
    case PK_EF_STAR:
    case PK_PR_BOX_TEST:
    case PK_PR_DIAMOND_TEST:
    case PK_PR_BOX:
    case PK_PR_DIAMOND:
    case PK_PR_COMPARE:
    case PK_EXPECTATION:
    case PK_SIMULATE:
    case PK_SIMULATE_FILTERED:
    case PK_MITL:
    case PK_SUP:
    case PK_INF:
    case PK_SCENARIO: return true;
    }
    return true; // no kind: the maximal bounds are never wrong
}


// What a kind is, for the code that treats several kinds alike. One case
// per kind, so a new kind is classified here or does not compile; ask the
// predicates below, never a list of kinds.
struct KindClass {
    bool simpleReachability = false;  // a state, no cycle: A[], E<>, A[]*, E<>*
    bool stateReachability = false;   // A[], E<>: a reusable reachability search
    bool liveness = false;            // E[], A<>, -->: searched for a cycle
    bool goalState = false;           // A[], E<>, E[], A<>: a trace replayed to its goal
    bool hullBound = false;           // sup, inf
    bool boxProbability = false;      // Pr([] p), tested or estimated
    bool probabilityTest = false;     // a probability tested against a bound
    bool probabilityEstimate = false; // a probability estimated to an interval
    bool simulation = false;          // simulate, with or without acceptance
};

constexpr KindClass classOf(PropertyKind kind) noexcept
{
    switch (kind) {
    case PK_AG:
    case PK_EF: return {.simpleReachability = true, .stateReachability = true, .goalState = true};
    case PK_EG:
    case PK_AF: return {.liveness = true, .goalState = true};
    case PK_LEADSTO: return {.liveness = true};
    case PK_AG_STAR:
    case PK_EF_STAR: return {.simpleReachability = true};
    case PK_PR_BOX_TEST: return {.boxProbability = true, .probabilityTest = true};
    case PK_PR_DIAMOND_TEST: return {.probabilityTest = true};
    case PK_PR_BOX: return {.boxProbability = true, .probabilityEstimate = true};
    case PK_PR_DIAMOND:
    case PK_MITL: return {.probabilityEstimate = true};
    case PK_SIMULATE:
    case PK_SIMULATE_FILTERED: return {.simulation = true};
    case PK_SUP:
    case PK_INF: return {.hullBound = true};
    case PK_PR_COMPARE:
    case PK_EXPECTATION:
    case PK_SCENARIO: return {};
    }
    return {}; // no kind
}

constexpr bool isSimpleReachability(PropertyKind k) noexcept
{
    return classOf(k).simpleReachability;
}
constexpr bool isStateReachability(PropertyKind k) noexcept { return classOf(k).stateReachability; }
constexpr bool isLiveness(PropertyKind k) noexcept { return classOf(k).liveness; }
constexpr bool hasGoalState(PropertyKind k) noexcept { return classOf(k).goalState; }
constexpr bool isHullBound(PropertyKind k) noexcept { return classOf(k).hullBound; }
constexpr bool isBoxProbability(PropertyKind k) noexcept { return classOf(k).boxProbability; }
constexpr bool isProbabilityTest(PropertyKind k) noexcept { return classOf(k).probabilityTest; }
constexpr bool isProbabilityEstimate(PropertyKind k) noexcept
{
    return classOf(k).probabilityEstimate;
}
constexpr bool isSimulation(PropertyKind k) noexcept { return classOf(k).simulation; }

#pragma GCC diagnostic pop

// The job derives from it alone (and through it from base::Object), so a
// pointer to it is the job's own address and the calls the exploration
// makes per state (tick) go straight to the job's function.
class SearchJob : public base::Object {
public:
    virtual PropertyKind getKind() const noexcept = 0;
    virtual size_t getExpressionCount() const noexcept = 0;
    // The compiled part i; past the end the constant true.
    virtual ExpressionRef getExpression(size_t i) const = 0;
    // Progress hook, called once per state that enters the exploration.
    virtual void tick(SymbolicState* state) = 0;
    // Refuses the query with the message.
    virtual void fail(const char* message) = 0;
    // Where the components of this query register their statistics.
    virtual DefaultStatisticsCollector* getStatisticsCollector() const noexcept = 0;
    // Whether the reachability pipeline connected its exact polyhedra check.
    virtual void setPolyhedraFilterUsed(int used) noexcept = 0;

protected:
    SearchJob() = default;
};

// Whether the expression or one of its operands is the deadlock predicate.
bool containsDeadlock(Expression* expression);

// Calls the job's tick for every state that enters the exploration, then
// passes the state on; when the tick throws, the state goes back to its
// pool.
template <class State>
class JobProgressFilter : public pipeline::AbstractFilter<State, State> {
public:
    static pipeline::Connectable* create(const FilterConfiguration*)
    {
        return new JobProgressFilter();
    }

    // "verifier:JOB" (not owned); other keys are ignored.
    void setProperty(const pipeline::Property& property) override
    {
        property.take(pipeline::keys::JOB, job);
    }

    bool put(State* state) override
    {
        if (job != nullptr) {
            base::Pooled<State> held(state);
            job->tick(state);
            (void)held.release();
        }
        return this->sink->put(state);
    }

private:
    SearchJob* job = nullptr;
};
