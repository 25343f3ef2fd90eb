#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

namespace VORN {

// A closed interval of 32-bit integers, the value range of an integer
// expression. The empty interval is (INT_MAX, INT_MIN), so that joining with
// it changes nothing; any interval whose upper bound lies below its lower
// bound counts as empty.
struct interval_t {
    int32_t lower = INT_MAX;
    int32_t upper = INT_MIN;

    constexpr interval_t() noexcept = default;
    constexpr explicit interval_t(int32_t v) noexcept : lower(v), upper(v) {}
    // The bounds are taken as given, never reordered.
    constexpr interval_t(int32_t lower, int32_t upper) noexcept : lower(lower), upper(upper) {}

    constexpr bool operator==(const interval_t&) const noexcept = default;

    constexpr interval_t join(const interval_t& o) const noexcept
    {
        return interval_t(std::min(lower, o.lower), std::max(upper, o.upper));
    }
    constexpr interval_t intersect(const interval_t& o) const noexcept
    {
        return interval_t(std::max(lower, o.lower), std::min(upper, o.upper));
    }
    constexpr interval_t operator|(const interval_t& o) const noexcept { return join(o); }
    constexpr interval_t operator&(const interval_t& o) const noexcept { return intersect(o); }

    constexpr bool contains(int32_t v) const noexcept { return lower <= v && v <= upper; }
    constexpr bool includes(const interval_t& o) const noexcept
    {
        return lower <= o.lower && o.upper <= upper;
    }
    constexpr bool isEmpty() const noexcept { return upper < lower; }

    // Number of values. 64 bits wide: the full 32-bit range holds 2^32
    // values, which a 32-bit count would wrap to 0 and so report as empty.
    constexpr uint64_t size() const noexcept
    {
        if (isEmpty()) return 0;
        return static_cast<uint64_t>(static_cast<int64_t>(upper) - static_cast<int64_t>(lower)) + 1;
    }
};

} // namespace VORN
