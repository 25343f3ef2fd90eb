#pragma once

// Successor sorting for the random depth-first (search order 2) and the
// cost-ordered (search order 4) searches. Both run on the last-in-first-out
// waiting order, so the successor handed on last is explored next. A sorting
// filter sits in the successor chain and also observes the head through which
// each explored state enters that chain: it buffers every successor of the
// state and hands them on, in its order, when the head reports that the
// state's processing is over.

#include <cstdint>
#include <utility>
#include <vector>

#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"
#include "verifier/lists/state_order.h"

class FilterConfiguration;
class SymbolicState;

class SortingFilter : public pipeline::AbstractFilter<Successor, Successor>,
                      public pipeline::ObservableFilter<SymbolicState>::Observer {
public:
    // Ends the processing of one explored state: hands the buffered
    // successors on.
    bool afterPut(bool result) override
    {
        flush();
        return result;
    }
    virtual void flush() = 0;

protected:
    // Takes the state of a successor into the buffer, with the element's
    // transition and condition.
    static Successor take(Successor& successor)
    {
        return Successor{std::move(successor.state), successor.transition, successor.condition};
    }
    // Hands one buffered successor on; the end-of-batch mark the copy filter
    // puts after a state's successors follows the last of them.
    void handOn(Successor& successor);
    void endBatch();

    bool sawBatchEnd = false;
};

// Search order 2: the successors in a random order (forward Fisher-Yates with
// lrand48, one draw per position from the second on).
class RandomSortingFilter : public SortingFilter {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    bool put(Successor* successor) override;
    void flush() override;

private:
    std::vector<Successor> buffer;
};

// Search order 4: the successors by ascending cost, ties by a random key,
// handed on from the most to the least expensive, so that the cheapest is
// explored next.
class CostSortingFilter : public SortingFilter {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    // "verifier:PRUNING": the state cost function (the value is the function
    // pointer itself). Other keys are ignored.
    void setProperty(const pipeline::Property& property) override;
    bool put(Successor* successor) override;
    void flush() override;

private:
    struct Record {
        int32_t cost;
        int32_t random;
        Successor successor;
    };
    std::vector<Record> buffer;
    StateCostFunction cost = nullptr;
};
