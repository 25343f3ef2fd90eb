#include "verifier/traces/trace.h"

#include <algorithm>
#include <memory>
#include <string>

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"

// ---- ConcatTrace ----------------------------------------------------------------------------

ConcatTrace::ConcatTrace(TraceRef first, TraceRef second)
    : first(std::move(first)), second(std::move(second))
{
    if (!this->first || !this->second) throw Bug("ConcatTrace needs two traces");
    part = this->first;
    settle();
}

TraceRef ConcatTrace::concat(const TraceRef& first, const TraceRef& second)
{
    const bool firstHasSteps = first && first->size() > 0;
    const bool secondHasSteps = second && second->size() > 0;
    if (firstHasSteps && secondHasSteps) return TraceRef(new ConcatTrace(first, second));
    if (firstHasSteps) return first;
    return second;
}

void ConcatTrace::settle()
{
    // A part without steps is passed over at once, so that a cursor that is
    // not at the end always stands on a step.
    if (part == first && part->atEnd()) part = second;
    if (part && part->atEnd()) part.reset();
}

void ConcatTrace::rewind()
{
    first->rewind();
    second->rewind();
    part = first;
    settle();
}

void ConcatTrace::next()
{
    if (!part) return;
    part->next();
    settle();
}

size_t ConcatTrace::size() const { return first->size() + second->size(); }

Transition ConcatTrace::current() const { return part ? part->current() : EMPTY_TRANSITION; }

// ---- MemoryTraceStore -----------------------------------------------------------------------

namespace {

// Blocks are raw storage for trivially copyable records.
template <class E>
E* newBlock()
{
    return static_cast<E*>(::operator new(sizeof(E) * MemoryTraceStore::BLOCK_ENTRIES));
}

template <class E>
void deleteBlock(E* block) noexcept
{
    ::operator delete(block);
}

struct BlockDeleter {
    template <class E>
    void operator()(E* block) const noexcept
    {
        deleteBlock(block);
    }
};

} // namespace

MemoryTraceStore::~MemoryTraceStore()
{
    for (Entry* block : blocks) deleteBlock(block);
    deleteBlock(spare);
}

size_t MemoryTraceStore::memoryUsage() const noexcept
{
    const size_t held = blocks.size() + (spare ? 1 : 0);
    return held * BLOCK_ENTRIES * sizeof(Entry) + blocks.capacity() * sizeof(Entry*);
}

void MemoryTraceStore::checkIndex(int32_t index) const
{
    if (index < -1 || (index >= 0 && static_cast<size_t>(index) >= count))
        throw Bug("Trace store index " + std::to_string(index) + " is not in the store");
}

int32_t MemoryTraceStore::add(Transition transition, int32_t parent)
{
    // Parents always precede their children, so every walk along parent
    // indexes ends.
    checkIndex(parent);
    if (count >= static_cast<size_t>(INT32_MAX)) throw Bug("Trace store is full");
    const size_t slot = count % BLOCK_ENTRIES;
    if (slot == 0 && count / BLOCK_ENTRIES == blocks.size()) {
        // Held until the list of blocks has room for it.
        std::unique_ptr<Entry, BlockDeleter> block(spare ? spare : newBlock<Entry>());
        spare = nullptr;
        blocks.push_back(block.get());
        block.release();
    }
    Entry& entry = blocks[count / BLOCK_ENTRIES][slot];
    entry.transition = transition;
    entry.parent = parent;
    entry.unused = 0;
    return static_cast<int32_t>(count++);
}

void MemoryTraceStore::removeLast()
{
    if (count == 0) throw Bug("Trace store is empty");
    --count;
    if (count % BLOCK_ENTRIES == 0) {
        // The last block is unused now: keep it as the spare, freeing an
        // older spare.
        deleteBlock(spare);
        spare = blocks.back();
        blocks.pop_back();
    }
}

TraceRef MemoryTraceStore::getTrace(int32_t index) const
{
    checkIndex(index);
    if (index == -1) return TraceRef(new NullTrace());
    std::vector<Transition> steps;
    for (const Entry* entry = &at(index); entry->parent != -1; entry = &at(entry->parent))
        steps.push_back(entry->transition);
    std::reverse(steps.begin(), steps.end());
    return TraceRef(new MTSTrace(std::move(steps)));
}

TraceRef MemoryTraceStore::createTrace(int32_t from, int32_t to) const
{
    if (to < -1) checkIndex(to);
    const int64_t size = static_cast<int64_t>(count);
    if (from == to || to == -1 || from >= size || to >= size) return TraceRef(new NullTrace());
    std::vector<Transition> steps;
    for (int32_t index = to;;) {
        const Entry& entry = at(index);
        if (entry.parent == -1)
            throw Bug("Invalid arguments in call to MemoryTraceStore::createTrace");
        steps.push_back(entry.transition);
        if (entry.parent == from) break;
        index = entry.parent;
    }
    std::reverse(steps.begin(), steps.end());
    return TraceRef(new MTSTrace(std::move(steps)));
}

// ---- TraceStoreFilter -----------------------------------------------------------------------

pipeline::Connectable* TraceStoreFilter::create(const FilterConfiguration*)
{
    return new TraceStoreFilter();
}

void TraceStoreFilter::setProperty(const pipeline::Property& property)
{
    if (TraceStore* const* s = property.get(pipeline::keys::TRACESTORE)) store = *s;
}

bool TraceStoreFilter::put(Successor* successor)
{
    if (successor == nullptr) throw Bug("Trace store filter given the end-of-batch element");
    if (!store) return sink->put(successor);
    SymbolicState* state = successor->state.get();
    // The transition must outlive the filter that wrote it; a transition
    // interned already is found again without allocating.
    const Transition transition =
        successor->transition != nullptr ? TransitionTable::intern(successor->transition) : nullptr;
    const int32_t index = store->add(transition, state->stateId);
    state->stateId = index;
    const bool kept = sink->put(successor);
    // Drop the record only while it is still the last one: a record that
    // others were added behind may be their parent.
    if (!kept && store->size() == static_cast<size_t>(index) + 1) store->removeLast();
    return kept;
}
