#pragma once

// Diagnostic traces. While a search runs, every successor that reaches the
// passed/waiting list leaves one small record in a trace store: the
// transition that produced it and the index of the record of its source
// state. Zones are not kept. When a query needs a trace, the store hands out
// the transitions from a root to a recorded state (or between two recorded
// states) as a Trace, a cursor over transitions, which the path builder
// replays from the initial state (verifier/path.h).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/object.h"
#include "model/transitions.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

class FilterConfiguration;

// A cursor over a sequence of transitions. current() at the end (or on an
// empty trace) answers the empty transition.
class Trace : public base::Object {
public:
    virtual void rewind() = 0;
    // No effect at the end.
    virtual void next() = 0;
    virtual size_t size() const = 0;
    virtual Transition current() const = 0;
    virtual bool atEnd() const = 0;
};

using TraceRef = base::ref<Trace>;

// No steps.
class NullTrace : public Trace {
public:
    void rewind() override {}
    void next() override {}
    size_t size() const override { return 0; }
    Transition current() const override { return EMPTY_TRANSITION; }
    bool atEnd() const override { return true; }
};

// The transitions of a store, first step first; a snapshot that stays valid
// when the store changes.
class MTSTrace : public Trace {
public:
    explicit MTSTrace(std::vector<Transition> steps) : steps(std::move(steps)) {}

    void rewind() override { position = 0; }
    void next() override
    {
        if (position < steps.size()) ++position;
    }
    size_t size() const override { return steps.size(); }
    Transition current() const override
    {
        return position < steps.size() ? steps[position] : EMPTY_TRANSITION;
    }
    bool atEnd() const override { return position >= steps.size(); }

private:
    std::vector<Transition> steps;
    size_t position = 0;
};

// The steps of one trace followed by those of another, without copying
// either.
class ConcatTrace : public Trace {
public:
    // first and second must not be null.
    ConcatTrace(TraceRef first, TraceRef second);

    // Both traces when both have steps; first when only it has; otherwise
    // second (which may be empty, or null).
    static TraceRef concat(const TraceRef& first, const TraceRef& second);

    void rewind() override;
    void next() override;
    size_t size() const override;
    Transition current() const override;
    bool atEnd() const override { return !part; }

private:
    // Leaves the cursor on the first part that has a step, or on none.
    void settle();

    TraceRef first;
    TraceRef second;
    // The part under the cursor; null at the end.
    TraceRef part;
};

// The store of one record {transition, parent index} per recorded state.
// Indexes are positions: the index add returns is the number of records
// before the call. Passing an index the store does not hold (below -1, or
// at or past its size) is a Bug, never a wild read.
class TraceStore : public base::Object {
public:
    // Appends a record and returns its index. parent is -1 for a root or a
    // record the store holds.
    virtual int32_t add(Transition transition, int32_t parent) = 0;
    // Drops the last record (Bug on an empty store).
    virtual void removeLast() = 0;
    // The transitions from the root of the record's chain to the record
    // (the root's own transition left out), rewound; -1 gives a NullTrace.
    virtual TraceRef getTrace(int32_t index) const = 0;
    // The transitions from the state of record from to that of record to,
    // rewound. Empty when the two are equal, when to is -1, or when either
    // lies at or past the end. Bug "Invalid arguments in call to
    // MemoryTraceStore::createTrace" when from is not an ancestor of to.
    virtual TraceRef createTrace(int32_t from, int32_t to) const = 0;
    // Number of records.
    virtual size_t size() const = 0;
};

using TraceStoreRef = base::ref<TraceStore>;

// Records of 16 bytes in blocks of 32 (512 bytes) that never move, so that
// appending moves nothing and dropping the last record is cheap.
class MemoryTraceStore : public TraceStore {
public:
    MemoryTraceStore() = default;
    MemoryTraceStore(const MemoryTraceStore&) = delete;
    MemoryTraceStore& operator=(const MemoryTraceStore&) = delete;
    ~MemoryTraceStore() override;

    int32_t add(Transition transition, int32_t parent) override;
    void removeLast() override;
    TraceRef getTrace(int32_t index) const override;
    TraceRef createTrace(int32_t from, int32_t to) const override;
    size_t size() const override { return count; }

    // Bytes held in blocks (the spare one included) and the block table.
    size_t memoryUsage() const noexcept;

    static constexpr size_t BLOCK_ENTRIES = 32;

private:
    struct Entry {
        Transition transition;
        int32_t parent;
        int32_t unused;
    };
    static_assert(sizeof(Entry) == 16, "a trace record is 16 bytes");

    const Entry& at(int32_t index) const noexcept
    {
        const size_t i = static_cast<size_t>(index);
        return blocks[i / BLOCK_ENTRIES][i % BLOCK_ENTRIES];
    }
    void checkIndex(int32_t index) const;

    std::vector<Entry*> blocks;
    // A block given up by removeLast, kept so that a search that adds and
    // drops records across a block boundary does not allocate every time.
    Entry* spare = nullptr;
    size_t count = 0;
};

// Records each successor that passes it in the trace store and sets the
// state's trace index (stateId) to its record. It stands in the successor
// chain after the successor computation and ahead of the delay, reduction
// and extrapolation filters and the passed/waiting list; when the rest of
// the chain refuses the successor, its record is dropped again, so the store
// only holds records of kept states.
class TraceStoreFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    // "verifier:TRACESTORE" (TraceStore*, retained; null clears).
    void setProperty(const pipeline::Property& property) override;
    // The sink's answer. Without a store the successor passes unrecorded.
    bool put(Successor* successor) override;

    TraceStore* getStore() const noexcept { return store.get(); }

private:
    TraceStoreRef store;
};
