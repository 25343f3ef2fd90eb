// MITL queries whose events fall exactly on an interval end, checked through
// the model checker at several step sizes: the elapsed time a run reaches by
// many fine steps carries their rounding, and an end must still hold the
// state reached there.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/random.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "smc/smc_runner.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"

#include "query_support.h"

namespace {

// Q moves from L1 to L2 at exactly time 5 and sets n = 1 for ever. The rate
// RATE of z is floating-point (2.0: every step is a fine step of at most the
// time step) or an integer (2: one step to time 5).
const char* const moveAtFiveModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>Q</name>
    <declaration>clock q, z;</declaration>
    <location id="l1"><name>L1</name><label kind="invariant">q &lt;= 5 &amp;&amp; z' == RATE</label></location>
    <location id="l2"><name>L2</name></location>
    <init ref="l1"/>
    <transition>
      <source ref="l1"/><target ref="l2"/>
      <label kind="guard">q &gt;= 5</label><label kind="assignment">n = 1</label>
    </transition>
  </template>
  <system>system Q;</system>
</nta>
)";

// Beside Q, P leaves A at a time D uniform on [0, 10) and sets m = 1.
const char* const uniformBesideModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>int m = 0;</declaration>
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 10</label></location>
    <location id="d"><name>Done</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="d"/><label kind="assignment">m = 1</label></transition>
  </template>
  <template>
    <name>Q</name>
    <declaration>clock q, z;</declaration>
    <location id="l1"><name>L1</name><label kind="invariant">q &lt;= 5 &amp;&amp; z' == 2.0</label></location>
    <location id="l2"><name>L2</name></location>
    <init ref="l1"/>
    <transition><source ref="l1"/><target ref="l2"/><label kind="guard">q &gt;= 5</label></transition>
  </template>
  <system>system P, Q;</system>
</nta>
)";

class MitlIntervalEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InstalledStatisticalRunner::install(std::make_unique<SmcRunner>());
    }
    static void TearDownTestSuite() { InstalledStatisticalRunner::install(nullptr); }

    void load(std::string text, const std::string& rate, double timeStep)
    {
        for (size_t at; (at = text.find("RATE")) != std::string::npos;) text.replace(at, 4, rate);
        checker = base::ref<ModelChecker>();
        document = std::make_unique<VORN::TimedAutomataSystem>();
        ASSERT_EQ(VORN::loadXmlModelText(text.c_str(), *document, true), 0);
        ASSERT_TRUE(document->getErrors().empty());
        OptionRecord options = statisticalOptions();
        options.deltaTime = timeStep;
        checker = base::ref<ModelChecker>(new ModelChecker(document.get(), options));
        checker->checkSystem();
        ASSERT_TRUE(checker->getSystem());
    }

    // The estimate of the query, from a fixed seed.
    double estimate(const std::string& query)
    {
        base::RandomGenerator::setSeedBase(20261217);
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query.c_str());
        EXPECT_EQ(builder->getProperties().size(), 1u) << query;
        if (builder->getProperties().size() != 1) return -1;
        base::ref<TestJob> job(new TestJob(builder->getProperties().at(0)));
        checker->check(*job);
        EXPECT_EQ(job->status, JS_SATISFIED)
            << query << ": " << checker->getQueryRun().getFeedback();
        return job->resultValue;
    }

    std::unique_ptr<VORN::TimedAutomataSystem> document;
    base::ref<ModelChecker> checker;
};

TEST_F(MitlIntervalEnd, AnEventAtAnEndIsInsideAtEveryStepSize)
{
    struct Case {
        const char* query;
        double truth;
    };
    // Every run is the same run: the answers are exact.
    const Case cases[] = {
        {"Pr(<>[5,7] n == 1)", 1}, {"Pr(<>[5,5] Q.L2)", 1},   {"Pr(Q.L1 U[5,6] Q.L2)", 1},
        {"Pr(<>[0,5] Q.L2)", 1},   {"Pr([][0,5] n == 0)", 0}, {"Pr(<>[0,4] n == 1)", 0},
        {"Pr([][0,4] n == 0)", 1},
    };
    struct Steps {
        const char* rate;
        double timeStep;
    };
    // Fine steps of 0.01 (whose sum misses 5 by rounding) and of 0.125 (whose
    // sum is exact), and no fine steps at all.
    for (const Steps steps : {Steps{"2.0", 0.01}, Steps{"2.0", 0.125}, Steps{"2", 0.01}}) {
        load(moveAtFiveModel, steps.rate, steps.timeStep);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "z' == " << steps.rate << ", time step " << steps.timeStep);
            EXPECT_EQ(estimate(c.query), c.truth) << c.query;
        }
    }
}

TEST_F(MitlIntervalEnd, RandomEventsBesideAFixedOne)
{
    load(uniformBesideModel, "", 0.01);
    // The fixed move at 5 is inside [0,5]; m == 1 is seen within [5,6] when
    // D <= 6. The estimates lie within epsilon (0.05) of the truth with
    // confidence 1 - alpha; the seed is fixed.
    EXPECT_EQ(estimate("Pr(<>[0,5] Q.L2)"), 1.0);
    EXPECT_NEAR(estimate("Pr(<>[5,6] m == 1)"), 0.6, 0.05);
}

} // namespace
