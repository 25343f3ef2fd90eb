#include "model/concrete_state.h"

#include <algorithm>
#include <ios>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "base/exceptions.h"
#include "model/location.h"
#include "model/system.h"
#include "model/variable.h"

namespace {

// Floating-point clock values drift; an excess of a non-strict bound below
// this relative (or, against a double bound, absolute) error counts as met.
constexpr double SNAP = 1e-14;

} // namespace

// ---- Clock values -------------------------------------------------------------------------

ClockValues::ClockValues(const System& system)
    : values(system.clocks.size() + system.dynamicClocks.size(), 0.0),
      total(values.size()),
      dynamicCount(system.dynamicClocks.size()),
      staticCount(system.clocks.size())
{}

double& ClockValues::grow(const System& system, uint32_t clock)
{
    // A dynamic instance may bring clocks the system did not have when the
    // values were sized; they start at 0.0, as in a copy made now.
    const size_t now = system.clocks.size() + system.dynamicClocks.size();
    if (clock >= now) throw Bug("Clock number outside the clocks of the system");
    values.resize(now, 0.0);
    total = now;
    staticCount = system.clocks.size();
    dynamicCount = system.dynamicClocks.size();
    return values[clock];
}

// ---- ConcreteState ------------------------------------------------------------------------

ConcreteState::ConcreteState(System* system) : DiscreteState(system), clockValues(*system) {}

ConcreteState::ConcreteState(const ConcreteState& other)
    : DiscreteState(other), clockValues(*other.getSystem())
{
    // The system may have lost clocks since the source was made as well as
    // gained some: only the values both have are taken.
    const size_t n = std::min<size_t>(other.clockValues.total, clockValues.total);
    std::copy_n(other.clockValues.values.begin(), n, clockValues.values.begin());
    // Always a table of its own: a shared one would dangle once the source
    // is gone.
    if (other.instances) instances = std::make_unique<InstanceTable>(*other.instances);
}

ConcreteState::~ConcreteState() = default;

bool ConcreteState::constrain(const dbm::clockcons_t* constraints, size_t count)
{
    for (size_t k = 0; k < count; ++k) {
        const dbm::clockcons_t& c = constraints[k];
        const double xj = clockValues.at(*system, c.j);
        double& xi = clockValues.at(*system, c.i);
        const double v = dbm::boundValue(c.value);
        const double d = xi - xj;
        if (dbm::boundIsWeak(c.value)) {
            if (d > v) {
                if ((d - v) / xi < SNAP) {
                    xi = v + xj;
                } else {
                    return false;
                }
            }
        } else if (d >= v) {
            return false;
        }
    }
    return true;
}

bool ConcreteState::tighten(uint32_t i, uint32_t j, dbm::bound_t bound)
{
    const double c = dbm::boundValue(bound) + clockValues.at(*system, j);
    double& xi = clockValues.at(*system, i);
    if (!dbm::boundIsWeak(bound)) return xi < c;
    if (xi <= c) return true;
    if ((xi - c) / xi < SNAP) {
        xi = c;
        return true;
    }
    return false;
}

bool ConcreteState::tightenDouble(uint32_t i, uint32_t j, bool strict, double bound)
{
    const double xj = clockValues.at(*system, j);
    const double d = clockValues.at(*system, i) - xj;
    if (strict) return bound > d;
    return d - bound <= SNAP;
}

void ConcreteState::resetClock(uint32_t clock, int32_t value)
{
    clockValues.at(*system, clock) = value;
}

void ConcreteState::copyClock(uint32_t destination, uint32_t source)
{
    const double value = clockValues.at(*system, source);
    clockValues.at(*system, destination) = value;
}

void ConcreteState::setClock(uint32_t clock, SourcePosition, double value)
{
    clockValues.at(*system, clock) = value;
}

void ConcreteState::getClock(uint32_t clock, double& value, SourcePosition)
{
    value = clockValues.at(*system, clock);
}

std::ostream& ConcreteState::print(std::ostream& os) const
{
    DiscreteState::print(os);
    if (system == nullptr) return os;
    // Clock numbers are read from the clock variables, which evaluate on a
    // state without changing it.
    SystemClockAccessor names(system, const_cast<ConcreteState*>(this));
    // The default format whatever the caller left on the stream, and the
    // caller's format back afterwards.
    const std::ios_base::fmtflags flags = os.flags();
    const std::streamsize precision = os.precision();
    os.unsetf(std::ios_base::floatfield);
    os.precision(6);
    for (uint64_t c = 1; c < clockValues.total; ++c) {
        if (c > 1) os << ' ';
        os << names.getClockName(static_cast<uint32_t>(c)) << '=' << clockValues.values[c];
    }
    os.flags(flags);
    os.precision(precision);
    os << '\n';
    return os;
}

void ConcreteState::assignDiscreteTo(SymbolicState& target) const
{
    target.DiscreteState::assign(*this);
    target.federation.setInit();
}

bool ConcreteState::mayDelay(const uint8_t* mask)
{
    // A null mask stands for every static process, in both tests.
    const bool urgent =
        mask != nullptr ? hasUrgentOrCommittedMasked(mask) : hasUrgentOrCommitted(-1);
    return !urgent && !hasEnabledUrgentSync(-1, mask);
}

bool ConcreteState::hasCommittedLocation() const
{
    const size_t n = getLocationCount();
    for (size_t i = 0; i < n; ++i) {
        const Location* location = locationVector[i];
        if (location != nullptr && location->committed) return true;
    }
    return false;
}

void ConcreteState::countEnteredLocations()
{
    for (size_t i = 0; i < staticProcessCount; ++i) {
        Location* location = locationVector[i];
        if (location != nullptr) ++location->entered;
    }
}

void ConcreteState::exitProcess(int32_t number)
{
    Process* p = system->getProcess(number);
    if (p == nullptr || instances == nullptr || p->dynamicTemplateIndex < 0 ||
        static_cast<size_t>(p->dynamicTemplateIndex) >= instances->size() ||
        static_cast<size_t>(number) >= getLocationCount())
        throw Bug("exitProcess of a process that is not a running dynamic instance");
    TemplateInstances& e = (*instances)[static_cast<size_t>(p->dynamicTemplateIndex)];
    if (e.liveCount <= 0 || static_cast<size_t>(e.liveCount) > e.processes.size() ||
        e.ids.size() != static_cast<size_t>(e.liveCount))
        throw Bug("exitProcess of a process that is not a running dynamic instance");
    const size_t live = static_cast<size_t>(e.liveCount);
    // The position is kept in the process, which every copy of the state
    // shares; after an exit in another copy it may be stale for this table,
    // which is then searched.
    size_t at = static_cast<size_t>(p->instancePosition);
    if (p->instancePosition < 0 || at >= live || e.processes[at].get() != p) {
        at = 0;
        while (at < live && e.processes[at].get() != p) ++at;
        if (at == live)
            throw Bug("exitProcess of a process that is not a running dynamic instance");
    }

    const size_t m = live - 1;
    setLocation(static_cast<uint32_t>(number), nullptr);
    // The last running instance takes the place of the exited one, which
    // becomes the first free process; p keeps its old position until reuse.
    std::swap(e.processes[at], e.processes[m]);
    e.processes[at]->instancePosition = static_cast<int32_t>(at);
    e.ids[at] = e.ids[m];
    e.ids.pop_back();
    e.liveCount = static_cast<int64_t>(m);
}

void ConcreteState::resetDynamicProcesses()
{
    if (!instances) return;
    for (TemplateInstances& e : *instances) {
        e.liveCount = 0;
        e.ids.clear();
    }
    reserveDynamicProcesses(system->dynamicProcesses.size());
    const size_t n = getLocationCount();
    for (size_t i = staticProcessCount; i < n; ++i) locationVector[i] = nullptr;
}

// ---- Initial concrete state -----------------------------------------------------------------

ConcreteState* System::getInitialConcreteState()
{
    // Destroyed on every exception until it is handed out.
    std::unique_ptr<ConcreteState> state(new ConcreteState(this));
    // The cells of the dynamic part (instances compiled so far, variables of
    // quantifiers over instances) have values in the state as well.
    state->getIntValues().resize(intSlots + dynamicIntSlots, 0);
    state->getFPValues().resize(fpSlots + dynamicFPSlots, 0.0);
    std::fill(state->getIntValues().begin(), state->getIntValues().end(), 0);
    std::fill(state->getMetaValues().begin(), state->getMetaValues().end(), 0);
    for (uint64_t id : stateVariables) {
        Variable* variable = getVariable(id);
        if (variable != nullptr) variable->setValue(state.get(), variable->initial);
    }
    for (uint64_t id : fpVariables) {
        auto* variable = dynamic_cast<FPVariable*>(getVariable(id));
        if (variable != nullptr) variable->setFPValue(state.get(), variable->getInitialFPValue());
    }
    for (uint64_t id : clocks) {
        auto* clock = dynamic_cast<ClockVariable*>(getVariable(id));
        if (clock != nullptr) clock->setFPValue(state.get(), clock->getInitialClockValue());
    }
    for (size_t p = 0; p < processes.size(); ++p)
        state->setLocation(static_cast<uint32_t>(p), processes[p]->initial);
    runInitialiser(state.get());

    checkInitialInvariants(state.get());

    if (!dynamicTemplates.empty()) {
        auto table = std::make_unique<InstanceTable>(dynamicTemplates.size());
        for (const ProcessRef& process : dynamicProcesses) {
            if (process->dynamicTemplateIndex < 0 ||
                static_cast<size_t>(process->dynamicTemplateIndex) >= table->size())
                throw Bug("Dynamic process of an unknown dynamic template");
            TemplateInstances& e = (*table)[static_cast<size_t>(process->dynamicTemplateIndex)];
            process->instancePosition = static_cast<int32_t>(e.processes.size());
            e.processes.push_back(process);
            e.ids.push_back(process->id);
            ++e.liveCount;
        }
        state->setInstances(std::move(table));
        state->reserveDynamicProcesses(dynamicProcesses.size());
    }
    return state.release();
}

// ---- CCSymbolicState -------------------------------------------------------------------------

CCSymbolicState::CCSymbolicState(const ConcreteState& state)
    : SymbolicState(state.getSystem()), clockValues(state.getClockValues())
{
    pooled = false;
    state.assignDiscreteTo(*this);
}

CCSymbolicState::CCSymbolicState(const CCSymbolicState& other)
    : SymbolicState(other.getSystem()), clockValues(other.clockValues)
{
    pooled = false;
    assign(other);
}

CCSymbolicState::~CCSymbolicState() = default;

SymbolicState* CCSymbolicState::clone() const { return new CCSymbolicState(*this); }

void CCSymbolicState::resetClock(uint32_t clock, int32_t value)
{
    SymbolicState::resetClock(clock, value);
    clockValues.at(*system, clock) = value;
}

void CCSymbolicState::copyClock(uint32_t destination, uint32_t source)
{
    SymbolicState::copyClock(destination, source);
    const double value = clockValues.at(*system, source);
    clockValues.at(*system, destination) = value;
}

void CCSymbolicState::setClock(uint32_t clock, SourcePosition, double value)
{
    clockValues.at(*system, clock) = value;
}

void CCSymbolicState::getClock(uint32_t clock, double& value, SourcePosition)
{
    value = clockValues.at(*system, clock);
}
