#include "verifier/filters/expansion_filter.h"

#include <string>

#include "base/exceptions.h"
#include "model/edge.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/core/filter_names.h"

namespace {

// Lets on to the successor filter the announced successors that enter a
// state the reduction would have forgotten.
class ExpansionSelector : public pipeline::AbstractFilter<Successor, Successor> {
public:
    explicit ExpansionSelector(ExpansionFilter& owner) : owner(owner) {}
    bool put(Successor* successor) override { return owner.selectForExpansion(successor); }

private:
    ExpansionFilter& owner;
};

} // namespace

pipeline::Connectable* ExpansionFilter::create(const FilterConfiguration* configuration)
{
    return new ExpansionFilter(configuration);
}

ExpansionFilter::ExpansionFilter(const FilterConfiguration* configuration)
    : relation(*configuration, SuccessorRelation::Use::EXPANSION, members)
{
    list = addMember(configuration->optional<PassedWaitingList>(filter_names::PASSED_WAITING_LIST));
    selector = addMember(new ExpansionSelector(*this));
    relation.place(SuccessorRelation::ANNOUNCED, selector);
}

void ExpansionFilter::setProperty(const pipeline::Property& property)
{
    using namespace pipeline::keys;
    if (property.is(STATISTICS)) return;
    members.setProperty(property);
    if (TraceStore* const* store = property.get(TRACESTORE)) {
        traceWanted = *store != nullptr;
    } else {
        property.take(SYSTEM, system) || property.take(SPACEOPT, reductionMode);
    }
}

void ExpansionFilter::init()
{
    members.init();
    if (list != nullptr) list->clear();
    if (reductionMode == 0) return;

    relation.require(SuccessorRelation::TRANSITION);
    // Every announced transition needs a state of its own before it is
    // changed; the transition filter shares one among all of them.
    relation.require(SuccessorRelation::COPY);
    relation.require(SuccessorRelation::SUCCESSOR);
    if (list == nullptr)
        throw Bug(std::string("Missing filter: ") + filter_names::PASSED_WAITING_LIST);
    if (!system) throw Bug("Expansion filter initialised without a system");

    if (traceWanted) {
        relation.link(SuccessorRelation::TRANSITION, list);
    } else {
        relation.link(SuccessorRelation::TRANSITION, list, {SuccessorRelation::TRACESTORE});
    }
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
        return relation.at(SuccessorRelation::SUCCESSOR)->put(successor);
    return false;
}

bool ExpansionFilter::put(SymbolicState* state)
{
    Successor successor{base::pooled(state), nullptr, {}};
    if (reductionMode != 0) {
        SuccessorRelation::StateFilter* transition = relation.transition();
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
