// The checks at the entry points of the zone library: each kind of broken
// promise, handed to a few operations of each layer (raw matrices, bound
// encoding, zone handles, federations), throws Bug under the name of the
// operation the caller called. Only in builds with KELMIR_DBM_CHECKS.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "dbm/contracts.h"
#include "dbm/fed.h"
#include "dbm/mingraph.h"
#include "dbm_test_util.h"

namespace {

using namespace dbmtest;
using dbm::BOUND_INF;
using dbm::clockcons_t;
using dbm::fed_t;
using dbm::zone_t;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Allocation callback for dbm::encodeMgcode. The cast is unchecked, so context must be the address
// of a std::vector<uint32_t>. The returned pointer aims into that vector and holds only until the
// next call reassigns it or the vector goes away.
uint32_t* allocateFrom(uint32_t words, void* context)
{
    auto* store = static_cast<std::vector<uint32_t>*>(context);
    store->assign(words, 0);
    return store->data();
}

// One row of the table. The call runs under the trace text what and must throw a Bug whose message
// starts with operation followed by a colon and a space, and contains fault somewhere.
struct Case {
    const char* what;
    const char* operation;
    const char* fault;
    std::function<void()> call;
};

// The fixtures are built once, outside the try block, so building them must not throw: only the
// calls in the table may fault. Cases that change a zone work on a copy, which keeps the rows
// independent of each other and of their order.
TEST(Contracts, EachBrokenPromiseThrowsBugNamingTheOperation)
{
    // Must come before any broken input is built or used: without the checks the calls below would
    // run on it.
    if (!dbm::contract::enabled) GTEST_SKIP() << "built without KELMIR_DBM_CHECKS";

    // Closing derives x2 <= 6 from x1 <= 5 and x2 - x1 <= 1.
    const Matrix closed = zoneOf(3, {{1, 0, le(5)}, {2, 1, le(1)}});
    // x1 <= 2 and x2 - x1 <= 1, but x2 not yet bounded by 3.
    Matrix open(3);
    open(1, 0) = le(2);
    open(2, 1) = le(1);
    Matrix diagonalAbove = closed;
    // x1 - x1 <= 2 excludes no point, but a diagonal entry may not lie above <= 0. As an encoding
    // it is 5, against 1 for <= 0.
    diagonalAbove(1, 1) = le(2);
    // What a failed constraint leaves: only good for being discarded.
    Matrix markedEmpty = closed;
    // Asks for 0 - x1 < -5, that is x1 > 5, against x1 <= 5, so nothing is left and constrain
    // returns false.
    ASSERT_FALSE(dbm::constrain(markedEmpty.data(), 3, 0, 1, lt(-5)));
    Matrix beyondInfinity = closed;
    // Written raw because le and lt go through makeBound, which refuses it: the bits read as <=
    // 1073741823, a weak infinity.
    beyondInfinity(2, 0) = 0x7fffffff;
    Matrix belowLowest = Matrix(3);
    // Also raw: it reads as < -1073741824, while makeBound already refuses -1073741823.
    belowLowest(0, 2) = INT32_MIN;

    const zone_t zone3 = handleOf(closed);
    const zone_t zone4 = handleOf(zoneOf(4, {{3, 0, le(1)}}));
    // A handle whose caller broke the matrix it was given to change.
    zone_t broken = handleOf(closed);
    // Entry (2, 0) was <= 6 through x1; at infinity that triangle no longer holds. The write goes
    // in behind the handle, since assignBounds would reject such a matrix.
    broken.getMutableMatrix()[dbm::at(2, 0, 3)] = BOUND_INF;
    // Wrapping the broken zone must itself not throw; the fault is due only when an operation uses
    // the federation.
    const fed_t fed3(zone3), fed4(zone4), brokenFed(broken);

    std::vector<bound_t> m;
    std::vector<uint32_t> store;
    // Refills the shared scratch matrix, because the raw operations change their argument in place
    // and may leave it altered for the next case.
    const auto copy = [&m](const Matrix& z) { m = z.m; };
    const Case cases[] = {
        // A matrix that is not closed.
        {"open, raw delay", "dbm::up", "not closed",
         [&] {
             copy(open);
             dbm::up(m.data(), 3);
         }},
        {"open, second operand of a relation", "dbm::relation", "not closed",
         [&] { dbm::relation(closed.data(), open.data(), 3); }},
        {"open, stored", "dbm::encodeMgcode", "not closed",
         [&] { dbm::encodeMgcode(open.data(), 3, true, true, 0, allocateFrom, &store); }},
        {"open, extrapolated", "dbm::extraM", "not closed",
         [&] {
             const int32_t max[] = {0, 1, 1};
             copy(open);
             dbm::extraM(m.data(), 3, max);
         }},
        {"open, given to a handle", "zone_t::assignBounds", "not closed",
         [&] { zone_t(3).assignBounds(open.data(), 3); }},
        {"open, inside a handle (reported by the handle, not the raw delay)", "zone_t::up",
         "not closed", [&] { zone_t(broken).up(); }},
        {"open, a federation's member", "fed_t::intersectWith", "not closed",
         [&] { fed_t(fed3).intersectWith(brokenFed); }},
        {"open, second operand of an intersection", "zone_t::intersect", "not closed",
         [&] { zone_t(zone3).intersect(broken); }},
        {"open, the zone subtracted from a federation", "fed_t::subtractDBM", "not closed",
         [&] { fed_t(fed3).subtractDBM(broken); }},
        // An operation that needs a zone, given an empty handle.
        {"empty handle, delay", "zone_t::up", "empty handle", [] { zone_t(3).up(); }},
        {"empty handle, delay with stopped clocks", "zone_t::upFrozen", "empty handle",
         [] { zone_t(3).upFrozen(nullptr); }},
        {"empty handle, reset", "zone_t::resetClock", "empty handle",
         [] { zone_t(3).resetClock(1, 0); }},
        {"empty handle, constraint", "zone_t::constrain", "empty handle",
         [] { zone_t(3).constrain(1, 0, le(1)); }},
        {"empty handle, intersected with a matrix", "zone_t::intersectBounds", "empty handle",
         [&] { zone_t(3).intersectBounds(closed.data(), 3); }},
        // The diagonal.
        {"diagonal above <= 0", "dbm::constrain", "diagonal entry (1, 1)",
         [&] {
             copy(diagonalAbove);
             dbm::constrain(m.data(), 3, 1, 0, le(1));
         }},
        {"diagonal above <= 0, closed anew", "dbm::close", "diagonal entry (1, 1)",
         [&] {
             // close accepts a matrix that is not closed, as zoneOf needs, yet still rejects a bad
             // diagonal.
             copy(diagonalAbove);
             dbm::close(m.data(), 3);
         }},
        {"matrix marked empty", "dbm::resetClock", "diagonal entry (0, 0)",
         [&] {
             copy(markedEmpty);
             dbm::resetClock(m.data(), 3, 1, 0);
         }},
        // Encodings.
        {"entry beyond infinity", "dbm::isSubsetEq", "entry (2, 0) is no valid bound encoding",
         [&] { dbm::isSubsetEq(beyondInfinity.data(), closed.data(), 3); }},
        {"entry below the lowest bound", "dbm::close", "entry (0, 2) is no valid bound encoding",
         [&] {
             copy(belowLowest);
             dbm::close(m.data(), 3);
         }},
        {"constraint beyond infinity", "dbm::constrain", "invalid bound encoding",
         [&] {
             copy(closed);
             dbm::constrain(m.data(), 3, 1, 0, 0x7fffffff);
         }},
        {"constraint below the lowest bound", "zone_t::constrain", "invalid bound encoding",
         [&] { zone_t(zone3).constrain(0, 1, INT32_MIN); }},
        {"weak infinity", "dbm::makeBound", "<= 1073741823 is no valid bound",
         [] { dbm::makeBound(dbm::VALUE_INF, dbm::WEAK); }},
        {"value past infinity", "dbm::makeBound", "< 1073741824 is no valid bound",
         [] { dbm::makeBound(dbm::VALUE_INF + 1, dbm::STRICT); }},
        {"value below the range", "dbm::makeBound", "< -1073741823 is no valid bound",
         [] { dbm::makeBound(-dbm::VALUE_INF, dbm::STRICT); }},
        // Dimensions.
        {"zones of 3 and 4", "zone_t::intersect", "dimensions 3 and 4 differ",
         [&] { zone_t(zone3).intersect(zone4); }},
        {"federations of 3 and 4", "fed_t::unionWith", "dimensions 3 and 4 differ",
         [&] { fed_t(fed3).unionWith(fed4); }},
        {"zone of 4 from a federation of 3", "fed_t::subtractDBM", "dimensions 3 and 4 differ",
         [&] { fed_t(fed3).subtractDBM(zone4); }},
        {"copy into room for 4", "zone_t::copyBounds", "dimensions 4 and 3 differ",
         [&] {
             Matrix out(4);
             // The caller's dimension comes first in this message, the handle's second.
             zone3.copyBounds(out.data(), 4);
         }},
        {"no clocks at all", "dbm::init", "dimension 0", [&] { dbm::init(m.data(), 0); }},
        {"no clocks at all, handle", "zone_t::fromLowerBounds", "dimension 0",
         [] { zone_t().fromLowerBounds(nullptr, 0); }},
        // Clock indices.
        {"constraint on clock 3 of 3", "dbm::constrain", "clock 3 outside [0, 3)",
         [&] {
             // The dimension counts the reference clock 0, so 3 is the first index out of range.
             copy(closed);
             dbm::constrain(m.data(), 3, 3, 0, le(1));
         }},
        {"freeing clock 7", "dbm::freeClock", "clock 7 outside [0, 3)",
         [&] {
             copy(closed);
             dbm::freeClock(m.data(), 3, 7);
         }},
        {"one of a batch", "dbm::constrainBatch", "clock 3 outside [0, 3)",
         [&] {
             // The first constraint is valid, so the fault shows that the check goes on to later
             // ones and looks at the second index too.
             const clockcons_t cons[] = {{1, 0, le(4)}, {0, 3, le(-1)}};
             copy(closed);
             dbm::constrainBatch(m.data(), 3, cons, 2);
         }},
        {"one of a batch through its index", "zone_t::constrainBatchIndexed",
         "clock 9 outside [0, 3)",
         [&] {
             // The constraint's clock 1 becomes 9 through this table, and the fault names the
             // translated clock, not the 1 the constraint holds.
             const uint32_t index[] = {0, 9, 2};
             const clockcons_t cons[] = {{1, 0, le(4)}};
             zone_t(zone3).constrainBatchIndexed(index, cons, 1);
         }},
        {"an old clock past the old matrix", "dbm::resizeMatrix", "clock 5 outside [0, 3)",
         [&] {
             // The fault names the old clock 5 stored in the table, not position 1 where it
             // stands.
             const int32_t table[] = {0, 5, -1};
             Matrix out(3);
             dbm::resizeMatrix(out.data(), closed.data(), 3, 3, table);
         }},
        {"reset of clock 3", "zone_t::resetClock", "clock 3 outside [0, 3)",
         [&] { zone_t(zone3).resetClock(3, 0); }},
        {"constraint on clock 5 of a federation", "fed_t::constrain", "clock 5 outside [0, 3)",
         [&] { fed_t(fed3).constrain(0, 5, le(0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only Bug is caught; another exception type escapes and ends the test with the remaining
        // cases unrun.
        try {
            c.call();
            // Not fatal, so the later cases still run.
            ADD_FAILURE() << "no fault reported";
        } catch (const Bug& e) {
            // The colon makes the name match whole: dbm::constrain would otherwise also accept a
            // message from dbm::constrainBatch.
            EXPECT_THAT(e.what(), StartsWith(std::string(c.operation) + ": "));
            EXPECT_THAT(e.what(), HasSubstr(c.fault));
        }
    }
    // A fault thrown from inside an operation leaves the next call the
    // outermost again: its matrix is still checked.
    copy(open);
    EXPECT_THROW(dbm::down(m.data(), 3), Bug);
}

// The closure cuts sums near the ends of the bound range, so a matrix it
// closes there may break a triangle that no clock value reaches: the check
// must not call it open. Every entry of the range's edges, closed by the
// closure itself and then handed to operations that check.
TEST(Contracts, ClosedMatricesAtTheEndsOfTheRangePass)
{
    if (!dbm::contract::enabled) GTEST_SKIP() << "built without KELMIR_DBM_CHECKS";
    // A fixed seed and plain remainders instead of distributions give the same matrices on each
    // run.
    std::mt19937 rng(5309);
    const int32_t max = dbm::VALUE_MAX;
    // Sums of these leave the range: 536870912 twice is 1073741824, one past VALUE_INF. The small
    // values mix ordinary bounds with the extremes.
    const bound_t values[] = {BOUND_INF,      le(max),  lt(max),  le(1 << 29),      lt(1 << 29),
                              le(3),          le(0),    lt(0),    le(-3),           le(-(1 << 29)),
                              lt(-(1 << 29)), le(-max), lt(-max), dbm::BOUND_LOWEST};
    int checked = 0;
    for (uint32_t dim = 2; dim <= 9; ++dim) {
        for (int round = 0; round < 150; ++round) {
            Matrix z(dim);
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t j = 0; j < dim; ++j) {
                    // The diagonal stays as init set it, since a random entry there could be a
                    // fault of its own. About half of the other entries keep their initial bound
                    // as well.
                    if (i != j && rng() % 2 == 0) z(i, j) = values[rng() % std::size(values)];
                }
            }
            // An empty result is marked on the diagonal and would rightly be rejected, so it is
            // left out.
            if (!dbm::close(z.data(), dim)) continue;
            ++checked;
            // The same matrix serves as both operands, so each operand's check has to accept it.
            EXPECT_NO_THROW(dbm::relation(z.data(), z.data(), dim)) << show(z);
            // Passes two checks, one when the handle takes the matrix and one when up uses it.
            EXPECT_NO_THROW(handleOf(z).up()) << show(z);
        }
    }
    // Keeps the test from passing on nothing: of the 8 * 150 = 1200 matrices drawn, more than 100
    // must be non-empty.
    EXPECT_GT(checked, 100);
}

} // namespace
