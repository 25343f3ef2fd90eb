// The variables a query adds to a compiled model live for that query only.

#include "compiler/compiler.h"
#include "model/system.h"

void QueryVariables::mark(Compiler& compiler)
{
    if (!compiler.system) return;
    system = compiler.system;
    statics = system->variables.size();
    dynamics = system->dynamicVariables.size();
    processes = system->dynamicProcesses.size();
    intSlots = system->intSlots;
    dynamicIntSlots = system->dynamicIntSlots;
    metaSlots = system->metaSlots;
    fpSlots = system->fpSlots;
    dynamicFPSlots = system->dynamicFPSlots;
}

void QueryVariables::release() noexcept
{
    if (!system) return;
    base::ref<System> s = std::move(system);
    system.reset();
    // An instance compiled during the query has cells after the query's;
    // removing those would renumber the instance's.
    if (s->dynamicProcesses.size() != processes || s->variables.size() < statics ||
        s->dynamicVariables.size() < dynamics)
        return;
    const bool grewStatic = s->variables.size() > statics;
    // Dynamic ids follow every static one, whatever the static part holds
    // now.
    if (s->dynamicVariables.size() > dynamics) s->truncateVariables(s->variables.size() + dynamics);
    // A static cell (the "#time" that the first dynamic cell brings) can go
    // only when no dynamic cell is numbered after it.
    if (grewStatic && s->dynamicVariables.empty()) {
        s->truncateVariables(statics);
        s->intSlots = intSlots;
        s->metaSlots = metaSlots;
        s->fpSlots = fpSlots;
    }
    if (s->dynamicVariables.size() == dynamics) {
        s->dynamicIntSlots = dynamicIntSlots;
        s->dynamicFPSlots = dynamicFPSlots;
    }
    // Pooled states have the shape of the larger table.
    s->clearStatePool();
}
