#include "model/variable.h"

#include <iostream>
#include <ostream>
#include <utility>

#include "base/exceptions.h"
#include "dbm/constraints.h"
#include "model/location.h"

namespace {

bool inRange(const Variable& v, int32_t value) noexcept
{
    return value >= v.lower && value <= v.upper;
}

// Writes a bit of a slot of a value vector; a slot outside the vector is
// refused instead of written past its end.
bool writeBit(std::vector<int32_t>& values, uint64_t slot, int32_t mask, int32_t value)
{
    if (slot >= values.size()) return false;
    if (value != 0) {
        values[slot] |= mask;
    } else {
        values[slot] &= ~mask;
    }
    return true;
}

} // namespace

// ---- Variable ------------------------------------------------------------------

Variable::Variable(int32_t initial, int32_t lower, int32_t upper, std::string name, bool constant)
    : constant(constant), initial(initial), lower(lower), upper(upper), name(std::move(name))
{}

void Variable::accept(ExpressionVisitor&) {}
int32_t Variable::evaluate(PublicState* state) { return getValue(state); }
int32_t Variable::getValue(PublicState*) const { return initial; }
double Variable::getFPValue(PublicState* state) const { return getValue(state); }

bool Variable::setValue(PublicState*, int32_t)
{
    throw Bug("Variable::setValue() should never be called.");
}

bool Variable::setFPValue(PublicState* state, double value)
{
    setValue(state, truncateToInt(value));
    return true;
}

bool Variable::incrementValue(PublicState* state, int32_t delta)
{
    return setValue(state, wrapAdd(getValue(state), delta));
}

std::string Variable::getName() const { return name; }

void Variable::print(std::ostream& os) const { os << id << ":unknown" << std::endl; }

void Variable::initialise(PublicState* state, int32_t value) { setValue(state, value); }
void Variable::initialiseFP(PublicState* state, double value) { setFPValue(state, value); }

std::ostream& operator<<(std::ostream& os, const Variable& variable)
{
    variable.print(os);
    return os;
}

// ---- Constants ---------------------------------------------------------------------

ConstantVariable::ConstantVariable(int32_t value, bool dynamicInstance)
    : Variable(value, value, value, std::string(), !dynamicInstance)
{}

void ConstantVariable::print(std::ostream& os) const { os << id << ":const:" << initial; }

void ConstantVariable::initialise(PublicState*, int32_t value)
{
    initial = value;
    lower = value;
    upper = value;
}

ConstantFPVariable::ConstantFPVariable(double value)
    : Variable(0, 0, 0, std::string(), true), value(value)
{}

void ConstantFPVariable::print(std::ostream& os) const { os << id << ":const:" << value; }

// ---- ClockVariable ---------------------------------------------------------------------

ClockVariable::ClockVariable(std::string name, int32_t clock, double initialValue)
    : Variable(0, 0, 1073741823, std::move(name), true),
      clock(clock),
      initialClockValue(initialValue)
{}

double ClockVariable::getFPValue(PublicState* state) const
{
    double value = 0.0;
    state->getClock(static_cast<uint32_t>(clock), value, SourcePosition());
    return value;
}

bool ClockVariable::setValue(PublicState* state, int32_t value)
{
    // A value no bound can carry would turn the zone's entries into
    // infinities or wrap them negative, so it is refused as out of range.
    if (value < 0 || value > dbm::VALUE_MAX) return false;
    state->resetClock(static_cast<uint32_t>(clock), value);
    return true;
}

bool ClockVariable::setFPValue(PublicState* state, double value)
{
    state->setClock(static_cast<uint32_t>(clock), SourcePosition(), value);
    return true;
}

void ClockVariable::print(std::ostream& os) const
{
    os << id << ":clock:" << clock << ":" << getName();
}

// ---- Variables in the state's vectors -------------------------------------------------

StateVariable::StateVariable(int32_t initial, int32_t lower, int32_t upper, std::string name,
                             uint64_t slot)
    : Variable(initial, lower, upper, std::move(name)), slot(slot)
{}

bool StateVariable::setValue(PublicState* state, int32_t value)
{
    if (!inRange(*this, value)) return false;
    std::vector<int32_t>& values = state->getIntValues();
    if (slot >= values.size()) {
        std::cerr << "overflow (" << slot << ") in variable table(" << values.size()
                  << "): " << name << std::endl;
        return false;
    }
    values[slot] = value;
    return true;
}

void StateVariable::print(std::ostream& os) const
{
    os << id << ":var:" << lower << ":" << upper << ":" << initial << ":" << slot << ":" << name;
}

StateMetaVariable::StateMetaVariable(int32_t initial, int32_t lower, int32_t upper,
                                     std::string name, uint64_t slot)
    : Variable(initial, lower, upper, std::move(name)), slot(slot)
{}

bool StateMetaVariable::setValue(PublicState* state, int32_t value)
{
    if (!inRange(*this, value)) return false;
    std::vector<int32_t>& values = state->getMetaValues();
    if (slot >= values.size()) return false;
    values[slot] = value;
    return true;
}

void StateMetaVariable::print(std::ostream& os) const
{
    os << id << ":meta:" << lower << ":" << upper << ":" << initial << ":" << slot << ":" << name;
}

FPVariable::FPVariable(std::string name, uint64_t slot, double initialValue)
    : Variable(0, 0, 0, std::move(name)), slot(slot), initialFPValue(initialValue)
{}

int32_t FPVariable::getValue(PublicState* state) const { return truncateToInt(getFPValue(state)); }

bool FPVariable::setValue(PublicState* state, int32_t value)
{
    return setFPValue(state, static_cast<double>(value));
}

bool FPVariable::setFPValue(PublicState* state, double value)
{
    std::vector<double>& values = state->getFPValues();
    if (slot >= values.size()) return false;
    values[slot] = value;
    return true;
}

void FPVariable::print(std::ostream& os) const
{
    os << id << ":fpvar:" << initialFPValue << ":" << slot << ":" << name;
}

StateBitVariable::StateBitVariable(std::string name, uint32_t bit, bool initial, uint64_t slot)
    : Variable(initial ? 1 : 0, 0, 1, std::move(name)),
      mask(static_cast<int32_t>(1u << (bit & 31))),
      slot(slot)
{}

bool StateBitVariable::setValue(PublicState* state, int32_t value)
{
    return writeBit(state->getIntValues(), slot, mask, value);
}

void StateBitVariable::print(std::ostream& os) const
{
    os << id << ":var:" << lower << ":" << upper << ":" << initial << ":" << slot << ":" << name;
}

StateMetaBitVariable::StateMetaBitVariable(std::string name, uint32_t bit, bool initial,
                                           uint64_t slot)
    : Variable(initial ? 1 : 0, 0, 1, std::move(name)),
      mask(static_cast<int32_t>(1u << (bit & 31))),
      slot(slot)
{}

bool StateMetaBitVariable::setValue(PublicState* state, int32_t value)
{
    return writeBit(state->getMetaValues(), slot, mask, value);
}

void StateMetaBitVariable::print(std::ostream& os) const
{
    os << id << ":meta:" << lower << ":" << upper << ":" << initial << ":" << slot << ":" << name;
}

// ---- LocationVariable ----------------------------------------------------------------

LocationVariable::LocationVariable(std::string name, uint32_t process, Location* location)
    : Variable(0, 0, 1, std::move(name)), process(process), location(location)
{}

void LocationVariable::print(std::ostream& os) const
{
    const char* flags = location->urgent ? "urgent" : location->committed ? "committed" : "";
    os << id << ":location:" << flags << ":" << getName();
}

// ---- Values kept in the variable ------------------------------------------------------

SystemMetaVariable::SystemMetaVariable(int32_t initial, int32_t lower, int32_t upper,
                                       std::string name)
    : Variable(initial, lower, upper, std::move(name)), current(lower)
{}

bool SystemMetaVariable::setValue(PublicState*, int32_t value)
{
    if (!inRange(*this, value)) return false;
    current = value;
    return true;
}

void SystemMetaVariable::print(std::ostream& os) const
{
    os << id << ":sys_meta:" << lower << ":" << upper << ":" << name;
}

SystemMetaFPVariable::SystemMetaFPVariable(std::string name, double value)
    : Variable(0, 0, 0, std::move(name)), current(value)
{}

bool SystemMetaFPVariable::setValue(PublicState*, int32_t value)
{
    current = static_cast<double>(value);
    return true;
}

bool SystemMetaFPVariable::setFPValue(PublicState*, double value)
{
    current = value;
    return true;
}

void SystemMetaFPVariable::print(std::ostream& os) const
{
    os << id << ":sys_meta_fpvar:" << current << ":" << name;
}
