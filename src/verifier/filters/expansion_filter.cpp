#include "verifier/filters/expansion_filter.h"

#include <string>

#include "base/exceptions.h"
#include "model/edge.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "pipeline/keys.h"
#include "verifier/core/filter_configuration.h"

namespace {

template <class T>
T* required(T* member, const char* name)
{
    if (member == nullptr) throw Bug(std::string("Missing filter: ") + name);
    return member;
}

} // namespace

pipeline::Connectable* ExpansionFilter::create(const FilterConfiguration* configuration)
{
    return new ExpansionFilter(configuration);
}

ExpansionFilter::ExpansionFilter(const FilterConfiguration* configuration)
{
    using SS = pipeline::Filter<Successor, Successor>;
    transition = addMember(configuration->optional<pipeline::Filter<SymbolicState, Successor>>(
        filter_names::TRANSITION));
    copy = addMember(configuration->optional<SS>(filter_names::COPY));
    successorFilter = addMember(configuration->optional<SS>(filter_names::SUCCESSOR));
    delay = addMember(configuration->optional<SS>(filter_names::DELAY));
    traceStoreFilter = addMember(configuration->optional<SS>(filter_names::TRACESTORE));
    list = addMember(configuration->optional<PassedWaitingList>(filter_names::PASSED_WAITING_LIST));
}

void ExpansionFilter::setProperty(const char* key, const void* value)
{
    using namespace pipeline::keys;
    if (key == STATISTICS) return;
    members.setProperty(key, value);
    if (key == SYSTEM) {
        system = static_cast<System*>(const_cast<void*>(value));
    } else if (key == TRACESTORE) {
        traceWanted = value != nullptr;
    } else if (key == SPACEOPT) {
        if (value != nullptr) reductionMode = *static_cast<const int32_t*>(value);
    }
}

void ExpansionFilter::init()
{
    members.init();
    if (list != nullptr) list->clear();
    if (reductionMode == 0) return;

    required(transition, filter_names::TRANSITION);
    // Every announced transition needs a state of its own before it is
    // changed; the transition filter shares one among all of them.
    required(copy, filter_names::COPY);
    required(successorFilter, filter_names::SUCCESSOR);
    required(list, filter_names::PASSED_WAITING_LIST);
    if (!system) throw Bug("Expansion filter initialised without a system");

    transition->setSink(copy);
    copy->setAdapterSink(pipeline::makeSinkAdapter<Successor>(
        [this](Successor* successor) { return selectForExpansion(successor); }));

    pipeline::Generator<Successor>* last = successorFilter;
    if (traceStoreFilter != nullptr && traceWanted) {
        last->setSink(traceStoreFilter);
        last = traceStoreFilter;
    }
    if (delay != nullptr) {
        last->setSink(delay);
        last = delay;
    }
    last->setSink(list);
    // What the inner list newly stores goes to this filter's consumer.
    list->setSink(sink);
}

bool ExpansionFilter::selectForExpansion(Successor* successor)
{
    if (successor == nullptr) return false;
    SymbolicState* state = successor->state.get();
    const Transition edges = successor->transition;
    if (edges != nullptr) {
        for (Transition e = edges; *e != nullptr; ++e)
            state->setLocation(processOf(*e), (*e)->target());
    }
    if (reductionMode != 2 && !state->hasCommitted(-1)) return false;
    if (state->reachesNoLoopEntry(edges) || reductionMode == 3)
        return successorFilter->put(successor);
    return false;
}

bool ExpansionFilter::put(SymbolicState* state)
{
    Successor successor{base::pooled(state), nullptr, {}};
    if (reductionMode != 0) {
        if (transition == nullptr || list == nullptr || !system)
            throw Bug("Expansion filter used before init");
        transition->put(state->clone());
        SymbolicStateReference* reference = nullptr;
        while (list->get(&reference)) {
            base::Pooled<SymbolicState> fresh(system->newSymbolicState());
            reference->getState(*fresh);
            // Under the extreme reduction a cycle of transient states is
            // expanded too; forgetting each state once expanded would run
            // round such a cycle for ever, so those stay passed in the inner
            // list (emptied when the next run starts).
            reference->release(reductionMode != 3);
            transition->put(fresh.release());
        }
    }
    return sink->put(&successor);
}
