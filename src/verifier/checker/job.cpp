#include "verifier/checker/job.h"

#include "base/exceptions.h"
#include "base/system_info.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/keys.h"

// ---- Stopwatch ----------------------------------------------------------------------------

void Stopwatch::start() noexcept
{
    timeval now{};
    gettimeofday(&now, nullptr);
    seconds = now.tv_sec;
    microseconds = now.tv_usec;
}

float Stopwatch::lap() noexcept
{
    timeval now{};
    gettimeofday(&now, nullptr);
    const float elapsed = static_cast<float>(now.tv_usec - microseconds) / 1000000.0f +
                          static_cast<float>(now.tv_sec - seconds);
    seconds = now.tv_sec;
    microseconds = now.tv_usec;
    return elapsed;
}

// ---- AbstractJob --------------------------------------------------------------------------

AbstractJob::AbstractJob(const ParsedProperty& property)
    : line(property.line),
      index(property.index),
      kind(property.kind),
      formula(property.formula),
      hasExpectation(property.hasExpectation),
      expectedValue(property.expectedValue),
      timeLimit(property.timeLimit),
      memoryLimit(property.memoryLimit),
      statisticsCollector(new DefaultStatisticsCollector())
{
    initProcessInfo();
    // Last, so that the time of the job counts from here.
    stopwatch.start();
}

AbstractJob::~AbstractJob()
{
    // The state goes back to its pool while the System that owns the pool
    // is still held.
    startState.reset();
}

void AbstractJob::fail(const char* message) { throw ModelFailure("%s", message); }

ExpressionRef AbstractJob::getLastExpression() const
{
    if (expressions.empty()) throw Bug("The query has no compiled expression");
    return expressions.back().compiled;
}

VORN::expression_t AbstractJob::getLastSourceExpression() const
{
    if (expressions.empty()) throw Bug("The query has no compiled expression");
    return expressions.back().source;
}

void AbstractJob::clearCompiled()
{
    // A query is compiled more than once (before and after its pipeline is
    // prepared); the series are built anew with the expressions.
    expressions.clear();
    simulationSeries.clear();
}

void AbstractJob::setTraces(TraceRef first, TraceRef loop)
{
    trace = std::move(first);
    loopTrace = std::move(loop);
}

void AbstractJob::setStartState(SymbolicState* state)
{
    if (state == startState.get()) return;
    base::ref<System> system(state != nullptr ? state->getSystem() : nullptr);
    startState.reset(state);
    startSystem = std::move(system);
}

ExpressionRef AbstractJob::getExpression(size_t i) const
{
    if (i < expressions.size()) return expressions[i].compiled;
    return ExpressionRef(new Constant(1));
}

void AbstractJob::addExpression(const VORN::expression_t& source, ExpressionRef compiled)
{
    expressions.push_back({source, std::move(compiled)});
}

void AbstractJob::acceptExpressions(ExpressionVisitor& visitor) const
{
    for (const ExpressionEntry& entry : expressions) {
        if (entry.compiled) entry.compiled->accept(visitor);
    }
}

// ---- StopSink -----------------------------------------------------------------------------

bool StopSink::put(Successor* successor)
{
    if (successor == nullptr) {
        heldState.reset();
        return false;
    }
    heldState = std::move(successor->state);
    if (costFunction != nullptr) heldCost = costFunction(heldState.get());
    target->setProperty(pipeline::keys::STOP());
    target->setProperty(pipeline::keys::REACHEDSTATE(heldState.get()));
    return true;
}

// ---- MinCostSink, TraceStopSink ----------------------------------------------------------

MinCostSink::MinCostSink(pipeline::Connectable* target, StateCostFunction costFunction)
    : StopSink(target, costFunction)
{
    heldCost = NO_COST;
    target->setProperty(pipeline::keys::MINCOST(heldCost));
}

bool MinCostSink::put(Successor* successor)
{
    if (successor == nullptr) {
        // A withdrawn goal did not hold up, so neither does the bound it
        // set: a real goal may cost more.
        heldState.reset();
        heldCost = NO_COST;
        target->setProperty(pipeline::keys::MINCOST(heldCost));
        return false;
    }
    const int32_t cost = costFunction != nullptr ? costFunction(successor->state.get()) : 0;
    if (cost >= heldCost) return true;
    heldCost = cost;
    target->setProperty(pipeline::keys::MINCOST(heldCost));
    heldState = std::move(successor->state);
    // The search goes on; a search that checks its goals checks the one
    // held when it ends.
    target->setProperty(pipeline::keys::REACHEDSTATE(heldState.get()));
    return true;
}

bool TraceStopSink::put(std::pair<int, int>* value)
{
    pair = *value;
    found = true;
    target->setProperty(pipeline::keys::STOP());
    return true;
}
