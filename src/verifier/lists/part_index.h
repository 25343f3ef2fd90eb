#pragma once

// The zones of one discrete part of the state set, in the order they were
// stored, each with its lanes (dbm::zoneLanes) and the item that stands for
// it. Where a discrete part holds thousands of zones, every new zone must be
// compared with the few that may include it or be included in it; a flat
// scan of their lanes is linear in the zones of the part.
//
// Consecutive slots hold zones reached one after another, which are alike,
// so slots are grouped in blocks of eight, and blocks in groups of sixteen,
// each with the lane-wise minimum and maximum of what it holds (its box). A
// query skips every block whose box holds no lanes comparable with its own:
// on the maximal-bound searches of Fischer's protocol about one slot in
// twenty is read, and one box in four.
//
// Parts of thousands of zones are most of the memory of a search under
// maximal bounds, so a slot keeps its lanes in eight bytes: each lane as its
// distance above the block's base (the low corner of its box rounded down to
// a step, less a step) in steps of 2^shift, the smallest step that holds the
// block's box within 254 steps. A query that the box lets in takes its own
// lanes into the block's steps the same way, which keeps every order between
// lanes that the steps show and ties the rest: so the steps rule out only
// pairs that the exact lanes rule out, and let through a few more. A base is
// a multiple of its step, so that a block can take a coarser step or a lower
// base, or a slot move to a block of a coarser step, without losing what a
// lane says.
//
// A removed item leaves a hole, so that the order and the slots of the
// others stay; compact() closes the holes once they are a quarter of the
// slots. Boxes never shrink before that.
//
// Under maximal bounds a search may also make parts by the million that
// hold a few zones each, so the index is one pointer and everything it holds
// lies in one allocation: the counts, then the group boxes, the block boxes,
// the items, the steps and the shifts. An empty index allocates nothing; its
// room grows from one block, doubling up to a few hundred slots and by an
// eighth after that.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "dbm/constraints.h"
#include "dbm/dbm.h"

template <class T>
class PartIndex {
public:
    static constexpr size_t BLOCK = 8;
    static constexpr size_t GROUP = 16 * BLOCK;
    static constexpr size_t NO_BLOCK = ~size_t(0);
    static constexpr size_t AHEAD = 4;

    PartIndex() noexcept = default;
    ~PartIndex() { release(held); }
    PartIndex(PartIndex&& other) noexcept : held(std::exchange(other.held, &none)) {}
    PartIndex& operator=(PartIndex&& other) noexcept
    {
        std::swap(held, other.held);
        return *this;
    }
    PartIndex(const PartIndex&) = delete;
    PartIndex& operator=(const PartIndex&) = delete;

    // Slots in use, holes included.
    size_t slots() const noexcept { return held->count; }
    // Items held.
    size_t live() const noexcept { return held->count - held->holes; }
    bool empty() const noexcept { return live() == 0; }
    T* at(size_t slot) const noexcept { return layout().items[slot]; }

    // Room for this many slots.
    void reserve(size_t count)
    {
        if (count <= held->capacity) return;
        const size_t capacity = (count + BLOCK - 1) / BLOCK * BLOCK;
        if (capacity > UINT32_MAX) throw std::bad_alloc();
        Header* larger = allocate(capacity);
        const Layout from = layout();
        const Layout to = layoutOf(larger);
        const size_t used = held->count;
        const size_t blocks = (used + BLOCK - 1) / BLOCK;
        std::copy_n(from.groups, (used + GROUP - 1) / GROUP, to.groups);
        std::copy_n(from.blocks, blocks, to.blocks);
        std::copy_n(from.items, used, to.items);
        std::copy_n(from.steps, used, to.steps);
        std::copy_n(from.shifts, blocks, to.shifts);
        larger->count = held->count;
        larger->holes = held->holes;
        larger->hint = held->hint;
        release(std::exchange(held, larger));
    }

    // Appends the item; returns its slot.
    size_t push(dbm::ZoneLanes zoneLanes, T* item) { return place(zoneLanes, 0, item); }

    // Leaves a hole in the slot.
    void erase(size_t slot) noexcept
    {
        layout().items[slot] = nullptr;
        ++held->holes;
    }

    // A block that the owner wants a query to take first (visitCandidates'
    // first), kept with the index: past the end until set. Only an index
    // that holds slots keeps one; compaction forgets it.
    size_t hint() const noexcept { return held->hint; }
    void setHint(size_t block) noexcept
    {
        if (held != &none) held->hint = static_cast<uint32_t>(block);
    }

    bool wantsCompaction() const noexcept
    {
        return held->holes >= BLOCK && 4 * held->holes > held->count;
    }

    // Closes the holes, keeping the order; moved(item, slot) is told the new
    // slot of every item that moves. Whatever fails leaves the index as it
    // was.
    template <class Moved>
    void compact(Moved moved)
    {
        if (empty()) {
            *this = PartIndex();
            return;
        }
        PartIndex fresh;
        fresh.reserve(live() + live() / 8 + BLOCK);
        std::vector<std::pair<T*, size_t>> moves;
        const Layout arrays = layout();
        for (size_t slot = 0; slot < held->count; ++slot) {
            T* item = arrays.items[slot];
            if (item == nullptr) continue;
            const uint32_t shift = arrays.shifts[slot / BLOCK];
            const Wide base = baseOf(arrays.blocks[slot / BLOCK], shift);
            const size_t to = fresh.place(base + (widen(arrays.steps[slot]) << shift), shift, item);
            if (to != slot) moves.emplace_back(item, to);
        }
        std::swap(*this, fresh);
        for (const auto& [item, slot] : moves) moved(item, slot);
    }

    // Visits the items whose lanes do not show them apart from the query's
    // (neither including nor included), newest first, until visit(item,
    // slot, possible) returns true; true then. wanted: the relations the
    // caller acts on (Subset alone: only items that may include the query's
    // zone, for a test of whether it is covered); items that the lanes leave
    // none of them are passed over. possible: the relations of the query's
    // zone with the item's that the lanes leave (Superset: the query's zone
    // may include the item's). visit may erase the slot it is given.
    // first: a block whose candidates come before all others (the rest stay
    // newest first), for a caller that knows where its answer likely is;
    // NO_BLOCK or a block past the end for none.
    template <class Visit>
    bool visitCandidates(dbm::ZoneLanes query, Visit visit, dbm::zonerel_t wanted = dbm::EQUAL,
                         size_t first = NO_BLOCK)
    {
        // No item of a box may include the query's zone where a lane of the
        // box's high corner is below the query's, and none may be included
        // in it where a lane of its low corner is above.
        const bool noIncluding = (wanted & dbm::SUBSET) == 0;
        const bool noIncluded = (wanted & dbm::SUPERSET) == 0;
        const auto skip = [&](Wide low, Wide high) {
            return (noIncluding || dbm::anyLane(high < query)) &&
                   (noIncluded || dbm::anyLane(low > query));
        };
        // Inlined in both places, as the one loop was: a call per block
        // costs more than the block's tests.
        // A visit may erase a slot, which changes neither the room nor the
        // slots in use: the arrays stay where they are for the whole walk.
        const Layout arrays = layout();
        const size_t count = held->count;
        const size_t blocks = (count + BLOCK - 1) / BLOCK;
        const auto visitBlock = [&](size_t block) __attribute__((always_inline))
        {
            // Most blocks are ruled out by their box as it is; only the rest
            // take the query into their steps.
            const Block& b = arrays.blocks[block];
            if (skip(b.low, b.high)) return false;
            const uint32_t shift = arrays.shifts[block];
            const Steps q = toSteps(query, baseOf(b, shift), shift);
            const size_t begin = block * BLOCK;
            for (size_t slot = std::min(begin + BLOCK, count); slot-- > begin;) {
                // The steps first: a hole keeps the steps it had, and most
                // slots are ruled out by them, so the items of a block that
                // holds no candidate are never read.
                const bool above = any(q > arrays.steps[slot]);
                const bool below = any(q < arrays.steps[slot]);
                const uint32_t possible =
                    (below ? 0u : uint32_t(dbm::SUPERSET)) | (above ? 0u : uint32_t(dbm::SUBSET));
                if ((possible & wanted) == 0) continue;
                T* item = arrays.items[slot];
                if (item == nullptr) continue;
                if (visit(item, slot, static_cast<dbm::zonerel_t>(possible))) return true;
            }
            return false;
        };
        if (first < blocks && visitBlock(first)) return true;
        for (size_t group = (count + GROUP - 1) / GROUP; group-- > 0;) {
            if (skip(arrays.groups[group].low, arrays.groups[group].high)) continue;
            const size_t from = group * (GROUP / BLOCK);
            const size_t end = std::min(blocks, from + GROUP / BLOCK);
            // Few blocks of a group that its box lets in are let in by their
            // own: their boxes all load at once.
            {
                const char* line = reinterpret_cast<const char*>(arrays.blocks + from);
                const char* to = reinterpret_cast<const char*>(arrays.blocks + end);
                for (; line < to; line += 64) __builtin_prefetch(line);
            }
            for (size_t block = end; block-- > from;) {
                if (block != first && visitBlock(block)) return true;
            }
        }
        return false;
    }

    // Starts loading the counts, which every use reads first.
    void prefetchHeader() const noexcept { __builtin_prefetch(held); }

    // Starts loading the boxes a query meets first, the newest ones.
    void prefetchNewest() const noexcept
    {
        const size_t count = held->count;
        if (count == 0) return;
        const Layout arrays = layout();
        __builtin_prefetch(arrays.groups + (count - 1) / GROUP);
        __builtin_prefetch(arrays.blocks + (count - 1) / BLOCK);
        __builtin_prefetch(arrays.steps + count - 1);
    }

    // Starts loading what a query that takes the block first reads of it:
    // its box and step, the steps of its slots and their items.
    void prefetchBlock(size_t block) const noexcept
    {
        if (block >= (held->count + BLOCK - 1) / BLOCK) return;
        const Layout arrays = layout();
        __builtin_prefetch(arrays.blocks + block);
        __builtin_prefetch(arrays.shifts + block);
        __builtin_prefetch(arrays.steps + block * BLOCK);
        __builtin_prefetch(arrays.items + block * BLOCK);
    }

    // Every item, newest first, until visit(item, slot) returns true; true
    // then. visit may erase the slot it is given.
    // ahead(item) is called on the item AHEAD slots further on, before its
    // visit, so that what a visit reads through it can start loading; the
    // item itself starts loading twice as far ahead.
    template <class Visit, class Ahead>
    bool visitAll(Visit visit, Ahead ahead)
    {
        T* const* items = layout().items;
        for (size_t slot = held->count; slot-- > 0;) {
            if (slot >= 2 * AHEAD) __builtin_prefetch(items[slot - 2 * AHEAD]);
            if (slot >= AHEAD && items[slot - AHEAD] != nullptr) ahead(items[slot - AHEAD]);
            T* item = items[slot];
            if (item != nullptr && visit(item, slot)) return true;
        }
        return false;
    }
    template <class Visit>
    bool visitAll(Visit visit)
    {
        return visitAll(visit, [](T*) {});
    }

    // Memory held, in bytes.
    size_t bytes() const noexcept { return held == &none ? 0 : bytesFor(held->capacity); }

private:
    using Wide = dbm::ZoneLanes;
    // Eight lanes as steps above a block's base, less 128, so that they
    // compare as signed bytes.
    using Steps = int8_t __attribute__((vector_size(8)));

    // A block's steps are 2^shift above its base (baseOf); its shift is kept
    // apart so that a block takes 32 bytes.
    struct Block {
        Wide low; // the box: every lane the block's slots stand for
        Wide high;
    };
    struct Box {
        Wide low;
        Wide high;
    };
    // In front of the arrays; an empty index points at `none`.
    struct Header {
        uint32_t count = 0; // slots in use, holes included
        uint32_t holes = 0;
        uint32_t capacity = 0; // a multiple of BLOCK
        uint32_t hint = ~uint32_t(0);
    };
    static_assert(sizeof(Header) % alignof(Box) == 0);
    // Where the arrays of an allocation of a given room start.
    struct Layout {
        Box* groups;
        Block* blocks;
        T** items;
        Steps* steps;
        uint8_t* shifts;
    };
    static Layout layoutOf(Header* header) noexcept
    {
        const size_t capacity = header->capacity;
        Layout arrays;
        arrays.groups = reinterpret_cast<Box*>(header + 1);
        arrays.blocks = reinterpret_cast<Block*>(arrays.groups + (capacity + GROUP - 1) / GROUP);
        arrays.items = reinterpret_cast<T**>(arrays.blocks + capacity / BLOCK);
        arrays.steps = reinterpret_cast<Steps*>(arrays.items + capacity);
        arrays.shifts = reinterpret_cast<uint8_t*>(arrays.steps + capacity);
        return arrays;
    }
    Layout layout() const noexcept { return layoutOf(held); }
    static size_t bytesFor(size_t capacity) noexcept
    {
        return sizeof(Header) + (capacity + GROUP - 1) / GROUP * sizeof(Box) +
               capacity / BLOCK * (sizeof(Block) + 1) + capacity * (sizeof(T*) + sizeof(Steps));
    }
    static Header* allocate(size_t capacity)
    {
        Header* header = new (::operator new(bytesFor(capacity))) Header();
        header->capacity = static_cast<uint32_t>(capacity);
        return header;
    }
    static void release(Header* header) noexcept
    {
        if (header != &none) ::operator delete(header);
    }
    // Room after `count` slots: doubling while the index is small, then an
    // eighth more at a time, which leaves less unused room where parts
    // hold thousands of zones.
    static size_t grown(size_t count) noexcept
    {
        return count < 512 ? std::max(BLOCK, 2 * count) : count + count / 8 + 2 * BLOCK;
    }

    static Steps narrow(Wide lanes) noexcept { return __builtin_convertvector(lanes - 128, Steps); }
    static Wide widen(Steps steps) noexcept { return __builtin_convertvector(steps, Wide) + 128; }
    static bool any(Steps comparison) noexcept
    {
        uint64_t bits;
        std::memcpy(&bits, &comparison, sizeof bits);
        return bits != 0;
    }
    static Wide splat(int32_t value) noexcept
    {
        const auto v = static_cast<int16_t>(value);
        return Wide{v, v, v, v, v, v, v, v};
    }
    static Wide largest(Wide a, Wide b) noexcept { return a > b ? a : b; }
    static Wide roundDown(Wide lanes, uint32_t shift) noexcept
    {
        return lanes & splat(-(1 << shift));
    }
    // A step below the box where the lanes allow, so that a query's lane
    // below every slot's takes a step of its own, not that of the lowest.
    static Wide baseOf(Wide low, uint32_t shift) noexcept
    {
        return largest(roundDown(low, shift) - splat(1 << shift), Wide{});
    }
    static Wide baseOf(const Block& block, uint32_t shift) noexcept
    {
        return baseOf(block.low, shift);
    }
    static Wide smallest(Wide a, Wide b) noexcept { return a < b ? a : b; }
    // The lanes in a block's steps: the distance above the base, rounded
    // down to a step and kept within 0 and 255 steps. Never decreasing in
    // the lanes, so that it keeps every order of theirs it does not tie.
    static Steps toSteps(Wide lanes, Wide base, uint32_t shift) noexcept
    {
        const Wide distance = largest(lanes - base, Wide{}) >> shift;
        return narrow(smallest(distance, Wide{} + 255));
    }
    // Appends the item with lanes known to lie in [low, low + 2^shift): low
    // a multiple of 2^shift in each lane. Returns its slot.
    size_t place(Wide low, uint32_t shift, T* item)
    {
        // The room first, so that nothing below can fail.
        if (held->count + 1 > held->capacity) reserve(grown(held->count));
        const size_t slot = held->count;
        const Layout arrays = layout();
        const Wide high = low + splat((1 << shift) - 1);
        Block& block = arrays.blocks[slot / BLOCK];
        uint8_t& blockShift = arrays.shifts[slot / BLOCK];
        if (slot % BLOCK == 0) {
            block = {low, high};
            blockShift = static_cast<uint8_t>(shift);
        } else {
            coarsen(arrays, block, blockShift, slot, low, high, shift);
        }
        Box& group = arrays.groups[slot / GROUP];
        if (slot % GROUP == 0) group = {low, high};
        const Steps s = toSteps(low, baseOf(block, blockShift), blockShift);
        group.low = smallest(group.low, low);
        group.high = largest(group.high, high);
        arrays.items[slot] = item;
        arrays.steps[slot] = s;
        ++held->count;
        return slot;
    }

    // Widens the block's box to hold [low, high] (a range of lanes of step
    // 2^shift) and makes its step and base hold the box, beside the block's
    // slots below `slot`. Every interval of a step ends at or below 0x7fff,
    // the largest lane.
    static void coarsen(const Layout& arrays, Block& block, uint8_t& blockShift, size_t slot,
                        Wide low, Wide high, uint32_t shift)
    {
        const uint32_t from = blockShift;
        const Wide old = baseOf(block, from);
        block.low = smallest(low, block.low);
        block.high = largest(high, block.high);
        uint32_t to = std::max(from, shift);
        Wide base;
        // The box stays a step below the top too, for the same reason.
        for (;; ++to) {
            base = baseOf(block.low, to);
            if (!dbm::anyLane(((block.high - base) >> to) > 254)) break;
        }
        blockShift = static_cast<uint8_t>(to);
        if (to == from && !dbm::anyLane(base != old)) return;
        // Rounding down a count of steps by another power of two is rounding
        // the distance down by the product: each step stays what a fresh one
        // would be.
        const Wide gap = (old - base) >> from;
        const uint32_t by = to - from;
        for (size_t k = slot / BLOCK * BLOCK; k < slot; ++k)
            arrays.steps[k] = narrow((widen(arrays.steps[k]) + gap) >> by);
    }

    inline static Header none{};
    Header* held = &none;
};
