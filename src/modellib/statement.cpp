/*
 * Implements the statement tree of function bodies: visitor dispatch, the check whether a
 * statement is sure to return, printing as source text, and the ownership moves of blocks.
 * Printing and the return check recurse from a statement into those it holds, and both accept null
 * children. Text is built with a prefix that grows by one tab per nesting level; blocks end each
 * statement with a newline, while most other statements leave their last line open.
 */
#include "modellib/statement.h"

#include "modellib/statementvisitor.h"

namespace VORN {

namespace {

std::string text(const expression_t& e) { return e.toString(false); }

// A null statement prints as nothing, so callers need no test of their own for a missing body or
// branch.
std::string text(const Statement* s, const std::string& prefix)
{
    return s ? s->toString(prefix) : std::string();
}

// The statements of a block, each followed by a newline.
std::string blockText(const BlockStatement& block, const std::string& prefix)
{
    // The newline is added whatever the statement printed. A nested block already ends in one and
    // so is followed by an empty line, and an empty statement leaves just the newline.
    std::string out;
    for (const auto& s : block) {
        out += text(s.get(), prefix);
        out += '\n';
    }
    return out;
}

} // namespace

// ---- accept ------------------------------------------------------------------

int32_t EmptyStatement::accept(StatementVisitor* v) { return v->visitEmptyStatement(this); }
int32_t ExprStatement::accept(StatementVisitor* v) { return v->visitExprStatement(this); }
int32_t AssertStatement::accept(StatementVisitor* v) { return v->visitAssertStatement(this); }
int32_t ForStatement::accept(StatementVisitor* v) { return v->visitForStatement(this); }
int32_t IterationStatement::accept(StatementVisitor* v) { return v->visitIterationStatement(this); }
int32_t WhileStatement::accept(StatementVisitor* v) { return v->visitWhileStatement(this); }
int32_t DoWhileStatement::accept(StatementVisitor* v) { return v->visitDoWhileStatement(this); }
int32_t BlockStatement::accept(StatementVisitor* v) { return v->visitBlockStatement(this); }
// Switch, case and default derive from BlockStatement, so each needs its own override; without it
// the visitor would be sent to visitBlockStatement.
int32_t SwitchStatement::accept(StatementVisitor* v) { return v->visitSwitchStatement(this); }
int32_t CaseStatement::accept(StatementVisitor* v) { return v->visitCaseStatement(this); }
int32_t DefaultStatement::accept(StatementVisitor* v) { return v->visitDefaultStatement(this); }
int32_t IfStatement::accept(StatementVisitor* v) { return v->visitIfStatement(this); }
int32_t BreakStatement::accept(StatementVisitor* v) { return v->visitBreakStatement(this); }
int32_t ContinueStatement::accept(StatementVisitor* v) { return v->visitContinueStatement(this); }
int32_t ReturnStatement::accept(StatementVisitor* v) { return v->visitReturnStatement(this); }

// ---- alwaysReturns -------------------------------------------------------------

bool EmptyStatement::alwaysReturns() const { return false; }
bool ExprStatement::alwaysReturns() const { return false; }
bool AssertStatement::alwaysReturns() const { return false; }
// A loop that tests before its first round may run its body zero times, so a return inside proves
// nothing. The condition is not examined, which makes the answer false even for one that is
// constantly true.
bool ForStatement::alwaysReturns() const { return false; }
bool IterationStatement::alwaysReturns() const { return false; }
bool WhileStatement::alwaysReturns() const { return false; }

bool DoWhileStatement::alwaysReturns() const
{
    // The body runs at least once.
    return body && body->alwaysReturns();
}

bool BlockStatement::alwaysReturns() const
{
    // Only the last statement counts: a block whose return is followed by another statement yields
    // false, as does an empty block or a null last entry.
    return !statements.empty() && statements.back() && statements.back()->alwaysReturns();
}

// Cases may fall through or be skipped: a switch never counts as returning.
bool SwitchStatement::alwaysReturns() const { return false; }
// Must override the block's version, which would answer true for a case ending in a return
// although another case may be the one that runs.
bool CaseStatement::alwaysReturns() const { return false; }
bool DefaultStatement::alwaysReturns() const { return false; }

bool IfStatement::alwaysReturns() const
{
    // Both branches have to return; without an else the condition may fail and control runs on
    // past the statement.
    return thenBranch && thenBranch->alwaysReturns() && elseBranch && elseBranch->alwaysReturns();
}

bool BreakStatement::alwaysReturns() const { return false; }
bool ContinueStatement::alwaysReturns() const { return false; }
bool ReturnStatement::alwaysReturns() const { return true; }

// ---- toString ------------------------------------------------------------------

std::string EmptyStatement::toString(const std::string&) const { return std::string(); }

std::string ExprStatement::toString(const std::string& prefix) const
{
    return prefix + text(expression) + ";";
}

std::string AssertStatement::toString(const std::string& prefix) const
{
    return prefix + "assert(" + text(expression) + ");";
}

std::string ForStatement::toString(const std::string& prefix) const
{
    return prefix + "for (" + text(init) + "; " + text(condition) + "; " + text(step) + ")\n{\n" +
           text(body.get(), prefix + "\t") + "}";
}

std::string IterationStatement::toString(const std::string& prefix) const
{
    // The range is the label of the declared type below the const wrapper:
    // the type's name, or nothing for an anonymous range such as int[0,5].
    std::string range;
    // Each step down is guarded, since a variable or type without the expected parts must give an
    // empty range rather than an access to a missing child.
    if (!variable.empty()) {
        const type_t type = variable.getType();
        if (type.size() > 0) {
            // Child 0 of the variable's type is what the const wrapper encloses; the label is read
            // one level below the wrapper.
            const type_t declared = type.get(0);
            if (declared.size() > 0) range = declared.getLabel(0);
        }
    }
    const std::string name = variable.empty() ? std::string() : variable.getName();
    return prefix + "for (" + name + " : " + range + ")\n{\n" + text(body.get(), prefix + "\t") +
           "}";
}

std::string WhileStatement::toString(const std::string& prefix) const
{
    // The closing brace gets no newline of its own before it and relies on the body's text ending
    // in one, as the text of a block with statements does.
    return prefix + "while(" + text(condition) + ")\n" + prefix + "{\n" +
           text(body.get(), prefix + "\t") + prefix + "}";
}

std::string DoWhileStatement::toString(const std::string& prefix) const
{
    // The condition follows the closing brace, as the language writes it.
    return prefix + "do {\n" + text(body.get(), prefix + "\t") + prefix + "} while (" +
           text(condition) + ");";
}

std::string BlockStatement::toString(const std::string& prefix) const
{
    // A block prints no braces, because the statement around it writes them; adding them here
    // would double them in every loop and branch.
    return blockText(*this, prefix);
}

std::string DefaultStatement::toString(const std::string& prefix) const
{
    return blockText(*this, prefix);
}

std::string SwitchStatement::toString(const std::string& prefix) const
{
    // Cases are indented by one tab and their statements by two. With an empty prefix, a switch on
    // x with one case 1 holding a break prints "switch(x)", "{", a tab and "case 1:", two tabs and
    // "break;", an empty line, and "}".
    return prefix + "switch(" + text(condition) + ")\n" + prefix + "{\n" +
           blockText(*this, prefix + "\t") + prefix + "}";
}

std::string CaseStatement::toString(const std::string& prefix) const
{
    // This text ends in a newline from its last statement or from the label line, and the
    // enclosing switch adds another.
    return prefix + "case " + text(value) + ":\n" + blockText(*this, prefix + "\t");
}

std::string IfStatement::toString(const std::string& prefix) const
{
    std::string out = prefix + "if (" + text(condition) + ")\n" + prefix + "{\n" +
                      text(thenBranch.get(), prefix + "\t") + prefix + "}";
    // The else continues the line of the closing brace, giving "}else {". Without an else branch
    // the text stops at that brace.
    if (elseBranch) out += "else {\n" + text(elseBranch.get(), prefix + "\t") + prefix + "}";
    return out;
}

std::string BreakStatement::toString(const std::string& prefix) const { return prefix + "break;"; }

std::string ContinueStatement::toString(const std::string& prefix) const
{
    return prefix + "continue;";
}

std::string ReturnStatement::toString(const std::string& prefix) const
{
    return prefix + "return " + text(value) + ";";
}

// ---- blocks --------------------------------------------------------------------

BlockStatement::~BlockStatement()
{
    while (!statements.empty()) statements.pop_back();
}

Statement* BlockStatement::back() const
{
    // The pointer is only lent: the block still owns the statement, and removing it from the block
    // or destroying the block ends its life.
    return statements.empty() ? nullptr : statements.back().get();
}

Statement* BlockStatement::takeLastStatement()
{
    if (statements.empty()) return nullptr;
    // Release has to come before pop_back, which would otherwise destroy the statement about to be
    // returned. The caller must then delete it or pass it to a new owner.
    Statement* last = statements.back().release();
    statements.pop_back();
    return last;
}

// The statement must come from new and have no other owner. Null is stored like any other entry,
// and printing and alwaysReturns both allow for it.
void BlockStatement::appendStatement(Statement* statement)
{
    // Owned before the vector grows, so a failed allocation does not leak it.
    std::unique_ptr<Statement> owned(statement);
    statements.push_back(std::move(owned));
}

} // namespace VORN
