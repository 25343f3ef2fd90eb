/*
 * Manages the compiler's lifetime, its name scope and its start-up switches, computes expressions
 * at compile time and looks for clock resets to values other than 0. A compile-time value is found
 * by appending code to the shared program, running it without a state and removing it again
 * through CompileTimeScope, so the System and the Program must exist first. The search for resets
 * walks the edges of each process with the scope set to that process, because the analyser's
 * ranges depend on it.
 */
#include "compiler/compiler.h"

#include <cstdlib>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "modellib/records.h"
#include "modellib/system.h"

using VORN::expression_t;
using VORN::nodekind_t;

namespace {

// Read once during static initialisation, before main; the presence of a
// variable counts, whatever its value.
const bool debugVM = std::getenv("KELMIR_DEBUG_VM") != nullptr;
// When set, compileSystemSteps writes its dump and exits the process, unless the debug switch is
// set too, which is tested first.
const bool compileOnlyMode = std::getenv("KELMIR_COMPILE_ONLY") != nullptr;
const bool fullPriorityOrder = std::getenv("KELMIR_FORCE_FULL_PRIORITY_ORDER") != nullptr;

// Being noreturn, it lets the refused visitors below do without a return value.
[[noreturn]] void notImplemented() { throw Bug("Not implemented"); }

} // namespace

bool Compiler::debugDump() noexcept { return debugVM; }
bool Compiler::compileOnly() noexcept { return compileOnlyMode; }
bool Compiler::forceFullPriorityOrder() noexcept { return fullPriorityOrder; }

// Built on first use and never destroyed: they may be written until exit.
std::ostringstream& Compiler::expressionsDump()
{
    static auto* text = new std::ostringstream;
    return *text;
}

std::ostringstream& Compiler::edgesDump()
{
    static auto* text = new std::ostringstream;
    return *text;
}

std::ostringstream& Compiler::locationsDump()
{
    static auto* text = new std::ostringstream;
    return *text;
}

std::vector<int32_t>& Compiler::initialLocationNumbers()
{
    static auto* numbers = new std::vector<int32_t>;
    return *numbers;
}

// Members are initialised in declaration order, so scalarsetInfo receives this compiler before
// document is set.
Compiler::Compiler(VORN::TimedAutomataSystem* document) : scalarsetInfo(this), document(document) {}

Compiler::~Compiler()
{
    // Code that outlives the compiler can no longer spawn through it.
    if (program) program->setCompiler(nullptr);
    currentScope = nullptr;
    rootScope.reset();
    variableNames.clear();
    templateNames.clear();
    intInitialValues.clear();
    doubleInitialValues.clear();
    analyser.reset();
    // The Program was made with a pointer to the System, so it is released first.
    program.reset();
    system.reset();
}

void Compiler::setScope(Symbol* entry)
{
    currentScope = entry;
    // The analyser keeps a scope of its own; it is absent until compileSystemSteps makes it and
    // after discardSystem.
    if (analyser) analyser->setScope(entry);
}

size_t Compiler::cellCount() const
{
    size_t count = system->variables.size();
    if (dynamicContext) count += system->dynamicVariables.size();
    return count;
}

// ---- Compile-time evaluation ------------------------------------------------------

CompileTimeScope::CompileTimeScope(Compiler& compiler) : compiler(compiler)
{
    if (!compiler.program || !compiler.system) throw Bug("Evaluation before the program exists");
    codeStart = compiler.program->save();
    cells = compiler.cellCount();
}

CompileTimeScope::~CompileTimeScope()
{
    compiler.program->restore(codeStart);
    // The count depends on dynamicContext, which must therefore be the same here as at
    // construction. With 100 cells then and 103 now, the last three are cut off.
    if (compiler.cellCount() != cells) compiler.system->truncateVariables(cells);
}

int32_t Compiler::evaluate(const expression_t& e)
{
    CompileTimeScope scope(*this);
    compileValue(e);
    program->emit(Program::noPosition, Opcode::halt);
    // The run starts at the temporary code and ends at its halt. The value is copied from the
    // stack before the scope's destructor takes the code away, which also happens when the run
    // throws.
    const int32_t top = program->execute(nullptr, scope.start());
    return program->getIntStack()[top];
}

// ---- Clock resets ---------------------------------------------------------------------

bool Compiler::isNonZeroClockReset(const expression_t& e)
{
    if (e.empty()) return false;
    if (e.getKind() == nodekind_t::ASSIGN && e[0].getType().is(nodekind_t::CLOCK)) {
        const VORN::type_t value = e[1].getType();
        if (value.is(nodekind_t::DOUBLE)) return true;
        if (value.is(nodekind_t::CLOCK)) {
            // A copy of a clock is left to its operands; a clock plus an
            // offset is not a copy.
            const nodekind_t kind = e[1].getKind();
            // So x = y does not count by itself, while x = y + 2 does.
            if (kind != nodekind_t::IDENTIFIER && kind != nodekind_t::ARRAY &&
                kind != nodekind_t::DOT)
                return true;
        } else {
            try {
                // A literal 0 has the upper bound 0 and does not count; a variable ranging over
                // 0..5 does.
                if (analyser->getRange(e[1]).upper > 0) return true;
            } catch (const UndefinedRangeException&) {
                // Nothing tells that the value is 0.
                return true;
            }
        }
    }
    // Operands are searched too, so a reset nested in a larger update is found.
    for (uint32_t i = 0; i < e.getSize(); ++i) {
        if (isNonZeroClockReset(e[i])) return true;
    }
    return false;
}

bool Compiler::hasNonZeroClockReset()
{
    for (VORN::procdecl_t& process : document->getProcesses()) {
        Symbol* entry = currentScope != nullptr ? currentScope->find(process.symbol) : nullptr;
        if (entry == nullptr) throw Bug("Process without a compiled entry");
        setScope(entry);
        bool found = false;
        if (process.templateRecord != nullptr) {
            for (const VORN::edgedecl_t& edge : process.templateRecord->edges) {
                if (isNonZeroClockReset(edge.assignment)) {
                    found = true;
                    break;
                }
            }
        }
        // Done before the early return, so that the scope does not stay inside the process; the
        // next process is looked up from here.
        setScope(entry->parent);
        if (found) return true;
    }
    return false;
}

// ---- Statements ---------------------------------------------------------------------------
//
// The statements of function bodies are compiled in compile_statement.cpp;
// the empty statement has no code and the refused kinds are refused here.

int32_t Compiler::visitEmptyStatement(VORN::EmptyStatement*) { return 0; }
int32_t Compiler::visitSwitchStatement(VORN::SwitchStatement*) { notImplemented(); }
int32_t Compiler::visitCaseStatement(VORN::CaseStatement*) { notImplemented(); }
int32_t Compiler::visitDefaultStatement(VORN::DefaultStatement*) { notImplemented(); }
int32_t Compiler::visitBreakStatement(VORN::BreakStatement*) { notImplemented(); }
int32_t Compiler::visitContinueStatement(VORN::ContinueStatement*) { notImplemented(); }
