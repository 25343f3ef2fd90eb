// Code generation for the expressions that write or call: simple and
// compound assignments and increments of every kind of target, calls of
// user functions with their by-value and by-reference parameters and the
// cells their results go to, and the expressions over instances of dynamic
// templates (spawn, exit, counts, quantifiers and sums over the live
// instances, a variable of another instance).
//
// Function frames are static: a function's parameters, locals and return
// cell are fixed cells, so a call writes its arguments into the callee's
// own cells and tells the callee, through its return cell, which cells the
// result goes to.

#include <climits>
#include <string>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "compiler/compile_failure.h"
#include "compiler/compiler.h"
#include "model/system.h"
#include "modellib/declarations.h"
#include "modellib/records.h"
#include "modellib/system.h"

using VORN::expression_t;
using VORN::nodekind_t;
using VORN::type_t;
using K = nodekind_t;

namespace {

using compiling::fail;
using compiling::hasType;
using compiling::isPlainClock;

// Tests the element type, so that one question serves compileCall for a single double parameter as
// well as for an array of doubles.
bool elementIs(const type_t& type, nodekind_t kind) { return type.elementType().is(kind); }

} // namespace

// Sends the expression to the routine for its kind. A returned symbol means the code leaves the
// address of that symbol's cells on the stack, so the user must still load from it; nullptr means
// no address is handed back. Kinds that are not listed end in a compile error.
Symbol* Compiler::compilePending(const expression_t& e)
{
    switch (e.getKind()) {
    case K::ASSIGN: return compileAssignment(e);
    case K::ASSIGN_PLUS:
    case K::ASSIGN_MINUS:
    case K::ASSIGN_DIV:
    case K::ASSIGN_MOD:
    case K::ASSIGN_MULT:
    case K::ASSIGN_AND:
    case K::ASSIGN_OR:
    case K::ASSIGN_XOR:
    case K::ASSIGN_LSHIFT:
    case K::ASSIGN_RSHIFT: return compileCompoundAssignment(e);
    case K::POST_INCREMENT:
    case K::PRE_INCREMENT:
    case K::POST_DECREMENT:
    case K::PRE_DECREMENT: return compileIncrement(e);
    case K::FUNCALL: return compileCall(e);
    case K::SPAWN: compileSpawn(e); return nullptr;
    case K::EXIT: compileExit(e); return nullptr;
    case K::NUMOF: compileNumOf(e); return nullptr;
    case K::DYNAMIC_EVAL: compileDynamicEval(e); return nullptr;
    case K::FORALL_DYNAMIC:
    case K::EXISTS_DYNAMIC:
    case K::SUM_DYNAMIC: compileDynamicQuantifier(e); return nullptr;
    default: fail(e, "$Cannot_build_expression");
    }
}

// ---- Assignments and increments -------------------------------------------------------

Symbol* Compiler::compileAssignment(const expression_t& e)
{
    const expression_t& l = e[0];
    const expression_t& r = e[1];
    // The address is pushed before the right side is compiled and stays beneath its value. A store
    // takes the value and leaves the address, which is why the branches can return the target as
    // the result of the whole expression.
    Symbol* target = compileReference(l);
    const type_t type = l.getType();

    if (type.is(K::BOOL)) {
        compileValue(r);
        // Two negations turn any nonzero value into 1, so a right side of 5 becomes 0 and then 1
        // before it is stored.
        if (e.getType().is(K::BOOL)) {
            emit(e, Opcode::opNot);
            emit(e, Opcode::opNot);
        }
        emit(e, Opcode::store);
        return target;
    }
    if (type.is(K::INT) || type.is(K::SCALAR) || type.is(K::CLOCK) || type.is(K::DOUBLE)) {
        // A bare clock on the right is not computed as a number here: a double target reads its
        // value with clockLoad, while the other targets use clockCopy. The copy also has to be
        // recorded in the system through clockCopyAnalysis.
        if (isPlainClock(r)) {
            compileValue(r);
            if (type.is(K::DOUBLE)) {
                emit(e, Opcode::clockLoad);
                emit(e, Opcode::doubleStore);
            } else {
                emit(e, Opcode::clockCopy);
                system->clockCopyAnalysis = true;
            }
        } else if (hasType(r, K::CLOCK) || hasType(r, K::DIFF) || hasType(r, K::DOUBLE)) {
            // Clocks inside larger expressions, clock differences and doubles are worked out as a
            // double. What remains after this branch is integral and goes through the ordinary
            // store.
            compileDouble(r, false);
            emit(e, type.is(K::CLOCK) ? Opcode::clockStore : Opcode::doubleStore);
        } else {
            compileValue(r);
            emit(e, Opcode::store);
        }
        return target;
    }
    if (type.is(K::ARRAY) || type.is(K::RECORD)) {
        const type_t element = type.elementType();
        const auto size = static_cast<int32_t>(target->size);
        // Whole arrays and records are written by one instruction that is told the number of
        // cells. The right side decides its form: if it left an address, cells are copied from
        // there, otherwise the N-store takes the values that it left.
        const bool reference = compileExpression(r) != nullptr;
        if (element.is(K::CLOCK))
            emit(e, reference ? Opcode::clockCopyN : Opcode::clockStoreN, size);
        else if (element.is(K::DOUBLE))
            emit(e, reference ? Opcode::doubleAssignN : Opcode::doubleStoreN, size);
        else
            emit(e, reference ? Opcode::assignN : Opcode::storeN, size);
        return target;
    }
    fail(e, "Not supported");
}

// Like a plain assignment, this leaves the target's address on the stack and returns its symbol,
// so the result can be used as a reference again.
Symbol* Compiler::compileCompoundAssignment(const expression_t& e)
{
    const expression_t& l = e[0];
    const expression_t& r = e[1];
    const nodekind_t kind = e.getKind();
    Symbol* target = compileReference(l);

    // Addition and subtraction need no separate load, since increment adds the value on top to the
    // cell whose address lies below it. For x -= 3 the 3 is negated and -3 is added.
    if (kind == K::ASSIGN_PLUS || kind == K::ASSIGN_MINUS) {
        compileValue(r);
        if (kind == K::ASSIGN_MINUS) emit(e, Opcode::uminus);
        emit(e, Opcode::increment);
        return target;
    }

    Opcode op;
    switch (kind) {
    case K::ASSIGN_DIV: op = Opcode::div; break;
    case K::ASSIGN_MOD: op = Opcode::mod; break;
    case K::ASSIGN_MULT: op = Opcode::mult; break;
    case K::ASSIGN_AND: op = Opcode::band; break;
    case K::ASSIGN_OR: op = Opcode::bor; break;
    case K::ASSIGN_XOR: op = Opcode::bxor; break;
    case K::ASSIGN_LSHIFT: op = Opcode::blsh; break;
    // Only ASSIGN_RSHIFT gets here, because compilePending sends no other kinds than those listed
    // above. A new compound operator needs a case of its own, or it would become a right shift.
    default: op = Opcode::brsh; break;
    }
    // The address is doubled because load uses up one copy and store needs the other. With x = 4,
    // x *= 3 runs [a] -> [a a] -> [a 4] -> [a 4 3] -> [a 12] -> [a]. The old value is read before
    // the right side runs, so a side effect there on x does not change the left operand.
    emit(e, Opcode::copy);
    emit(e, Opcode::load);
    compileValue(r);
    emit(e, op);
    // The operators can yield numbers other than 0 and 1, so a boolean target gets its result
    // brought back to 0 or 1 before the store.
    if (hasType(l, K::BOOL)) {
        emit(e, Opcode::opNot);
        emit(e, Opcode::opNot);
    }
    emit(e, Opcode::store);
    return target;
}

// The prefix forms return the target with its address on the stack; the postfix forms return
// nullptr and leave the old value, since the cell already holds the new one.
Symbol* Compiler::compileIncrement(const expression_t& e)
{
    const nodekind_t kind = e.getKind();
    const int32_t step = kind == K::PRE_INCREMENT || kind == K::POST_INCREMENT ? 1 : -1;
    Symbol* target = compileReference(e[0]);
    emit(e, Opcode::copy);
    emit(e, Opcode::load);
    if (kind == K::PRE_INCREMENT || kind == K::PRE_DECREMENT) {
        // With x = 7 the stack goes [a 7] -> [a 7 1] -> [a 8] -> [a] for ++x; the decrement
        // differs only in the step of -1.
        emit(e, Opcode::push, step);
        emit(e, Opcode::plus);
        emit(e, Opcode::store);
        return target;
    }
    // The old value stays below the address: [v a] -> [v a v+1] -> [v].
    emit(e, Opcode::swap);
    emit(e, Opcode::copy);
    emit(e, Opcode::load);
    emit(e, Opcode::push, step);
    emit(e, Opcode::plus);
    emit(e, Opcode::store);
    emit(e, Opcode::pop);
    return nullptr;
}

// ---- Calls of user functions ----------------------------------------------------------

Symbol* Compiler::compileCall(const expression_t& e)
{
    const expression_t& name = e[0];
    // This frame address stays at the bottom of the stack while the arguments are handled and is
    // what the call instruction finds at the end. Everything emitted in between must therefore
    // leave the stack as deep as it found it.
    Symbol* function = compileReference(name);
    Symbol* result = function->firstChild.get();
    if (result == nullptr || !function->type.is(K::FUNCTION)) fail(e, "$Cannot_build_expression");

    // A call that closes a cycle of the call graph would overwrite the
    // static frame of a running call.
    if (currentFunction != nullptr) {
        const VORN::funcdecl_t* callee = VORN::asFunction(function->data);
        const VORN::funcdecl_t* caller = VORN::asFunction(currentFunction->data);
        const auto known = callees.find(callee);
        if (callee == caller || (known != callees.end() && known->second.count(caller) != 0))
            fail(e, "$Recursion_is_not_allowed");
        // The set of the caller takes in the callee and all that the callee is known to reach, so
        // one lookup above finds indirect cycles too. If f calls g and g calls h, f's set is {g,
        // h}, and a call of f inside h is refused. This relies on a callee's body being compiled
        // before its callers.
        std::set<const VORN::funcdecl_t*>& calls = callees[caller];
        calls.insert(callee);
        if (known != callees.end()) calls.insert(known->second.begin(), known->second.end());
    }

    const bool returnsValue = !result->type.is(K::VOID);
    int32_t returnCells = 0;
    // Expects the frame address on top and consumes it, writing the number of the first result
    // cell into the frame's cell 1. It captures returnCells by reference, so that number must be
    // set before the first use.
    auto writeReturnCell = [&]() {
        emit(e, Opcode::push, 1);
        emit(e, Opcode::plus);
        emit(e, Opcode::push, returnCells);
        emit(e, Opcode::store);
        emit(e, Opcode::pop);
    };
    if (returnsValue) {
        // The cell count before the declaration is the number of the first new cell. Each call
        // expression gets result cells of its own, so in f(1) + f(2) the second call does not
        // overwrite the first result.
        returnCells = static_cast<int32_t>(cellCount());
        declareVariable("return ", result, dynamicContext);
        emit(e, Opcode::copy);
        writeReturnCell();
    }

    // Per argument, the address of its parameter and then the argument.
    std::vector<Symbol*> parameters;
    std::vector<bool> references;
    // The children of a function symbol are the result first and then the parameters in order, so
    // the parameters start at the result's sibling.
    Symbol* parameter = result->next.get();
    for (uint32_t i = 1; i < e.getSize(); ++i, parameter = parameter->next.get()) {
        // Running out of parameters here means that the call has more arguments than the function
        // declares.
        if (parameter == nullptr) fail(e, "$Cannot_build_expression");
        const expression_t& argument = e[i];
        compileReference(name);
        emit(argument, Opcode::push, static_cast<int32_t>(parameter->offset));
        emit(argument, Opcode::plus);
        const bool reference = compileExpression(argument) != nullptr;
        if (returnsValue) {
            // The argument may itself have called the function.
            compileReference(name);
            // In f(f(1)), if the outer call has result cell 20 and the inner one 21, the inner
            // call leaves 21 in the shared return cell. This puts 20 back before the outer call
            // runs.
            writeReturnCell();
        }
        // Only a value can be converted on the stack; an address is passed on as it is. For a
        // reference parameter the type that counts is that of the cells it refers to, not that of
        // the reference.
        if (!reference) {
            const type_t& type = parameter->isReference && parameter->firstChild
                                     ? parameter->firstChild->type
                                     : parameter->type;
            if (type.is(K::BOOL) && !hasType(argument, K::BOOL)) {
                emit(argument, Opcode::opNot);
                emit(argument, Opcode::opNot);
            } else if (elementIs(type, K::DOUBLE) && argument.getType().isIntegral()) {
                emit(argument, Opcode::int2Double);
            }
        }
        parameters.push_back(parameter);
        references.push_back(reference);
    }

    // The parameters are written only after all arguments have been evaluated, since in f(1, f(2,
    // 3)) the inner call would otherwise overwrite the 1 in the static frame. The last argument is
    // on top, so the loop runs backwards.
    for (size_t i = parameters.size(); i-- > 0;) {
        Symbol* p = parameters[i];
        const expression_t& argument = e[static_cast<uint32_t>(i + 1)];
        const bool isDouble =
            elementIs(p->isReference && p->firstChild ? p->firstChild->type : p->type, K::DOUBLE);
        const auto size = static_cast<int32_t>(p->size);
        if (p->isReference) {
            // The argument left an address, and that address itself becomes the content of the
            // parameter's cell, so that the callee works on the caller's variable.
            if (references[i]) {
                emit(argument, Opcode::store);
            } else {
                // A value bound to a reference: it gets a cell of its own.
                const int32_t cells = p->firstChild ? static_cast<int32_t>(p->firstChild->size) : 1;
                // The temporary below is a single variable filled by a single store, so a value of
                // several cells cannot be bound this way.
                if (cells != 1) fail(argument, "$Cannot_build_expression");
                Variable* temporary =
                    isDouble
                        ? system->addSystemMetaFPVariable("", dynamicContext, 0.0)
                        : system->addSystemMetaVariable("", INT_MIN, INT_MAX, 0, dynamicContext);
                const auto cell = static_cast<int32_t>(temporary->id);
                emit(argument, Opcode::push, cell);
                // With parameter address p, value v and new cell c, the stack is [p v c]; the swap
                // gives [p c v] and the store leaves [p c]. A double is stored without the swap.
                // The last store then writes c into p, as for any other reference.
                if (isDouble) {
                    emit(argument, Opcode::doubleStore);
                } else {
                    emit(argument, Opcode::swap);
                    emit(argument, Opcode::store);
                }
                emit(argument, Opcode::store);
            }
        } else if (references[i]) {
            // A by-value argument that came as an address is copied cell by cell into the frame,
            // so later changes in the callee do not reach the caller's variable.
            emit(argument, isDouble ? Opcode::doubleAssignN : Opcode::assignN, size);
        } else {
            emit(argument, isDouble ? Opcode::doubleStore : Opcode::store);
        }
        // Drops the parameter's address that the store left, which uncovers the next argument or,
        // after the last round, the frame address for the call.
        emit(argument, Opcode::pop);
    }

    emit(e, Opcode::call);
    if (!returnsValue) {
        // A call of a void function still leaves one number, so code around it can discard a
        // result as for any other expression.
        emit(e, Opcode::push, 0);
        return nullptr;
    }
    // The result is handed over as the address of its cells, and the returned symbol tells the
    // user to load from there or copy the cells.
    emit(e, Opcode::push, returnCells);
    return result;
}

// ---- Dynamic template instances -------------------------------------------------------

VORN::tmpldecl_t* Compiler::dynamicTemplateOf(const expression_t& name, const expression_t& at)
{
    // The expression at serves only to place the error message; a missing name, an empty symbol
    // and a name that is no dynamic template all fail alike.
    VORN::tmpldecl_t* found = nullptr;
    if (!name.empty() && !name.getSymbol().empty())
        found = document->getDynamicTemplate(name.getSymbol().getName());
    if (found == nullptr) fail(at, "$Cannot_build_expression");
    return found;
}

void Compiler::compileSpawn(const expression_t& e)
{
    VORN::tmpldecl_t* dynamicTemplate = dynamicTemplateOf(e[0], e);
    const VORN::scope_t& parameters = dynamicTemplate->parameters;
    const uint32_t declared = parameters.empty() ? 0 : parameters.getSize();
    // Operand 0 is the template name, so the arguments are one fewer than the operands. The check
    // also keeps getSymbol(i - 1) below within the declared parameters.
    if (e.getSize() - 1 != declared) fail(e, "$Cannot_build_expression");
    for (uint32_t i = 1; i < e.getSize(); ++i) {
        // A reference parameter receives the address of its argument, any other its value. The
        // template's index goes on top of them all for opSpawn.
        if (parameters.getSymbol(i - 1).getType().is(K::REF))
            compileReference(e[i]);
        else
            compileValue(e[i]);
    }
    emit(e, Opcode::push, dynamicTemplate->dynamicIndex);
    emit(e, Opcode::opSpawn);
}

void Compiler::compileExit(const expression_t& e)
{
    if (currentDynamicProcess == nullptr)
        fail(e, "Attempt to exit statically instantiated component");
    // The process id becomes a constant in the code, so the code compiled for an exit belongs to
    // one process and cannot be shared with another instance.
    emit(e, Opcode::push, currentDynamicProcess->id);
    emit(e, Opcode::opExit);
}

void Compiler::compileNumOf(const expression_t& e)
{
    emit(e, Opcode::push, dynamicTemplateOf(e[0], e)->dynamicIndex);
    emit(e, Opcode::opNumOf);
}

void Compiler::compileDynamicEval(const expression_t& e)
{
    // b.a: operand 0 is the access a, operand 1 the name b of the instance.
    const expression_t& access = e[0];
    const expression_t& instance = e[1];
    // The name must have been bound by compileDynamicQuantifier, which enters it in both maps: one
    // gives the cell that holds the current instance, the other its template.
    const std::string bound = instance.getSymbol().empty() ? "" : instance.getSymbol().getName();
    const auto variable = variableNames.find(bound);
    const auto dynamicTemplate = templateNames.find(bound);
    if (variable == variableNames.end() || dynamicTemplate == templateNames.end() ||
        dynamicTemplate->second == nullptr)
        fail(e, "$Cannot_build_expression");
    std::vector<expression_t>& accesses = dynamicTemplate->second->compiledExpressions;
    // The access is not compiled here but added to the template's list, and the code refers to it
    // by position. With three entries already there, this one gets number 3, so entries must not
    // be removed or reordered.
    const auto number = static_cast<int32_t>(accesses.size());
    accesses.push_back(access);
    emit(e, Opcode::push, number);
    emit(e, Opcode::push, static_cast<int32_t>(variable->second->id));
    // Loads the instance from the cell of the quantifier at run time, so the same code serves each
    // round of the loop. The load after opDynamicEval then fetches the value from the address it
    // yields.
    emit(e, Opcode::load);
    emit(e, Opcode::opDynamicEval);
    emit(e, hasType(e, K::DOUBLE) ? Opcode::doubleLoad : Opcode::load);
}

void Compiler::compileDynamicQuantifier(const expression_t& e)
{
    // Operand 0 is the bound name, operand 1 the template, operand 2 the
    // body.
    const nodekind_t kind = e.getKind();
    const std::string bound = e[0].getSymbol().empty() ? "" : e[0].getSymbol().getName();
    VORN::tmpldecl_t* dynamicTemplate = dynamicTemplateOf(e[1], e);
    const expression_t& body = e[2];

    Variable* instance = nullptr;
    Variable* counter = nullptr;
    if (kind == K::EXISTS_DYNAMIC) {
        instance = system->addStateVariable("EXISTS", -1, INT_MAX, -1, true);
        counter = system->addStateVariable("EXISTSCOUNTER", -1, INT_MAX, -1, true);
    } else if (kind == K::FORALL_DYNAMIC) {
        instance = system->addSystemMetaVariable("FORALL", -1, INT_MAX, -1, true);
        counter = system->addSystemMetaVariable("FORALLCOUNTER", -1, INT_MAX, -1, true);
    } else {
        instance = system->addSystemMetaVariable("SUM", -1, INT_MAX, 1, true);
        counter = system->addSystemMetaVariable("SUMCOUNTER", -1, INT_MAX, -1, true);
    }
    const auto b = static_cast<int32_t>(instance->id);
    const auto k = static_cast<int32_t>(counter->id);
    // The binding has to be in place before the body is compiled, because accesses such as b.a are
    // resolved through it. A binding of the same name that was there before is replaced.
    variableNames[bound] = instance;
    templateNames[bound] = dynamicTemplate;

    // The loop raises the counter before using it, so starting at -1 makes 0 the first position.
    // It is reset in code because the expression may be evaluated many times.
    emit(e, Opcode::push, k);
    emit(e, Opcode::push, -1);
    emit(e, Opcode::store);
    emit(e, Opcode::pop);

    const bool sum = kind == K::SUM_DYNAMIC;
    const bool doubleSum = sum && isDoubleValued(body);
    int32_t whenTrue = 0;
    int32_t whenFalse = 0;
    std::vector<int32_t> toEnd;
    std::vector<int32_t> toTrue;
    std::vector<int32_t> toFalse;
    int32_t toLoop = 0;
    // A sum keeps its running total on the stack below the loop's own work. The quantifiers
    // instead place two short exits ahead of the loop, pushing 1 or 0 and leaving, and the first
    // jump skips over them.
    if (sum) {
        if (doubleSum)
            program->emitDouble(e.getPosition(), 0.0);
        else
            emit(e, Opcode::push, 0);
    } else {
        toLoop = emitJump(e, Opcode::jmp);
        whenTrue = program->getAddress();
        emit(e, Opcode::push, 1);
        toEnd.push_back(emitJump(e, Opcode::jmp));
        whenFalse = program->getAddress();
        emit(e, Opcode::push, 0);
        toEnd.push_back(emitJump(e, Opcode::jmp));
    }

    const int32_t loop = program->getAddress();
    if (!sum) patchJump(toLoop, loop);
    // Raises the counter, asks for the instance at that position, and keeps the answer in the
    // bound variable's cell. An answer of -1 means none is left: eq gives 1, opNot 0, and jmpz
    // leaves the loop. An answer of 4 gives 0, then 1, and the body runs.
    emit(e, Opcode::push, k);
    emit(e, Opcode::push, 1);
    emit(e, Opcode::increment);
    emit(e, Opcode::load);
    emit(e, Opcode::push, dynamicTemplate->dynamicIndex);
    emit(e, Opcode::opDynProcessIndex);
    emit(e, Opcode::push, b);
    emit(e, Opcode::swap);
    emit(e, Opcode::store);
    emit(e, Opcode::load);
    emit(e, Opcode::push, -1);
    emit(e, Opcode::eq);
    emit(e, Opcode::opNot);
    const int32_t noneLeft = emitJump(e, Opcode::jmpz);
    // Where the jump leads settles the case without instances: forall is true, exists is false,
    // and a sum ends with its total as it stands, which is 0.
    if (kind == K::FORALL_DYNAMIC)
        toTrue.push_back(noneLeft);
    else if (kind == K::EXISTS_DYNAMIC)
        toFalse.push_back(noneLeft);
    else
        toEnd.push_back(noneLeft);

    if (sum) {
        if (doubleSum) {
            compileDouble(body, false);
            emit(e, Opcode::doublePlus);
        } else {
            compileValue(body);
            emit(e, Opcode::plus);
        }
        // Only a sum drops its binding after the body; the name bound by a forall or exists stays
        // in both maps and can still be resolved afterwards.
        variableNames.erase(bound);
        templateNames.erase(bound);
    } else {
        // A body that left an address must be loaded first, or the jump would test the address
        // instead of the value.
        if (Symbol* entry = compileExpression(body)) {
            (void)entry;
            emit(e, Opcode::load);
        }
        // Both stop at the first deciding instance. jmpz jumps on 0, so exists negates the body to
        // leave when it holds, while forall leaves directly when it fails.
        if (kind == K::EXISTS_DYNAMIC) {
            emit(e, Opcode::opNot);
            toTrue.push_back(emitJump(e, Opcode::jmpz));
        } else {
            toFalse.push_back(emitJump(e, Opcode::jmpz));
        }
    }
    const int32_t back = emitJump(e, Opcode::jmp);
    patchJump(back, loop);

    const int32_t end = program->getAddress();
    // The end is known only now, so the collected forward jumps are filled in here. For a sum the
    // true and false lists are empty, and the unset addresses are not used.
    for (int32_t at : toEnd) patchJump(at, end);
    for (int32_t at : toTrue) patchJump(at, whenTrue);
    for (int32_t at : toFalse) patchJump(at, whenFalse);
}
