#include "compiler/program_model.h"

#include "base/exceptions.h"

// The executable model's System and ConcreteState are not built yet; until
// they are, these operations cannot run.

bool inConcreteMode(System*)
{
    throw Bug("Spawn on a non-concrete state needs System::mode, which does not exist yet");
}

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
