// The bytecode machine: dispatch rate on cheap instructions against a plain
// switch loop, a three-comparison guard through ProgramExpression against a
// hand-written lambda, and the emission rate with folding.

#include <benchmark/benchmark.h>

#include <climits>
#include <vector>

#include "compiler/program.h"
#include "compiler/program_expression.h"
#include "model/state.h"
#include "model/variable.h"
#include "support.h"

namespace {

// Measures the bytecode machine against hand-written code doing the same work. For dispatch, one
// instruction sequence is emitted into a Program and also laid out as plain words for switchLoop,
// and both report the same item count. For guards, emitGuard's code runs as an Expression over a
// state whose values the lambda tests directly. The last benchmark times emission alone and
// executes nothing. Each Program is built on a Model, which supplies the three cells i, j and k
// that the guard reads.
constexpr Program::Position none = Program::noPosition;

// The table holds pointers to this object's own vectors, so a Model must stay in place and outlive
// the use of its table. The benchmarks therefore declare it before the Program, which is then
// destroyed first.
struct Model {
    std::vector<base::ref<Variable>> statics;
    std::vector<base::ref<Variable>> dynamics;
    Model()
    {
        const char* names[] = {"i", "j", "k"};
        for (uint64_t slot = 0; slot < 3; ++slot) {
            auto* v = new StateVariable(0, -100, 100, names[slot], slot);
            // The id equals the position in statics, so i, j and k are cells 0, 1 and 2, the
            // numbers emitGuard pushes before loadN.
            v->id = slot;
            statics.push_back(base::ref<Variable>(v));
        }
    }
    CellTable table() const { return CellTable{&statics, &dynamics}; }
};

// ---- Dispatch -----------------------------------------------------------------

constexpr int cheapPairs = 500; // push 3, plus

// A mixed run of cheap instructions in a fixed pseudo-random order (each
// group leaves the stack as it found it), which a single dispatch branch
// predicts worse than one branch per handler.
std::vector<std::pair<Opcode, int32_t>> mixedRun()
{
    // The opening push gives the first group a value to work on, since copy, opNot and the binary
    // operations all need one on the stack.
    std::vector<std::pair<Opcode, int32_t>> run{{Opcode::push, 1}};
    uint32_t seed = 12345;
    while (run.size() < 1000) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after short periods, so the choice is
        // taken from the upper half of the seed.
        switch ((seed >> 16) % 5) {
        case 0: run.insert(run.end(), {{Opcode::push, 3}, {Opcode::plus, 0}}); break;
        case 1: run.insert(run.end(), {{Opcode::copy, 0}, {Opcode::plus, 0}}); break;
        case 2: run.insert(run.end(), {{Opcode::push, 7}, {Opcode::minus, 0}}); break;
        case 3: run.push_back({Opcode::opNot, 0}); break;
        default: run.insert(run.end(), {{Opcode::copy, 0}, {Opcode::pop, 0}}); break;
        }
    }
    // Groups add one or two instructions, so the loop ends at 1000 or 1001 and halt makes it 1001
    // or 1002. Callers count with run.size() for that reason.
    run.push_back({Opcode::halt, 0});
    return run;
}

void BM_DirectThreading(benchmark::State& st)
{
    Model model;
    base::ref<Program> program(new Program(model.table()));
    program->emit(none, Opcode::push, 1);
    for (int i = 0; i < cheapPairs; ++i) {
        program->getAddress();
        program->emit(none, Opcode::push, 3);
        program->getAddress();
        program->emit(none, Opcode::plus);
    }
    program->emit(none, Opcode::halt);
    for (auto _ : st) {
        // The run touches only the stack, so no state is passed. The result is an index into the
        // int stack, here of the value 1 + 500 * 3 = 1501.
        int32_t top = program->execute(nullptr, 0);
        benchmark::DoNotOptimize(program->getIntStack()[top]);
    }
    // Counts the first push, 500 pairs and halt, 1002 in all. The rate holds only if each of them
    // is executed as emitted, without folding.
    st.SetItemsProcessed(st.iterations() * (2 * cheapPairs + 2));
}
BENCHMARK(BM_DirectThreading);

// The same instructions through a central loop with a switch on opcode
// numbers, the textbook alternative to threading.
__attribute__((noinline)) int32_t switchLoop(const int64_t* code, int32_t* stack)
{
    const int64_t* pc = code;
    int32_t* sp = stack;
    // The top value lives in this variable and the rest in memory. The first push therefore spills
    // this 0 into stack[0], and real values start at stack[1].
    int32_t top = 0;
    for (;;) {
        switch (static_cast<Opcode>(*pc++)) {
        case Opcode::push:
            *sp++ = top;
            top = static_cast<int32_t>(*pc++);
            break;
        // The left operand comes from memory and the right one is top. Unsigned arithmetic wraps,
        // which the mixed run needs because copy, plus doubles the value again and again.
        case Opcode::plus: top = static_cast<int32_t>(uint32_t(*--sp) + uint32_t(top)); break;
        case Opcode::minus: top = static_cast<int32_t>(uint32_t(*--sp) - uint32_t(top)); break;
        case Opcode::copy: *sp++ = top; break;
        case Opcode::pop: top = *--sp; break;
        // The operand is an absolute index into code, not an offset from the jump.
        case Opcode::jmp: pc = code + *pc; break;
        case Opcode::opNot: top = top == 0; break;
        // Stores the cached top so the caller can read it by index. For push 1, push 3, plus, halt
        // this writes 4 to stack[1] and returns 1.
        case Opcode::halt: *sp = top; return static_cast<int32_t>(sp - stack);
        default: __builtin_trap();
        }
    }
}

void BM_SwitchLoop(benchmark::State& st)
{
    std::vector<int64_t> code;
    code.push_back(+Opcode::push);
    code.push_back(1);
    for (int i = 0; i < cheapPairs; ++i) {
        code.push_back(+Opcode::push);
        code.push_back(3);
        code.push_back(+Opcode::plus);
    }
    code.push_back(+Opcode::halt);
    std::vector<int32_t> stack(1024);
    for (auto _ : st) {
        int32_t top = switchLoop(code.data(), stack.data());
        benchmark::DoNotOptimize(stack[top]);
    }
    st.SetItemsProcessed(st.iterations() * (2 * cheapPairs + 2));
}
BENCHMARK(BM_SwitchLoop);

void BM_DirectThreadingMixed(benchmark::State& st)
{
    Model model;
    base::ref<Program> program(new Program(model.table()));
    auto run = mixedRun();
    for (auto [op, operand] : run) {
        program->getAddress();
        program->emit(none, op, operand);
    }
    for (auto _ : st) {
        int32_t top = program->execute(nullptr, 0);
        benchmark::DoNotOptimize(program->getIntStack()[top]);
    }
    st.SetItemsProcessed(st.iterations() * run.size());
}
BENCHMARK(BM_DirectThreadingMixed);

void BM_SwitchLoopMixed(benchmark::State& st)
{
    std::vector<int64_t> code;
    auto run = mixedRun();
    for (auto [op, operand] : run) {
        code.push_back(+op);
        // Of the opcodes in the run only push has an operand word here. A 0 appended for the
        // others would be read as the next opcode.
        if (op == Opcode::push) code.push_back(operand);
    }
    std::vector<int32_t> stack(1024);
    for (auto _ : st) {
        int32_t top = switchLoop(code.data(), stack.data());
        benchmark::DoNotOptimize(stack[top]);
    }
    st.SetItemsProcessed(st.iterations() * run.size());
}
BENCHMARK(BM_SwitchLoopMixed);

// ---- A guard ------------------------------------------------------------------

// i == 1 && j < 5 && k >= 2 as the code generator emits it: a && b is
// "a, copy, jmpz L, b, and, L:", a >= b is "a, b, lt, not", a cell read is
// "push v, loadN 1" (folded to lid v).
int32_t emitGuard(Program& p)
{
    int32_t start = p.getAddress();
    p.emit(none, Opcode::push, 0);
    p.emit(none, Opcode::loadN, 1);
    p.emit(none, Opcode::push, 1);
    p.emit(none, Opcode::eq);
    p.emit(none, Opcode::copy);
    p.emit(none, Opcode::jmpz, 0);
    // The jump target is not known yet, so the place of its operand, the last word emitted, is
    // kept for patching. It is taken from size() at once, because folding can change how many
    // words came before.
    int32_t first = p.size() - 1;
    p.emit(none, Opcode::push, 1);
    p.emit(none, Opcode::loadN, 1);
    p.emit(none, Opcode::push, 5);
    p.emit(none, Opcode::lt);
    p.emit(none, Opcode::opAnd);
    // A false first test lands on the copy below with its 0 still on the stack. The second jmpz
    // then sees that 0 and skips the k test too, so i == 0 takes two jumps to reach halt.
    p.setOperand(first, p.getAddress());
    p.emit(none, Opcode::copy);
    p.emit(none, Opcode::jmpz, 0);
    int32_t second = p.size() - 1;
    p.emit(none, Opcode::push, 2);
    p.emit(none, Opcode::loadN, 1);
    p.emit(none, Opcode::push, 2);
    p.emit(none, Opcode::lt);
    // There is no direct k >= 2 here: for k = 2, lt gives 0 and opNot turns it into 1.
    p.emit(none, Opcode::opNot);
    p.emit(none, Opcode::opAnd);
    p.setOperand(second, p.getAddress());
    p.emit(none, Opcode::halt);
    return start;
}

void BM_GuardProgramExpression(benchmark::State& st)
{
    Model model;
    base::ref<Program> program(new Program(model.table()));
    int32_t start = emitGuard(*program);
    base::ref<Expression> guard(program->makeExpression(start, {}, {}));
    bench::NoClockState state(nullptr, 0, 0, 3, 0, 0);
    bool shortCircuit = st.range(0) != 0;
    // With argument 0 the values 1, 3, 2 pass all three comparisons, the longest path. With
    // argument 1, i is 0 and the first comparison already decides.
    state.getIntValues() = {shortCircuit ? 0 : 1, 3, 2};
    Expression* e = guard.get();
    for (auto _ : st) benchmark::DoNotOptimize(e->evaluate(&state));
}
BENCHMARK(BM_GuardProgramExpression)->Arg(0)->Arg(1);

void BM_GuardLambda(benchmark::State& st)
{
    bench::NoClockState state(nullptr, 0, 0, 3, 0, 0);
    bool shortCircuit = st.range(0) != 0;
    state.getIntValues() = {shortCircuit ? 0 : 1, 3, 2};
    auto guard = [](const PublicState* s) {
        const std::vector<int32_t>& v = s->getIntValues();
        return v[0] == 1 && v[1] < 5 && v[2] >= 2;
    };
    PublicState* s = &state;
    for (auto _ : st) {
        // Makes the pointer opaque in each round, so the compiler must read the values again and
        // cannot compute the guard once outside the loop.
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(guard(s));
    }
}
BENCHMARK(BM_GuardLambda)->Arg(0)->Arg(1);

// ---- Emission -----------------------------------------------------------------

// The guard above and a constant expression that folds away, 2 + 3 * 4 - 1.
void BM_EmissionWithFolding(benchmark::State& st)
{
    Model model;
    base::ref<Program> program(new Program(model.table()));
    int64_t emitted = 0;
    for (auto _ : st) {
        // Starts again from an empty program, so each round emits the same 50 copies and the code
        // does not grow with the iterations.
        program->truncate(0);
        for (int n = 0; n < 50; ++n) {
            emitGuard(*program);
            program->getAddress();
            program->emit(none, Opcode::push, 2);
            program->emit(none, Opcode::push, 3);
            program->emit(none, Opcode::push, 4);
            // Operands are pushed left to right: 3 * 4 gives 12, plus 2 gives 14, and minus 1
            // leaves 13.
            program->emit(none, Opcode::mult);
            program->emit(none, Opcode::plus);
            program->emit(none, Opcode::push, 1);
            program->emit(none, Opcode::minus);
            program->emit(none, Opcode::halt);
        }
        emitted += 50 * (21 + 8);
    }
    st.SetItemsProcessed(emitted);
}
BENCHMARK(BM_EmissionWithFolding);

} // namespace

BENCHMARK_MAIN();
