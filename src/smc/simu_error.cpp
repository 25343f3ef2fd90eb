#include "smc/simu_error.h"

#include <iomanip>
#include <ostream>
#include <sstream>

#include "model/concrete_state.h"
#include "model/symbolic_state.h"

void SimuError::writeReportHead(std::ostream& os, const ConcreteState& state, int64_t process)
{
    const System* sys = state.getSystem();
    if (process == -1) {
        os << "State\n";
        sys->printLocations(&state, os, nullptr);
    } else {
        const Process* p = sys->getProcess(process);
        const Location* location = state.getLocation(static_cast<uint32_t>(process));
        os << "Location " << (p != nullptr ? p->name : std::string()) << '.'
           << (location != nullptr ? location->name : std::string());
    }
    os << "\n[ ";
    // The accessor only reads names; it takes a mutable state by interface.
    SystemClockAccessor names(sys, const_cast<ConcreteState*>(&state));
    const std::vector<double>& values = state.getClockValues().values;
    const std::streamsize precision = os.precision(32);
    for (size_t k = 1; k < values.size(); ++k)
        os << names.getClockName(static_cast<uint32_t>(k)) << '=' << values[k] << ' ';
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
