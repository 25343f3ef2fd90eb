// Checks of the type checker that are not written yet. Each one here accepts
// what it is given and records nothing; a definition leaves this file when
// its real check is added elsewhere.

#include "modellib/typechecker.h"

namespace VORN {

// ---- expressions and queries ----

bool TypeChecker::checkQueryExpression(expression_t) { return true; }

void TypeChecker::checkProperty(expression_t expr) { checkExpression(expr); }

// ---- declarations ----

void TypeChecker::visitVariable(vardecl_t&) {}
void TypeChecker::checkType(const type_t&, bool, bool) {}

// ---- functions and statements ----

void TypeChecker::visitFunction(funcdecl_t&) {}

int32_t TypeChecker::visitEmptyStatement(EmptyStatement*) { return 0; }
int32_t TypeChecker::visitExprStatement(ExprStatement*) { return 0; }
int32_t TypeChecker::visitAssertStatement(AssertStatement*) { return 0; }
int32_t TypeChecker::visitForStatement(ForStatement*) { return 0; }
int32_t TypeChecker::visitIterationStatement(IterationStatement*) { return 0; }
int32_t TypeChecker::visitWhileStatement(WhileStatement*) { return 0; }
int32_t TypeChecker::visitDoWhileStatement(DoWhileStatement*) { return 0; }
int32_t TypeChecker::visitBlockStatement(BlockStatement*) { return 0; }
int32_t TypeChecker::visitIfStatement(IfStatement*) { return 0; }
int32_t TypeChecker::visitReturnStatement(ReturnStatement*) { return 0; }

// ---- templates, instances, processes and the rest of the document ----

void TypeChecker::leaveSystem(TimedAutomataSystem&) {}
void TypeChecker::visitLocation(locdecl_t&) {}
void TypeChecker::visitEdge(edgedecl_t&) {}
void TypeChecker::visitInstance(instdecl_t&) {}
void TypeChecker::visitProcess(instdecl_t&) {}
void TypeChecker::visitIODecl(iospec_t&) {}
void TypeChecker::visitProgressMeasure(progressdecl_t&) {}
void TypeChecker::visitGanttDecl(ganttdecl_t&) {}
void TypeChecker::visitMessage(lscMessage_t&) {}
void TypeChecker::visitCondition(lscCondition_t&) {}
void TypeChecker::visitUpdate(lscUpdate_t&) {}

}  // namespace VORN
