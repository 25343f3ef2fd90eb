// Function and statement callbacks of the statement builder.

#include <memory>

#include <boost/format.hpp>

#include "modellib/exceptions.h"
#include "modellib/statement.h"
#include "modellib/statementbuilder.h"
#include "modellib/system.h"

namespace VORN {

namespace {

// The return type of a function: child 0 of its function type.
type_t returnType(const funcdecl_t& function)
{
    // The size test keeps get(0) from asking a type without children for its first child.
    type_t type = function.symbol.getType();
    return type.size() > 0 ? type.get(0) : type_t();
}

} // namespace

// ---------------------------------------------------------------------------
// Blocks

BlockStatement& StatementBuilder::topBlock(const char* op)
{
    // Serves both as accessor and as guard: callers that ignore the result use it only to make
    // sure that a body is open.
    if (blocks.empty()) internalError("statement outside of a function body", op);
    return *blocks.back();
}

void StatementBuilder::requireStatements(size_t n, const char* op)
{
    if (topBlock(op).size() < n) internalError("too few statements in the block", op);
}

void StatementBuilder::appendStatement(Statement* statement, const char* op)
{
    // Ownership is taken before topBlock can raise its error, so the statement is freed instead of
    // leaked when no block is open.
    std::unique_ptr<Statement> owned(statement);
    BlockStatement& block = topBlock(op);
    block.appendStatement(owned.release());
}

Statement* StatementBuilder::takeLastStatement(const char* op)
{
    // This also checks, through topBlock, that a block is open at all.
    requireStatements(1, op);
    return topBlock(op).takeLastStatement();
}

void StatementBuilder::abandonFunction()
{
    // Index 0 is the body, which the function record owns, so the loop stops above it. With three
    // open blocks it deletes blocks[2], then blocks[1].
    for (size_t i = blocks.size(); i > 1; --i) delete blocks[i - 1];
    blocks.clear();
    while (scopes.size() > functionScopeDepth && scopes.size() > 1) scopes.pop_back();
    currentFun = nullptr;
}

// ---------------------------------------------------------------------------
// Functions

void StatementBuilder::declFuncBegin(const char* name)
{
    type_t result = popType("declFuncBegin");
    if (currentFun != nullptr) {
        // The previous function was never closed (the reader recovered from
        // an error inside it): drop what is left open of it.
        abandonFunction();
    }

    std::vector<type_t> types;
    std::vector<std::string> names;
    // The parameter types and names have to be read here, because transferSymbolsTo empties params
    // further down.
    for (uint32_t i = 0; i < params.getSize(); ++i) {
        symref_t parameter = params.getSymbol(i);
        types.push_back(parameter.getType());
        names.push_back(parameter.getName());
    }
    type_t type = type_t::createFunction(result, types, names, position());

    // A duplicate name is reported but does not stop the declaration: addFunction has made the new
    // record current, so the body that follows still has a place to go.
    if (!addFunction(type, name)) {
        handleError((boost::format("$Duplicate_definition_of %1%") % name).str());
    }
    if (currentFun == nullptr) internalError("no function record was made", "declFuncBegin");

    // The depth is taken before the function's own scope is pushed, so unwinding to it removes
    // that scope too. With one scope open, the depth is 1 and the function's scope is the second.
    functionScopeDepth = scopes.size();
    pushChildScope();
    // This moves the parameters into the function's scope and leaves params empty for the next
    // declaration.
    params.transferSymbolsTo(currentScope());
    auto* body = new BlockStatement(currentScope());
    // The record owns the body from here on; the pointer pushed on blocks is only borrowed.
    currentFun->body.reset(body);
    blocks.push_back(body);
}

void StatementBuilder::declFuncEnd()
{
    if (currentFun == nullptr || blocks.empty()) {
        internalError("no function is open", "declFuncEnd");
    }
    // Blocks that error recovery left open.
    while (blocks.size() > 1) {
        // Such a block was never appended to its parent, so the builder still owns it and its
        // statements do not become part of the body.
        delete blocks.back();
        blocks.pop_back();
    }
    // The body must still be on the stack here, since alwaysReturns is asked of it. Void functions
    // are exempt.
    if (!returnType(*currentFun).is(nodekind_t::VOID) && !blocks.back()->alwaysReturns()) {
        handleError("$Return_statement_expected");
    }
    // Only the borrowed pointer goes; the body stays with the function record.
    blocks.pop_back();
    // Scopes that error recovery left open go with the function's own.
    while (scopes.size() > functionScopeDepth && scopes.size() > 1) popScope();
    currentFun = nullptr;
}

void StatementBuilder::exprCallBegin()
{
    // The base class goes first; the expression then on top of the stack is compared with the
    // function being declared.
    ExpressionBuilder::exprCallBegin();
    if (currentFun != nullptr && exprAt(0, "exprCallBegin").getSymbol() == currentFun->symbol) {
        handleError("$Recursion_is_not_allowed");
    }
}

// ---------------------------------------------------------------------------
// Statements

void StatementBuilder::blockBegin()
{
    // Called for its check alone, before the scope is pushed, so a misplaced block leaves the
    // scope stack unchanged.
    topBlock("blockBegin");
    pushChildScope();
    blocks.push_back(new BlockStatement(currentScope()));
}

void StatementBuilder::blockEnd()
{
    // The function body at the bottom is closed by declFuncEnd only.
    if (blocks.size() < 2) internalError("no block is open", "blockEnd");
    // A nested block joins its parent only when it is closed. Until then the builder owns it, and
    // this pointer covers the moment between the two owners.
    std::unique_ptr<BlockStatement> block(blocks.back());
    blocks.pop_back();
    blocks.back()->appendStatement(block.release());
    popScope();
}

void StatementBuilder::emptyStatement() { appendStatement(new EmptyStatement(), "emptyStatement"); }

// Nothing to do yet: the three expressions wait on the expression stack and the body in the open
// block until forEnd joins them.
void StatementBuilder::forBegin() {}

void StatementBuilder::forEnd()
{
    // Checked before the body is taken, so that a shortage of expressions leaves the block as it
    // was.
    requireExpressions(3, "forEnd");
    std::unique_ptr<Statement> body(takeLastStatement("forEnd"));
    std::vector<expression_t> parts = topExpressions(3, "forEnd");
    appendStatement(new ForStatement(parts[0], parts[1], parts[2], body.release()), "forEnd");
    popExpressions(3);
}

void StatementBuilder::iterationBegin(const char* name)
{
    topBlock("iterationBegin");
    type_t type = popType("iterationBegin");
    // The loop variable is made constant, unless its type already carries that prefix at the top.
    if (!type.is(nodekind_t::CONSTANT)) {
        type = type_t::createPrefix(type, nodekind_t::CONSTANT, srcspan_t());
    }
    // The loop variable gets a scope of its own, which iterationEnd pops.
    pushChildScope();
    vardecl_t* variable = addVariable(type, name, expression_t());
    if (variable == nullptr) internalError("no variable record was made", "iterationBegin");
    // The loop is appended with a null body, which marks it as open until iterationEnd fills it
    // in.
    appendStatement(new IterationStatement(variable->symbol, currentScope(), nullptr),
                    "iterationBegin");
}

void StatementBuilder::iterationEnd(const char* name)
{
    // The body follows the iteration statement that iterationBegin appended.
    requireStatements(2, "iterationEnd");
    BlockStatement& block = topBlock("iterationEnd");
    // The body is the last statement and the loop the one before it: in a block of five, the loop
    // is at index 3 and the body at index 4.
    auto* loop = dynamic_cast<IterationStatement*>(block.statements[block.size() - 2].get());
    if (loop == nullptr || loop->body != nullptr) {
        internalError("no open iteration", "iterationEnd");
    }
    // Taking the body off the block leaves the loop as its last statement, so nothing needs to be
    // appended again.
    loop->setBody(takeLastStatement("iterationEnd"));
    popScope();
}

void StatementBuilder::whileBegin() {}

void StatementBuilder::whileEnd()
{
    requireExpressions(1, "whileEnd");
    std::unique_ptr<Statement> body(takeLastStatement("whileEnd"));
    appendStatement(new WhileStatement(exprAt(0, "whileEnd"), body.release()), "whileEnd");
    popExpressions(1);
}

void StatementBuilder::doWhileBegin() {}

void StatementBuilder::doWhileEnd()
{
    requireExpressions(1, "doWhileEnd");
    std::unique_ptr<Statement> body(takeLastStatement("doWhileEnd"));
    appendStatement(new DoWhileStatement(body.release(), exprAt(0, "doWhileEnd")), "doWhileEnd");
    popExpressions(1);
}

// The if callbacks up to ifThenElse keep no state: the condition stays on the expression stack and
// the branches collect in the open block.
void StatementBuilder::ifBegin() {}
void StatementBuilder::ifCondition() {}
void StatementBuilder::ifThen() {}

void StatementBuilder::ifThenElse(bool hasElse)
{
    requireExpressions(1, "ifThenElse");
    requireStatements(hasElse ? 2 : 1, "ifThenElse");
    // The else branch was appended last, so it must be taken first; the other order would swap the
    // branches.
    std::unique_ptr<Statement> elseBranch(hasElse ? takeLastStatement("ifThenElse") : nullptr);
    std::unique_ptr<Statement> thenBranch(takeLastStatement("ifThenElse"));
    appendStatement(
        new IfStatement(exprAt(0, "ifThenElse"), thenBranch.release(), elseBranch.release()),
        "ifThenElse");
    popExpressions(1);
}

void StatementBuilder::exprStatement()
{
    requireExpressions(1, "exprStatement");
    topBlock("exprStatement");
    appendStatement(new ExprStatement(exprAt(0, "exprStatement")), "exprStatement");
    popExpressions(1);
}

void StatementBuilder::assertStatement()
{
    requireExpressions(1, "assertStatement");
    topBlock("assertStatement");
    appendStatement(new AssertStatement(exprAt(0, "assertStatement")), "assertStatement");
    popExpressions(1);
}

void StatementBuilder::returnStatement(bool hasValue)
{
    // This test must come before returnType, which dereferences currentFun.
    if (currentFun == nullptr) {
        handleError("$Cannot_return_outside_of_function_declaration");
        return;
    }
    requireExpressions(hasValue ? 1 : 0, "returnStatement");
    topBlock("returnStatement");
    const bool isVoid = returnType(*currentFun).is(nodekind_t::VOID);
    if (hasValue) {
        // A mismatch with the return type is reported, yet the statement is still appended and its
        // expression popped, so both stacks stay in step.
        if (isVoid) handleError("$return_with_a_value_in_function_returning_void");
        appendStatement(new ReturnStatement(exprAt(0, "returnStatement")), "returnStatement");
        popExpressions(1);
    } else {
        if (!isVoid) handleError("$return_with_no_value_in_function_returning_non-void");
        appendStatement(new ReturnStatement(), "returnStatement");
    }
}

} // namespace VORN
