/*
 * Exercises a table that maps positions in one increasing sequence to lines of several texts.
 * Records are added in non-decreasing unsigned order, and find() returns the last record at or
 * below the given position, or the first record when the position lies before it. An empty table
 * has nothing to return and throws instead.
 */
#include "modellib/positions.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using VORN::Positions;

namespace {
// Gives the message of a std::logic_error so that a test can compare its text. Another exception
// type passes through and fails the test, and the marker for no exception matches no expected
// message.
std::string logicErrorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "<no exception>";
}
} // namespace

TEST(DocPositions, EmptyTableRefusesFind)
{
    Positions p;
    EXPECT_EQ(logicErrorText([&] { p.find(0); }), "No positions have been added");
    EXPECT_EQ(logicErrorText([&] { p.find(12345); }), "No positions have been added");
}

TEST(DocPositions, AddKeepsMonotonicOrderAndRejectsDecrease)
{
    Positions p;
    p.add(1, 0, 1, "a");
    p.add(5, 4, 2, "a");
    p.add(5, 0, 1, "b"); // a new text may start where the last line began
    p.add(9, 4, 2, "b");
    EXPECT_EQ(logicErrorText([&] { p.add(4, 0, 3, "c"); }),
              "Positions must be monotonically increasing");
    // The refused add must leave the table as it was: four records, the last still at 9.
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p.getLines().back().position, 9u);
}

TEST(DocPositions, DecreaseIsJudgedUnsigned)
{
    Positions p;
    p.add(0x80000000u, 0, 1, ""); // would be negative as a signed number
    EXPECT_THROW(p.add(5, 0, 2, ""), std::logic_error);
    EXPECT_NO_THROW(p.add(0xffffffffu, 0, 2, ""));
    EXPECT_EQ(p.find(0xfffffffeu).line, 1);
    EXPECT_EQ(p.find(0xffffffffu).line, 2);
}

TEST(DocPositions, FindGivesTheLineHoldingThePosition)
{
    Positions p;
    p.add(1, 0, 1, "/nta/declaration");
    p.add(12, 11, 2, "/nta/declaration");
    p.add(30, 0, 1, "/nta/template[1]/declaration");

    struct Case {
        uint32_t position;
        int32_t line;
        uint32_t column;
        const char* path;
    };
    // The column is the distance from the record's position: 29 lies in the record at 12, which
    // gives 17. The last row is above the signed 32-bit range and still belongs to the last
    // record.
    const Case cases[] = {
        {0, 1, 0xffffffffu, "/nta/declaration"}, // before the first record: the first record
        {1, 1, 0, "/nta/declaration"},
        {11, 1, 10, "/nta/declaration"},
        {12, 2, 0, "/nta/declaration"},
        {29, 2, 17, "/nta/declaration"},
        {30, 1, 0, "/nta/template[1]/declaration"},
        {4000000000u, 1, 4000000000u - 30, "/nta/template[1]/declaration"},
    };
    for (const Case& c : cases) {
        const Positions::line_t& r = p.find(c.position);
        EXPECT_EQ(r.line, c.line) << c.position;
        // Before the first record the column has no meaning; it is only checked elsewhere.
        if (c.position >= r.position) {
            EXPECT_EQ(c.position - r.position, c.column) << c.position;
        }
        EXPECT_EQ(r.path, c.path) << c.position;
    }
}

TEST(DocPositions, EqualPositionsResolveToTheLaterRecord)
{
    // Whatever the table size, a run of equal positions resolves to its last record.
    for (int before = 0; before < 5; ++before) {
        for (int run = 1; run < 6; ++run) {
            Positions p;
            for (int i = 0; i < before; ++i) {
                p.add(i, 0, i + 1, "x");
            }
            for (int i = 0; i < run; ++i) {
                p.add(100, 0, 1000 + i, "run");
            }
            p.add(200, 0, 1, "after");
            EXPECT_EQ(p.find(100).line, 1000 + run - 1) << before << " " << run;
            EXPECT_EQ(p.find(150).line, 1000 + run - 1) << before << " " << run;
        }
    }
}
