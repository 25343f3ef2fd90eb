/*
 * Free functions on caller-owned arrays of 32-bit words, bit arrays, doubles, text and terminals,
 * followed by debug printers. The array and bit functions work in place, and the random ones draw
 * on the process-wide std::rand. Each printer comes in two overloads: the one on a stream makes
 * the text, and the one on a FILE wraps the file in a temporary stream and calls the first. The
 * only state kept here is the spinner's counter and the terminal flag set at start-up.
 */
#include "base/utilities.h"

#include "base/exceptions.h"
#include "base/file_stream_buffer.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <unistd.h>
#include <utility>

namespace base {

// ---- Arrays ----------------------------------------------------------------

void copyInts(int32_t* destination, const int32_t* source, size_t count) noexcept
{
    // memcpy requires valid pointers even for zero bytes, so an empty copy must not reach it with
    // null pointers.
    if (count != 0) std::memcpy(destination, source, count * sizeof(int32_t));
}

void fillInts(int32_t* destination, size_t count, int32_t value) noexcept
{
    for (size_t i = 0; i < count; ++i) destination[i] = value;
}

int anyIntDiffers(const int32_t* array, size_t count, int32_t value) noexcept
{
    // Gathers every differing bit without an early exit: for value 5 and elements 5, 7 the terms
    // are 0 and 2, so diff ends as 2.
    int32_t diff = 0;
    for (size_t i = 0; i < count; ++i) diff |= array[i] ^ value;
    return diff != 0;
}

bool equalInts(const int32_t* a, const int32_t* b, size_t count) noexcept
{
    // Must come before the null test, which would answer false for two nulls.
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    for (size_t i = 0; i < count; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

void sortUints(uint32_t* array, size_t count) noexcept
{
    // Quicksort around the middle element. The smaller part is sorted by
    // recursion and the larger one by the loop, so the stack depth stays
    // logarithmic whatever the input.
    while (count > 2) {
        // The pivot is an element of the array, so the first scans stop at it at the latest; later
        // ones stop at elements already swapped.
        const uint32_t pivot = array[(count - 1) / 2];
        ptrdiff_t i = 0;
        ptrdiff_t j = static_cast<ptrdiff_t>(count) - 1;
        while (i <= j) {
            while (array[i] < pivot) ++i;
            while (array[j] > pivot) --j;
            // The scans may have crossed, and a swap would then undo the partition. Equal indices
            // still go through, so that i and j pass each other and the loop ends.
            if (i <= j) {
                std::swap(array[i], array[j]);
                ++i;
                --j;
            }
        }
        // [0, j] holds no element above the pivot, [i, count) none below it,
        // and whatever lies between equals the pivot.
        const size_t lower = static_cast<size_t>(j + 1);
        const size_t upperStart = static_cast<size_t>(i);
        const size_t upper = count - upperStart;
        // Both parts are shorter than count, as the first swap moves i and j inwards. For 3, 1, 2
        // the pivot 1 gives 1, 3, 2 with parts of one and two elements.
        if (lower < upper) {
            sortUints(array, lower);
            array += upperStart;
            count = upper;
        } else {
            sortUints(array + upperStart, upper);
            count = lower;
        }
    }
    if (count == 2 && array[0] > array[1]) std::swap(array[0], array[1]);
}

// ---- Bit arrays --------------------------------------------------------------

size_t indexSetBits(const uint32_t* bits, size_t words, uint32_t* table) noexcept
{
    uint32_t index = 0;
    for (size_t w = 0; w < words; ++w) {
        // word & (word - 1) clears the lowest set bit, so bits come in increasing order. With bits
        // 1 and 3 set, table[1] = 0 and table[3] = 1; entries of clear bits are left untouched.
        for (uint32_t word = bits[w]; word != 0; word &= word - 1)
            table[w * 32 + std::countr_zero(word)] = index++;
    }
    return index;
}

// Repeats the numbering of indexSetBits and compares. Entries of clear bits are not looked at.
bool checkSetBitIndex(const uint32_t* bits, size_t words, const uint32_t* table,
                      size_t count) noexcept
{
    uint32_t index = 0;
    for (size_t w = 0; w < words; ++w) {
        for (uint32_t word = bits[w]; word != 0; word &= word - 1) {
            if (table[w * 32 + std::countr_zero(word)] != index) return false;
            ++index;
        }
    }
    return index == count;
}

void fillRandomInts(int32_t* array, size_t count) noexcept
{
    // std::rand gives 0 to RAND_MAX, so no element is negative, and the sequence depends on the
    // seed set with srand.
    for (size_t i = 0; i < count; ++i) array[i] = std::rand();
}

// Sets exactly total bits, or all of them when total exceeds count * 32. The mask bits are forced
// into each word only while the budget lasts; trimming may remove them again.
void randomBitsWithCount(uint32_t* words, size_t count, size_t total, uint32_t mask) noexcept
{
    size_t wanted = total;
    for (size_t i = 0; i < count; ++i) {
        uint32_t word = static_cast<uint32_t>(std::rand()) | mask;
        const size_t set = static_cast<size_t>(std::popcount(word));
        if (set > wanted) {
            // Drops the highest set bits first. With 1 bit wanted, 0110 becomes 0010; with none
            // wanted the word becomes 0. The word is non-zero inside the loop, so the shift stays
            // within 0 to 31.
            while (static_cast<size_t>(std::popcount(word)) > wanted)
                word &= ~(1u << (31 - std::countl_zero(word)));
            wanted = 0;
        } else {
            wanted -= set;
        }
        words[i] = word;
    }
    // The random words fell short: the lowest clear bits make up the difference.
    for (size_t k = 0; wanted > 0 && k < count * 32; ++k) {
        const uint32_t bit = 1u << (k % 32);
        if ((words[k / 32] & bit) == 0) {
            words[k / 32] |= bit;
            --wanted;
        }
    }
}

// Clears the bits from position upwards and sets as many clear ones below it, nearest first. Bits
// 2, 4, 5 with position 4 become bits 1, 2, 3. The number of set bits is kept only if enough clear
// bits lie below.
void moveBitsBelow(uint32_t* bits, size_t words, size_t position) noexcept
{
    if (position >= words * 32) return;
    size_t moved = 0;
    for (size_t k = position; k < words * 32; ++k) {
        const uint32_t bit = 1u << (k % 32);
        if (bits[k / 32] & bit) {
            bits[k / 32] &= ~bit;
            ++moved;
        }
    }
    for (size_t k = position; moved > 0 && k-- > 0;) {
        const uint32_t bit = 1u << (k % 32);
        if ((bits[k / 32] & bit) == 0) {
            bits[k / 32] |= bit;
            --moved;
        }
    }
}

// ---- Doubles -----------------------------------------------------------------

double nextAbove(double a, double e)
{
    // NaN must leave here as well: no comparison with it is true, so the loop below would not end.
    if (std::isinf(a) || std::isnan(a)) return a;
    // Written as a negation so that a NaN step is rejected too.
    if (!(e > 0)) throw Bug("nextAbove: the step must be positive");
    // A small step can vanish in rounding: 1e16 + 1 is 1e16 again, and the doubled step gives 1e16
    // + 2. Infinity ends the loop at the latest.
    double r;
    while (!((r = a + e) > a)) e *= 2;
    return r;
}

double nextBelow(double a, double e)
{
    if (std::isinf(a) || std::isnan(a)) return a;
    if (!(e > 0)) throw Bug("nextBelow: the step must be positive");
    // Doubles the step as nextAbove does, with minus infinity as the last resort.
    double r;
    while (!((r = a - e) < a)) e *= 2;
    return r;
}

// ---- Text ----------------------------------------------------------------------

std::ostream& formatByteSize(std::ostream& os, uint64_t bytes)
{
    if (bytes <= 999) return os << bytes << "B";
    uint64_t q = bytes;
    unsigned i = 0;
    // Shifts until at most three digits remain: 5000 gives q = 4, i = 1 and remainder 904.
    do {
        q >>= 10;
        ++i;
    } while (q > 999);
    const uint64_t r = bytes - (q << (10 * i));
    // The remainder in 1024ths of the unit, rounded to hundreds: (904 + 50) / 100 = 9, hence
    // "4.9kB". For 1000 bytes q is 0 and t is 10, which the carry below turns into "1.0kB".
    uint64_t t = ((r >> (10 * (i - 1))) + 50) / 100;
    // The tenth rounds up to a whole unit when the remainder is near 1024.
    if (t >= 10) {
        t = 0;
        if (++q > 999) {
            q = 1;
            ++i;
        }
    }
    // The first entry only fills index 0, since i is at least 1 here.
    static const char* const units[] = {"", "kB", "MB", "GB", "TB"};
    os << q << "." << t;
    if (i <= 4)
        os << units[i];
    else
        os.setstate(std::ios_base::badbit);
    return os;
}

// Returns a pointer into path, so the result lives only as long as path does. With prefix "src",
// "p/lib/src/x.c" gives "lib/src/x.c"; with "inc" it gives "src/x.c".
const char* shortenPath(const char* path, const char* prefix) noexcept
{
    size_t len = std::strlen(path);
    // A trailing separator belongs to the last component.
    size_t end = (len > 0 && path[len - 1] == '/') ? len - 1 : len;
    auto previousSlash = [path](size_t before) -> ptrdiff_t {
        for (size_t k = before; k-- > 0;)
            if (path[k] == '/') return static_cast<ptrdiff_t>(k);
        return -1;
    };
    const ptrdiff_t last = previousSlash(end);
    if (last < 0) return path;
    const ptrdiff_t second = previousSlash(static_cast<size_t>(last));
    if (second < 0) return path;
    const char* secondToLast = path + second + 1;
    if (std::strncmp(secondToLast, prefix, std::strlen(prefix)) != 0) return secondToLast;
    const ptrdiff_t third = previousSlash(static_cast<size_t>(second));
    if (third < 0) return path;
    return path + third + 1;
}

namespace {
bool readTerminalIsDumb()
{
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strcmp(term, "dumb") == 0;
}
unsigned spinCounter = 0;
} // namespace

// Initialised dynamically, so it reads as false to static initialisers that run earlier.
extern const bool terminalIsDumb = readTerminalIsDumb();

void spinTerminal(FILE* file)
{
    if (terminalIsDumb || file == nullptr || !isatty(fileno(file))) return;
    // The backspace returns the cursor, so the next character overwrites this one. Without a
    // newline the text could stay in the buffer, hence the flush.
    std::fprintf(file, "%c\b", "|/-\\"[spinCounter++ % 4]);
    std::fflush(file);
}

// ---- Debug printers ----------------------------------------------------------------

namespace {

// Printers that switch colour end with PLAIN, or the colour would spread to later output.
const char* const PLAIN = "\033[0;0m";
const char* const BLUE = "\033[0;34m";
const char* const RED = "\033[0;31m";

template <class Print>
void printToFile(FILE* file, Print&& print)
{
    io::FileStreamBuffer buffer(file);
    std::ostream os(&buffer);
    print(os);
}

} // namespace

// Rows are packed without padding: for n = 40, row 1 starts at bit 40, which is bit 8 of word 1.
std::ostream& printBitMatrix(std::ostream& os, const uint32_t* bits, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            const size_t k = i * n + j;
            os << ((bits[k / 32] >> (k % 32)) & 1) << ' ';
        }
        os << std::endl;
    }
    return os;
}

// Lowest bit first, the reverse of binary notation: 1 prints as 1 followed by 31 zeros. The colour
// changes every four bits.
std::ostream& printBits(std::ostream& os, uint32_t value)
{
    for (unsigned k = 0; k < 32; ++k) {
        if (k % 8 == 0) os << PLAIN;
        if (k % 8 == 4) os << BLUE;
        os << ((value >> k) & 1);
    }
    return os << PLAIN;
}

std::ostream& printBitsArray(std::ostream& os, const uint32_t* values, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) os << ' ';
        printBits(os, values[i]);
    }
    return os;
}

std::ostream& printBitsDiff(std::ostream& os, uint32_t a, uint32_t b)
{
    for (unsigned k = 0; k < 32; ++k) {
        if (((a ^ b) >> k) & 1)
            os << RED;
        else
            os << ((k / 4) % 2 == 0 ? PLAIN : BLUE);
        os << ((a >> k) & 1);
    }
    return os << PLAIN;
}

// The first line shows a, the second b, each with its differing bits in red.
std::ostream& printBitsDiffArrays(std::ostream& os, const uint32_t* a, const uint32_t* b, size_t n)
{
    if (n == 0) return os;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) os << ' ';
        printBitsDiff(os, a[i], b[i]);
    }
    os << '\n';
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) os << ' ';
        printBitsDiff(os, b[i], a[i]);
    }
    return os << '\n';
}

std::ostream& printIntArray(std::ostream& os, const int32_t* values, size_t n)
{
    os << "(" << n << ")[";
    for (size_t i = 0; i < n; ++i) os << ' ' << values[i];
    return os << " ]";
}

std::ostream& printDoubleArray(std::ostream& os, const double* values, size_t n)
{
    os << "(" << n << ")[";
    for (size_t i = 0; i < n; ++i) os << ' ' << values[i];
    return os << " ]";
}

std::ostream& printIntArrayDiff(std::ostream& os, const int32_t* a, const int32_t* b, size_t n)
{
    auto row = [&os, n](const int32_t* x, const int32_t* y) {
        for (size_t i = 0; i < n; ++i) {
            if (x[i] == y[i])
                os << ' ' << x[i];
            else
                os << "\033[1;31m " << x[i] << PLAIN;
        }
    };
    os << "[";
    row(a, b);
    os << " ]\n[";
    row(b, a);
    return os << " ]\n";
}

// The number in parentheses counts words, not elements: bits 1 and 33 in two words print as "(2){
// 1 33 }".
std::ostream& printBitSet(std::ostream& os, const uint32_t* bits, size_t words)
{
    os << "(" << words << "){";
    for (size_t w = 0; w < words; ++w)
        for (uint32_t word = bits[w]; word != 0; word &= word - 1)
            os << ' ' << (w * 32 + std::countr_zero(word));
    return os << " }";
}

// In the FILE overloads the stream argument inside the lambda selects the stream overload, so the
// call does not recurse.
void printBitMatrix(FILE* file, const uint32_t* bits, size_t n)
{
    printToFile(file, [&](std::ostream& os) { printBitMatrix(os, bits, n); });
}

void printBits(FILE* file, uint32_t value)
{
    printToFile(file, [&](std::ostream& os) { printBits(os, value); });
}

void printBitsArray(FILE* file, const uint32_t* values, size_t n)
{
    printToFile(file, [&](std::ostream& os) { printBitsArray(os, values, n); });
}

void printBitsDiff(FILE* file, uint32_t a, uint32_t b)
{
    printToFile(file, [&](std::ostream& os) { printBitsDiff(os, a, b); });
}

void printBitsDiffArrays(FILE* file, const uint32_t* a, const uint32_t* b, size_t n)
{
    printToFile(file, [&](std::ostream& os) { printBitsDiffArrays(os, a, b, n); });
}

void printIntArray(FILE* file, const int32_t* values, size_t n)
{
    printToFile(file, [&](std::ostream& os) { printIntArray(os, values, n); });
}

void printDoubleArray(FILE* file, const double* values, size_t n)
{
    printToFile(file, [&](std::ostream& os) { printDoubleArray(os, values, n); });
}

void printIntArrayDiff(FILE* file, const int32_t* a, const int32_t* b, size_t n)
{
    printToFile(file, [&](std::ostream& os) { printIntArrayDiff(os, a, b, n); });
}

void printBitSet(FILE* file, const uint32_t* bits, size_t words)
{
    printToFile(file, [&](std::ostream& os) { printBitSet(os, bits, words); });
}

} // namespace base
