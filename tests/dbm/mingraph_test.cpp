// The minimal-graph encoding: essential constraints, the size choice and
// header bits of every form, decoding, and the comparisons in place.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dbm/mingraph.h"
#include "dbm_test_util.h"

namespace {

using namespace dbmtest;
using dbm::BOUND_INF;
using dbm::BOUND_LE_ZERO;

// An encoding held in a vector; the allocator records the block size.
struct Encoded {
    std::vector<uint32_t> block;
    uint32_t offset = 0;
    const uint32_t* code() const { return block.data() + offset; }
    uint32_t header() const { return block[offset]; }
    uint32_t words() const { return static_cast<uint32_t>(block.size()) - offset; }
};

uint32_t* allocInto(uint32_t words, void* context)
{
    auto* e = static_cast<Encoded*>(context);
    e->block.assign(words, 0xdeadbeef); // garbage, so unwritten words show
    return e->block.data();
}

Encoded encode(const Matrix& z, bool minimise = true, bool int16 = true, uint32_t offset = 0)
{
    Encoded e;
    e.offset = offset;
    uint32_t* p = dbm::encodeMgcode(z.data(), z.dim, minimise, int16, offset, allocInto, &e);
    EXPECT_EQ(p, e.block.data());
    return e;
}

Matrix decode(const Encoded& e, uint32_t dim)
{
    Matrix out(dim);
    EXPECT_EQ(dbm::decodeMgcode(out.data(), e.code()), dim);
    return out;
}

struct Marks {
    std::vector<uint32_t> bits;
    uint32_t count = 0;
    explicit Marks(uint32_t n) : bits(dbm::mgcodeBitMatrixWords(n) + 1, 0) {}
    bool has(uint32_t n, uint32_t i, uint32_t j) const
    {
        const uint32_t k = i * n + j;
        return (bits[k / 32] >> (k % 32)) & 1;
    }
};

Marks essential(const Matrix& z)
{
    Marks m(z.dim);
    m.count = dbm::markEssentialConstraints(z.data(), z.dim, m.bits.data());
    return m;
}

uint32_t format(uint32_t header) { return (header >> 16) & 7; }

// The initial zone with constraints added and closed (readable fixtures).
Matrix zone(uint32_t dim, std::initializer_list<dbm::clockcons_t> cons)
{
    return zoneOf(dim, cons);
}

TEST(MingraphTest, OneClockZoneIsOneWord)
{
    Matrix z(1);
    Encoded e = encode(z);
    ASSERT_EQ(e.words(), 1u);
    EXPECT_EQ(e.header(), 1u);
    EXPECT_EQ(dbm::mgcodeWords(e.code()), 1u);
    EXPECT_EQ(dbm::mgcodeKind(e.code()), 0u);
    EXPECT_TRUE(dbm::equalsMgcode(z.data(), 1, e.code()));
    Matrix scratch(1);
    EXPECT_EQ(dbm::relationToMgcode(z.data(), 1, e.code(), scratch.data()), dbm::EQUAL);
    EXPECT_EQ(dbm::relationToMgcode(z.data(), 1, e.code(), nullptr), dbm::SUBSET);
    Matrix other(2);
    EXPECT_EQ(dbm::relationToMgcode(other.data(), 2, e.code(), scratch.data()), dbm::DIFFERENT);
    EXPECT_FALSE(dbm::equalsMgcode(other.data(), 2, e.code()));
    Matrix out(1);
    out(0, 0) = 7;
    EXPECT_EQ(dbm::decodeMgcode(out.data(), e.code()), 1u);
    EXPECT_EQ(out(0, 0), BOUND_LE_ZERO);
}

TEST(MingraphTest, InitialZoneIsOneWordInEveryDimension)
{
    for (uint32_t n = 2; n <= 40; n += (n < 6 ? 1 : 17)) {
        SCOPED_TRACE(n);
        Matrix init(n);
        Encoded e = encode(init, true, n % 2 == 0, 3);
        ASSERT_EQ(e.words(), 1u);
        EXPECT_EQ(e.header(), n | 0x60000u);
        EXPECT_EQ(dbm::mgcodeWords(e.code()), 1u);
        EXPECT_EQ(decode(e, n), init);
        EXPECT_TRUE(dbm::equalsMgcode(init.data(), n, e.code()));
        Matrix scratch(n);
        EXPECT_TRUE(dbm::equalsMgcodeDecoded(init.data(), n, e.code(), scratch.data()));
        EXPECT_EQ(dbm::relationToMgcode(init.data(), n, e.code(), scratch.data()), dbm::EQUAL);
        EXPECT_TRUE(dbm::mgcodeHasNoPositiveLowerBound(e.code()));

        Matrix bounded = zone(n, {{1, 0, le(3)}});
        EXPECT_FALSE(dbm::equalsMgcode(bounded.data(), n, e.code()));
        Marks bm = essential(bounded);
        EXPECT_FALSE(
            dbm::equalsMgcodeMarked(bounded.data(), n, bm.bits.data(), &bm.count, e.code()));
        EXPECT_EQ(dbm::relationToMgcode(bounded.data(), n, e.code(), scratch.data()), dbm::SUBSET);
        dbm::convexUnionMgcode(bounded.data(), n, e.code(), scratch.data());
        EXPECT_EQ(bounded, init);

        // The marks of the initial zone: every x >= 0.
        Marks marks(n);
        EXPECT_EQ(dbm::decodeMgcodeMarked(marks.bits.data(), e.code(), false, scratch.data()),
                  n - 1);
        EXPECT_EQ(scratch, init);
        Marks expected = essential(init);
        EXPECT_EQ(marks.bits, expected.bits);
    }
}

TEST(MingraphTest, DimensionTwoUsesTheSmallestCopy)
{
    struct Case {
        Matrix z;
        bool int16Allowed;
        uint32_t header;
        uint32_t words;
    };
    const Case cases[] = {
        // int16 copy whatever the flag says
        {zone(2, {{1, 0, le(5)}, {0, 1, le(-2)}}), false, 2 | 0x10000, 2},
        {zone(2, {{0, 1, lt(-3)}}), true, 2 | 0x10000, 2},
        // a bound beyond the int16 test
        {zone(2, {{1, 0, le(20000)}}), true, 2, 3},
        {zone(2, {{0, 1, le(-16384)}}), false, 2, 3},
        // the largest magnitude that still fits: raw -32765
        {zone(2, {{0, 1, le(-16383)}}), false, 2 | 0x10000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.z));
        Encoded e = encode(c.z, true, c.int16Allowed);
        EXPECT_EQ(e.header(), c.header);
        EXPECT_EQ(e.words(), c.words);
        EXPECT_EQ(dbm::mgcodeWords(e.code()), c.words);
        EXPECT_EQ(decode(e, 2), c.z);
        Encoded plain = encode(c.z, false, c.int16Allowed);
        EXPECT_EQ(plain.block, e.block);
    }
    // No upper bound goes through the int16 infinity and comes back as one.
    Matrix unbounded = zone(2, {{0, 1, le(-1)}});
    Encoded e = encode(unbounded);
    EXPECT_EQ(decode(e, 2)(1, 0), BOUND_INF);
}

TEST(MingraphTest, Int16TestUsesTheOrOfTheBits)
{
    // x1 < 8192 (raw 16384) and x2 < 8191 (raw 16382): each fits, the OR
    // (32767) does not.
    Matrix z = zone(3, {{1, 0, lt(8192)}, {2, 0, lt(8191)}});
    EXPECT_GT(dbm::maxAbsBoundBits(z.data(), 3), 32765);
    Encoded e = encode(z, false, true);
    EXPECT_EQ(e.header(), 3u);
    EXPECT_EQ(e.words(), 7u);
    Matrix small = zone(3, {{1, 0, lt(8192)}, {2, 0, lt(4)}});
    Encoded s = encode(small, false, true);
    EXPECT_EQ(s.header(), 3u | 0x10000);
    EXPECT_EQ(s.words(), 4u);
    EXPECT_EQ(decode(s, 3), small);
    // Not allowed: int32 even when it fits.
    EXPECT_EQ(encode(small, false, false).header(), 3u);
}

TEST(MingraphTest, SizeTiesGoToCopyThenBitMatrix)
{
    // Five essential constraints on two clocks: copy (7 words) == bit matrix
    // (1 + 5 + 1) on int32: the copy is written.
    Matrix five =
        zone(3, {{1, 2, le(1)}, {2, 1, le(1)}, {1, 0, le(5)}, {2, 0, le(5)}, {0, 1, le(-1)}});
    ASSERT_EQ(dbm::clearTrivialLowerMarks(five.data(), 3, essential(five).bits.data(),
                                          essential(five).count),
              5u);
    Encoded e5 = encode(five, true, false);
    EXPECT_EQ(e5.header(), 3u);
    EXPECT_EQ(e5.words(), 7u);
    EXPECT_EQ(decode(e5, 3), five);

    // Four: bit matrix (1 + 4 + 1) == couples (1 + 4 + 1): the bit matrix.
    Matrix four = zone(3, {{1, 2, le(1)}, {2, 1, le(1)}, {1, 0, le(5)}, {0, 1, le(-1)}});
    Encoded e4 = encode(four, true, false);
    EXPECT_EQ(e4.header(), 3u | 0x40000 | (4u << 22));
    EXPECT_EQ(e4.words(), 6u);
    EXPECT_EQ(dbm::mgcodeKind(e4.code()), 2u);
    EXPECT_EQ(decode(e4, 3), four);
    EXPECT_EQ(e4.block[5], (1u << (0 * 3 + 1)) | (1u << (1 * 3 + 0)) | (1u << (1 * 3 + 2)) |
                               (1u << (2 * 3 + 1)));
}

TEST(MingraphTest, CoupleWidthFollowsTheDimension)
{
    struct Case {
        uint32_t n;
        uint32_t width; // bits per index
    };
    for (Case c : {Case{6, 4}, Case{16, 4}, Case{17, 8}, Case{256, 8}, Case{257, 16}}) {
        SCOPED_TRACE(c.n);
        // Three essential constraints in a large matrix: couples win.
        Matrix z = zone(c.n, {{c.n - 1, 0, le(9)}, {0, 2, le(-4)}, {1, c.n - 2, lt(2)}});
        Encoded e = encode(z, true, true);
        const uint32_t w = c.width == 4 ? 0 : c.width == 8 ? 1 : 2;
        const uint32_t count = dbm::mgcodeCount(e.code());
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(e.header(), c.n | 0x70000 | (w << 19) | (count << 22));
        EXPECT_EQ(dbm::mgcodeIndexBits(e.code()), c.width);
        // int16 values: an odd count is padded with a zero int16
        EXPECT_EQ(e.block[2] >> 16, 0u);
        const uint32_t perWord = 32 / (2 * c.width);
        EXPECT_EQ(e.words(), 1 + 2 + (count + perWord - 1) / perWord);
        EXPECT_EQ(dbm::mgcodeWords(e.code()), e.words());
        EXPECT_EQ(dbm::mgcodeKind(e.code()), 6u);
        EXPECT_EQ(decode(e, c.n), z);
        EXPECT_TRUE(dbm::equalsMgcode(z.data(), c.n, e.code()));
        // The couples in increasing index: (0, 2), (1, n-2), (n-1, 0).
        std::vector<uint32_t> couples(count);
        Marks m = essential(z);
        m.count = dbm::clearTrivialLowerMarks(z.data(), c.n, m.bits.data(), m.count);
        dbm::marksToCouples(m.bits.data(), m.count, couples.data(), c.n);
        EXPECT_EQ(couples, (std::vector<uint32_t>{2u << 16, (c.n - 2) << 16 | 1, c.n - 1}));
    }
}

TEST(MingraphTest, CountAbove1023TakesACountWord)
{
    // Clocks 1..32 pairwise x_i - x_j <= 1 (992 essential constraints) and
    // each further clock with an upper bound of its own (one each).
    for (uint32_t extra : {31u, 32u}) {
        const uint32_t n = 1 + 32 + extra;
        Matrix z(n);
        for (uint32_t i = 1; i <= 32; ++i) {
            for (uint32_t j = 1; j <= 32; ++j) {
                if (i != j) z(i, j) = le(1);
            }
        }
        for (uint32_t k = 33; k < n; ++k) z(k, 0) = le(static_cast<int32_t>(k));
        ASSERT_TRUE(dbm::close(z.data(), n));
        Encoded e = encode(z);
        const uint32_t count = 992 + extra;
        SCOPED_TRACE(count);
        EXPECT_EQ(format(e.header()), 5u);
        if (count <= 1023) {
            EXPECT_EQ(e.header() >> 22, count);
            EXPECT_EQ(e.header() & (1u << 21), 0u);
        } else {
            EXPECT_EQ(e.header() >> 21, 1u);
            EXPECT_EQ(e.block[1], count);
        }
        EXPECT_EQ(dbm::mgcodeCount(e.code()), count);
        EXPECT_EQ(e.words(), 1 + (count > 1023) + (count + 1) / 2 + (n * n + 31) / 32);
        EXPECT_EQ(dbm::mgcodeWords(e.code()), e.words());
        EXPECT_EQ(decode(e, n), z);
        Matrix scratch(n);
        EXPECT_EQ(dbm::relationToMgcode(z.data(), n, e.code(), scratch.data()), dbm::EQUAL);
        // Decoding with marks restores the trivial lower bounds too.
        Marks marks(n);
        EXPECT_EQ(dbm::decodeMgcodeMarked(marks.bits.data(), e.code(), true, z.data()),
                  essential(z).count);
    }
}

TEST(MingraphTest, ZeroCyclesAreStoredAsTheirEdges)
{
    // x1 == x2: the cycle (1, 2), (2, 1); x1 >= 0 says nothing.
    Matrix eq = zone(3, {{1, 2, le(0)}, {2, 1, le(0)}});
    Marks m = essential(eq);
    EXPECT_TRUE(m.has(3, 1, 2) && m.has(3, 2, 1) && m.has(3, 0, 1));
    EXPECT_EQ(m.count, 3u);
    EXPECT_EQ(dbm::clearTrivialLowerMarks(eq.data(), 3, m.bits.data(), m.count), 2u);

    // x1 == 0 with x2 <= 4: clock 1 is in clock 0's class; the edge (1, 0)
    // stays, the edge (0, 1) is trivial and restored by decoding.
    Matrix zero = zone(4, {{1, 0, le(0)}, {2, 0, le(4)}, {3, 2, lt(1)}});
    Marks z = essential(zero);
    EXPECT_TRUE(z.has(4, 0, 1) && z.has(4, 1, 0));
    Encoded e = encode(zero);
    EXPECT_EQ(decode(e, 4), zero);
    Marks back(4);
    Matrix scratch(4);
    EXPECT_EQ(dbm::decodeMgcodeMarked(back.bits.data(), e.code(), false, scratch.data()), z.count);
    EXPECT_EQ(back.bits, z.bits);
    EXPECT_EQ(scratch, zero);

    // Three equal clocks with a bound: one cycle of three edges.
    Matrix three = zone(4, {{1, 2, le(0)}, {2, 3, le(0)}, {3, 1, le(0)}, {1, 0, lt(7)}});
    Marks t = essential(three);
    EXPECT_TRUE(t.has(4, 1, 2) && t.has(4, 2, 3) && t.has(4, 3, 1) && t.has(4, 1, 0));
    EXPECT_EQ(decode(encode(three), 4), three);
}

TEST(MingraphTest, ComparisonsReadStoredFormsInPlace)
{
    // Stored: 1 <= x1 <= 5, x2 - x1 <= 2.
    Matrix stored = zone(3, {{0, 1, le(-1)}, {1, 0, le(5)}, {2, 1, le(2)}});
    Encoded e = encode(stored, true, false);
    ASSERT_EQ(format(e.header()), 4u);
    Matrix scratch(3);
    struct Case {
        Matrix m;
        dbm::zonerel_t exact;
    };
    const Case cases[] = {
        {stored, dbm::EQUAL},
        {zone(3, {{0, 1, le(-2)}, {1, 0, le(5)}, {2, 1, le(2)}}), dbm::SUBSET},
        {zone(3, {{1, 0, le(5)}, {2, 1, le(2)}}), dbm::SUPERSET},
        {zone(3, {{0, 1, le(-2)}, {1, 0, le(6)}, {2, 1, le(2)}}), dbm::DIFFERENT},
        {Matrix(3), dbm::SUPERSET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.m));
        scratch(0, 0) = 0;
        EXPECT_EQ(dbm::relationToMgcode(c.m.data(), 3, e.code(), scratch.data()), c.exact);
        const dbm::zonerel_t subsetOnly = (c.exact & dbm::SUBSET) ? dbm::SUBSET : dbm::DIFFERENT;
        EXPECT_EQ(dbm::relationToMgcode(c.m.data(), 3, e.code(), nullptr), subsetOnly);
        EXPECT_EQ(dbm::relationToMgcodeShort(c.m.data(), 3, e.code(), scratch.data()),
                  c.exact == dbm::EQUAL ? dbm::SUBSET : c.exact);
        EXPECT_EQ(dbm::equalsMgcode(c.m.data(), 3, e.code()), c.exact == dbm::EQUAL);
    }
    // A strict subset is settled without decoding: the scratch stays untouched.
    scratch(0, 0) = 0;
    EXPECT_EQ(dbm::relationToMgcode(cases[1].m.data(), 3, e.code(), scratch.data()), dbm::SUBSET);
    EXPECT_EQ(scratch(0, 0), 0);
    // An equal one needs the decoded zone, which stays in the scratch matrix.
    EXPECT_EQ(dbm::relationToMgcode(stored.data(), 3, e.code(), scratch.data()), dbm::EQUAL);
    EXPECT_EQ(scratch, stored);
    EXPECT_FALSE(dbm::mgcodeHasNoPositiveLowerBound(e.code()));
}

// ---- Randomized round trips -------------------------------------------------

TEST(MingraphTest, RandomZonesRoundTripAndCompareLikeMatrices)
{
    std::mt19937 rng(20240607);
    for (int round = 0; round < 1500; ++round) {
        const uint32_t dim = 2 + static_cast<uint32_t>(rng() % 12); // 1 to 12 clocks
        const int32_t maxConst = round % 5 == 0 ? 40000 : 12;
        Matrix z = randomZone(rng, dim, maxConst);
        Matrix other = rng() % 4 == 0 ? z : randomZone(rng, dim, maxConst);
        const bool minimise = round % 3 != 0, int16 = round % 2 == 0;
        SCOPED_TRACE(show(z));
        Encoded e = encode(z, minimise, int16, round % 4);
        ASSERT_EQ(dbm::mgcodeWords(e.code()), e.words());
        ASSERT_LT(dbm::mgcodeKind(e.code()), 7u);
        ASSERT_EQ(decode(e, dim), z);

        Matrix scratch(dim);
        EXPECT_TRUE(dbm::equalsMgcode(z.data(), dim, e.code()));
        EXPECT_TRUE(dbm::equalsMgcodeDecoded(z.data(), dim, e.code(), scratch.data()));
        Marks zm = essential(z);
        EXPECT_TRUE(dbm::equalsMgcodeMarked(z.data(), dim, zm.bits.data(), &zm.count, e.code()));
        EXPECT_EQ(dbm::mgcodeHasNoPositiveLowerBound(e.code()),
                  dbm::hasNoPositiveLowerBound(z.data(), dim));

        // Decoding with marks gives what marking the matrix gives.
        Marks expected = essential(z);
        Marks got(dim);
        Matrix into(dim);
        EXPECT_EQ(dbm::decodeMgcodeMarked(got.bits.data(), e.code(), false, into.data()),
                  expected.count);
        EXPECT_EQ(got.bits, expected.bits);
        EXPECT_EQ(into, z);
        Marks present(dim);
        EXPECT_EQ(dbm::decodeMgcodeMarked(present.bits.data(), e.code(), true, z.data()),
                  expected.count);
        EXPECT_EQ(present.bits, expected.bits);

        // Another zone against the stored one, as the matrices compare.
        const dbm::zonerel_t exact = dbm::relation(other.data(), z.data(), dim);
        EXPECT_EQ(dbm::relationToMgcode(other.data(), dim, e.code(), scratch.data()), exact);
        EXPECT_EQ(dbm::relationToMgcode(other.data(), dim, e.code(), nullptr),
                  dbm::isSubsetEq(other.data(), z.data(), dim) ? dbm::SUBSET : dbm::DIFFERENT);
        const dbm::zonerel_t shortRel =
            dbm::relationToMgcodeShort(other.data(), dim, e.code(), scratch.data());
        EXPECT_TRUE(shortRel == exact || (exact == dbm::EQUAL && shortRel == dbm::SUBSET));
        for (bool upToEqual : {false, true}) {
            dbm::zonerel_t settled = dbm::DIFFERENT;
            if (dbm::relationToMgcodeUndecoded(other.data(), dim, e.code(), upToEqual,
                                               scratch.data(), &settled)) {
                EXPECT_TRUE(settled == exact ||
                            (upToEqual && exact == dbm::EQUAL && settled == dbm::SUBSET))
                    << upToEqual;
            }
        }
        EXPECT_EQ(dbm::equalsMgcode(other.data(), dim, e.code()), other == z);
        Marks om = essential(other);
        EXPECT_EQ(dbm::equalsMgcodeMarked(other.data(), dim, om.bits.data(), &om.count, e.code()),
                  other == z);
        Matrix hull = other, expectedHull = other;
        dbm::convexUnion(expectedHull.data(), z.data(), dim);
        dbm::convexUnionMgcode(hull.data(), dim, e.code(), scratch.data());
        EXPECT_EQ(hull, expectedHull);

        // The encoder with the caller's marks writes the same words.
        if (minimise) {
            Marks mine = essential(z);
            Encoded viaMarks;
            dbm::encodeMgcodeMarked(z.data(), dim, mine.bits.data(), mine.count, int16, 0,
                                    &viaMarks, allocInto);
            Encoded direct = encode(z, true, int16);
            EXPECT_EQ(viaMarks.block, direct.block);
        }
    }
}

// Pairs where one zone includes the other (a zone and a tightening of it)
// as well as unrelated ones: the stored form settles the relation without
// decoding exactly where it can, and the lanes never rule out an inclusion
// that holds.
TEST(MingraphTest, UndecodedRelationAndLanesAgreeWithTheMatrices)
{
    std::mt19937 rng(7031);
    int settledApart = 0, ruledOut = 0;
    for (int round = 0; round < 1500; ++round) {
        const uint32_t dim = 2 + static_cast<uint32_t>(rng() % 10);
        const int32_t maxConst = round % 7 == 0 ? 30000 : 10;
        Matrix z = randomZone(rng, dim, maxConst);
        Matrix other = randomZone(rng, dim, maxConst);
        if (round % 3 == 0) {
            // A tightening of z, kept when it stays non-empty.
            other = z;
            const uint32_t i = static_cast<uint32_t>(rng() % dim);
            const uint32_t j = static_cast<uint32_t>(rng() % dim);
            if (i != j && other(i, j) != dbm::BOUND_INF &&
                !dbm::constrain(other.data(), dim, i, j, other(i, j) - 2))
                other = z;
        }
        if (round % 2 == 0) std::swap(z, other);
        SCOPED_TRACE(show(z) + "against\n" + show(other));
        const dbm::zonerel_t exact = dbm::relation(other.data(), z.data(), dim);
        const bool apart = dbm::lanesIncomparable(dbm::zoneLanes(other.data(), dim),
                                                  dbm::zoneLanes(z.data(), dim));
        if (apart) {
            EXPECT_EQ(exact, dbm::DIFFERENT);
            ++ruledOut;
        }
        Encoded e = encode(z, true, round % 2 == 0);
        Matrix scratch(dim);
        dbm::zonerel_t settled = dbm::EQUAL;
        if (dbm::relationToMgcodeUndecoded(other.data(), dim, e.code(), false, scratch.data(),
                                           &settled)) {
            EXPECT_EQ(settled, exact);
            if (exact == dbm::DIFFERENT) ++settledApart;
        }
    }
    // Both shortcuts must actually cut: most random pairs are unrelated.
    EXPECT_GT(ruledOut, 300);
    EXPECT_GT(settledApart, 300);
}

// A copy form answers up to the lower/upper abstraction as the decoded
// matrix does, both ways, at 16 and 32 bits and with bounds past 16 bits;
// the minimal forms leave the answer to a decoding.
TEST(MingraphTest, AbstractRelationOfACopyIsThatOfItsMatrix)
{
    std::mt19937 rng(4409);
    int counts[3] = {};
    for (int round = 0; round < 2000; ++round) {
        const uint32_t dim = 2 + static_cast<uint32_t>(rng() % 8);
        const int32_t maxConst = round % 5 == 0 ? 40000 : 8;
        Matrix z = randomZone(rng, dim, maxConst);
        Matrix other = round % 2 == 0 ? z : randomZone(rng, dim, maxConst);
        if (round % 2 == 0) {
            const uint32_t i = static_cast<uint32_t>(rng() % dim);
            const uint32_t j = static_cast<uint32_t>(rng() % dim);
            if (i != j && other(i, j) != dbm::BOUND_INF &&
                !dbm::constrain(other.data(), dim, i, j, other(i, j) - 2))
                other = z;
        }
        std::vector<int32_t> lower(dim, 0), upper(dim, 0);
        for (uint32_t x = 1; x < dim; ++x) {
            lower[x] = static_cast<int32_t>(rng() % 10) - 1;
            upper[x] = static_cast<int32_t>(rng() % 10) - 1;
            if (lower[x] < 0) lower[x] = dbm::VALUE_MINUS_INF;
            if (upper[x] < 0) upper[x] = dbm::VALUE_MINUS_INF;
        }
        SCOPED_TRACE(show(z) + "against\n" + show(other));
        const dbm::zonerel_t expected =
            dbm::isIncludedInAbstractionLU(other.data(), z.data(), dim, lower.data(), upper.data())
                ? dbm::SUBSET
            : dbm::isIncludedInAbstractionLU(z.data(), other.data(), dim, lower.data(),
                                             upper.data())
                ? dbm::SUPERSET
                : dbm::DIFFERENT;
        ++counts[expected == dbm::SUBSET ? 0 : expected == dbm::SUPERSET ? 1 : 2];
        for (const bool minimise : {false, true}) {
            for (const bool int16 : {true, false}) {
                // Two clocks' initial zone takes one word, whatever is asked.
                Encoded e = encode(z, minimise, int16);
                const bool isCopy = dbm::mgcodeFormat(e.code()) <= dbm::MGCODE_COPY16;
                dbm::zonerel_t r = dbm::EQUAL;
                ASSERT_EQ(dbm::relationUpToAbstractionOfCopy(other.data(), dim, e.code(),
                                                             lower.data(), upper.data(), &r),
                          isCopy);
                if (isCopy) {
                    EXPECT_EQ(r, expected);
                }
            }
        }
    }
    // Every answer must have come up for the comparison to mean anything.
    EXPECT_GT(counts[0], 100);
    EXPECT_GT(counts[1], 100);
    EXPECT_GT(counts[2], 100);
}

// A random zone; lifted, one clock is delayed past 2^28 when the zone lets
// it, so that sums of its bounds leave 32 bits.
Matrix randomTestZone(std::mt19937& rng, uint32_t dim, int32_t maxConst, bool lifted)
{
    Matrix z = randomZone(rng, dim, maxConst);
    if (!lifted) return z;
    Matrix up = z;
    dbm::up(up.data(), dim);
    const uint32_t k = 1 + static_cast<uint32_t>(rng() % (dim - 1));
    const int32_t floor = (1 << 28) + static_cast<int32_t>(rng() % 8);
    return dbm::constrain(up.data(), dim, 0, k, dbm::makeBound(-floor, 1)) ? up : z;
}

// Classes of clocks whose difference is fixed.
uint32_t zeroCycleClassCount(const Matrix& z)
{
    uint32_t classes = 0;
    for (uint32_t i = 0; i < z.dim; ++i) {
        bool first = true;
        for (uint32_t j = 0; j < i && first; ++j)
            first = (z(i, j) >> 1) + (z(j, i) >> 1) != 0 || z(i, j) == BOUND_INF;
        classes += first ? 1 : 0;
    }
    return classes;
}

TEST(MingraphTest, EssentialConstraintsGenerateTheZoneAndAreMinimal)
{
    // The marked entries alone (no implicit x >= 0) close to the zone, and
    // leaving out any one of them changes the closure; the count is that of
    // the marks. Few clocks, more than sixteen classes (past the rows
    // compared four at a time), and a clock lifted above 2^28, whose bounds
    // are too large for their sums to stay in 32 bits; the random zones
    // reset clocks together, which leaves classes of several clocks.
    struct Case {
        uint32_t fromDim, toDim;
        int rounds;
        bool lifted;
    };
    const Case cases[] = {{3, 6, 75, false}, {18, 21, 25, false}, {4, 9, 20, true}};
    std::mt19937 rng(77);
    int manyClasses = 0, sharedClasses = 0;
    for (const Case& c : cases) {
        for (uint32_t dim = c.fromDim; dim <= c.toDim; ++dim) {
            for (int round = 0; round < c.rounds; ++round) {
                const Matrix z = randomTestZone(rng, dim, 8, c.lifted);
                const uint32_t classes = zeroCycleClassCount(z);
                manyClasses += classes > 16 ? 1 : 0;
                sharedClasses += classes < dim ? 1 : 0;
                Marks m = essential(z);
                uint32_t population = 0;
                for (uint32_t w : m.bits)
                    population += static_cast<uint32_t>(__builtin_popcount(w));
                EXPECT_EQ(m.count, population) << show(z);
                auto closeMarked = [&](uint32_t skip) {
                    Matrix partial(dim);
                    for (uint32_t l = 0; l < dim * dim; ++l) {
                        const bool marked = (m.bits[l / 32] >> (l % 32)) & 1;
                        partial.m[l] = l % (dim + 1) == 0    ? BOUND_LE_ZERO
                                       : marked && l != skip ? z.m[l]
                                                             : BOUND_INF;
                    }
                    EXPECT_TRUE(dbm::close(partial.data(), dim));
                    return partial;
                };
                ASSERT_EQ(closeMarked(dim * dim), z);
                for (uint32_t k = 0; k < dim * dim; ++k) {
                    if ((m.bits[k / 32] >> (k % 32)) & 1) {
                        EXPECT_NE(closeMarked(k), z)
                            << "entry " << k / dim << "," << k % dim << " of\n"
                            << show(z);
                    }
                }
            }
        }
    }
    EXPECT_GT(manyClasses, 20);
    EXPECT_GT(sharedClasses, 50);
}

// ---- Corrupted headers -------------------------------------------------------------

// The essential constraints by their definition: clocks with a fixed
// difference form classes, each class is the cycle of its members in
// order, and an edge between the first clocks of two classes stays unless
// the first clock of a third class lies on a path as tight.
Marks essentialByDefinition(const Matrix& z)
{
    const uint32_t n = z.dim;
    Marks marks(n);
    std::vector<int32_t> classOf(n, -1);
    std::vector<std::vector<uint32_t>> classes;
    for (uint32_t i = 0; i < n; ++i) {
        if (classOf[i] >= 0) continue;
        classOf[i] = static_cast<int32_t>(classes.size());
        classes.push_back({i});
        for (uint32_t j = i + 1; j < n; ++j) {
            if (classOf[j] < 0 && (z(i, j) >> 1) + (z(j, i) >> 1) == 0) {
                classOf[j] = classOf[i];
                classes.back().push_back(j);
            }
        }
    }
    auto mark = [&](uint32_t i, uint32_t j) {
        const uint32_t k = i * n + j;
        if (!marks.has(n, i, j)) ++marks.count;
        marks.bits[k / 32] |= 1u << (k % 32);
    };
    for (const auto& from : classes) {
        for (const auto& to : classes) {
            const uint32_t h = from[0], k = to[0];
            if (h == k || z(h, k) == BOUND_INF) continue;
            bool implied = false;
            for (const auto& via : classes) {
                const uint32_t s = via[0];
                if (s == h || s == k || z(h, s) == BOUND_INF || z(s, k) == BOUND_INF) continue;
                const int64_t a = z(h, s), b = z(s, k);
                implied = implied || int64_t(z(h, k)) >= a + b - ((a | b) & 1);
            }
            if (!implied) mark(h, k);
        }
    }
    for (const auto& members : classes) {
        if (members.size() < 2) continue;
        for (size_t m = 0; m + 1 < members.size(); ++m) mark(members[m], members[m + 1]);
        mark(members.back(), members[0]);
    }
    return marks;
}

TEST(MingraphTest, EssentialConstraintsFollowTheirDefinitionAtEverySize)
{
    // Few clocks, more than the rows compared four at a time can hold, and
    // a clock lifted above 2^28, whose bounds are too large for their sums
    // to stay in 32 bits; the random zones reset clocks together, which
    // leaves classes of several clocks.
    struct Case {
        uint32_t fromDim, toDim;
        bool lifted;
    };
    const Case cases[] = {{3, 9, false}, {14, 24, false}, {3, 9, true}};
    std::mt19937 rng(515);
    for (const Case& c : cases) {
        for (uint32_t dim = c.fromDim; dim <= c.toDim; ++dim) {
            for (int round = 0; round < 40; ++round) {
                const Matrix z = randomTestZone(rng, dim, 10, c.lifted);
                const Marks expected = essentialByDefinition(z);
                const Marks actual = essential(z);
                EXPECT_EQ(actual.count, expected.count) << show(z);
                EXPECT_EQ(actual.bits, expected.bits) << show(z);
            }
        }
    }
}

TEST(MingraphDeathTest, InvalidFormatEndsTheProcess)
{
    // Format code 2: a couple flag without the minimal flag.
    const uint32_t code[8] = {3u | 2u << 16, 0, 0, 0, 0, 0, 0, 0};
    Matrix m(3), scratch(3);
    uint32_t marks[2] = {0, 0};
    uint32_t count = 0;
    EXPECT_EXIT(dbm::decodeMgcode(scratch.data(), code), testing::ExitedWithCode(2),
                "^\033\\[1;31mKELMIR [^ ]+ fatal error: invalid encoded DBM to read\033\\[0;0m\n$");
    EXPECT_EXIT(dbm::decodeMgcodeMarked(marks, code, false, scratch.data()),
                testing::ExitedWithCode(2), "invalid encoded DBM to read");
    EXPECT_EXIT(dbm::relationToMgcode(m.data(), 3, code, scratch.data()),
                testing::ExitedWithCode(2), "invalid encoded DBM to compute relation with");
    EXPECT_EXIT(dbm::relationToMgcodeShort(m.data(), 3, code, nullptr), testing::ExitedWithCode(2),
                "invalid encoded DBM to compute relation with");
    EXPECT_EXIT(dbm::mgcodeHasNoPositiveLowerBound(code), testing::ExitedWithCode(2),
                "invalid encoded DBM to test");
    EXPECT_EXIT(dbm::equalsMgcode(m.data(), 3, code), testing::ExitedWithCode(2),
                "invalid encoded DBM to compare with");
    EXPECT_EXIT(dbm::equalsMgcodeMarked(m.data(), 3, marks, &count, code),
                testing::ExitedWithCode(2), "invalid encoded DBM to compare with");
    EXPECT_EQ(dbm::mgcodeKind(code), 7u);

    // Format code 3 as well.
    const uint32_t code3[8] = {3u | 3u << 16, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EXIT(dbm::decodeMgcode(scratch.data(), code3), testing::ExitedWithCode(2),
                "invalid encoded DBM to read");
    EXPECT_EQ(dbm::mgcodeKind(code3), 7u);
}

} // namespace
