#pragma once

// The builder layer for declarations and function bodies: array, structure
// and type-name declarations, variables with their initialisers, parameters,
// functions, and the statements of function bodies, built on a stack of open
// blocks. It checks the declaration rules that can be decided while reading.
//
// Where a declared variable or function is stored is left to the subclass
// (addVariable, addFunction): the system builder puts them into the document.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "modellib/expressionbuilder.h"

namespace VORN {

class BlockStatement;
class Statement;
struct funcdecl_t;
struct vardecl_t;

class StatementBuilder : public ExpressionBuilder {
public:
    explicit StatementBuilder(TimedAutomataSystem& system);
    // Deletes the blocks that are still open; an open function body stays
    // with its function record.
    ~StatementBuilder() override;

    // ---- types ----
    void typeArrayOfSize(uint32_t n) override;
    void typeArrayOfType(int32_t n) override;
    void typeStruct(int32_t prefix, uint32_t fields) override;
    void structField(const char* name) override;
    void declTypeDef(const char* name) override;

    // ---- declarations ----
    void declVar(const char* name, bool hasInitialiser) override;
    void declInitialieserList(uint32_t num) override;
    void declFieldInit(const char* name) override;
    void declParameter(const char* name, bool reference) override;
    void declFuncBegin(const char* name) override;
    void declFuncEnd() override;

    // ---- statements ----
    void blockBegin() override;
    void blockEnd() override;
    void emptyStatement() override;
    void forBegin() override;
    void forEnd() override;
    void iterationBegin(const char* name) override;
    void iterationEnd(const char* name) override;
    void whileBegin() override;
    void whileEnd() override;
    void doWhileBegin() override;
    void doWhileEnd() override;
    void ifBegin() override;
    void ifCondition() override;
    void ifThen() override;
    void ifThenElse(bool hasElse) override;
    void exprStatement() override;
    void returnStatement(bool hasValue) override;
    void assertStatement() override;

    void exprCallBegin() override;

    // Declares the variable's symbol in the current scope, stores the record
    // where the subclass decides and returns it.
    virtual vardecl_t* addVariable(type_t type, const std::string& name,
                                   expression_t initialiser) = 0;
    // Creates a function record with that type and name and makes it the
    // current function; answers false when the name was already declared
    // (the record is created and made current all the same).
    virtual bool addFunction(type_t type, const std::string& name) = 0;

    // ---- declaration rules ----

    // Whether some part of the type carries a constant prefix.
    static bool hasConstantPart(const type_t& type);
    // Whether the type is built, through arrays not indexed by scalar sets
    // and through structures, from one category of leaves only: 0 integral,
    // 1 clocks, 2 doubles.
    static bool hasOnlyLeavesOf(const type_t& type, int category);
    // Whether a variable of the type may have an initialiser.
    static bool isInitialisableType(const type_t& type);

    using ExpressionBuilder::collectTransitiveReads;
    // Adds every symbol on which the type depends (range bounds and array
    // sizes), with the transitive reads of variable initialisers.
    static void collectTransitiveReads(std::set<symref_t>& target, const type_t& type);

protected:
    // Parameters declared by declParameter and not yet taken by a function,
    // template, instantiation or instance line.
    scope_t params;
    // The function being declared, else null; set by addFunction.
    funcdecl_t* currentFun = nullptr;

    // Appends to the innermost open block, which takes ownership.
    void appendStatement(Statement* statement, const char* op);
    // Removes the last statement of the innermost open block and hands it
    // to the caller.
    Statement* takeLastStatement(const char* op);
    BlockStatement& topBlock(const char* op);
    void requireStatements(size_t n, const char* op);
    // Drops an unfinished function: deletes the blocks the builder owns and
    // restores the scopes it opened.
    void abandonFunction();

private:
    // Open blocks of the current function: the bottom one is the body, owned
    // by the function record; the others belong to the builder.
    std::vector<BlockStatement*> blocks;
    std::vector<type_t> fields;          // pending structure field types
    std::vector<std::string> fieldNames; // their names
    size_t functionScopeDepth = 0;       // scope depth before declFuncBegin
};

} // namespace VORN
