// Instances of dynamic templates: compiled by the first spawn in a state,
// reused after an exit, taken over by another state instead of compiled
// again, refused on a symbolic state before anything changes; the counts,
// quantifiers and sums over the living instances; spawn arguments out of
// their parameter's range, which leave no instance behind.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "model/concrete_state.h"
#include "model/location.h"
#include "model/symbolic_state.h"
#include "modellib/records.h"
#include "system_fixture.h"

namespace {

using namespace testing_system;

// Main spawns a Worker with the next number on edge 0; its edges 1 to 4
// read the instances (the count is a sum: numOf belongs to queries). A worker counts its parameter into k and exits.
const std::string workers =
    model("dynamic Worker(int id);\nint n = 1; int total; int count;",
          templ("Worker", "int id", "int k = 3; bool seen; clock y;",
                location("W", "y <= 2") + location("Done") + location("Gone"), "W",
                edge({"W", "Done", "y >= 1", "", "k = k + id, seen = true"}) +
                    edge({"Done", "Gone", "", "", "exit()"})) +
              templ("Main", "", "", location("A"), "A",
                    edge({"A", "A", "n < 9", "", "spawn Worker(n), n = n + 1"}) +
                        edge({"A", "A", "exists(w : Worker) (w.id == 2)"}) +
                        edge({"A", "A", "forall(w : Worker) (w.k == 3)"}) +
                        edge({"A", "A", "", "", "total = sum(w : Worker) (w.id)"}) +
                        edge({"A", "A", "", "", "count = sum(w : Worker) 1"})),
          "system Main;");

class DynamicFixture : public SystemFixture {
protected:
    System* system = nullptr;

    void SetUp() override
    {
        load(workers);
        system = compile();
        ASSERT_NE(system, nullptr);
    }

    Edge& mainEdge(size_t i) { return *process(0)->edges.at(i); }
    Variable& global(const std::string& name) { return *variable(name); }

    std::unique_ptr<ConcreteState> initial()
    {
        return std::unique_ptr<ConcreteState>(system->getInitialConcreteState());
    }
    void spawn(ConcreteState& s) { mainEdge(0).evaluateUpdate(&s); }
    int32_t run(ConcreteState& s, size_t edge)
    {
        mainEdge(edge).evaluateUpdate(&s);
        return edge == 3 ? global("total").getValue(&s) : global("count").getValue(&s);
    }
    bool holds(ConcreteState& s, size_t edge)
    {
        return mainEdge(edge).evaluateDiscreteGuardCode(&s) != 0;
    }

    // The running worker with that process number takes its edge k.
    void take(ConcreteState& s, int32_t number, size_t k)
    {
        Process* p = system->getProcess(number);
        ASSERT_NE(p, nullptr);
        Edge& e = *p->edges.at(k);
        ASSERT_EQ(s.getLocation(static_cast<uint32_t>(number)), e.source());
        s.setLocation(static_cast<uint32_t>(number), e.target());
        e.evaluateUpdate(&s);
    }
    const TemplateInstances& pool(ConcreteState& s) { return s.getInstances()->at(0); }
};

TEST_F(DynamicFixture, SpawnsCompileOnceAndReuseAfterExit)
{
    std::unique_ptr<ConcreteState> s = initial();
    ASSERT_NE(s->getInstances(), nullptr);
    EXPECT_TRUE(system->dynamicProcesses.empty());

    spawn(*s);
    spawn(*s);
    ASSERT_EQ(system->dynamicProcesses.size(), 2u);
    EXPECT_EQ(pool(*s).liveCount, 2);
    const int32_t first = pool(*s).ids[0];
    const int32_t second = pool(*s).ids[1];
    EXPECT_EQ(first, 1); // after the one static process
    Process* p = system->getProcess(first);
    EXPECT_EQ(p->name, "Worker(1)");
    EXPECT_EQ(p->priority, -1);
    EXPECT_EQ(s->getLocation(static_cast<uint32_t>(first)), p->initial);
    EXPECT_EQ(s->getLocation(static_cast<uint32_t>(second))->name, "W");

    // Each instance has its own cells, started from its argument.
    EXPECT_EQ(run(*s, 3), 1 + 2);
    take(*s, second, 0);
    EXPECT_TRUE(holds(*s, 1));  // an instance with id 2 exists
    EXPECT_FALSE(holds(*s, 2)); // its k became 3 + 2
    EXPECT_EQ(run(*s, 4), 2);

    // The second exits; the next spawn takes its compiled instance and
    // starts it afresh: k, seen and y at their initial values.
    s->getClockValues().at(*system, static_cast<uint32_t>(system->clocks.size() + 1)) = 1.5;
    take(*s, second, 1);
    EXPECT_EQ(s->getLocation(static_cast<uint32_t>(second)), nullptr);
    EXPECT_EQ(run(*s, 4), 1);
    EXPECT_EQ(run(*s, 3), 1);
    spawn(*s);
    EXPECT_EQ(system->dynamicProcesses.size(), 2u);
    EXPECT_EQ(pool(*s).ids, (std::vector<int32_t>{first, second}));
    EXPECT_EQ(run(*s, 3), 1 + 3);
    EXPECT_TRUE(holds(*s, 2)); // every k is 3 again
    Process* again = system->getProcess(second);
    for (const base::ref<Variable>& v : again->localVariables) {
        if (v->getName() == "Worker(2).seen") {
            EXPECT_EQ(v->getValue(s.get()), 0);
        }
    }
    ASSERT_EQ(again->clockVariables.size(), 1u);
    EXPECT_EQ(again->clockVariables.front()->getFPValue(s.get()), 0.0);
}

TEST_F(DynamicFixture, AnotherStateTakesOverCompiledInstances)
{
    {
        std::unique_ptr<ConcreteState> s = initial();
        spawn(*s);
        spawn(*s);
    }
    ASSERT_EQ(system->dynamicProcesses.size(), 2u);
    // A state made afresh for another run spawns as often without
    // compiling more: repeated runs share the instances compiled so far.
    for (int run = 0; run < 3; ++run) {
        std::unique_ptr<ConcreteState> s = initial();
        s->resetDynamicProcesses();
        spawn(*s);
        spawn(*s);
        spawn(*s);
        EXPECT_EQ(pool(*s).liveCount, 3);
        EXPECT_EQ(this->run(*s, 3), 1 + 2 + 3) << run;
    }
    EXPECT_EQ(system->dynamicProcesses.size(), 3u);
}

TEST_F(DynamicFixture, NoInstanceMeansEmptyQuantifiers)
{
    std::unique_ptr<ConcreteState> s = initial();
    EXPECT_FALSE(holds(*s, 1)); // exists
    EXPECT_TRUE(holds(*s, 2));  // forall
    EXPECT_EQ(run(*s, 3), 0);   // sum
    EXPECT_EQ(run(*s, 4), 0);   // numOf
}

TEST_F(DynamicFixture, SymbolicStatesAreRefusedBeforeAnythingChanges)
{
    const VORN::expression_t update =
        document.getProcesses().front().templateRecord->edges.front().assignment;
    const VORN::srcspan_t at = update[0].getPosition();
    SymbolicState* s = system->getInitialState();
    const size_t variables = system->variableCount();
    try {
        mainEdge(0).evaluateUpdate(s);
        ADD_FAILURE() << "spawned on a symbolic state";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Can not get concrete or process state for SMC");
        EXPECT_EQ(e.getStart(), at.start);
        EXPECT_EQ(e.getEnd(), at.end);
    }
    s->release();
    EXPECT_EQ(system->variableCount(), variables);
    EXPECT_TRUE(system->dynamicProcesses.empty());
}


// Main spawns a Worker with the value of n as both arguments; a worker
// exits on its one edge. The id must lie in 0..5.
const std::string rangedWorkers =
    model("dynamic Worker(int[0,5] id, bool on);\nint n = 1; int total;",
          templ("Worker", "int[0,5] id, bool on", "", location("W"), "W",
                edge({"W", "W", "", "", "exit()"})) +
              templ("Main", "", "", location("A"), "A",
                    edge({"A", "A", "", "", "spawn Worker(n, n)"}) +
                        edge({"A", "A", "", "", "total = sum(w : Worker) (w.id * 10 + w.on)"})),
          "system Main;");

class SpawnArguments : public SystemFixture {
protected:
    System* system = nullptr;
    std::unique_ptr<ConcreteState> s;

    void SetUp() override
    {
        load(rangedWorkers);
        system = compile();
        ASSERT_NE(system, nullptr);
        s.reset(system->getInitialConcreteState());
    }

    // Spawns with n = value; the message of the compile error, or "".
    std::string spawnWith(int32_t value)
    {
        EXPECT_TRUE(variable("n")->setValue(s.get(), value));
        try {
            process(0)->edges.at(0)->evaluateUpdate(s.get());
        } catch (const CompileError& e) {
            return e.what();
        }
        return "";
    }
    int32_t total()
    {
        process(0)->edges.at(1)->evaluateUpdate(s.get());
        return variable("total")->getValue(s.get());
    }
    const TemplateInstances& pool() { return s->getInstances()->at(0); }
};

TEST_F(SpawnArguments, FailedFirstSpawnLeavesNoInstanceBehind)
{
    // The sum's variable is a dynamic cell of its own.
    const size_t cells = system->dynamicVariables.size();
    const uint64_t slots = system->dynamicIntSlots;
    EXPECT_EQ(spawnWith(9), "$Initial_value_out_of_range");
    EXPECT_TRUE(system->dynamicProcesses.empty());
    EXPECT_EQ(system->dynamicVariables.size(), cells);
    EXPECT_EQ(system->dynamicIntSlots, slots);
    EXPECT_EQ(pool().liveCount, 0);
    EXPECT_TRUE(pool().processes.empty());
    // Again, and then a spawn that fits: it is the first instance, with
    // the first dynamic slot.
    EXPECT_EQ(spawnWith(-1), "$Initial_value_out_of_range");
    EXPECT_EQ(spawnWith(4), "");
    ASSERT_EQ(system->dynamicProcesses.size(), 1u);
    EXPECT_EQ(pool().ids, (std::vector<int32_t>{1}));
    EXPECT_EQ(total(), 41);
}

TEST_F(SpawnArguments, ReusedInstanceChecksItsArgumentsAsACompiledOneDoes)
{
    EXPECT_EQ(spawnWith(2), "");
    ASSERT_EQ(system->dynamicProcesses.size(), 1u);
    Process* worker = system->dynamicProcesses.front().get();
    Edge& exit = *worker->edges.at(0);
    exit.evaluateUpdate(s.get());
    ASSERT_EQ(pool().liveCount, 0);
    ASSERT_EQ(s->getLocation(static_cast<uint32_t>(worker->id)), nullptr);

    // The compiled instance is free, but 7 is no id: refused before the
    // pool or the state change, not started with the id of its last run.
    EXPECT_EQ(spawnWith(7), "$Initial_value_out_of_range");
    EXPECT_EQ(pool().liveCount, 0);
    EXPECT_TRUE(pool().ids.empty());
    EXPECT_EQ(s->getLocation(static_cast<uint32_t>(worker->id)), nullptr);
    EXPECT_EQ(total(), 0);
    // A boolean parameter takes any non-zero value as true.
    EXPECT_EQ(spawnWith(5), "");
    EXPECT_EQ(system->dynamicProcesses.size(), 1u);
    EXPECT_EQ(total(), 51);
}

} // namespace
