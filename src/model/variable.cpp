/*
 * Stores, names and prints the run-time variables of the model. A write enters through setValue or
 * setFPValue: classes with a slot check it against a vector fetched from the state, clocks call
 * the state's clock methods, and the system meta classes keep the value in the object. Base class
 * defaults route setFPValue, incrementValue and initialise back to the virtual setValue, so a
 * subclass that overrides setValue changes these too unless it overrides them itself. Array cells
 * are built inside an ArrayCellBlock, which their names keep alive by reference count; they must
 * be built in id order and given up through destroy.
 */
#include "model/variable.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <ostream>
#include <utility>

#include "base/exceptions.h"
#include "dbm/constraints.h"
#include "model/location.h"

namespace {

// Both bounds are inclusive: with bounds 0 and 5, the values 0 and 5 pass while -1 and 6 fail.
bool inRange(const Variable& v, int32_t value) noexcept
{
    return value >= v.lower && value <= v.upper;
}

// Writes a bit of a slot of a value vector; a slot outside the vector is
// refused instead of written past its end.
bool writeBit(std::vector<int32_t>& values, uint64_t slot, int32_t mask, int32_t value)
{
    if (slot >= values.size()) return false;
    // Any nonzero value sets the bit, so 2 is read back as 1. Only the masked bit changes, because
    // other booleans may share the slot.
    if (value != 0) {
        values[slot] |= mask;
    } else {
        values[slot] &= ~mask;
    }
    return true;
}

// A slot of a vector of int32 values: past 2^32 of them the state could
// not be held anyway.
uint32_t slot32(uint64_t slot)
{
    // Without this test the cast would wrap: slot 4294967296 would become slot 0 and alias another
    // variable. 4294967295 still passes.
    if (slot > UINT32_MAX) throw Bug("A state slot beyond 32 bits");
    return static_cast<uint32_t>(slot);
}

// Out of line, so that the name it makes costs the store nothing.
[[gnu::cold, gnu::noinline]] void reportOverflow(const Variable& v, uint64_t slot, size_t size)
{
    std::cerr << "overflow (" << slot << ") in variable table(" << size << "): " << v.getName()
              << std::endl;
}

} // namespace

// ---- Names ---------------------------------------------------------------------

std::string arrayCellName(std::string_view name, int64_t index)
{
    // The longest int64 text, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room and its error code needs no test.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, index);
    std::string element;
    element.reserve(name.size() + static_cast<size_t>(written.ptr - digits) + 2);
    element.append(name).append(1, '[').append(digits, written.ptr).append(1, ']');
    // The cut comes after the index is appended, so a long array name loses the end of its suffix:
    // a 254-character name keeps only the opening bracket.
    if (element.size() > 255) element.resize(255);
    return element;
}

VariableName::VariableName(std::string_view text)
{
    // An empty text leaves word at 0 and allocates nothing; ownText then yields null, which text
    // and equals treat as the empty string.
    if (text.empty()) return;
    char* own = new char[text.size() + 1];
    std::memcpy(own, text.data(), text.size());
    own[text.size()] = '\0';
    // Memory from new char[] is aligned well beyond one byte, so the lowest bit of the address is
    // 0 and the word reads as an own text, not as a tagged block.
    word = reinterpret_cast<uintptr_t>(own);
}

// The block must not be null. The incRef here is paired with the decRef in release, and the tag
// bit is free because the block's address is aligned.
VariableName::VariableName(ArrayCellBlock* cells) noexcept
    : word(reinterpret_cast<uintptr_t>(cells) | cellsTag)
{
    cells->incRef();
}

// A cell's name is copied by taking one more share of the block, an own text by duplicating its
// characters. The swap leaves the temporary with word 0, so its destructor frees nothing.
VariableName::VariableName(const VariableName& other)
{
    if (ArrayCellBlock* cells = other.arrayCells()) {
        cells->incRef();
        word = other.word;
    } else if (const char* text = other.ownText()) {
        VariableName copy{std::string_view(text)};
        std::swap(word, copy.word);
    }
}

// The copy is made before anything is given up, so self-assignment works and a failed allocation
// leaves the old name intact. After the swap, the old name is released by the destructor of the
// local copy.
VariableName& VariableName::operator=(const VariableName& other)
{
    VariableName copy(other);
    std::swap(word, copy.word);
    return *this;
}

VariableName::~VariableName() { release(); }

// Dropping the last share destroys the block, memory of its cells included. For an empty name,
// delete[] gets a null pointer and does nothing.
void VariableName::release() noexcept
{
    if (ArrayCellBlock* cells = arrayCells()) {
        cells->decRef();
    } else {
        delete[] reinterpret_cast<char*>(word);
    }
    word = 0;
}

std::string VariableName::text(uint64_t id) const
{
    if (const ArrayCellBlock* cells = arrayCells()) return cells->cellName(id);
    const char* own = ownText();
    return own != nullptr ? std::string(own) : std::string();
}

// The id matters only for array cells. An own text is measured up to its first NUL, so characters
// after an embedded NUL take no part in the comparison.
bool VariableName::equals(uint64_t id, std::string_view other) const
{
    if (const ArrayCellBlock* cells = arrayCells()) return cells->cellNamed(id, other);
    const char* own = ownText();
    return (own != nullptr ? std::string_view(own) : std::string_view()) == other;
}

// ---- ArrayCellBlock --------------------------------------------------------------------

ArrayCellBlock::ArrayCellBlock(std::string name, int64_t firstIndex, uint64_t firstId, size_t count)
    : name(std::move(name)),
      firstIndex(firstIndex),
      firstId(firstId),
      count(count),
      block(::operator new(count * sizeof(StateVariable)))
{}

// Frees raw memory and runs no cell destructors. Each living cell holds a share through its name,
// so the count reaches zero only once the cells have let go.
ArrayCellBlock::~ArrayCellBlock() { ::operator delete(block); }

// The counter only grows, so the room of a destroyed cell is not handed out again and nextId keeps
// matching the next room. With cells of 72 bytes, the fourth call returns offset 216 and leaves
// built at 4.
void* ArrayCellBlock::nextRoom() noexcept
{
    if (built == count) return nullptr;
    return static_cast<char*>(block) + sizeof(StateVariable) * built++;
}

// Covers only the rooms handed out so far, end excluded. std::less and std::less_equal give a
// total order even for pointers into unrelated objects, where the built-in operators promise none.
bool ArrayCellBlock::holds(const void* object) const noexcept
{
    const auto* first = static_cast<const char*>(block);
    const auto* at = static_cast<const char*>(object);
    return std::less_equal<>()(first, at) &&
           std::less<>()(at, first + sizeof(StateVariable) * built);
}

// The distance from firstId gives the index: with firstIndex -2 and firstId 10, id 13 of array a
// becomes a[1]. This holds only if the cells' ids are consecutive in index order.
std::string ArrayCellBlock::cellName(uint64_t id) const
{
    return arrayCellName(name, firstIndex + static_cast<int64_t>(id - firstId));
}

bool ArrayCellBlock::cellNamed(uint64_t id, std::string_view other) const
{
    // Most names differ from a cell's in their first characters: only a
    // name that starts as the array's is made.
    if (other.substr(0, name.size()) != std::string_view(name).substr(0, other.size()))
        return false;
    // The prefix test cuts both sides to the shorter length, since a name cut to 255 characters
    // can be shorter than the array's own. It can therefore let a mere prefix through, such as
    // "ab" for array "abc", and the full comparison decides.
    return cellName(id) == other;
}

// ---- Variable ------------------------------------------------------------------

Variable::Variable(int32_t initial, int32_t lower, int32_t upper, std::string_view name,
                   bool constant)
    : constant(constant), name(name), initial(initial), lower(lower), upper(upper)
{}

Variable::Variable(int32_t initial, int32_t lower, int32_t upper, ArrayCellBlock* cells)
    : name(cells), initial(initial), lower(lower), upper(upper)
{}

void Variable::accept(ExpressionVisitor&) {}
// For an array cell the name is computed from id, so it is right only once id has been set.
std::string Variable::getName() const { return name.text(id); }
int32_t Variable::evaluate(PublicState* state) { return getValue(state); }
int32_t Variable::getValue(PublicState*) const { return initial; }
double Variable::getFPValue(PublicState* state) const { return getValue(state); }

// Also reached through the default setFPValue, incrementValue and initialise, so a class without
// storage throws from those too unless it overrides them.
bool Variable::setValue(PublicState*, int32_t)
{
    throw Bug("Variable::setValue() should never be called.");
}

bool Variable::setFPValue(PublicState* state, double value)
{
    setValue(state, truncateToInt(value));
    return true;
}

// The sum wraps first and is judged afterwards by the subclass's setValue: a StateVariable at 5
// with upper bound 5 refuses an increment of 1 and stays at 5.
bool Variable::incrementValue(PublicState* state, int32_t delta)
{
    return setValue(state, wrapAdd(getValue(state), delta));
}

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

// Replaces the base version, which would end in the throwing setValue. All three fields move
// together because getValue reads initial.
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

// Replaces the base version, which would truncate: 2.5 reaches setClock as 2.5.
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

StateVariable::StateVariable(int32_t initial, int32_t lower, int32_t upper, std::string_view name,
                             uint64_t slot)
    : Variable(initial, lower, upper, name), slot(slot32(slot))
{}

StateVariable::StateVariable(int32_t initial, int32_t lower, int32_t upper, ArrayCellBlock* cells,
                             uint64_t slot)
    : Variable(initial, lower, upper, cells), slot(slot32(slot))
{}

// Calls must follow id order, because a cell's name comes from its id and not from its room. The
// result lies inside the block, so it must be released with destroy and not with delete.
StateVariable* StateVariable::inBlock(ArrayCellBlock& cells, int32_t initial, int32_t lower,
                                      int32_t upper, uint64_t slot)
{
    void* room = cells.nextRoom();
    if (room == nullptr) throw Bug("No room left for a cell of " + cells.name);
    return new (room) StateVariable(initial, lower, upper, &cells, slot);
}

void StateVariable::destroy()
{
    ArrayCellBlock* cells = name.arrayCells();
    // A copy of a cell made elsewhere still carries the block in its name but has its own
    // allocation, so the address decides between delete and a bare destructor call.
    if (cells == nullptr || !cells->holds(this)) {
        delete this;
        return;
    }
    // The block must outlive the destructor that runs in it.
    const base::ref<ArrayCellBlock> block(cells);
    // Ends the cell and drops the share in its name, but frees no memory itself. If that was the
    // last cell, the block goes when the local reference leaves scope.
    this->~StateVariable();
}

bool StateVariable::setValue(PublicState* state, int32_t value)
{
    // Tested before the mutable vector is requested, so a refused value does not touch the state
    // at all.
    if (!inRange(*this, value)) return false;
    std::vector<int32_t>& values = state->getIntValues();
    if (slot >= values.size()) {
        reportOverflow(*this, slot, values.size());
        return false;
    }
    values[slot] = value;
    return true;
}

// A variable x with id 7, range 0 to 5, initial value 2 and slot 3 prints as 7:var:0:5:2:3:x.
void StateVariable::print(std::ostream& os) const
{
    os << id << ":var:" << lower << ":" << upper << ":" << initial << ":" << slot << ":"
       << getName();
}

StateMetaVariable::StateMetaVariable(int32_t initial, int32_t lower, int32_t upper,
                                     std::string name, uint64_t slot)
    : Variable(initial, lower, upper, std::move(name)), slot(slot)
{}

// Follows StateVariable::setValue on the meta vector, except that a slot outside the vector is
// refused without a message.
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
    os << id << ":meta:" << lower << ":" << upper << ":" << initial << ":" << slot << ":"
       << getName();
}

FPVariable::FPVariable(std::string name, uint64_t slot, double initialValue)
    : Variable(0, 0, 0, std::move(name)), slot(slot), initialFPValue(initialValue)
{}

// The fraction is dropped, so a stored 2.9 reads as 2.
int32_t FPVariable::getValue(PublicState* state) const { return truncateToInt(getFPValue(state)); }

bool FPVariable::setValue(PublicState* state, int32_t value)
{
    return setFPValue(state, static_cast<double>(value));
}

// Only the slot is checked; the 0 to 0 range handed to the base class is not consulted.
bool FPVariable::setFPValue(PublicState* state, double value)
{
    std::vector<double>& values = state->getFPValues();
    if (slot >= values.size()) return false;
    values[slot] = value;
    return true;
}

void FPVariable::print(std::ostream& os) const
{
    os << id << ":fpvar:" << initialFPValue << ":" << slot << ":" << getName();
}

// Only the low five bits of bit count: 37 gives position 5 and mask 32, and the caller must supply
// the matching slot. The shift is unsigned so that position 31 is well defined; its mask is
// negative as an int32, which is why getValue compares with != 0.
StateBitVariable::StateBitVariable(std::string name, uint32_t bit, bool initial, uint64_t slot)
    : Variable(initial ? 1 : 0, 0, 1, std::move(name)),
      mask(static_cast<int32_t>(1u << (bit & 31))),
      slot(slot)
{}

bool StateBitVariable::setValue(PublicState* state, int32_t value)
{
    return writeBit(state->getIntValues(), slot, mask, value);
}

// The bit position is not printed, so booleans sharing a slot differ here by id and name, not by
// slot.
void StateBitVariable::print(std::ostream& os) const
{
    os << id << ":var:" << lower << ":" << upper << ":" << initial << ":" << slot << ":"
       << getName();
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
    os << id << ":meta:" << lower << ":" << upper << ":" << initial << ":" << slot << ":"
       << getName();
}

// ---- LocationVariable ----------------------------------------------------------------

LocationVariable::LocationVariable(std::string name, uint32_t process, Location* location)
    : Variable(0, 0, 1, std::move(name)), process(process), location(location)
{}

// The location must not be null. If both flags are set, urgent wins; if neither is, the field
// stays empty, as in 4:location::x.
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

// The state is ignored, so one value is seen whichever state is passed, and going back to an
// earlier state does not bring back an earlier value.
bool SystemMetaVariable::setValue(PublicState*, int32_t value)
{
    if (!inRange(*this, value)) return false;
    current = value;
    return true;
}

void SystemMetaVariable::print(std::ostream& os) const
{
    os << id << ":sys_meta:" << lower << ":" << upper << ":" << getName();
}

// Both fields start equal, but the setters write only current, so declaredValue still gives the
// starting value after a run.
SystemMetaFPVariable::SystemMetaFPVariable(std::string name, double value)
    : Variable(0, 0, 0, std::move(name)), current(value), declared(value)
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

// Prints the current value, so the line changes after a write, unlike that of FPVariable, which
// shows the initial value.
void SystemMetaFPVariable::print(std::ostream& os) const
{
    os << id << ":sys_meta_fpvar:" << current << ":" << getName();
}
