// Relation of a matrix with a stored zone, for every stored format. The
// encodings are written here by hand from the layout.

#include <gtest/gtest.h>

#include <random>

#include "dbm/mingraph_format.h"
#include "dbm_test_util.h"

namespace {

using namespace dbmtest;
using dbm::BOUND_INF;

using Code = std::vector<uint32_t>;

// Full copy without diagonal, int32 (format 0) or int16 (format 1).
Code copyForm(const Matrix& z, bool int16)
{
    // Entries run row by row with the diagonal left out, so for n = 2 the order is (0, 1), (1, 0).
    // The count n * (n - 1) is always even, so halving it for int16 loses nothing and needs no
    // padding.
    const uint32_t n = z.dim, entries = n * (n - 1);
    Code code(1 + (int16 ? entries / 2 : entries), 0);
    code[0] = n | (int16 ? dbm::MGCODE_INT16 : 0);
    uint32_t e = 0;
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < n; ++j) {
            if (i == j) continue;
            bound_t b = z(i, j);
            // BOUND_INF does not fit in 16 bits and has a marker of its own there; the finite
            // bounds must already fit, since nothing here checks them.
            if (int16)
                dbm::mgcodeWriteInt16(&code[1], e++, b == BOUND_INF ? dbm::INT16_BOUND_INF : b);
            else
                code[1 + e++] = static_cast<uint32_t>(b);
        }
    }
    return code;
}

// A minimal form storing the given entries (in increasing index), as a bit
// matrix or a couple list, int32 or int16.
Code minimalForm(uint32_t n, const std::vector<std::pair<uint32_t, bound_t>>& stored, bool couples,
                 bool int16)
{
    const uint32_t count = static_cast<uint32_t>(stored.size());
    // Bits 16 to 18 hold the format code that relate() checks: 4 for minimal, plus 2 for couples,
    // plus 1 for int16.
    uint32_t header = n | dbm::MGCODE_MINIMAL | (int16 ? dbm::MGCODE_INT16 : 0);
    const uint32_t w = dbm::mgcodeWidthCode(n);
    if (couples) header |= dbm::MGCODE_COUPLES | (w << dbm::MGCODE_WIDTH_SHIFT);
    Code code{header};
    // A count too large for its header field moves to a word of its own, which shifts the values
    // by one. The start of the values is therefore taken from the size only after this step.
    if (count > dbm::MGCODE_MAX_SHORT_COUNT) {
        code[0] |= dbm::MGCODE_LONG_COUNT;
        code.push_back(count);
    } else {
        code[0] |= count << dbm::MGCODE_COUNT_SHIFT;
    }
    const size_t values = code.size();
    // Filling with zeros matters: an odd int16 count leaves half a word that no write reaches, and
    // the position words below are built up by OR.
    code.resize(values + dbm::mgcodeValueWords(count, int16), 0);
    for (uint32_t k = 0; k < count; ++k) {
        if (int16)
            dbm::mgcodeWriteInt16(&code[values], k, stored[k].second);
        else
            code[values + k] = static_cast<uint32_t>(stored[k].second);
    }
    const size_t positions = code.size();
    if (!couples) {
        code.resize(positions + dbm::mgcodeBitMatrixWords(n), 0);
        // A bit says only that an entry is present. The k-th value belongs to the k-th set bit,
        // which is why the stored entries must come in increasing index.
        for (const auto& [index, value] : stored)
            code[positions + index / 32] |= 1u << (index % 32);
    } else {
        // Width codes 0, 1 and 2 give 4, 8 and 16 bits per index, so a word holds 4, 2 or 1
        // couples.
        const uint32_t bits = 4u << w;
        code.resize(positions + dbm::mgcodeCoupleWords(count, bits), 0);
        const uint32_t perWord = 32 / (2 * bits);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t i = stored[k].first / n, j = stored[k].first % n;
            // Row in the low half, column in the high half, earlier couples in the lower bits. For
            // n = 3, indices 3 and 6 are (1, 0) and (2, 0): with 4-bit indices the couples are 1
            // and 2, and the word is 1 | 2 << 8 = 0x201.
            const uint64_t couple = i | (static_cast<uint64_t>(j) << bits);
            code[positions + k / perWord] |=
                static_cast<uint32_t>(couple << (2 * bits * (k % perWord)));
        }
    }
    return code;
}

// Every finite off-diagonal entry: the zone exactly, though not minimal.
std::vector<std::pair<uint32_t, bound_t>> finiteEntries(const Matrix& z)
{
    std::vector<std::pair<uint32_t, bound_t>> out;
    for (uint32_t e = 0; e < z.m.size(); ++e) {
        // The diagonal is skipped because the format has no place for it in its count; an infinite
        // entry is expressed by its absence.
        if (e / z.dim != e % z.dim && z.m[e] != BOUND_INF) out.push_back({e, z.m[e]});
    }
    return out;
}

// The format is a template argument, so a runtime value needs this switch. The header is checked
// first, so that a slip in the hand-written encoders shows up as such and not as a wrong relation.
// The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
dbm::zonerel_t relate(uint32_t format, const Matrix& m, const Code& code, bound_t* buffer,
                      bool* flag)
{
    EXPECT_EQ(dbm::mgcodeFormat(code.data()), format);
    EXPECT_EQ(dbm::mgcodeDimension(code.data()), m.dim);
    switch (format) {
    case 0: return dbm::relationToMgcodeFormat<0>(m.data(), m.dim, code.data(), buffer, flag);
    case 1: return dbm::relationToMgcodeFormat<1>(m.data(), m.dim, code.data(), buffer, flag);
    case 4: return dbm::relationToMgcodeFormat<4>(m.data(), m.dim, code.data(), buffer, flag);
    case 5: return dbm::relationToMgcodeFormat<5>(m.data(), m.dim, code.data(), buffer, flag);
    case 6: return dbm::relationToMgcodeFormat<6>(m.data(), m.dim, code.data(), buffer, flag);
    case 7: return dbm::relationToMgcodeFormat<7>(m.data(), m.dim, code.data(), buffer, flag);
    }
    ADD_FAILURE() << "format " << format;
    return dbm::DIFFERENT;
}

TEST(MgcodeRelation, CopyFormsAreExactWithABuffer)
{
    std::mt19937 rng(7);
    for (uint32_t dim = 2; dim <= 9; ++dim) {
        std::vector<bound_t> buffer(dim * dim, 0);
        for (int n = 0; n < 60; ++n) {
            Matrix a = randomZone(rng, dim, 6), b = randomZone(rng, dim, 6);
            // A quarter of the pairs are equal and a quarter have b as the delayed a, which
            // includes a. This guarantees that EQUAL and inclusion are exercised and not left to
            // chance.
            if (n % 4 == 0) b = a;
            if (n % 4 == 1) {
                b = a;
                dbm::up(b.data(), dim);
            }
            for (bool int16 : {false, true}) {
                const Code code = copyForm(b, int16);
                const uint32_t format = int16 ? 1 : 0;
                bool flag = false;
                // With a buffer the answer is the full relation and the flag is raised. Without
                // one, below, only inclusion is decided, so EQUAL is reported as SUBSET and
                // SUPERSET as DIFFERENT.
                EXPECT_EQ(relate(format, a, code, buffer.data(), &flag),
                          dbm::relation(a.data(), b.data(), dim));
                EXPECT_TRUE(flag);
                flag = false;
                const auto subset = relate(format, a, code, nullptr, &flag);
                EXPECT_EQ(subset,
                          dbm::isSubsetEq(a.data(), b.data(), dim) ? dbm::SUBSET : dbm::DIFFERENT);
                EXPECT_FALSE(flag);
                EXPECT_EQ(buffer, std::vector<bound_t>(dim * dim, 0)); // never written
            }
        }
    }
}

TEST(MgcodeRelation, Int16CopyMapsInfinityAndSignExtends)
{
    Matrix z = zoneOf(2, {{0, 1, le(-3)}}); // (1, 0) infinite, (0, 1) negative
    const Code code = copyForm(z, true);
    ASSERT_EQ(code.size(), 2u);
    // le(-3) is raw -5, stored as 0xfffb in the low half; the infinity marker 0x7ffe fills the
    // high half.
    EXPECT_EQ(code[1] & 0xffff,
              static_cast<uint32_t>(le(-3)) & 0xffff); // earlier entry, lower address
    EXPECT_EQ(code[1] >> 16, 32766u);
    bool flag = false;
    std::vector<bound_t> buffer(4);
    // EQUAL needs both conversions: without sign extension 0xfffb would read as 65531 instead of
    // -5, and an unmapped 32766 would look like a finite upper bound.
    EXPECT_EQ(relate(1, z, code, buffer.data(), &flag), dbm::EQUAL);
    Matrix tighter = zoneOf(2, {{0, 1, le(-3)}, {1, 0, le(100)}});
    EXPECT_EQ(relate(1, tighter, code, buffer.data(), &flag), dbm::SUBSET);
    EXPECT_EQ(relate(1, Matrix(2), code, buffer.data(), &flag), dbm::SUPERSET);
}

TEST(MgcodeRelation, MinimalFormsTestInclusion)
{
    std::mt19937 rng(11);
    for (uint32_t dim = 2; dim <= 9; ++dim) {
        for (int n = 0; n < 60; ++n) {
            Matrix a = randomZone(rng, dim, 6), b = randomZone(rng, dim, 6);
            if (n % 3 == 0) b = a;
            const auto stored = finiteEntries(b);
            if (stored.empty()) continue; // count 0 has a form of its own
            bool tighterSomewhere = false;
            // Raw bounds compare directly, a smaller one being tighter: lt(9) is 18, le(9) is 19.
            // Only stored entries count, so a bound of a where b has none does not raise the flag.
            for (const auto& [index, value] : stored) tighterSomewhere |= a.m[index] < value;
            const bool included = dbm::isSubsetEq(a.data(), b.data(), dim);
            for (uint32_t format : {4u, 5u, 6u, 7u}) {
                // Formats 6 and 7 use couples, and the odd ones use int16.
                const Code code = minimalForm(dim, stored, format >= 6, format & 1);
                bool flag = !tighterSomewhere; // must be overwritten
                const auto rel = relate(format, a, code, nullptr, &flag);
                EXPECT_EQ(rel, included ? dbm::SUBSET : dbm::DIFFERENT) << format;
                // On DIFFERENT the scan may have stopped before reaching a tighter entry, so the
                // flag is predictable from the whole list only when a is included.
                if (included) {
                    EXPECT_EQ(flag, tighterSomewhere) << format;
                }
            }
        }
    }
}

TEST(MgcodeRelation, DifferentKeepsTheFlagOfEarlierConstraints)
{
    // Stored: x1 <= 5 (index 3), x2 <= 5 (index 6). The matrix is tighter on
    // the first and looser on the second.
    const std::vector<std::pair<uint32_t, bound_t>> stored = {{3, le(5)}, {6, le(5)}};
    Matrix m = zoneOf(3, {{1, 0, le(2)}, {2, 0, le(9)}});
    for (uint32_t format : {4u, 5u, 6u, 7u}) {
        // Index 3 compares raw 5 with 11 and raises the flag; index 6 then compares 19 with 11 and
        // ends the scan, with the flag kept.
        bool flag = false;
        EXPECT_EQ(
            relate(format, m, minimalForm(3, stored, format >= 6, format & 1), nullptr, &flag),
            dbm::DIFFERENT);
        EXPECT_TRUE(flag) << format;
    }
    // Looser first: stops before seeing the tighter one.
    Matrix l = zoneOf(3, {{1, 0, le(9)}, {2, 0, le(2)}});
    for (uint32_t format : {4u, 5u, 6u, 7u}) {
        // Starting from true shows that the flag is cleared even when the very first constraint
        // fails.
        bool flag = true;
        EXPECT_EQ(
            relate(format, l, minimalForm(3, stored, format >= 6, format & 1), nullptr, &flag),
            dbm::DIFFERENT);
        EXPECT_FALSE(flag) << format;
    }
}

TEST(MgcodeRelation, CountZeroCoupleFormIsTheInitialZone)
{
    // The minimal and couple bits with width code 0 and count 0: neither values nor couples
    // follow, so the header is the whole code.
    const Code init{5u | 0x60000u};
    Matrix m = zoneOf(5, {{1, 0, le(2)}});
    bool flag = true;
    EXPECT_EQ(relate(6, m, init, nullptr, &flag), dbm::SUBSET);
    EXPECT_TRUE(flag); // untouched
    // Repeating the call from the other starting value tells an untouched flag from one that is
    // always set. Callers must initialise it themselves for this form.
    flag = false;
    EXPECT_EQ(relate(6, m, init, nullptr, &flag), dbm::SUBSET);
    EXPECT_FALSE(flag);
}

TEST(MgcodeRelation, CoupleWidthsAndOddInt16Counts)
{
    // 16 clocks (dim 17) and 256 clocks (dim 257): 8- and 16-bit indices,
    // with three stored values so the int16 forms carry a padding half-word.
    for (uint32_t dim : {16u, 17u, 256u, 257u}) {
        // The dimensions sit on both sides of each width change: 4 bits reach index 15, hence
        // dimension 16, and 8 bits reach 255, hence dimension 256.
        Matrix stored(dim);
        const uint32_t last = dim - 1;
        stored(last, 0) = le(9);
        stored(last, 1) = le(9);
        stored(0, last) = le(-2);
        ASSERT_TRUE(dbm::close(stored.data(), dim));
        // The last entry already follows from x_last <= 9 and x1 >= 0. It is stored all the same,
        // which makes the count odd; the three indices are in increasing order as minimalForm()
        // requires.
        const std::vector<std::pair<uint32_t, bound_t>> entries = {
            {last, le(-2)}, {last * dim, le(9)}, {last * dim + 1, le(9)}};
        Matrix inside(dim);
        inside(last, 0) = le(4);
        inside(0, last) = le(-3);
        inside(last, 1) = lt(9);
        // Closing tightens (last, 1) further, from < 9 to <= 4, through (last, 0) and x1 >= 0. All
        // three stored bounds are then strictly looser than those of this matrix.
        ASSERT_TRUE(dbm::close(inside.data(), dim));
        Matrix outside = inside;
        // Delay removes the upper bound on the last clock, so the stored x_last <= 9 no longer
        // holds and inclusion fails.
        dbm::up(outside.data(), dim);
        for (uint32_t format : {4u, 5u, 6u, 7u}) {
            const Code code = minimalForm(dim, entries, format >= 6, format & 1);
            if (format >= 6) {
                EXPECT_EQ(dbm::mgcodeIndexBits(code.data()), dim <= 16    ? 4u
                                                             : dim <= 256 ? 8u
                                                                          : 16u);
            }
            bool flag = false;
            EXPECT_EQ(relate(format, inside, code, nullptr, &flag), dbm::SUBSET)
                << dim << " " << format;
            EXPECT_TRUE(flag);
            // The flag is still true from the call before, so this also checks that it is cleared
            // when no bound is tighter.
            EXPECT_EQ(relate(format, stored, code, nullptr, &flag), dbm::SUBSET);
            EXPECT_FALSE(flag);
            EXPECT_EQ(relate(format, outside, code, nullptr, &flag), dbm::DIFFERENT);
        }
    }
}

TEST(MgcodeRelation, LongCount)
{
    // A point zone of 39 clocks has 1560 finite off-diagonal entries: the
    // count no longer fits bits 22-31.
    const uint32_t dim = 40;
    Matrix point(dim);
    for (uint32_t k = 1; k < dim; ++k) {
        // Fixing x_k = k makes each difference finite after closing, (i, j) being <= i - j, which
        // gives the 40 * 39 entries.
        point(k, 0) = le(static_cast<int32_t>(k));
        point(0, k) = le(-static_cast<int32_t>(k));
    }
    ASSERT_TRUE(dbm::close(point.data(), dim));
    const auto entries = finiteEntries(point);
    ASSERT_EQ(entries.size(), 1560u);
    for (uint32_t format : {4u, 5u, 6u, 7u}) {
        const Code code = minimalForm(dim, entries, format >= 6, format & 1);
        // The ten count bits in the header stop at 1023, so 1560 must take the separate word;
        // otherwise the test would not reach that path.
        ASSERT_TRUE(code[0] & dbm::MGCODE_LONG_COUNT);
        EXPECT_EQ(dbm::mgcodeCount(code.data()), 1560u);
        bool flag = true;
        EXPECT_EQ(relate(format, point, code, nullptr, &flag), dbm::SUBSET) << format;
        EXPECT_FALSE(flag);
        Matrix other = point;
        // Row 0 is unchanged by the delay, so the scan passes the lower bounds and fails at (1,
        // 0), where the stored bound is <= 1 and the matrix has none.
        dbm::up(other.data(), dim);
        EXPECT_EQ(relate(format, other, code, nullptr, &flag), dbm::DIFFERENT);
    }
}

} // namespace
