#pragma once

// A set of variable ids that copies share until one of them is changed: the
// read and write sets of run-time expressions. A select range compiles one
// expression per value, nearly always with the same sets, and every node
// built over other nodes starts from their sets.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <utility>

#include "base/object.h"
#include "model/id_ranges.h"

class IdSet {
public:
    using Set = IdRanges;
    using value_type = int32_t;
    using size_type = size_t;
    using const_iterator = Set::const_iterator;
    using iterator = const_iterator;

    IdSet() = default;
    IdSet(const Set& cells) { assign(Set(cells)); }
    IdSet(Set&& cells) { assign(std::move(cells)); }
    IdSet(std::initializer_list<int32_t> cells) { assign(Set(cells)); }
    IdSet(const std::set<int32_t>& cells) { assign(Set(cells)); }
    IdSet(const IdSet& other) noexcept : word(other.word)
    {
        if (Shared* shared = other.sharedSet()) shared->incRef();
    }
    IdSet(IdSet&& other) noexcept : word(std::exchange(other.word, 0)) {}
    ~IdSet() { release(); }
    IdSet& operator=(const IdSet& other)
    {
        IdSet copy(other);
        std::swap(word, copy.word);
        return *this;
    }
    IdSet& operator=(IdSet&& other) noexcept
    {
        IdSet taken(std::move(other));
        std::swap(word, taken.word);
        return *this;
    }
    IdSet& operator=(const Set& cells)
    {
        assign(Set(cells));
        return *this;
    }
    IdSet& operator=(Set&& cells)
    {
        assign(std::move(cells));
        return *this;
    }
    IdSet& operator=(std::initializer_list<int32_t> cells)
    {
        assign(Set(cells));
        return *this;
    }
    IdSet& operator=(const std::set<int32_t>& cells)
    {
        assign(Set(cells));
        return *this;
    }

    const Set& get() const
    {
        if ((word & single) != 0) materialise();
        Shared* shared = sharedSet();
        return shared != nullptr ? shared->ids : none();
    }
    operator const Set&() const { return get(); }

    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }
    bool empty() const noexcept { return word == 0; }
    size_t size() const { return (word & single) != 0 ? 1 : get().size(); }
    size_t count(int32_t cell) const
    {
        if ((word & single) != 0) return singleId() == cell ? 1 : 0;
        return get().count(cell);
    }
    const_iterator find(int32_t cell) const { return get().find(cell); }

    void insert(int32_t cell)
    {
        if (word == 0) {
            // The set every variable holds of its own id: kept in the handle
            // until some reader needs the set, since a model can have tens of
            // millions of array cells that no expression names one by one.
            word = (static_cast<uintptr_t>(static_cast<uint32_t>(cell)) << 1) | single;
            return;
        }
        if (count(cell) == 0) own().insert(cell);
    }
    template <class Iterator>
    void insert(Iterator first, Iterator last)
    {
        for (; first != last; ++first) insert(*first);
    }
    // Adds every id of more, run by run.
    void insert(const IdSet& more)
    {
        if (more.empty() || sharesWith(more)) return;
        if (empty()) {
            *this = more;
            return;
        }
        if ((more.word & single) != 0) {
            insert(more.singleId());
            return;
        }
        insert(more.get());
    }
    void insert(const Set& more)
    {
        if (more.empty()) return;
        if (empty()) {
            assign(Set(more));
            return;
        }
        if (contains(more)) return;
        own().insert(more);
    }
    void clear() noexcept
    {
        release();
        word = 0;
    }

    // Whether both share one set: then they are equal.
    bool sharesWith(const IdSet& other) const noexcept { return word == other.word; }

    friend bool operator==(const IdSet& a, const IdSet& b)
    {
        if (a.sharesWith(b)) return true;
        if ((a.word & single) != 0 && (b.word & single) != 0) return false;
        return a.get() == b.get();
    }
    friend bool operator==(const IdSet& a, const Set& b) { return a.get() == b; }
    friend bool operator==(const IdSet& a, const std::set<int32_t>& b) { return a.get() == b; }

private:
    // Counted like the expressions that hold it (the model is not shared
    // between threads), so a handle is one word.
    struct Shared : base::Object {
        Set ids;
        explicit Shared(Set ids) : ids(std::move(ids)) {}
    };
    // The low bit marks a set of one id, held in the bits above it; the word
    // is otherwise a counted pointer to a shared set, or 0 when empty. A
    // shared set is never changed while another IdSet shares it.
    static constexpr uintptr_t single = 1;
    mutable uintptr_t word = 0;

    // Whether every id of more is here already: then adding it would copy
    // a shared set for nothing.
    bool contains(const Set& more) const
    {
        if ((word & single) != 0)
            return more.runs().size() == 1 && more.runs().front().first == singleId() &&
                   more.runs().front().last == singleId();
        return IdRanges::intersection(get(), more) == more;
    }
    int32_t singleId() const noexcept
    {
        return static_cast<int32_t>(static_cast<uint32_t>(word >> 1));
    }
    Shared* sharedSet() const noexcept
    {
        return (word & single) != 0 ? nullptr : reinterpret_cast<Shared*>(word);
    }
    void release() noexcept
    {
        if (Shared* shared = sharedSet()) shared->decRef();
    }
    // Replaces a single id by a shared set holding it; the value is the same.
    void materialise() const
    {
        auto* shared = new Shared(Set{singleId()});
        shared->incRef();
        word = reinterpret_cast<uintptr_t>(shared);
    }
    static const Set& none()
    {
        static const Set empty;
        return empty;
    }
    void assign(Set&& from)
    {
        IdSet made;
        if (!from.empty()) {
            auto* shared = new Shared(std::move(from));
            shared->incRef();
            made.word = reinterpret_cast<uintptr_t>(shared);
        }
        std::swap(word, made.word);
    }
    Set& own()
    {
        if ((word & single) != 0) materialise();
        Shared* shared = sharedSet();
        if (shared == nullptr) {
            shared = new Shared(Set());
            shared->incRef();
            word = reinterpret_cast<uintptr_t>(shared);
        } else if (shared->getRefCount() > 1) {
            auto* copy = new Shared(shared->ids);
            copy->incRef();
            shared->decRef();
            word = reinterpret_cast<uintptr_t>(copy);
            shared = copy;
        }
        return shared->ids;
    }
};
