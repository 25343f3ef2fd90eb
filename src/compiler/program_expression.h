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
    ProgramExpression& operator=(const ProgramExpression&) = delete;

    Program* getProgram() const noexcept { return program.get(); }
    int32_t getStart() const noexcept { return start; }

    // Visitors see nothing inside compiled code.
    void accept(ExpressionVisitor& visitor) override;
    // The top of the integer stack at `halt` (0 when the stack is empty). An
    // evaluation error gets the id of the symbolic state it failed on, or -1.
    int32_t evaluate(PublicState* state) override;

protected:
    // For the shared code a copy's code turns into: a copy made anywhere
    // else could be a shared one cut down to plain code, which would then
    // run without a copy's value.
    ProgramExpression(const ProgramExpression&) = default;

    // Runs the code, as plain code or, with a select value, as the code of
    // that value's copy; only the shared code gives one, checked first.
    template <bool select>
    int32_t run(PublicState* state, int32_t selectValue) const;

private:
    base::ref<Program> program;
    int32_t start;
};

// The code the copies of a select range share: its select forms (see
// Opcode::selectPush) read the copy's value, which every run is given, and
// which must be one of the copies that joined it. Run without one it would
// answer for no copy: evaluate refuses (Bug). It is never copied: a copy
// would either drop the sharing or duplicate it.
class SelectProgramExpression : public ProgramExpression, public SharedByCopies {
public:
    // The code the copy of value builtValue built, as rewritten into select
    // forms: its program, start and facts. Bug when built is shared code
    // already.
    SelectProgramExpression(const ProgramExpression& built, int32_t builtValue);
    SelectProgramExpression(const SelectProgramExpression&) = delete;

    int32_t evaluate(PublicState* state) override;
    int32_t evaluateAt(PublicState* state, int32_t value) override;
};

// The process-wide shared constants, created on first demand and kept until
// the process ends. Doubles are told apart by their bit pattern, so -0.0,
// 0.0 and each NaN are entries of their own.
Constant* sharedConstant(int32_t value);
DoubleConstant* sharedDoubleConstant(double value);
