// A recorded run whose updates draw random numbers replays to the very
// states the run went through: step by step through the delay and
// transition steps, and as the witness of a probability query.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/random.h"
#include "concrete_fixture.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "verifier/core/keys.h"
#include "smc/delay_step.h"
#include "smc/run_recording.h"
#include "smc/smc_runner.h"
#include "smc/transition_step.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"
#include "verifier/traces/concrete_run.h"

#include "query_support.h"

using namespace smcfixture;
namespace keys = pipeline::keys;

namespace {

// From A, P draws k in 0..3 and d in [0, 1) and keeps x at a value in
// [1, 2); B is left at some time after x >= k + 2, so the drawn k decides the
// timing; in C, x runs at rate 5 and C is left exactly at x == 13, where
// x + 5 * ((13 - x) / 5) need not be 13 in floating point.
std::string randomModel()
{
    return modelXml(
        "int k = 0; int n = 0; double d = 0.0;",
        templateXml(
            "P", "clock x;",
            {{"A", "x <= 2", "", ""}, {"B", "x <= 6", "", ""}, {"C", "x <= 13 && x' == 5", "", ""}},
            "A",
            {{"A", "B", "x >= 1", "", "k = fint(random(4)), d = random(1.0)", ""},
             {"B", "C", "x >= k + 2", "", "n = n + 1", ""},
             {"C", "A", "x >= 13", "", "x = 0", ""}}),
        "system P;");
}

// Every part of a concrete state the replay recomputes, compared exactly.
void expectSameState(const ConcreteState& replayed, const ConcreteState& run,
                     const std::string& where)
{
    ASSERT_EQ(replayed.getLocationCount(), run.getLocationCount()) << where;
    for (uint32_t p = 0; p < run.getLocationCount(); ++p)
        EXPECT_EQ(replayed.getLocation(p), run.getLocation(p)) << where << " process " << p;
    EXPECT_EQ(replayed.getIntValues(), run.getIntValues()) << where;
    EXPECT_EQ(replayed.getMetaValues(), run.getMetaValues()) << where;
    EXPECT_EQ(replayed.getFPValues(), run.getFPValues()) << where;
    EXPECT_EQ(replayed.getClockValues().values, run.getClockValues().values) << where;
}

// Keeps a copy of every state the replay reports.
class StateCollector : public ConcreteTraceSerializer {
public:
    std::vector<std::unique_ptr<ConcreteState>> states;
    std::ostream& writeState(std::ostream& os, const ConcreteState& state) override
    {
        states.push_back(std::make_unique<ConcreteState>(state));
        return os;
    }
    std::ostream& writeDelay(std::ostream& os, double) override { return os; }
    std::ostream& writeTransition(std::ostream& os, Transition) override { return os; }
};

// The delay and transition steps with a tap between them and after them that
// keep a copy of the state after every recorded delay and every transition.
struct RecordedChain {
    struct Tap : pipeline::Filter<ConcreteSuccessor, ConcreteSuccessor> {
        std::vector<std::unique_ptr<ConcreteState>>* states = nullptr;
        pipeline::Sink<ConcreteSuccessor>* next = nullptr;
        bool put(ConcreteSuccessor* s) override
        {
            // An immediate move lets no time pass and records no delay.
            if (!s->immediate) states->push_back(std::make_unique<ConcreteState>(*s->state));
            return next->put(s);
        }
        void setSink(pipeline::Sink<ConcreteSuccessor>* s) override { next = s; }
    };
    struct Final : pipeline::Sink<ConcreteState> {
        std::vector<std::unique_ptr<ConcreteState>>* states = nullptr;
        bool put(ConcreteState* s) override
        {
            states->push_back(std::make_unique<ConcreteState>(*s));
            return true;
        }
    };

    ConcreteDelay delay{false};
    ConcreteTrans trans;
    Tap tap;
    Final final;
    std::string feedback;
    bool aborted = false;
    bool deadEnd = false;
    int64_t steps = 0;
    std::vector<std::unique_ptr<ConcreteState>> states;

    explicit RecordedChain(System* system)
    {
        for (pipeline::Connectable* c : {static_cast<pipeline::Connectable*>(&delay),
                                         static_cast<pipeline::Connectable*>(&trans)}) {
            c->setProperty(keys::SYSTEM(system));
            c->setProperty(keys::FEEDBACK(&feedback));
        }
        delay.aborted = trans.aborted = &aborted;
        delay.setDeadEndFlag(&deadEnd);
        trans.setStepCount(&steps);
        trans.setDelayCache(&delay.getCacheValid());
        tap.states = &states;
        final.states = &states;
        tap.setSink(&trans);
        delay.setSink(&tap);
        trans.setSink(&final);
        delay.init();
        trans.init();
    }
};

TEST(RandomUpdateReplay, StepByStepReplayMeetsEveryStateOfTheRun)
{
    base::RandomGenerator::setSeedBase(2026);
    Compiled model(randomModel());
    auto initial = model.initial();
    // The draws have 32 bits, too few to make floating point round much; in
    // C with x = 2.929 the delay (13 - x) / 5 takes x to 12.999999999999998,
    // which both the run and the replay must take for 13.
    auto inC = model.initial();
    const Process* p = model->findProcess("P");
    for (Location* location : p->locations)
        if (location->name == "C") inC->setLocation(0, location);
    inC->getClockValues().values.at(model.clock("P.x")) = 2.929;
    RecordedChain chain(model.system.get());
    for (int round = 0; round < 20; ++round) {
        const ConcreteState& start = round % 2 == 0 ? *initial : *inC;
        ConcreteRun run(start);
        ConcreteState s(start);
        chain.states.clear();
        chain.states.push_back(std::make_unique<ConcreteState>(s));
        chain.delay.setRunLog(&run);
        chain.trans.setRunLog(&run);
        chain.delay.clearDelayCache();
        for (int step = 0; step < 60 && !chain.aborted && !chain.deadEnd; ++step)
            chain.delay.put(&s);
        ASSERT_FALSE(chain.aborted) << chain.feedback;
        EXPECT_EQ(run.countTransitions(), 60);
        if (&start == inC.get()) {
            EXPECT_EQ(chain.states.at(1)->getClockValues().values.at(model.clock("P.x")), 13.0);
        }

        StateCollector replay;
        std::ostringstream out;
        printConcreteRun(run, out, replay);
        ASSERT_EQ(replay.states.size(), chain.states.size()) << "round " << round;
        for (size_t i = 0; i < chain.states.size(); ++i)
            expectSameState(*replay.states[i], *chain.states[i],
                            "round " + std::to_string(round) + " state " + std::to_string(i));
        expectSameState(*replay.states.back(), s, "end of round " + std::to_string(round));
    }
}

TEST(RandomUpdateReplay, ValuesAreKeptForUpdatesThatMayDraw)
{
    // P's one edge from A to B with the update; the declarations come
    // first. Values kept for an update that cannot draw only cost memory,
    // but every 10^6-step witness would pay it.
    struct Case {
        const char* declarations;
        const char* update;
        bool draws;
    };
    const Case cases[] = {
        {"int k;", "k = fint(random(4))", true},
        {"double d;", "d = random_normal(0.0, 1.0)", true},
        {"int k; int roll() { return fint(random(6)); }", "k = roll()", true},
        {"int k; double d;", "k = k + 1, d = random(1.0)", true},
        {"int k;", "k = k + 1", false},
        {"int k; int inc(int v) { return v + 1; }", "k = inc(k)", false},
        // Elsewhere in the model a draw, but not in this update.
        {"int k; double roll() { return random(1.0); }", "k = 2", false},
        {"int k;", "", false},
    };
    for (const Case& c : cases) {
        Compiled model(
            modelXml(c.declarations,
                     templateXml("P", "clock x;", {{"A", "", "1", ""}, {"B", "", "", ""}}, "A",
                                 {{"A", "B", "", "", c.update, ""}}),
                     "system P;"));
        ASSERT_EQ(model->processes.size(), 1u) << c.update;
        const Edge* edge = model->processes[0]->edges.at(0).get();
        const Edge* transition[] = {edge, nullptr};
        RandomDrawIndex index;
        EXPECT_EQ(index.mayDraw(*model.system, transition), c.draws) << c.update;
        // The answer is kept and given again.
        EXPECT_EQ(index.mayDraw(*model.system, transition), c.draws) << c.update;
    }
}

TEST(RandomUpdateReplay, WitnessOfAProbabilityQueryReplaysToItsFinalState)
{
    InstalledStatisticalRunner::install(std::make_unique<SmcRunner>());
    auto document = std::make_unique<VORN::TimedAutomataSystem>();
    ASSERT_EQ(VORN::loadXmlModelText(randomModel().c_str(), *document, true), 0);
    for (int traceKind : {1, 2}) {
        OptionRecord options;
        options.alpha = 0.05;
        options.epsilon = 0.05;
        options.deltaTime = 0.01;
        options.traceKind = static_cast<TraceKind>(traceKind);
        base::ref<ModelChecker> checker(new ModelChecker(document.get(), options));
        checker->checkSystem();
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse("Pr[<=100](<> n >= 5)");
        ASSERT_EQ(builder->getProperties().size(), 1u);
        base::ref<TestJob> job(new TestJob(builder->getProperties().at(0)));
        checker->check(*job);
        ASSERT_TRUE(job->concreteTrace) << "trace " << traceKind;
        const ConcreteRun& witness = *job->concreteTrace;
        ASSERT_NE(witness.getFinalState(), nullptr);
        EXPECT_GE(witness.countTransitions(), 14);

        // The server replays with "#time" in the System, as during the run.
        System* system = checker->getSystem().get();
        system->addTimeClock();
        StateCollector replay;
        std::ostringstream out;
        printConcreteRun(witness, out, replay);
        system->removeTimeClock();
        expectSameState(*replay.states.back(), *witness.getFinalState(),
                        "trace " + std::to_string(traceKind));
    }
    InstalledStatisticalRunner::install(nullptr);
}

} // namespace
