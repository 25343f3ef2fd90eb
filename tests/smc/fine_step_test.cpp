// A simulate query whose observed expressions compute in floating point
// beyond the linear runs in fine steps, so that their curves are sampled
// inside what would otherwise be one long delay; other queries, before or
// after it on the same model, do not.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "concrete_fixture.h"
#include "smc/smc_runner.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"

#include "query_support.h"

using namespace smcfixture;

namespace {

// P never moves (its one edge is never enabled), so without fine steps a
// run bounded by time 10 is one delay to 10.1. The edge's update b = a * a
// gives the model its own mark of non-linear computation.
std::string idleModel()
{
    return modelXml("int n = 0; double a = 1.5; double b = 0.0;",
                    templateXml("P", "clock x;", {{"A", "", "", ""}}, "A",
                                {{"A", "A", "n < 0", "", "b = a * a", ""}}),
                    "system P;");
}

class FineStepQuery : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InstalledStatisticalRunner::install(std::make_unique<SmcRunner>());
    }
    static void TearDownTestSuite() { InstalledStatisticalRunner::install(nullptr); }

    void SetUp() override
    {
        document = std::make_unique<VORN::TimedAutomataSystem>();
        ASSERT_EQ(VORN::loadXmlModelText(idleModel().c_str(), *document, true), 0);
        ASSERT_TRUE(document->getErrors().empty());
        OptionRecord options;
        options.deltaTime = 0.01;
        options.resolution = 256;
        checker = base::ref<ModelChecker>(new ModelChecker(document.get(), options));
        checker->checkSystem();
        ASSERT_TRUE(checker->getSystem());
    }

    base::ref<TestJob> check(const std::string& query)
    {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query.c_str());
        EXPECT_EQ(builder->getProperties().size(), 1u) << query;
        base::ref<TestJob> job(new TestJob(builder->getProperties().at(0)));
        checker->check(*job);
        return job;
    }

    std::unique_ptr<VORN::TimedAutomataSystem> document;
    base::ref<ModelChecker> checker;
};

TEST_F(FineStepQuery, NonLinearObservedExpressionsAreSampledInsideTheDelay)
{
    struct Case {
        const char* query;
        bool fine;
    };
    // In this order: a linear query after a fine one must not stay fine, and
    // the model's own non-linear update does not make a query fine.
    const Case cases[] = {
        {"simulate [<=10; 1] { P.x + 1 }", false}, {"simulate [<=10; 1] { P.x, sqrt(P.x) }", true},
        {"simulate [<=10; 1] { b + P.x }", false}, {"simulate [<=10; 1] { n, P.x * P.x }", true},
        {"simulate [<=10; 1] { P.x }", false},
    };
    for (const Case& c : cases) {
        base::ref<TestJob> job = check(c.query);
        ASSERT_EQ(job->status, JS_SATISFIED)
            << c.query << ": " << checker->getQueryRun().getFeedback();
        EXPECT_EQ(job->fineStepQuery, c.fine) << c.query;
        const SimulationSeries& last = job->simulationSeries.back();
        const Trajectory& t = last.trajectories.at(0);
        ASSERT_FALSE(t.empty()) << c.query;
        // The run ends at the bound.
        EXPECT_NEAR(t.getPoints().back().x, 10, 1e-9) << c.query;
        if (c.fine) {
            // Steps of at most 0.01: the curve keeps many corners, every
            // point on it.
            EXPECT_GT(t.size(), 20u) << c.query;
        } else {
            // One delay: a straight line from the start to the bound.
            EXPECT_LE(t.size(), 3u) << c.query;
        }
    }
}

TEST_F(FineStepQuery, PointsOfAFineRunLieOnTheCurve)
{
    base::ref<TestJob> job = check("simulate [<=10; 2] { sqrt(P.x) }");
    ASSERT_EQ(job->status, JS_SATISFIED) << checker->getQueryRun().getFeedback();
    for (const Trajectory& t : job->simulationSeries.at(0).trajectories) {
        ASSERT_GT(t.size(), 20u);
        for (const TrajectoryPoint& p : t.getPoints())
            EXPECT_NEAR(p.y, std::sqrt(p.x), 1e-6) << "at x = " << p.x;
    }
}

} // namespace
