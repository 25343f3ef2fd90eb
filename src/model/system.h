#pragma once

// The executable model of one compiled network of timed automata: its
// processes, variables of every storage kind, clocks, constants, the
// system-wide before- and after-update expressions, the table of all
// locations, the channel priorities, the record of model features, and the
// pool of free symbolic states. The compiler fills it through the factories
// below; the model checker adds and removes the special variables "#time",
// "#tau", "#depth" and "#dist" around a query.
//
// Numbering: static variables, processes and clocks come first, in
// registration order, and the dynamic ones follow; an id below the static
// count names the static entry, any other the dynamic entry (id minus the
// static count).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <list>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/object.h"
#include "dbm/fed.h"
#include "model/expression.h"
#include "model/id_runs.h"
#include "model/location.h"
#include "model/process.h"
#include "model/progress_expression.h"
#include "model/variable.h"
#include "modellib/expression.h"
#include "modellib/sync_mode.h"

class DiscreteState;
class SymbolicState;
class ConcreteState;
class PolyhedraState;

namespace VORN {
struct tmpldecl_t;
struct vardecl_t;
} // namespace VORN

// The features of a model that the verifier reads to choose its filters
// and the statistical checker to choose its steps; all false (0) at
// construction.
struct FeatureRecord {
    // The model declares channel (or process) priorities.
    bool hasPriorities = false;
    // The document noted the use of stopwatches (clock rates).
    bool usesStopwatches = false;
    // Clock bounds are also carried back through assignments of clocks from
    // clocks (set while compiling such an assignment).
    bool clockCopyAnalysis = false;
    // The document noted a strict invariant.
    bool usesStrictInvariants = false;
    // The document noted a strict controllable guard.
    bool hasStrictControllableGuards = false;
    // A symbolic delay was computed with a stopped clock since the mark was
    // last cleared. Every symbolic delay sets it, the simulator's too: the
    // model checker clears it before each search and reads it after.
    bool stopwatchSeen = false;
    // The channel priority order is total.
    bool priorityOrderTotal = false;
    // Some clock has a non-zero initial value or assignment.
    bool hasNonZeroClockAssignments = false;

    // Written by the compiler for the verifier and the statistical checker.
    // Some global declaration has state (a clock other than the reference
    // clock, a non-constant variable).
    bool hasGlobalState = false;
    // Edges synchronising on broadcast, respectively urgent, channels have
    // clock guards (from the document).
    bool broadcastClockGuards = false;
    bool urgentClockGuards = false;
    // Some invariant uses floating point.
    bool hasFloatInvariant = false;
    // Some expression uses floating-point operations.
    bool hasFloatOperations = false;
    // Some floating-point computation is not linear.
    bool nonLinear = false;
    // The document's synchronisation mode.
    VORN::SyncMode syncMode = VORN::SyncMode::NONE;
};

// A gantt chart of the model: its rows are (condition, value) pairs.
struct GanttChart {
    std::string name;
    int32_t number = 0;
    std::vector<std::pair<ExpressionRef, ExpressionRef>> entries;
};

// Scratch space of System::recordStepBack: the copies of the integer and
// meta values the updates change, and what the evaluation recorded.
struct StepBackBuffers {
    std::vector<int32_t> ints;
    std::vector<int32_t> metas;
    std::vector<dbm::clockcons_t> constraints;
    // (clock, value) in the order received.
    std::vector<std::pair<int32_t, int32_t>> resets;
    // A clock copy or assignment that stepping back leaves in place.
    bool unrecordedWrites = false;
    // The valuations the transition's extra condition admits, when it has
    // one: a condition built of negated guards is a disjunction, which the
    // constraint list cannot hold.
    bool conditioned = false;
    dbm::fed_t admitted{1};
};

// Adds 1 to a variable of the state and yields 0: the "#depth" counter that
// runs after every transition.
class IncrementVariable : public TrivialExpression {
public:
    explicit IncrementVariable(Variable* variable) : variable(variable) {}
    Variable* getVariable() const noexcept { return variable.get(); }

    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override;

private:
    base::ref<Variable> variable;
};

class System;

// Puts the declared meta variables back as they were when it was made: an
// update evaluated only to try a step leaves them alone.
class MetaValuesKept {
public:
    explicit MetaValuesKept(System& system);
    ~MetaValuesKept();
    MetaValuesKept(const MetaValuesKept&) = delete;
    MetaValuesKept& operator=(const MetaValuesKept&) = delete;

private:
    System& system;
    std::vector<double> saved;
};

class System : public base::Object, public ModelElement, public FeatureRecord {
public:
    using IdList = std::vector<uint64_t>;

    // The updates of a transition run on a ModestState wrapper.
    bool modest = false;
    // Scratch copy of the integer values for that wrapper, sized on first
    // use.
    std::vector<int32_t> modestBuffer;
    std::vector<ProcessRef> processes;
    std::vector<ProcessRef> dynamicProcesses;
    std::vector<base::ref<Variable>> variables;
    std::vector<base::ref<Variable>> dynamicVariables;
    // Integer and boolean variables in the state's integer vector, in
    // creation order.
    IdRuns intVariables;
    IdList dynamicIntVariables;
    // Meta variables held in the state's meta vector.
    IdList metaVariables;
    // Meta variables whose value lives in the Variable object.
    IdList systemMetaVariables;
    // Of those, the ones the model declares `meta` (not the scratch cells of
    // functions and quantifiers): their values carry from step to step.
    IdList declaredMetaVariables;
    // What noteStepTaking noted.
    std::vector<double> metaBeforeStep;
    const void* stepTarget = nullptr;
    // Every static variable with a value in the state (integer, meta and
    // floating point), in creation order: the initial state writes them and
    // the state printer shows them.
    IdRuns stateVariables;
    IdList dynamicStateVariables;
    IdList dynamicFPVariables;
    IdList fpVariables;
    // Static clocks (the clock number of an entry is its index) and dynamic
    // clocks (numbered after them).
    IdList clocks;
    IdList dynamicClocks;
    // Clock number of "#time", -1 while there is none.
    int32_t timeClock = -1;
    uint64_t intSlots = 0;
    uint64_t dynamicIntSlots = 0;
    uint64_t metaSlots = 0;
    uint64_t fpSlots = 0;
    uint64_t dynamicFPSlots = 0;
    // 0 after symbolic simulation commands, 1 after a concrete simulation
    // step.
    uint8_t mode = 1;
    // Channel priority matrix, (channels + 1) squared bits, row-major.
    std::vector<bool> priorities;
    ExpressionRef beforeUpdate;
    ExpressionRef afterUpdate;
    std::list<GanttChart> ganttCharts;
    // The progress measures of the model, in declaration order.
    std::vector<ProgressExpressionRef> progressMeasures;
    LocationTable locations;
    // Free symbolic states, held through their DiscreteState base so the
    // pool can delete them through the virtual destructor.
    std::deque<DiscreteState*> freeStates;
    // One entry per dynamic template, and one list of model expressions per
    // dynamic template kept for the compiler.
    std::vector<const VORN::tmpldecl_t*> dynamicTemplates;
    std::vector<std::vector<VORN::expression_t>> dynamicTemplateExpressions;

    System() = default;
    System(const System&) = delete;
    System& operator=(const System&) = delete;
    ~System() override;

    // Every static process in order, then visitSystem.
    void accept(ModelVisitor& visitor) override;

    // ---- Processes and model walks ----

    // Numbers and stores the process; returns the constant that holds its
    // number.
    Variable* addProcess(ProcessRef process, bool dynamic);
    // The first static process of that name, or null.
    Process* findProcess(const std::string& name) const;
    // Static process first, then dynamic; null outside both lists.
    Process* getProcess(int64_t number) const noexcept;
    void analyseClockUsage();
    void analyseProcesses();
    void reserveLocations(size_t n) { locations.reserve(n); }
    Location* addLocation(int32_t process, int32_t index, std::string name, bool committed,
                          bool urgent, bool dynamic)
    {
        return locations.addLocation(process, index, std::move(name), committed, urgent, dynamic);
    }

    // ---- Variable factories ----

    Variable* addClock(const std::string& name, bool dynamic, double initial);
    Variable* addConstant(int32_t value, bool dynamic);
    Variable* addConstantFP(bool dynamic, double value);
    Variable* addLocationVariable(uint32_t process, Location* location, bool dynamic);
    Variable* addSystemMetaFPVariable(const std::string& name, bool dynamic, double initial);
    // The shared part of the next count static cells of an array of plain
    // integers, name[firstIndex] first: addArrayCell builds them in it.
    base::ref<ArrayCellBlock> newArrayCells(const std::string& name, int64_t firstIndex,
                                            size_t count);
    // addStateVariable of a static cell built in cells; Bug unless it is
    // cells' next one.
    Variable* addArrayCell(ArrayCellBlock& cells, int32_t lower, int32_t upper, int32_t initial);
    Variable* addStateVariable(const std::string& name, int32_t lower, int32_t upper,
                               int32_t initial, bool dynamic);
    Variable* addStateMetaVariable(const std::string& name, int32_t lower, int32_t upper,
                                   int32_t initial);
    Variable* addFPVariable(const std::string& name, bool dynamic, double initial);
    Variable* addSystemMetaVariable(const std::string& name, int32_t lower, int32_t upper,
                                    int32_t initial, bool dynamic);
    // Elements packed 32 to an integer slot, named "name[first + i]".
    std::vector<Variable*> addStateBitVariables(const std::string& name, int32_t first,
                                                const std::vector<bool>& bits);
    std::vector<Variable*> addSystemMetaVariableArray(const std::string& name, int32_t first,
                                                      const std::vector<bool>& bits);
    // Marks a meta variable as one the model declares.
    void noteDeclaredMeta(const Variable* variable)
    {
        declaredMetaVariables.push_back(variable->id);
    }
    // A cost declaration: nothing is created.
    Variable* ignoreDeclaration(const VORN::vardecl_t* declaration);
    // Gives the variable its id (static, or after every static one), enters
    // the id in its read set and keeps a reference. The first dynamic
    // variable adds "#time" first.
    Variable* registerVariable(Variable* variable, bool dynamic);

    // ---- Declared meta variables ----

    // Their values live outside every state, so a query, a run or a
    // simulation would otherwise start where the one before ended: each
    // starts them from the declared values instead.
    void resetMetaValues();
    std::vector<double> metaValues() const;
    // The same into the given vector, whose storage is reused.
    void readMetaValues(std::vector<double>& values) const;
    void restoreMetaValues(const std::vector<double>& values);
    // A search's step takes its updates at once, and its target's
    // invariants may refuse it only later in the chain: the values before
    // the step are noted with the state it leads to, and refusing that
    // state puts them back.
    void noteStepTaking(const void* target);
    void refuseStep(const void* target);
    // Puts back the values before the step under way, whichever it is: a
    // listing of steps takes none of them.
    void takeBackStep();
    void endStep() noexcept { stepTarget = nullptr; }

    // ---- Special variables ----

    // "#time" as the last static clock and variable; the existing clock when
    // there is one.
    Variable* addTimeClock();
    bool hasTimeClock() const noexcept { return timeClock != -1; }
    void removeTimeClock();
    // Removes "#tau", which must be the last static clock and variable.
    void removeTauClock(int32_t clock);
    void addDepthVariable();
    void addDistVariable();

    // ---- Lookups and maintenance ----

    // Static variable first, then dynamic; null outside both lists.
    Variable* getVariable(uint64_t id) const noexcept;
    size_t variableCount() const noexcept { return variables.size() + dynamicVariables.size(); }
    // The first static variable of that name, or null.
    Variable* findVariable(const std::string& name) const;
    // The clock numbers of the ids that name a ClockVariable (exactly that
    // class). Work grows with the runs of ids and the clocks, not with the
    // ids: a run wider than the clocks are many is searched for clocks.
    IdRanges getClockIndices(const IdRanges& ids) const;
    // Drops the variables with an id from n on, of the static part when n is
    // below its size and of the dynamic part otherwise, and those ids from
    // every id list.
    void truncateVariables(uint64_t n);
    // Joined with CommaExpression, so they run in the order added.
    void addBeforeUpdate(ExpressionRef expression);
    void addAfterUpdate(ExpressionRef expression);
    // Deletes the pooled states.
    void clearStatePool();

    // ---- Symbolic states ----

    // The state most recently returned to the pool (it keeps the content it
    // was released with), or a new one when the pool is empty. A pooled
    // state whose shape no longer fits the system (a clock or a value slot
    // was added since) is not handed out: the pool is emptied instead.
    SymbolicState* newSymbolicState();

    // ---- Initial state, updates, invariants, stopped clocks, step back ----

    // A pool state in the initial locations with every clock 0 and the
    // initial values; the caller owns it. Throws
    // InitialStateUndefinedException when an initial invariant fails; the
    // state goes back to the pool on every exception.
    SymbolicState* getInitialState();
    // Hook for a system-wide initialiser of fresh states; there is none.
    void runInitialiser(PublicState* state);
    // Evaluates the invariants of the current locations of the static
    // processes the mask selects (one byte each; null: all) on the state,
    // which constrains a symbolic state's zone. False at the first that
    // fails, whose process number goes to failed when it is not null.
    bool checkInvariants(PublicState* state, const uint8_t* mask, uint64_t* failed);
    // checkInvariants of every process on a fresh initial state: throws
    // InitialStateUndefinedException at the first invariant that fails.
    void checkInitialInvariants(PublicState* state);
    // The before-update, the updates of the edges of the transition (a
    // null-terminated edge array) in order, and the after-update; on a
    // ModestState wrapper (simultaneous assignment) when modest is set.
    void executeUpdates(PublicState* state, const Edge* const* transition);
    // bits: 2 * W words, W = (static clocks + 31) / 32: the stopped clocks,
    // then the clocks that received a rate in the current locations. True
    // when some clock is stopped. Rates of hybrid and dynamic clocks are
    // skipped.
    bool computeStoppedClocks(PublicState* state, uint32_t* bits);
    // Narrows the zone to the valuations from which the transition, taken in
    // the state's locations and values, leads into it; the state is not
    // changed. condition may be null.
    void stepBack(PublicState* state, const Edge* const* transition, dbm::fed_t& zone,
                  Expression* condition);
    // stepBack in two halves, for a caller that keeps the buffers from one
    // step to the next: the first evaluates the source invariants, the
    // condition, the guards and the updates into the buffers (cleared
    // first), the second narrows a zone by what they hold.
    void recordStepBack(PublicState* state, const Edge* const* transition, Expression* condition,
                        StepBackBuffers& buffers);
    static void applyStepBack(const StepBackBuffers& buffers, dbm::fed_t& zone);

    // ---- Channel priorities ----
    // priorities holds bit a * (N + 1) + b when channel a has priority over
    // channel b; N is the number of channels of the ChannelTable, row and
    // column 0 the default level (no synchronisation, unlisted channels).
    // An empty matrix is sized to (N + 1)^2 zero bits on first use; one of
    // another size, or a channel id outside [0, N], is Bug.

    // Every channel of higher over every channel of lower; nothing when
    // either list is empty.
    void addPriorityRelation(const std::vector<int32_t>& higher, const std::vector<int32_t>& lower);
    // The channels a declaration does not list (bit c of listed clear, for c
    // in [1, N]) take the relations of the default level to the listed ones.
    void closePriorityRelation(const std::vector<bool>& listed);
    // Closes the relation transitively. At the first channel pair with
    // priority both ways, message becomes "$Inconsistent_priorities_for_
    // channels i $and j" and the result is false; otherwise records in
    // priorityOrderTotal whether the order is total and answers true.
    bool checkPriorityConsistency(std::string& message);

    // ---- Concrete and polyhedral states ----

    // A new state owned by the caller: initial locations and values, clocks
    // at their initial values, the running instances of dynamic templates.
    // Throws InitialStateUndefinedException when an initial invariant fails;
    // the state is destroyed on every exception.
    ConcreteState* getInitialConcreteState();
    // The same with a polyhedron in which every clock is 0.
    PolyhedraState* getInitialPolyhedraState();

    // ---- Printing and statistics ----

    // "( P.A Q.B )": the current location of every process the mask selects
    // (one byte per process, static first; null: all).
    void printLocations(const PublicState* state, std::ostream& os, const uint8_t* mask) const;
    // "x=3 " per state variable.
    void printVariableValues(const PublicState* state, std::ostream& os) const;
    // Locations, a blank, values and a line end.
    void printState(const PublicState* state, std::ostream& os, const uint8_t* mask) const;
    // One definition line per static variable.
    void printVariables(std::ostream& os) const;
    void resetStatistics();
    void printStatistics(std::ostream& os) const;
    // How often the statistical simulator took each edge, counted while it
    // gathers coverage statistics: kept here, not in the edges, which a
    // select range makes one per value.
    std::unordered_map<const Edge*, uint64_t> edgeVisits;

private:
    void removeLastStaticClock();
};

using SystemRef = base::ref<System>;
