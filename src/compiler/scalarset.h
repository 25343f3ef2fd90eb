#pragma once

// What the symmetry reduction needs to know about the scalar sets of a
// compiled model: for every scalar set, the variables whose values are its
// elements, and for every element the processes, variables and clocks that
// were laid out for it. The compiler fills it while it lays out arrays
// indexed by scalar sets and instantiates templates over scalar-set
// parameters; afterwards it is only read.

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "modellib/expression.h"
#include "modellib/type.h"

class Variable;

// Compile-time evaluation of integer expressions (the compiler answers it).
class ConstantEvaluator {
public:
    virtual ~ConstantEvaluator() = default;
    virtual int32_t evaluate(const VORN::expression_t& expression) = 0;
};

// One element of a scalar set and what belongs to it, in creation order.
struct ScalarsetElement {
    int32_t id = 0;                 // the element's value, 0 to size - 1
    std::vector<int32_t> locations; // process indices
    std::vector<Variable*> variables;
    std::vector<int32_t> clocks; // clock indices
};

// One scalar set. Element k of every element's lists corresponds to element
// k of every other element's lists: the compiler lays out each element the
// same way.
struct ScalarsetRecord {
    uint64_t size = 0;
    VORN::type_t type;
    std::vector<Variable*> data; // variables whose values are elements
    std::vector<ScalarsetElement> elements;
};

class ScalarsetInfo {
public:
    // Scalar sets with more elements are refused: each element is a record.
    static constexpr uint64_t MAX_SIZE = uint64_t(1) << 24;

    // owner evaluates the bounds of scalar-set ranges.
    explicit ScalarsetInfo(ConstantEvaluator* owner);
    ScalarsetInfo(const ScalarsetInfo&) = delete;
    ScalarsetInfo& operator=(const ScalarsetInfo&) = delete;

    // True when there is nothing the symmetry reduction could use: no scalar
    // set was recorded, or what was recorded is not consistent.
    bool isEmpty() const;
    // Every context fell inside its scalar set and all elements of each
    // scalar set have lists of equal lengths. A template whose local scalar
    // set is sized by a parameter, instantiated with different sizes, breaks
    // this; symmetry must then stay off.
    bool isConsistent() const;

    // Opens a scope whose contexts are the values of type (an array's index
    // type, a template parameter's type). Additions are collected per context
    // and, when type is a scalar set, handed to that context's element when
    // the scope closes.
    void pushScope(const VORN::type_t& type);
    void popScope();
    // The value being laid out in the innermost open scope.
    void pushContext(int64_t value);
    void popContext();

    // Records a new variable: in the data of its scalar set when type is one,
    // and under the current context of every open scope.
    void addVariable(const VORN::type_t& type, Variable* variable);
    void addClock(int32_t clock);
    void addLocation(int32_t process);

    // The record of the scalar set type, created (and its range evaluated)
    // the first time the scalar set is met.
    ScalarsetRecord* findOrCreate(const VORN::type_t& type);

    // Two types denote the same scalar set when, with reference, constant
    // and meta wrappers passed over, both are named and their chains of
    // names agree.
    static bool sameScalarset(const VORN::type_t& first, const VORN::type_t& second);

    // Records in creation order; they never move.
    const std::deque<ScalarsetRecord>& getScalarsets() const noexcept { return scalarsets; }
    size_t getScalarsetCount() const noexcept { return scalarsets.size(); }

private:
    template <class T, class Member>
    void addToOpenScopes(T value, Member member);

    ConstantEvaluator* compiler;
    std::vector<int64_t> contexts;
    std::vector<ScalarsetRecord*> scopeRecords;
    // Per open scope: context value -> what was added under it. Only scopes
    // of a scalar set collect; the others would discard it anyway.
    std::vector<std::map<int64_t, ScalarsetElement>> scopeMaps;
    std::deque<ScalarsetRecord> scalarsets;
    bool contextOutOfRange = false;
};
