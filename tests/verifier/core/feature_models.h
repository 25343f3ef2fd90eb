#pragma once

// Small models written as XML text and compiled whole, for the filters that
// model features call for (priorities, broadcast, CSP, scalar sets). The
// channel and transition tables are process-wide: a compiled model empties
// them when it is made and when it goes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/compile_error.h"
#include "compiler/compiler.h"
#include "model/channels.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/transitions.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "support/xml_text.h"

namespace features {

inline std::string label(const std::string& kind, const std::string& text)
{
    return text.empty() ? std::string()
                        : "<label kind=\"" + kind + "\">" + xmlEscaped(text) + "</label>";
}

// Location ids are their names; extra may be "<committed/>" and the like.
inline std::string location(const std::string& name, const std::string& invariant = "",
                            const std::string& extra = "")
{
    return "<location id=\"" + name + "\"><name>" + name + "</name>" +
           label("invariant", invariant) + extra + "</location>";
}

inline std::string edge(const std::string& source, const std::string& target,
                        const std::string& guard, const std::string& sync,
                        const std::string& update = "")
{
    return "<transition><source ref=\"" + source + "\"/><target ref=\"" + target + "\"/>" +
           label("guard", guard) + label("synchronisation", sync) + label("assignment", update) +
           "</transition>";
}

inline std::string templ(const std::string& name, const std::string& parameters,
                         const std::string& locals, const std::string& locations,
                         const std::string& init, const std::string& edges)
{
    return "<template><name>" + name + "</name><parameter>" + xmlEscaped(parameters) +
           "</parameter><declaration>" + xmlEscaped(locals) + "</declaration>" + locations +
           "<init ref=\"" + init + "\"/>" + edges + "</template>";
}

inline std::string model(const std::string& globals, const std::string& templates,
                         const std::string& system)
{
    return "<nta><declaration>" + xmlEscaped(globals) + "</declaration>" + templates + "<system>" +
           xmlEscaped(system) + "</system></nta>";
}

// A document loaded and compiled, prepared as the model checker prepares it
// before a query.
class Compiled {
public:
    explicit Compiled(const std::string& xml)
    {
        ChannelTable::clear();
        TransitionTable::clear();
        if (VORN::loadXmlModelText(xml.c_str(), document, true) != 0 ||
            !document.getErrors().empty()) {
            ADD_FAILURE() << "the model does not load";
            return;
        }
        compiler = new Compiler(&document);
        system = compiler->compileSystem();
        system->analyseClockUsage();
        system->analyseProcesses();
    }
    ~Compiled()
    {
        compiler.reset();
        ChannelTable::clear();
        TransitionTable::clear();
    }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;

    Process* process(const std::string& name) const { return system->findProcess(name); }
    // The edge of the process from the named location to the named one
    // (the first when there are several).
    const Edge* edgeOf(const std::string& processName, const std::string& from,
                       const std::string& to) const
    {
        const Process* p = process(processName);
        for (const EdgeRef& e : p->edges) {
            if (e->source()->name == from && e->target()->name == to) return e.get();
        }
        ADD_FAILURE() << "no edge " << from << " -> " << to << " in " << processName;
        return nullptr;
    }

    VORN::TimedAutomataSystem document;
    base::ref<Compiler> compiler;
    System* system = nullptr;
};

} // namespace features
