#include "verifier/filters/sup_filter.h"

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"

void ReachabilityExtremeFilter::setProperty(const pipeline::Property& property)
{
    property.take(pipeline::keys::SUP_FEEDBACK, feedback) ||
        property.take(pipeline::keys::JOB, job);
}

bool ReachabilityExtremeFilter::put(Successor* successor)
{
    if (successor == nullptr) return true;
    SymbolicState* state = successor->state.get();
    if (job == nullptr) throw Bug("Supremum or infimum filter used without a job");
    if (job->getExpression(0)->evaluate(state) == 0) return false;
    const size_t n = job->getExpressionCount();
    if (n > 1 && feedback == nullptr) throw Bug("Supremum or infimum filter without its table");
    bool complete = true;
    for (size_t i = 1; i < n; ++i) {
        const int32_t value = job->getExpression(i)->evaluate(state);
        // Every record is folded, also once the answer is known to be no.
        const bool done = fold(feedback[i - 1], value);
        complete = complete && done;
    }
    if (!complete) return false;
    return sink->put(successor);
}

bool ReachabilitySup::fold(SupFeedbackEntry& record, int32_t value) const
{
    if (value >= record.low) {
        record.low = value;
        record.seen = true;
    }
    return record.high == record.low;
}

namespace {

// The order in which an infimum prefers values. An encoded clock bound at
// one value c is lower when it is attained (">= c", weak bit set) than when
// it is strict ("> c"), the reverse of the encoding's order; flipping the
// weak bit gives the infimum's order. So a strict bound kept first gives way
// to an attained one met later, however long the search goes on.
int32_t infimumRank(const SupFeedbackEntry& record, int32_t value)
{
    return record.clock ? value ^ 1 : value;
}

} // namespace

bool ReachabilityInf::fold(SupFeedbackEntry& record, int32_t value) const
{
    if (infimumRank(record, value) <= infimumRank(record, record.high)) {
        record.high = value;
        record.seen = true;
    }
    return record.low == record.high;
}
