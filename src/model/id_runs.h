#pragma once

// A list of variable ids kept as runs of consecutive ids. Ids are added in
// ascending order nearly always, so the cells of an array of millions take
// one run instead of a word each. Read in order, like the vector it
// replaces.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

class IdRuns {
    struct Run {
        uint64_t first;
        uint64_t count;
    };

public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = uint64_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const uint64_t*;
        using reference = uint64_t;

        const_iterator() = default;
        uint64_t operator*() const noexcept { return runs[run].first + offset; }
        const_iterator& operator++() noexcept
        {
            if (++offset == runs[run].count) {
                ++run;
                offset = 0;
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
            return run == other.run && offset == other.offset;
        }

    private:
        friend class IdRuns;
        const_iterator(const Run* runs, size_t run) noexcept : runs(runs), run(run) {}
        const Run* runs = nullptr;
        size_t run = 0;
        uint64_t offset = 0;
    };
    using iterator = const_iterator;
    using value_type = uint64_t;
    using size_type = size_t;

    IdRuns() = default;
    IdRuns(std::initializer_list<uint64_t> ids)
    {
        for (uint64_t id : ids) push_back(id);
    }

    void push_back(uint64_t id)
    {
        if (!runs.empty() && runs.back().first + runs.back().count == id) {
            ++runs.back().count;
        } else {
            runs.push_back(Run{id, 1});
        }
        ++total;
    }
    size_t size() const noexcept { return total; }
    bool empty() const noexcept { return total == 0; }
    // The last id; the list must not be empty.
    uint64_t back() const noexcept { return runs.back().first + runs.back().count - 1; }
    void clear() noexcept
    {
        runs.clear();
        total = 0;
    }
    // Drops every id from n on.
    void eraseFrom(uint64_t n)
    {
        std::vector<Run> kept;
        total = 0;
        for (const Run& run : runs) {
            if (run.first >= n) continue;
            const uint64_t count = run.first + run.count > n ? n - run.first : run.count;
            kept.push_back(Run{run.first, count});
            total += count;
        }
        runs = std::move(kept);
    }

    const_iterator begin() const noexcept { return const_iterator(runs.data(), 0); }
    const_iterator end() const noexcept { return const_iterator(runs.data(), runs.size()); }

    friend bool operator==(const IdRuns& a, const IdRuns& b)
    {
        return a.total == b.total && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    std::vector<Run> runs;
    size_t total = 0;
};
