#pragma once

// Static questions about integer model expressions, answered without
// running them: the interval of values an expression can take, the cells of
// the variable table an lvalue can denote, and the cells an expression reads
// and certainly writes. Ranges come from the declared ranges of variables
// and the type-checked expression trees; no state is looked at.
//
// Bounds are computed exactly in 64 bits. Model integers wrap in 32 bits at
// run time, so a result whose exact bounds leave the 32-bit range stands
// for every value: the full range.

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

#include "base/exceptions.h"
#include "base/object.h"
#include "model/id_ranges.h"
#include "modellib/expression.h"
#include "modellib/interval.h"
#include "modellib/statementvisitor.h"

class Compiler;
class Symbol;

// No range rule applies to an expression or a type. The model decides
// that, not the program, so it is the client's error where no caller falls
// back on a wider range. The position is that of the expression being
// ranged when it is known.
class UndefinedRangeException : public ClientError {
public:
    explicit UndefinedRangeException(const std::string& message,
                                     VORN::srcspan_t position = VORN::srcspan_t())
        : ClientError(message), position(position)
    {}
    VORN::srcspan_t getPosition() const noexcept { return position; }

private:
    VORN::srcspan_t position;
};

// A cell an lvalue may denote, with the entry that describes the cells
// from there on.
struct PossibleCell {
    int32_t cell = 0;
    Symbol* entry = nullptr;
};

// By entry identity, then by cell number read unsigned.
struct PossibleCellOrder {
    bool operator()(const PossibleCell& a, const PossibleCell& b) const noexcept;
};

// Cells an lvalue may denote, as runs: an element chosen at run time from
// an array of a million cells is one run, not a million pairs, so that the
// analysis of an expression costs what its text holds, not what its
// arrays hold.
class PossibleCells {
public:
    // The cells first, first + stride, ... (count of them), each described
    // by entry from there on. A run of one cell has stride 0, so that a
    // cell reached two ways is held once; a run of stride 0 is one cell.
    struct Run {
        Symbol* entry = nullptr;
        int32_t first = 0;
        uint32_t count = 1;
        uint32_t stride = 0;
    };
    // As PossibleCellOrder, then by count and stride.
    struct RunOrder {
        bool operator()(const Run& a, const Run& b) const noexcept;
    };
    using Runs = std::set<Run, RunOrder>;

    void insert(const PossibleCell& cell) { insertRun(cell.entry, cell.cell, 1, 0); }
    void insertRun(Symbol* entry, int32_t first, uint32_t count, uint32_t stride)
    {
        if (count == 0) return;
        if (stride == 0) count = 1;
        runs.insert(Run{entry, first, count, count == 1 ? 0 : stride});
    }
    const Runs& getRuns() const noexcept { return runs; }
    bool empty() const noexcept { return runs.empty(); }
    // Every distinct (cell, entry), in PossibleCellOrder: for a reader that
    // looks at each cell (the clocks, channels or constants it names).
    std::set<PossibleCell, PossibleCellOrder> each() const;
    // The one (cell, entry) held, or (0, null) when there are none or
    // several.
    PossibleCell single() const noexcept;

private:
    Runs runs;
};

using CellSet = IdRanges;

class ExpressionAnalyser : public base::Object {
public:
    // The full 32-bit range: every value a wrapped result can have.
    static constexpr VORN::interval_t FULL_RANGE{INT32_MIN, INT32_MAX};

    // An analyser without a scope; compile-time values come from compiler.
    explicit ExpressionAnalyser(Compiler* compiler);

    void setScope(Symbol* entry) noexcept { scope = entry; }
    Symbol* getScope() const noexcept { return scope; }

    VORN::interval_t getRange(const VORN::type_t& type);
    VORN::interval_t getRange(const VORN::expression_t& e);
    VORN::interval_t rangeOfBinary(const VORN::expression_t& left, VORN::nodekind_t op,
                                   const VORN::expression_t& right);
    // The range that the declaration of an lvalue allows.
    VORN::interval_t getDeclaredRange(const VORN::expression_t& e);

    // Adds every (cell, entry) that e may denote.
    void collectPossibleIndex(const VORN::expression_t& e, PossibleCells& cells);
    // Adds the cells e reads (the cells e itself denotes are its reader's to
    // add; the whole of e's possible cells are added by the caller that
    // needs them).
    void collectReads(const VORN::expression_t& e, CellSet& cells);
    // Adds the cells e certainly writes.
    void collectWrites(const VORN::expression_t& e, CellSet& cells);
    // The one (cell, entry) e may denote, or (0, null) when there are
    // none or several.
    PossibleCell singleCellGroup(const VORN::expression_t& e);
    // The entry an identifier, array element or record member denotes, or
    // null.
    Symbol* entryOf(const VORN::expression_t& e);

    // The cells cell .. cell + size - 1 of every pair.
    static void addCells(const PossibleCells& cells, CellSet& out);

private:
    using FunctionSet = std::set<const void*>;
    friend class FunctionAnalyserRead;

    void readsOf(const VORN::expression_t& e, CellSet& cells, FunctionSet& visited);
    void readsAndCellsOf(const VORN::expression_t& e, CellSet& cells, FunctionSet& visited);
    void readsOfCall(const VORN::expression_t& e, CellSet& cells, FunctionSet& visited);
    void collectReference(Symbol* entry, PossibleCells& cells);
    // The truth range of e: whether it can be 0, whether it can be non-zero.
    VORN::interval_t truthRange(const VORN::expression_t& e);
    VORN::interval_t sumRange(const VORN::expression_t& e);
    [[noreturn]] void unsupported(const VORN::expression_t& e);

    Compiler* compiler;
    Symbol* scope = nullptr;
};

// Adds the reads of every expression of a function body.
class FunctionAnalyserRead : public VORN::ExpressionVisitor {
public:
    FunctionAnalyserRead(ExpressionAnalyser& analyser, CellSet& cells,
                         std::set<const void*>& visited)
        : analyser(analyser), cells(cells), visited(visited)
    {}
    void visitExpression(const VORN::expression_t& e) override;

private:
    ExpressionAnalyser& analyser;
    CellSet& cells;
    std::set<const void*>& visited;
};
