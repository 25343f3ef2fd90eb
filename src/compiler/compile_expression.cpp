// Code generation for expressions: names, elements and members as cell
// addresses, integer and floating-point operators, logic with short
// circuit, built-in functions, conditionals, lists, synchronisations,
// quantifiers and sums unrolled over their ranges, and clock comparisons
// tested on the state's zone.
//
// Every instruction carries the source position of the expression it was
// compiled for, so that a run-time failure points at it.

#include <string>
#include <vector>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "compiler/arithmetic.h"
#include "compiler/compile_failure.h"
#include "compiler/compiler.h"
#include "model/system.h"

using VORN::expression_t;
using VORN::nodekind_t;
using VORN::type_t;
using K = nodekind_t;

namespace {

using compiling::fail;
using compiling::hasType;
using compiling::isPlainClock;

[[noreturn]] void cannotBuild(const expression_t& e) { fail(e, "$Cannot_build_expression"); }

bool isIntegral(const expression_t& e) { return e.getType().isIntegral(); }

// Pairs an expression kind with the opcode that computes it. The three tables below are split by
// operand count, because compileBuiltin learns from the table that matched how many operands to
// compile.
struct BuiltinOpcode {
    nodekind_t kind;
    Opcode op;
};

// One floating-point operand.
constexpr BuiltinOpcode unaryBuiltins[] = {
    {K::FABS, Opcode::doubleFAbs},
    {K::EXP, Opcode::doubleExp},
    {K::EXP2, Opcode::doubleExp2},
    {K::EXPM1, Opcode::doubleExpM1},
    {K::LN, Opcode::doubleLn},
    {K::LOG, Opcode::doubleLog},
    {K::LOG10, Opcode::doubleLog10},
    {K::LOG2, Opcode::doubleLog2},
    {K::LOG1P, Opcode::doubleLog1P},
    {K::SQRT, Opcode::doubleSqrt},
    {K::CBRT, Opcode::doubleCbrt},
    {K::SIN, Opcode::doubleSin},
    {K::COS, Opcode::doubleCos},
    {K::TAN, Opcode::doubleTan},
    {K::ASIN, Opcode::doubleASin},
    {K::ACOS, Opcode::doubleACos},
    {K::ATAN, Opcode::doubleATan},
    {K::SINH, Opcode::doubleSinH},
    {K::COSH, Opcode::doubleCosH},
    {K::TANH, Opcode::doubleTanH},
    {K::ASINH, Opcode::doubleASinH},
    {K::ACOSH, Opcode::doubleACosH},
    {K::ATANH, Opcode::doubleATanH},
    {K::ERF, Opcode::doubleErf},
    {K::ERFC, Opcode::doubleErfc},
    {K::TGAMMA, Opcode::doubleTGamma},
    {K::LGAMMA, Opcode::doubleLGamma},
    {K::CEIL, Opcode::doubleCeil},
    {K::FLOOR, Opcode::doubleFloor},
    {K::TRUNC, Opcode::doubleTrunc},
    {K::ROUND, Opcode::doubleRound},
    {K::ILOGB, Opcode::doubleILogB},
    {K::LOGB, Opcode::doubleLogB},
    {K::SIGNBIT, Opcode::doubleSignBit},
    {K::RANDOM, Opcode::doubleRandom},
    {K::RANDOM_POISSON, Opcode::doubleRandomPoisson},
    {K::FPCLASSIFY, Opcode::doubleClassify},
    {K::ISFINITE, Opcode::doubleIsFinite},
    {K::ISINF, Opcode::doubleIsInf},
    {K::ISNAN, Opcode::doubleIsNaN},
    {K::ISNORMAL, Opcode::doubleIsNormal},
    {K::FINT, Opcode::double2Int},
};

// Two floating-point operands.
constexpr BuiltinOpcode binaryBuiltins[] = {
    {K::FMOD, Opcode::doubleFMod},
    {K::FMAX, Opcode::doubleFMax},
    {K::FMIN, Opcode::doubleFMin},
    {K::FDIM, Opcode::doubleFDim},
    {K::HYPOT, Opcode::doubleHypot},
    {K::ATAN2, Opcode::doubleATan2},
    {K::NEXTAFTER, Opcode::doubleNextAfter},
    {K::COPYSIGN, Opcode::doubleCopySign},
    {K::RANDOM_ARCSINE, Opcode::doubleRandomArcsine},
    {K::RANDOM_BETA, Opcode::doubleRandomBeta},
    {K::RANDOM_GAMMA, Opcode::doubleRandomGamma},
    {K::RANDOM_NORMAL, Opcode::doubleRandomNormal},
    {K::RANDOM_WEIBULL, Opcode::doubleRandomWeibull},
    {K::ISUNORDERED, Opcode::doubleIsUnordered},
};

// Three floating-point operands.
constexpr BuiltinOpcode ternaryBuiltins[] = {
    {K::FMA, Opcode::doubleFMA},
    {K::RANDOM_TRI, Opcode::doubleRandomTri},
};

// Searches the table from front to back. Opcode::nop is the "not in this table" answer on which
// compileBuiltin moves to the next table, so no entry may use nop as its own opcode.
template <size_t N>
Opcode lookup(const BuiltinOpcode (&table)[N], nodekind_t kind) noexcept
{
    for (const BuiltinOpcode& entry : table) {
        if (entry.kind == kind) return entry.op;
    }
    return Opcode::nop;
}

} // namespace

// Knows the one-operand table only: nop here may still mean a function of two or three operands,
// or one such as POW that compileBuiltin handles itself.
Opcode Compiler::builtinOpcode(nodekind_t kind) noexcept { return lookup(unaryBuiltins, kind); }

// ---- Emission helpers ---------------------------------------------------------------

void Compiler::emit(const expression_t& e, Opcode op, int32_t a, int32_t b, int32_t c)
{
    program->emit(e.getPosition(), op, a, b, c);
}

// Emits the jump with a placeholder target of 0 and returns the address of its opcode. The caller
// must hand that address to patchJump once the target is known.
int32_t Compiler::emitJump(const expression_t& e, Opcode op)
{
    // Nothing folds into a jump: its address stays where it is.
    const int32_t at = program->getAddress();
    emit(e, op, 0);
    return at;
}

// The target is the word right after the opcode, hence at + 1: a jump emitted at 10 keeps its
// target in word 11.
void Compiler::patchJump(int32_t at, int32_t target) { program->setOperand(at + 1, target); }

Symbol* Compiler::resolve(const VORN::symref_t& symbol) const
{
    return currentScope != nullptr ? currentScope->find(symbol) : nullptr;
}

// ---- Entry points -------------------------------------------------------------------

void Compiler::compileValue(const expression_t& e)
{
    // compileExpression leaves either a value, and returns null, or an address, and returns the
    // symbol that describes what lies there. Only the second case needs a load, of as many cells
    // as the symbol has; loading after a null result would treat a value as an address.
    if (Symbol* entry = compileExpression(e))
        emit(e, Opcode::loadN, static_cast<int32_t>(entry->size));
}

Symbol* Compiler::compileReference(const expression_t& e)
{
    // For callers that need the address itself, such as element and member access. An expression
    // that leaves a value, say a sum, returns null and is refused.
    Symbol* entry = compileExpression(e);
    if (entry == nullptr) fail(e, "Expression does not evaluate to a reference");
    return entry;
}

bool Compiler::isDoubleValued(const expression_t& e)
{
    const type_t type = e.getType();
    // A clock-typed node counts as floating-point only if it has two or more operands and is not
    // an element or member access. Plain names, elements and members fail the test here;
    // compileDouble asks isPlainClock about them first.
    if (type.is(K::CLOCK)) {
        return e.getSize() >= 2 && e.getKind() != K::ARRAY && e.getKind() != K::DOT;
    }
    return type.is(K::DOUBLE) || type.is(K::DIFF) || type.elementType().getKind() == K::DOUBLE;
}

void Compiler::compileDouble(const expression_t& e, bool convert)
{
    // Every path that returns leaves its result on the floating-point stack. An integer constant
    // is converted here at compile time whatever convert says: 3 is emitted as 3.0, with no
    // int2Double. Other integer expressions need convert to be true and are otherwise refused at
    // the end.
    if (e.getKind() == K::CONSTANT) {
        program->emitDouble(e.getPosition(),
                            isIntegral(e) ? static_cast<double>(e.getValue()) : e.getDoubleValue());
        return;
    }
    // Both parts are compiled as ordinary values, and rational2Double then joins them into one
    // floating-point number.
    if (hasType(e, K::FRACTION)) {
        compileValue(e[0]);
        compileValue(e[1]);
        emit(e, Opcode::rational2Double);
        return;
    }
    // A difference of clocks; other nodes of the difference type (a
    // difference plus a constant) take their own operator below.
    if (hasType(e, K::DIFF) && e.getKind() == K::MINUS) {
        compileDouble(e[0], true);
        compileDouble(e[1], true);
        emit(e, Opcode::doubleMinus);
        return;
    }
    // Comes before the general case below, which would read the clock's cells as a double. Here
    // the cells are loaded as they are and clockLoad turns them into the clock's value.
    if (isPlainClock(e)) {
        compileValue(e);
        emit(e, Opcode::clockLoad);
        return;
    }
    if (isDoubleValued(e)) {
        // A null result means that the operator has already left its double on the floating-point
        // stack. An address still has to be followed with doubleLoadN, since a plain loadN would
        // put the cells on the other stack.
        if (Symbol* entry = compileExpression(e))
            emit(e, Opcode::doubleLoadN, static_cast<int32_t>(entry->size));
        return;
    }
    if (convert && isIntegral(e)) {
        compileValue(e);
        emit(e, Opcode::int2Double);
        return;
    }
    cannotBuild(e);
}

void Compiler::compileBinary(const expression_t& e, Opcode intOp, Opcode doubleOp, Opcode trailing)
{
    // Integer code is used only when both sides are integral. Otherwise both sides go to the
    // floating-point stack, so that the operator finds its operands together: 1 + 2.5 becomes 1.0,
    // 2.5, doublePlus. The trailing opcode works on the result of either form.
    if (isIntegral(e[0]) && isIntegral(e[1])) {
        compileValue(e[0]);
        compileValue(e[1]);
        emit(e, intOp);
    } else {
        compileDouble(e[0], true);
        compileDouble(e[1], true);
        emit(e, doubleOp);
    }
    if (trailing != Opcode::nop) emit(e, trailing);
}

bool Compiler::isClockComparison(const expression_t& e)
{
    // Clock comparisons have a guard type. A disequality of clocks has the
    // wider constraint type; it has no normal form either and takes the
    // same path to its refusal.
    const type_t type = e.getType();
    // An integral type means a comparison of ordinary values, which the normal operators handle.
    if (type.isIntegral()) return false;
    if (!type.isGuard() && !(e.getKind() == K::NEQ && type.isConstraint())) return false;
    for (uint32_t i = 0; i < e.getSize() && i < 2; ++i) {
        // With a double operand the comparison is computed on the floating-point stack by
        // compileBinary or compileEquality, because compileClockConstraint accepts integer bounds
        // only.
        if (hasType(e[i], K::DOUBLE)) return false;
    }
    return true;
}

// ---- The dispatch -------------------------------------------------------------------

Symbol* Compiler::compileExpression(const expression_t& e)
{
    // An empty expression is caught before its kind or position is asked for, so this error
    // carries no position.
    if (e.empty()) throw CompileError("$Cannot_build_expression");
    const nodekind_t kind = e.getKind();
    // These kinds are dispatched before the clock test. isClockComparison goes mostly by type, so
    // a conjunction or quantifier of guard type would pass it and then be refused by
    // compileClockComparison for its kind.
    switch (kind) {
    case K::AND: compileAnd(e); return nullptr;
    case K::OR: compileOr(e); return nullptr;
    case K::XOR:
        compileValue(e[0]);
        compileValue(e[1]);
        emit(e, Opcode::opXor);
        return nullptr;
    case K::FORALL:
    case K::EXISTS:
    case K::SUM: compileQuantifier(e); return nullptr;
    case K::IDENTIFIER: return compileIdentifier(e);
    case K::SPAWN:
    case K::EXIT:
    case K::NUMOF:
    case K::FORALL_DYNAMIC:
    case K::EXISTS_DYNAMIC:
    case K::SUM_DYNAMIC:
    case K::DYNAMIC_EVAL: return compilePending(e);
    default: break;
    }

    // Must precede the second switch: a clock comparison has the same kinds (LT, LE, EQ and so on)
    // as a comparison of numbers, and would otherwise be compiled as one.
    if (isClockComparison(e)) {
        compileClockComparison(e);
        return nullptr;
    }

    switch (kind) {
    case K::PLUS: compileBinary(e, Opcode::plus, Opcode::doublePlus, Opcode::nop); return nullptr;
    case K::MINUS:
        compileBinary(e, Opcode::minus, Opcode::doubleMinus, Opcode::nop);
        return nullptr;
    case K::MULT:
    case K::DIV:
    case K::MIN:
    case K::MAX: {
        static constexpr Opcode intOps[] = {Opcode::mult, Opcode::div, Opcode::min, Opcode::max};
        static constexpr Opcode doubleOps[] = {Opcode::doubleMul, Opcode::doubleDiv,
                                               Opcode::doubleMin, Opcode::doubleMax};
        const int i = kind == K::MULT ? 0 : kind == K::DIV ? 1 : kind == K::MIN ? 2 : 3;
        compileBinary(e, intOps[i], doubleOps[i], Opcode::nop);
        // The model stays linear as long as one operand is integral: 2 * x leaves the flag alone,
        // while a product of two non-integral operands sets it. MIN and MAX follow the same rule.
        if (!isIntegral(e[0]) && !isIntegral(e[1])) system->nonLinear = true;
        return nullptr;
    }
    case K::MOD:
    case K::BIT_AND:
    case K::BIT_OR:
    case K::BIT_XOR:
    case K::BIT_LSHIFT:
    case K::BIT_RSHIFT: {
        // The table is indexed by the distance of the kind from MOD, so the enumerators from MOD
        // to BIT_RSHIFT must be consecutive and in this order. Changing one side without the other
        // would select a wrong opcode.
        static constexpr Opcode ops[] = {Opcode::mod,  Opcode::band, Opcode::bor,
                                         Opcode::bxor, Opcode::blsh, Opcode::brsh};
        compileValue(e[0]);
        compileValue(e[1]);
        emit(e, ops[kindValue(kind) - kindValue(K::MOD)]);
        return nullptr;
    }
    case K::LT: compileBinary(e, Opcode::lt, Opcode::doubleLT, Opcode::nop); return nullptr;
    case K::LE: compileBinary(e, Opcode::le, Opcode::doubleLE, Opcode::nop); return nullptr;
    // There are no opcodes for >= and > here; they are the negations of < and <=. For 3 >= 3, lt
    // gives 0 and opNot turns it into 1.
    case K::GE: compileBinary(e, Opcode::lt, Opcode::doubleLT, Opcode::opNot); return nullptr;
    case K::GT: compileBinary(e, Opcode::le, Opcode::doubleLE, Opcode::opNot); return nullptr;
    case K::EQ: compileEquality(e); return nullptr;
    case K::NEQ:
        compileEquality(e);
        emit(e, Opcode::opNot);
        return nullptr;
    case K::NOT:
        compileValue(e[0]);
        emit(e, Opcode::opNot);
        return nullptr;
    case K::UNARY_MINUS:
        if (isIntegral(e[0])) {
            compileValue(e[0]);
            emit(e, Opcode::uminus);
        } else {
            // convert is false because an integral operand has already taken the branch above.
            compileDouble(e[0], false);
            emit(e, Opcode::doubleNeg);
        }
        return nullptr;
    case K::DIFF:
        compileDouble(e[0], true);
        compileDouble(e[1], true);
        emit(e, Opcode::doubleMinus);
        return nullptr;
    case K::CONSTANT:
        if (isIntegral(e))
            emit(e, Opcode::push, e.getValue());
        else
            program->emitDouble(e.getPosition(), e.getDoubleValue());
        return nullptr;
    case K::ARRAY: return compileElement(e);
    case K::DOT: return compileMember(e);
    case K::INLINE_IF: return compileInlineIf(e);
    case K::COMMA: {
        // The null test matters: an address is one cell on the integer stack even if it points at
        // a double, so it has to be popped. The second operand's symbol is passed on, so a comma
        // expression can itself be a reference.
        const bool firstIsDouble = !compileExpression(e[0]) && isDoubleValued(e[0]);
        // A double left on the floating-point stack is simply left there.
        if (!firstIsDouble) emit(e, Opcode::pop);
        return compileExpression(e[1]);
    }
    case K::SYNC:
        compileValue(e[0]);
        // The sign tells the two directions of a synchronisation apart: with getSync() equal to 0,
        // a channel value of 5 is left as -5, otherwise as 5.
        if (e.getSync() == 0) emit(e, Opcode::uminus);
        return nullptr;
    case K::LIST: compileList(e); return nullptr;
    case K::ASSIGN:
    case K::ASSIGN_PLUS:
    case K::ASSIGN_MINUS:
    case K::ASSIGN_DIV:
    case K::ASSIGN_MOD:
    case K::ASSIGN_MULT:
    case K::ASSIGN_AND:
    case K::ASSIGN_OR:
    case K::ASSIGN_XOR:
    case K::ASSIGN_LSHIFT:
    case K::ASSIGN_RSHIFT:
    case K::POST_INCREMENT:
    case K::PRE_INCREMENT:
    case K::POST_DECREMENT:
    case K::PRE_DECREMENT:
    case K::FUNCALL: return compilePending(e);
    default: break;
    }
    // The test relies on the enumerators of the built-in functions lying together between ABS and
    // RANDOM_TRI. A kind in that range without an opcode is still refused inside compileBuiltin.
    if (kindIn(kind, K::ABS, K::RANDOM_TRI)) {
        compileBuiltin(e);
        return nullptr;
    }
    // Rates, fractions, simulation and refinement forms, queries,
    // deadlock, types and foreach exist only as run-time expressions, if
    // at all.
    cannotBuild(e);
}

// ---- Names, elements and members ------------------------------------------------------

Symbol* Compiler::compileIdentifier(const expression_t& e)
{
    const VORN::symref_t symbol = e.getSymbol();
    if (hasType(e, K::PROCESSVAR)) {
        // A name bound by a quantifier over dynamic instances: the variable
        // holding the current instance's process index.
        const auto bound = variableNames.find(symbol.getName());
        if (bound == variableNames.end()) cannotBuild(e);
        // The variable's id serves as the address to load from. The index itself is left on the
        // stack, so the result is null.
        emit(e, Opcode::push, static_cast<int32_t>(bound->second->id));
        emit(e, Opcode::load);
        return nullptr;
    }
    Symbol* entry = resolve(symbol);
    if (entry == nullptr) cannotBuild(e);
    emit(e, Opcode::push, entry->getAbsoluteOffset());
    // The cell of a reference holds the address of its target. Loading it and returning the
    // target's symbol, the first child, lets callers treat a reference like the variable it stands
    // for.
    if (entry->isReference) {
        emit(e, Opcode::load);
        return entry->firstChild.get();
    }
    return entry;
}

Symbol* Compiler::compileElement(const expression_t& e)
{
    // Leaves the array's address, then the index shifted to start at zero, and lets the array
    // opcode combine them into the element's address. For bounds 2 to 5 and index 4, the code adds
    // -2 and gets 2, with a count of 4.
    Symbol* array = compileReference(e[0]);
    Symbol* element = array->firstChild.get();
    if (element == nullptr) cannotBuild(e);
    compileValue(e[1]);
    emit(e, Opcode::push, bytecode::negate(array->lower));
    emit(e, Opcode::plus);
    // Counted in 64 bits, since bounds of -1 and 2147483647 give 2147483649, which does not fit
    // the 32-bit operand. The check below has to come before the casts.
    const int64_t count = int64_t{array->upper} - array->lower + 1;
    if (count > INT32_MAX || element->size > INT32_MAX)
        fail(e, compiling::sizeLimitMessage(compiling::SizeLimit::ArrayIndex));
    emit(e, Opcode::array, static_cast<int32_t>(count), static_cast<int32_t>(element->size),
         array->lower);
    return element;
}

Symbol* Compiler::compileMember(const expression_t& e)
{
    Symbol* owner = compileReference(e[0]);
    // The member's offset is added to the owner's address, so the owner has to be compiled first.
    // A member that is a reference is followed through its cell, as in compileIdentifier.
    Symbol* member = owner->findById(e.getIndex());
    if (member == nullptr) cannotBuild(e);
    emit(e, Opcode::push, static_cast<int32_t>(member->offset));
    emit(e, Opcode::plus);
    if (member->isReference) {
        emit(e, Opcode::load);
        return member->firstChild.get();
    }
    return member;
}

// ---- Operators ----------------------------------------------------------------------

void Compiler::compileEquality(const expression_t& e)
{
    const expression_t& a = e[0];
    const expression_t& b = e[1];
    // A double on either side decides first: an integer left operand
    // (a quantifier's value, a select value) against a double right one
    // must not leave its partner on the other stack.
    if (hasType(a, K::DOUBLE) || hasType(b, K::DOUBLE)) {
        compileDouble(a, true);
        compileDouble(b, true);
        emit(e, Opcode::doubleEQ);
    } else if (isIntegral(a) || hasType(a, K::SCALAR)) {
        compileValue(a);
        compileValue(b);
        emit(e, Opcode::eq);
    } else {
        // Anything else is compared as a whole, cell by cell, through two addresses. The cell
        // count comes from the left side alone, so both sides need the same layout.
        Symbol* entry = compileReference(a);
        compileReference(b);
        emit(e, Opcode::compareN, static_cast<int32_t>(entry->size));
    }
}

void Compiler::compileAnd(const expression_t& e)
{
    compileValue(e[0]);
    // jmpz consumes its operand, so a copy is tested and the original stays. If the left side is
    // 0, that 0 is the result and the right side is not run; otherwise opAnd joins both values.
    // Either path leaves exactly one cell.
    emit(e, Opcode::copy);
    const int32_t skip = emitJump(e, Opcode::jmpz);
    compileValue(e[1]);
    emit(e, Opcode::opAnd);
    patchJump(skip, program->getAddress());
}

void Compiler::compileOr(const expression_t& e)
{
    compileValue(e[0]);
    // Computes a or b as not (not a and not b), so that jmpz can skip on a true left side. With a
    // = 1 the negated 0 is kept and the right side skipped. With a = 0 and b = 1 the cells are 1
    // and 0, opAnd gives 0, and the last opNot gives 1.
    emit(e, Opcode::opNot);
    emit(e, Opcode::copy);
    const int32_t skip = emitJump(e, Opcode::jmpz);
    compileValue(e[1]);
    emit(e, Opcode::opNot);
    emit(e, Opcode::opAnd);
    // The jump lands before the final opNot, because the kept cell is still negated on both paths.
    patchJump(skip, program->getAddress());
    emit(e, Opcode::opNot);
}

Symbol* Compiler::compileInlineIf(const expression_t& e)
{
    compileValue(e[0]);
    const int32_t toElse = emitJump(e, Opcode::jmpz);
    Symbol* whenTrue = compileExpression(e[1]);
    // Three words: "jmp END; nop" or "load; jmp END", once it is known what
    // the else branch leaves.
    const int32_t slots = program->reserve(e.getPosition(), 3);
    const int32_t elseStart = program->getAddress();
    Symbol* whenFalse = compileExpression(e[2]);
    const bool bothAlike = (whenTrue == nullptr) == (whenFalse == nullptr);
    int32_t jumpAt = slots;
    if (!bothAlike && whenTrue != nullptr) {
        // Only the then-branch left an address: load its value there.
        program->setOpcode(slots, Opcode::load);
        jumpAt = slots + 1;
    } else {
        program->setOpcode(slots + 2, Opcode::nop);
    }
    program->setOpcode(jumpAt, Opcode::jmp);
    // The opposite mixed case: only the else branch left an address, so its value is loaded at its
    // own end, before the end address is taken.
    if (!bothAlike && whenFalse != nullptr) emit(e, Opcode::load);
    const int32_t end = program->getAddress();
    patchJump(jumpAt, end);
    patchJump(toElse, elseStart);
    // Two addresses stay an address, described by the then-branch's symbol for both. In the mixed
    // case both paths have been brought to a value, so the result is null.
    return bothAlike ? whenTrue : nullptr;
}

void Compiler::compileList(const expression_t& e)
{
    const type_t type = e.getType();
    if (type.is(K::ARRAY)) {
        // The bounds are evaluated at compile time: an array over 0 to 2 needs exactly 3 elements.
        // Nested lists are checked in turn when compileValue reaches them. Lists of other types
        // are not counted here.
        const auto [lower, upper] = type.getArraySize().getRange();
        if (lower.empty() || upper.empty()) cannotBuild(e);
        const int64_t expected = int64_t{evaluate(upper)} - evaluate(lower) + 1;
        if (expected != static_cast<int64_t>(e.getSize()))
            fail(e, "$Wrong_number_of_elements_in_array_initialiser");
    }
    // The values stay on the stack in list order, with nothing emitted to join them.
    for (uint32_t i = 0; i < e.getSize(); ++i) compileValue(e[i]);
}

void Compiler::compileBuiltin(const expression_t& e)
{
    const nodekind_t kind = e.getKind();
    // ABS is the one built-in with an integer operand and result, so it bypasses the
    // floating-point tables.
    if (kind == K::ABS) {
        system->nonLinear = true;
        compileValue(e[0]);
        emit(e, Opcode::abs);
        return;
    }
    system->nonLinear = true;
    if (kind == K::POW) {
        compileDouble(e[0], true);
        // An integral exponent stays on the integer stack and needs the opcode that takes its
        // operands from both stacks.
        if (isIntegral(e[1])) {
            compileValue(e[1]);
            emit(e, Opcode::doublePowInt);
        } else {
            compileDouble(e[1], true);
            emit(e, Opcode::doublePow);
        }
        return;
    }
    if (kind == K::LDEXP) {
        compileDouble(e[0], true);
        compileValue(e[1]);
        emit(e, Opcode::doubleLDExp);
        return;
    }
    Opcode op = builtinOpcode(kind);
    uint32_t operands = 1;
    // Each nop leads on to the next table, and operands follows along; a kind found in none of
    // them is refused.
    if (op == Opcode::nop) {
        op = lookup(binaryBuiltins, kind);
        operands = 2;
    }
    if (op == Opcode::nop) {
        op = lookup(ternaryBuiltins, kind);
        operands = 3;
    }
    if (op == Opcode::nop) cannotBuild(e);
    if (kind == K::ISUNORDERED && e.getSize() == 1) {
        // The language's isunordered takes one value: whether it is
        // unordered against an ordinary number, that is, NaN.
        compileDouble(e[0], true);
        program->emitDouble(e.getPosition(), 0.0);
    } else {
        // Integer arguments are converted, so fmax(1, 2.5) becomes 1.0, 2.5, doubleFMax.
        for (uint32_t i = 0; i < operands; ++i) compileDouble(e[i], true);
    }
    emit(e, op);
}

// ---- Quantifiers and sums over integer ranges ------------------------------------------

expression_t Compiler::substitute(const expression_t& body, const VORN::symref_t& symbol,
                                  int32_t value)
{
    if (body.empty()) return body;
    // Replaces each use of the bound variable by a constant: i * i with the value 3 becomes 3 * 3.
    // The constant keeps the position of the name it replaces, so run-time failures still point at
    // the source.
    if (body.getKind() == K::IDENTIFIER && body.getSymbol() == symbol)
        return expression_t::createConstant(value, body.getPosition());
    const uint32_t n = body.getSize();
    if (n == 0) return body;
    // New operands are written into a clone, because the same body is substituted again for the
    // next value of the range.
    expression_t copy = body.clone();
    for (uint32_t i = 0; i < n; ++i) copy[i] = substitute(body[i], symbol, value);
    return copy;
}

std::pair<int32_t, int32_t> Compiler::boundRange(const expression_t& e)
{
    const auto [lower, upper] = e[0].getSymbol().getType().getRange();
    if (lower.empty() || upper.empty()) cannotBuild(e);
    const int32_t lo = evaluate(lower);
    const int32_t hi = evaluate(upper);
    // The range is unrolled into code, so its length is limited; the count uses 64 bits to avoid
    // overflow. A range with hi below lo passes through, and compileQuantifier handles it as
    // empty.
    if (int64_t{hi} - lo + 1 > MAX_INSTANCES)
        fail(e, compiling::sizeLimitMessage(compiling::SizeLimit::Range));
    return {lo, hi};
}

void Compiler::compileQuantifier(const expression_t& e)
{
    const nodekind_t kind = e.getKind();
    const auto [lo, hi] = boundRange(e);
    const VORN::symref_t variable = e[0].getSymbol();
    const expression_t& body = e[1];

    // The start value 0 is also the answer for an empty range. Each term is added as soon as it is
    // computed: i * i over 1 to 3 runs through 0, 1, 5 and 14.
    if (kind == K::SUM) {
        const bool integral = isIntegral(body);
        if (integral)
            emit(e, Opcode::push, 0);
        else
            program->emitDouble(e.getPosition(), 0.0);
        // The counter is 64 bits wide so that the loop also ends when hi is the largest 32-bit
        // integer.
        for (int64_t v = lo; v <= hi; ++v) {
            const expression_t term = substitute(body, variable, static_cast<int32_t>(v));
            if (integral) {
                compileValue(term);
                emit(e, Opcode::plus);
            } else {
                compileDouble(term, false);
                emit(e, Opcode::doublePlus);
            }
        }
        return;
    }

    const bool forall = kind == K::FORALL;
    // Over an empty range forall is true and exists is false. This must be settled here, since the
    // code below always compiles the body for hi.
    if (hi < lo) {
        emit(e, Opcode::push, forall ? 1 : 0);
        return;
    }
    // forall: the first false body jumps to "push 0"; exists: the first true
    // one jumps to "push 1". The last body's value is the answer otherwise.
    std::vector<int32_t> exits;
    for (int64_t v = lo; v < hi; ++v) {
        compileValue(substitute(body, variable, static_cast<int32_t>(v)));
        // jmpz leaves on zero, so exists negates the body in order to leave on the first true one.
        if (!forall) emit(e, Opcode::opNot);
        exits.push_back(emitJump(e, Opcode::jmpz));
    }
    compileValue(substitute(body, variable, hi));
    // Steps over the push below; without this jump the last body's value and the pushed answer
    // would both remain on the stack.
    const int32_t toEnd = emitJump(e, Opcode::jmp);
    const int32_t decided = program->getAddress();
    emit(e, Opcode::push, forall ? 0 : 1);
    const int32_t end = program->getAddress();
    for (int32_t at : exits) patchJump(at, decided);
    patchJump(toEnd, end);
}

// ---- Clock comparisons ------------------------------------------------------------------

void Compiler::normaliseClockTerm(ClockTerms& terms, const expression_t& t, bool negated)
{
    // Rewrites a comparison as first - second against bound. The left side is walked with negated
    // true and the right with false, as the constants move to the right. For x + 3 <= y + 7, first
    // is x, second is y and bound is -3 + 7, that is, x - y <= 4.
    const bool integral = isIntegral(t);
    if (integral || hasType(t, K::DOUBLE)) {
        const type_t type = type_t::createLeaf(integral ? K::INT : K::DOUBLE);
        if (terms.bound.empty()) {
            terms.bound =
                negated ? expression_t::createUnary(K::UNARY_MINUS, t, t.getPosition(), type) : t;
        } else {
            terms.bound = expression_t::createBinary(negated ? K::MINUS : K::PLUS, terms.bound, t,
                                                     t.getPosition(), type);
        }
        return;
    }
    switch (t.getKind()) {
    case K::PLUS:
        normaliseClockTerm(terms, t[0], negated);
        normaliseClockTerm(terms, t[1], negated);
        return;
    case K::MINUS:
        normaliseClockTerm(terms, t[0], negated);
        // The subtracted operand flips the sign, so in x - y < 5 the left side alone supplies both
        // clocks: x as first and y as second.
        normaliseClockTerm(terms, t[1], !negated);
        return;
    default:
        if (negated)
            terms.first = t;
        else
            terms.second = t;
        return;
    }
}

void Compiler::compileClockConstraint(const expression_t& p, const expression_t& q, bool negate,
                                      const expression_t& bound, bool strict)
{
    // Stacks p, q and the bound in that order for cexpr, which tests p - q against the bound. A
    // missing clock is replaced by 0, the reference clock whose value is always zero, so x < 5 is
    // tested as x - 0 < 5.
    if (p.empty())
        program->emit(Program::noPosition, Opcode::push, 0);
    else
        compileValue(p);
    if (q.empty())
        program->emit(Program::noPosition, Opcode::push, 0);
    else
        compileValue(q);
    if (bound.empty()) {
        program->emit(Program::noPosition, Opcode::push, 0);
    } else {
        // The bound is tested as an integer; a floating-point one cannot be.
        if (!isIntegral(bound)) cannotBuild(bound);
        compileValue(bound);
    }
    // Negated at run time, because the bound may depend on variables and not only on constants.
    if (negate) program->emit(Program::noPosition, Opcode::uminus);
    program->emit(Program::noPosition, Opcode::cexpr, strict ? 1 : 0);
}

void Compiler::compileClockComparison(const expression_t& e)
{
    const nodekind_t kind = e.getKind();
    // Only these five relations have a normal form. A disequality also arrives here and is
    // refused.
    if (kind != K::LT && kind != K::LE && kind != K::EQ && kind != K::GE && kind != K::GT)
        fail(e, "Cannot normalise " + e.toMessageText());
    ClockTerms terms;
    normaliseClockTerm(terms, e[0], true);
    normaliseClockTerm(terms, e[1], false);
    switch (kind) {
    case K::LT:
    case K::LE:
        compileClockConstraint(terms.first, terms.second, false, terms.bound, kind == K::LT);
        return;
    case K::GE:
    case K::GT:
        // A lower bound becomes an upper bound by swapping the clocks and negating the bound: x >
        // 5 is tested as 0 - x < -5.
        compileClockConstraint(terms.second, terms.first, true, terms.bound, kind == K::GT);
        return;
    default:
        // Equality is two non-strict tests that must both hold: x == 5 becomes x - 0 <= 5 and 0 -
        // x <= -5. The bound is therefore compiled, and evaluated, twice.
        compileClockConstraint(terms.first, terms.second, false, terms.bound, false);
        compileClockConstraint(terms.second, terms.first, true, terms.bound, false);
        emit(e, Opcode::opAnd);
        return;
    }
}
