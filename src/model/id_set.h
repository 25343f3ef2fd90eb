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

class IdSet {
public:
    using Set = std::set<int32_t>;
    using value_type = int32_t;
    using size_type = size_t;
    using const_iterator = Set::const_iterator;
    using iterator = const_iterator;

    IdSet() = default;
    IdSet(const Set& cells) { assign(Set(cells)); }
    IdSet(Set&& cells) { assign(std::move(cells)); }
    IdSet(std::initializer_list<int32_t> cells) { assign(Set(cells)); }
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

    const Set& get() const noexcept { return cells ? cells->ids : none(); }
    operator const Set&() const noexcept { return get(); }

    const_iterator begin() const noexcept { return get().begin(); }
    const_iterator end() const noexcept { return get().end(); }
    bool empty() const noexcept { return !cells; }
    size_t size() const noexcept { return get().size(); }
    size_t count(int32_t cell) const { return get().count(cell); }
    const_iterator find(int32_t cell) const { return get().find(cell); }

    void insert(int32_t cell)
    {
        if (count(cell) == 0) own().insert(cell);
    }
    template <class Iterator>
    void insert(Iterator first, Iterator last)
    {
        for (; first != last; ++first) insert(*first);
    }
    void clear() noexcept { cells.reset(); }

    // Whether both share one set: then they are equal.
    bool sharesWith(const IdSet& other) const noexcept { return cells.get() == other.cells.get(); }

    friend bool operator==(const IdSet& a, const IdSet& b)
    {
        return a.sharesWith(b) || a.get() == b.get();
    }
    friend bool operator==(const IdSet& a, const Set& b) { return a.get() == b; }

private:
    // Counted like the expressions that hold it (the model is not shared
    // between threads), so a handle is one pointer.
    struct Shared : base::Object {
        Set ids;
        explicit Shared(Set ids) : ids(std::move(ids)) {}
    };
    // Null when empty; never changed while another IdSet shares it.
    base::ref<Shared> cells;

    static const Set& none()
    {
        static const Set empty;
        return empty;
    }
    void assign(Set&& from)
    {
        if (from.empty())
            cells.reset();
        else
            cells = base::ref<Shared>(new Shared(std::move(from)));
    }
    Set& own()
    {
        if (!cells)
            cells = base::ref<Shared>(new Shared(Set()));
        else if (cells->getRefCount() > 1)
            cells = base::ref<Shared>(new Shared(cells->ids));
        return cells->ids;
    }
};
