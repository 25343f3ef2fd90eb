#pragma once

// The declarations of one scope (the global declarations, a template, a
// block) and the records that live in them: variables, functions, progress
// measures, gantt charts and IO declarations.
//
// The lists own their records and only grow at the end, so records keep their
// addresses for the life of their owner: symbols point at them through their
// user data.

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modellib/expression.h"
#include "modellib/symbols.h"
#include "modellib/type.h"

namespace VORN {

class BlockStatement;

// A variable: global, template-local, function-local or a select binding.
struct vardecl_t : SymbolData {
    symref_t symbol;
    expression_t initialiser; // empty when none

    vardecl_t() : SymbolData(SymbolDataKind::Variable) {}
    vardecl_t(const symref_t& symbol, const expression_t& initialiser)
        : SymbolData(SymbolDataKind::Variable), symbol(symbol), initialiser(initialiser)
    {}
};

// A function with its body. The change and dependency sets are filled by the
// type checker from the body.
struct funcdecl_t : SymbolData {
    symref_t symbol;            // type of kind FUNCTION: return type, then parameters
    std::set<symref_t> changes; // symbols the function may write
    std::set<symref_t> depends; // symbols the function may read
    std::list<vardecl_t> localVariables;
    std::unique_ptr<BlockStatement> body; // null until the statement builder sets it

    funcdecl_t();
    funcdecl_t(const funcdecl_t&) = delete;
    funcdecl_t& operator=(const funcdecl_t&) = delete;
    ~funcdecl_t() override;

    // Whether the body computes in floating point, looking into the
    // functions it calls. Recursive and mutually recursive calls are cut:
    // within one test every function body is walked at most once.
    bool bodyUsesFP() const override;

    // The function as model text: return type, name, parameters, then the
    // local variables and the body in braces (documenttext.cpp).
    std::string toString() const;

private:
    mutable uint64_t fpVisitMark = 0;
};

struct progressdecl_t {
    expression_t guard; // empty when none
    expression_t measure;
};

struct ganttentry_t {
    scope_t parameters; // the entry's select parameters
    expression_t predicate;
    expression_t mapping;
};

struct ganttdecl_t {
    std::string name;
    scope_t parameters; // the chart's select parameters
    std::list<ganttentry_t> entries;
};

struct iospec_t {
    std::string instanceName;
    std::vector<expression_t> parameters;
    std::list<expression_t> inputs;
    std::list<expression_t> outputs;
    std::list<expression_t> cspChannels;
};

// The declarations of one scope. Members are destroyed in reverse order:
// gantt charts, IO declarations, progress measures, functions (with their
// bodies), variables, and last the scope handle.
struct declarations_t {
    scope_t declarationScope; // null in a block
    std::list<vardecl_t> variables;
    std::list<funcdecl_t> functions;
    std::list<progressdecl_t> progressMeasures;
    std::list<iospec_t> ioDeclarations;
    std::list<ganttdecl_t> ganttCharts;

    declarations_t() = default;
    declarations_t(const declarations_t&) = delete;
    declarations_t& operator=(const declarations_t&) = delete;
};

// The record behind a symbol's user data, or null when the symbol carries
// no record of that kind.
vardecl_t* asVariable(SymbolData* data) noexcept;
const vardecl_t* asVariable(const SymbolData* data) noexcept;
funcdecl_t* asFunction(SymbolData* data) noexcept;
const funcdecl_t* asFunction(const SymbolData* data) noexcept;

} // namespace VORN
