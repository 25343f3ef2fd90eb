#include "verifier/filters/sorting_filter.h"

#include <algorithm>
#include <cstdlib>

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "pipeline/keys.h"

void SortingFilter::handOn(Successor& successor)
{
    Successor out = std::move(successor);
    successor.state = nullptr;
    sink->put(&out);
}

void SortingFilter::endBatch()
{
    if (!sawBatchEnd) return;
    sawBatchEnd = false;
    sink->put(nullptr);
}

void SortingFilter::drop(Successor& successor) noexcept
{
    if (successor.state != nullptr) successor.state->release();
    successor.state = nullptr;
    successor.condition = nullptr;
}

// ---- Random order -------------------------------------------------------------------------

pipeline::Connectable* RandomSortingFilter::create(const FilterConfiguration*)
{
    return new RandomSortingFilter();
}

RandomSortingFilter::~RandomSortingFilter()
{
    for (Successor& s : buffer) drop(s);
}

bool RandomSortingFilter::put(Successor* successor)
{
    if (successor == nullptr) {
        sawBatchEnd = true;
        return true;
    }
    buffer.push_back(*successor);
    return true;
}

void RandomSortingFilter::flush()
{
    const size_t n = buffer.size();
    for (size_t i = 1; i < n; ++i) {
        const size_t j = static_cast<uint32_t>(lrand48()) % (i + 1);
        if (j != i) std::swap(buffer[i], buffer[j]);
    }
    try {
        for (Successor& s : buffer) handOn(s);
    } catch (...) {
        // What was not handed on is still ours.
        for (Successor& s : buffer) drop(s);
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

CostSortingFilter::~CostSortingFilter()
{
    for (Record& r : buffer) drop(r.successor);
}

void CostSortingFilter::setProperty(const char* key, const void* value)
{
    if (key == pipeline::keys::PRUNING) cost = costFunctionOf(value);
}

bool CostSortingFilter::put(Successor* successor)
{
    if (successor == nullptr) {
        sawBatchEnd = true;
        return true;
    }
    if (cost == nullptr) {
        drop(*successor);
        throw Bug("Cost sorting without a cost function");
    }
    // The random key is drawn before the cost is computed.
    const auto random = static_cast<int32_t>(lrand48());
    int32_t value;
    try {
        value = cost(successor->state);
    } catch (...) {
        drop(*successor);
        throw;
    }
    buffer.push_back({value, random, *successor});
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
        for (auto r = buffer.rbegin(); r != buffer.rend(); ++r) handOn(r->successor);
    } catch (...) {
        for (Record& r : buffer) drop(r.successor);
        buffer.clear();
        sawBatchEnd = false;
        throw;
    }
    buffer.clear();
    endBatch();
}
