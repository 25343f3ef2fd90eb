#pragma once

// What the exploration pipelines need of the verifier driver: the query
// being checked (AbstractJob), the sink that ends a search at its first goal
// state (StopSink), and the parameters a reachability pipeline receives, in
// the order it receives them (setPipelineProperties).

#include <cstdint>
#include <vector>

#include "base/object.h"
#include "model/expression.h"
#include "model/extrapolation.h"
#include "modellib/expression.h"
#include "pipeline/pipeline.h"
#include "verifier/property_builder.h"
#include "verifier/state_order.h"
#include "verifier/statistics.h"
#include "verifier/successor.h"

class CSS;
class System;
class SymbolicState;
class TraceStore;

enum JobStatus : int32_t {
    JS_NEW = 0,
    JS_RUNNING = 1,
    JS_SATISFIED = 2,
    JS_NOT_SATISFIED = 3,
    JS_MAYBE_SATISFIED = 4,
    JS_MAYBE_NOT_SATISFIED = 5,
    JS_ERROR = 6,
};

// A compiled part of the query with the formula it came from.
struct ExpressionEntry {
    VORN::expression_t source;
    ExpressionRef compiled;
};

// One query being checked. The model checker stores the compiled parts of the
// formula in it; the filters read them and report through it.
class AbstractJob : public base::Object {
public:
    explicit AbstractJob(const ParsedProperty& property);
    ~AbstractJob() override;

    virtual void setStatus(JobStatus value) { status = value; }
    // Progress hook, called once per state that enters the exploration.
    virtual void tick(SymbolicState* state) = 0;

    size_t getExpressionCount() const noexcept { return expressions.size(); }
    // The compiled part i; past the end the constant true.
    ExpressionRef getExpression(size_t i) const;
    void addExpression(const VORN::expression_t& source, ExpressionRef compiled);
    void clearCompiled() { expressions.clear(); }
    // Lets every compiled part accept the visitor, in order.
    void acceptExpressions(ExpressionVisitor& visitor) const;

    void setPolyhedraFilterUsed(int used) noexcept { polyhedraFilterUsed = used; }
    int isPolyhedraFilterUsed() const noexcept { return polyhedraFilterUsed; }

    int32_t line;
    int32_t index;
    int32_t kind; // PropertyKind
    VORN::expression_t formula;
    bool hasExpectation;
    double expectedValue;
    uint64_t timeLimit;
    uint64_t memoryLimit;
    int32_t status = JS_NEW;
    base::ref<DefaultStatisticsCollector> statisticsCollector;
    int32_t polyhedraFilterUsed = 0;
    std::vector<ExpressionEntry> expressions;
};

using AbstractJobRef = base::ref<AbstractJob>;

// Whether the expression or one of its operands is the deadlock predicate.
bool containsDeadlock(Expression* expression);

// Keeps the goal state a search reaches and stops the search: sets
// "verifier:STOP" and "verifier:REACHEDSTATE" on its target, the element that
// runs the search. A null element withdraws the goal (a goal whose trace did
// not hold up).
class StopSink : public pipeline::Sink<Successor> {
public:
    StopSink(pipeline::Connectable* target, StateCostFunction costFunction)
        : target(target), costFunction(costFunction)
    {}
    ~StopSink() override;
    StopSink(const StopSink&) = delete;
    StopSink& operator=(const StopSink&) = delete;

    bool put(Successor* successor) override;

    SymbolicState* getHeldState() const noexcept { return heldState; }
    int32_t getHeldCost() const noexcept { return heldCost; }

protected:
    SymbolicState* heldState = nullptr; // owned
    int32_t heldCost = 0;
    pipeline::Connectable* target;
    StateCostFunction costFunction;
};

// One record per listed expression of a supremum or infimum query.
struct SupFeedbackEntry {
    int32_t low;
    int32_t high;
    bool seen;
};

// The parameters of a reachability pipeline. Pointers are not owned; the
// receivers retain what they keep.
struct PipelineSettings {
    bool reduce = false; // compact representation
    CSS* colourStateSet = nullptr;
    bool reuse = false;
    System* system = nullptr;
    TraceStore* traceStore = nullptr;
    const ExtrapolationInfo* expressionInfo = nullptr;
    bool silent = true;
    bool reuseKeys = false;
    StateCostFunction pruning = nullptr;
    StateCostFunction infCost = nullptr;
    StateCostFunction supCost = nullptr;
    int32_t passedSize = 0;
    int32_t spaceOpt = 0;
    const void* scalarsetInfo = nullptr;
    bool extrapolateLU = false;
    bool usePolyhedra = false;
    // 3 sends the priority function, 5 the target order and then the
    // priority function.
    int32_t searchOrder = 0;
    StateCostFunction priorityFunction = nullptr;
    bool checkTrace = false;
    SupFeedbackEntry* supFeedback = nullptr;
};

// Sends the settings to the root of an exploration pipeline, in the order
// its elements rely on.
void setPipelineProperties(pipeline::Connectable& root, const PipelineSettings& settings);
