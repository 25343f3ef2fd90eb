// The compiler's listings on standard output: the debug dump after every
// system compilation and the sectioned compile-only dump.

#include <ostream>

#include "compiler/compiler.h"
#include "model/process.h"
#include "model/system.h"

// Needs system and program to exist, as both are dereferenced unchecked; only the scope tree may
// be absent.
void Compiler::writeDebugDump(std::ostream& os) const
{
    if (rootScope) rootScope->print(os, "");
    system->printVariables(os);
    os << '\n';
    program->print(os);
    os << '\n';
    os.flush();
}

void Compiler::writeCompileOnlyDump(std::ostream& os) const
{
    // This legend is fixed text, so it must be edited by hand whenever the rows that
    // printVariables writes change.
    os << "layout\n"
       << "#index:const:value\n"
       << "#index:clock:nr:name\n"
       << "#index:var:min:max:init:nr:name\n"
       << "#index:meta:min:max:init:nr:name\n"
       << "#index:cost\n"
       << "#index:location:flags:name\n"
       << "#index:meta:min:max:name\n";
    system->printVariables(os);
    os << '\n';
    os << "instructions\n"
       << "#address: opcode\n";
    program->print(os);
    os << '\n';
    os << "processes\n"
       << "#index:initial:name\n";
    const std::vector<int32_t>& initial = initialLocationNumbers();
    // The row number is the process's position in system->processes, and initial is matched by
    // that position. If initial is shorter, the remaining processes show -1: with initial {4, 7}
    // and three processes, the rows begin 0:4, 1:7 and 2:-1.
    for (size_t i = 0; i < system->processes.size(); ++i) {
        os << i << ':' << (i < initial.size() ? initial[i] : -1) << ':'
           << system->processes[i]->name << '\n';
    }
    os << '\n';
    os << "locations\n"
       << "#index:process:invariant\n"
       << locationsDump().str() << '\n';
    os << "edges\n"
       << "#process:source:target:guard:sync:update\n"
       << edgesDump().str() << '\n';
    // As the last section, it adds no blank separator line after its rows.
    os << "expressions\n"
       << "#address:reads:writes:text\n"
       << expressionsDump().str();
    os.flush();
}
