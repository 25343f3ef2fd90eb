#pragma once

// A small loaded model and a compiler over it, with the global variables
// and one process laid out by hand the way the compiler's layout lays them
// out: each entry gets its first cell and its size, arrays their index
// range, and the variables of the System are created in cell order.
//
// The expressions under test are written as the guards and updates of
// self-loops of the template P, whose one location is A; `system P;`
// instantiates it.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/compile_error.h"
#include "compiler/compiler.h"
#include "fixture.h"
#include "modellib/loader.h"
#include "modellib/records.h"
#include "modellib/system.h"

namespace testing_compiler {

using VORN::expression_t;
using VORN::nodekind_t;
using VORN::type_t;

struct Edge {
    std::string guard;
    std::string update;
};

inline std::string escapeXml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += c;
        }
    }
    return out;
}

class ModelFixture : public ::testing::Test {
protected:
    VORN::TimedAutomataSystem document;
    base::ref<Compiler> compiler;
    Symbol* process = nullptr;
    // Set before load: the document's errors are expected, the trees that
    // were built are used as they are.
    bool allowErrors = false;

    // Loads the model and fails the test on any document error. The
    // globals may declare functions and types; the template's parameters
    // and locals go to P.
    void load(const std::string& globals, const std::vector<Edge>& edges,
              const std::string& locals = "", const std::string& parameters = "",
              const std::string& system = "system P;")
    {
        std::string xml = "<nta><declaration>" + escapeXml(globals) +
                          "</declaration><template><name>P</name><parameter>" +
                          escapeXml(parameters) + "</parameter><declaration>" + escapeXml(locals) +
                          "</declaration><location id=\"a\"><name>A</name></location>"
                          "<init ref=\"a\"/>";
        for (const Edge& edge : edges) {
            xml += "<transition><source ref=\"a\"/><target ref=\"a\"/>";
            if (!edge.guard.empty())
                xml += "<label kind=\"guard\">" + escapeXml(edge.guard) + "</label>";
            if (!edge.update.empty())
                xml += "<label kind=\"assignment\">" + escapeXml(edge.update) + "</label>";
            xml += "</transition>";
        }
        xml += "</template><system>" + escapeXml(system) + "</system></nta>";
        ASSERT_EQ(VORN::loadXmlModelText(xml.c_str(), document, true), 0);
        if (!allowErrors) {
            for (const VORN::diagnostic_t& e : document.getErrors())
                ADD_FAILURE() << e.message << " " << e.context;
        }
        build();
    }

    // The compiler with its System, program, analyser and symbol tree, the
    // globals laid out and the scope at the first process.
    void build()
    {
        compiler = new Compiler(&document);
        compiler->system = new System();
        compiler->program = new Program(compiler->system.get());
        compiler->analyser = new ExpressionAnalyser(compiler.get());
        compiler->rootScope = new Symbol();
        compiler->setScope(compiler->rootScope.get());
        compiler->rootScope->declareScope(document.getGlobals().declarationScope);
        for (Symbol* s = compiler->rootScope->firstChild.get(); s != nullptr; s = s->next.get()) {
            layout(s, s->name, s->hasExpression ? s->expression : expression_t());
            if (process == nullptr &&
                (s->type.is(nodekind_t::PROCESS) || s->type.is(nodekind_t::PROCESS_SET)))
                process = s;
        }
        if (process != nullptr) compiler->setScope(process);
    }

    size_t cells() const { return compiler->system->variables.size(); }

    void layout(Symbol* s, const std::string& name, const expression_t& initialiser)
    {
        System& system = *compiler->system;
        s->setOffset(static_cast<int32_t>(cells()));
        const type_t& type = s->type;
        if (s->isReference) {
            // A reference parameter holds the cell of its argument.
            PossibleCells target;
            compiler->analyser->collectPossibleIndex(s->expression, target);
            system.addConstant(target.empty() ? 0 : target.each().begin()->cell, false);
        } else if (type.is(nodekind_t::CLOCK)) {
            system.addClock(name, false, 0.0);
        } else if (type.is(nodekind_t::CHANNEL)) {
            system.addConstant(++channels, false);
        } else if (type.is(nodekind_t::DOUBLE)) {
            if (type.is(nodekind_t::CONSTANT))
                system.addConstantFP(false, initialiser.getDoubleValue());
            else
                system.addFPVariable(name, false, 0.0);
        } else if (type.is(nodekind_t::INT) || type.is(nodekind_t::BOOL) ||
                   type.is(nodekind_t::SCALAR)) {
            const int32_t initial = initialiser.empty() ? 0 : compiler->evaluate(initialiser);
            if (type.is(nodekind_t::CONSTANT)) {
                system.addConstant(initial, false);
            } else {
                int32_t lower = INT_MIN, upper = INT_MAX;
                const auto [l, u] = type.getRange();
                if (type.is(nodekind_t::BOOL)) {
                    lower = 0;
                    upper = 1;
                } else if (!l.empty()) {
                    lower = compiler->evaluate(l);
                    upper = compiler->evaluate(u);
                }
                if (type.is(nodekind_t::META))
                    system.addSystemMetaVariable(name, lower, upper, initial, false)
                        ->setValue(nullptr, initial);
                else
                    system.addStateVariable(name, lower, upper, initial, false);
            }
        } else if (type.is(nodekind_t::ARRAY)) {
            const auto [l, u] = type.getArraySize().getRange();
            s->lower = compiler->evaluate(l);
            s->upper = compiler->evaluate(u);
            Symbol* element = s->firstChild.get();
            for (int32_t i = s->lower; i <= s->upper; ++i) {
                layout(element, name + "[" + std::to_string(i) + "]",
                       elementOf(initialiser, static_cast<uint32_t>(i - s->lower)));
            }
        } else if (type.is(nodekind_t::RECORD)) {
            uint32_t k = 0;
            for (Symbol* f = s->firstChild.get(); f != nullptr; f = f->next.get(), ++k)
                layout(f, name + "." + f->name, elementOf(initialiser, k));
        } else if (type.is(nodekind_t::PROCESS) || type.is(nodekind_t::PROCESS_SET)) {
            for (Symbol* m = s->firstChild.get(); m != nullptr; m = m->next.get())
                layout(m, name + "." + m->name, m->hasExpression ? m->expression : expression_t());
        }
        s->size = static_cast<uint32_t>(cells() - static_cast<size_t>(s->getAbsoluteOffset()));
    }

    static expression_t elementOf(const expression_t& list, uint32_t i)
    {
        if (list.empty() || list.getKind() != nodekind_t::LIST || i >= list.getSize())
            return expression_t();
        return list[i];
    }

    VORN::tmpldecl_t& templateP() { return document.getTemplates().front(); }
    expression_t guard(size_t k) { return templateP().edges.at(k).guard; }
    expression_t update(size_t k) { return templateP().edges.at(k).assignment; }
    // The right side of an update "v = e".
    expression_t valueOf(size_t k) { return update(k)[1]; }

    // The cell of a global or process variable of that run-time name.
    int32_t cellOf(const std::string& name)
    {
        const auto& vars = compiler->system->variables;
        for (size_t i = 0; i < vars.size(); ++i) {
            if (vars[i]->getName() == name) return static_cast<int32_t>(i);
        }
        ADD_FAILURE() << "no variable " << name;
        return -1;
    }
    int32_t clockOf(const std::string& name)
    {
        return compiler->system->variables.at(cellOf(name))->evaluate(nullptr);
    }

    // Compiles e as a value after a closed window and lists the code.
    std::string compiled(const expression_t& e, bool value = true)
    {
        const int32_t start = compiler->program->getAddress();
        if (value)
            compiler->compileValue(e);
        else
            compiler->compileExpression(e);
        return testing_bc::listing(*compiler->program, start);
    }

    // A state of the System's shape.
    testing_bc::TestState state(bool concrete = false)
    {
        return testing_bc::TestState(compiler->system->intSlots, compiler->system->fpSlots,
                                     concrete, compiler->system.get());
    }

    // Compiles e as a value, appends halt and runs it on the state.
    int32_t run(const expression_t& e, PublicState* on)
    {
        const int32_t start = compiler->program->getAddress();
        compiler->compileValue(e);
        compiler->program->emit(Program::noPosition, Opcode::halt);
        return testing_bc::runTop(*compiler->program, on, start);
    }

    // The message of the CompileError that f raises, or "".
    template <class F>
    static std::string compileError(F&& f)
    {
        try {
            f();
        } catch (const CompileError& e) {
            return e.what();
        }
        return "";
    }

private:
    int32_t channels = 0;
};

} // namespace testing_compiler
