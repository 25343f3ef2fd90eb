// A program over the executable model's System: its variable table, its
// concrete-mode flag and the reference the program keeps.

#include <gtest/gtest.h>

#include "compiler/program_expression.h"
#include "fixture.h"
#include "model/system.h"

using namespace testing_bc;

namespace {

class SystemProgramTest : public ::testing::Test {
protected:
    SystemRef system{new System()};
    Variable* a = system->addStateVariable("a", 0, 10, 0, false);
    Variable* five = system->addConstant(5, false);
    base::ref<Program> program{new Program(system.get())};
};

TEST_F(SystemProgramTest, CellsAreTheVariablesOfTheSystem)
{
    EXPECT_EQ(program->getSystem(), system.get());
    EXPECT_EQ(program->getVariable(static_cast<int32_t>(a->id)), a);

    // Cells added after the program was made, static and dynamic, are found.
    Variable* b = system->addStateVariable("b", 0, 10, 0, false);
    Variable* d = system->addStateVariable("d", -5, 5, 0, true);
    ASSERT_GE(d->id, system->variables.size());
    EXPECT_EQ(program->getVariable(static_cast<int32_t>(b->id)), b);
    EXPECT_EQ(program->getVariable(static_cast<int32_t>(d->id)), d);
    EXPECT_EQ(program->getVariable(static_cast<int32_t>(system->variableCount())), nullptr);

    TestState state(4, 0, true, system.get());
    auto slot = [](Variable* v) { return static_cast<StateVariable*>(v)->getIndex(); };
    state.getIntValues()[slot(a)] = 3;
    state.getIntValues()[slot(b)] = 4;
    state.getIntValues()[slot(d)] = -2;
    int32_t start = emitAll(*program, {{Opcode::lid, static_cast<int32_t>(a->id)},
                                       {Opcode::lid, static_cast<int32_t>(b->id)},
                                       {Opcode::plus},
                                       {Opcode::lid, static_cast<int32_t>(d->id)},
                                       {Opcode::mult},
                                       {Opcode::halt}});
    EXPECT_EQ(runTop(*program, &state, start), -14);

    start = emitAll(*program, {{Opcode::storeI, static_cast<int32_t>(d->id), 6}, {Opcode::halt}});
    EXPECT_EQ(evaluationError([&] { program->execute(&state, start); }),
              "Assignment of value '6' to variable 'd' is out of range");
}

TEST_F(SystemProgramTest, ConstantsFoldAndReadsAreTheVariables)
{
    if (Program::optimiserDisabled()) GTEST_SKIP() << "KELMIR_DISABLE_OPTIMISER is set";
    int32_t start = emitAll(*program, {{Opcode::lid, static_cast<int32_t>(five->id)}}, false);
    EXPECT_EQ(listing(*program, start), "push 5");
    program->emit(Program::noPosition, Opcode::halt);
    base::ref<Expression> constant(program->makeExpression(start, {}, {}));
    EXPECT_EQ(dynamic_cast<Constant*>(constant.get())->getValue(), 5);

    start = emitAll(*program, {{Opcode::lid, static_cast<int32_t>(a->id)}, {Opcode::halt}});
    base::ref<Expression> read(program->makeExpression(start, {}, {}));
    EXPECT_EQ(read.get(), a);
}

// The System owns the compiled expressions that own the program: a counted
// link back would make a cycle that keeps every compiled model alive.
TEST_F(SystemProgramTest, TheProgramDoesNotKeepTheSystemAlive)
{
    int32_t count = system->getRefCount();
    base::ref<Program> another(new Program(system.get()));
    EXPECT_EQ(system->getRefCount(), count);
    EXPECT_EQ(another->getSystem(), system.get());
}

class CountingSpawner : public ProcessSpawner {
public:
    int32_t parameterCount(int32_t) override { return 1; }
    int32_t spawnDynamicProcess(int32_t, const std::vector<int32_t>& arguments, PublicState*,
                                Program::Position) override
    {
        last = arguments;
        return 1;
    }
    std::vector<int32_t> last;
};

// Spawning is for concrete states, or for any state while the System is in
// the concrete mode of the server's concrete simulation.
TEST_F(SystemProgramTest, SpawnFollowsTheConcreteModeOfTheSystem)
{
    CountingSpawner spawner;
    program->setCompiler(&spawner);
    int32_t start = emitAll(
        *program, {{Opcode::push, 8}, {Opcode::push, 0}, {Opcode::opSpawn}, {Opcode::halt}});
    TestState symbolic(2, 0, false, system.get());
    system->mode = 0;
    EXPECT_EQ(evaluationError([&] { program->execute(&symbolic, start); }),
              "Spawn is supported only in SMC");
    EXPECT_TRUE(spawner.last.empty());
    system->mode = 1;
    EXPECT_EQ(runTop(*program, &symbolic, start), 1);
    EXPECT_EQ(spawner.last, std::vector<int32_t>{8});

    // A state without a System is judged by the program's System.
    TestState detached(2, 0, false);
    system->mode = 0;
    EXPECT_EQ(evaluationError([&] { program->execute(&detached, start); }),
              "Spawn is supported only in SMC");
}

} // namespace
