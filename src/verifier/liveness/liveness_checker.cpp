/*
 * Searches depth first for a run that stays inside a predicate, and wraps that search for callers
 * who want the witness back. init closes the filters into a loop: put feeds a waiting entry into
 * the chain, the fan-out shows the resulting state to the passed list, the detectors and explore,
 * and its transitions return through collect to the waiting stack. Properties come first, then
 * init, then put. The stop flag, set through setProperty while put is running, ends the loop.
 */
#include "verifier/liveness/liveness_checker.h"

#include <memory>

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/core/successor_relation.h"
#include "verifier/traces/trace.h"

// ---- FanOut -------------------------------------------------------------------------------

void LivenessChecker::FanOut::setSink(pipeline::Sink<Successor>* s)
{
    if (s == nullptr) return;
    While::setSink(s);
    connected.push_back(s);
}

void LivenessChecker::FanOut::clearSinks()
{
    // Without this a second init would connect each sink again, and one successor would reach it
    // twice.
    for (pipeline::Sink<Successor>* s : connected) forgetSink(s);
    connected.clear();
}

// ---- Construction and parameters ----------------------------------------------------------

LivenessChecker* LivenessChecker::create(const FilterConfiguration* configuration)
{
    if (configuration == nullptr) throw Bug("Liveness checker without a filter registry");
    return new LivenessChecker(configuration);
}

LivenessChecker::LivenessChecker(const FilterConfiguration* configuration)
    : relation(*configuration, SuccessorRelation::Use::LIVENESS, members)
{
    // The passed list is made before the depth-first stack, whose constructor takes it. Both delay
    // filters are made too, since only the expression, which arrives later, decides which one init
    // wires in.
    passed = addMember(configuration->require<PassedList>(filter_names::PASSED_LIST));
    toState = addMember(new SuccessorToSymbolicStateFilter());
    waiting = addMember(new WaitingStack());
    restrictedDelay = addMember(new RestrictedDelayFilter());
    convexDelay = addMember(new ConvexDelayFilter());
    stack = addMember(new DFSStack(passed));
    deadlock = addMember(new DeadlockDetector(configuration));
    unbounded = addMember(new UnboundednessDetector());
    fanOut = addMember(new FanOut());
    progress = addMember(new LivenessProgressFilter());
    exploreAdapter = addMember(pipeline::makeSinkAdapter<Successor>(
        [this](Successor* successor) { return explore(successor); }));
    collectAdapter = addMember(pipeline::makeSinkAdapter<Successor>(
        [this](Successor* successor) { return collect(successor); }));
}

void LivenessChecker::setProperty(const pipeline::Property& property)
{
    members.setProperty(property);
    using namespace pipeline::keys;
    if (property.is(STOP)) {
        stop = true;
    } else if (Expression* const* expression = property.get(EXPRESSION)) {
        // A null expression leaves delay null, which init rejects. A new choice takes effect in
        // the chain only at the next init.
        delay = *expression == nullptr  ? nullptr
                : (*expression)->convex ? static_cast<ChainFilter*>(convexDelay)
                                        : static_cast<ChainFilter*>(restrictedDelay);
    } else if (TraceStore* const* store = property.get(TRACESTORE)) {
        trace = *store != nullptr;
    } else {
        property.take(SILENT, silent);
    }
}

void LivenessChecker::init()
{
    if (delay == nullptr) throw Bug("Liveness checker without an expression");
    if (sink == nullptr) throw Bug("Liveness checker without a sink");
    fanOut->clearSinks();

    // The search's own delay filter, and the progress filter in front of the
    // successor filter where progress is shown.
    relation.place(SuccessorRelation::DELAY, delay);
    relation.place(SuccessorRelation::ANNOUNCED, silent ? nullptr : progress);
    const SuccessorRelation::Station first =
        silent ? SuccessorRelation::SUCCESSOR : SuccessorRelation::ANNOUNCED;
    if (trace) {
        relation.link(first, fanOut);
    } else {
        relation.link(first, fanOut, {SuccessorRelation::TRACESTORE});
    }
    entry = relation.at(first);

    // The order matters: the stack behind the passed list must have pushed the state before
    // explore compares it with the top, and explore comes last because it can move the state out
    // of the element the detectors read.
    fanOut->setSink(passed);
    fanOut->setSink(deadlock);
    fanOut->setSink(unbounded);
    fanOut->setSink(exploreAdapter);

    passed->setSink(stack);
    stack->setSink(sink);
    // The transitions of a state go to the waiting stack, which hands them
    // to the entry one at a time.
    toState->setSink(relation.transition());
    relation.linkTransition(collectAdapter);
    unbounded->setSink(sink);
    deadlock->setSink(sink);

    members.init();
}

// ---- The search ---------------------------------------------------------------------------

bool LivenessChecker::explore(Successor* successor)
{
    if (stack->isEmpty() || stack->top() != successor->state.get()) return true;
    // After a witness nothing more is explored; the state stays on the path.
    if (stop) {
        // The top of the stack points at a state the element still owns, so ownership must move to
        // the stack before put reuses that element.
        stack->adopt(std::move(successor->state));
        return true;
    }
    return toState->put(successor);
}

bool LivenessChecker::collect(Successor* successor)
{
    if (successor != nullptr && isEmptyTransition(successor->transition)) {
        stack->adopt(std::move(successor->state));
        return true;
    }
    return waiting->put(successor);
}

bool LivenessChecker::put(Successor* initial)
{
    if (initial == nullptr || initial->state == nullptr)
        throw Bug("Liveness search without an initial state");
    if (entry == nullptr) throw Bug("Liveness search before init");
    // A STOP lasts only for the put it interrupts, so a leads-to search has to stop its outer
    // search as well.
    stop = false;
    // The start state has its zone and trace index already: it enters after
    // the successor computation and the trace record.
    delay->put(initial);

    Successor working;
    while (!stop) {
        // With path A, B, C and the next entry leaving A, the loop below pops C and B, then sends
        // A with that entry's transition into the chain. A null source means no transition is
        // left, so the whole path is finished.
        SymbolicState* source = waiting->nextSource();
        if (source == nullptr) {
            while (!stack->isEmpty()) stack->pop();
            return true;
        }
        // Back to the state the transition leaves: everything above it has
        // been explored completely.
        while (stack->top() != source) stack->pop();
        waiting->get(&working);
        entry->put(&working);
    }
    // Reached only after a stop, when states on the path may still have untried transitions, so
    // they are dropped by clear and not popped as finished ones are.
    stack->clear();
    waiting->clear();
    return true;
}

void LivenessChecker::cleanup()
{
    stack->clear();
    waiting->clear();
    // put itself never clears the passed list, so its records serve later puts until this call.
    passed->clear();
}

// ---- Running a query ----------------------------------------------------------------------

namespace {

// Keeps the last witness and stops the search that reported it.
class WitnessSink : public pipeline::Sink<std::pair<int, int>> {
public:
    explicit WitnessSink(pipeline::Connectable* target) : target(target) {}

    bool put(std::pair<int, int>* witness) override
    {
        result.found = true;
        result.witness = *witness;
        // The target is the whole search, so in a leads-to run this reaches the outer search too.
        // The liveness checker merely sets a flag here, so the state in hand may report again and
        // overwrite the pair.
        target->setProperty(pipeline::keys::STOP());
        return true;
    }

    pipeline::Connectable* target;
    WitnessResult result;
};

} // namespace

WitnessResult runWitnessSearch(pipeline::CompoundFilter<Successor, std::pair<int, int>>& search,
                               const PipelineSettings& settings, SearchJob* job,
                               Expression* predicate)
{
    if (settings.system == nullptr) throw Bug("Liveness search without a system");
    // Declared before the guard, so it outlives any cleanup the guard runs and its result can be
    // read afterwards.
    WitnessSink witnesses(&search);
    pipeline::CleanupGuard<pipeline::CompoundFilter<Successor, std::pair<int, int>>> cleanup(
        search);
    setPipelineProperties(search, settings);
    search.setSink(&witnesses);
    if (job != nullptr)
        search.setProperty(pipeline::keys::STATISTICS(job->getStatisticsCollector()));
    search.setProperty(pipeline::keys::JOB(job));
    if (predicate != nullptr) search.setProperty(pipeline::keys::EXPRESSION(predicate));
    search.init();

    Successor start{base::pooled(settings.system->getInitialState()), nullptr, {}};
    // The root record's index becomes the state's trace index, which the detectors report as both
    // halves of a witness pair.
    if (settings.traceStore != nullptr)
        start.state->stateId = settings.traceStore->add(nullptr, -1);
    search.put(&start);
    cleanup.finish();
    return witnesses.result;
}

WitnessResult checkLiveness(const FilterConfiguration* configuration,
                            const PipelineSettings& settings, SearchJob* job, Expression* predicate)
{
    // Checked here because runWitnessSearch accepts a null predicate, which leads-to passes to
    // keep the expressions taken from the job.
    if (predicate == nullptr) throw Bug("Liveness search without a predicate");
    std::unique_ptr<LivenessChecker> checker(LivenessChecker::create(configuration));
    return runWitnessSearch(*checker, settings, job, predicate);
}
