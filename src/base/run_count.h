#pragma once

#include <cstdint>

namespace base {

// The most runs a statistical query may make. More would run for days (2^31 - 1 runs) while
// their samples fill the memory, so a query past it is refused before any run.
inline constexpr int64_t maxRunCount = 1000000000;

// Whether a run count written in a query (E[...; N], Pr[...; N], simulate [...; N]) can be
// run: at least one run, and at most maxRunCount. Every check of such a count asks this,
// so that a count too small and one too large are refused alike.
constexpr bool validRunCount(int64_t runs) noexcept { return runs >= 1 && runs <= maxRunCount; }

} // namespace base
