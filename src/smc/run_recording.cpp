#include "smc/run_recording.h"

#include "base/exceptions.h"
#include "compiler/opcode.h"
#include "compiler/program.h"
#include "compiler/program_expression.h"
#include "model/edge.h"
#include "model/system.h"
#include "model/variable.h"

namespace {

bool draws(Opcode op) { return +op >= +Opcode::doubleRandom && +op <= +Opcode::doubleRandomTri; }

// Instructions whose effect depends on code the scan does not follow.
bool leavesTheStretch(Opcode op)
{
    return op == Opcode::call || op == Opcode::opSpawn || op == Opcode::opDynamicEval;
}

enum class Scan { deterministic, draws, unknown };

// Scans the code from start to its halt. An update is one stretch of code
// ending in halt; its jumps stay inside it and its functions are reached
// only through call.
Scan scanStretch(const Program& program, int32_t start)
{
    const int32_t size = program.size();
    bool leaves = false;
    for (int32_t address = start; address >= 0 && address < size;) {
        const Opcode op = program.getOpcode(address);
        if (op == Opcode::halt) return leaves ? Scan::unknown : Scan::deterministic;
        if (draws(op)) return Scan::draws;
        if (leavesTheStretch(op)) leaves = true;
        address += 1 + Program::operandCount(+op);
    }
    // Ran off the code: nothing is known of what it does.
    return Scan::unknown;
}

} // namespace

bool RandomDrawIndex::programDraws(const Program& program)
{
    const int32_t size = program.size();
    if (&program != scannedProgram) {
        // Another model: nothing known holds.
        known.clear();
        held.clear();
        scannedProgram = &program;
        scannedSize = 0;
        scannedDraws = false;
    }
    if (scannedDraws || size == scannedSize) return scannedDraws;
    // Code is only appended (dynamic processes emit theirs while a run
    // goes on), so the part scanned before needs no second look.
    bool found = false;
    try {
        int32_t address = scannedSize < size ? scannedSize : 0;
        while (address < size && !found) {
            const Opcode op = program.getOpcode(address);
            found = draws(op);
            address += 1 + Program::operandCount(+op);
        }
    } catch (const Bug&) {
        // Code that does not decode: assume the worst.
        found = true;
    }
    scannedSize = size;
    scannedDraws = found;
    return found;
}

bool RandomDrawIndex::updateMayDraw(const Expression* update)
{
    if (update == nullptr || update->isConstant()) return false;
    const auto* compiled = dynamic_cast<const ProgramExpression*>(update);
    if (compiled != nullptr) {
        const Program& program = *compiled->getProgram();
        if (!programDraws(program)) return false;
        const auto found = known.find(update);
        if (found != known.end()) return found->second;
        bool result = true;
        try {
            result = scanStretch(program, compiled->getStart()) != Scan::deterministic;
        } catch (const Bug&) {
            result = true;
        }
        known.emplace(update, result);
        // Holding a reference only counts it: the update is not changed.
        held.emplace_back(const_cast<Expression*>(update));
        return result;
    }
    // The plain forms an update folds into neither draw nor run code.
    if (dynamic_cast<const Variable*>(update) != nullptr) return false;
    if (dynamic_cast<const IncrementVariable*>(update) != nullptr) return false;
    return true;
}

bool RandomDrawIndex::mayDraw(const System& system, Transition transition)
{
    if (updateMayDraw(system.beforeUpdate.get())) return true;
    for (Transition edge = transition; *edge != nullptr; ++edge)
        if (updateMayDraw((*edge)->update())) return true;
    return updateMayDraw(system.afterUpdate.get());
}
