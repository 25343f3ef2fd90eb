// The interpreter, one table of cases per family of opcodes. Instructions
// are emitted each in a window of its own unless a case says otherwise, so
// that the machine computes what the tables expect, not the folding pass.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "compiler/program_expression.h"
#include "fixture.h"

using namespace testing_bc;

namespace {

// Code of successive cases piles up in the one program, and a run begins at the address noted for
// its own case. Each test gets a new fixture, so neither code nor cell values carry over from one
// test to the next.
class InterpreterTest : public ::testing::Test {
protected:
    Cells cells;
    base::ref<Program> program{new Program(cells.table())};
    // The two states differ in more than clocks: floating-point operations work on the concrete
    // state, while on the symbolic one they are skipped until int2Double switches them on.
    // ModeOffOnASymbolicState pins the details.
    TestState concrete = makeState(true);
    TestState symbolic = makeState(false);

    // [push a, push b, op, halt] run on no state.
    int32_t binary(Opcode op, int32_t a, int32_t b)
    {
        // The second operand ends on top, so minus gives a - b and the shifts take their count
        // from b.
        int32_t start =
            emitAll(*program, {{Opcode::push, a}, {Opcode::push, b}, {op}, {Opcode::halt}});
        return runTop(*program, nullptr, start);
    }
};

// ---- Results and the stack discipline ----------------------------------------

TEST_F(InterpreterTest, HaltReportsWhereTheTopWasLeft)
{
    int32_t start = emitAll(*program, {{Opcode::halt}});
    // The result of execute is the index of the top element, not a count of slots. Values start at
    // index 1, so 0 means that nothing was left, and slot 0 reads as 0.
    EXPECT_EQ(program->execute(nullptr, start), 0);
    EXPECT_EQ(program->getIntStack()[0], 0);

    start = emitAll(*program, {{Opcode::push, 7}, {Opcode::halt}});
    EXPECT_EQ(program->execute(nullptr, start), 1);
    EXPECT_EQ(program->getIntStack()[1], 7);

    start =
        emitAll(*program, {{Opcode::push, 1}, {Opcode::push, 2}, {Opcode::plus}, {Opcode::halt}});
    // plus replaces its two operands with one result, so the top is back at index 1.
    EXPECT_EQ(program->execute(nullptr, start), 1);
    EXPECT_EQ(program->getIntStack()[1], 3);

    start = emitAll(*program, {{Opcode::push, 4}, {Opcode::push, 5}, {Opcode::halt}});
    EXPECT_EQ(program->execute(nullptr, start), 2);
    EXPECT_EQ(program->getIntStack()[1], 4);
    EXPECT_EQ(program->getIntStack()[2], 5);
}

// Arithmetic wraps at 32 bits, so INT_MAX + 1 gives INT_MIN. Division truncates toward zero and
// the remainder takes the sign of the dividend: 7 / -2 is -3 and -7 mod 2 is -1. A shift count is
// reduced modulo 32, so 1 shifted left by 33 gives 2 and 256 shifted right by 36 gives 16, but a
// negative count is an error. The logical operations treat a nonzero operand as true.
TEST_F(InterpreterTest, IntegerBinaryOperations)
{
    struct Case {
        Opcode op;
        int32_t a, b, expected;
        // An empty string marks a case that yields a value. Otherwise expected is ignored and the
        // text must match the error.
        const char* error;
    } cases[] = {
        {Opcode::plus, INT_MAX, 1, INT_MIN, ""},
        {Opcode::minus, INT_MIN, 1, INT_MAX, ""},
        {Opcode::mult, 65536, 65536, 0, ""},
        {Opcode::mult, -3, 7, -21, ""},
        {Opcode::div, 7, -2, -3, ""},
        {Opcode::div, -7, 2, -3, ""},
        {Opcode::div, INT_MIN, -1, INT_MIN, ""},
        {Opcode::div, 5, 0, 0, "Division by zero"},
        {Opcode::mod, 7, -2, 1, ""},
        {Opcode::mod, -7, 2, -1, ""},
        {Opcode::mod, INT_MIN, -1, 0, ""},
        {Opcode::mod, 5, 0, 0, "Division by zero"},
        {Opcode::band, 12, 10, 8, ""},
        {Opcode::bor, 12, 10, 14, ""},
        {Opcode::bxor, 12, 10, 6, ""},
        {Opcode::blsh, 1, 33, 2, ""},
        {Opcode::blsh, INT_MAX, 1, -2, ""},
        {Opcode::blsh, 1, -1, 0, "Left shift count is negative"},
        {Opcode::brsh, -8, 1, -4, ""},
        {Opcode::brsh, 256, 36, 16, ""},
        {Opcode::brsh, 1, INT_MIN, 0, "Right shift count is negative"},
        {Opcode::opAnd, 2, -1, 1, ""},
        {Opcode::opAnd, 2, 0, 0, ""},
        {Opcode::opXor, 2, 3, 0, ""},
        {Opcode::opXor, 0, 3, 1, ""},
        {Opcode::lt, -1, 0, 1, ""},
        {Opcode::lt, 0, 0, 0, ""},
        {Opcode::le, 0, 0, 1, ""},
        {Opcode::eq, 5, 5, 1, ""},
        {Opcode::eq, 5, -5, 0, ""},
        {Opcode::min, -4, 3, -4, ""},
        {Opcode::max, -4, 3, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(mnemonic(+c.op)) + " " + std::to_string(c.a) + " " +
                     std::to_string(c.b));
        if (*c.error) {
            EXPECT_EQ(evaluationError([&] { binary(c.op, c.a, c.b); }), c.error);
        } else {
            EXPECT_EQ(binary(c.op, c.a, c.b), c.expected);
        }
    }
}

// Negating INT_MIN, or taking its absolute value, wraps back to INT_MIN. In the swap row the stack
// 3, 4 becomes 4, 3, so minus gives 4 - 3 = 1.
TEST_F(InterpreterTest, IntegerUnaryAndStackOperations)
{
    struct Case {
        std::initializer_list<Ins> code;
        int32_t expected;
    } cases[] = {
        {{{Opcode::push, INT_MIN}, {Opcode::uminus}}, INT_MIN},
        {{{Opcode::push, 5}, {Opcode::uminus}}, -5},
        {{{Opcode::push, 5}, {Opcode::opNot}}, 0},
        {{{Opcode::push, 0}, {Opcode::opNot}}, 1},
        {{{Opcode::push, -5}, {Opcode::abs}}, 5},
        {{{Opcode::push, INT_MIN}, {Opcode::abs}}, INT_MIN},
        {{{Opcode::push, 3}, {Opcode::copy}, {Opcode::plus}}, 6},
        {{{Opcode::push, 3}, {Opcode::push, 4}, {Opcode::pop}}, 3},
        {{{Opcode::push, 3}, {Opcode::push, 4}, {Opcode::swap}, {Opcode::minus}}, 1},
        {{{Opcode::nop}, {Opcode::push, 9}}, 9},
    };
    for (const Case& c : cases) {
        int32_t start = emitAll(*program, c.code);
        // Emitted separately, halt still follows the case's code directly, so the run falls
        // through into it.
        emitAll(*program, {{Opcode::halt}});
        EXPECT_EQ(runTop(*program, nullptr, start), c.expected) << listing(*program, start);
    }
}

// ---- Variables and arrays ---------------------------------------------------

TEST_F(InterpreterTest, LoadsAndStores)
{
    TestState& s = concrete;
    // The lambda's return type is a plain value, so each call yields a copy of the state's
    // integers, not a reference to them.
    auto ints = [&] { return s.getIntValues(); };
    s.getIntValues() = {1, 2, 3, 10, 20, 30, 40};

    struct Case {
        std::initializer_list<Ins> code;
        // Stores, increments and assignN keep the target's cell number on the stack, while
        // storeIPop drops it. A loadN of 0 just removes the cell number, and a compareN of 0 finds
        // equality.
        std::vector<int32_t> stack; // what halt leaves, bottom first
        // The state's integers in the order a, b, c and then the four array elements. The storeN
        // row starts at cellArr + 1 and writes 5 and 6 over 20 and 30, the second and third
        // elements.
        std::vector<int32_t> values;
    } cases[] = {
        {{{Opcode::push, cellB}, {Opcode::load}}, {2}, {1, 2, 3, 10, 20, 30, 40}},
        {{{Opcode::lid, cellConst}}, {42}, {1, 2, 3, 10, 20, 30, 40}},
        {{{Opcode::push, 9}, {Opcode::push, cellArr}, {Opcode::loadN, 3}},
         {9, 10, 20, 30},
         {1, 2, 3, 10, 20, 30, 40}},
        {{{Opcode::push, 9}, {Opcode::push, cellArr}, {Opcode::loadN, 0}},
         {9},
         {1, 2, 3, 10, 20, 30, 40}},
        {{{Opcode::push, cellA}, {Opcode::push, -7}, {Opcode::store}},
         {cellA},
         {-7, 2, 3, 10, 20, 30, 40}},
        {{{Opcode::push, cellArr + 1}, {Opcode::push, 5}, {Opcode::push, 6}, {Opcode::storeN, 2}},
         {cellArr + 1},
         {1, 2, 3, 10, 5, 6, 40}},
        {{{Opcode::storeI, cellB, 77}}, {cellB}, {1, 77, 3, 10, 20, 30, 40}},
        {{{Opcode::push, 1}, {Opcode::storeIPop, cellB, 78}}, {1}, {1, 78, 3, 10, 20, 30, 40}},
        {{{Opcode::push, cellArr}, {Opcode::push, cellA}, {Opcode::assignN, 3}},
         {cellArr},
         {1, 2, 3, 1, 2, 3, 40}},
        {{{Opcode::push, cellB}, {Opcode::push, -5}, {Opcode::increment}},
         {cellB},
         {1, -3, 3, 10, 20, 30, 40}},
        {{{Opcode::push, cellArr}, {Opcode::push, cellArr}, {Opcode::compareN, 4}},
         {1},
         {1, 2, 3, 10, 20, 30, 40}},
        {{{Opcode::push, cellArr}, {Opcode::push, cellArr + 1}, {Opcode::compareN, 2}},
         {0},
         {1, 2, 3, 10, 20, 30, 40}},
        {{{Opcode::push, cellA}, {Opcode::push, cellB}, {Opcode::compareN, 0}},
         {1},
         {1, 2, 3, 10, 20, 30, 40}},
        {{{Opcode::push, cellArr}, {Opcode::push, 3}, {Opcode::array, 4, 1, 0}, {Opcode::load}},
         {40},
         {1, 2, 3, 10, 20, 30, 40}},
    };
    for (const Case& c : cases) {
        // Reset for each case because several rows write to the state, and the expected values
        // assume these starting ones.
        s.getIntValues() = {1, 2, 3, 10, 20, 30, 40};
        int32_t start = emitAll(*program, c.code);
        emitAll(*program, {{Opcode::halt}});
        int32_t top = program->execute(&s, start);
        // The first value sits at index 1 and the top is itself an element, so the end of the
        // range is top + 1. An empty stack has top 0 and gives an empty vector.
        std::vector<int32_t> left(program->getIntStack() + 1, program->getIntStack() + top + 1);
        EXPECT_EQ(left, c.stack) << listing(*program, start);
        EXPECT_EQ(ints(), c.values) << listing(*program, start);
    }
}

// A select form computes each operand from the value the execution is
// given (the value times the line's factor plus its constant), and runs as
// the plain form with those operands; its code stays as it was. Run as
// plain code, without a value, it refuses before it acts: a Bug, with the
// stack and the state as they were.
// Code with select forms runs with a value only as the code the copies of
// values 1 to 3 share.
int32_t runAsCopy(Program& program, TestState& state, int32_t start, int32_t value)
{
    ProgramExpression built(&program, start, {}, {});
    // The shared expression starts out covering value 1 alone, and join extends it to 3.
    // Evaluating it at 4 is refused, which the test below relies on.
    SelectProgramExpression shared(built, 1);
    shared.join(3);
    return shared.evaluateAt(&state, value);
}

TEST_F(InterpreterTest, SelectFormsReadTheirOperandsAtTheGivenValue)
{
    TestState& s = symbolic;
    // A factor of 0 makes an operand independent of the value: 0 * value + cellArr is cellArr for
    // each copy.
    const ValueLine same{0, cellArr};
    struct Case {
        Ins plain;
        // One line per operand, a factor followed by a constant. {2, 1} gives 2 * 1 + 1 = 3 at
        // value 1 and 5 at value 2, and {4, -1} gives 3 and 7. Entries an opcode has no operand
        // for stay zero.
        ValueLine lines[3];
        std::vector<int32_t> stack; // at the values 1 and 2, top only
        // The state's integers after the run at value 1 and at value 2. Empty for forms that do
        // not write, where the comparison is skipped.
        std::vector<std::vector<int32_t>> values;
    } cases[] = {
        {{Opcode::push}, {{2, 1}}, {3, 5}, {}},
        {{Opcode::push}, {{-1, 0}}, {-1, -2}, {}},
        {{Opcode::lid}, {{1, cellArr}}, {20, 30}, {}},
        {{Opcode::storeI},
         {{0, cellB}, {4, -1}},
         {cellB, cellB},
         {{1, 3, 3, 10, 20, 30, 40}, {1, 7, 3, 10, 20, 30, 40}}},
        {{Opcode::storeIPop},
         {{1, cellArr}, {0, 5}},
         {0, 0},
         {{1, 2, 3, 10, 5, 30, 40}, {1, 2, 3, 10, 20, 5, 40}}},
        {{Opcode::storeIPop},
         {same, {1, 100}},
         {0, 0},
         {{1, 2, 3, 101, 20, 30, 40}, {1, 2, 3, 102, 20, 30, 40}}},
    };
    for (const Case& c : cases) {
        // The leading push 0 leaves something to read after storeIPop, which pushes nothing
        // itself. That is why the expected top in its rows is 0.
        const int32_t start = emitAll(*program, {{Opcode::push, 0}, c.plain, {Opcode::halt}});
        // push takes two words, opcode and operand, so the instruction under test begins at start
        // + 2.
        program->makeSelectForm(start + 2, c.lines);
        // A snapshot of the words after the conversion. The runs below must compute operands on
        // the side and not write them into the code, because the copies share it.
        std::vector<Program::Word> code;
        for (int32_t at = start; at < program->size(); ++at) code.push_back(program->wordAt(at));
        for (int32_t value : {1, 2}) {
            s.getIntValues() = {1, 2, 3, 10, 20, 30, 40};
            EXPECT_EQ(runAsCopy(*program, s, start, value), c.stack[value - 1])
                << mnemonic(+c.plain.op) << " " << value;
            if (!c.values.empty()) {
                EXPECT_EQ(s.getIntValues(), c.values[value - 1]) << value;
            }
            // Read back as the execution runs it: the plain form.
            const Program::Instruction read = program->instructionAt(start + 2, value);
            EXPECT_EQ(read.op, c.plain.op);
            EXPECT_EQ(read.operands[0], c.lines[0].at(value));
        }
        for (int32_t at = start; at < program->size(); ++at)
            EXPECT_EQ(program->wordAt(at), code[static_cast<size_t>(at - start)]);
        s.getIntValues() = {1, 2, 3, 10, 20, 30, 40};
        // The throw has to come before the store, or the comparison with the starting values on
        // the next line would fail.
        EXPECT_THROW(program->execute(&s, start), Bug) << mnemonic(+c.plain.op);
        EXPECT_EQ(s.getIntValues(), (std::vector<int32_t>{1, 2, 3, 10, 20, 30, 40}));
        // The refusal leaves the interpreter as it was for the next run.
        EXPECT_EQ(runAsCopy(*program, s, start, 1), c.stack[0]);
        // A value no copy shares the code for is refused before it runs.
        EXPECT_THROW(runAsCopy(*program, s, start, 4), Bug);
        // The state still shows the effect of the successful run at value 1, not the starting
        // values, since nothing reset it. The refused run at value 4 must leave exactly that.
        const std::vector<int32_t> untouched{1, 2, 3, 10, 20, 30, 40};
        EXPECT_EQ(s.getIntValues(), c.values.empty() ? untouched : c.values[0]);
    }

    // The clock comparison: the bound follows the value.
    const int32_t start = emitAll(*program, {{Opcode::cexpri, 1, 2, 0}, {Opcode::halt}});
    // The two clocks are fixed at 1 and 2, and the bound is 2 * value + 1, which makes 7 at value
    // 3.
    const ValueLine bound[3] = {{0, 1}, {0, 2}, {2, 1}};
    program->makeSelectForm(start, bound);
    s.tightened.clear();
    runAsCopy(*program, s, start, 3);
    ASSERT_EQ(s.tightened.size(), 1u);
    EXPECT_EQ(s.tightened[0].bound, 7);
    EXPECT_THROW(program->execute(&s, start), Bug);
    // The count is still the one from the shared run, so the refused execution did not reach the
    // state.
    EXPECT_EQ(s.tightened.size(), 1u);

    // Only these forms have a select form.
    const int32_t plus = emitAll(*program, {{Opcode::plus}, {Opcode::halt}});
    // Opcodes without a select form are rejected when converting, not later when the code runs.
    EXPECT_THROW(program->makeSelectForm(plus, bound), Bug);
}

// In the storeN row, 1 fits a, so the error names b, the cell that 2000 was meant for. The array
// operand counts from zero and the message adds the lower bound: 4 + 1 = 5 outside 1..4. With
// INT_MIN as lower bound the index -1 reads -2147483649, so the sum is formed in more than 32
// bits.
TEST_F(InterpreterTest, StoreErrorsNameTheValueTheVariableAndTheInstruction)
{
    Program::Position position(30, 35);
    struct Case {
        std::initializer_list<Ins> code;
        const char* message;
    } cases[] = {
        {{{Opcode::push, cellA}, {Opcode::push, 11}, {Opcode::store}},
         "Assignment of value '11' to variable 'a' is out of range"},
        {{{Opcode::storeI, cellA, -11}},
         "Assignment of value '-11' to variable 'a' is out of range"},
        {{{Opcode::push, cellA}, {Opcode::push, 1}, {Opcode::push, 2000}, {Opcode::storeN, 2}},
         "Assignment of value '2000' to variable 'b' is out of range"},
        {{{Opcode::push, cellA}, {Opcode::push, 20}, {Opcode::increment}},
         "Increment variable 'a' is out of range"},
        {{{Opcode::push, cellArr}, {Opcode::push, 4}, {Opcode::array, 4, 2, 1}},
         "Index value 5 is out of range. Array range = 1..4"},
        {{{Opcode::push, cellArr}, {Opcode::push, -1}, {Opcode::array, 3, 1, INT_MIN}},
         "Index value -2147483649 is out of range. Array range = -2147483648..-2147483646"},
    };
    for (const Case& c : cases) {
        program->getAddress();
        int32_t start = program->size();
        for (const Ins& ins : c.code) {
            // Taking an address before each instruction keeps them apart. Otherwise push, push,
            // store would merge into a storeI that carries the first instruction's position
            // instead of the last one's.
            program->getAddress();
            // The loop variable is a reference into the list, so its address identifies the last
            // element. That one alone gets a real position, which the error must report.
            bool last = &ins == c.code.end() - 1;
            program->emit(last ? position : Program::noPosition, ins.op, ins.a, ins.b, ins.c);
        }
        emitAll(*program, {{Opcode::halt}});
        try {
            program->execute(&concrete, start);
            ADD_FAILURE() << c.message;
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.getStart(), 30);
            EXPECT_EQ(e.getEnd(), 35);
            EXPECT_EQ(e.getStateId(), -1);
            EXPECT_EQ(e.getContext(), "");
        }
    }
}

// ---- Clocks and clock constraints ------------------------------------------------

TEST_F(InterpreterTest, ClockOperationsGoToTheState)
{
    // Slot 0 is followed by the clocks numbered 1 to 3. x is clock 1 and y is clock 2, while cellX
    // and cellY are cell numbers, a separate numbering.
    concrete.clocks = {0.0, 1.5, 0.0, 3.5};
    // y := x + 1, through the floating-point stack.
    int32_t start = emitAll(*program, {{Opcode::push, cellY},
                                       {Opcode::push, 1},
                                       {Opcode::clockLoad},
                                       {Opcode::push, 1},
                                       {Opcode::int2Double},
                                       {Opcode::doublePlus},
                                       {Opcode::clockStore},
                                       {Opcode::halt}});
    // clockLoad takes a clock number, clockStore a cell number. The target cell is pushed first
    // and stays below while the sum is formed on the floating-point stack: 1.5 + 1 = 2.5 goes into
    // y, and cellY remains on top.
    EXPECT_EQ(runTop(*program, &concrete, start), cellY);
    EXPECT_EQ(concrete.clocks, (std::vector<double>{0.0, 1.5, 2.5, 3.5}));

    start = emitAll(
        *program, {{Opcode::push, cellX}, {Opcode::push, 3}, {Opcode::clockCopy}, {Opcode::halt}});
    // clockCopy mixes both numberings: its target is a cell and its source, 3, is a clock number.
    // x takes the 3.5 of clock 3.
    EXPECT_EQ(runTop(*program, &concrete, start), cellX);
    EXPECT_EQ(concrete.clocks[1], 3.5);

    // Reads clocks 2 and 3 and then writes them to the clocks starting at x. Loading both values
    // before storing makes the overlapping ranges come out right: 1, 2, 3 becomes 2, 3, 3.
    start = emitAll(*program, {{Opcode::push, cellX},
                               {Opcode::push, 2},
                               {Opcode::clockLoadN, 2},
                               {Opcode::clockStoreN, 2},
                               {Opcode::halt}});
    concrete.clocks = {0.0, 1.0, 2.0, 3.0};
    EXPECT_EQ(runTop(*program, &concrete, start), cellX);
    EXPECT_EQ(concrete.clocks, (std::vector<double>{0.0, 2.0, 3.0, 3.0}));

    start = emitAll(
        *program,
        {{Opcode::push, cellX}, {Opcode::push, cellY}, {Opcode::clockCopyN, 1}, {Opcode::halt}});
    // clockCopyN names its source by cell as well, unlike clockCopy. With a count of 1, x takes
    // the 2.0 of y and the others keep their values.
    concrete.clocks = {0.0, 1.0, 2.0, 3.0};
    runTop(*program, &concrete, start);
    EXPECT_EQ(concrete.clocks, (std::vector<double>{0.0, 2.0, 2.0, 3.0}));
}

TEST_F(InterpreterTest, ClockValuesOfASymbolicStateAreItsErrors)
{
    Program::Position position(4, 9);
    program->emit(Program::noPosition, Opcode::push, 1);
    program->getAddress();
    // Emitted after a new address so that clockLoad stands as an instruction of its own, with the
    // position the error must carry. The push before it has none.
    program->emit(position, Opcode::clockLoad);
    program->emit(Program::noPosition, Opcode::halt);
    try {
        // Address 0 is right here because this test emits nothing before the push.
        program->execute(&symbolic, 0);
        ADD_FAILURE();
    } catch (const CannotEvaluateExpression& e) {
        // The text comes from the state, and the interpreter adds the place of the instruction
        // that asked.
        EXPECT_STREQ(e.what(), "SymbolicState: clock: no value");
        EXPECT_EQ(e.getStart(), 4);
        EXPECT_EQ(e.getEnd(), 9);
    }
}

TEST_F(InterpreterTest, ConstraintsAreTestedWithEncodedBounds)
{
    struct Case {
        std::initializer_list<Ins> code;
        // cexpr doubles the constant and adds 1 unless its operand is 1: 5 gives 11 for cexpr 0
        // and 10 for cexpr 1, and -3 gives -5 for cexpr 0. cexpri already carries the encoded
        // bound and hands it on unchanged.
        dbm::bound_t bound;
    } cases[] = {
        {{{Opcode::push, 1}, {Opcode::push, 2}, {Opcode::push, 5}, {Opcode::cexpr, 0}}, 11},
        {{{Opcode::push, 1}, {Opcode::push, 2}, {Opcode::push, 5}, {Opcode::cexpr, 1}}, 10},
        {{{Opcode::push, 1}, {Opcode::push, 2}, {Opcode::push, -3}, {Opcode::cexpr, 0}}, -5},
        {{{Opcode::cexpri, 1, 2, 0x7ffffffe}}, 0x7ffffffe},
    };
    for (bool answer : {true, false}) {
        for (const Case& c : cases) {
            symbolic.tightened.clear();
            // The state decides the outcome: the instruction pushes 1 or 0 according to its
            // answer, whatever the bound.
            symbolic.tightenAnswer = answer;
            int32_t start = emitAll(*program, c.code);
            emitAll(*program, {{Opcode::halt}});
            EXPECT_EQ(runTop(*program, &symbolic, start), answer ? 1 : 0);
            ASSERT_EQ(symbolic.tightened.size(), 1u);
            EXPECT_EQ(symbolic.tightened[0].i, 1u);
            EXPECT_EQ(symbolic.tightened[0].j, 2u);
            EXPECT_EQ(symbolic.tightened[0].bound, c.bound);
        }
    }
}

// ---- Control -------------------------------------------------------------------

TEST_F(InterpreterTest, JumpsAndAssertions)
{
    // jmpz over a push: x ? 10 : 20
    for (int32_t x : {0, 3}) {
        int32_t start = program->getAddress();
        emitAll(*program, {{Opcode::push, x}, {Opcode::jmpz, 0}});
        // The last word emitted is the jump's operand, so size() - 1 is its address. It holds 0
        // until the target is known.
        int32_t patch = program->size() - 1;
        emitAll(*program, {{Opcode::push, 10}, {Opcode::jmp, 0}});
        int32_t over = program->size() - 1;
        // Taking the address here both supplies the target and closes the window, so push 20 stays
        // at the place jmpz goes to. The same holds for halt and the jmp below.
        program->setOperand(patch, program->getAddress());
        emitAll(*program, {{Opcode::push, 20}});
        program->setOperand(over, program->getAddress());
        emitAll(*program, {{Opcode::halt}});
        EXPECT_EQ(runTop(*program, nullptr, start), x ? 10 : 20);
    }
    int32_t start = emitAll(*program, {{Opcode::push, 1},
                                       {Opcode::opAssert},
                                       {Opcode::push, 0},
                                       {Opcode::opAssert},
                                       {Opcode::halt}});
    EXPECT_EQ(evaluationError([&] { program->execute(nullptr, start); }), "Assertion failure");
}

TEST_F(InterpreterTest, CallsReturnToTheCallersStack)
{
    // f: pushes and pops a little, stores 3 into m, returns.
    program->emit(Program::noPosition, Opcode::jmp, 0);
    // The entry address of the function. It is written into cellFun further down, before the run,
    // because call finds the code through the cell's value.
    int32_t f = program->getAddress();
    // On return 1 and 2 are still on the stack, as the pop removes just the 3. opReturn has to
    // discard them, or the caller would not find its own 5 on top.
    emitAll(*program, {{Opcode::push, 1},
                       {Opcode::push, 2},
                       {Opcode::push, 3},
                       {Opcode::pop},
                       {Opcode::storeI, cellMeta, 3},
                       {Opcode::opReturn}});
    int32_t main = program->getAddress();
    // Word 1 is the operand of the jmp at address 0, whose target was unknown when it was emitted.
    program->setOperand(1, main);
    emitAll(*program, {{Opcode::push, 5}, {Opcode::push, cellFun}, {Opcode::call}, {Opcode::halt}});
    cells[cellFun]->setValue(nullptr, f);

    EXPECT_EQ(program->execute(nullptr, main), 1);
    EXPECT_EQ(program->getIntStack()[1], 5);
    // Proves that the body ran. The stack alone would look the same if the call had done nothing
    // but remove the cell number.
    EXPECT_EQ(cells[cellMeta]->getValue(nullptr), 3);

    // Nested: g calls f twice between pushes of its own.
    int32_t g = program->getAddress();
    // Pushes its own 8 before the two calls and pops it after them. The frame of f must be gone by
    // then, and what g leaves must not reach its caller, which then adds 4 above its 6.
    emitAll(*program, {{Opcode::push, 8},
                       {Opcode::push, cellFun},
                       {Opcode::call},
                       {Opcode::push, cellFun},
                       {Opcode::call},
                       {Opcode::pop},
                       {Opcode::opReturn}});
    cells[cellFun2]->setValue(nullptr, g);
    int32_t start = emitAll(*program, {{Opcode::push, 6},
                                       {Opcode::push, cellFun2},
                                       {Opcode::call},
                                       {Opcode::push, 4},
                                       {Opcode::halt}});
    int32_t top = program->execute(nullptr, start);
    EXPECT_EQ(top, 2);
    EXPECT_EQ(program->getIntStack()[1], 6);
    EXPECT_EQ(program->getIntStack()[2], 4);
}

TEST_F(InterpreterTest, EndlessRecursionIsAStackOverflowAtTheCall)
{
    Program::Position at(50, 60);
    int32_t f = program->getAddress();
    program->emit(Program::noPosition, Opcode::push, cellFun);
    program->getAddress();
    program->emit(at, Opcode::call);
    program->emit(Program::noPosition, Opcode::opReturn);
    int32_t main = emitAll(*program, {{Opcode::push, cellFun}, {Opcode::call}, {Opcode::halt}});
    // f can be set once its code exists: the code refers to the cell, not to an address, so a
    // function may call itself.
    cells[cellFun]->setValue(nullptr, f);
    try {
        program->execute(nullptr, main);
        ADD_FAILURE();
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Stack overflow");
        // These are the positions of the call inside f. The first call, in main, was emitted
        // without one, so the error belongs to the nested call that found no room.
        EXPECT_EQ(e.getStart(), 50);
        EXPECT_EQ(e.getEnd(), 60);
    }
    // The program stays usable.
    int32_t start = emitAll(*program, {{Opcode::push, 2}, {Opcode::halt}});
    EXPECT_EQ(runTop(*program, nullptr, start), 2);
}

// Code that takes from the integer stack what it never pushed is a fault of
// the compiler; the debug build reports it as one, at the instruction,
// instead of reading below the stack. A nested execution counts from its own
// bottom, so it never takes what the suspended one left.
TEST_F(InterpreterTest, UnbalancedCodeIsABugInTheDebugBuild)
{
#ifdef NDEBUG
    GTEST_SKIP() << "only the debug build checks the stack";
#else
    // Each row is short of one or more operands. storeN 2, for instance, finds its two values but
    // no target cell beneath them, and array finds an index but no base cell.
    const std::vector<std::vector<Ins>> unbalanced = {
        {{Opcode::push, 1}, {Opcode::eq}},
        {{Opcode::jmpz, 0}},
        {{Opcode::pop}},
        {{Opcode::push, 3}, {Opcode::swap}},
        {{Opcode::push, 1}, {Opcode::push, 2}, {Opcode::storeN, 2}},
        {{Opcode::push, 0}, {Opcode::array, 4, 1, 0}},
    };
    for (const std::vector<Ins>& code : unbalanced) {
        const int32_t start = program->getAddress();
        // The instructions all get the same position, so 7..9 must appear in the report whichever
        // of them is the one that lacks an operand.
        for (const Ins& ins : code) emitAll(*program, {ins}, true, Program::Position(7, 9));
        emitAll(*program, {{Opcode::halt}});
        try {
            program->execute(&concrete, start);
            ADD_FAILURE() << listing(*program, start);
        } catch (const Bug& e) {
            EXPECT_NE(std::string(e.what()).find("never pushed"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("7..9"), std::string::npos) << e.what();
        }
    }
    // Balanced code still runs.
    const int32_t start =
        emitAll(*program, {{Opcode::push, 1}, {Opcode::push, 1}, {Opcode::eq}, {Opcode::halt}});
    EXPECT_EQ(runTop(*program, &concrete, start), 1);
#endif
}

// ---- Floating point -----------------------------------------------------------------

class FloatingPointTest : public InterpreterTest {
protected:
    // The code with `halt`, run on no state (mode on); the top double left.
    double runDouble(std::initializer_list<Ins> code, std::initializer_list<double> pushes)
    {
        // Taken before the doubles are pushed, so that the run includes those pushes.
        int32_t start = program->getAddress();
        for (double d : pushes) emitDouble(*program, d);
        emitAll(*program, code);
        emitAll(*program, {{Opcode::halt}});
        program->execute(nullptr, start);
        EXPECT_GE(program->getFPTopAtHalt(), 1);
        // The floating-point top is a count and the values start at index 0, so the last one is at
        // count - 1. The integer stack differs: its values start at index 1 and its top is an
        // index.
        return program->getFPStack()[program->getFPTopAtHalt() - 1];
    }
    // For operations that take doubles but leave an integer. The result is read from the integer
    // stack, and the caller can still look at the floating-point top afterwards.
    int32_t runInt(std::initializer_list<Ins> code, std::initializer_list<double> pushes,
                   PublicState* state = nullptr)
    {
        int32_t start = program->getAddress();
        for (double d : pushes) emitDouble(*program, d);
        emitAll(*program, code);
        emitAll(*program, {{Opcode::halt}});
        return runTop(*program, state, start);
    }
    std::string error(std::initializer_list<Ins> code, std::initializer_list<double> pushes)
    {
        // Uses runInt even for operations that would leave a double, because a case that behaves
        // as expected fails before a result is read.
        return evaluationError([&] { runInt(code, pushes); });
    }
};

// 1e-15 is still an accepted divisor, while DomainErrors shows 1e-17 refused. doubleMin and
// doubleMax keep the first operand when the comparison involves a NaN: {NaN, 1} gives NaN and {1,
// NaN} gives 1. doubleFMax instead prefers the number. doubleLog works to base 10, so 1000 gives
// 3, and doubleRound takes halves away from zero, so -2.5 gives -3.
TEST_F(FloatingPointTest, Arithmetic)
{
    struct Case {
        Opcode op;
        std::initializer_list<double> operands;
        double expected;
    } cases[] = {
        {Opcode::doublePlus, {1.5, 2.25}, 3.75},
        {Opcode::doubleMinus, {1.5, 2.25}, -0.75},
        {Opcode::doubleMul, {1.5, -2.0}, -3.0},
        {Opcode::doubleDiv, {1.0, 1e-15}, 1.0 / 1e-15},
        {Opcode::doubleDiv, {1.0, quietNan}, quietNan},
        {Opcode::doubleNeg, {0.0}, -0.0},
        {Opcode::doubleFAbs, {-2.0}, 2.0},
        {Opcode::doubleFMod, {7.5, 2.0}, 1.5},
        {Opcode::doubleFMA, {2.0, 3.0, 1.0}, 7.0},
        {Opcode::doubleFMax, {quietNan, 1.0}, 1.0},
        {Opcode::doubleFMin, {-1.0, 1.0}, -1.0},
        {Opcode::doubleFDim, {1.0, 3.0}, 0.0},
        {Opcode::doubleMin, {2.0, 1.0}, 1.0},
        {Opcode::doubleMin, {quietNan, 1.0}, quietNan},
        {Opcode::doubleMax, {quietNan, 1.0}, quietNan},
        {Opcode::doubleMax, {1.0, quietNan}, 1.0},
        {Opcode::doublePow, {-8.0, 3.0}, -512.0},
        {Opcode::doublePow, {2.0, 0.5}, std::sqrt(2.0)},
        {Opcode::doubleSqrt, {9.0}, 3.0},
        {Opcode::doubleCbrt, {-0.0}, -0.0},
        {Opcode::doubleLog, {1000.0}, 3.0},
        {Opcode::doubleLog2, {8.0}, 3.0},
        {Opcode::doubleLn, {quietNan}, quietNan},
        {Opcode::doubleRound, {-2.5}, -3.0},
        {Opcode::doubleTrunc, {-2.5}, -2.0},
        {Opcode::doubleCopySign, {2.0, -0.0}, -2.0},
        {Opcode::doubleHypot, {3.0, 4.0}, 5.0},
        {Opcode::doubleATan2, {1.0, 1.0}, std::atan2(1.0, 1.0)},
    };
    for (const Case& c : cases) {
        double r = runDouble({{c.op}}, c.operands);
        // A NaN is unequal to itself, so EXPECT_EQ could not succeed for it.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(r)) << mnemonic(+c.op);
        } else {
            EXPECT_EQ(r, c.expected) << mnemonic(+c.op);
            // Needed for the zero results: -0.0 and 0.0 compare equal, so a lost sign would pass
            // the check above.
            EXPECT_EQ(std::signbit(r), std::signbit(c.expected)) << mnemonic(+c.op);
        }
    }
    EXPECT_EQ(runDouble({{Opcode::push, 3}, {Opcode::doublePowInt}}, {2.0}), 8.0);
    EXPECT_EQ(runDouble({{Opcode::push, -2}, {Opcode::doublePowInt}}, {2.0}), 0.25);
    EXPECT_EQ(runDouble({{Opcode::push, 0}, {Opcode::doublePowInt}}, {quietNan}), 1.0);
    // The magnitude of INT_MIN does not fit an int32_t, so an implementation that simply negates
    // the exponent would go wrong. With base 1 the result is 1, and with base 2 it underflows to
    // 0.
    EXPECT_EQ(runDouble({{Opcode::push, INT_MIN}, {Opcode::doublePowInt}}, {1.0}), 1.0);
    EXPECT_EQ(runDouble({{Opcode::push, INT_MIN}, {Opcode::doublePowInt}}, {2.0}), 0.0);
    EXPECT_EQ(runDouble({{Opcode::push, 3}, {Opcode::doubleLDExp}}, {1.5}), 12.0);
    EXPECT_EQ(runDouble({{Opcode::push, 1}, {Opcode::push, 4}, {Opcode::rational2Double}}, {}),
              0.25);
}

// double2Int truncates first and tests the range afterwards: 2147483647.9 gives INT_MAX, whereas
// 1e10 and NaN give INT_MIN. The classes run from 0 to 4: NaN, infinite, zero, subnormal, normal.
// 5e-324 is the smallest subnormal double.
TEST_F(FloatingPointTest, DoublesToIntegers)
{
    struct Case {
        Opcode op;
        std::initializer_list<double> operands;
        int32_t expected;
    } cases[] = {
        {Opcode::double2Int, {3.9}, 3},
        {Opcode::double2Int, {-3.9}, -3},
        {Opcode::double2Int, {quietNan}, INT_MIN},
        {Opcode::double2Int, {1e10}, INT_MIN},
        {Opcode::double2Int, {-2147483648.9}, INT_MIN},
        {Opcode::double2Int, {2147483647.9}, INT_MAX},
        {Opcode::doubleILogB, {8.0}, 3},
        {Opcode::doubleClassify, {quietNan}, 0},
        {Opcode::doubleClassify, {-INFINITY}, 1},
        {Opcode::doubleClassify, {-0.0}, 2},
        {Opcode::doubleClassify, {5e-324}, 3},
        {Opcode::doubleClassify, {1.0}, 4},
        {Opcode::doubleIsFinite, {INFINITY}, 0},
        {Opcode::doubleIsInf, {-INFINITY}, 1},
        {Opcode::doubleIsNaN, {quietNan}, 1},
        {Opcode::doubleIsNormal, {5e-324}, 0},
        {Opcode::doubleSignBit, {-0.0}, 1},
        {Opcode::doubleIsUnordered, {1.0, quietNan}, 1},
        {Opcode::doubleIsUnordered, {1.0, 2.0}, 0},
        {Opcode::doubleEQ, {1.0, 1.0}, 1},
        {Opcode::doubleEQ, {quietNan, quietNan}, 0},
        {Opcode::doubleLT, {1.0, 2.0}, 1},
        {Opcode::doubleLT, {quietNan, 2.0}, 0},
        {Opcode::doubleLE, {2.0, 2.0}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runInt({{c.op}}, c.operands), c.expected) << mnemonic(+c.op);
        // Both one- and two-operand forms must have removed their doubles, leaving the
        // floating-point stack empty.
        EXPECT_EQ(program->getFPTopAtHalt(), 0) << mnemonic(+c.op);
    }
}

// The limits are part of the language the machine runs, not of the C library. A cube root of -8 is
// an error here, though std::cbrt accepts it, and so is erf of a subnormal. pow refuses -8 with
// 1.0 / 3 or a NaN exponent, while exponent 3 works and gives -512.
TEST_F(FloatingPointTest, DomainErrors)
{
    struct Case {
        Opcode op;
        std::initializer_list<double> operands;
        const char* message;
    } cases[] = {
        {Opcode::doubleDiv, {1.0, 1e-17}, "Division by zero"},
        {Opcode::doubleDiv, {1.0, -0.0}, "Division by zero"},
        {Opcode::doubleLn, {0.0}, "Ln of non-positive number"},
        {Opcode::doubleLog, {-1.0}, "Log of non-positive number"},
        {Opcode::doubleLog10, {0.0}, "Log10 of non-positive number"},
        {Opcode::doubleLog2, {-0.0}, "Log2 of non-positive number"},
        {Opcode::doubleLog1P, {-1.0}, "Log1p of smaller than -1 number"},
        {Opcode::doublePow, {-8.0, 1.0 / 3}, "Bad values for pow"},
        {Opcode::doublePow, {-8.0, quietNan}, "Bad values for pow"},
        {Opcode::doubleSqrt, {-1.0}, "Sqrt of negative number"},
        {Opcode::doubleCbrt, {-8.0}, "Cbrt of negative number"},
        {Opcode::doubleASin, {1.5}, "ASin of number outside [-1,1]"},
        {Opcode::doubleACos, {-1.5}, "ACos of number outside [-1,1]"},
        {Opcode::doubleACosH, {0.5}, "ACosH of number less than 1"},
        {Opcode::doubleATanH, {2.0}, "ATanH of number outside [-1,1]"},
        {Opcode::doubleErf, {5e-324}, "Erf of a subnormal number"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error({{c.op}}, c.operands), c.message) << mnemonic(+c.op);
    EXPECT_EQ(error({{Opcode::push, 1}, {Opcode::push, 0}, {Opcode::rational2Double}}, {}),
              "Division by zero");
}

TEST_F(FloatingPointTest, VariablesAndTheResultRegister)
{
    concrete.getFPValues() = {1.25, 0.0};
    // Computes e := d * 2 = 2.5, which leaves cellE on the integer stack, then loads d and e
    // together and adds them: 1.25 + 2.5 = 3.75. doubleRet moves that sum into the state's result
    // register.
    int32_t start = emitAll(*program, {{Opcode::push, cellE},
                                       {Opcode::push, cellD},
                                       {Opcode::doubleLoad},
                                       {Opcode::push, 2},
                                       {Opcode::int2Double},
                                       {Opcode::doubleMul},
                                       {Opcode::doubleStore},
                                       {Opcode::push, cellD},
                                       {Opcode::doubleLoadN, 2},
                                       {Opcode::doublePlus},
                                       {Opcode::doubleRet},
                                       {Opcode::halt}});
    EXPECT_EQ(runTop(*program, &concrete, start), cellE);
    EXPECT_EQ(concrete.getFPValues(), (std::vector<double>{1.25, 2.5}));
    EXPECT_EQ(concrete.resultRegister, 3.75);

    // The assignment first gives e the value of d, 1.25, and the store then overwrites both with 2
    // and -3. The doubles are taken in the order they were pushed, the first going to the first
    // cell.
    start = emitAll(*program, {{Opcode::push, cellE},
                               {Opcode::push, cellD},
                               {Opcode::doubleAssignN, 1},
                               {Opcode::push, cellD},
                               {Opcode::push, 2},
                               {Opcode::int2Double},
                               {Opcode::push, -3},
                               {Opcode::int2Double},
                               {Opcode::doubleStoreN, 2},
                               {Opcode::halt}});
    EXPECT_EQ(runTop(*program, &concrete, start), cellD);
    EXPECT_EQ(concrete.getFPValues(), (std::vector<double>{2.0, -3.0}));
    // An integer cell stores a double truncated toward zero.
    start = emitAll(*program, {{Opcode::push, cellB},
                               {Opcode::push, -7},
                               {Opcode::int2Double},
                               {Opcode::doubleStore},
                               {Opcode::halt}});
    runTop(*program, &concrete, start);
    EXPECT_EQ(concrete.getIntValues()[1], -7);
}

TEST_F(FloatingPointTest, ModeOffOnASymbolicState)
{
    // Nonzero values in both places, so that a store or a doubleRet that was not skipped would be
    // visible at the end.
    symbolic.getFPValues() = {1.5, 2.5};
    symbolic.resultRegister = 9.0;
    struct Case {
        std::initializer_list<Ins> code;
        std::vector<int32_t> stack;
        // The doubles left at halt. Each case is preceded by a push of 7.0, so 0 here also shows
        // that the push was skipped.
        int32_t fpLeft;
    } cases[] = {
        // Comparisons push 0 and the operations that make integers too.
        {{{Opcode::push, 4},
          {Opcode::push, cellD},
          {Opcode::doubleLoad},
          {Opcode::push, cellE},
          {Opcode::doubleLoad},
          {Opcode::doubleLT}},
         {4, 0},
         0},
        {{{Opcode::double2Int}, {Opcode::doubleIsNaN}, {Opcode::doubleClassify}}, {0, 0, 0}, 0},
        // Loads only pop their variable; stores keep it.
        {{{Opcode::push, cellD},
          {Opcode::doubleLoadN, 2},
          {Opcode::push, cellE},
          {Opcode::doubleStore}},
         {cellE},
         0},
        {{{Opcode::push, 3}, {Opcode::push, 1}, {Opcode::push, 2}, {Opcode::rational2Double}},
         {3},
         0},
        {{{Opcode::push, cellD}, {Opcode::push, cellE}, {Opcode::doubleAssignN, 1}}, {cellD}, 0},
        {{{Opcode::push, 2}, {Opcode::doublePowInt}, {Opcode::push, 3}, {Opcode::doubleLDExp}},
         {},
         0},
        {{{Opcode::doubleSqrt}, {Opcode::doubleRandom}, {Opcode::doubleDiv}, {Opcode::doubleNeg}},
         {},
         0},
        // After int2Double the mode is on: both push.
        {{{Opcode::push, 2}, {Opcode::int2Double}, {Opcode::push, cellD}, {Opcode::doubleLoad}},
         {},
         2},
    };
    for (const Case& c : cases) {
        int32_t start = program->getAddress();
        emitDouble(*program, 7.0);
        emitAll(*program, c.code);
        emitAll(*program, {{Opcode::halt}});
        // Skipped operations still keep the integer stack balanced. In the first row each
        // doubleLoad removes its cell number and doubleLT pushes 0, leaving 4, 0. In the row with
        // rational2Double both integers are removed and the 3 beneath stays.
        int32_t top = program->execute(&symbolic, start);
        std::vector<int32_t> left(program->getIntStack() + 1, program->getIntStack() + top + 1);
        EXPECT_EQ(left, c.stack) << listing(*program, start);
        EXPECT_EQ(program->getFPTopAtHalt(), c.fpLeft) << listing(*program, start);
    }
    EXPECT_EQ(symbolic.getFPValues(), (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(symbolic.resultRegister, 9.0);
    // Left by the last case: 2.0 from int2Double at the bottom and 1.5 loaded from d above it. The
    // 7.0 pushed before the switch is not there, since switching on does not bring back what was
    // skipped.
    EXPECT_EQ(program->getFPStack()[0], 2.0);
    EXPECT_EQ(program->getFPStack()[1], 1.5);
}

TEST_F(FloatingPointTest, MissingOperandsAfterSkippedOperationsFail)
{
    int32_t start = program->getAddress();
    emitDouble(*program, 1.0);
    // The push of 1.0 is skipped on this state, int2Double switches the mode on and leaves 2.0,
    // and doublePlus then finds one operand where it needs two.
    emitAll(*program,
            {{Opcode::push, 2}, {Opcode::int2Double}, {Opcode::doublePlus}, {Opcode::halt}});
    EXPECT_EQ(evaluationError([&] { program->execute(&symbolic, start); }),
              "Missing floating-point operand");

    start = program->getAddress();
    emitDouble(*program, 1.0);
    emitAll(*program, {{Opcode::doubleRet}, {Opcode::halt}});
    EXPECT_EQ(evaluationError([&] { program->execute(&symbolic, start); }),
              "Missing floating-point operand");

    for (Opcode op : {Opcode::doubleNeg, Opcode::doubleStore, Opcode::doubleFMA, Opcode::doubleLT,
                      Opcode::double2Int, Opcode::doubleRandomTri, Opcode::clockStore}) {
        // On the concrete state nothing is skipped, so here the operand is simply absent. The cell
        // number serves doubleStore, which needs a target; the other operations fail for want of a
        // double too.
        start = emitAll(*program, {{Opcode::push, cellD}, {op}, {Opcode::halt}});
        EXPECT_EQ(evaluationError([&] { program->execute(&concrete, start); }),
                  "Missing floating-point operand")
            << mnemonic(+op);
    }
}

TEST_F(FloatingPointTest, RandomDrawsUseTheProgramsEngine)
{
    // The draws are checked against the limits of their distribution, not against exact values, so
    // the loop does not depend on a seed.
    for (int i = 0; i < 20; ++i) {
        double r = runDouble({{Opcode::doubleRandom}}, {3.0});
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 3.0);
        r = runDouble({{Opcode::doubleRandomTri}}, {1.0, 2.0, 4.0});
        EXPECT_GE(r, 1.0);
        EXPECT_LE(r, 4.0);
        r = runDouble({{Opcode::doubleRandomArcsine}}, {-1.0, 1.0});
        EXPECT_GE(r, -1.0);
        EXPECT_LE(r, 1.0);
        r = runDouble({{Opcode::doubleRandomBeta}}, {2.0, 3.0});
        EXPECT_GE(r, 0.0);
        EXPECT_LE(r, 1.0);
        EXPECT_GE(runDouble({{Opcode::doubleRandomGamma}}, {2.0, 1.0}), 0.0);
        EXPECT_GE(runDouble({{Opcode::doubleRandomWeibull}}, {2.0, 1.0}), 0.0);
        double p = runDouble({{Opcode::doubleRandomPoisson}}, {4.0});
        EXPECT_EQ(p, std::floor(p));
        EXPECT_TRUE(std::isfinite(runDouble({{Opcode::doubleRandomNormal}}, {0.0, 1.0})));
    }
    // The same seed gives the same draws.
    base::ref<Program> other(new Program(cells.table()));
    // The first engine has already been used by the loop above. Seeding both puts them in the same
    // state.
    program->getRandom().seed(5);
    other->getRandom().seed(5);
    double first = runDouble({{Opcode::doubleRandom}}, {1.0});
    // runDouble works on the fixture's program, so the second one has to take its place. The
    // references change hands, and the first program stays alive in other.
    std::swap(program, other);
    EXPECT_EQ(runDouble({{Opcode::doubleRandom}}, {1.0}), first);
}

// Each row breaks one requirement of its distribution, such as a negative standard deviation, a
// mode of 5 outside 1 to 3, or an infinite end point.
TEST_F(FloatingPointTest, SamplerFailuresAreEvaluationErrorsAtTheInstruction)
{
    struct Case {
        Opcode op;
        std::initializer_list<double> operands;
    } cases[] = {
        {Opcode::doubleRandomGamma, {-1.0, 1.0}},       {Opcode::doubleRandomNormal, {0.0, -1.0}},
        {Opcode::doubleRandomWeibull, {0.0, 1.0}},      {Opcode::doubleRandomBeta, {-1.0, 1.0}},
        {Opcode::doubleRandomPoisson, {-1.0}},          {Opcode::doubleRandomTri, {1.0, 5.0, 3.0}},
        {Opcode::doubleRandomArcsine, {0.0, INFINITY}},
    };
    for (const Case& c : cases) {
        int32_t start = program->getAddress();
        for (double d : c.operands) emitDouble(*program, d);
        program->getAddress();
        // Emitted by hand rather than through runDouble, because the sampler needs a position of
        // its own for the error to report.
        program->emit(Program::Position(70, 71), c.op);
        emitAll(*program, {{Opcode::halt}});
        try {
            program->execute(nullptr, start);
            ADD_FAILURE() << mnemonic(+c.op);
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_EQ(e.getStart(), 70) << mnemonic(+c.op);
            // Only the presence of a text is required, so the wording can change without touching
            // this test.
            EXPECT_NE(std::string(e.what()), "") << mnemonic(+c.op);
        }
    }
}

// ---- Without a state ------------------------------------------------------------------

TEST_F(InterpreterTest, WithoutAStateOnlyWhatLivesOutsideItRuns)
{
    struct Case {
        std::initializer_list<Ins> code;
        // False means that the run has to stop with the one message below. Constants, meta
        // variables, the dynamic cell and clock numbers do not live in the state; ordinary
        // variables, clock values and constraints do.
        bool runs;
    } cases[] = {
        {{{Opcode::lid, cellConst}}, true},
        {{{Opcode::lid, cellX}}, true}, // a clock's number
        {{{Opcode::storeI, cellMeta, 5}, {Opcode::load}}, true},
        {{{Opcode::push, cellMeta}, {Opcode::push, 1}, {Opcode::increment}}, true},
        {{{Opcode::lid, cellA}}, false},
        {{{Opcode::lid, cellDyn}}, true},
        {{{Opcode::storeI, cellA, 1}}, false},
        {{{Opcode::push, cellD}, {Opcode::doubleLoad}, {Opcode::push, 0}}, false},
        {{{Opcode::push, cellX}, {Opcode::doubleLoad}, {Opcode::push, 0}}, false},
        {{{Opcode::push, cellConst}, {Opcode::doubleLoad}, {Opcode::double2Int}}, true},
        {{{Opcode::push, 1}, {Opcode::clockLoad}, {Opcode::push, 0}}, false},
        {{{Opcode::cexpri, 1, 0, 7}}, false},
        {{{Opcode::push, 1}, {Opcode::push, 0}, {Opcode::push, 3}, {Opcode::cexpr, 0}}, false},
    };
    for (const Case& c : cases) {
        int32_t start = emitAll(*program, c.code);
        emitAll(*program, {{Opcode::halt}});
        std::string error = evaluationError([&] { program->execute(nullptr, start); });
        EXPECT_EQ(error, c.runs ? "" : "Evaluation needs a state") << listing(*program, start);
    }
    // The order of the rows matters: one stores 5 into the cell and the next increments it by 1.
    // The value persists between runs because the cell holds it itself.
    EXPECT_EQ(cells[cellMeta]->getValue(nullptr), 6);
}

// ---- Dynamic processes -------------------------------------------------------------------

struct SpawnRecord {
    int32_t tmpl;
    std::vector<int32_t> arguments;
    // Null when the spawning code runs without a state.
    PublicState* state;
    Program::Position position;
};

// Stands in for the compiler: records the call and, like the compiler
// compiling a new instance, emits code and runs it nested on the program.
class StandInSpawner : public ProcessSpawner {
public:
    explicit StandInSpawner(Program& program) : program(program) {}
    // opSpawn relies on this to know how many integers below the template number are arguments.
    // Template 1 takes two, so a deeper value must stay where it is.
    int32_t parameterCount(int32_t tmpl) override { return tmpl == 1 ? 2 : 0; }
    int32_t spawnDynamicProcess(int32_t tmpl, const std::vector<int32_t>& arguments,
                                PublicState* state, Program::Position position) override
    {
        calls.push_back({tmpl, arguments, state, position});
        // The code is appended while the outer execution is suspended in opSpawn, so the program
        // grows underneath a running execution, which must be able to carry on afterwards.
        int32_t start = program.getAddress();
        // Enough pushes to move the stacks if they were shared carelessly.
        for (int i = 0; i < 3000; ++i) {
            // An address before each push keeps the instructions separate, so the nested run
            // really pushes 3000 integers.
            program.getAddress();
            program.emit(Program::noPosition, Opcode::push, 1000 + i);
        }
        program.emitDouble(Program::noPosition, 99.0);
        program.emit(Program::noPosition, Opcode::halt);
        nested = program.getIntStack()[program.execute(nullptr, start)];
        // opSpawn pushes this result in place of the template number and the arguments.
        return 55;
    }
    Program& program;
    std::vector<SpawnRecord> calls;
    int32_t nested = 0;
};

TEST_F(InterpreterTest, SpawnHandsTheArgumentsToTheCompilerAndKeepsTheStacks)
{
    StandInSpawner spawner(*program);
    program->setCompiler(&spawner);
    int32_t start = program->getAddress();
    emitDouble(*program, 2.5);
    // From the top down: the template number 1, its arguments 4 and 3, and a 9 that belongs to the
    // surrounding code.
    emitAll(*program, {{Opcode::push, 9}, {Opcode::push, 3}, {Opcode::push, 4}, {Opcode::push, 1}});
    program->getAddress();
    program->emit(Program::Position(11, 12), Opcode::opSpawn);
    emitAll(*program, {{Opcode::push, 6}, {Opcode::halt}});

    for (PublicState* state :
         {static_cast<PublicState*>(nullptr), static_cast<PublicState*>(&concrete)}) {
        // The same code runs once without a state and once on the concrete one, so the record of
        // the first run has to go before the second is checked.
        spawner.calls.clear();
        int32_t top = program->execute(state, start);
        ASSERT_EQ(spawner.calls.size(), 1u);
        EXPECT_EQ(spawner.calls[0].tmpl, 1);
        EXPECT_EQ(spawner.calls[0].arguments, (std::vector<int32_t>{3, 4}));
        EXPECT_EQ(spawner.calls[0].state, state);
        EXPECT_EQ(spawner.calls[0].position, Program::Position(11, 12));
        // The last nested push is 1000 + 2999 = 3999, which is the value left on top of the nested
        // run.
        EXPECT_EQ(spawner.nested, 3000 + 999);
        std::vector<int32_t> left(program->getIntStack() + 1, program->getIntStack() + top + 1);
        // 3, 4 and 1 were replaced by 55, the 9 beneath survived the nested run, and 6 shows that
        // execution went on after the spawn.
        EXPECT_EQ(left, (std::vector<int32_t>{9, 55, 6}));
        EXPECT_EQ(program->getFPTopAtHalt(), 1);
        // The nested run pushed 99.0. The outer code must see its own 2.5, alone and at the
        // bottom.
        EXPECT_EQ(program->getFPStack()[0], 2.5);
    }
}

TEST_F(InterpreterTest, DynamicProcessOperationsNeedAConcreteState)
{
    struct Case {
        Opcode op;
        const char* message;
    } cases[] = {
        {Opcode::opExit, "Exit is supported only in SMC"},
        {Opcode::opNumOf, "NumOf is supported only in SMC"},
        {Opcode::opDynamicEval, "Dynamic processes are supported only in SMC"},
        {Opcode::opDynProcessIndex, "Dynamic processes are supported only in SMC"},
    };
    for (const Case& c : cases) {
        // Two integers are provided so that the debug build's stack check has no cause to report
        // missing operands in place of the expected message.
        int32_t start =
            emitAll(*program, {{Opcode::push, 0}, {Opcode::push, 0}, {c.op}, {Opcode::halt}});
        EXPECT_EQ(evaluationError([&] { program->execute(&symbolic, start); }), c.message);
        EXPECT_EQ(evaluationError([&] { program->execute(nullptr, start); }), c.message);
    }
}

} // namespace
