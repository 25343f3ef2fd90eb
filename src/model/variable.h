#pragma once

// Run-time variables: named values of the executable model that are also
// trivial expressions (evaluating one yields its integer value). Where the
// value lives depends on the class: a state vector, the state's clocks, or
// the variable object itself. getValue and setValue run inside every
// evaluation: one virtual call that indexes a state vector, no allocation.
//
// Reads of the integer and meta vectors go through the state's read-only
// accessors, writes through its mutable ones (see PublicState).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "model/expression.h"

class ArrayCellBlock;

// The name of a variable: a text of its own, or, for a cell built in the
// block of an array of plain integers, a share of that array, from which
// the name ("a[7]") is made when asked. Millions of cells would otherwise
// each hold a string.
class VariableName {
public:
    VariableName() noexcept = default;
    explicit VariableName(std::string_view text);
    // Takes a share of cells.
    explicit VariableName(ArrayCellBlock* cells) noexcept;
    VariableName(const VariableName& other);
    VariableName& operator=(const VariableName& other);
    ~VariableName();

    // The text; id is the owner's id, which places a cell in its array.
    std::string text(uint64_t id) const;
    bool equals(uint64_t id, std::string_view other) const;
    ArrayCellBlock* arrayCells() const noexcept
    {
        return (word & cellsTag) != 0 ? reinterpret_cast<ArrayCellBlock*>(word & ~cellsTag)
                                      : nullptr;
    }

private:
    static constexpr uintptr_t cellsTag = 1;
    // 0 (empty), a NUL-terminated text of its own, or ArrayCellBlock* | cellsTag.
    uintptr_t word = 0;

    const char* ownText() const noexcept
    {
        return (word & cellsTag) == 0 ? reinterpret_cast<const char*>(word) : nullptr;
    }
    void release() noexcept;
};

class Variable : public TrivialExpression {
public:
    // Position in the System's variable list (static variables first); set
    // when the System registers the variable, which also enters it in the
    // read set. 32 bits, as the read and write sets hold ids.
    uint32_t id = 0;
    // What isConstant answers.
    bool constant = false;
    // Belongs to a dynamic process instance; set at registration.
    bool dynamic = false;
    // Clocks only: declared hybrid; set by the compiler.
    bool hybrid = false;

protected:
    // Ahead of the values, so that a subclass's 32-bit field fits in the
    // room after them: a cell of an array of millions takes 72 bytes.
    VariableName name;

public:
    int32_t initial;
    int32_t lower;
    int32_t upper;

    Variable(int32_t initial, int32_t lower, int32_t upper, std::string_view name,
             bool constant = false);
    // A cell of an array block, named by it.
    Variable(int32_t initial, int32_t lower, int32_t upper, ArrayCellBlock* cells);

    // A visitor never sees a variable.
    void accept(ExpressionVisitor& visitor) override;
    // getValue of the state.
    int32_t evaluate(PublicState* state) override;
    bool isConstant() const override { return constant; }

    // The initial value field.
    virtual int32_t getValue(PublicState* state) const;
    // getValue as a double.
    virtual double getFPValue(PublicState* state) const;
    // Stores a value; false means it was refused and nothing changed. Throws
    // Bug "Variable::setValue() should never be called." for a variable
    // without storage.
    virtual bool setValue(PublicState* state, int32_t value);
    // setValue of the value truncated toward zero; answers true whatever
    // setValue answered.
    virtual bool setFPValue(PublicState* state, double value);
    // setValue of the current value plus delta (wrapping).
    virtual bool incrementValue(PublicState* state, int32_t delta);
    virtual std::string getName() const;
    // getName() == other, without making the name of an array cell.
    bool hasName(std::string_view other) const { return name.equals(id, other); }
    // The one-line definition, without a line end.
    virtual void print(std::ostream& os) const;
    // Start values, set when the compiler initialises a state's variables or
    // fixes a constant: setValue and setFPValue by default.
    virtual void initialise(PublicState* state, int32_t value);
    virtual void initialiseFP(PublicState* state, double value);
};

std::ostream& operator<<(std::ostream& os, const Variable& variable);

// "name[index]", cut to 255 characters as every name of a cell is.
std::string arrayCellName(std::string_view name, int64_t index);

// An integer constant. The constant that holds the number of a dynamic
// process instance is built with the dynamic flag and is not constant.
class ConstantVariable : public Variable {
public:
    ConstantVariable(int32_t value, bool dynamicInstance);
    int32_t getValue(PublicState* state) const override { return initial; }
    void print(std::ostream& os) const override;
    // Makes the constant the value (range [value, value]); the state is not
    // touched.
    void initialise(PublicState* state, int32_t value) override;
};

// A floating-point constant; its integer value is 0.
class ConstantFPVariable : public Variable {
public:
    explicit ConstantFPVariable(double value);
    double getFPValue(PublicState* state) const override { return value; }
    void print(std::ostream& os) const override;
    void initialiseFP(PublicState* state, double newValue) override { value = newValue; }

private:
    double value;
};

// A clock: its integer value is its clock number; writes reset or set the
// clock in the state.
class ClockVariable : public Variable {
public:
    ClockVariable(std::string name, int32_t clock, double initialValue);
    int32_t getClock() const noexcept { return clock; }
    double getInitialClockValue() const noexcept { return initialClockValue; }

    int32_t getValue(PublicState* state) const override { return clock; }
    double getFPValue(PublicState* state) const override;
    // A negative value is refused; otherwise the clock is reset to it.
    bool setValue(PublicState* state, int32_t value) override;
    bool setFPValue(PublicState* state, double value) override;
    void print(std::ostream& os) const override;

private:
    int32_t clock;
    double initialClockValue;
};

// An integer or boolean variable in a slot of the state's integer vector,
// range-checked on write.
class StateVariable : public Variable {
public:
    StateVariable(int32_t initial, int32_t lower, int32_t upper, std::string_view name,
                  uint64_t slot);
    // A cell built in the next room of cells' block; Bug when it is full.
    static StateVariable* inBlock(ArrayCellBlock& cells, int32_t initial, int32_t lower,
                                  int32_t upper, uint64_t slot);
    uint64_t getIndex() const noexcept { return slot; }
    // A cell in a block gives its room back instead of being deleted.
    void destroy() override;

    int32_t getValue(PublicState* state) const override
    {
        return static_cast<const PublicState*>(state)->getIntValues()[slot];
    }
    // Refuses a value outside [lower, upper]; a slot outside the state's
    // vector is reported on standard error and refused.
    bool setValue(PublicState* state, int32_t value) override;
    void print(std::ostream& os) const override;

private:
    StateVariable(int32_t initial, int32_t lower, int32_t upper, ArrayCellBlock* cells,
                  uint64_t slot);

    // 32 bits: a state vector of int32 values is far from 2^32 slots.
    uint32_t slot;
};

// The part the cells of one static array of plain integers share: the
// array's name and first index, the id of its first cell, and one block
// the cells are built in, in id order. Every cell holds a share; the block
// goes with the last.
class ArrayCellBlock : public base::Object {
public:
    ArrayCellBlock(std::string name, int64_t firstIndex, uint64_t firstId, size_t count);
    ~ArrayCellBlock() override;
    ArrayCellBlock(const ArrayCellBlock&) = delete;
    ArrayCellBlock& operator=(const ArrayCellBlock&) = delete;

    uint64_t nextId() const noexcept { return firstId + built; }
    // The name of the cell with this id (arrayCellName of the array's).
    std::string cellName(uint64_t id) const;
    bool cellNamed(uint64_t id, std::string_view other) const;

private:
    friend class StateVariable;
    // Room for the next cell, nullptr when every cell is built.
    void* nextRoom() noexcept;
    // The object lies in the block (a copy of a cell elsewhere does not).
    bool holds(const void* object) const noexcept;

    std::string name;
    int64_t firstIndex;
    uint64_t firstId;
    size_t count;
    size_t built = 0;
    void* block;
};

// A meta variable in a slot of the state's meta vector, range-checked.
class StateMetaVariable : public Variable {
public:
    StateMetaVariable(int32_t initial, int32_t lower, int32_t upper, std::string name,
                      uint64_t slot);
    uint64_t getIndex() const noexcept { return slot; }

    int32_t getValue(PublicState* state) const override
    {
        return static_cast<const PublicState*>(state)->getMetaValues()[slot];
    }
    bool setValue(PublicState* state, int32_t value) override;
    void print(std::ostream& os) const override;

private:
    uint64_t slot;
};

// A floating-point variable in a slot of the state's floating-point vector;
// writes are never refused.
class FPVariable : public Variable {
public:
    FPVariable(std::string name, uint64_t slot, double initialValue);
    uint64_t getIndex() const noexcept { return slot; }
    double getInitialFPValue() const noexcept { return initialFPValue; }

    int32_t getValue(PublicState* state) const override;
    double getFPValue(PublicState* state) const override
    {
        return static_cast<const PublicState*>(state)->getFPValues()[slot];
    }
    bool setValue(PublicState* state, int32_t value) override;
    bool setFPValue(PublicState* state, double value) override;
    void print(std::ostream& os) const override;

private:
    uint64_t slot;
    double initialFPValue;
};

// One boolean kept as a bit of an integer slot, so that booleans can share
// a slot. Writes are never refused.
class StateBitVariable : public Variable {
public:
    StateBitVariable(std::string name, uint32_t bit, bool initial, uint64_t slot);
    uint64_t getIndex() const noexcept { return slot; }
    int32_t getMask() const noexcept { return mask; }

    int32_t getValue(PublicState* state) const override
    {
        return (static_cast<const PublicState*>(state)->getIntValues()[slot] & mask) != 0;
    }
    bool setValue(PublicState* state, int32_t value) override;
    void print(std::ostream& os) const override;

private:
    int32_t mask;
    uint64_t slot;
};

// StateBitVariable over the meta vector.
class StateMetaBitVariable : public Variable {
public:
    StateMetaBitVariable(std::string name, uint32_t bit, bool initial, uint64_t slot);
    uint64_t getIndex() const noexcept { return slot; }
    int32_t getMask() const noexcept { return mask; }

    int32_t getValue(PublicState* state) const override
    {
        return (static_cast<const PublicState*>(state)->getMetaValues()[slot] & mask) != 0;
    }
    bool setValue(PublicState* state, int32_t value) override;
    void print(std::ostream& os) const override;

private:
    int32_t mask;
    uint64_t slot;
};

// The predicate "process p is in location l": 1 when the state's current
// location of the process is this location, else 0. Has no storage.
class LocationVariable : public Variable {
public:
    LocationVariable(std::string name, uint32_t process, Location* location);
    uint32_t getProcess() const noexcept { return process; }
    Location* getLocation() const noexcept { return location; }

    int32_t getValue(PublicState* state) const override
    {
        return state->getLocation(process) == location ? 1 : 0;
    }
    void print(std::ostream& os) const override;

private:
    uint32_t process;
    Location* location; // not owned
};

// A meta variable whose value lives in the variable, not in the state;
// holds its lower bound until it is set.
class SystemMetaVariable : public Variable {
public:
    SystemMetaVariable(int32_t initial, int32_t lower, int32_t upper, std::string name);

    int32_t getValue(PublicState* state) const override { return current; }
    bool setValue(PublicState* state, int32_t value) override;
    void print(std::ostream& os) const override;

private:
    int32_t current;
};

// A floating-point meta variable whose value lives in the variable.
class SystemMetaFPVariable : public Variable {
public:
    SystemMetaFPVariable(std::string name, double value);

    int32_t getValue(PublicState* state) const override { return truncateToInt(current); }
    double getFPValue(PublicState* state) const override { return current; }
    bool setValue(PublicState* state, int32_t value) override;
    bool setFPValue(PublicState* state, double value) override;
    void print(std::ostream& os) const override;
    // The value the declaration gives, which every run starts from.
    double declaredValue() const noexcept { return declared; }

private:
    double current;
    double declared;
};
