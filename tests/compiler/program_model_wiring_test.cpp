// The bytecode machine on the executable model's states: the instructions of
// dynamic processes on a concrete state's instance table, and the state id
// that evaluation errors carry from a symbolic state.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compiler/program_expression.h"
#include "fixture.h"
#include "model/concrete_state.h"
#include "model/symbolic_state.h"
#include "model/system.h"

using namespace testing_bc;

namespace {

// A static process S and the instances P, Q and R of dynamic template 0,
// each with one location; the clock x and the integer a (0 initially).
class DynamicModel : public ::testing::Test {
protected:
    SystemRef system{new System()};
    Variable* a;
    Process* s;
    std::vector<Process*> instances;
    base::ref<Program> program{new Program(system.get())};
    std::unique_ptr<ConcreteState> concrete;

    DynamicModel()
    {
        system->reserveLocations(4);
        system->addClock("t(0)", false, 0.0);
        system->addClock("x", false, 0.0);
        a = system->addStateVariable("a", -100, 100, 0, false);
        s = addProcess("S", false);
        system->dynamicTemplates.push_back(nullptr);
        system->dynamicTemplateExpressions.resize(1);
        for (const char* name : {"P", "Q", "R"}) instances.push_back(addProcess(name, true));
        concrete.reset(system->getInitialConcreteState());
    }

    // The compiled accesses hold the program, which holds the System, which
    // holds the processes: the cycle is cut here.
    ~DynamicModel() override
    {
        for (Process* process : instances) process->accessExpressions.clear();
    }

    Process* addProcess(const std::string& name, bool dynamic)
    {
        ProcessRef process(new Process(1, name));
        const auto number =
            static_cast<int32_t>(system->processes.size() + system->dynamicProcesses.size());
        process->setLocation(0, system->addLocation(number, 0, name + ".L", false, false, dynamic));
        process->initial = process->locations[0];
        system->addProcess(process, dynamic);
        return process.get();
    }

    int32_t run(PublicState* state, std::initializer_list<Ins> code)
    {
        return runTop(*program, state, emitAll(*program, code));
    }
};

TEST_F(DynamicModel, NumOfAndProcessIndexReadTheRunningInstances)
{
    struct Case {
        int32_t index;
        int32_t expected;
    };
    auto indexes = [&](ConcreteState* state) {
        std::vector<int32_t> found;
        for (int32_t i : {-1, 0, 1, 2, 3}) {
            found.push_back(run(state, {{Opcode::push, i},
                                        {Opcode::push, 0},
                                        {Opcode::opDynProcessIndex},
                                        {Opcode::halt}}));
        }
        return found;
    };
    const int32_t p = instances[0]->id, q = instances[1]->id, r = instances[2]->id;
    EXPECT_EQ(run(concrete.get(), {{Opcode::push, 0}, {Opcode::opNumOf}, {Opcode::halt}}), 3);
    EXPECT_EQ(indexes(concrete.get()), (std::vector<int32_t>{-1, p, q, r, -1}));

    // Exit leaves 0, and the last running instance takes the exited one's
    // place.
    EXPECT_EQ(run(concrete.get(), {{Opcode::push, p}, {Opcode::opExit}, {Opcode::halt}}), 0);
    EXPECT_EQ(concrete->getLocation(static_cast<uint32_t>(p)), nullptr);
    EXPECT_EQ(run(concrete.get(), {{Opcode::push, 0}, {Opcode::opNumOf}, {Opcode::halt}}), 2);
    EXPECT_EQ(indexes(concrete.get()), (std::vector<int32_t>{-1, r, q, -1, -1}));

    // A state that keeps no instance table runs no instance.
    ConcreteState bare(system.get());
    EXPECT_EQ(run(&bare, {{Opcode::push, 0}, {Opcode::opNumOf}, {Opcode::halt}}), 0);
    EXPECT_EQ(indexes(&bare), (std::vector<int32_t>(5, -1)));

    // Template numbers come from the compiler; one the model lacks is a bug.
    EXPECT_THROW(run(concrete.get(), {{Opcode::push, 1}, {Opcode::opNumOf}, {Opcode::halt}}), Bug);
    EXPECT_THROW(run(&bare, {{Opcode::push, -1}, {Opcode::opNumOf}, {Opcode::halt}}), Bug);
}

TEST_F(DynamicModel, ExitOfAProcessThatIsNotRunningIsAnEvaluationError)
{
    const int32_t p = instances[0]->id;
    run(concrete.get(), {{Opcode::push, p}, {Opcode::opExit}, {Opcode::halt}});
    ConcreteState bare(system.get());
    struct Case {
        ConcreteState* state;
        int32_t process;
    } cases[] = {
        {concrete.get(), p},                                // exited already
        {concrete.get(), s->id},                            // a static process
        {concrete.get(), 42},                               // no process
        {concrete.get(), -1},    {&bare, instances[1]->id}, // no instance table
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evaluationError([&] {
                      run(c.state, {{Opcode::push, c.process}, {Opcode::opExit}, {Opcode::halt}});
                  }),
                  "Exit of process " + std::to_string(c.process) +
                      ", which is not a running dynamic instance")
            << c.process;
    }
    EXPECT_EQ(run(concrete.get(), {{Opcode::push, 0}, {Opcode::opNumOf}, {Opcode::halt}}), 2);
}

TEST_F(DynamicModel, DynamicEvalEvaluatesTheProcessAccessNested)
{
    // Access 1 of each instance is code of the same program (its number
    // plus 100), so it runs nested inside the evaluation that asks for it.
    for (Process* process : instances) {
        process->accessExpressions.push_back(ExpressionRef(new Constant(process->id)));
        int32_t start = emitAll(
            *program,
            {{Opcode::push, 100}, {Opcode::push, process->id}, {Opcode::plus}, {Opcode::halt}});
        process->accessExpressions.push_back(
            ExpressionRef(new ProgramExpression(program.get(), start, {}, {})));
    }
    const int32_t q = instances[1]->id;
    EXPECT_EQ(run(concrete.get(),
                  {{Opcode::push, 0}, {Opcode::push, q}, {Opcode::opDynamicEval}, {Opcode::halt}}),
              q);
    // [7, 1, q] → [7, q + 100] → 7 + q + 100: the outer stack survives.
    EXPECT_EQ(run(concrete.get(), {{Opcode::push, 7},
                                   {Opcode::push, 1},
                                   {Opcode::push, q},
                                   {Opcode::opDynamicEval},
                                   {Opcode::plus},
                                   {Opcode::halt}}),
              7 + q + 100);

    // A process number the model does not have is the model's error; an
    // access the compiler did not compile is a bug.
    for (int32_t process : {-1, 99}) {
        EXPECT_EQ(evaluationError([&] {
                      run(concrete.get(), {{Opcode::push, 0},
                                           {Opcode::push, process},
                                           {Opcode::opDynamicEval},
                                           {Opcode::halt}});
                  }),
                  "Process number " + std::to_string(process) + " is out of range");
    }
    EXPECT_THROW(
        run(concrete.get(),
            {{Opcode::push, 2}, {Opcode::push, q}, {Opcode::opDynamicEval}, {Opcode::halt}}),
        Bug);
    EXPECT_THROW(
        run(concrete.get(),
            {{Opcode::push, 0}, {Opcode::push, s->id}, {Opcode::opDynamicEval}, {Opcode::halt}}),
        Bug);
}

// Evaluation errors name the symbolic state they failed on by its id; other
// states give -1.
TEST_F(DynamicModel, EvaluationErrorsCarryTheSymbolicStateId)
{
    const Program::Position at(30, 37);
    auto expressionOf = [&](std::initializer_list<Ins> code) {
        return base::ref<Expression>(
            new ProgramExpression(program.get(), emitAll(*program, code, true, at), {}, {}));
    };
    auto division = expressionOf({{Opcode::push, 1},
                                  {Opcode::lid, static_cast<int32_t>(a->id)},
                                  {Opcode::div},
                                  {Opcode::halt}});
    auto numOf = expressionOf({{Opcode::push, 0}, {Opcode::opNumOf}, {Opcode::halt}});

    SymbolicState* symbolic = system->newSymbolicState();
    std::fill(symbolic->getIntValues().begin(), symbolic->getIntValues().end(), 0);
    symbolic->stateId = 12;
    SymbolicState* unnamed = system->newSymbolicState();
    std::fill(unnamed->getIntValues().begin(), unnamed->getIntValues().end(), 0);
    unnamed->stateId = -1;
    CCSymbolicState cc(*concrete);
    cc.stateId = 5;

    struct Case {
        Expression* expression;
        PublicState* state;
        const char* message;
        int32_t stateId;
    } cases[] = {
        {division.get(), symbolic, "Division by zero", 12},
        {numOf.get(), symbolic, "NumOf is supported only in SMC", 12},
        {division.get(), unnamed, "Division by zero", -1},
        {division.get(), &cc, "Division by zero", 5},
        {division.get(), concrete.get(), "Division by zero", -1},
    };
    for (const Case& c : cases) {
        try {
            c.expression->evaluate(c.state);
            ADD_FAILURE() << c.message << " was not raised";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.getStateId(), c.stateId) << c.message;
            EXPECT_EQ(e.getStart(), at.start);
            EXPECT_EQ(e.getEnd(), at.end);
        }
    }
    symbolic->release();
    unnamed->release();
}

} // namespace
