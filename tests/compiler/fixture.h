#pragma once

// Small hand-built surroundings for the bytecode machine: a state with a few
// clocks, a table of cells of every storage kind, and helpers to emit and
// run code.

#include <climits>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "compiler/program.h"
#include "model/state.h"
#include "model/variable.h"

namespace testing_bc {

// The double operations' cases feed and expect a quiet NaN.
inline constexpr double quietNan = std::numeric_limits<double>::quiet_NaN();

// A state whose clock part is a vector of values. As a "concrete" state it
// answers getConcreteState with a marker that the machine only tests for
// null (the concrete states of the model come later); otherwise it behaves as
// a symbolic state does for the bytecode: clock values cannot be read.
class TestState : public DiscreteState {
public:
    struct Tighten {
        uint32_t i, j;
        dbm::bound_t bound;
    };

    TestState(size_t ints, size_t fps, bool concrete, System* system = nullptr)
        : DiscreteState(system, 0, 0, ints, 0, fps), concrete(concrete), clocks(4, 0.0)
    {}

    bool constrain(const dbm::clockcons_t*, size_t) override { return true; }
    bool tightenDouble(uint32_t, uint32_t, bool, double) override { return true; }
    bool tighten(uint32_t i, uint32_t j, dbm::bound_t bound) override
    {
        tightened.push_back({i, j, bound});
        return tightenAnswer;
    }
    void resetClock(uint32_t clock, int32_t value) override { clocks.at(clock) = value; }
    void copyClock(uint32_t destination, uint32_t source) override
    {
        clocks.at(destination) = clocks.at(source);
    }
    void setClock(uint32_t clock, SourcePosition position, double value) override
    {
        refuseUnlessConcrete(position);
        clocks.at(clock) = value;
    }
    void getClock(uint32_t clock, double& value, SourcePosition position) override
    {
        refuseUnlessConcrete(position);
        value = clocks.at(clock);
    }
    ConcreteState* getConcreteState() override
    {
        return concrete ? reinterpret_cast<ConcreteState*>(this) : nullptr;
    }

    bool concrete;
    bool tightenAnswer = true;
    std::vector<double> clocks;
    std::vector<Tighten> tightened;

private:
    void refuseUnlessConcrete(SourcePosition position)
    {
        if (!concrete) {
            throw CannotEvaluateExpression("SymbolicState: clock: no value", position.start,
                                           position.end);
        }
    }
};

// The cells of the tests.
enum Cell : int32_t {
    cellA = 0,     // int [-10, 10], slot 0
    cellB = 1,     // int [-1000, 1000], slot 1
    cellC = 2,     // int, full range, slot 2
    cellConst = 3, // constant 42
    cellMeta = 4,  // meta cell [0, 100] kept in the variable (a function local)
    cellX = 5,     // clock 1
    cellY = 6,     // clock 2
    cellD = 7,     // double, slot 0
    cellE = 8,     // double, slot 1
    cellArr = 9,   // int[4], slots 3..6, cells 9..12
    cellFun = 13,  // meta cells holding entry addresses of functions
    cellFun2 = 14,
    cellDyn = 15, // the constant 7 of a dynamic process (first dynamic cell)
};

struct Cells {
    std::vector<base::ref<Variable>> statics;
    std::vector<base::ref<Variable>> dynamics;

    Cells()
    {
        add(new StateVariable(0, -10, 10, "a", 0));
        add(new StateVariable(0, -1000, 1000, "b", 1));
        add(new StateVariable(0, INT_MIN, INT_MAX, "c", 2));
        add(new ConstantVariable(42, false));
        add(new SystemMetaVariable(0, 0, 100, "m"));
        add(new ClockVariable("x", 1, 0.0));
        add(new ClockVariable("y", 2, 0.0));
        add(new FPVariable("d", 0, 0.0));
        add(new FPVariable("e", 1, 0.0));
        for (int i = 0; i < 4; ++i) {
            add(new StateVariable(0, INT_MIN, INT_MAX, "arr[" + std::to_string(i) + "]", 3 + i));
        }
        add(new SystemMetaVariable(0, INT_MIN, INT_MAX, "f"));
        add(new SystemMetaVariable(0, INT_MIN, INT_MAX, "g"));
        auto* dynamicConstant = new ConstantVariable(7, false);
        dynamicConstant->dynamic = true;
        dynamicConstant->id = statics.size();
        dynamics.push_back(base::ref<Variable>(dynamicConstant));
    }
    CellTable table() const { return CellTable{&statics, &dynamics}; }
    Variable* operator[](int32_t v) const { return statics.at(v).get(); }

private:
    void add(Variable* variable)
    {
        variable->id = statics.size();
        statics.push_back(base::ref<Variable>(variable));
    }
};

inline TestState makeState(bool concrete) { return TestState(7, 2, concrete); }

struct Ins {
    Opcode op;
    int32_t a = 0, b = 0, c = 0;
};

// Emits the instructions; with `alone`, each in a window of its own, so
// that the machine, not the folding pass, computes the result.
inline int32_t emitAll(Program& program, std::initializer_list<Ins> code, bool alone = true,
                       Program::Position position = Program::noPosition)
{
    int32_t start = program.getAddress();
    for (const Ins& ins : code) {
        if (alone) program.getAddress();
        program.emit(position, ins.op, ins.a, ins.b, ins.c);
    }
    return start;
}

inline int32_t emitDouble(Program& program, double value, bool alone = true)
{
    if (alone) program.getAddress();
    int32_t at = program.size();
    program.emitDouble(Program::noPosition, value);
    return at;
}

// The value that `halt` left on top.
inline int32_t runTop(Program& program, PublicState* state, int32_t start)
{
    return program.getIntStack()[program.execute(state, start)];
}

// The instructions from `from` on as "mnemonic operands; ...".
inline std::string listing(const Program& program, int32_t from = 0)
{
    std::ostringstream os;
    for (int32_t at = from; at < program.size();) {
        int32_t op = +program.getOpcode(at);
        int32_t count = Program::operandCount(op);
        if (at != from) os << "; ";
        os << mnemonic(op);
        if (op == +Opcode::doublePush) {
            os << ' ' << program.doubleAt(at);
        } else {
            for (int32_t k = 1; k <= count; ++k) {
                os << ' ' << static_cast<int32_t>(const_cast<Program&>(program).operandAt(at + k));
            }
        }
        at += 1 + count;
    }
    return os.str();
}

// The message of the CannotEvaluateExpression that f raises, or "" when it
// raises none.
template <class F>
std::string evaluationError(F&& f)
{
    try {
        f();
    } catch (const CannotEvaluateExpression& e) {
        return e.what();
    }
    return "";
}

} // namespace testing_bc
