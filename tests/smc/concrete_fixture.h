/*
 * Turns short lists of locations and edges into model XML, compiles that text and hands out
 * initial states, so that a test can spell out its model in a few lines. The text builders produce
 * one template or the whole document, and their result goes into Compiled, whose constructor
 * loads, compiles and analyses it in that order. Compiled then keeps document, compiler and system
 * alive together and translates clock and process names into the numbers that index a state. Empty
 * strings in the location and edge descriptions leave out the matching XML element.
 */
#pragma once

// Small models compiled from XML text for the tests of the concrete
// simulation steps, with helpers that write the XML.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/object.h"
#include "compiler/compiler.h"
#include "model/concrete_state.h"
#include "model/system.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "support/examples.h"
#include "support/xml_text.h"

namespace smcfixture {

// A delay or bound without an end.
inline constexpr double INF = std::numeric_limits<double>::infinity();

// Tests fill this by position: id, invariant, rate, kind. The id also serves as the visible name
// of the location.
struct Loc {
    std::string id;
    std::string invariant;
    std::string rate;
    // "", "urgent" or "committed".
    std::string kind;
};

// Filled by position as well. Source and target are ids of locations or branch points of the same
// template.
struct Tr {
    std::string source;
    std::string target;
    std::string guard;
    std::string sync;
    std::string update;
    // Weight of an alternative, used on edges that leave a branch point.
    std::string probability;
};

// XML ids get the template name as a prefix, so two templates can both have a location "A" (P_A
// and Q_A) without a clash in the document.
inline std::string templateXml(const std::string& name, const std::string& declaration,
                               const std::vector<Loc>& locations, const std::string& initial,
                               const std::vector<Tr>& transitions,
                               const std::vector<std::string>& branchPoints = {})
{
    std::ostringstream os;
    // Declarations and labels are escaped because they may contain < or &. Names and ids are
    // written as they are and must be plain identifiers.
    os << "<template><name>" << name << "</name><declaration>" << xmlEscaped(declaration)
       << "</declaration>";
    for (const Loc& l : locations) {
        os << "<location id=\"" << name << "_" << l.id << "\"><name>" << l.id << "</name>";
        if (!l.invariant.empty())
            os << "<label kind=\"invariant\">" << xmlEscaped(l.invariant) << "</label>";
        if (!l.rate.empty())
            os << "<label kind=\"exponentialrate\">" << xmlEscaped(l.rate) << "</label>";
        // The kind becomes the element name itself, so it has to match the XML tag exactly.
        if (!l.kind.empty()) os << "<" << l.kind << "/>";
        os << "</location>";
    }
    for (const std::string& b : branchPoints)
        os << "<branchpoint id=\"" << name << "_" << b << "\"/>";
    os << "<init ref=\"" << name << "_" << initial << "\"/>";
    for (const Tr& t : transitions) {
        os << "<transition><source ref=\"" << name << "_" << t.source << "\"/><target ref=\""
           << name << "_" << t.target << "\"/>";
        if (!t.guard.empty()) os << "<label kind=\"guard\">" << xmlEscaped(t.guard) << "</label>";
        if (!t.sync.empty())
            os << "<label kind=\"synchronisation\">" << xmlEscaped(t.sync) << "</label>";
        if (!t.update.empty())
            os << "<label kind=\"assignment\">" << xmlEscaped(t.update) << "</label>";
        if (!t.probability.empty())
            os << "<label kind=\"probability\">" << xmlEscaped(t.probability) << "</label>";
        os << "</transition>";
    }
    os << "</template>";
    return os.str();
}

// The templates are already XML and go in unescaped; escaping them again would turn their tags
// into text.
inline std::string modelXml(const std::string& declaration, const std::string& templates,
                            const std::string& system)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>" +
           xmlEscaped(declaration) + "</declaration>" + templates + "<system>" +
           xmlEscaped(system) + "</system></nta>";
}

// A document compiled into its executable model, prepared as the model
// checker prepares it before a query.
struct Compiled {
    // Members are destroyed in reverse order, so the document, to which the compiler was given a
    // raw pointer, goes last.
    std::unique_ptr<VORN::TimedAutomataSystem> document;
    base::ref<Compiler> compiler;
    SystemRef system;

    explicit Compiled(const std::string& xml) : document(new VORN::TimedAutomataSystem())
    {
        const int32_t result = VORN::loadXmlModelText(xml.c_str(), *document, true);
        std::string errors;
        for (const auto& e : document->getErrors()) errors += e.message + "; ";
        // The ASSERT macros return from the function and cannot be used in a constructor, so a
        // failed load is recorded here with the loader's messages.
        EXPECT_EQ(result, 0) << errors;
        EXPECT_TRUE(document->getErrors().empty()) << errors;
        compiler = base::ref<Compiler>(new Compiler(document.get()));
        system = SystemRef(compiler->compileSystem());
        system->analyseClockUsage();
        system->analyseProcesses();
    }

    // Lets a test write model->addTimeClock() directly on the compiled system.
    System* operator->() const { return system.get(); }

    // The caller owns the state. Tests that add the time clock call this afterwards, so that the
    // state covers it.
    std::unique_ptr<ConcreteState> initial() const
    {
        return std::unique_ptr<ConcreteState>(system->getInitialConcreteState());
    }

    // Clock number of a clock variable by name.
    uint32_t clock(const std::string& name) const
    {
        for (size_t k = 0; k < system->clocks.size(); ++k)
            if (system->getVariable(system->clocks[k])->getName() == name)
                return static_cast<uint32_t>(k);
        // The failure is not fatal, so a value must still be returned; 0 is the reference clock's
        // number.
        ADD_FAILURE() << "no clock " << name;
        return 0;
    }

    // An unknown name marks the test as failed and yields 0.
    uint32_t process(const std::string& name) const
    {
        const Process* p = system->findProcess(name);
        if (p == nullptr) ADD_FAILURE() << "no process " << name;
        return p == nullptr ? 0 : static_cast<uint32_t>(p->id);
    }
};

} // namespace smcfixture
