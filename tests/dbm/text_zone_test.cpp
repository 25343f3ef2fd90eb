// Constraint text of zones and the diagnostic printers (stream and FILE*).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/object.h"
#include "dbm/clock_accessor.h"
#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/zone.h"
#include "dbm/zone_text.h"
#include "dbm_test_util.h"

namespace {

using dbm::bound_t;
using dbm::zone_t;
using dbmtest::handleOf;
using dbmtest::le;
using dbmtest::lt;
using dbmtest::Matrix;
using dbmtest::zoneOf;

// Compares the text written for zones, bounds, constraint lists, matrices, federations and matrix
// differences with exact expected strings. Tests build a matrix with zoneOf and pass either its
// raw data or, where a printer works on zones, the handle that handleOf makes from it. Stream
// output is collected in a string stream, and FILE* output goes through fromFile. The row prefix
// and bracket format are settings shared by the printers, so a test that changes them first
// declares a PrintSettings, which resets both on leaving. Names supplies clock names by index and
// counts the requests.
class Names : public dbm::ClockAccessor {
public:
    explicit Names(std::vector<std::string> names) : names_(std::move(names)) {}
    std::string getClockName(uint32_t clock) const override
    {
        ++calls;
        // at() throws on an index past the list, so a request for a clock that does not exist
        // fails the test instead of reading out of bounds.
        return names_.at(clock);
    }
    mutable int calls = 0;

private:
    std::vector<std::string> names_;
};

// Captures what a FILE* printer writes.
template <class Print>
std::string fromFile(Print print)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&data, &size);
    print(file);
    // The buffer and its size are only final once the stream is flushed, which closing does. The
    // memory then belongs to the caller, so it is copied into the string before being freed.
    std::fclose(file);
    std::string s(data, size);
    std::free(data);
    return s;
}

// Restores the global print settings after a test.
struct PrintSettings {
    // Runs even when a test returns early on a failed assertion. It sets fixed defaults rather
    // than the values found before, so nested use would not bring back outer settings.
    ~PrintSettings()
    {
        dbm::setRowPrefix(nullptr);
        dbm::setBracketFormat(0);
    }
};

// ---- Constraint text ---------------------------------------------------------------

TEST(TextZone, ToStringCases)
{
    base::ref<Names> xy(new Names({"t0", "x", "y"}));
    struct Case {
        const char* name;
        Matrix zone;
        bool full;
        const char* text;
    };
    // Entry (0, 1) holds the negated lower bound: le(-2) says 0 - x <= -2, written 2<=x. Minimal
    // text leaves out what follows from the rest: x-y<4 and y<=1 imply x<5, which is not written.
    // Full text includes such bounds: x-y==2 with 0<=y gives 2<=x.
    const std::vector<Case> cases = {
        {"initial, minimal", Matrix(3), false, "true"},
        {"interval", zoneOf(2, {{0, 1, le(-2)}, {1, 0, le(5)}}), false, "(2<=x && x<=5)"},
        {"single value", zoneOf(2, {{0, 1, le(-3)}, {1, 0, le(3)}}), false, "(x==3)"},
        {"strict lower bound", zoneOf(2, {{0, 1, lt(-2)}}), false, "(2<x)"},
        {"strict difference zero", zoneOf(3, {{1, 2, lt(0)}}), false, "(x<y)"},
        {"weak difference zero", zoneOf(3, {{1, 2, le(0)}}), false, "(x<=y)"},
        {"difference", zoneOf(3, {{1, 2, lt(4)}, {2, 0, le(1)}}), false, "(x-y<4 && y<=1)"},
        {"clocks equal", zoneOf(3, {{1, 2, le(0)}, {2, 1, le(0)}}), false, "(x==y)"},
        {"negative difference fixed", zoneOf(3, {{1, 2, le(-2)}, {2, 1, le(2)}}), false,
         "(x-y==-2)"},
        {"initial, full", Matrix(2), true, "(0<=x)"},
        {"difference fixed, full", zoneOf(3, {{1, 2, le(2)}, {2, 1, le(-2)}}), true,
         "(2<=x && 0<=y && x-y==2)"},
        {"upper bound fixed by row 0, full", zoneOf(2, {{0, 1, le(-3)}, {1, 0, le(3)}}), true,
         "(x==3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Names names({"t0", "x", "y"});
        EXPECT_EQ(handleOf(c.zone).toString(names, c.full), c.text);
    }
    // A handle made from a dimension alone is the empty zone, written the same in both modes.
    EXPECT_EQ(zone_t(3).toString(*xy, false), "false");
    EXPECT_EQ(zone_t(3).toString(*xy, true), "false");
}

TEST(TextZone, ToStringAsksOncePerNameWritten)
{
    Names names({"t0", "a", "b"});
    const zone_t z = handleOf(zoneOf(3, {{0, 1, le(-1)}, {1, 2, lt(3)}}));
    EXPECT_EQ(z.toString(names, false), "(1<=a && a-b<3)");
    // Two requests for a and one for b: a repeated name is asked for again, and the reference
    // clock t0 is never asked for, although the lower bound of a stands in its row.
    EXPECT_EQ(names.calls, 3);
}

// ---- Bounds and lists -------------------------------------------------------------------

TEST(TextZone, Bounds)
{
    auto bound = [](int32_t v) {
        std::ostringstream os;
        dbm::printBound(os, v);
        return os.str();
    };
    EXPECT_EQ(bound(dbm::VALUE_INF), "INF");
    EXPECT_EQ(bound(dbm::VALUE_MINUS_INF), "-INF");
    EXPECT_EQ(bound(-7), "-7");
    // The largest value here that still prints as a number; 0x40000000 of either sign lies outside
    // the range.
    EXPECT_EQ(bound(0x3ffffffe), "1073741822");
    EXPECT_EQ(bound(0x40000000), "illegal");
    EXPECT_EQ(bound(-0x40000000), "illegal");

    std::ostringstream os;
    dbm::printEncodedBound(os, dbm::BOUND_INF);
    os << ' ';
    dbm::printEncodedBound(os, le(-3));
    os << ' ';
    dbm::printEncodedBound(os, lt(4));
    os << ' ' << dbm::clockcons_t{1, 12, le(5)};
    EXPECT_EQ(os.str(), "<INF <=-3 <4 x1-x12<=5");

    EXPECT_EQ(fromFile([](FILE* f) { dbm::printEncodedBound(f, lt(2)); }), "<2");
    EXPECT_EQ(fromFile([](FILE* f) { dbm::printBound(f, dbm::VALUE_INF); }), "INF");
}

TEST(TextZone, Lists)
{
    const bound_t raws[] = {le(0), lt(3), dbm::BOUND_INF};
    // Plain values without strictness, so they print with no comparison sign, unlike the encoded
    // bounds above.
    const int32_t values[] = {1, dbm::VALUE_INF, -2};
    const dbm::clockcons_t cons[] = {{1, 0, le(3)}, {0, 2, lt(-1)}};
    std::ostringstream os;
    dbm::printEncodedBoundList(os, raws, 3);
    dbm::printBoundList(os, values, 3);
    dbm::printEncodedBoundList(os, raws, 0);
    dbm::printConstraintList(os, cons, 2);
    dbm::printConstraintList(os, cons, 0);
    // The empty bound list still writes its brackets, while the empty constraint list writes
    // nothing, so the text ends with the last constraint.
    EXPECT_EQ(os.str(), "[<=0 <3 <INF][1 INF -2][](1)-(0)<=3 (0)-(2)<-1");
    EXPECT_EQ(fromFile([&](FILE* f) { dbm::printEncodedBoundList(f, raws, 3); }), "[<=0 <3 <INF]");
    EXPECT_EQ(fromFile([&](FILE* f) { dbm::printBoundList(f, values, 3); }), "[1 INF -2]");
    EXPECT_EQ(fromFile([&](FILE* f) { dbm::printConstraintList(f, cons, 2); }),
              "(1)-(0)<=3 (0)-(2)<-1");
}

// ---- Matrices and federations ---------------------------------------------------------------

TEST(TextZone, Matrices)
{
    PrintSettings restore;
    const Matrix m = zoneOf(2, {{1, 0, lt(4)}});
    std::ostringstream os;
    dbm::printMatrix(os, m.data(), 2);
    dbm::printMatrix(os, nullptr, 2);
    dbm::printZone(os, zone_t(2));
    // Neither the null matrix nor the empty zone adds any text, so just the two rows of m appear.
    EXPECT_EQ(os.str(), "<=0\t<=0\t\\\n<4\t<=0\t\\\n");

    dbm::setRowPrefix("# ");
    EXPECT_EQ(fromFile([&](FILE* f) { dbm::printMatrix(f, m.data(), 2); }),
              "# <=0\t<=0\t\\\n# <4\t<=0\t\\\n");
    EXPECT_EQ(fromFile([&](FILE* f) { dbm::printMatrix(f, nullptr, 2); }), "");
    std::ostringstream z;
    dbm::printZone(z, handleOf(m));
    EXPECT_EQ(z.str(), "# <=0\t<=0\t\\\n# <4\t<=0\t\\\n");
}

TEST(TextZone, Federations)
{
    PrintSettings restore;
    auto print = [](const dbm::fed_t& f) {
        std::ostringstream os;
        dbm::printFed(os, f);
        return os.str();
    };
    const std::string a = "<=0\t<=0\t\\\n<1\t<=0\t\\\n";   // x < 1
    const std::string b = "<=0\t<-2\t\\\n<INF\t<=0\t\\\n"; // x > 2
    dbm::fed_t two(2);
    two.assign(handleOf(zoneOf(2, {{0, 1, lt(-2)}})));
    dbm::fed_t one(handleOf(zoneOf(2, {{1, 0, lt(1)}})));
    // Members in list order: the pushed one first.
    dbm::fednode_t* node = dbm::fednode_t::create(nullptr);
    node->zone = handleOf(zoneOf(2, {{1, 0, lt(1)}}));
    two.pushMember(node);

    // The empty federation keeps its dimension, and the plural starts at two members.
    EXPECT_EQ(print(dbm::fed_t(3)), "0 DBM 3x3{}");
    EXPECT_EQ(print(one), "1 DBM 2x2 {\n" + a + "}");
    EXPECT_EQ(print(two), "2 DBMs 2x2 {\n" + a + ",\n" + b + "}");
    dbm::fed_t unit(1);
    unit.setInit();
    EXPECT_EQ(print(unit), "1 DBM 1x1 {\n<=0\n}");

    dbm::setBracketFormat(7);
    dbm::setRowPrefix("> ");
    const std::string pa = "> <=0\t<=0\t\\\n> <1\t<=0\t\\\n";
    const std::string pb = "> <=0\t<-2\t\\\n> <INF\t<=0\t\\\n";
    EXPECT_EQ(print(dbm::fed_t(3)), "Fed(3) {}");
    EXPECT_EQ(print(one), "Fed(2) { matrix\\\n" + pa + "> }");
    // Square brackets appear only around several members, and the prefix also precedes the
    // separator and the closing line.
    EXPECT_EQ(print(two), "Fed(2) {[\n>  matrix\\\n" + pa + "> ,matrix\\\n" + pb + "> ]}");
    // The 1x1 matrix takes neither prefix nor line end in this format, so the brace follows on the
    // same line.
    EXPECT_EQ(print(unit), "Fed(1) { matrix\\\n<=0 }");
}

TEST(TextZone, Differences)
{
    const Matrix a = zoneOf(2, {{1, 0, le(3)}});
    Matrix b = a;
    b(1, 0) = le(4);
    const std::string red = "\033[1;31m", normal = "\033[0;0m";
    std::ostringstream os;
    dbm::printDiff(os, a.data(), b.data(), 2);
    // Both matrices are written in full, one after the other, with the differing entry (1, 0)
    // coloured in each. The colour is reset before the tab.
    const std::string expected = "DBM diff 2x2:\n<=0\t<=0\n" + red + "<=3" + normal + "\t<=0\n\n" +
                                 "<=0\t<=0\n" + red + "<=4" + normal + "\t<=0\n";
    EXPECT_EQ(os.str(), expected);
    EXPECT_EQ(fromFile([&](FILE* f) { dbm::printDiff(f, a.data(), b.data(), 2); }), expected);
    EXPECT_EQ(fromFile([&](FILE* f) { dbm::printDiff(f, a.data(), b.data(), 0); }),
              "DBM diff 0x0:\n\n");

    // An open matrix against its closure: the tightened entry is marked.
    Matrix open(3);
    open(1, 0) = le(2);
    open(2, 1) = le(1); // x2 <= x1 + 1 <= 3, not yet written into (2, 0)
    const std::string closed = fromFile([&](FILE* f) { dbm::printClosedDiff(f, open.data(), 3); });
    // Searching backwards from position 0 can only match at the start, so this checks a prefix.
    EXPECT_EQ(closed.rfind("DBM diff 3x3:\n", 0), 0u) << closed;
    // Entry (2, 0) goes from no bound to <=3. Entry (1, 2) is tightened as well, since x1 <= 2 and
    // x2 >= 0 give x1 - x2 <= 2, so these checks look for single marked entries rather than the
    // whole text.
    EXPECT_NE(closed.find(red + "<INF" + normal), std::string::npos) << closed;
    EXPECT_NE(closed.find(red + "<=3" + normal), std::string::npos) << closed;

    Matrix contradictory(2);
    contradictory(1, 0) = le(1);
    // x1 <= 1 against x1 >= 2: the cycle sums to 1 - 2 = -1, below zero, so no closure exists and
    // the warning comes before the header.
    contradictory(0, 1) = le(-2);
    std::ostringstream w;
    dbm::printClosedDiff(w, contradictory.data(), 2);
    EXPECT_EQ(w.str().rfind(red + "Warning: empty DBM!" + normal + " DBM diff 2x2:\n", 0), 0u);
}

} // namespace
