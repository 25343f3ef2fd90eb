#include "model/edge.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "model_fixture.h"

namespace {

class EdgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        system->reserveLocations(5);
        addProcess(*system, "P0", {"Z"});
        addProcess(*system, "Q", {"Z"});
        process = addProcess(*system, "Train", {"Appr", "Stop", "Cross"});
        edge = addEdge(process, 0, 2);
        edge->setGuardText("x > 10");
        edge->setSyncText("leave!");
        edge->setUpdateText("x = 0");
        edge->setProbabilityText("3");
        process->analyseClocks(system.get(), false, true);
    }

    SystemRef system{new System()};
    Process* process = nullptr;
    Edge* edge = nullptr;
};

TEST_F(EdgeTest, SelectValuesAreWrittenNewestRecordFirst)
{
    std::ostringstream none;
    edge->printSelectValues(none);
    EXPECT_EQ(none.str(), "");

    edge->selects.push_front(SelectRecord{5, {1, 3}});
    std::ostringstream one;
    edge->printSelectValues(one);
    EXPECT_EQ(one.str(), "2 5 1 3 ; ");

    edge->selects.push_front(SelectRecord{7, {}});
    std::ostringstream two;
    edge->printSelectValues(two);
    EXPECT_EQ(two.str(), "2 7 ; 2 5 1 3 ; ");
}

// A single record of one value is kept without a block of its own; any
// other record, a value at either end of the int range, and an edge number
// too large to be kept beside the value, come back as added, newest first.
TEST(SelectRecordsTest, RecordsComeBackAsAddedNewestFirst)
{
    const uint32_t large = 0x80000005u;
    const std::vector<std::vector<SelectRecord>> cases = {
        {{3, {7}}},
        {{0, {INT32_MIN}}},
        {{0x7fffffffu, {INT32_MAX}}},
        {{large, {-1}}},
        {{2, {1, 2}}},
        {{2, {}}},
        {{4, {-9}}, {6, {8}}},
        {{1, {5}}, {large, {}}, {9, {0, -1, 2}}},
    };
    for (const std::vector<SelectRecord>& added : cases) {
        SelectRecords records;
        EXPECT_TRUE(records.empty());
        for (const SelectRecord& record : added) records.push_front(record);
        ASSERT_FALSE(records.empty());
        std::vector<SelectRecord> back(records.begin(), records.end());
        ASSERT_EQ(back.size(), added.size());
        for (size_t k = 0; k < added.size(); ++k) {
            const SelectRecord& expected = added[added.size() - 1 - k];
            EXPECT_EQ(back[k].edgeNumber, expected.edgeNumber) << k;
            EXPECT_EQ(back[k].values, expected.values) << k;
        }
        EXPECT_EQ(records.front().edgeNumber, added.back().edgeNumber);
        EXPECT_EQ(records.front().values, added.back().values);
    }
    EXPECT_THROW(SelectRecords().front(), Bug);
}

TEST_F(EdgeTest, PrintPutsIndentBeforeTheProcessAndAfterTheBrace)
{
    std::ostringstream flat;
    edge->print(flat);
    EXPECT_EQ(flat.str(), "Train.Appr->Train.Cross { x > 10, leave!, x = 0 }");

    std::ostringstream indented;
    edge->print(indented, 2);
    EXPECT_EQ(indented.str(), "\t\tTrain.Appr->Train.Cross { \t\tx > 10, leave!, x = 0 }");
}

TEST_F(EdgeTest, AGuardThatCannotBeEvaluatedReportsTheGuardsPosition)
{
    ExpressionRef failing(new FailingExpr());
    failing->position = {20, 31};
    edge->setGuard(failing, failing, "1 / 0 > 1");
    ModelState state(system.get());
    for (bool discrete : {false, true}) {
        try {
            discrete ? edge->evaluateDiscreteGuard(&state) : edge->evaluateGuard(&state);
            FAIL() << "no exception";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_EQ(e.getStart(), 20);
            EXPECT_EQ(e.getEnd(), 31);
            EXPECT_STREQ(e.what(), "Division by zero");
            EXPECT_EQ(e.getStateId(), 4);
            EXPECT_EQ(e.getContext(), "inner");
        }
    }
}

TEST_F(EdgeTest, GuardsAnswerWhetherTheirValueIsNonZero)
{
    ModelState state(system.get());
    EXPECT_TRUE(edge->evaluateGuard(&state)); // no guard: holds
    auto* full = new ValueExpr(2);
    auto* discrete = new ValueExpr(0);
    edge->setGuard(ExpressionRef(discrete), ExpressionRef(full), "g");
    EXPECT_TRUE(edge->evaluateGuard(&state));
    EXPECT_FALSE(edge->evaluateDiscreteGuard(&state));
    EXPECT_EQ(full->calls, 1);
    EXPECT_EQ(discrete->calls, 1);
}

TEST_F(EdgeTest, ReadsCoverGuardsSyncAndUpdateButNotTheProbability)
{
    edge->setGuard(ExpressionRef(new ValueExpr(1, {1})), ExpressionRef(new ValueExpr(1, {2})), "");
    edge->setSync(ExpressionRef(new ValueExpr(1, {3})), {1}, "c!");
    edge->setUpdate(ExpressionRef(new ValueExpr(0, {4}, {5, 6})), "");
    edge->setProbability(ExpressionRef(new ValueExpr(1, {9})), "w");
    EXPECT_EQ(edge->getReads(), (std::set<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(edge->getWrites(), (std::set<int32_t>{5, 6}));
    EXPECT_EQ(edge->syncValues(), (std::set<int32_t>{1}));
    EXPECT_EQ(edge->probabilityText(), "w");
}

TEST_F(EdgeTest, ClockUsageHasTheBitsOfTheClocksReadAndWritten)
{
    system->addClock("t(0)", false, 0.0);
    const int32_t x = static_cast<int32_t>(system->addClock("x", false, 0.0)->id);
    const int32_t y = static_cast<int32_t>(system->addClock("y", false, 0.0)->id);
    system->addClock("z", false, 0.0);
    const int32_t v = static_cast<int32_t>(system->addStateVariable("v", 0, 9, 0, false)->id);
    edge->setGuard(ExpressionRef(new ValueExpr(1, {v})), ExpressionRef(new ValueExpr(1, {x, v})),
                   "");
    edge->setUpdate(ExpressionRef(new ValueExpr(0, {}, {y})), "");

    edge->computeClockUsage(system.get());
    ASSERT_EQ(edge->clockUsage().size(), 1u);
    EXPECT_EQ(edge->clockUsage()[0], (1u << 1) | (1u << 2));
}

} // namespace
