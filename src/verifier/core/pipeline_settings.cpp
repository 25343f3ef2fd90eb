#include "verifier/core/pipeline_settings.h"

#include "verifier/core/keys.h"

void setPipelineProperties(pipeline::Connectable& root, const PipelineSettings& s)
{
    using namespace pipeline::keys;
    root.setProperty(REDUCE(s.reduce));
    root.setProperty(COLOR_STATE_SET(s.colourStateSet));
    root.setProperty(REUSE(s.reuse));
    root.setProperty(SYSTEM(s.system));
    root.setProperty(TRACESTORE(s.traceStore));
    root.setProperty(EXPRESSION_INFO(s.expressionInfo));
    const bool silent = s.silent;
    root.setProperty(SILENT(silent));
    root.setProperty(REUSE_KEYS(s.reuseKeys));
    root.setProperty(PRUNING(s.pruning));
    root.setProperty(INFCOST(s.infCost));
    root.setProperty(SUPCOST(s.supCost));
    root.setProperty(PASSEDSIZE(s.passedSize));
    root.setProperty(SPACEOPT(s.spaceOpt));
    root.setProperty(SCALARSET_INFO(s.scalarsetInfo));
    root.setProperty(EXTRAPOLATE_LU(s.extrapolateLU));
    root.setProperty(USE_POLYHEDRA(s.usePolyhedra));
    root.setProperty(ABSTRACT_INCLUSION(s.abstractInclusion));
    if (s.searchOrder == SearchOrder::CHEAPEST_FIRST) {
        root.setProperty(PRIORITYFUNCTION(s.priorityFunction));
    } else if (s.searchOrder == SearchOrder::TARGET_DIRECTED) {
        root.setProperty(TARGET_ORDER());
        root.setProperty(PRIORITYFUNCTION(s.priorityFunction));
    }
    if (s.checkTrace) root.setProperty(CHECKTRACE());
    root.setProperty(SUP_FEEDBACK(s.supFeedback));
}
