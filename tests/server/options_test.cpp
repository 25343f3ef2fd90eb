// The effect of option lines on the server's option record and on the
// current model checker, which must be released exactly when a change has to
// reach the next model checker.

#include "server/options.h"
#include "server/protocol.h"
#include "server/server_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace {

using namespace server;

// Fixture for tests that drive the global option state directly. Release is observed through the
// global pointer: each test starts with a checker in place, and an option line that drops it
// leaves the pointer null.
class OptionLines : public ::testing::Test {
protected:
    // Also called by hand inside the loops below, because one test body checks many lines and each
    // needs the same starting state.
    void SetUp() override
    {
        serverOptions = OptionRecord();
        serverOptions.setStatisticalDefaults();
        // The zone format lives outside the option record, so resetting the record does not
        // restore it.
        zoneFormat = 1;
        // A checker has to exist beforehand, otherwise released() would be true before any line is
        // applied.
        currentModelChecker = new ModelChecker(nullptr, OptionRecord());
    }
    void TearDown() override { releaseModelChecker(); }

    bool released() const { return !currentModelChecker; }
};

// One option line with its starting state and outcome. The release flag is separate from the
// record change because the two can differ: "hashsize 27" releases although the record stays the
// same.
struct LineCase {
    const char* line;
    // Writes to the record directly, not through an option line, so it cannot release the checker
    // itself.
    std::function<void(OptionRecord&)> before; // earlier state, if any
    bool releases;
    std::function<void(OptionRecord&)> expected; // applied to a copy of the earlier record
};

// Compares the whole record after each line, so a line that disturbs a field it does not own fails
// too.
TEST_F(OptionLines, StoreAndReleaseRules)
{
    auto nothing = [](OptionRecord&) {};
    // Out-of-range numbers are not treated alike. "order 7" falls back to breadth first, which
    // releases only if the order was different before; "extrapolation 9" and hash sizes 4 and 33,
    // just outside 5 to 32, leave both record and checker alone.
    const LineCase cases[] = {
        {"order 7", nothing, false, nothing},
        {"order 7", [](OptionRecord& o) { o.order = SearchOrder::DEPTH_FIRST; }, true,
         [](OptionRecord& o) { o.order = SearchOrder::BREADTH_FIRST; }},
        {"order 2", nothing, true,
         [](OptionRecord& o) { o.order = SearchOrder::RANDOM_DEPTH_FIRST; }},
        {"reduction 1", nothing, false, nothing},
        {"reduction 0", nothing, true, [](OptionRecord& o) { o.reduction = 0; }},
        {"representation 1", nothing, false, nothing},
        {"representation 3", nothing, true,
         [](OptionRecord& o) { o.representation = Representation::CONVEX_HULL; }},
        {"reuse 0", nothing, false, nothing},
        {"reuse True", nothing, true, [](OptionRecord& o) { o.reuse = true; }},
        {"trace 0", nothing, false, nothing},
        {"trace 2", nothing, true,
         [](OptionRecord& o) {
             // Values 2 and 3 set the kind and the criterion together, while "trace 1" must leave
             // the criterion as it was.
             o.traceKind = TraceKind::OPTIMAL;
             o.traceCriterion = TraceCriterion::SHORTEST;
         }},
        {"trace 3", nothing, true,
         [](OptionRecord& o) {
             o.traceKind = TraceKind::OPTIMAL;
             o.traceCriterion = TraceCriterion::FASTEST;
         }},
        {"trace 1", nothing, true, [](OptionRecord& o) { o.traceKind = TraceKind::SOME; }},
        {"extrapolation 9", nothing, false, nothing},
        {"extrapolation 0", nothing, false, nothing},
        {"extrapolation 4", nothing, true,
         [](OptionRecord& o) { o.extrapolation = Extrapolation::LOWER_UPPER; }},
        {"hashsize 27", nothing, true, nothing},
        {"hashsize 4", nothing, false, nothing},
        {"hashsize 33", nothing, false, nothing},
        {"hashsize 5", nothing, true, [](OptionRecord& o) { o.hashSizeExponent = 5; }},
        {"hashsize 32", nothing, true, [](OptionRecord& o) { o.hashSizeExponent = 32; }},
        // A change of these two releases the model checker; the same value
        // does not.
        {"smcparametric T", nothing, false, nothing},
        {"modest 0", nothing, false, nothing},
        {"smcparametric F", nothing, true, [](OptionRecord& o) { o.smcParametric = false; }},
        {"modest 1", nothing, true, [](OptionRecord& o) { o.modest = true; }},
        {"noSuchOption 3", nothing, false, nothing},
        {"statistical 0.1 0.2 0.3 0.4 0.5 0.6 0.7 1.5 12.9 300.7", nothing, true,
         [](OptionRecord& o) {
             o.deltaMinus = 0.1;
             o.deltaPlus = 0.2;
             o.alpha = 0.3;
             o.beta = 0.4;
             o.epsilon = 0.5;
             o.u0 = 0.6;
             o.u1 = 0.7;
             o.bucketWidth = 1.5;
             // Fractions are cut off, not rounded: 12.9 is stored as 12 and 300.7 as 300.
             o.bucketCount = 12;
             o.resolution = 300;
         }},
        {"statistical 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0 0 256 0.25", nothing, true,
         [](OptionRecord& o) {
             o.deltaMinus = 0.1;
             o.deltaPlus = 0.2;
             o.alpha = 0.3;
             o.beta = 0.4;
             o.epsilon = 0.5;
             o.u0 = 0.6;
             o.u1 = 0.7;
             // The two zeros sent before 256 are for bucket width and count; neither is set here,
             // so the record must keep its earlier values. The optional eleventh number becomes
             // deltaTime.
             o.resolution = 256;
             o.deltaTime = 0.25;
         }},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        // Without a fresh start, a release or a stored value from one case would carry over into
        // the next.
        SetUp();
        c.before(serverOptions);
        // Copied after the earlier state is applied and before the line runs, so expected differs
        // from the start only by what the case lists.
        OptionRecord expected = serverOptions;
        c.expected(expected);
        applyOptionLine(c.line);
        EXPECT_EQ(released(), c.releases);
        const OptionRecord& o = serverOptions;
        EXPECT_EQ(o.order, expected.order);
        EXPECT_EQ(o.reduction, expected.reduction);
        EXPECT_EQ(o.representation, expected.representation);
        EXPECT_EQ(o.reuse, expected.reuse);
        EXPECT_EQ(o.traceKind, expected.traceKind);
        EXPECT_EQ(o.traceCriterion, expected.traceCriterion);
        EXPECT_EQ(o.extrapolation, expected.extrapolation);
        EXPECT_EQ(o.hashSizeExponent, expected.hashSizeExponent);
        EXPECT_EQ(o.smcParametric, expected.smcParametric);
        EXPECT_EQ(o.modest, expected.modest);
        // Exact comparison of doubles: the parsed text must give the same value as the literal in
        // the table.
        EXPECT_EQ(o.deltaMinus, expected.deltaMinus);
        EXPECT_EQ(o.deltaPlus, expected.deltaPlus);
        EXPECT_EQ(o.alpha, expected.alpha);
        EXPECT_EQ(o.beta, expected.beta);
        EXPECT_EQ(o.epsilon, expected.epsilon);
        EXPECT_EQ(o.u0, expected.u0);
        EXPECT_EQ(o.u1, expected.u1);
        EXPECT_EQ(o.bucketWidth, expected.bucketWidth);
        EXPECT_EQ(o.bucketCount, expected.bucketCount);
        EXPECT_EQ(o.resolution, expected.resolution);
        EXPECT_EQ(o.deltaTime, expected.deltaTime);
        EXPECT_EQ(zoneFormat, 1);
    }
}

TEST_F(OptionLines, ZoneFormatIsAServerSetting)
{
    applyOptionLine("zoneFormat 1");
    EXPECT_FALSE(released());
    applyOptionLine("zoneFormat 0");
    EXPECT_TRUE(released());
    EXPECT_EQ(zoneFormat, 0);
    // The checker is already gone at this point, so only the kept value 0 shows that the refused
    // line had no effect.
    EXPECT_THROW(applyOptionLine("zoneFormat 5"), ProtocolError);
    EXPECT_EQ(zoneFormat, 0);
}

// Values are stored one at a time as they are checked. The tenth, 100, is below 256 and throws, by
// which time u1 and the bucket count (12.9 cut to 12) are already in the record, while the
// resolution keeps its default of 4096.
TEST_F(OptionLines, StatisticalKeepsTheValuesBeforeTheFirstBadOne)
{
    try {
        applyOptionLine("statistical 0.1 0.2 0.3 0.4 0.5 0.6 0.7 1.5 12.9 100");
        // Reached only if nothing was thrown; FAIL returns from the test, so the checks below are
        // skipped.
        FAIL() << "no error";
    } catch (const ProtocolError& e) {
        EXPECT_STREQ(e.what(), "Resolution should be between 256 and 20000");
    }
    EXPECT_TRUE(released());
    EXPECT_EQ(serverOptions.u1, 0.7);
    EXPECT_EQ(serverOptions.bucketCount, 12);
    EXPECT_EQ(serverOptions.resolution, 4096);
}

// The release does not depend on any value being accepted: 0 is refused as the first value and
// deltaMinus stays 0.01, yet the checker is gone.
TEST_F(OptionLines, StatisticalReleasesEvenWhenTheFirstValueIsBad)
{
    EXPECT_THROW(applyOptionLine("statistical 0"), ProtocolError);
    EXPECT_TRUE(released());
    EXPECT_EQ(serverOptions.deltaMinus, 0.01);
}

TEST_F(OptionLines, RejectedValuesChangeNothing)
{
    // Covers text that is no number or truth value, numbers outside the option's range,
    // 3000000000, which exceeds a 32-bit int, and a missing value.
    for (const char* line : {"order x", "reduction 9", "representation -1", "trace 4", "reuse y",
                             "modest ?", "order 3000000000", "order"}) {
        SCOPED_TRACE(line);
        SetUp();
        EXPECT_THROW(applyOptionLine(line), ProtocolError);
        // Unlike a bad statistical line, these must fail before the checker is touched.
        EXPECT_FALSE(released());
        EXPECT_EQ(serverOptions.order, SearchOrder::BREADTH_FIRST);
        EXPECT_EQ(serverOptions.reduction, 1);
        EXPECT_EQ(serverOptions.representation, Representation::COMPACT_DBM);
        EXPECT_EQ(serverOptions.traceKind, TraceKind::NONE);
        EXPECT_FALSE(serverOptions.reuse);
        EXPECT_FALSE(serverOptions.modest);
    }
}

// The third line fails after two have been applied. Nothing is rolled back, and the block is still
// consumed up to its closing dot before the exception leaves setOptions.
TEST_F(OptionLines, LinesBeforeAnErrorKeepTheirEffect)
{
    std::istringstream in("order 1\nreuse T\nreduction 7\ntrace 1\n.\nnext\n");
    std::ostringstream out;
    // setOptions and readLine take no stream argument, so this object has to stay alive until the
    // last read below.
    ProtocolStreams streams(in, out);
    EXPECT_THROW(setOptions(), ProtocolError);
    EXPECT_EQ(serverOptions.order, SearchOrder::DEPTH_FIRST);
    EXPECT_TRUE(serverOptions.reuse);
    EXPECT_EQ(serverOptions.reduction, 1);
    // The line behind the error is read but not applied.
    EXPECT_EQ(serverOptions.traceKind, TraceKind::NONE);
    // Getting "next" here proves that the rest of the block, including the dot, was consumed;
    // otherwise leftover option lines would be taken for commands.
    std::string line;
    ASSERT_TRUE(readLine(line, 98));
    EXPECT_EQ(line, "next");
    // setOptions writes no reply of its own when it throws.
    EXPECT_EQ(out.str(), "");
}

} // namespace
