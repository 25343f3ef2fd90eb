// A model whose dispatcher spawns an instance of a dynamic template every
// time unit, each instance exiting after two: statistical queries and
// simulations run it through the model checker; symbolic queries are
// refused at the spawn. Delays are forced (guard and invariant meet), so
// every run is the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "verifier/core/keys.h"
#include "pipeline/pipeline.h"
#include "smc/smc_runner.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"
#include "verifier/core/successor.h"
#include "verifier/traces/concrete_run.h"

#include "query_support.h"

namespace {

class DynamicInstances : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InstalledStatisticalRunner::install(std::make_unique<SmcRunner>());
    }
    static void TearDownTestSuite() { InstalledStatisticalRunner::install(nullptr); }

    void SetUp() override
    {
        const OptionRecord options = statisticalOptions();
        ASSERT_EQ(VORN::loadXmlModelText(readExample("dynamic-jobs.xml").c_str(), document, true),
                  0);
        for (const VORN::diagnostic_t& e : document.getErrors())
            ADD_FAILURE() << e.message << " " << e.context;
        checker = base::ref<ModelChecker>(new ModelChecker(&document, options));
        checker->checkSystem();
        ASSERT_TRUE(checker->getSystem());
    }

    base::ref<TestJob> check(const std::string& query)
    {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query.c_str());
        EXPECT_EQ(builder->getProperties().size(), 1u) << query;
        for (const VORN::diagnostic_t& e : document.getErrors())
            ADD_FAILURE() << query << ": " << e.message << " " << e.context;
        base::ref<TestJob> job(new TestJob(builder->getProperties().at(0)));
        checker->check(*job);
        return job;
    }

    System& system() { return *checker->getSystem(); }

    VORN::TimedAutomataSystem document;
    base::ref<ModelChecker> checker;
};

// Keeps the last state the replay of a witness reports and the most process
// slots any had.
class LastReplayedState : public ConcreteTraceSerializer {
public:
    std::unique_ptr<ConcreteState> last;
    size_t slots = 0;
    std::ostream& writeState(std::ostream& os, const ConcreteState& state) override
    {
        last = std::make_unique<ConcreteState>(state);
        slots = std::max<size_t>(slots, state.getLocationCount());
        return os;
    }
    std::ostream& writeDelay(std::ostream& os, double) override { return os; }
    std::ostream& writeTransition(std::ostream& os, Transition) override { return os; }
};

// Equal once the shorter is filled up with zeros.
template <class T>
void expectSameWidened(std::vector<T> a, std::vector<T> b)
{
    const size_t n = std::max(a.size(), b.size());
    a.resize(n, T{});
    b.resize(n, T{});
    EXPECT_EQ(a, b);
}

// The second time round the instances the first compiled exist: each run
// still starts with none running, and so does its witness, whose replay
// spawns into the run's slots (none compiled anew) and ends in the run's
// final state, through instance exits on the way.
TEST_F(DynamicInstances, WitnessesReplayToTheRunsFinalStateOnceInstancesExist)
{
    OptionRecord options = statisticalOptions();
    options.traceKind = TraceKind::SOME;
    checker = base::ref<ModelChecker>(new ModelChecker(&document, options));
    checker->checkSystem();
    for (int round = 0; round < 2; ++round) {
        for (const char* query : {"Pr[<=10](<> finished >= 6)", "E[<=10; 5](max: finished)"}) {
            SCOPED_TRACE(std::string(query) + " round " + std::to_string(round));
            base::ref<TestJob> job = check(query);
            ASSERT_TRUE(job->concreteTrace);
            const ConcreteState* final = job->concreteTrace->getFinalState();
            ASSERT_NE(final, nullptr);
            const size_t compiled = system().dynamicProcesses.size();
            // The server replays with "#time" in the System, as during the run.
            const bool addTime = !system().hasTimeClock();
            if (addTime) system().addTimeClock();
            LastReplayedState replay;
            std::ostringstream out;
            printConcreteRun(*job->concreteTrace, out, replay);
            if (addTime) system().removeTimeClock();
            ASSERT_NE(replay.last, nullptr);
            EXPECT_EQ(system().dynamicProcesses.size(), compiled);
            EXPECT_LE(replay.slots, system().processes.size() + compiled);
            // Instances compiled by later runs widen the replayed state; their
            // slots stay empty and their cells 0.
            const ConcreteState& end = *replay.last;
            const size_t slots = std::max(end.getLocationCount(), final->getLocationCount());
            auto at = [](const ConcreteState& s, size_t p) {
                return p < s.getLocationCount() ? s.getLocation(static_cast<uint32_t>(p)) : nullptr;
            };
            for (size_t p = 0; p < slots; ++p) EXPECT_EQ(at(end, p), at(*final, p)) << "slot " << p;
            expectSameWidened(end.getIntValues(), final->getIntValues());
            expectSameWidened(end.getClockValues().values, final->getClockValues().values);
        }
    }
}

TEST_F(DynamicInstances, ProbabilitiesOverSpawnedInstances)
{
    const struct {
        const char* query;
        double probability;
    } cases[] = {
        // Job k starts at time k and finishes at k + 2.
        {"Pr[<=10](<> finished >= 6)", 1.0},
        {"Pr[<=10](<> numOf(Job) >= 4)", 0.0},
        {"Pr[<=10](<> exists (j : Job) (j.id == 5))", 1.0},
        {"Pr[<=3](<> exists (j : Job) (j.id == 5))", 0.0},
        {"Pr[<=10]([] forall (j : Job) (j.c <= 2))", 1.0},
    };
    for (const auto& c : cases) {
        base::ref<TestJob> job = check(c.query);
        EXPECT_NE(job->status, JS_ERROR) << c.query << ": " << checker->getQueryRun().getFeedback();
        EXPECT_NEAR(job->resultValue, c.probability, 0.06) << c.query;
    }
    // Every run starts its instances again: the instances compiled for the
    // first run serve all later ones.
    EXPECT_LE(system().dynamicProcesses.size(), 4u);
}

TEST_F(DynamicInstances, SimulationFollowsEachInstance)
{
    base::ref<TestJob> job = check("simulate [<=6; 2] { numOf(Job), foreach (j : Job) (j.id) }");
    ASSERT_NE(job->status, JS_ERROR) << checker->getQueryRun().getFeedback();
    ASSERT_GE(job->simulationSeries.size(), 2u);
    const SimulationSeries& count = job->simulationSeries[0];
    ASSERT_EQ(count.trajectories.size(), 2u);
    double most = 0;
    for (const TrajectoryPoint& p : count.trajectories[0].getPoints()) most = std::max(most, p.y);
    EXPECT_GE(most, 2.0);
    EXPECT_LE(most, 3.0);
    // One series per instance seen, each following that instance's id.
    size_t instanceSeries = 0;
    for (const SimulationSeries& series : job->simulationSeries) {
        if (series.instance == -1) continue;
        ++instanceSeries;
        for (const Trajectory& t : series.trajectories) {
            for (const TrajectoryPoint& p : t.getPoints()) {
                EXPECT_GE(p.y, 1.0) << series.label;
                EXPECT_LE(p.y, 6.0) << series.label;
            }
        }
    }
    EXPECT_GE(instanceSeries, 4u);
}

TEST_F(DynamicInstances, SymbolicQueriesAreRefused)
{
    for (const char* query : {"E<> finished == 1", "A[] started <= 100"}) {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query);
        EXPECT_TRUE(builder->getProperties().empty()) << query;
        ASSERT_FALSE(document.getErrors().empty()) << query;
        EXPECT_EQ(document.getErrors().back().message,
                  "Dynamic templates are only supported for SMC queries");
    }
    EXPECT_TRUE(system().dynamicProcesses.empty());
}

// The variable table and the state slots, as far as queries may change
// them.
struct Layout {
    size_t statics, dynamics, clocks;
    uint64_t intSlots, dynamicIntSlots, fpSlots, dynamicFPSlots;
    bool operator==(const Layout&) const = default;
};

Layout layoutOf(const System& s)
{
    return {s.variables.size(), s.dynamicVariables.size(), s.clocks.size(),
            s.intSlots,         s.dynamicIntSlots,         s.fpSlots,
            s.dynamicFPSlots};
}

TEST_F(DynamicInstances, MitlQuantifierVariablesLiveForTheirQuery)
{
    // A first query compiles the instances that later runs take over.
    ASSERT_NE(check("Pr[<=10](<> finished >= 6)")->status, JS_ERROR);
    const Layout before = layoutOf(system());
    const size_t instances = system().dynamicProcesses.size();
    for (int k = 0; k < 2; ++k) {
        // The same bound name in both queries.
        base::ref<TestJob> job = check("Pr (<>[0,5] exists (j : Job) (j.id == 2))");
        EXPECT_NE(job->status, JS_ERROR) << checker->getQueryRun().getFeedback();
        EXPECT_NEAR(job->resultValue, 1.0, 0.06);
        EXPECT_EQ(system().dynamicProcesses.size(), instances);
        EXPECT_TRUE(layoutOf(system()) == before) << k;
        EXPECT_EQ(system().findVariable("EXISTS"), nullptr);
    }
    // The model still runs its statistical queries.
    EXPECT_NEAR(check("Pr[<=10](<> finished >= 6)")->resultValue, 1.0, 0.06);
}

// Collects the processes of every transition it receives.
class TransitionCollector : public pipeline::Sink<Successor> {
public:
    std::vector<std::vector<int32_t>> movers;
    bool put(Successor* successor) override
    {
        if (successor == nullptr) return true;
        std::vector<int32_t> processes;
        for (Transition e = successor->transition; e != nullptr && *e != nullptr; ++e)
            processes.push_back((*e)->process()->id);
        if (!processes.empty()) movers.push_back(processes);
        return true;
    }
};

TEST_F(DynamicInstances, InstancesInASymbolicStateAreRefused)
{
    // Instances compiled by a query give the states slots beyond the
    // static processes, which a client may fill; the symbolic transition
    // filter sizes its buffers by the slots a state has, and the instances'
    // clock guards fail cleanly on the zone.
    ASSERT_NE(check("Pr[<=10](<> finished >= 6)")->status, JS_ERROR);
    ASSERT_GE(system().dynamicProcesses.size(), 2u);
    using StateFilter = pipeline::Filter<SymbolicState, Successor>;
    pipeline::ConnectableCollection members;
    auto* transition = checker->getFilterConfiguration().optional<StateFilter>("transition-filter");
    ASSERT_NE(transition, nullptr);
    members.add(transition);
    auto* sink = new TransitionCollector();
    members.add(sink);
    transition->setSink(sink);
    members.setProperty(pipeline::keys::SYSTEM(&system()));
    members.init();
    SymbolicState* state = system().newSymbolicState();
    ASSERT_EQ(state->getLocationCount(), 1 + system().dynamicProcesses.size());
    state->setLocation(0, system().processes[0]->initial);
    for (const ProcessRef& p : system().dynamicProcesses)
        state->setLocation(static_cast<uint32_t>(p->id), p->initial);
    state->federation.setInit();
    // The instances' clocks have no place in the zone: their guards are
    // refused instead of read past it.
    try {
        transition->put(state);
        ADD_FAILURE() << "a guard over an instance clock was tested on a zone";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Dynamic processes are supported only in SMC");
        // Refused while scanning; the state went back with the filter's
        // element.
    }
    members.cleanup();
}

} // namespace
