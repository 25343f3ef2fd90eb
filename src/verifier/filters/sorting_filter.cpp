/*
 * Buffers the successors of one explored state and hands them on only when that state's processing
 * ends, since an order needs the whole batch. put() fills the buffer and merely notes a null
 * element; flush() orders the batch, sends it through handOn() and lets endBatch() pass the mark
 * after the last successor.
 */
#include "verifier/filters/sorting_filter.h"

#include <algorithm>
#include <cstdlib>

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"

void SortingFilter::handOn(Successor& successor)
{
    // The local element owns the state during the put, so a state the sink leaves in it goes when
    // this call returns, not when the buffer is cleared.
    Successor out = std::move(successor);
    sink->put(&out);
}

void SortingFilter::endBatch()
{
    if (!sawBatchEnd) return;
    // Reset before the put, so that an exception from the sink cannot carry the mark into the next
    // batch.
    sawBatchEnd = false;
    sink->put(nullptr);
}

// ---- Random order -------------------------------------------------------------------------

pipeline::Connectable* RandomSortingFilter::create(const FilterConfiguration*)
{
    return new RandomSortingFilter();
}

bool RandomSortingFilter::put(Successor* successor)
{
    if (successor == nullptr) {
        sawBatchEnd = true;
        return true;
    }
    buffer.push_back(take(*successor));
    return true;
}

void RandomSortingFilter::flush()
{
    const size_t n = buffer.size();
    for (size_t i = 1; i < n; ++i) {
        // The draw covers 0 to i, so a successor may also stay where it is.
        const size_t j = static_cast<uint32_t>(lrand48()) % (i + 1);
        if (j != i) std::swap(buffer[i], buffer[j]);
    }
    try {
        for (Successor& s : buffer) handOn(s);
    } catch (...) {
        // The batch is over: what was not handed on goes back with it.
        buffer.clear();
        sawBatchEnd = false;
        throw;
    }
    buffer.clear();
    endBatch();
}

// ---- Cost order ---------------------------------------------------------------------------

pipeline::Connectable* CostSortingFilter::create(const FilterConfiguration*)
{
    return new CostSortingFilter();
}

void CostSortingFilter::setProperty(const pipeline::Property& property)
{
    property.take(pipeline::keys::PRUNING, cost);
}

bool CostSortingFilter::put(Successor* successor)
{
    if (successor == nullptr) {
        sawBatchEnd = true;
        return true;
    }
    if (cost == nullptr) throw Bug("Cost sorting without a cost function");
    // The random key is drawn before the cost is computed.
    const auto random = static_cast<int32_t>(lrand48());
    // The cost needs the state still in its element; take() moves it out.
    const int32_t value = cost(successor->state.get());
    buffer.push_back({value, random, take(*successor)});
    return true;
}

void CostSortingFilter::flush()
{
    if (buffer.empty()) {
        endBatch();
        return;
    }
    std::sort(buffer.begin(), buffer.end(), [](const Record& a, const Record& b) {
        return a.cost != b.cost ? a.cost < b.cost : a.random < b.random;
    });
    try {
        // Costs 5, 2 and 9 are sorted to 2, 5, 9 and handed on as 9, 5, 2.
        for (auto r = buffer.rbegin(); r != buffer.rend(); ++r) handOn(r->successor);
    } catch (...) {
        buffer.clear();
        sawBatchEnd = false;
        throw;
    }
    buffer.clear();
    endBatch();
}
