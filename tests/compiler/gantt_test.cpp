// Gantt chart rows: one row per combination of chart parameter values, the
// first parameter turning fastest, numbered over all charts, with one
// (predicate, value) pair per entry and combination of entry parameters.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/concrete_state.h"
#include "system_fixture.h"

namespace {

using namespace testing_system;

class GanttFixture : public SystemFixture {
protected:
    System* compileCharts(const std::string& globals, const std::string& charts)
    {
        load(model(globals, templ("P", "", "clock x;", location("A"), "A"),
                   "system P;\ngantt {\n" + charts + "\n}"));
        return compile();
    }

    std::vector<std::string> labels(System& system)
    {
        std::vector<std::string> result;
        for (const GanttChart& chart : system.ganttCharts) result.push_back(chart.name);
        return result;
    }
};

TEST_F(GanttFixture, RowsFollowTheParameterCombinations)
{
    System* system = compileCharts("int v = 7;", "plain: v > 0 -> 1;\n"
                                                 "one(i : int[0,2]): v == i -> i;\n"
                                                 "two(i : int[0,1], j : int[0,1]): true -> i + j;");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(labels(*system),
              (std::vector<std::string>{"plain", "one(0)", "one(1)", "one(2)", "two(0,0)",
                                        "two(1,0)", "two(0,1)", "two(1,1)"}));
    int32_t number = 0;
    for (const GanttChart& chart : system->ganttCharts) {
        EXPECT_EQ(chart.number, number++) << chart.name;
        EXPECT_EQ(chart.entries.size(), 1u) << chart.name;
    }

    // The chart parameters are the values of the row.
    std::unique_ptr<ConcreteState> state(system->getInitialConcreteState());
    std::vector<int32_t> values;
    for (const GanttChart& chart : system->ganttCharts)
        values.push_back(chart.entries.front().second->evaluate(state.get()));
    EXPECT_EQ(values, (std::vector<int32_t>{1, 0, 1, 2, 0, 1, 1, 2}));
    // v == i holds for no row of "one" since v is 7; v > 0 holds.
    auto it = system->ganttCharts.begin();
    EXPECT_NE(it->entries.front().first->evaluate(state.get()), 0);
    ++it;
    EXPECT_EQ(it->entries.front().first->evaluate(state.get()), 0);
}

TEST_F(GanttFixture, EntryParametersGiveOnePairEach)
{
    System* system = compileCharts("int v; clock y;",
                                   "g(i : int[0,1]): for (k : int[0,3]) v == k -> i * 10 + k, "
                                   "y > 2 -> 9;");
    ASSERT_NE(system, nullptr);
    ASSERT_EQ(system->ganttCharts.size(), 2u);
    std::unique_ptr<ConcreteState> state(system->getInitialConcreteState());
    const GanttChart& second = system->ganttCharts.back();
    EXPECT_EQ(second.name, "g(1)");
    ASSERT_EQ(second.entries.size(), 5u);
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(second.entries[static_cast<size_t>(k)].second->evaluate(state.get()), 10 + k);
        // Only k == 0 holds with v == 0.
        EXPECT_EQ(second.entries[static_cast<size_t>(k)].first->evaluate(state.get()) != 0, k == 0);
    }
    // A predicate over a clock is a clock constraint, tested on clock values.
    EXPECT_FALSE(second.entries[4].first->trivial);
    EXPECT_EQ(second.entries[4].first->evaluate(state.get()), 0);
}

TEST_F(GanttFixture, AnEmptyRangeGivesNoRow)
{
    // An empty range has no combination: no row.
    System* system = compileCharts("", "none(i : int[1,0]): true -> 1;\nafter: true -> 2;");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(labels(*system), std::vector<std::string>{"after"});
    EXPECT_EQ(system->ganttCharts.front().number, 0);
}

TEST_F(GanttFixture, RowsPastTheSizeLimitAreRefused)
{
    // Combinations are counted in 64 bits: 2^16 * 2^16 rows stop at the
    // limit instead of wrapping or being built.
    load(model("", templ("P", "", "", location("A"), "A"),
               "system P;\ngantt { big(i : int[0,65535], j : int[0,65535]): true -> i; }"));
    EXPECT_STREQ(compileError().what(),
                 "$Size_limit_exceeded: the Gantt charts have at most 16777216 rows and entries");
}

} // namespace
