#pragma once

// A model written as XML text, compiled, with a filter registry of its own
// that holds what the concrete simulator lists transitions through, and the
// few things a test does to a concrete state: put a process in a location,
// set or advance the clocks, name an edge, and read a delay window as the
// user reads it.

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../core/feature_models.h"
#include "model/concrete_state.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/system.h"
#include "model/transitions.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/filters/broadcast_successor_filter.h"
#include "verifier/filters/copy_filter.h"
#include "verifier/filters/priority_filter.h"
#include "verifier/filters/successor_filter.h"
#include "verifier/filters/transition_filter.h"
#include "verifier/simulator/delay_windows.h"

namespace simulated {

class Model {
public:
    explicit Model(const std::string& xml) : compiled(xml)
    {
        registry.setFactory("transition-filter", TransitionFilter::create);
        registry.setFactory("successor-filter", SuccessorFilter::create);
        registry.setFactory("copy-filter", LazyCopyFilter::create);
        if (compiled.system == nullptr) return;
        // As the model checker sets its registry up for such models: a
        // broadcast whose receivers have clock guards is split by the parts
        // of the zone, and priorities drop the successors they block.
        if (compiled.document.hasGuardedBroadcastReceivers)
            registry.setFactory("successor-filter", SuccessorFilterBroadcast::create);
        if (compiled.system->hasPriorities)
            registry.setFactory("copy-filter", PriorityFilter::create);
    }

    System& system() { return *compiled.system; }

    // The initial concrete state, in which no dynamic instance runs yet.
    std::unique_ptr<ConcreteState> initial()
    {
        std::unique_ptr<ConcreteState> s(system().getInitialConcreteState());
        s->resetDynamicProcesses();
        return s;
    }

    // Puts the named process in its named location.
    void place(ConcreteState& s, const std::string& process, const std::string& location)
    {
        const Process* p = compiled.process(process);
        ASSERT_NE(p, nullptr) << process;
        for (const auto& l : p->locations) {
            if (l->name == location) {
                s.setLocation(static_cast<uint32_t>(p->id), l);
                return;
            }
        }
        ADD_FAILURE() << "no location " << location << " in " << process;
    }

    // The edge of the process between the named locations; sync tells
    // apart edges between the same ones ("a!", "b?").
    Transition edge(const std::string& process, const std::string& from, const std::string& to,
                    const std::string& sync = "")
    {
        return transition({edgeOf(process, from, to, sync)});
    }

    const Edge* edgeOf(const std::string& process, const std::string& from, const std::string& to,
                       const std::string& sync = "")
    {
        const Process* p = compiled.process(process);
        if (p != nullptr) {
            for (const EdgeRef& e : p->edges) {
                if (e->source()->name == from && e->target()->name == to &&
                    (sync.empty() || e->syncText() == sync))
                    return e.get();
            }
        }
        ADD_FAILURE() << "no edge " << from << " -> " << to << " " << sync << " in " << process;
        return nullptr;
    }

    static Transition transition(std::vector<const Edge*> edges)
    {
        edges.push_back(nullptr);
        return TransitionTable::intern(edges.data());
    }

    int32_t value(ConcreteState& s, const std::string& variable)
    {
        const Variable* v = system().findVariable(variable);
        if (v == nullptr) {
            ADD_FAILURE() << "no variable " << variable;
            return 0;
        }
        return v->getValue(&s);
    }

    features::Compiled compiled;
    FilterConfiguration registry;
};

// Sets every clock but the reference clock to the value.
inline void setClocks(ConcreteState& s, double value)
{
    std::vector<double>& clocks = s.getClockValues().values;
    for (size_t c = 1; c < clocks.size(); ++c) clocks[c] = value;
}

// Lets the delay pass on every clock but the reference clock.
inline void delay(ConcreteState& s, double d)
{
    std::vector<double>& clocks = s.getClockValues().values;
    for (size_t c = 1; c < clocks.size(); ++c) clocks[c] += d;
}

// "[1, 3)", "(20, inf)": the delays of a window as bounds the user reads.
inline std::string text(const simulator::DelayWindow& w)
{
    char low[64], high[64];
    std::snprintf(low, sizeof low, "%g", w.low);
    std::snprintf(high, sizeof high, "%g", w.high);
    return std::string(w.lowStrict ? "(" : "[") + low + ", " +
           (w.high >= DBL_MAX ? std::string("inf)") : high + std::string(w.highStrict ? ")" : "]"));
}

// A transition record as one line: its edges' targets, the enabling window
// and the firing window ("never" when there is none).
inline std::string text(const simulator::TransitionRecord& record)
{
    std::string line;
    for (Transition e = record.transition; *e != nullptr; ++e)
        line += (line.empty() ? "" : "+") + (*e)->process()->name + ">" + (*e)->target()->name;
    return line + " " + text(record.enabling) + " fires " +
           (record.firing ? text(*record.firing) : std::string("never"));
}

inline std::vector<std::string> texts(const std::vector<simulator::TransitionRecord>& records)
{
    std::vector<std::string> lines;
    for (const simulator::TransitionRecord& r : records) lines.push_back(text(r));
    return lines;
}

} // namespace simulated
