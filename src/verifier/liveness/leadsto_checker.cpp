/*
 * Nests one search inside another: each successor the outer search emits goes straight into the
 * liveness checker, which runs a whole depth-first search on it before control returns.
 * setProperty splits the job's two expressions between the searches, init chains them to the
 * common sink, and checkLeadsTo sets both up and hands them to runWitnessSearch. Properties must
 * arrive before init, because the liveness checker picks its wiring from them.
 */
#include "verifier/liveness/leadsto_checker.h"

#include <memory>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/core/search_job.h"

LeadsToChecker* LeadsToChecker::create(pipeline::Filter<Successor, Successor>* outer,
                                       const FilterConfiguration* configuration)
{
    if (outer == nullptr) throw Bug("Leads-to checker without an outer search");
    return new LeadsToChecker(outer, configuration);
}

LeadsToChecker::LeadsToChecker(pipeline::Filter<Successor, Successor>* outer,
                               const FilterConfiguration* configuration)
    : outer(outer), liveness(addMember(LivenessChecker::create(configuration)))
{}

void LeadsToChecker::setProperty(const pipeline::Property& property)
{
    using namespace pipeline::keys;
    // With a null job no expression is sent from here, and a liveness checker left without one
    // throws a Bug in init.
    if (SearchJob* const* job = property.get(JOB); job != nullptr && *job != nullptr) {
        const ExpressionRef p = (*job)->getExpression(0);
        const ExpressionRef notQ = (*job)->getExpression(1);
        outer->setProperty(SUP_FEEDBACK(nullptr));
        outer->setProperty(EXPRESSION(p.get()));
        liveness->setProperty(EXPRESSION(notQ.get()));
    }
    outer->setProperty(property);
    members.setProperty(property);
}

void LeadsToChecker::init()
{
    if (sink == nullptr) throw Bug("Leads-to checker without a sink");
    // Both sinks are connected before either init runs, because the liveness checker's init throws
    // when it has no sink.
    outer->setSink(liveness);
    liveness->setSink(sink);
    outer->init();
    members.init();
}

bool LeadsToChecker::put(Successor* initial) { return outer->put(initial); }

void LeadsToChecker::cleanup()
{
    outer->cleanup();
    members.cleanup();
}

WitnessResult checkLeadsTo(const FilterConfiguration* configuration,
                           const PipelineSettings& settings, SearchJob* job,
                           pipeline::Filter<Successor, Successor>* outer)
{
    if (configuration == nullptr) throw Bug("Leads-to checker without a filter registry");
    // Declared before the checker so that it is destroyed after it: the checker keeps only a raw
    // pointer to the outer search.
    std::unique_ptr<pipeline::Filter<Successor, Successor>> owned;
    if (outer == nullptr) {
        owned.reset(configuration->require<pipeline::Filter<Successor, Successor>>(
            filter_names::REACHABILITY));
        int32_t order = settings.searchOrder == SearchOrder::BREADTH_FIRST ? 0 : 1;
        owned->setProperty(pipeline::keys::STATE_ORDER(order));
        outer = owned.get();
    }
    std::unique_ptr<LeadsToChecker> checker(LeadsToChecker::create(outer, configuration));
    return runWitnessSearch(*checker, settings, job, nullptr);
}
