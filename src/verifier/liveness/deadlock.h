#pragma once

// The deadlock predicate. `deadlock` holds in the part of a symbolic state
// from which no transition can ever be taken, neither now nor after letting
// time pass, so evaluating it replaces the state's zone by the part where it
// holds. The helper that finds the live part is built from the filter
// registry by name, so it follows the transition semantics of the search
// itself (synchronisation, priorities, broadcast).

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/pooled.h"
#include "dbm/fed.h"
#include "model/expression.h"
#include "model/system.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"
#include "verifier/core/successor_relation.h"

class FilterConfiguration;
class LazyCopyFilter;
class SymbolicState;

// Emits, as federations, the parts of a state from which some transition is
// enabled, at once or after a delay. The state is neither consumed nor
// changed.
class DeadlockHelper : public pipeline::CompoundFilter<SymbolicState, dbm::fed_t> {
public:
    // Creates and connects the members: "transition-filter" and
    // "copy-filter" are required (Bug naming a missing one), a missing
    // "successor-filter" is left out.
    explicit DeadlockHelper(const FilterConfiguration* configuration);

    // Broadcast to the members; "verifier:SYSTEM" is also kept here.
    void setProperty(const pipeline::Property& property) override;
    // False when the sink refused a part, which ends the examination early;
    // true otherwise, also when no transition is enabled.
    bool put(SymbolicState* state) override;

    // For a sink that only asks whether any of the state's zone is left
    // uncovered: a transition found to be enabled from every point of the
    // zone then ends the examination without a part emitted, and
    // coveredWhole() says so until the next put.
    void setWholeZoneEnds(bool ends) noexcept { wholeZoneEnds = ends; }
    bool coveredWhole() const noexcept { return covered; }

private:
    // Each enabled transition of the source, from the transition filter.
    bool collectTransition(Successor* successor);
    // Each computed successor: its predecessors in the source, extended by
    // the time predecessors where time may pass, go to the sink.
    bool emitEnabledZone(Successor* successor);
    // Whether the part stepped back from the reached zone with what
    // stepBackBuffers holds would cover the whole source zone.
    bool stepsBackOverWhole(const dbm::fed_t& reached);
    // Whether the part, time predecessors included, would cover the whole
    // source zone, judged one member of the reached zone at a time: false
    // may still mean that several members cover it together.
    bool delayedStepBackCoversWhole(const dbm::fed_t& reached);

    // How far evaluating an expression reaches into a state: the largest
    // clock number and integer slot it may touch, when it cannot fail on a
    // state that has them.
    struct Reach {
        bool quiet = true;
        int64_t clock = 0;
        int64_t slot = -1;
        void merge(const Reach& other) noexcept;
    };
    // Whether evaluating the transition after a covering one, as the copy
    // filter's lag has it evaluated, cannot fail, so that dropping it shows
    // nothing: its guards and every invariant only constrain by constants,
    // its updates only assign constants in range.
    bool quietAfterCover(Transition transition);
    Reach reachOf(const Edge* edge);
    // What the two shortcuts need to know of the system, once per system.
    void learnSystem();
    // put where the examination lists lazily (examinesLazily).
    bool putLazily(SymbolicState* state);

    const FilterConfiguration* configuration;
    // Its transition, copy and successor filters; the transition filter
    // hands its transitions to collectTransition, the copy filter starts the
    // chain that ends in emitEnabledZone.
    SuccessorRelation relation;
    SystemRef system;
    pipeline::Filter<Successor, Successor>* copy = nullptr;
    // The copy filter when it is the lazy one, whose lag quietAfterCover
    // answers for; null otherwise.
    LazyCopyFilter* lazyCopy = nullptr;
    // Whether the successors are computed by the plain successor filter (or
    // none), whose evaluations quietAfterCover knows.
    bool plainSuccessor = false;
    // Whether the transitions are listed by the plain transition filter.
    bool plainTransitions = false;
    // Per edge of the system, of every location invariant together, and of
    // both together; learnSystem fills them, and an edge it did not meet is
    // added when a transition first holds it.
    std::unordered_map<const Edge*, Reach> edgeReach;
    bool reachKnown = false;
    Reach invariantReach;
    Reach wholeReach;
    // Whether every transition is internal and no discrete guard can fail or
    // change anything, so that the transitions need only be found as far as
    // the examination gets; the largest clock those guards test, which the
    // zone must have.
    bool examinesLazily = false;
    int64_t guardClock = 0;
    // Whether any location of the system is committed.
    bool anyCommitted = false;
    // For the lazy examination: the edges out of each location that may be
    // enabled, in the transition filter's order, with their discrete guard
    // where it is not constant and whether they have no clock guard; the
    // moves of location l of process p lie in [moveStart[p][l],
    // moveStart[p][l + 1]).
    struct Move {
        const Edge* edge;
        const Expression* guard;
        bool clockFree;
    };
    std::vector<Move> moves;
    std::vector<std::vector<uint32_t>> moveStart;
    pipeline::Filter<SymbolicState, Successor>* transition = nullptr;
    SymbolicState* source = nullptr;
    // The copy of the source the transition filter hands back.
    base::Pooled<SymbolicState> announced;
    // The edges of each listed transition, each array null-terminated.
    std::vector<const Edge*> listed;
    // Examination order, as offsets into listed: transitions whose guards
    // cannot shrink the zone first, latest found first, then the others in
    // the order found.
    std::vector<uint32_t> trivialGuards;
    std::vector<uint32_t> clockGuards;
    bool stop = false;
    bool wholeZoneEnds = false;
    bool covered = false;
    // Kept from one step back to the next.
    StepBackBuffers stepBackBuffers;
};

// `deadlock`: removes every part the helper emits from the state's zone.
class DeadlockExpr : public Expression {
public:
    // The configuration is not owned and must outlive the expression's use
    // of negate.
    DeadlockExpr(const FilterConfiguration* configuration, System* system);
    DeadlockExpr(const DeadlockExpr&) = delete;
    DeadlockExpr& operator=(const DeadlockExpr&) = delete;
    ~DeadlockExpr() override;

    void accept(ExpressionVisitor& visitor) override;
    // A NotDeadlockExpr over the same configuration and system.
    ExpressionRef negate() override;
    // 1 when the predicate holds somewhere in the state, whose federation
    // becomes that part. A state without a symbolic part throws
    // CannotEvaluateExpression. On every exit, exceptions included, the
    // state's federation is either the result or the one it had.
    int32_t evaluate(PublicState* state) override;
    // Bug: there is nothing to normalise.
    bool normalise();

private:
    bool subtract(dbm::fed_t* part);

    const FilterConfiguration* configuration;
    DeadlockHelper* helper = nullptr;
    pipeline::ConnectableCollection members;
    SystemRef system;
    dbm::fed_t accumulator{1};
};

// `not deadlock`: keeps the part of the state's zone within the union of the
// parts the helper emits.
class NotDeadlockExpr : public Expression {
public:
    NotDeadlockExpr(const FilterConfiguration* configuration, System* system);
    NotDeadlockExpr(const NotDeadlockExpr&) = delete;
    NotDeadlockExpr& operator=(const NotDeadlockExpr&) = delete;
    ~NotDeadlockExpr() override;

    void accept(ExpressionVisitor& visitor) override;
    // A DeadlockExpr over the same configuration and system.
    ExpressionRef negate() override;
    // As DeadlockExpr::evaluate, for the complement.
    int32_t evaluate(PublicState* state) override;
    bool normalise();

private:
    bool unite(dbm::fed_t* part);

    const FilterConfiguration* configuration;
    DeadlockHelper* helper = nullptr;
    SystemRef system;
    pipeline::ConnectableCollection members;
    dbm::fed_t accumulator{1};
};

// `deadlock` or `not deadlock` where the zone it is given may be a part cut
// by a clock condition evaluated before it (x < 2 && deadlock). On that part
// alone a valuation that could wait out of it and then move would look
// deadlocked, and the answer would depend on the zone the valuation came in.
// The predicate is judged instead on the part closed under delay within the
// invariants of the locations (a clock stopped there stays still), and the
// answer is kept within the part: it holds of each valuation alone, so both
// orders of a conjunction agree.
class DelayClosedDeadlock : public Expression {
public:
    // predicate is a DeadlockExpr or a NotDeadlockExpr.
    explicit DelayClosedDeadlock(ExpressionRef predicate);

    // The predicate's.
    void accept(ExpressionVisitor& visitor) override;
    // The predicate's negation, judged the same way.
    ExpressionRef negate() override;
    // As the predicate's evaluate, on the part closed under delay, and
    // narrowed back to the zone given. On every exit, exceptions included,
    // the state's federation is either the result or the one it had.
    int32_t evaluate(PublicState* state) override;

private:
    ExpressionRef predicate;
};

// The expression with every deadlock predicate that may be given a cut zone
// wrapped in a DelayClosedDeadlock: one in the right side of a conjunction
// whose left side constrains clocks (a conjunction evaluates its right side
// on what its left side left), or below such a side. The nodes above a
// wrapped predicate are new, the rest is shared; the expression itself
// where nothing is wrapped.
ExpressionRef closeCutDeadlocksUnderDelay(const ExpressionRef& expression);

// A goal with the deadlock predicate, evaluated on the zone closed under
// delay within the invariants of its locations, as the zones of an exact
// search are. A search over lower/upper bounds drops an upper bound that no
// lower-bound guard can tell apart, the bound of an invariant included: the
// zone of a process just entered into a location with the invariant x <= 3
// and no guard x > c comes out as x >= 0. Beyond the invariant nothing can
// be taken and no time may pass, so the deadlock predicate would find every
// such valuation deadlocked, in the first states already. The widened zone,
// and a hull of such zones, still holds every valuation a run reaches,
// within the invariants and after any delay they allow; on a zone closed
// under delay the predicate answers for each valuation alone, so a search
// that finds the goal nowhere has found that no run reaches it.
class WithinInvariants : public Expression {
public:
    WithinInvariants(ExpressionRef goal, System* system);

    // The goal's.
    void accept(ExpressionVisitor& visitor) override;
    // The goal's negation, judged the same way.
    ExpressionRef negate() override;
    // The goal on the state's zone delayed (where time may pass) and cut to
    // the invariants; 0 where nothing of it is left.
    int32_t evaluate(PublicState* state) override;

private:
    ExpressionRef goal;
    System* system;
};
