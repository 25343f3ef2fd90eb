/*
 * Sends a settings record to the pipeline root one property at a time, first the unconditional
 * ones, then those that depend on search order or trace checking.
 */
#include "verifier/core/pipeline_settings.h"

#include "verifier/core/keys.h"

void setPipelineProperties(pipeline::Connectable& root, const PipelineSettings& s)
{
    using namespace pipeline::keys;
    // The braced list fixes the sending order; null pointers and false flags are sent as well.
    for (const pipeline::Property& property :
         {REDUCE(s.reduce), COLOR_STATE_SET(s.colourStateSet), REUSE(s.reuse), SYSTEM(s.system),
          TRACESTORE(s.traceStore), EXPRESSION_INFO(s.expressionInfo), SILENT(s.silent),
          REUSE_KEYS(s.reuseKeys), PRUNING(s.pruning), INFCOST(s.infCost), SUPCOST(s.supCost),
          PASSEDSIZE(s.passedSize), SPACEOPT(s.spaceOpt), SCALARSET_INFO(s.scalarsetInfo),
          EXTRAPOLATE_LU(s.extrapolateLU), USE_POLYHEDRA(s.usePolyhedra),
          ABSTRACT_INCLUSION(s.abstractInclusion)})
        root.setProperty(property);
    // Other orders, DEPTH_FIRST_BY_COST included, send no priority function even when one is set.
    if (s.searchOrder == SearchOrder::CHEAPEST_FIRST) {
        root.setProperty(PRIORITYFUNCTION(s.priorityFunction));
    } else if (s.searchOrder == SearchOrder::TARGET_DIRECTED) {
        root.setProperty(TARGET_ORDER());
        root.setProperty(PRIORITYFUNCTION(s.priorityFunction));
    }
    if (s.checkTrace) root.setProperty(CHECKTRACE());
    root.setProperty(SUP_FEEDBACK(s.supFeedback));
}
