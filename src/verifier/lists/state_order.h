#pragma once

// Waiting orders: the part of a passed/waiting list that decides which
// waiting state the search takes next. A list files one key per waiting
// entry and pops them back in its order: the oldest first (breadth-first),
// the newest first (depth-first) or the smallest priority first.
//
// These run once per stored and once per explored state, so keys live in
// flat ring buffers, not in a node per key: the memory per waiting key is the
// key itself (at most twice that while a buffer has grown), and filing or
// taking a key allocates nothing once the buffer has reached its size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "pipeline/pipeline.h"
#include "verifier/core/state_cost.h"

class SymbolicState;

// A double-ended queue of keys in one circular buffer whose capacity is a
// power of two; it grows by doubling and never shrinks.
template <class T>
class KeyRing {
    static_assert(std::is_trivially_copyable_v<T>, "waiting keys are plain values");

public:
    KeyRing() = default;
    KeyRing(KeyRing&& other) noexcept
        : slots(std::move(other.slots)),
          mask(std::exchange(other.mask, 0)),
          head(std::exchange(other.head, 0)),
          count(std::exchange(other.count, 0))
    {}
    KeyRing& operator=(KeyRing&& other) noexcept
    {
        slots = std::move(other.slots);
        mask = std::exchange(other.mask, 0);
        head = std::exchange(other.head, 0);
        count = std::exchange(other.count, 0);
        return *this;
    }
    KeyRing(const KeyRing&) = delete;
    KeyRing& operator=(const KeyRing&) = delete;

    bool empty() const { return count == 0; }
    size_t size() const { return count; }

    void pushBack(const T& key)
    {
        if (count == capacity()) grow();
        slots[(head + count) & mask] = key;
        ++count;
    }
    void pushFront(const T& key)
    {
        if (count == capacity()) grow();
        head = (head - 1) & mask;
        slots[head] = key;
        ++count;
    }
    // The ring must not be empty.
    T popFront()
    {
        const T key = slots[head];
        head = (head + 1) & mask;
        --count;
        return key;
    }
    T popBack()
    {
        --count;
        return slots[(head + count) & mask];
    }
    // Forgets the keys, keeps the buffer.
    void clear()
    {
        head = 0;
        count = 0;
    }

private:
    size_t capacity() const { return slots ? mask + 1 : 0; }

    void grow()
    {
        const size_t oldCapacity = capacity();
        const size_t newCapacity = oldCapacity ? 2 * oldCapacity : 16;
        std::unique_ptr<T[]> bigger(new T[newCapacity]);
        for (size_t i = 0; i < count; ++i) bigger[i] = slots[(head + i) & mask];
        slots = std::move(bigger);
        mask = newCapacity - 1;
        head = 0;
    }

    std::unique_ptr<T[]> slots;
    size_t mask = 0;
    size_t head = 0;
    size_t count = 0;
};

// The interface through which a list files and takes its waiting keys. T is
// the list's key type. init, cleanup and setProperty do nothing unless an
// order says otherwise.
template <class T>
class StateOrder : public pipeline::Connectable {
public:
    // Files the key. The state is the one the key stands for; only the
    // priority order reads it, and no order keeps it.
    virtual void push(SymbolicState* state, T key) = 0;
    // Takes the next key; false when the order is empty.
    virtual bool pop(T& out) = 0;
    virtual uint64_t size() const = 0;
    // A new empty order of the same class, without the settings of this one.
    virtual StateOrder* cloneEmpty() const = 0;
};

// First in, first out: breadth-first search.
template <class T>
class QueueOrder final : public StateOrder<T> {
public:
    void push(SymbolicState*, T key) override { keys.pushBack(key); }
    bool pop(T& out) override
    {
        if (keys.empty()) return false;
        out = keys.popFront();
        return true;
    }
    uint64_t size() const override { return keys.size(); }
    StateOrder<T>* cloneEmpty() const override { return new QueueOrder; }

private:
    KeyRing<T> keys;
};

// Last in, first out: depth-first search.
template <class T>
class StackOrder final : public StateOrder<T> {
public:
    void push(SymbolicState*, T key) override { keys.push_back(key); }
    bool pop(T& out) override
    {
        if (keys.empty()) return false;
        out = keys.back();
        keys.pop_back();
        return true;
    }
    uint64_t size() const override { return keys.size(); }
    StateOrder<T>* cloneEmpty() const override { return new StackOrder; }

private:
    std::vector<T> keys;
};

// Smallest priority first. Within one priority the most recent key comes
// first; randomised, each key goes to the front or the back of its priority
// with probability 1/2. The priority function ("verifier:PRIORITYFUNCTION")
// must be set before the first push.
template <class T>
class PriorityOrder final : public StateOrder<T> {
public:
    void setProperty(const pipeline::Property& property) override
    {
        property.take(pipeline::keys::RANDOMISE, randomise) ||
            property.take(pipeline::keys::PRIORITYFUNCTION, priority);
    }

    void push(SymbolicState* state, T key) override
    {
        if (!priority) throw Bug("Priority order used without a priority function");
        const int32_t value = priority(state);
        auto found = levels.find(value);
        if (found == levels.end()) found = levels.emplace(value, spareRing()).first;
        if (randomise && (lrand48() & 1)) {
            found->second.pushBack(key);
        } else {
            found->second.pushFront(key);
        }
        ++count;
    }

    bool pop(T& out) override
    {
        if (count == 0) return false;
        auto first = levels.begin();
        out = first->second.popFront();
        --count;
        if (first->second.empty()) {
            if (spare.size() < MAX_SPARE) spare.push_back(std::move(first->second));
            levels.erase(first);
        }
        return true;
    }

    uint64_t size() const override { return count; }
    StateOrder<T>* cloneEmpty() const override { return new PriorityOrder; }

private:
    // Emptied rings keep their buffers for the next priority that appears,
    // so a search whose priorities keep changing does not allocate a buffer
    // per priority. At most a few are kept.
    KeyRing<T> spareRing()
    {
        if (spare.empty()) return KeyRing<T>();
        KeyRing<T> ring = std::move(spare.back());
        spare.pop_back();
        return ring;
    }

    static constexpr size_t MAX_SPARE = 8;

    uint64_t count = 0;
    std::map<int32_t, KeyRing<T>> levels; // no empty ring is kept
    std::vector<KeyRing<T>> spare;
    bool randomise = false;
    StateCostFunction priority = nullptr;
};

// The waiting order a list's "verifier:STATE_ORDER" value asks for (0 queue,
// 1 stack, 2 priority), or null for any other value.
template <class T>
StateOrder<T>* makeStateOrder(int32_t order)
{
    switch (order) {
    case 0: return new QueueOrder<T>();
    case 1: return new StackOrder<T>();
    case 2: return new PriorityOrder<T>();
    default: return nullptr;
    }
}
