#pragma once

// An ordered set of int32 ids kept as runs of consecutive ids: the read and
// write sets of run-time expressions and the cells an expression may read.
// An element chosen at run time from an array of a million cells reads
// every one of them; as one run that costs a word pair instead of a node
// per cell, in the set, in every copy and union of it, and in every
// comparison. Read in ascending order, like the std::set it replaces.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <set>
#include <vector>

class IdRanges {
public:
    // The ids first .. last, both included.
    struct Run {
        int32_t first;
        int32_t last;
        friend bool operator==(const Run&, const Run&) = default;
    };

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = int32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const int32_t*;
        using reference = int32_t;

        const_iterator() = default;
        int32_t operator*() const noexcept { return value; }
        const_iterator& operator++() noexcept
        {
            if (value == runs[run].last) {
                ++run;
                value = run < count ? runs[run].first : 0;
            } else {
                ++value;
            }
            return *this;
        }
        const_iterator operator++(int) noexcept
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const noexcept
        {
            return run == other.run && value == other.value;
        }

    private:
        friend class IdRanges;
        const_iterator(const Run* runs, size_t count, size_t run, int32_t value) noexcept
            : runs(runs), count(count), run(run), value(value)
        {}
        const Run* runs = nullptr;
        size_t count = 0;
        size_t run = 0;
        int32_t value = 0;
    };
    using iterator = const_iterator;
    using value_type = int32_t;
    using size_type = size_t;

    IdRanges() = default;
    IdRanges(std::initializer_list<int32_t> ids)
    {
        for (int32_t id : ids) insert(id);
    }
    explicit IdRanges(const std::set<int32_t>& ids)
    {
        for (int32_t id : ids) insert(id);
    }

    const std::vector<Run>& runs() const noexcept { return list; }
    bool empty() const noexcept { return list.empty(); }
    // The number of ids (not of runs).
    size_t size() const noexcept
    {
        size_t n = 0;
        for (const Run& run : list) n += width(run);
        return n;
    }
    size_t count(int32_t id) const noexcept
    {
        const auto after = std::upper_bound(list.begin(), list.end(), id,
                                            [](int32_t v, const Run& r) { return v < r.first; });
        return after != list.begin() && std::prev(after)->last >= id ? 1 : 0;
    }
    const_iterator find(int32_t id) const noexcept
    {
        const auto after = std::upper_bound(list.begin(), list.end(), id,
                                            [](int32_t v, const Run& r) { return v < r.first; });
        if (after == list.begin() || std::prev(after)->last < id) return end();
        return const_iterator(list.data(), list.size(),
                              static_cast<size_t>(std::prev(after) - list.begin()), id);
    }

    void insert(int32_t id) { insertRange(id, id); }
    // Adds first .. last; nothing when last < first.
    void insertRange(int32_t first, int32_t last)
    {
        if (last < first) return;
        // Nearly always the ids come in ascending order: they extend or
        // follow the last run.
        if (list.empty() || int64_t{list.back().last} + 1 < first) {
            list.push_back(Run{first, last});
            return;
        }
        // The first run that reaches first or touches it, and every run from
        // there that starts at or before the id after last, become one.
        auto from = std::lower_bound(list.begin(), list.end(), first, [](const Run& r, int32_t v) {
            return int64_t{r.last} + 1 < v;
        });
        auto to = from;
        int32_t low = first, high = last;
        while (to != list.end() && int64_t{to->first} <= int64_t{last} + 1) {
            low = std::min(low, to->first);
            high = std::max(high, to->last);
            ++to;
        }
        if (from == to) {
            list.insert(from, Run{first, last});
            return;
        }
        *from = Run{low, high};
        list.erase(std::next(from), to);
    }
    // Adds every id of other.
    void insert(const IdRanges& other)
    {
        if (other.list.empty() || &other == this) return;
        if (list.empty()) {
            list = other.list;
            return;
        }
        if (int64_t{list.back().last} + 1 < other.list.front().first) {
            list.insert(list.end(), other.list.begin(), other.list.end());
            return;
        }
        std::vector<Run> merged;
        merged.reserve(list.size() + other.list.size());
        auto a = list.begin();
        auto b = other.list.begin();
        while (a != list.end() || b != other.list.end()) {
            const Run next =
                b == other.list.end() || (a != list.end() && a->first <= b->first) ? *a++ : *b++;
            if (!merged.empty() && int64_t{merged.back().last} + 1 >= next.first)
                merged.back().last = std::max(merged.back().last, next.last);
            else
                merged.push_back(next);
        }
        list = std::move(merged);
    }
    template <class Iterator>
    void insert(Iterator first, Iterator last)
    {
        for (; first != last; ++first) insert(static_cast<int32_t>(*first));
    }
    void clear() noexcept { list.clear(); }

    // The ids both hold.
    static IdRanges intersection(const IdRanges& a, const IdRanges& b)
    {
        IdRanges common;
        auto x = a.list.begin();
        auto y = b.list.begin();
        while (x != a.list.end() && y != b.list.end()) {
            const int32_t low = std::max(x->first, y->first);
            const int32_t high = std::min(x->last, y->last);
            if (low <= high) common.list.push_back(Run{low, high});
            if (x->last < y->last)
                ++x;
            else
                ++y;
        }
        return common;
    }

    const_iterator begin() const noexcept
    {
        return const_iterator(list.data(), list.size(), 0, list.empty() ? 0 : list.front().first);
    }
    const_iterator end() const noexcept
    {
        return const_iterator(list.data(), list.size(), list.size(), 0);
    }

    // Runs never touch, so equal sets have equal runs.
    friend bool operator==(const IdRanges& a, const IdRanges& b) { return a.list == b.list; }
    friend bool operator==(const IdRanges& a, const std::set<int32_t>& b)
    {
        return a.size() == b.size() && std::equal(b.begin(), b.end(), a.begin());
    }

private:
    static size_t width(const Run& run) noexcept
    {
        return static_cast<size_t>(int64_t{run.last} - run.first + 1);
    }

    std::vector<Run> list;
};
