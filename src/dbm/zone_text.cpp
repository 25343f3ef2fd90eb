// Constraint text of zones and the diagnostic printers.

#include "dbm/zone_text.h"

#include <cstdio>
#include <ostream>
#include <string>

#include "base/file_stream_buffer.h"
#include "base/utilities.h"
#include "dbm/clock_accessor.h"
#include "dbm/contracts.h"
#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/mingraph.h"
#include "dbm/scratch.h"
#include "dbm/zone.h"

namespace dbm {

namespace {

// Built on first use and never torn down, so that a printer called while
// static objects die still finds it.
std::string& rowPrefix()
{
    // One string serves the whole process: setRowPrefix assigns through the returned reference,
    // and printMatrix and printFed read the text at each call.
    static std::string* text = new std::string();
    return *text;
}

// Read by printFed alone; the matrix, list and bound printers write the same text whatever its
// value.
bool bracketFormat = false;

inline bool marked(const uint32_t* marks, uint32_t bit) noexcept
{
    // The bit number is split into word and position: bit 37 is bit 5 of word 1.
    return (marks[bit >> 5] >> (bit & 31)) & 1;
}
// Clears the bit; true when it was set.
inline bool unmark(uint32_t* marks, uint32_t bit) noexcept
{
    const uint32_t mask = 1u << (bit & 31);
    const bool was = (marks[bit >> 5] & mask) != 0;
    marks[bit >> 5] &= ~mask;
    return was;
}

// Writes the number formatted by fmt (one int, one optional text) to s.
void appendNumber(std::string& s, const char* fmt, int32_t value)
{
    // Large enough for the formats used here: "==" plus the longest 32-bit number, 11 characters
    // with its sign, and the terminator take 14 bytes.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, fmt, value);
    s += buffer;
}

inline const char* opOf(bound_t b) noexcept { return boundIsWeak(b) ? "<=" : "<"; }

const char* const HIGHLIGHT = "\033[1;31m";
const char* const NORMAL = "\033[0;0m";

// Writes matrix a, highlighting each entry that differs from b. The raw encodings are compared, so
// a weak and a strict bound with the same number count as different. printDiff calls it twice with
// the roles swapped to show both sides.
void printRows(std::ostream& os, const bound_t* a, const bound_t* b, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            if (j > 0) os << '\t';
            const bound_t e = a[i * dim + j];
            if (e != b[i * dim + j]) {
                os << HIGHLIGHT;
                printEncodedBound(os, e);
                os << NORMAL;
            } else {
                printEncodedBound(os, e);
            }
        }
        os << '\n';
    }
}

// Runs print on a stream over file.
template <class Print>
void toFile(FILE* file, Print print)
{
    // The stream is declared after the buffer it writes to, so it is destroyed first and never
    // points to a dead buffer.
    io::FileStreamBuffer buffer(file);
    std::ostream os(&buffer);
    print(os);
}

} // namespace

// ---- Constraint text ----------------------------------------------------------

std::string zone_t::toString(const ClockAccessor& accessor, bool full) const
{
    DBM_ENTRY("zone_t::toString");
    DBM_REQUIRE_ZONE(*this);
    if (w_ & 1) return "false";
    const uint32_t n = blk()->dim();
    if (n <= 1) return "true";
    const bound_t* m = blk()->matrix();
    // One bit per matrix entry, rounded up to whole words: dimension 6 has 36 entries and takes
    // (36 + 31) / 32 = 2 words.
    const uint32_t words = (n * n + 31) / 32;
    ScratchArray<uint32_t, 32> marks(words);
    uint32_t count;
    if (full) {
        // setClockBit only adds bits, so the scratch words have to start at zero.
        for (uint32_t w = 0; w < words; ++w) marks[w] = 0;
        for (uint32_t i = 0; i < n; ++i) {
            for (uint32_t j = 0; j < n; ++j) {
                if (i != j && boundIsFinite(m[i * n + j])) setClockBit(marks.get(), i * n + j);
            }
        }
        // An upper limit, not the exact number of marks: infinite bounds are counted here but were
        // not marked. The loops below use count only to stop early, so too large a value costs
        // some scanning, while too small a value would drop constraints.
        count = n * (n - 1);
    } else {
        count = markEssentialConstraints(m, n, marks.get());
        count = clearTrivialLowerMarks(m, n, marks.get(), count);
    }
    if (count == 0) return "true";

    std::string s = "(";
    bool first = true;
    for (uint32_t i = 0; i < n && count > 0; ++i) {
        for (uint32_t j = 0; j < n && count > 0; ++j) {
            // Entries are visited row by row, so the lower bounds in row 0 come first in the text.
            if (!marked(marks.get(), i * n + j)) continue;
            if (!first) s += " && ";
            first = false;
            const bound_t b = m[i * n + j];
            // Taken from the matrix, not from the marks, because in the minimal form the opposite
            // bound may be unmarked and the pair must still be recognised as an equality. Example:
            // x1 - x0 <= 5 and x0 - x1 <= -5 add up to <= 0, which gives "==5".
            const bound_t opposite = m[j * n + i];
            // The pair (i, j), (j, i) admits a single difference: printed
            // once, here, as an equality.
            const bool equality =
                boundIsFinite(opposite) && addBounds(b, opposite) <= BOUND_LE_ZERO;
            // The twin entry loses its mark so that the scan does not write the equality again. It
            // also leaves the count, in addition to the decrement at the end of the loop body; the
            // test against 1 keeps that second decrement from wrapping below zero.
            if (equality && unmark(marks.get(), j * n + i) && count > 1) --count;
            // Row 0 holds x0 - xj <= -l, which is the lower bound xj >= l. The sign is turned and
            // the number goes in front: a weak -3 becomes "3<=x", or "x==3" for an equality.
            if (i == 0) {
                const int32_t lower = -boundValue(b);
                if (equality) {
                    s += accessor.getClockName(j);
                    appendNumber(s, "==%d", lower);
                } else {
                    appendNumber(s, "%d", lower);
                    s += opOf(b);
                    s += accessor.getClockName(j);
                }
            } else {
                const int32_t v = boundValue(b);
                // A difference bounded by zero reads shorter without the number: x - y <= 0
                // becomes "x<=y", while x - y <= 3 stays "x-y<=3". Against the reference clock (j
                // == 0) there is no second name, so the number is written even when it is 0.
                if (equality ? (j == 0 || b != BOUND_LE_ZERO) : (j == 0 || v != 0)) {
                    s += accessor.getClockName(i);
                    if (j != 0) {
                        s += '-';
                        s += accessor.getClockName(j);
                    }
                    s += equality ? "==" : opOf(b);
                    appendNumber(s, "%d", v);
                } else {
                    s += accessor.getClockName(i);
                    s += equality ? "==" : opOf(b);
                    s += accessor.getClockName(j);
                }
            }
            --count;
        }
    }
    s += ')';
    return s;
}

// ---- Bounds ------------------------------------------------------------------

std::ostream& printBound(std::ostream& os, int32_t value)
{
    // Both infinities are named before the range test; any other value outside the range is
    // printed as "illegal" instead of as a number that looks usable.
    if (value == VALUE_INF) return os << "INF";
    if (value == VALUE_MINUS_INF) return os << "-INF";
    if (value >= -0x3ffffffe && value <= 0x3ffffffe) return os << value;
    return os << "illegal";
}

std::ostream& printEncodedBound(std::ostream& os, bound_t raw)
{
    os << opOf(raw);
    return printBound(os, boundValue(raw));
}

std::ostream& operator<<(std::ostream& os, const clockcons_t& c)
{
    // Uses raw clock numbers, since no accessor is at hand: "x1-x0<=5".
    os << 'x' << c.i << "-x" << c.j;
    return printEncodedBound(os, c.value);
}

// ---- Matrices and lists ----------------------------------------------------------

std::ostream& printMatrix(std::ostream& os, const bound_t* m, uint32_t dim)
{
    if (m == nullptr) return os;
    const std::string& prefix = rowPrefix();
    for (uint32_t i = 0; i < dim; ++i) {
        os << prefix;
        for (uint32_t j = 0; j < dim; ++j) {
            printEncodedBound(os, m[i * dim + j]);
            os << '\t';
        }
        // The escape yields a visible backslash before the line break, so every row ends in one,
        // after the tab that follows its last entry.
        os << "\\\n";
    }
    return os;
}

std::ostream& printZone(std::ostream& os, const zone_t& zone)
{
    // An empty handle has no block, and getMatrix must not be called on it.
    if (zone.isEmpty()) return os;
    return printMatrix(os, zone.getMatrix(), zone.getDimension());
}

namespace {

// "[a b c]", each item written by print.
template <typename T, typename Print>
std::ostream& printBracketedList(std::ostream& os, const T* items, uint32_t n, Print print)
{
    os << '[';
    for (uint32_t k = 0; k < n; ++k) {
        if (k > 0) os << ' ';
        print(os, items[k]);
    }
    return os << ']';
}

} // namespace

std::ostream& printEncodedBoundList(std::ostream& os, const bound_t* raws, uint32_t n)
{
    return printBracketedList(os, raws, n,
                              [](std::ostream& o, bound_t b) { printEncodedBound(o, b); });
}

std::ostream& printBoundList(std::ostream& os, const int32_t* values, uint32_t n)
{
    return printBracketedList(os, values, n, [](std::ostream& o, int32_t v) { printBound(o, v); });
}

std::ostream& printConstraintList(std::ostream& os, const clockcons_t* cons, uint32_t n)
{
    // Unlike the bound lists, this one has no enclosing brackets: items look like "(1)-(0)<=5",
    // and n == 0 writes nothing.
    for (uint32_t k = 0; k < n; ++k) {
        if (k > 0) os << ' ';
        os << '(' << cons[k].i << ")-(" << cons[k].j << ')';
        printEncodedBound(os, cons[k].value);
    }
    return os;
}

// ---- Federations ---------------------------------------------------------------------

std::ostream& printFed(std::ostream& os, const fed_t& fed)
{
    const uint64_t n = fed.size();
    const uint32_t d = fed.getDimension();
    const std::string& prefix = rowPrefix();
    // An empty federation of dimension 3 gives "Fed(3) {}" or "0 DBM 3x3{}", without the row
    // prefix.
    if (fed.isEmpty()) {
        if (bracketFormat) return os << "Fed(" << d << ") {}";
        return os << "0 DBM " << d << 'x' << d << "{}";
    }
    if (bracketFormat) {
        os << "Fed(" << d << ") {";
        // The square bracket opens only for two or more members; the last line of the function
        // closes it under the same condition.
        if (n >= 2) os << "[\n" << prefix;
        os << " matrix\\\n";
    } else {
        os << n << (n == 1 ? " DBM " : " DBMs ") << d << 'x' << d << " {\n";
    }
    // Every non-empty zone of dimension 1 is the same unit zone, so its single entry is written
    // directly and the members are not visited.
    if (d == 1) {
        printEncodedBound(os, BOUND_LE_ZERO);
        if (bracketFormat) return os << " }";
        os << '\n';
    } else if (d > 1) {
        bool firstMember = true;
        for (const zone_t& member : fed) {
            if (!firstMember) os << prefix << (bracketFormat ? ",matrix\\\n" : ",\n");
            firstMember = false;
            printZone(os, member);
        }
    }
    os << prefix;
    return os << (bracketFormat && n >= 2 ? "]}" : "}");
}

// ---- Differences ---------------------------------------------------------------------

std::ostream& printDiff(std::ostream& os, const bound_t* a, const bound_t* b, uint32_t dim)
{
    os << "DBM diff " << dim << 'x' << dim << ":\n";
    // With dimension 0 neither matrix is read.
    if (dim == 0) return os << '\n';
    printRows(os, a, b, dim);
    os << '\n';
    printRows(os, b, a, dim);
    return os;
}

std::ostream& printClosedDiff(std::ostream& os, const bound_t* m, uint32_t dim)
{
    const size_t n = static_cast<size_t>(dim) * dim;
    // close works in place and m is read only, so the closure is computed on a copy, which also
    // leaves the original for the comparison.
    ScratchArray<bound_t, 256> copy(n);
    base::copyInts(copy.get(), m, n);
    close(copy.get(), dim);
    if (dim > 0 && isEmpty(copy.get(), dim))
        os << HIGHLIGHT << "Warning: empty DBM!" << NORMAL << ' ';
    // Highlighted entries are those that closing tightened: with x1 - x2 <= 2 and x2 - x0 <= 3, a
    // bound x1 - x0 <= 9 shows up as <=9 in the first block and <=5 in the second.
    return printDiff(os, m, copy.get(), dim);
}

// ---- FILE forms ------------------------------------------------------------------------

void printMatrix(FILE* file, const bound_t* m, uint32_t dim)
{
    if (m == nullptr) return;
    // The argument os selects the stream overload of the same name, so this does not call itself;
    // the FILE forms below work the same way.
    toFile(file, [&](std::ostream& os) { printMatrix(os, m, dim); });
}
void printDiff(FILE* file, const bound_t* a, const bound_t* b, uint32_t dim)
{
    toFile(file, [&](std::ostream& os) { printDiff(os, a, b, dim); });
}
void printClosedDiff(FILE* file, const bound_t* m, uint32_t dim)
{
    toFile(file, [&](std::ostream& os) { printClosedDiff(os, m, dim); });
}
void printEncodedBound(FILE* file, bound_t raw)
{
    toFile(file, [&](std::ostream& os) { printEncodedBound(os, raw); });
}
void printBound(FILE* file, int32_t value)
{
    toFile(file, [&](std::ostream& os) { printBound(os, value); });
}
void printEncodedBoundList(FILE* file, const bound_t* raws, uint32_t n)
{
    toFile(file, [&](std::ostream& os) { printEncodedBoundList(os, raws, n); });
}
void printBoundList(FILE* file, const int32_t* values, uint32_t n)
{
    toFile(file, [&](std::ostream& os) { printBoundList(os, values, n); });
}
void printConstraintList(FILE* file, const clockcons_t* cons, uint32_t n)
{
    toFile(file, [&](std::ostream& os) { printConstraintList(os, cons, n); });
}

// ---- Settings ---------------------------------------------------------------------------

void setRowPrefix(const char* text) { rowPrefix() = text != nullptr ? text : ""; }

// Any non-zero flag turns the format on, and it stays on for all later printFed calls until it is
// set again.
void setBracketFormat(int flag) { bracketFormat = flag != 0; }

} // namespace dbm
