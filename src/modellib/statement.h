#pragma once

// The statements of function bodies. A statement owns the statements it
// holds; expressions, symbols and scopes are shared handles. Constructors and
// appendStatement take ownership of the statement pointers they are given.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modellib/declarations.h"
#include "modellib/expression.h"
#include "modellib/symbols.h"

namespace VORN {

class StatementVisitor;

class Statement {
public:
    virtual ~Statement() = default;
    // Calls the visitor operation of the statement's own class.
    virtual int32_t accept(StatementVisitor* visitor) = 0;
    // Whether every path through the statement ends in a return.
    virtual bool alwaysReturns() const = 0;
    // The statement in the syntax of the modelling language, every line
    // starting with prefix.
    virtual std::string toString(const std::string& prefix) const = 0;
};

class EmptyStatement : public Statement {
public:
    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

class ExprStatement : public Statement {
public:
    expression_t expression;

    explicit ExprStatement(const expression_t& expression) : expression(expression) {}
    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

class AssertStatement : public Statement {
public:
    expression_t expression;

    explicit AssertStatement(const expression_t& expression) : expression(expression) {}
    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

class ForStatement : public Statement {
public:
    expression_t init;
    expression_t condition;
    expression_t step;
    std::unique_ptr<Statement> body;

    ForStatement(const expression_t& init, const expression_t& condition, const expression_t& step,
                 Statement* body)
        : init(init), condition(condition), step(step), body(body)
    {}
    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

// for (i : T) body. The statement builder creates it when the loop header is
// parsed and hands it the body when the loop ends.
class IterationStatement : public Statement {
public:
    scope_t scope; // holds the iteration variable
    symref_t variable;
    std::unique_ptr<Statement> body;

    IterationStatement(const symref_t& variable, const scope_t& scope, Statement* body)
        : scope(scope), variable(variable), body(body)
    {}
    void setBody(Statement* statement) { body.reset(statement); }
    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

class WhileStatement : public Statement {
public:
    expression_t condition;
    std::unique_ptr<Statement> body;

    WhileStatement(const expression_t& condition, Statement* body)
        : condition(condition), body(body)
    {}
    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

class DoWhileStatement : public Statement {
public:
    std::unique_ptr<Statement> body;
    expression_t condition;

    DoWhileStatement(Statement* body, const expression_t& condition)
        : body(body), condition(condition)
    {}
    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

// A sequence of statements with its own scope of local symbols. The
// declarations part stays empty: local variables are recorded with their
// function, their symbols in the block's scope.
class BlockStatement : public Statement, public declarations_t {
public:
    using container = std::vector<std::unique_ptr<Statement>>;
    using iterator = container::iterator;
    using const_iterator = container::const_iterator;

    container statements;
    scope_t scope;

    explicit BlockStatement(const scope_t& scope) : scope(scope) {}
    // Destroys the statements from the last to the first.
    ~BlockStatement() override;

    iterator begin() { return statements.begin(); }
    iterator end() { return statements.end(); }
    const_iterator begin() const { return statements.begin(); }
    const_iterator end() const { return statements.end(); }
    bool empty() const { return statements.empty(); }
    size_t size() const { return statements.size(); }

    // The last statement; the block must not be empty.
    Statement* back() const;
    // Removes the last statement and hands its ownership to the caller; the
    // block must not be empty.
    Statement* takeLastStatement();
    // Appends at the end; the block takes ownership.
    void appendStatement(Statement* statement);

    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

class SwitchStatement : public BlockStatement {
public:
    expression_t condition;

    SwitchStatement(const scope_t& scope, const expression_t& condition)
        : BlockStatement(scope), condition(condition)
    {}
    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

class CaseStatement : public BlockStatement {
public:
    expression_t value; // the case label

    CaseStatement(const scope_t& scope, const expression_t& value)
        : BlockStatement(scope), value(value)
    {}
    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

class DefaultStatement : public BlockStatement {
public:
    explicit DefaultStatement(const scope_t& scope) : BlockStatement(scope) {}
    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

class IfStatement : public Statement {
public:
    expression_t condition;
    std::unique_ptr<Statement> thenBranch;
    std::unique_ptr<Statement> elseBranch; // null when there is no else

    IfStatement(const expression_t& condition, Statement* thenBranch,
                Statement* elseBranch = nullptr)
        : condition(condition), thenBranch(thenBranch), elseBranch(elseBranch)
    {}
    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

class BreakStatement : public Statement {
public:
    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

class ContinueStatement : public Statement {
public:
    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

class ReturnStatement : public Statement {
public:
    expression_t value; // empty for a return without value

    ReturnStatement() = default;
    explicit ReturnStatement(const expression_t& value) : value(value) {}
    int32_t accept(StatementVisitor* visitor) override;
    bool alwaysReturns() const override;
    std::string toString(const std::string& prefix) const override;
};

} // namespace VORN
