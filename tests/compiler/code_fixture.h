#pragma once

// The model fixture with the user functions compiled as well: after the
// hand layout of the globals and the process, every function of the
// global declarations and of the process gets its frame and its code, in
// declaration order, the way the layout pass compiles them.

#include <string>
#include <vector>

#include "model_fixture.h"

namespace testing_compiler {

class CodeFixture : public ModelFixture {
protected:
    void loadCode(const std::string& globals, const std::vector<Edge>& edges,
                  const std::string& locals = "", const std::string& parameters = "",
                  const std::string& system = "system P;")
    {
        load(globals, edges, locals, parameters, system);
        compileFunctions(compiler->rootScope.get());
        if (process != nullptr) {
            Symbol* inner = process;
            while (inner->firstChild && inner->firstChild->type.is(VORN::nodekind_t::PROCESS_SET))
                inner = inner->firstChild.get();
            compileFunctions(inner);
        }
    }

    void compileFunctions(Symbol* scope)
    {
        for (Symbol* s = scope->firstChild.get(); s != nullptr; s = s->next.get()) {
            if (s->type.is(VORN::nodekind_t::FUNCTION)) compiler->compileFunction(s, false);
        }
    }

    Variable* variable(const std::string& name)
    {
        return compiler->system->variables.at(cellOf(name)).get();
    }

    // The entry of a global or process declaration.
    Symbol* entry(const std::string& name)
    {
        for (Symbol* scope : {process, compiler->rootScope.get()}) {
            if (scope == nullptr) continue;
            for (Symbol* s = scope->firstChild.get(); s != nullptr; s = s->next.get())
                if (s->name == name) return s;
        }
        ADD_FAILURE() << "no entry " << name;
        return nullptr;
    }

    // Runs e for its effect on the state and returns what the integer
    // stack holds on top afterwards.
    int32_t effect(const expression_t& e, PublicState* on)
    {
        const int32_t start = compiler->program->getAddress();
        compiler->compileExpression(e);
        compiler->program->emit(Program::noPosition, Opcode::halt);
        return testing_bc::runTop(*compiler->program, on, start);
    }
};

} // namespace testing_compiler
