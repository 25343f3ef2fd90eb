// The MITL checker: the Chernoff-Hoeffding run count and its refusals, and
// whole queries on the lossy-retry example with the formula compiled by the
// model's compiler, as the model checker hands them over.
#include "smc/mitl_checker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "base/exceptions.h"
#include "base/random.h"
#include "mitl_test_support.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"

#include "query_support.h"

namespace {

class MitlQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        options.alpha = 0.05;
        options.epsilon = 0.05;
        options.deltaTime = 0.01;
        ASSERT_EQ(VORN::loadXmlModelText(readExample("lossy-retry.xml").c_str(), document, true),
                  0);
        ASSERT_TRUE(document.getErrors().empty());
        checker = base::ref<ModelChecker>(new ModelChecker(&document, options));
        checker->checkSystem();
        ASSERT_TRUE(checker->getSystem());
    }

    // The query's job with its formula compiled as expression 0.
    base::ref<TestJob> job(const std::string& query)
    {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query.c_str());
        EXPECT_EQ(builder->getProperties().size(), 1u) << query;
        const ParsedProperty& property = builder->getProperties().at(0);
        EXPECT_EQ(property.kind, PK_MITL);
        base::ref<TestJob> made(new TestJob(property));
        Compiler* compiler = checker->getCompiler();
        compiler->setScope(compiler->rootScope.get());
        const VORN::expression_t formula = property.formula[0];
        made->addExpression(formula, ExpressionRef(compiler->buildMitlFormula(formula)));
        return made;
    }

    OptionRecord options;
    VORN::TimedAutomataSystem document;
    base::ref<ModelChecker> checker;
};

TEST_F(MitlQuery, SeededRepetitionsCoverTheProbability)
{
    // Pr(<>[0,1] Sender.ok) = 0.78387 for send rate 2, back-off rate 1/4 and
    // delivery 9 in 10; the estimate is within epsilon with probability at
    // least 1 - alpha.
    const double p = 0.78387;
    base::RandomGenerator::setSeedBase(20261215);
    const int repetitions = 20;
    int covered = 0;
    for (int k = 0; k < repetitions; ++k) {
        base::ref<TestJob> j = job("Pr (<>[0,1] Sender.ok)");
        const RunResult result = runMitlQuery(*checker, *j);
        EXPECT_TRUE(result.found);
        EXPECT_EQ(checker->getQueryRun().feedbackText(), "(738 runs) ");
        EXPECT_NEAR(j->lowerBound, std::max(0.0, j->resultValue - 0.05), 1e-12);
        EXPECT_NEAR(j->upperBound, std::min(1.0, j->resultValue + 0.05), 1e-12);
        if (std::fabs(j->resultValue - p) <= 0.05) ++covered;
    }
    EXPECT_GE(covered, 19);
    // "#time" lives only while a query runs.
    EXPECT_FALSE(checker->getSystem()->hasTimeClock());
}

TEST_F(MitlQuery, ConstantsAndAnAtomDecidedAtTheStart)
{
    struct Row {
        const char* query;
        double estimate, lower, upper;
    } rows[] = {
        // Decided over the start state at the first step.
        {"Pr (Sender.sending U[0,5] true)", 1.0, 0.95, 1.0},
        {"Pr (Sender.ok U[0,5] Sender.failed)", 0.0, 0.0, 0.05},
        // Runs that end waiting for ever in ok or failed: the final
        // progression with the infinite delay settles the box.
        {"Pr ([][0,1000] !Sender.failed)", 0.999, 0.949, 1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        base::ref<TestJob> j = job(row.query);
        const RunResult result = runMitlQuery(*checker, *j);
        EXPECT_TRUE(result.found);
        EXPECT_EQ(checker->getQueryRun().feedbackText(), "(738 runs) ");
        EXPECT_NEAR(j->resultValue, row.estimate, 0.01);
        EXPECT_NEAR(j->lowerBound, row.lower, 0.01);
        EXPECT_NEAR(j->upperBound, row.upper, 0.01);
    }
}

TEST_F(MitlQuery, InvalidParametersAreRefusedBeforeAnyRun)
{
    options.epsilon = 0;
    checker = base::ref<ModelChecker>(new ModelChecker(&document, options));
    checker->checkSystem();
    base::ref<TestJob> j = job("Pr (<>[0,1] Sender.ok)");
    j->resultValue = 0.25;
    EXPECT_THROW(runMitlQuery(*checker, *j), ModelFailure);
    EXPECT_EQ(j->resultValue, 0.25);
    EXPECT_FALSE(checker->getSystem()->hasTimeClock());
}

} // namespace

namespace {

TEST(MitlZeno, ARunWithoutTimePassingEndsTheQuery)
{
    // An urgent self-loop: time never passes, so the until stays open.
    const std::string xml =
        "<nta><declaration>int n;</declaration>"
        "<template><name>P</name><location id=\"a\"><name>A</name><urgent/></location>"
        "<init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/></transition>"
        "</template><system>system P;</system></nta>";
    VORN::TimedAutomataSystem document;
    ASSERT_EQ(VORN::loadXmlModelText(xml.c_str(), document, true), 0);
    OptionRecord options;
    options.alpha = 0.05;
    options.epsilon = 0.05;
    options.traceKind = TraceKind::OPTIMAL;
    base::ref<ModelChecker> checker(new ModelChecker(&document, options));
    checker->checkSystem();
    base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
    builder->parse("Pr (<>[0,5] n > 5)");
    ASSERT_EQ(builder->getProperties().size(), 1u);
    base::ref<TestJob> job(new TestJob(builder->getProperties().at(0)));
    Compiler* compiler = checker->getCompiler();
    compiler->setScope(compiler->rootScope.get());
    const VORN::expression_t formula = builder->getProperties().at(0).formula[0];
    job->addExpression(formula, ExpressionRef(compiler->buildMitlFormula(formula)));
    job->resultValue = 0.5;

    EXPECT_FALSE(runMitlQuery(*checker, *job).found);
    EXPECT_EQ(checker->getQueryRun().feedbackText(),
              "Run exceeds 100000 steps: probably Zeno behavior.\n");
    EXPECT_EQ(job->status, JS_ERROR);
    // No results are written.
    EXPECT_EQ(job->resultValue, 0.5);
    EXPECT_FALSE(checker->getSystem()->hasTimeClock());
}

} // namespace

namespace {

using mitl_test::atom;
using mitl_test::InstanceWorld;
using mitl_test::PerInstance;

// Reads the first integer slot of the state it is evaluated on.
class FirstSlot : public TrivialExpression {
public:
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override { return state->getIntValues().at(0); }
};

TEST(MitlSink, ProgressesOverTheStateSeenLast)
{
    // The sink's copy of the last state is refreshed in place: the values,
    // the instance table and the shape of the state it was given.
    InstanceWorld world({});
    // The states are placed in time by their global time.
    world.system->addTimeClock();
    const auto setTime = [&](ConcreteState& s, double t) {
        s.getClockValues().at(*world.system, static_cast<uint32_t>(world.system->timeClock)) = t;
    };
    bool decided = false;
    bool satisfied = false;
    ConcreteMitlQuery sink;
    sink.setFlags(&decided, &satisfied);

    // X forall k: q(k), then (true U[0,5] slot0 == 1).
    auto* q = new PerInstance(world.forallVariable, {{3, 0}});
    const MitlRef all(new MitlForall(world.forallVariable, atom(q), 0));
    const MitlRef formula(new MitlConj(
        MitlRef(new MitlNext(all)),
        MitlRef(new MitlUntil(MitlRef(new MitlTrue()), atom(new FirstSlot()), false, 0, 5))));
    world.state->getIntValues().at(0) = 0;
    setTime(*world.state, 0);
    sink.startRun(formula, *world.state);

    ConcreteState next(*world.state);
    next.getIntValues().at(0) = 1;
    auto table = std::make_unique<InstanceTable>(1);
    (*table)[0].ids = {3};
    (*table)[0].liveCount = 1;
    next.setInstances(std::move(table));
    setTime(next, 2);
    EXPECT_FALSE(sink.put(&next));
    EXPECT_FALSE(decided);

    // Over the copy of next: slot 0 is 1 and instance 3 is alive, whose
    // body fails; the forall decides the conjunction.
    ConcreteState last(*world.state);
    last.releaseInstanceTable();
    setTime(last, 3);
    EXPECT_FALSE(sink.put(&last));
    EXPECT_TRUE(decided);
    EXPECT_FALSE(satisfied);
    EXPECT_EQ(q->seen, std::vector<int32_t>{3});
}

} // namespace
