#include "dbm/contracts.h"

#ifdef KELMIR_DBM_CHECKS

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/exceptions.h"
#include "dbm/fed.h"
#include "dbm/zone.h"

namespace dbm::contract {

namespace {

thread_local uint32_t entriesInProgress = 0;

// Sums in the closure saturate or are cut near the ends of the bound range,
// so a matrix closed there need not satisfy every triangle exactly: the
// closure check leaves out the triangles with a finite side whose value
// lies at or beyond this magnitude. Two sides below it add up to a finite
// bound without a cut.
constexpr int32_t CLOSURE_CHECK_LIMIT = int32_t(1) << 29;

// Whether a bound is no bound or a finite one below the limit; a triangle
// of such sides is checked (a finite sum must replace no bound).
inline bool nearZero(bound_t b) noexcept
{
    const int32_t v = boundValue(b);
    return b >= BOUND_INF || (v > -CLOSURE_CHECK_LIMIT && v < CLOSURE_CHECK_LIMIT);
}

// The entries, the diagonal (exactly "<= 0" when exact, else at most) and
// the dimension.
void requireEntries(const Entry& e, const bound_t* m, uint32_t dim, bool exact)
{
    requireDimension(e, dim);
    for (uint32_t i = 0; i < dim; ++i) {
        const bound_t* row = m + static_cast<size_t>(i) * dim;
        for (uint32_t j = 0; j < dim; ++j) {
            if (!validEncoding(row[j]))
                fail(e.name, "entry (%u, %u) is no valid bound encoding (%d)", i, j, row[j]);
        }
        const bound_t d = row[i];
        if (exact ? d != BOUND_LE_ZERO : d > BOUND_LE_ZERO)
            fail(e.name, "diagonal entry (%u, %u) is %d, not <= 0", i, i, d);
    }
}

} // namespace

Entry::Entry(const char* operation) noexcept : name(operation), outer(entriesInProgress++ == 0) {}

Entry::~Entry() { --entriesInProgress; }

MatrixChecksOff::MatrixChecksOff() noexcept { ++entriesInProgress; }

MatrixChecksOff::~MatrixChecksOff() { --entriesInProgress; }

void fail(const char* operation, const char* format, ...)
{
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw Bug(std::string(operation) + ": " + text);
}

void badBoundValue(int32_t value, int32_t weak)
{
    fail("dbm::makeBound", "%s %d is no valid bound", (weak & 1) ? "<=" : "<", value);
}

void requireConstraints(const Entry& e, uint32_t dim, const uint32_t* index,
                        const clockcons_t* cons, size_t n)
{
    for (size_t c = 0; c < n; ++c) {
        requireClock(e, dim, index != nullptr ? index[cons[c].i] : cons[c].i);
        requireClock(e, dim, index != nullptr ? index[cons[c].j] : cons[c].j);
        requireBound(e, cons[c].value);
    }
}

void requireEncoded(const Entry& e, const bound_t* m, uint32_t dim)
{
    requireEntries(e, m, dim, false);
}

void requireClosed(const Entry& e, const bound_t* m, uint32_t dim)
{
    requireEntries(e, m, dim, true);
    // Every path j -> k -> x at least as loose as the entry (j, x), which
    // for x == j also says that no cycle goes below "<= 0".
    for (uint32_t k = 0; k < dim; ++k) {
        const bound_t* rowK = m + static_cast<size_t>(k) * dim;
        for (uint32_t j = 0; j < dim; ++j) {
            const bound_t* rowJ = m + static_cast<size_t>(j) * dim;
            const bound_t jk = rowJ[k];
            if (jk >= BOUND_INF || !nearZero(jk)) continue;
            for (uint32_t x = 0; x < dim; ++x) {
                const bound_t kx = rowK[x], jx = rowJ[x];
                if (kx >= BOUND_INF || !nearZero(kx) || !nearZero(jx)) continue;
                const int64_t sum = int64_t{jk} + kx - ((jk | kx) & 1);
                if (sum < jx) {
                    fail(e.name, "not closed: (%u, %u) is looser than (%u, %u) + (%u, %u)", j, x, j,
                         k, k, x);
                }
            }
        }
    }
}

void requireZone(const Entry& e, const zone_t& z)
{
    if (!z.isEmpty()) requireClosed(e, z.getMatrix(), z.getDimension());
}

void requireHeld(const Entry& e, const zone_t& z)
{
    if (z.isEmpty()) fail(e.name, "empty handle");
    if (e.outer) requireClosed(e, z.getMatrix(), z.getDimension());
}

void requireFed(const Entry& e, const fed_t& f)
{
    const uint32_t dim = f.getDimension();
    for (const zone_t& member : f) {
        if (member.getDimension() != dim)
            fail(e.name, "member of dimension %u in a federation of dimension %u",
                 member.getDimension(), dim);
        requireZone(e, member);
    }
}

} // namespace dbm::contract

#endif
