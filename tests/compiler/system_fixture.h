#pragma once

// A model document loaded from XML text or a file and compiled whole by
// Compiler::compileSystem, for the tests of system compilation.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/compile_error.h"
#include "compiler/compiler.h"
#include "model/process.h"
#include "model/system.h"
#include "modellib/loader.h"
#include "modellib/system.h"

namespace testing_system {

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string esc(const std::string& text)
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

// Pieces of a model document; label texts are escaped here.
inline std::string label(const std::string& kind, const std::string& text)
{
    return text.empty() ? std::string() : "<label kind=\"" + kind + "\">" + esc(text) + "</label>";
}

// A location whose id is its name; extra may be "<urgent/>" and the like.
inline std::string location(const std::string& name, const std::string& invariant = "",
                            const std::string& extra = "")
{
    return "<location id=\"" + name + "\"><name>" + name + "</name>" +
           label("invariant", invariant) + extra + "</location>";
}

inline std::string branchpoint(const std::string& id) { return "<branchpoint id=\"" + id + "\"/>"; }

// Edges are written as brace lists that leave the trailing labels out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct EdgeText {
    std::string source, target, guard, sync, update, select, probability;
};

inline std::string edge(const EdgeText& e)
{
    return "<transition><source ref=\"" + e.source + "\"/><target ref=\"" + e.target + "\"/>" +
           label("select", e.select) + label("guard", e.guard) + label("synchronisation", e.sync) +
           label("assignment", e.update) + label("probability", e.probability) + "</transition>";
}

// A template: its locations and branch points, the initial location and
// its edges.
inline std::string templ(const std::string& name, const std::string& parameters,
                         const std::string& locals, const std::string& locations,
                         const std::string& init, const std::string& edges = "")
{
    return "<template><name>" + name + "</name><parameter>" + esc(parameters) +
           "</parameter><declaration>" + esc(locals) + "</declaration>" + locations +
           "<init ref=\"" + init + "\"/>" + edges + "</template>";
}

// The XML of a model with the given global declarations, templates (each
// a complete <template> element) and system line.
inline std::string model(const std::string& globals, const std::string& templates,
                         const std::string& system)
{
    return "<nta><declaration>" + esc(globals) + "</declaration>" + templates + "<system>" +
           esc(system) + "</system></nta>";
}

// One template P with one location A, self-loops with the given guards and
// updates, and "system P;".
inline std::string loops(const std::string& globals, const std::vector<EdgeText>& edges,
                         const std::string& locals = "", const std::string& invariant = "")
{
    std::string body;
    for (EdgeText e : edges) {
        e.source = e.target = "A";
        body += edge(e);
    }
    return model(globals, templ("P", "", locals, location("A", invariant), "A", body), "system P;");
}

// Fischer's protocol for n processes, as generated models of any size.
inline std::string fischer(int n)
{
    const std::string locations =
        location("A") + location("req", "x <= k") + location("wait") + location("cs");
    const std::string edges = edge({"A", "req", "id == 0", "", "x = 0"}) +
                              edge({"req", "wait", "x <= k", "", "x = 0, id = pid"}) +
                              edge({"wait", "req", "id == 0", "", "x = 0"}) +
                              edge({"wait", "cs", "x > k && id == pid", "", ""}) +
                              edge({"cs", "A", "", "", "id = 0"});
    return model("const int N = " + std::to_string(n) +
                     "; const int k = 2; typedef int[1,N] id_t; int id;",
                 templ("P", "const id_t pid", "clock x;", locations, "A", edges), "system P;");
}

class SystemFixture : public ::testing::Test {
protected:
    VORN::TimedAutomataSystem document;
    base::ref<Compiler> compiler;

    // Loads the text and fails the test on any document error.
    void load(const std::string& xml, bool newSyntax = true)
    {
        ASSERT_EQ(VORN::loadXmlModelText(xml.c_str(), document, newSyntax), 0);
        for (const VORN::diagnostic_t& e : document.getErrors())
            ADD_FAILURE() << e.message << " " << e.context;
        compiler = new Compiler(&document);
    }

    // The compiled System; null, with the exception's text as a failure,
    // when compilation throws.
    System* compile()
    {
        try {
            return compiler->compileSystem();
        } catch (const CompileError& e) {
            ADD_FAILURE() << "CompileError " << e.what() << " at " << e.getStart() << ".."
                          << e.getEnd();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "exception " << e.what();
        }
        return nullptr;
    }

    // The CompileError of compiling the loaded document; fails the test
    // when it compiles.
    CompileError compileError()
    {
        try {
            compiler->compileSystem();
        } catch (const CompileError& e) {
            return e;
        }
        ADD_FAILURE() << "compiled";
        return CompileError("");
    }

    // The position of the initialiser of global variable name.
    VORN::srcspan_t initialiserOf(const std::string& name)
    {
        for (const VORN::vardecl_t& v : document.getGlobals().variables) {
            if (v.symbol.getName() == name) return v.initialiser.getPosition();
        }
        ADD_FAILURE() << "no initialiser of " << name;
        return VORN::srcspan_t();
    }

    Process* process(size_t i) { return compiler->system->processes.at(i).get(); }

    Variable* variable(const std::string& name)
    {
        Variable* v = compiler->system->findVariable(name);
        if (v == nullptr) ADD_FAILURE() << "no variable " << name;
        return v;
    }
};

} // namespace testing_system
