#include "compiler/program_model.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "base/exceptions.h"
#include "compiler/program.h"
#include "model/concrete_state.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"

Program::Program(System* system)
    : system(system),
      cells{system ? &system->variables : nullptr, system ? &system->dynamicVariables : nullptr}
{
    init();
}

bool inConcreteMode(System* system) { return system != nullptr && system->mode == 1; }

bool withoutFloatingPointState(const System* system)
{
    return system != nullptr && !system->hasFloatOperations && system->fpVariables.empty() &&
           system->dynamicFPVariables.empty();
}

namespace {

// The instance table entry of dynamic template tmpl, or null when the state
// keeps no table (then no instance runs). The template number comes from
// compiled code, so one the model does not have is an inconsistency.
const TemplateInstances* instancesOf(ConcreteState* state, int32_t tmpl)
{
    const InstanceTable* table = state->getInstances();
    if (table == nullptr) {
        const System* system = state->getSystem();
        if (tmpl < 0 || system == nullptr ||
            static_cast<size_t>(tmpl) >= system->dynamicTemplates.size())
            throw Bug("Dynamic template number out of range");
        return nullptr;
    }
    if (tmpl < 0 || static_cast<size_t>(tmpl) >= table->size())
        throw Bug("Dynamic template number out of range");
    return &(*table)[static_cast<size_t>(tmpl)];
}

// The running instances are the first liveCount entries of ids; both are
// read so that a table out of step with itself is never read past its end.
size_t runningCount(const TemplateInstances& entry)
{
    if (entry.liveCount <= 0) return 0;
    return std::min(static_cast<size_t>(entry.liveCount), entry.ids.size());
}

} // namespace

void exitProcess(ConcreteState* state, int32_t process)
{
    // The concrete state takes a number that is not a running instance for
    // a caller's mistake; here it comes from the model (an instance that
    // exits twice), so it is refused as an evaluation error.
    const System* system = state->getSystem();
    const Process* p = system != nullptr && process >= 0 &&
                               static_cast<size_t>(process) >= system->processes.size()
                           ? system->getProcess(process)
                           : nullptr;
    const InstanceTable* table = state->getInstances();
    bool running = false;
    if (p != nullptr && table != nullptr && p->dynamicTemplateIndex >= 0 &&
        static_cast<size_t>(p->dynamicTemplateIndex) < table->size()) {
        const TemplateInstances& entry = (*table)[static_cast<size_t>(p->dynamicTemplateIndex)];
        const size_t live = runningCount(entry);
        running = std::find(entry.ids.begin(), entry.ids.begin() + static_cast<ptrdiff_t>(live),
                            process) != entry.ids.begin() + static_cast<ptrdiff_t>(live);
    }
    if (!running) {
        throw CannotEvaluateExpression("Exit of process " + std::to_string(process) +
                                       ", which is not a running dynamic instance");
    }
    state->exitProcess(process);
}

int32_t liveInstanceCount(ConcreteState* state, int32_t tmpl)
{
    const TemplateInstances* entry = instancesOf(state, tmpl);
    return entry == nullptr ? 0 : static_cast<int32_t>(runningCount(*entry));
}

int32_t liveInstance(ConcreteState* state, int32_t tmpl, int32_t index)
{
    const TemplateInstances* entry = instancesOf(state, tmpl);
    if (entry == nullptr || index < 0 || static_cast<size_t>(index) >= runningCount(*entry))
        return -1;
    return entry->ids[static_cast<size_t>(index)];
}

int32_t evaluateProcessExpression(System* system, PublicState* state, int32_t process,
                                  int32_t expression)
{
    if (system == nullptr) system = state->getSystem();
    const Process* p = system != nullptr ? system->getProcess(process) : nullptr;
    // The process number is a value of the model (the variable bound to an
    // instance), so a wrong one is the model's error.
    if (p == nullptr) {
        throw CannotEvaluateExpression("Process number " + std::to_string(process) +
                                       " is out of range");
    }
    // The access numbers are the compiler's: every instance has all of its
    // template's accesses compiled before code that uses them runs.
    if (expression < 0 || static_cast<size_t>(expression) >= p->accessExpressions.size())
        throw Bug("Access " + std::to_string(expression) + " of process " + p->name +
                  " is not compiled");
    // Held for the evaluation: a spawn inside it may compile more accesses
    // and move the list.
    ExpressionRef access = p->accessExpressions[static_cast<size_t>(expression)];
    return access->evaluate(state);
}

int32_t symbolicStateId(SymbolicState* state) { return state->stateId; }
