#include "smc/simu_error.h"

#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "model/concrete_state.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/variable.h"

namespace {

// The state's readers take a mutable state by interface; they only read.
PublicState* readable(const ConcreteState& state) { return const_cast<ConcreteState*>(&state); }

bool isInstance(const System& sys, size_t process) { return process >= sys.processes.size(); }

// A process as the user reads it. A compiled instance of a dynamic template
// runs one spawn after another, and the name it was compiled under is that
// of its first spawn: a running instance is named by its template and the
// arguments of its own spawn, "Job(7)", as the load listing names a process
// of a template with free parameters.
std::string shownName(const System& sys, const ConcreteState& state, size_t number)
{
    const Process* p = sys.getProcess(static_cast<int64_t>(number));
    if (p == nullptr) return {};
    if (!isInstance(sys, number)) return p->name;
    if (p->parameterVariables.empty()) return p->templateName;
    std::string name = p->templateName + "(";
    for (size_t i = 0; i < p->parameterVariables.size(); ++i) {
        if (i > 0) name += ',';
        name += std::to_string(p->parameterVariables[i]->getValue(readable(state)));
    }
    return name + ")";
}

// The names of the clocks of the running instances, by clock number; the
// clocks of instances that do not run (an exited one, one not spawned yet)
// are absent and not shown.
std::vector<std::string> instanceClockNames(const System& sys, const ConcreteState& state,
                                            size_t clockCount, std::vector<bool>& ofInstance)
{
    std::vector<std::string> names(clockCount);
    ofInstance.assign(clockCount, false);
    const size_t instances = sys.processes.size() + sys.dynamicProcesses.size();
    for (size_t number = sys.processes.size(); number < instances; ++number) {
        const Process* p = sys.getProcess(static_cast<int64_t>(number));
        if (p == nullptr) continue;
        // An instance compiled after the state was made has no slot in it.
        const bool running = number < state.getLocationCount() &&
                             state.getLocation(static_cast<uint32_t>(number)) != nullptr;
        const std::string compiled = p->name + ".";
        const std::string shown = running ? shownName(sys, state, number) + "." : std::string();
        for (const base::ref<Variable>& v : p->clockVariables) {
            const auto* clock = dynamic_cast<const ClockVariable*>(v.get());
            if (clock == nullptr || clock->getClock() < 0 ||
                static_cast<size_t>(clock->getClock()) >= clockCount)
                continue;
            const auto k = static_cast<size_t>(clock->getClock());
            ofInstance[k] = true;
            if (!running) continue;
            std::string name = clock->getName();
            if (name.compare(0, compiled.size(), compiled) == 0)
                name = shown + name.substr(compiled.size());
            names[k] = std::move(name);
        }
    }
    return names;
}

} // namespace

void SimuError::writeReportHead(std::ostream& os, const ConcreteState& state, int64_t process)
{
    const System* sys = state.getSystem();
    if (process == -1) {
        os << "State\n( ";
        for (size_t number = 0; number < state.getLocationCount(); ++number) {
            const Location* location = state.getLocation(static_cast<uint32_t>(number));
            if (location == nullptr) continue;
            os << shownName(*sys, state, number) << '.' << location->name << ' ';
        }
        os << ')';
    } else {
        const Location* location = state.getLocation(static_cast<uint32_t>(process));
        os << "Location " << shownName(*sys, state, static_cast<size_t>(process)) << '.'
           << (location != nullptr ? location->name : std::string());
    }
    os << "\n[ ";
    SystemClockAccessor names(sys, readable(state));
    const std::vector<double>& values = state.getClockValues().values;
    std::vector<bool> ofInstance;
    const std::vector<std::string> instanceNames =
        instanceClockNames(*sys, state, values.size(), ofInstance);
    const std::streamsize precision = os.precision(32);
    for (size_t k = 1; k < values.size(); ++k) {
        if (!ofInstance[k]) {
            os << names.getClockName(static_cast<uint32_t>(k)) << '=' << values[k] << ' ';
        } else if (!instanceNames[k].empty()) {
            os << instanceNames[k] << '=' << values[k] << ' ';
        }
    }
    os.precision(precision);
    os << "]\n";
    sys->printVariableValues(&state, os);
}

void SimuError::report(const ConcreteState& state, int64_t process, const char* trailer,
                       Transition transition)
{
    if (aborted != nullptr) *aborted = true;
    if (feedback == nullptr) return;
    std::ostringstream text;
    writeReportHead(text, state, process);
    text << trailer;
    if (transition != nullptr) printTransition(transition, text);
    *feedback = text.str();
}

void SimuError::reportSanity(const ConcreteState& state, Transition transition, int64_t process)
{
    report(state, process, "\nviolates model sanity with transition\n", transition);
}

void SimuError::reportHybridGuard(const ConcreteState& state, int64_t process)
{
    report(state, process, "\nhas a general hybrid guard enabled without urgent channel.", nullptr);
}

void SimuError::reportInputDeterminism(const ConcreteState& state, int64_t process)
{
    report(state, process, "\nviolates input determinism.", nullptr);
}

void SimuError::reportTimeLock(const ConcreteState& state, int64_t process)
{
    report(state, process, "\nis time-locked.\n", nullptr);
}
