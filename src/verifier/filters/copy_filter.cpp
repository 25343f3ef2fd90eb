/*
 * Small pipeline stages that each take one successor at a time and hand it on through the sink.
 * The copy stage holds one transition between calls, which makes the order of its input matter;
 * the query, canonisation and state stages keep nothing from one successor to the next. In all of
 * them a null element is refused with Bug.
 */
#include "verifier/filters/copy_filter.h"

#include <utility>

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"

pipeline::Connectable* LazyCopyFilter::create(const FilterConfiguration*)
{
    return new LazyCopyFilter();
}

bool LazyCopyFilter::put(Successor* successor)
{
    if (successor == nullptr) throw Bug("Copy filter given the end-of-batch element");
    if (!isEmptyTransition(successor->transition)) {
        // Comparing or storing the bare pointer is enough only while the array behind it stays
        // unchanged, so a source that reuses its buffer needs the interned copy here.
        const Transition next = stableTransitions ? successor->transition
                                                  : TransitionTable::intern(successor->transition);
        // Dropped before the copy goes on: a downstream exception must not
        // leave it attached to the next source state.
        const Transition previous = std::exchange(pending, EMPTY_TRANSITION);
        if (!isEmptyTransition(previous)) {
            // With transitions a, b and then the end, a is only stored, b sends a clone carrying
            // a, and the end sends the source state itself carrying b. One clone thus serves two
            // transitions.
            Successor copy{base::pooled(successor->state->clone()), previous, {}};
            sink->put(&copy);
        }
        pending = next;
        return true;
    }

    // End of the source state's transitions. Without a pending one the
    // state goes back with the element.
    if (isEmptyTransition(pending)) return true;
    // The state is moved out, so the caller's element no longer owns one afterwards. Pending is
    // emptied before the sink runs, for the same reason as above.
    Successor last{std::move(successor->state), std::exchange(pending, EMPTY_TRANSITION), {}};
    sink->put(&last);
    sink->put(nullptr);
    return true;
}

pipeline::Connectable* QueryFilter::create(const FilterConfiguration*) { return new QueryFilter(); }

void QueryFilter::setProperty(const pipeline::Property& property)
{
    if (Expression* const* e = property.get(pipeline::keys::EXPRESSION)) expression = *e;
}

bool QueryFilter::put(Successor* successor)
{
    if (successor == nullptr) throw Bug("Query filter given the end-of-batch element");
    // Evaluation reads the state in place; a result of zero drops the successor and answers false,
    // anything else counts as satisfied.
    if (expression && expression->evaluate(successor->state.get()) == 0) return false;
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
    // Ownership leaves the element here, and the sink receives the bare pointer.
    return sink->put(successor->state.release());
}
