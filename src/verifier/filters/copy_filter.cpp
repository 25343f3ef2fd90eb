#include "verifier/filters/copy_filter.h"

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "pipeline/keys.h"
#include "verifier/core/keep_or_release.h"

pipeline::Connectable* LazyCopyFilter::create(const FilterConfiguration*)
{
    return new LazyCopyFilter();
}

bool LazyCopyFilter::put(Successor* successor)
{
    if (successor == nullptr) throw Bug("Copy filter given the end-of-batch element");
    SymbolicState* state = successor->state;
    if (!isEmptyTransition(successor->transition)) {
        const Transition next = TransitionTable::intern(successor->transition);
        if (!isEmptyTransition(pending)) {
            Successor copy{state->clone(), pending, {}};
            try {
                sink->put(&copy);
            } catch (...) {
                pending = EMPTY_TRANSITION;
                throw;
            }
        }
        pending = next;
        return true;
    }

    // End of the source state's transitions.
    if (isEmptyTransition(pending)) {
        state->release();
        return true;
    }
    Successor last{state, pending, {}};
    pending = EMPTY_TRANSITION;
    sink->put(&last);
    sink->put(nullptr);
    return true;
}

pipeline::Connectable* QueryFilter::create(const FilterConfiguration*) { return new QueryFilter(); }

void QueryFilter::setProperty(const char* key, const void* value)
{
    if (key == pipeline::keys::EXPRESSION)
        expression = static_cast<Expression*>(const_cast<void*>(value));
}

bool QueryFilter::put(Successor* successor)
{
    if (successor == nullptr) throw Bug("Query filter given the end-of-batch element");
    if (expression) {
        SymbolicState* state = successor->state;
        if (!keepOrRelease(state, [&] { return expression->evaluate(state) != 0; })) return false;
    }
    return sink->put(successor);
}

pipeline::Connectable* CanonizeZoneFilter::create(const FilterConfiguration*)
{
    return new CanonizeZoneFilter();
}

bool CanonizeZoneFilter::put(Successor* successor)
{
    if (successor == nullptr) throw Bug("Canonisation filter given the end-of-batch element");
    successor->state->canonize();
    return sink->put(successor);
}

bool SuccessorToSymbolicStateFilter::put(Successor* successor)
{
    if (successor == nullptr) throw Bug("State filter given the end-of-batch element");
    return sink->put(successor->state);
}
