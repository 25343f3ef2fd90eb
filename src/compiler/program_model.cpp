#include "compiler/program_model.h"

#include "base/exceptions.h"
#include "compiler/program.h"
#include "model/system.h"

Program::Program(System* system)
    : system(system),
      systemRef(system),
      cells{system ? &system->variables : nullptr, system ? &system->dynamicVariables : nullptr}
{
    if (systemRef) systemRef->incRef();
    init();
}

bool inConcreteMode(System* system) { return system != nullptr && system->mode == 1; }

// The executable model's concrete states and the expressions of dynamic
// processes are not built yet; until they are, these operations cannot run.

void exitProcess(ConcreteState*, int32_t)
{
    throw Bug("opExit needs ConcreteState::exitProcess, which does not exist yet");
}

int32_t liveInstanceCount(ConcreteState*, int32_t)
{
    throw Bug("opNumOf needs the instance table of ConcreteState, which does not exist yet");
}

int32_t liveInstance(ConcreteState*, int32_t, int32_t)
{
    throw Bug("opDynProcessIndex needs the instance table of ConcreteState, which does not exist "
              "yet");
}

int32_t evaluateProcessExpression(System*, PublicState*, int32_t, int32_t)
{
    throw Bug("opDynamicEval needs the processes of the System, which do not exist yet");
}

int32_t symbolicStateId(SymbolicState*)
{
    throw Bug("The state id of a symbolic state needs SymbolicState, which does not exist yet");
}
