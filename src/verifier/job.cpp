/*
 * Connects a query to the search that answers it. AbstractJob keeps the query's data and compiled
 * expressions, StopSink holds the goal state a search delivers and tells its target to stop, and
 * setPipelineProperties hands the settings to a pipeline root one property at a time.
 * containsDeadlock walks an expression with a visitor to find the deadlock predicate.
 */
#include "verifier/job.h"

#include "model/symbolic_state.h"
#include "pipeline/keys.h"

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
{}

AbstractJob::~AbstractJob() = default;

// After clearCompiled every index is past the end, so every part reads as the constant 1.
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

namespace {

// The flag is set and never cleared, so a finder serves one expression. The negated form counts as
// well.
class DeadlockFinder : public ExpressionVisitor {
public:
    void visitDeadlock(DeadlockExpr*) override { found = true; }
    void visitNotDeadlock(NotDeadlockExpr*) override { found = true; }
    bool found = false;
};

} // namespace

bool containsDeadlock(Expression* expression)
{
    if (expression == nullptr) return false;
    DeadlockFinder finder;
    expression->accept(finder);
    return finder.found;
}

// ---- StopSink -----------------------------------------------------------------------------

StopSink::~StopSink()
{
    if (heldState != nullptr) heldState->release();
}

bool StopSink::put(Successor* successor)
{
    if (successor == nullptr) {
        if (heldState != nullptr) heldState->release();
        heldState = nullptr;
        return false;
    }
    // At most one state is held: the previous one is released before the new one takes its place,
    // and the destructor releases the last unless a null element withdrew it.
    if (heldState != nullptr) heldState->release();
    heldState = successor->state;
    if (costFunction != nullptr) heldCost = costFunction(heldState);
    // Static, so the address handed over stays valid after put returns.
    static const bool yes = true;
    target->setProperty(pipeline::keys::STOP, &yes);
    target->setProperty(pipeline::keys::REACHEDSTATE, heldState);
    return true;
}

// ---- Pipeline parameters ------------------------------------------------------------------

void setPipelineProperties(pipeline::Connectable& root, const PipelineSettings& s)
{
    using namespace pipeline::keys;
    root.setProperty(REDUCE, &s.reduce);
    root.setProperty(COLOR_STATE_SET, s.colourStateSet);
    root.setProperty(REUSE, &s.reuse);
    root.setProperty(SYSTEM, s.system);
    root.setProperty(TRACESTORE, s.traceStore);
    root.setProperty(EXPRESSION_INFO, s.expressionInfo);
    // This copy lives only until the function returns, so a receiver has to read the value during
    // setProperty rather than keep the pointer.
    const bool silent = s.silent;
    root.setProperty(SILENT, &silent);
    root.setProperty(REUSE_KEYS, &s.reuseKeys);
    root.setProperty(PRUNING, costFunctionValue(s.pruning));
    root.setProperty(INFCOST, costFunctionValue(s.infCost));
    root.setProperty(SUPCOST, costFunctionValue(s.supCost));
    root.setProperty(PASSEDSIZE, &s.passedSize);
    root.setProperty(SPACEOPT, &s.spaceOpt);
    root.setProperty(SCALARSET_INFO, s.scalarsetInfo);
    root.setProperty(EXTRAPOLATE_LU, &s.extrapolateLU);
    root.setProperty(USE_POLYHEDRA, &s.usePolyhedra);
    if (s.searchOrder == 3) {
        root.setProperty(PRIORITYFUNCTION, costFunctionValue(s.priorityFunction));
    } else if (s.searchOrder == 5) {
        root.setProperty(TARGET_ORDER, nullptr);
        root.setProperty(PRIORITYFUNCTION, costFunctionValue(s.priorityFunction));
    }
    // The property carries no value; its arrival alone is the signal, so nothing is sent when
    // checkTrace is false.
    if (s.checkTrace) root.setProperty(CHECKTRACE, nullptr);
    root.setProperty(SUP_FEEDBACK, s.supFeedback);
}
