#pragma once

// What the entry points of the zone library take for granted, checked in
// builds configured with KELMIR_DBM_CHECKS (the sanitizer and Debug builds):
// a closed matrix where an operation needs one, "<= 0" on the diagonal,
// entries that are valid encodings, dimensions of at least 1 (but where an
// operation takes a matrix of no clocks as nothing to do) that agree where
// two zones meet, clock indices inside the matrix, and a non-empty handle
// where an operation is marked (N) in dbm/zone.h. A broken promise is
// a fault of the caller: it throws Bug, "<operation>: <fault>".
// Without the option every macro below is empty and the library compiles to
// the code it has without them.
//
// The closure check reads every triangle of the matrix, which costs more
// than most operations it guards. It runs where a matrix comes in from
// outside the library: at the outermost entry in progress on the thread
// (DBM_ENTRY counts them); nested calls hand each other matrices the
// library made itself, and skip the matrix checks. The scalar checks
// (indices, bounds, dimensions) cost nothing worth saving and run at every
// entry.

#include <cstddef>
#include <cstdint>

#include "dbm/constraints.h"

namespace dbm {

class zone_t;
class fed_t;

namespace contract {

// Whether this build checks; tests of the checks skip themselves without.
#ifdef KELMIR_DBM_CHECKS
inline constexpr bool enabled = true;
#else
inline constexpr bool enabled = false;
#endif

// Holds the matrix checks off on this thread while it lives, as an
// operation in progress does for the ones it calls: for tests that hand an
// operation an open matrix on purpose, to see that it leaves it open.
class MatrixChecksOff {
public:
#ifdef KELMIR_DBM_CHECKS
    MatrixChecksOff() noexcept;
    ~MatrixChecksOff();
#else
    // Not trivial, so that a guard holding nothing off is no unused variable.
    MatrixChecksOff() noexcept {}
    ~MatrixChecksOff() {}
#endif
    MatrixChecksOff(const MatrixChecksOff&) = delete;
    MatrixChecksOff& operator=(const MatrixChecksOff&) = delete;
};

#ifdef KELMIR_DBM_CHECKS

// An operation of the library in progress on this thread.
class Entry {
public:
    explicit Entry(const char* operation) noexcept;
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // The name the faults are reported under.
    const char* const name;
    // No other entry was in progress: matrices come from outside.
    const bool outer;
};

// Throws Bug with "<operation>: " and the formatted fault.
[[noreturn]] void fail(const char* operation, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

inline bool validEncoding(bound_t b) noexcept { return b >= BOUND_LOWEST && b <= BOUND_INF; }

inline void requireDimension(const Entry& e, uint32_t dim)
{
    if (dim == 0) fail(e.name, "dimension 0");
}
inline void requireSameDimension(const Entry& e, uint32_t a, uint32_t b)
{
    if (a != b) fail(e.name, "dimensions %u and %u differ", a, b);
}
inline void requireClock(const Entry& e, uint32_t dim, uint32_t i)
{
    if (i >= dim) fail(e.name, "clock %u outside [0, %u)", i, dim);
}
inline void requireBound(const Entry& e, bound_t b)
{
    if (!validEncoding(b)) fail(e.name, "invalid bound encoding %d", b);
}
void requireConstraints(const Entry& e, uint32_t dim, const uint32_t* index,
                        const clockcons_t* cons, size_t n);

// Dimension at least 1, every entry a valid encoding, the diagonal at most
// "<= 0" (below it the matrix is empty, which the closures report).
void requireEncoded(const Entry& e, const bound_t* m, uint32_t dim);
// Dimension at least 1, valid encodings, "<= 0" on the whole diagonal and
// closed: the input of every operation on a zone.
void requireClosed(const Entry& e, const bound_t* m, uint32_t dim);
// requireClosed for the matrix of a non-empty handle.
void requireZone(const Entry& e, const zone_t& z);
// Every member of the federation's dimension, and each non-empty one closed.
void requireFed(const Entry& e, const fed_t& f);

// The handle holds a zone: a scalar test, at every entry. The matrix is
// checked at the outermost one.
void requireHeld(const Entry& e, const zone_t& z);

// Each operand, zone or federation, as requireZone or requireFed.
inline void requireOperand(const Entry& e, const zone_t& z) { requireZone(e, z); }
inline void requireOperand(const Entry& e, const fed_t& f) { requireFed(e, f); }
template <class... Operands>
void requireOperands(const Entry& e, const Operands&... operands)
{
    (requireOperand(e, operands), ...);
}

#endif

} // namespace contract
} // namespace dbm

#ifdef KELMIR_DBM_CHECKS
// Opens the checks of an operation; every other macro reports under its name.
#define DBM_ENTRY(operation) const ::dbm::contract::Entry dbmEntry(operation)
#define DBM_REQUIRE_DIM(dim) ::dbm::contract::requireDimension(dbmEntry, dim)
#define DBM_REQUIRE_SAME_DIM(a, b) ::dbm::contract::requireSameDimension(dbmEntry, a, b)
// Where the condition holds; the condition is not evaluated without checks.
#define DBM_REQUIRE_SAME_DIM_IF(condition, a, b)                                                   \
    ((condition) ? ::dbm::contract::requireSameDimension(dbmEntry, a, b) : void())
#define DBM_REQUIRE_CLOCK(dim, i) ::dbm::contract::requireClock(dbmEntry, dim, i)
#define DBM_REQUIRE_BOUND(b) ::dbm::contract::requireBound(dbmEntry, b)
// Clock indices (mapped through index unless it is null) and bounds of n
// constraints.
#define DBM_REQUIRE_CONSTRAINTS(dim, index, cons, n)                                               \
    ::dbm::contract::requireConstraints(dbmEntry, dim, index, cons, n)
// The matrix checks run at the outermost entry only.
#define DBM_REQUIRE_ENCODED(m, dim)                                                                \
    (dbmEntry.outer ? ::dbm::contract::requireEncoded(dbmEntry, m, dim) : void())
#define DBM_REQUIRE_CLOSED(m, dim)                                                                 \
    (dbmEntry.outer ? ::dbm::contract::requireClosed(dbmEntry, m, dim) : void())
#define DBM_REQUIRE_CLOSED_IF(condition, m, dim)                                                   \
    (dbmEntry.outer && (condition) ? ::dbm::contract::requireClosed(dbmEntry, m, dim) : void())
#define DBM_REQUIRE_ZONE(z) (dbmEntry.outer ? ::dbm::contract::requireZone(dbmEntry, z) : void())
#define DBM_REQUIRE_FED(f) (dbmEntry.outer ? ::dbm::contract::requireFed(dbmEntry, f) : void())
// The operands of an entry that takes several zones or federations, all
// checked by one macro so that none is left out.
#define DBM_REQUIRE_OPERANDS(...)                                                                  \
    (dbmEntry.outer ? ::dbm::contract::requireOperands(dbmEntry, __VA_ARGS__) : void())
// A non-empty handle, for the operations marked (N).
#define DBM_REQUIRE_HELD(z) ::dbm::contract::requireHeld(dbmEntry, z)
#else
#define DBM_ENTRY(operation) static_cast<void>(0)
#define DBM_REQUIRE_DIM(dim) static_cast<void>(0)
#define DBM_REQUIRE_SAME_DIM(a, b) static_cast<void>(0)
#define DBM_REQUIRE_SAME_DIM_IF(condition, a, b) static_cast<void>(0)
#define DBM_REQUIRE_CLOCK(dim, i) static_cast<void>(0)
#define DBM_REQUIRE_BOUND(b) static_cast<void>(0)
#define DBM_REQUIRE_CONSTRAINTS(dim, index, cons, n) static_cast<void>(0)
#define DBM_REQUIRE_ENCODED(m, dim) static_cast<void>(0)
#define DBM_REQUIRE_CLOSED(m, dim) static_cast<void>(0)
#define DBM_REQUIRE_CLOSED_IF(condition, m, dim) static_cast<void>(0)
#define DBM_REQUIRE_ZONE(z) static_cast<void>(0)
#define DBM_REQUIRE_FED(f) static_cast<void>(0)
#define DBM_REQUIRE_OPERANDS(...) static_cast<void>(0)
#define DBM_REQUIRE_HELD(z) static_cast<void>(0)
#endif
