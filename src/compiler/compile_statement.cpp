// User functions and the statements of their bodies. A function owns a
// static frame of cells: its code address, its return cell (which, during
// a call, holds the cell the result is to be written to), then its
// parameters and the locals of every block and iteration of the body.
// Statements become structured forward and backward jumps.

#include <climits>
#include <string>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "compiler/arithmetic.h"
#include "compiler/compiler.h"
#include "model/system.h"
#include "modellib/declarations.h"
#include "modellib/statement.h"

using VORN::expression_t;
using VORN::nodekind_t;
using VORN::type_t;
using K = nodekind_t;


// The frame is laid out before the body is compiled, since the body's code names cells by absolute
// offset: visitReturnStatement finds the return cell at the function's offset + 1. The cell order
// is therefore fixed.
void Compiler::compileFunction(Symbol* function, bool dynamic)
{
    const VORN::funcdecl_t* declaration = VORN::asFunction(function->data);
    Symbol* result = function->firstChild.get();
    // The first child must be the entry of the return value, for a void function too; parameters
    // and locals follow it.
    if (declaration == nullptr || result == nullptr) throw Bug("Function entry without a function");

    // The function's own cell holds the address its code starts at, the
    // next one is its return cell.
    const auto first = static_cast<int32_t>(system->variables.size() +
                                            (dynamic ? system->dynamicVariables.size() : 0));
    // With 40 static cells and no dynamic context, the function gets cell 40, its return cell is
    // 41 and the next declared cell 42.
    function->setOffset(first);
    system->addConstant(program->getAddress(), dynamic);
    // The full int range, because during a call this cell holds an address and not a value of the
    // result type.
    system->addSystemMetaVariable("return", INT_MIN, INT_MAX, 0, dynamic);
    for (Symbol* child = result->next.get(); child != nullptr; child = child->next.get()) {
        // Parameters and iteration variables carry no declaration record.
        if (child->data == nullptr) child->isParameter = true;
        declareVariable("", child, dynamic);
    }
    // Every cell added since first belongs to the frame: 45 cells in the table with first at 40
    // give a size of 5.
    function->size = static_cast<uint32_t>(system->variables.size() +
                                           (dynamic ? system->dynamicVariables.size() : 0) -
                                           static_cast<size_t>(first));

    // Put back on both ways out, so that a failing body does not leave the compiler pointing into
    // this function.
    Symbol* const scope = currentScope;
    Symbol* const enclosing = currentFunction;
    currentScope = function;
    currentFunction = function;
    try {
        if (declaration->body) declaration->body->accept(this);
    } catch (...) {
        currentScope = scope;
        currentFunction = enclosing;
        throw;
    }
    currentScope = scope;
    currentFunction = enclosing;

    if (result->type.is(K::VOID)) {
        program->emit(Program::noPosition, Opcode::opReturn);
    } else {
        // Falling off the end of a function with a result fails where the
        // function is declared.
        const VORN::srcspan_t position = function->type.getPosition();
        program->emit(position, Opcode::push, 0);
        program->emit(position, Opcode::opAssert);
    }
    // Nothing after the function folds into its end.
    program->getAddress();
}

// ---- Statements ---------------------------------------------------------------------------

namespace {

// The range of the iteration variable's type.
VORN::interval_t iterationRange(ExpressionAnalyser& analyser, const type_t& type)
{
    // Caught here, an undefined range is reported at the type's position with this message; left
    // to compileSystem, it would carry the exception's own text and position.
    try {
        return analyser.getRange(type);
    } catch (const UndefinedRangeException&) {
        const VORN::srcspan_t p = type.getPosition();
        throw CompileError("$Cannot_build_expression", p.start, p.end);
    }
}

} // namespace

int32_t Compiler::visitExprStatement(VORN::ExprStatement* stat)
{
    const expression_t& e = stat->expression;
    if (e.empty()) return 0;
    // A floating-point value has no pop of its own: converted, it leaves
    // the floating-point stack as it found it.
    if (compileExpression(e) == nullptr && isDoubleValued(e)) emit(e, Opcode::double2Int);
    // Whether an address or an integer was left, one pop clears it, so a statement run in a loop
    // does not pile up values.
    emit(e, Opcode::pop);
    return 0;
}

int32_t Compiler::visitAssertStatement(VORN::AssertStatement* stat)
{
    compileValue(stat->expression);
    emit(stat->expression, Opcode::opAssert);
    return 0;
}

int32_t Compiler::visitForStatement(VORN::ForStatement* stat)
{
    if (!stat->init.empty()) {
        if (compileExpression(stat->init) == nullptr && isDoubleValued(stat->init))
            emit(stat->init, Opcode::double2Int);
        emit(stat->init, Opcode::pop);
    }
    // Taken after the initialiser, which so runs once while condition, body and step repeat.
    const int32_t loop = program->getAddress();
    // Stays -1 without a condition: the loop itself then has no way out, and there is no jump to
    // patch.
    int32_t exit = -1;
    if (!stat->condition.empty()) {
        compileValue(stat->condition);
        exit = emitJump(stat->condition, Opcode::jmpz);
    }
    stat->body->accept(this);
    if (!stat->step.empty()) {
        if (compileExpression(stat->step) == nullptr && isDoubleValued(stat->step))
            emit(stat->step, Opcode::double2Int);
        emit(stat->step, Opcode::pop);
    }
    // Called for its effect, not its result: as at the end of compileFunction, it keeps the next
    // instruction from folding into the code before it.
    program->getAddress();
    program->emit(stat->condition.empty() ? Program::noPosition : stat->condition.getPosition(),
                  Opcode::jmp, loop);
    if (exit >= 0) patchJump(exit, program->getAddress());
    return 0;
}

int32_t Compiler::visitIterationStatement(VORN::IterationStatement* stat)
{
    const VORN::interval_t range = iterationRange(*analyser, stat->variable.getType());
    // The loop below tests only after the body, so without this an empty range would still run it
    // once.
    if (range.upper < range.lower) return 0;
    Symbol* variable = resolve(stat->variable);
    if (variable == nullptr) throw Bug("Iteration variable without an entry");
    const int32_t cell = variable->getAbsoluteOffset();
    const Program::Position none = Program::noPosition;

    // The variable's address stays on the stack while the body runs.
    program->emit(none, Opcode::push, cell);
    program->emit(none, Opcode::push, range.lower);
    program->emit(none, Opcode::store);
    const int32_t loop = program->getAddress();
    stat->body->accept(this);
    program->getAddress();
    // The load replaces the address with the variable's value, and adding the negated upper bound
    // gives 0 on the last one. For a range 0..2 the sums are -2, -1 and 0, and the third leaves
    // the loop.
    program->emit(none, Opcode::load);
    program->emit(none, Opcode::push, bytecode::negate(range.upper));
    program->emit(none, Opcode::plus);
    const int32_t exit = program->getAddress();
    program->emit(none, Opcode::jmpz, 0);
    // The load used up the address, so it is pushed again, and the increment leaves it for the
    // next round. Incrementing after the test keeps this step from passing the upper bound.
    program->emit(none, Opcode::push, cell);
    program->emit(none, Opcode::push, 1);
    program->emit(none, Opcode::increment);
    program->getAddress();
    program->emit(none, Opcode::jmp, loop);
    patchJump(exit, program->getAddress());
    return 0;
}

int32_t Compiler::visitWhileStatement(VORN::WhileStatement* stat)
{
    const int32_t loop = program->getAddress();
    compileValue(stat->condition);
    const int32_t exit = emitJump(stat->condition, Opcode::jmpz);
    stat->body->accept(this);
    const int32_t back = emitJump(stat->condition, Opcode::jmp);
    patchJump(back, loop);
    patchJump(exit, program->getAddress());
    return 0;
}

int32_t Compiler::visitDoWhileStatement(VORN::DoWhileStatement* stat)
{
    const int32_t loop = program->getAddress();
    stat->body->accept(this);
    compileValue(stat->condition);
    // Since jmpz jumps on zero, the condition is inverted to repeat the loop while it holds: 5
    // becomes 0 and jumps back, 0 becomes 1 and falls through.
    emit(stat->condition, Opcode::opNot);
    const int32_t back = emitJump(stat->condition, Opcode::jmpz);
    patchJump(back, loop);
    return 0;
}

int32_t Compiler::visitBlockStatement(VORN::BlockStatement* stat)
{
    const VORN::scope_t& scope = stat->scope;
    const uint32_t n = scope.empty() ? 0 : scope.getSize();
    for (uint32_t i = 0; i < n; ++i) {
        Symbol* entry = resolve(scope.getSymbol(i));
        if (entry == nullptr || !entry->hasExpression) continue;
        // The cells are static, so this code runs at each entry to the block; otherwise a local
        // would start with what the previous call or round left. An empty initialiser stands for
        // the default value.
        initialiseBlockVariable(entry, entry->expression.empty() ? defaultInitialiser(entry)
                                                                 : entry->expression);
    }
    for (const auto& statement : stat->statements) statement->accept(this);
    return 0;
}

void Compiler::initialiseBlockVariable(Symbol* entry, const expression_t& initialiser)
{
    const VORN::srcspan_t position = initialiser.getPosition();
    const auto size = static_cast<int32_t>(entry->size);
    // The address goes below the value and is still there after the store, for the final pop.
    program->emit(position, Opcode::push, entry->getAbsoluteOffset());
    if (entry->type.elementType().is(K::DOUBLE)) {
        compileDouble(initialiser, true);
        program->emit(position, Opcode::doubleStoreN, size);
    } else {
        compileValue(initialiser);
        // Two negations turn a value of another type into 0 or 1: 7 becomes 0, then 1.
        if (entry->type.is(K::BOOL) && !initialiser.getType().is(K::BOOL)) {
            program->emit(position, Opcode::opNot);
            program->emit(position, Opcode::opNot);
        }
        program->emit(position, Opcode::storeN, size);
    }
    program->emit(position, Opcode::pop);
}

int32_t Compiler::visitIfStatement(VORN::IfStatement* stat)
{
    compileValue(stat->condition);
    const int32_t toElse = emitJump(stat->condition, Opcode::jmpz);
    stat->thenBranch->accept(this);
    if (stat->elseBranch) {
        const int32_t toEnd = emitJump(stat->condition, Opcode::jmp);
        // Patched once the jump ending the then branch is out, so that a false condition lands on
        // the else branch and not on that jump.
        patchJump(toElse, program->getAddress());
        stat->elseBranch->accept(this);
        patchJump(toEnd, program->getAddress());
    } else {
        patchJump(toElse, program->getAddress());
    }
    return 0;
}

int32_t Compiler::visitReturnStatement(VORN::ReturnStatement* stat)
{
    const expression_t& e = stat->value;
    if (!e.empty()) {
        if (currentFunction == nullptr) throw Bug("Return outside a function");
        Symbol* result = currentFunction->firstChild.get();
        // The cell the caller wants the result in.
        emit(e, Opcode::lid, currentFunction->getAbsoluteOffset() + 1);
        if (result != nullptr && result->type.is(K::BOOL) && !e.getType().is(K::BOOL)) {
            // A bool result is 0 or 1, as an assignment would make it.
            compileValue(e);
            emit(e, Opcode::opNot);
            emit(e, Opcode::opNot);
            emit(e, Opcode::store);
        } else if (Symbol* returned = compileExpression(e)) {
            // An entry means the code left an address: as many cells as the entry has are copied,
            // so a result may span several cells.
            emit(e, isDoubleValued(e) ? Opcode::doubleAssignN : Opcode::assignN,
                 static_cast<int32_t>(returned->size));
        } else {
            emit(e, isDoubleValued(e) ? Opcode::doubleStore : Opcode::store);
        }
    }
    // Emitted with or without a value; without one, nothing is written through the return cell.
    program->emit(Program::noPosition, Opcode::opReturn);
    return 0;
}
