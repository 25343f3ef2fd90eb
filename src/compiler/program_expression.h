#pragma once

#include <cstdint>
#include <set>

#include "base/object.h"
#include "compiler/program.h"
#include "model/expression.h"

// A compiled expression: the shared program and the address its code starts
// at. Evaluating it runs the interpreter from there until `halt`.
class ProgramExpression : public TrivialExpression {
public:
    ProgramExpression(Program* program, int32_t start, IdSet reads, IdSet writes);

    Program* getProgram() const noexcept { return program.get(); }
    int32_t getStart() const noexcept { return start; }

    // Visitors see nothing inside compiled code.
    void accept(ExpressionVisitor& visitor) override;
    // The top of the integer stack at `halt` (0 when the stack is empty). An
    // evaluation error gets the id of the symbolic state it failed on, or -1.
    int32_t evaluate(PublicState* state) override;

    // The copies of a select range whose code differs only in operands that
    // hold the copy's value share one expression: its code holds the value
    // of the copy it was built for until a copy binds its own. slots is the
    // program's list of those operands (see Program::addSelectSlots); -1
    // when the code is the expression's alone.
    int32_t getSelectSlots() const noexcept { return selectSlots; }
    void setSelectSlots(int32_t list) noexcept { selectSlots = list; }
    // Running shared code unbound would run some other copy's value: Bug.
    void bindSelectValue(int32_t value) override;
    void releaseSelectValue() override;

private:
    base::ref<Program> program;
    int32_t start;
    // In the room the alignment leaves after start.
    int32_t selectSlots = -1;
};

// The process-wide shared constants, created on first demand and kept until
// the process ends. Doubles are told apart by their bit pattern, so -0.0,
// 0.0 and each NaN are entries of their own.
Constant* sharedConstant(int32_t value);
DoubleConstant* sharedDoubleConstant(double value);
