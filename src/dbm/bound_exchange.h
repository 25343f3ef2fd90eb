#pragma once

// The form a bound takes where zones are exchanged with the client.

#include <cstdint>

#include "dbm/constraints.h"

namespace dbm {

// The code of a bound as zones are exchanged with the client: the value
// shifted as in bound_t, but 1 marks a strict bound and 0 a weak one.
// Coding and decoding are the same flip of the lowest bit.
inline constexpr int64_t exchangeCode(bound_t b) noexcept { return b ^ 1; }
inline constexpr bound_t boundOfExchangeCode(int64_t code) noexcept
{
    return static_cast<bound_t>(code ^ 1);
}

} // namespace dbm
