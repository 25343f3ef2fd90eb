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

private:
    base::ref<Program> program;
    int32_t start;
};

// The process-wide shared constants, created on first demand and kept until
// the process ends. Doubles are told apart by their bit pattern, so -0.0,
// 0.0 and each NaN are entries of their own.
Constant* sharedConstant(int32_t value);
DoubleConstant* sharedDoubleConstant(double value);
