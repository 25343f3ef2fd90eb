#pragma once

// The compiler's own tree of declared objects. Every entry stands for one
// model declaration (a variable, an array element, a record field, a process
// with its parameters and locals, a function with its frame) and knows the
// run of cells it occupies in the executable model's variable table: its
// size and its offset relative to its parent. The code generator resolves
// identifiers, subscripts and members to cell numbers through it; the size
// and layout passes fill in the sizes and offsets.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/object.h"
#include "modellib/expression.h"
#include "modellib/statementvisitor.h"
#include "modellib/symbols.h"
#include "modellib/type.h"

namespace VORN {
struct instdecl_t;
}

class Symbol : public base::Object, public VORN::AbstractStatementVisitor {
public:
    // Empty for an array's element entry and for a dynamic instance frame.
    std::string name;
    // The declared type, prefixes included.
    VORN::type_t type;
    // A variable's initialiser, or the argument bound to a process parameter.
    VORN::expression_t expression;
    bool hasExpression = false;
    // A parameter of a process instance: its value is the bound argument.
    bool isParameter = false;
    // Declared by reference; the one child describes the referenced shape.
    bool isReference = false;
    // Arrays: the evaluated index range; process sets: the range of the
    // free parameter of this level.
    int32_t lower = 0;
    int32_t upper = 0;
    // Cells occupied in the variable table.
    uint32_t size = 0;
    // Position within the declaring scope: symbol index, field index of a
    // record member, or parameter index.
    int32_t id = 0;
    // The model symbol; empty for generated entries. Set once, from empty:
    // lookups index children by it.
    VORN::symref_t symbol;
    // First cell relative to the parent's first cell.
    uint32_t offset = 0;
    // The model symbol's record (not owned); its kind tag is checked before
    // it is used as a particular record.
    VORN::SymbolData* data = nullptr;
    base::ref<Symbol> firstChild;
    base::ref<Symbol> lastChild;
    base::ref<Symbol> next;
    Symbol* parent = nullptr;

    // An empty entry; used for the root.
    Symbol();
    ~Symbol() override;
    Symbol(const Symbol&) = delete;
    Symbol& operator=(const Symbol&) = delete;

    // Appends a new entry with this name and type at the end of the
    // children and returns it.
    Symbol* addChild(const std::string& name, const VORN::type_t& type);

    // Declares one model object below this entry, shaped by its type:
    // references, leaves, arrays (one element entry), records (one entry per
    // field), processes (parameters and template declarations), functions
    // (return value, parameters and every local of the body). Returns the
    // new entry, or null when the type declares nothing (void adds an entry
    // but still answers null).
    Symbol* declare(const std::string& name, const VORN::type_t& type, VORN::SymbolData* data);

    // Declares every symbol of the scope in order; an entry made for the
    // i-th symbol gets id i and the symbol.
    void declareScope(const VORN::scope_t& scope);

    // The first child standing for the symbol, else the same search in the
    // ancestors, nearest first; null when none has it.
    Symbol* find(const VORN::symref_t& symbol);
    // The first child with this id, or null.
    Symbol* findById(int32_t id);

    // Sum of the offsets of this entry and all its ancestors.
    int32_t getAbsoluteOffset() const;
    // Sets offset so that getAbsoluteOffset answers absolute.
    void setOffset(int32_t absolute);

    // The debug listing of this entry and, indented by four blanks per
    // level, its descendants; on standard output, flushed per line.
    void print(const std::string& prefix) const;
    void print(std::ostream& os, const std::string& prefix) const;

    // The frame of one instance of a dynamic template (data: the template's
    // record): an unnamed process entry with the template's parameters and
    // declarations below it.
    Symbol* declareDynamicInstance(VORN::SymbolData* data);

    // While a function body is walked: the locals of every block and the
    // variable of every iteration become children of this entry.
    int32_t visitBlockStatement(VORN::BlockStatement* block) override;
    int32_t visitIterationStatement(VORN::IterationStatement* statement) override;

private:
    // Lookup index over the children of a scope with many children. Children
    // are indexed on demand in order; one whose symbol was still empty when
    // the indexer passed it is looked at again on a miss.
    struct ChildIndex {
        std::map<VORN::symref_t, Symbol*> bySymbol;
        std::vector<Symbol*> unnamed;
        Symbol* lastIndexed = nullptr;
    };

    Symbol* findChild(const VORN::symref_t& symbol);
    void indexChild(Symbol* child);
    void declareInstanceMembers(VORN::instdecl_t* instance);

    // Position among the siblings, for first-match lookups.
    uint32_t ordinal = 0;
    uint32_t childCount = 0;
    std::unique_ptr<ChildIndex> index;
};
