/*
 * Writes a model's state and its run counters as text. A state dump is one line: the current
 * locations in parentheses, then the state variables as name=value pairs. The statistics report
 * reads the entry counts and times kept in the locations and the visit counts kept per edge in a
 * separate map, and resetting clears both stores. Printing changes none of these counters, so a
 * report can be repeated.
 */
#include <ostream>

#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/state.h"
#include "model/system.h"

void System::printLocations(const PublicState* state, std::ostream& os, const uint8_t* mask) const
{
    os << "( ";
    // Dynamic processes are numbered after the static ones, so a non-null mask needs an entry for
    // both kinds: with 3 static and 2 dynamic processes, i runs from 0 to 4.
    const size_t total = processes.size() + state->getDynamicProcessCount();
    for (size_t i = 0; i < total; ++i) {
        if (mask != nullptr && mask[i] == 0) continue;
        const Location* location = state->getLocation(static_cast<uint32_t>(i));
        if (location == nullptr) continue;
        const Process* process = getProcess(static_cast<int64_t>(i));
        if (process != nullptr) os << process->name;
        os << '.' << location->name << ' ';
    }
    os << ")";
}

void System::printVariableValues(const PublicState* state, std::ostream& os) const
{
    // getValue only reads the state; it takes a mutable one because it is
    // also the evaluation entry of the bytecode.
    PublicState* readable = const_cast<PublicState*>(state);
    for (uint64_t id : stateVariables) {
        const Variable* variable = getVariable(id);
        if (variable == nullptr) continue;
        os << variable->getName() << '=' << variable->getValue(readable) << ' ';
    }
}

// The mask narrows the locations only; variable values are printed for the whole state.
void System::printState(const PublicState* state, std::ostream& os, const uint8_t* mask) const
{
    printLocations(state, os, mask);
    os << ' ';
    printVariableValues(state, os);
    os << '\n';
}

void System::printVariables(std::ostream& os) const
{
    for (const base::ref<Variable>& variable : variables) {
        variable->print(os);
        os << std::endl;
    }
}

void System::resetStatistics()
{
    for (size_t i = 0; i < locations.totalSize(); ++i) {
        Location* location = locations.get(i);
        location->entered = 0;
        location->timeSpent = 0.0;
    }
    // Emptying the map is enough to zero the counts, because the report prints 0 for an edge
    // without an entry.
    edgeVisits.clear();
}

void System::printStatistics(std::ostream& os) const
{
    auto processName = [this](const Location* location) -> const std::string& {
        // Static because the lambda returns a reference, which would dangle if it named a local
        // string.
        static const std::string none;
        const Process* process = getProcess(location->process);
        return process != nullptr ? process->name : none;
    };

    os << "\nEntered locations:\n";
    for (size_t i = 0; i < locations.totalSize(); ++i) {
        const Location* location = locations.get(i);
        os << processName(location) << '.' << location->name << " => " << location->entered << '\n';
    }
    os << "\nTime spent in locations:\n";
    for (size_t i = 0; i < locations.totalSize(); ++i) {
        const Location* location = locations.get(i);
        os << processName(location) << '.' << location->name << " => " << location->timeSpent
           << '\n';
    }
    os << "\nVisited edges: \n";
    for (const ProcessRef& process : processes) {
        for (const EdgeRef& edge : process->getEdgesConst()) {
            edge->print(os, 0);
            // Looked up with find, since operator[] would insert missing edges and cannot be used
            // in a const method.
            const auto counted = edgeVisits.find(edge.get());
            os << " => " << (counted != edgeVisits.end() ? counted->second : 0) << '\n';
        }
    }
}
