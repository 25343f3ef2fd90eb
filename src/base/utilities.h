#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>

namespace base {

// ---- Arrays of 32-bit integers ------------------------------------------

// Copies count ints; the areas do not overlap.
void copyInts(int32_t* destination, const int32_t* source, size_t count) noexcept;
void fillInts(int32_t* destination, size_t count, int32_t value) noexcept;
// Non-zero when some of the count elements differs from value.
int anyIntDiffers(const int32_t* array, size_t count, int32_t value) noexcept;
// True for the same pointer (two nulls included) or equal contents; false
// when exactly one is null.
bool equalInts(const int32_t* a, const int32_t* b, size_t count) noexcept;
// Ascending unsigned order, in place, not stable.
void sortUints(uint32_t* array, size_t count) noexcept;

// ---- Bit arrays (bit k is bit k % 32 of word k / 32) ----------------------

// Writes 0, 1, 2 ... into table[k] for each set bit k, in increasing k;
// returns the number of set bits.
size_t indexSetBits(const uint32_t* bits, size_t words, uint32_t* table) noexcept;
bool checkSetBitIndex(const uint32_t* bits, size_t words, const uint32_t* table,
                      size_t count) noexcept;
void fillRandomInts(int32_t* array, size_t count) noexcept;
void randomBitsWithCount(uint32_t* words, size_t count, size_t total, uint32_t mask) noexcept;
void moveBitsBelow(uint32_t* bits, size_t words, size_t position) noexcept;

// ---- Doubles -------------------------------------------------------------

// a + e * 2^k for the least k >= 0 that gives a value above a; a itself
// when a is infinite. Requires e > 0 (throws Bug otherwise).
double nextAbove(double a, double e);
// a - e * 2^k for the least k >= 0 that gives a value below a.
double nextBelow(double a, double e);

// ---- Text ----------------------------------------------------------------

// Human-readable byte count ("999B", "4.9kB"). Sets badbit beyond TB.
std::ostream& formatByteSize(std::ostream& os, uint64_t bytes);
// The last two components of a path, or the last three when the second to
// last begins with prefix; the whole path when it has fewer components.
const char* shortenPath(const char* path, const char* prefix) noexcept;

// True when TERM is "dumb"; read once at start-up.
extern const bool terminalIsDumb;
// Writes the next character of a spinner cycle to a terminal.
void spinTerminal(FILE* file);

// ---- Debug printers --------------------------------------------------------

std::ostream& printBitMatrix(std::ostream& os, const uint32_t* bits, size_t n);
std::ostream& printBits(std::ostream& os, uint32_t value);
std::ostream& printBitsArray(std::ostream& os, const uint32_t* values, size_t n);
std::ostream& printBitsDiff(std::ostream& os, uint32_t a, uint32_t b);
std::ostream& printBitsDiffArrays(std::ostream& os, const uint32_t* a, const uint32_t* b, size_t n);
std::ostream& printIntArray(std::ostream& os, const int32_t* values, size_t n);
std::ostream& printDoubleArray(std::ostream& os, const double* values, size_t n);
std::ostream& printIntArrayDiff(std::ostream& os, const int32_t* a, const int32_t* b, size_t n);
std::ostream& printBitSet(std::ostream& os, const uint32_t* bits, size_t words);

void printBitMatrix(FILE* file, const uint32_t* bits, size_t n);
void printBits(FILE* file, uint32_t value);
void printBitsArray(FILE* file, const uint32_t* values, size_t n);
void printBitsDiff(FILE* file, uint32_t a, uint32_t b);
void printBitsDiffArrays(FILE* file, const uint32_t* a, const uint32_t* b, size_t n);
void printIntArray(FILE* file, const int32_t* values, size_t n);
void printDoubleArray(FILE* file, const double* values, size_t n);
void printIntArrayDiff(FILE* file, const int32_t* a, const int32_t* b, size_t n);
void printBitSet(FILE* file, const uint32_t* bits, size_t words);

} // namespace base
