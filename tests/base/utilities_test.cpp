/*
 * Checks the base helpers for integer and bit arrays, doubles, byte sizes, paths, printing and a
 * FILE-backed stream buffer against results worked out by hand, with std::sort as the reference
 * for sorting. Several tests walk a table of cases and put the failing case into the message. Text
 * sent to a FILE goes to a temporary file, which contents() rewinds and reads back, so the two
 * forms of a printer are compared byte for byte. No test needs another one to have run before it.
 */
#include "base/utilities.h"

#include "base/exceptions.h"
#include "base/file_stream_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(IntArrays, CopyFillAndCompare)
{
    int32_t a[9];
    base::fillInts(a, 9, 7);
    EXPECT_EQ(base::anyIntDiffers(a, 8, 7), 0);
    EXPECT_EQ(base::anyIntDiffers(a, 0, 3), 0);
    // The odd value sits in the last of nine slots, so a scan that stops after eight would miss
    // it.
    a[8] = -7;
    EXPECT_NE(base::anyIntDiffers(a, 9, 7), 0);

    int32_t b[9];
    base::copyInts(b, a, 9);
    EXPECT_TRUE(base::equalInts(a, b, 9));
    // The arrays now differ at index 4 alone: nine elements compare unequal, while the first four,
    // indices 0 to 3, still compare equal.
    b[4] = 0;
    EXPECT_FALSE(base::equalInts(a, b, 9));
    EXPECT_TRUE(base::equalInts(a, b, 4));
    // Null is settled before the count is looked at: two nulls are equal even for five elements,
    // and one null differs from an array even for none.
    EXPECT_TRUE(base::equalInts(nullptr, nullptr, 5));
    EXPECT_FALSE(base::equalInts(a, nullptr, 0));
    EXPECT_FALSE(base::equalInts(nullptr, a, 0));
}

TEST(SortUints, SortsInUnsignedOrder)
{
    // As signed numbers the two large values would be negative and come first, so this input tells
    // the two orders apart.
    uint32_t small[] = {0xffffffffu, 1, 0x80000000u, 0};
    base::sortUints(small, 4);
    EXPECT_EQ(std::vector<uint32_t>(small, small + 4),
              (std::vector<uint32_t>{0, 1, 0x80000000u, 0xffffffffu}));

    std::mt19937 rng(3);
    std::vector<std::vector<uint32_t>> inputs;
    // Length 0 matters because data() of an empty vector may be null, and the sort has to accept
    // that.
    for (size_t n : {0, 1, 2, 3, 5, 17, 1000}) {
        std::vector<uint32_t> v(n);
        for (auto& x : v) x = rng();
        inputs.push_back(v);
    }
    std::vector<uint32_t> few(5000);
    for (auto& x : few) x = rng() % 4; // many duplicates
    inputs.push_back(few);
    // Sorted and reversed input of this length would cost quadratic time, and perhaps very deep
    // recursion, if the pivot came from one end.
    std::vector<uint32_t> ascending(200000);
    for (size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<uint32_t>(i);
    inputs.push_back(ascending);
    inputs.emplace_back(ascending.rbegin(), ascending.rend());
    // Organ pipe: a classic bad case for middle-pivot partitioning.
    std::vector<uint32_t> pipe(20000);
    // Values climb from 0 to 10000 at the middle and fall back to 1 at the end, so 1 to 9999 occur
    // twice each.
    for (size_t i = 0; i < pipe.size(); ++i)
        pipe[i] = static_cast<uint32_t>(std::min(i, pipe.size() - i));
    inputs.push_back(pipe);

    for (auto& v : inputs) {
        std::vector<uint32_t> expected = v;
        std::sort(expected.begin(), expected.end());
        base::sortUints(v.data(), v.size());
        EXPECT_EQ(v, expected) << v.size() << " elements";
    }
}

TEST(BitArrays, IndexSetBits)
{
    uint32_t word = 0b1010;
    uint32_t table[32];
    // The filler 99 shows that entries of clear bits are left untouched: bits 1 and 3 are set, so
    // table[1] and table[3] alone change.
    std::fill(std::begin(table), std::end(table), 99u);
    EXPECT_EQ(base::indexSetBits(&word, 1, table), 2u);
    EXPECT_EQ(table[1], 0u);
    EXPECT_EQ(table[3], 1u);
    EXPECT_EQ(table[0], 99u);
    EXPECT_EQ(table[2], 99u);
    EXPECT_TRUE(base::checkSetBitIndex(&word, 1, table, 2));
    EXPECT_FALSE(base::checkSetBitIndex(&word, 1, table, 3));
    // Bit 3 now claims index 0, the index of bit 1. The count of 2 is still right, so the check
    // has to look at the table entries too.
    table[3] = 0;
    EXPECT_FALSE(base::checkSetBitIndex(&word, 1, table, 2));

    // A bit's table position is word * 32 + bit, so bits 0 and 1 of the third word land at 64 and
    // 65. The empty middle word adds nothing to the running index.
    uint32_t words[3] = {0x80000000u, 0, 0x3};
    uint32_t big[96];
    EXPECT_EQ(base::indexSetBits(words, 3, big), 3u);
    EXPECT_EQ(big[31], 0u);
    EXPECT_EQ(big[64], 1u);
    EXPECT_EQ(big[65], 2u);
}

// Set bits at or above the position are cleared, and as many of the highest clear bits below it
// are set. In 0b110100 with position 4, bits 4 and 5 go to the free places 3 and 1, as bit 2 is
// taken, which gives 0b001110.
TEST(BitArrays, MoveBitsBelow)
{
    struct {
        std::vector<uint32_t> before;
        size_t position;
        std::vector<uint32_t> after;
    } cases[] = {
        {{0b110000}, 4, {0b001100}},
        {{0b110100}, 4, {0b001110}},
        {{0x0, 0x3}, 32, {0xc0000000u, 0x0}},
        {{0xffffffffu}, 30, {0x3fffffffu}}, // nothing clear below: they are lost
        {{0b1}, 0, {0b0}},
        {{0b1000}, 32, {0b1000}}, // outside the array
    };
    for (auto& c : cases) {
        std::vector<uint32_t> bits = c.before;
        base::moveBitsBelow(bits.data(), bits.size(), c.position);
        EXPECT_EQ(bits, c.after) << "position " << c.position;
    }
}

TEST(BitArrays, RandomBitsWithCount)
{
    std::srand(17);
    for (size_t total : {0u, 1u, 20u, 64u, 95u, 96u, 200u}) {
        // The words start uninitialised, so the total of 0 also shows that they are written even
        // when no bit is to be set. Three words hold 96 bits, which caps the total of 200.
        uint32_t words[3];
        base::randomBitsWithCount(words, 3, total, 0x100);
        size_t set = 0;
        for (uint32_t w : words) set += static_cast<size_t>(std::popcount(w));
        EXPECT_EQ(set, std::min<size_t>(total, 96)) << "total " << total;
    }
}

TEST(Doubles, NextAboveAndBelow)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Adding 1e-20 to 1.0 rounds back to 1.0, so the result must fall back to the neighbouring
    // double to be strictly greater. A step that is large enough is simply added, as in 2.0 + 0.5.
    EXPECT_EQ(base::nextAbove(1.0, 1e-20), 1.0 + 0x1p-52);
    EXPECT_EQ(base::nextBelow(1.0, 1e-20), std::nextafter(1.0, 0.0));
    EXPECT_EQ(base::nextAbove(2.0, 0.5), 2.5);
    EXPECT_EQ(base::nextBelow(-4.0, 1.0), -5.0);
    EXPECT_EQ(base::nextAbove(inf, 1.0), inf);
    EXPECT_EQ(base::nextAbove(-inf, 1.0), -inf);
    EXPECT_EQ(base::nextBelow(inf, 1.0), inf);
    EXPECT_EQ(base::nextAbove(1e300, 1e-300), std::nextafter(1e300, inf));
    // The step must be positive: zero and negative steps raise Bug.
    EXPECT_THROW(base::nextAbove(1.0, 0.0), Bug);
    EXPECT_THROW(base::nextBelow(1.0, -1.0), Bug);
}

TEST(FormatByteSize, ReadableForms)
{
    // The unit changes at 1000 but the divisor is 1024: 999 stays in bytes, while 1000 / 1024 =
    // 0.98 is printed as 1.0kB.
    struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {999, "999B"},
        {1000, "1.0kB"},
        {5000, "4.9kB"},
        {1536, "1.5kB"},
        {1048576, "1.0MB"},
        {33554432, "32.0MB"},
        {1024ull * 1024 * 1024 * 3, "3.0GB"},
        {1024ull * 1024 * 1024 * 1024 * 7, "7.0TB"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        base::formatByteSize(os, c.bytes);
        EXPECT_EQ(os.str(), c.text) << c.bytes;
        EXPECT_TRUE(os.good());
    }
    std::ostringstream os;
    // 2^52 bytes are 4096 TB, beyond what the units cover, and the failure is reported through the
    // stream's bad bit.
    base::formatByteSize(os, 1ull << 52);
    EXPECT_TRUE(os.bad());
}

TEST(ShortenPath, KeepsTheLastComponents)
{
    struct {
        const char* path;
        const char* prefix;
        const char* tail;
    } cases[] = {
        {"a/b/c", "x", "b/c"},
        {"a/b/c", "b", "a/b/c"},
        {"plain", "x", "plain"},
        {"one/two", "x", "one/two"},
        {"/home/user/src/base/hash.cpp", "x", "base/hash.cpp"},
        {"/home/user/src/base/hash.cpp", "ba", "src/base/hash.cpp"},
        {"/home/user/src/base/", "x", "src/base/"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(base::shortenPath(c.path, c.prefix), c.tail) << c.path;
    }
}

TEST(SpinTerminal, WritesNothingToAFile)
{
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    base::spinTerminal(file);
    // ftell counts output still held in the stdio buffer, so no flush is needed to notice a stray
    // write.
    EXPECT_EQ(std::ftell(file), 0L);
    std::fclose(file);
}

std::string contents(FILE* file)
{
    // Besides going back to the start, rewind allows the switch from writing to reading, which
    // stdio forbids without a flush or a reposition in between.
    std::rewind(file);
    std::string text;
    // An int, since EOF has to stay distinct from all 256 byte values.
    int c;
    while ((c = std::fgetc(file)) != EOF) text += static_cast<char>(c);
    return text;
}

TEST(Printers, StreamAndFileFormsWriteTheSameText)
{
    const int32_t ints[] = {3, -1, 4};
    const int32_t other[] = {3, 1, 4};
    const double doubles[] = {0.5, 2};
    const uint32_t bits[] = {0b101, 0x80000000u};
    // Entry (row, column) is bit row * 3 + column, which puts the diagonal at bits 0, 4 and 8.
    const uint32_t matrix[] = {0b100010001}; // 3x3 identity

    const std::string P = "\033[0;0m";
    const std::string B = "\033[0;34m";

    // Bits are printed from the least significant up, with a colour change before each group of
    // four, so 0b101 begins with 1010. The closing reset keeps the colour from leaking into later
    // text.
    auto bitsText = [&](uint32_t v) {
        std::string s;
        for (int k = 0; k < 32; ++k) {
            if (k % 8 == 0) s += P;
            if (k % 8 == 4) s += B;
            s += ((v >> k) & 1) ? '1' : '0';
        }
        return s + P;
    };

    struct Case {
        const char* what;
        std::function<void(std::ostream&)> stream;
        std::function<void(FILE*)> file;
        std::string expected;
    } cases[] = {
        {"int array", [&](std::ostream& os) { base::printIntArray(os, ints, 3); },
         [&](FILE* f) { base::printIntArray(f, ints, 3); }, "(3)[ 3 -1 4 ]"},
        {"empty int array", [&](std::ostream& os) { base::printIntArray(os, ints, 0); },
         [&](FILE* f) { base::printIntArray(f, ints, 0); }, "(0)[ ]"},
        {"double array", [&](std::ostream& os) { base::printDoubleArray(os, doubles, 2); },
         [&](FILE* f) { base::printDoubleArray(f, doubles, 2); }, "(2)[ 0.5 2 ]"},
        {"bit set", [&](std::ostream& os) { base::printBitSet(os, bits, 2); },
         [&](FILE* f) { base::printBitSet(f, bits, 2); }, "(2){ 0 2 63 }"},
        {"bit matrix", [&](std::ostream& os) { base::printBitMatrix(os, matrix, 3); },
         [&](FILE* f) { base::printBitMatrix(f, matrix, 3); }, "1 0 0 \n0 1 0 \n0 0 1 \n"},
        {"int array diff", [&](std::ostream& os) { base::printIntArrayDiff(os, ints, other, 3); },
         [&](FILE* f) { base::printIntArrayDiff(f, ints, other, 3); },
         "[ 3\033[1;31m -1" + P + " 4 ]\n[ 3\033[1;31m 1" + P + " 4 ]\n"},
        {"bits", [&](std::ostream& os) { base::printBits(os, 0x12345678u); },
         [&](FILE* f) { base::printBits(f, 0x12345678u); }, bitsText(0x12345678u)},
        {"bits array", [&](std::ostream& os) { base::printBitsArray(os, bits, 2); },
         [&](FILE* f) { base::printBitsArray(f, bits, 2); },
         bitsText(0b101) + " " + bitsText(0x80000000u)},
        {"bits diff arrays, empty",
         [&](std::ostream& os) { base::printBitsDiffArrays(os, bits, bits, 0); },
         [&](FILE* f) { base::printBitsDiffArrays(f, bits, bits, 0); }, ""},
    };
    for (const Case& c : cases) {
        std::ostringstream os;
        c.stream(os);
        EXPECT_EQ(os.str(), c.expected) << c.what;
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        c.file(file);
        EXPECT_EQ(contents(file), c.expected) << c.what;
        std::fclose(file);
    }
}

TEST(Printers, BitsDiffMarksDifferingBitsRed)
{
    std::ostringstream os;
    base::printBitsDiff(os, 0b0001, 0b0011);
    const std::string P = "\033[0;0m";
    const std::string B = "\033[0;34m";
    const std::string R = "\033[0;31m";
    // Bit 1 differs and shows the first argument's digit, 0, in red. Unlike printBits, the diff
    // form writes a colour before each single bit.
    std::string expected = P + "1" + R + "0" + P + "0" + P + "0";
    for (int k = 4; k < 32; ++k) expected += ((k / 4) % 2 ? B : P) + "0";
    expected += P;
    EXPECT_EQ(os.str(), expected);

    std::ostringstream two;
    const uint32_t a[] = {1, 2};
    const uint32_t b[] = {1, 3};
    base::printBitsDiffArrays(two, a, b, 2);
    std::ostringstream line1, line2;
    base::printBitsDiff(line1, 1, 1) << ' ';
    base::printBitsDiff(line1, 2, 3) << '\n';
    // The second line shows the second array's digits, hence the swapped arguments: 3 against 2
    // here, 2 against 3 above.
    base::printBitsDiff(line2, 1, 1) << ' ';
    base::printBitsDiff(line2, 3, 2) << '\n';
    EXPECT_EQ(two.str(), line1.str() + line2.str());
}

TEST(FileStreamBuffer, WritesThroughAndNeverWritesEof)
{
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        // The buffer goes away before the file is read and closed below, so its destructor must
        // leave the FILE open.
        io::FileStreamBuffer buffer(file);
        std::ostream os(&buffer);
        os << "zone " << 42 << std::flush;
        EXPECT_EQ(buffer.pubsync(), 0);
        EXPECT_NE(buffer.sputc('!'), std::char_traits<char>::eof());
    }
    EXPECT_EQ(contents(file), "zone 42!");
    std::fclose(file);
}

} // namespace
