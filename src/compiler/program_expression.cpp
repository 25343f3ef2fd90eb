/*
 * Turns stretches of a Program's bytecode into expressions that the model can evaluate.
 * makeExpression looks at the first instructions and answers with a process-wide constant or the
 * variable itself when the code does nothing more; otherwise it wraps the start address together
 * with read and write sets taken from a small cache. Evaluating a wrapper goes through run, which
 * enters the interpreter at that address. Code shared by select copies takes the same path, but
 * through evaluateAt, with the copy's value.
 */
#include "compiler/program_expression.h"

#include <cstring>
#include <map>
#include <typeinfo>
#include <utility>

#include "base/exceptions.h"
#include "compiler/program_model.h"
#include "model/variable.h"

ProgramExpression::ProgramExpression(Program* program, int32_t start, IdSet reads, IdSet writes)
    : program(program), start(start)
{
    // These sets are inherited members, so they are assigned here and not in the initialiser list.
    this->reads = std::move(reads);
    this->writes = std::move(writes);
}

void ProgramExpression::accept(ExpressionVisitor&) {}

// Inlined into both callers: plain code is evaluated on the search's every
// step, and a call more there is paid on each.
template <bool select>
__attribute__((always_inline)) inline int32_t ProgramExpression::run(PublicState* state,
                                                                     int32_t selectValue) const
{
    try {
        const int32_t position =
            select ? program->executeAt(state, start, selectValue) : program->execute(state, start);
        // The interpreter returns the index of the stack top; index 0 stands for an empty stack,
        // so slot 0 is never read as a result.
        return position == 0 ? 0 : program->getIntStack()[position];
    } catch (CannotEvaluateExpression& e) {
        SymbolicState* symbolic = state ? state->getSymbolicState() : nullptr;
        e.setStateId(symbolic ? symbolicStateId(symbolic) : -1);
        throw e;
    }
}

int32_t ProgramExpression::evaluate(PublicState* state) { return run<false>(state, 0); }

SelectProgramExpression::SelectProgramExpression(const ProgramExpression& built, int32_t builtValue)
    : ProgramExpression(built), SharedByCopies(builtValue)
{
    // The copied base keeps only the plain part of built, so a derived object would lose its
    // sharing unnoticed; hence the exact type test.
    if (typeid(built) != typeid(ProgramExpression))
        throw Bug("Select copies share code that another expression holds already");
}

int32_t SelectProgramExpression::evaluateAt(PublicState* state, int32_t value)
{
    requireCopy(value);
    return run<true>(state, value);
}

int32_t SelectProgramExpression::evaluate(PublicState*)
{
    throw Bug("Code shared by the copies of a select range run without a copy's value");
}

// The caches hold one reference to each constant and are never torn down,
// so a constant outlives every model that shares it, static objects too.
Constant* sharedConstant(int32_t value)
{
    static auto* cache = new std::map<int32_t, Constant*>();
    Constant*& entry = (*cache)[value];
    if (entry == nullptr) {
        entry = new Constant(value);
        entry->incRef();
    }
    return entry;
}

DoubleConstant* sharedDoubleConstant(double value)
{
    static auto* cache = new std::map<uint64_t, DoubleConstant*>();
    uint64_t bits;
    // The bits serve as key because a NaN compares false with everything and would break the map's
    // ordering.
    std::memcpy(&bits, &value, sizeof bits);
    DoubleConstant*& entry = (*cache)[bits];
    if (entry == nullptr) {
        entry = new DoubleConstant(value);
        entry->incRef();
    }
    return entry;
}

IdSet Program::shared(const IdRanges& ids)
{
    if (ids.empty()) return IdSet();
    for (const IdSet& recent : recentSets) {
        if (recent == ids) return recent;
    }
    // A few sets are enough for the guard, synchronisation, update and
    // probability of one edge.
    constexpr size_t kept = 8;
    IdSet made(ids);
    if (recentSets.size() < kept) {
        recentSets.push_back(made);
    } else {
        // Once eight sets are kept, slots are overwritten in turn, 7 being followed by 0. Eviction
        // only costs later sharing.
        recentSets[nextRecentSet] = made;
        nextRecentSet = (nextRecentSet + 1) % kept;
    }
    return made;
}

bool Program::constantAt(int32_t start, int32_t& value) const
{
    // With start 10, the operand is at 11 and halt at 12, so size must be at least 13. On false,
    // value is left untouched.
    if (start < 0 || start + 2 >= size() || getOpcode(start) != Opcode::push ||
        getOpcode(start + 2) != Opcode::halt)
        return false;
    value = static_cast<int32_t>(code[start + 1]);
    return true;
}

Expression* Program::makeExpression(int32_t start, const IdRanges& reads, const IdRanges& writes)
{
    if (start < 0 || start >= size()) throw Bug("Expression start outside the code");
    Opcode first = getOpcode(start);
    auto followedBy = [&](int32_t next, Opcode op) {
        return next < size() && getOpcode(next) == op;
    };
    if (int32_t value = 0; constantAt(start, value)) return sharedConstant(value);
    if (first == Opcode::doublePush && followedBy(start + 3, Opcode::doubleRet)) {
        return sharedDoubleConstant(doubleAt(start));
    }
    if (first == Opcode::lid && followedBy(start + 2, Opcode::halt)) {
        Variable* variable = getVariable(static_cast<int32_t>(code[start + 1]));
        if (variable == nullptr) throw Bug("Variable number out of range");
        return variable;
    }
    // Only this result still needs its code in the program; after the earlier returns the caller
    // may truncate it.
    return new ProgramExpression(this, start, shared(reads), shared(writes));
}
