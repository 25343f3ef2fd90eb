/*
 * Checks the filters that fold the values of expressions over incoming states into a feedback
 * table, one keeping the greatest value and one the least. A job lists a condition first and then
 * one value expression per table record. A state that meets the condition updates the records, and
 * it goes on to the sink only once all of them have reached their far end. The table belongs to
 * the test and carries its contents from one feed to the next, while job and sink are made anew
 * for each feed.
 */
#include "verifier/filters/sup_filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "search_harness.h"
#include "../core/store_fixture.h"

namespace {

// The integer v of the state, or v's value offset by a constant.
class ValueOf : public TrivialExpression {
public:
    // The offset lets one state give different values to different records: at v = 10 an offset of
    // -5 yields 5.
    explicit ValueOf(int32_t offset = 0) : offset(offset) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override
    {
        const PublicState* view = state;
        return view->getIntValues()[0] + offset;
    }

private:
    int32_t offset;
};

// v != skipped
class NotValue : public TrivialExpression {
public:
    explicit NotValue(int32_t skipped) : skipped(skipped) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override
    {
        const PublicState* view = state;
        return view->getIntValues()[0] != skipped;
    }

private:
    int32_t skipped;
};

class ExtremeTest : public ::testing::Test {
protected:
    // Feeds states with these values of v through the filter; returns how
    // many reached the sink.
    size_t feed(ReachabilityExtremeFilter& filter, std::vector<ExpressionRef> expressions,
                SupFeedbackEntry* table, std::initializer_list<int32_t> values)
    {
        // Job and sink live only as long as this call and the filter gets bare pointers to them,
        // so every feed sets both again before its first put.
        base::ref<TestJob> job(new TestJob(PK_SUP));
        // Order matters: the first expression is the condition, and the one at position i + 1
        // belongs to table[i].
        for (ExpressionRef& e : expressions) job->addExpression(VORN::expression_t(), e);
        filter.setProperty(pipeline::keys::JOB(job.get()));
        filter.setProperty(pipeline::keys::SUP_FEEDBACK(table));
        store::KeepingSink sink;
        filter.setSink(&sink);
        for (int32_t v : values) {
            SymbolicState* s = model.state(0, v, {{{0, 1}, {0, 1}}});
            Successor successor{base::pooled(s), nullptr, {}};
            const bool passed = filter.put(&successor);
            EXPECT_EQ(passed, sink.seen.size() > 0 && sink.seen.back().value == v);
            if (!passed) {
                EXPECT_EQ(successor.state.get(), s) << "a dropped state stays in its element";
            }
            // -1 means that nothing reached the sink, which is unambiguous because no test feeds v
            // = -1.
            seenLast = sink.seen.empty() ? -1 : sink.seen.back().value;
        }
        return sink.seen.size();
    }

    store::Model model;
    int32_t seenLast = -1;
};

// For the same reason condition(-1) holds for every state fed here.
ExpressionRef condition(int32_t skipped) { return ExpressionRef(new NotValue(skipped)); }
ExpressionRef value(int32_t offset = 0) { return ExpressionRef(new ValueOf(offset)); }

TEST_F(ExtremeTest, SupremumRaisesLowAndPassesTheStateThatCompletesTheTable)
{
    ReachabilitySup sup;
    SupFeedbackEntry table[] = {{0, 10, false}};
    // Low goes 0, 3, 7 and stays at 7 for the 5. None of these reaches high = 10, so nothing
    // passes.
    EXPECT_EQ(feed(sup, {condition(-1), value()}, table, {3, 7, 5}), 0u);
    EXPECT_EQ(table[0].low, 7);
    EXPECT_TRUE(table[0].seen);
    // The table still holds low = 7 from the first feed; 10 meets high and completes the only
    // record.
    EXPECT_EQ(feed(sup, {condition(-1), value()}, table, {10}), 1u);
    EXPECT_EQ(table[0].low, 10);
}

TEST_F(ExtremeTest, InfimumLowersHigh)
{
    ReachabilityInf inf;
    SupFeedbackEntry table[] = {{0, 10, false}};
    // The mirror image: high goes 10, 7, 3 and the 5 leaves it alone. Only the 0 of the next feed
    // meets low.
    EXPECT_EQ(feed(inf, {condition(-1), value()}, table, {7, 3, 5}), 0u);
    EXPECT_EQ(table[0].high, 3);
    EXPECT_TRUE(table[0].seen);
    EXPECT_EQ(feed(inf, {condition(-1), value()}, table, {0}), 1u);
}

// Clock records hold encoded bounds, value << 1 | weak: at one value the
// attained bound is the extreme, whichever state comes first; the same
// numbers in an integer record are plain integers.
TEST_F(ExtremeTest, AttainedClockBoundWinsOverAStrictOneAtTheSameValue)
{
    struct Case {
        const char* what;
        bool supremum;
        SupFeedbackEntry record;
        std::vector<int32_t> values;
        int32_t extreme;
        size_t passed;
    };
    // The last field marks a clock record. Its low of 1 is 0 << 1 | 1, the attained bound 0. For
    // the infimum 4 reads > 2 and 5 reads >= 2, so 5 wins although it is the larger number, while
    // 2 reads > 1 and beats both. For the supremum the attained bound is also the larger number, 7
    // over 6.
    const Case cases[] = {
        {"inf > 0, then >= 0 completes", false, {1, 0x7ffffffe, false, true}, {0, 1}, 1, 1},
        {"inf >= 0 completes at once", false, {1, 0x7ffffffe, false, true}, {1}, 1, 1},
        {"inf > 2, then >= 2", false, {1, 0x7ffffffe, false, true}, {4, 5, 4}, 5, 0},
        {"inf >= 2, then > 1", false, {1, 0x7ffffffe, false, true}, {5, 2}, 2, 0},
        {"inf > 1, then >= 2", false, {1, 0x7ffffffe, false, true}, {2, 5}, 2, 0},
        {"integer inf keeps the least", false, {0, 10, false}, {5, 4, 5}, 4, 0},
        {"sup < 3, then <= 3", true, {1, 0x7ffffffe, false, true}, {6, 7, 6}, 7, 0},
        {"sup <= 3, then < 3", true, {1, 0x7ffffffe, false, true}, {7, 6}, 7, 0},
        {"sup < inf completes", true, {1, 0x7ffffffe, false, true}, {7, 0x7ffffffe}, 0x7ffffffe, 1},
    };
    for (const Case& c : cases) {
        ReachabilitySup sup;
        ReachabilityInf inf;
        // The two filters are siblings, so one branch is cast to the base to give the conditional
        // a common type and bind a reference without a copy.
        ReachabilityExtremeFilter& filter =
            c.supremum ? static_cast<ReachabilityExtremeFilter&>(sup) : inf;
        SupFeedbackEntry table[] = {c.record};
        size_t passed = 0;
        // One feed per value adds up the passes, and the record in the table links the feeds into
        // one sequence.
        for (int32_t v : c.values) passed += feed(filter, {condition(-1), value()}, table, {v});
        EXPECT_EQ(c.supremum ? table[0].low : table[0].high, c.extreme) << c.what;
        EXPECT_EQ(passed, c.passed) << c.what;
    }
}

TEST_F(ExtremeTest, StatesOutsideTheConditionChangeNothing)
{
    ReachabilitySup sup;
    SupFeedbackEntry table[] = {{0, 10, false}};
    // Had the state been folded despite v = 4 failing the condition, low would be 4 and seen would
    // be set.
    EXPECT_EQ(feed(sup, {condition(4), value()}, table, {4}), 0u);
    EXPECT_EQ(table[0].low, 0);
    EXPECT_FALSE(table[0].seen);
}

TEST_F(ExtremeTest, EveryRecordIsFoldedAndAllMustBeComplete)
{
    ReachabilitySup sup;
    // v and v - 5: the first completes at 10, the second only at 15.
    SupFeedbackEntry table[] = {{0, 10, false}, {0, 10, false}};
    EXPECT_EQ(feed(sup, {condition(-1), value(), value(-5)}, table, {10}), 0u);
    EXPECT_EQ(table[0].low, 10);
    EXPECT_EQ(table[1].low, 5);
    EXPECT_TRUE(table[1].seen);
}

TEST_F(ExtremeTest, ConditionAloneLetsTheFirstMatchingStateThrough)
{
    ReachabilitySup sup;
    // With no value expression there is no record to complete, so a null table is accepted here: 2
    // fails the condition and 3 passes.
    EXPECT_EQ(feed(sup, {condition(2)}, nullptr, {2, 3}), 1u);
    EXPECT_EQ(seenLast, 3);
}

TEST_F(ExtremeTest, WithoutJobOrTableItIsABug)
{
    ReachabilitySup sup;
    store::KeepingSink sink;
    sup.setSink(&sink);
    SymbolicState* s = model.state(0, 1, {{{0, 1}, {0, 1}}});
    Successor successor{base::pooled(s), nullptr, {}};
    EXPECT_THROW(sup.put(&successor), Bug);
    EXPECT_EQ(successor.state.get(), s);

    base::ref<TestJob> job(new TestJob(PK_SUP));
    job->addExpression(VORN::expression_t(), condition(-1));
    job->addExpression(VORN::expression_t(), value());
    sup.setProperty(pipeline::keys::JOB(job.get()));
    SymbolicState* t = model.state(0, 1, {{{0, 1}, {0, 1}}});
    Successor other{base::pooled(t), nullptr, {}};
    // Now the job is there, but it has a value expression and no table to fold it into. The state
    // must stay in its element after the throw, just as in the case without a job.
    EXPECT_THROW(sup.put(&other), Bug);
    EXPECT_EQ(other.state.get(), t);
}

} // namespace
