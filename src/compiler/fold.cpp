// The peephole pass: after every emitted instruction the last instructions
// of the window are matched against a fixed list of patterns, the first
// match is rewritten, and some rewrites fold the new window once more.
// Errors are raised before anything is truncated, so a failing fold leaves
// the code as emitted.

#include <cmath>
#include <optional>

#include "base/exceptions.h"
#include "compiler/arithmetic.h"
#include "compiler/program.h"
#include "model/variable.h"

namespace {

[[noreturn]] void foldError(const char* message, Program::Position position)
{
    throw CannotEvaluateExpression(message, position.start, position.end);
}

bool isPushOrLid(Opcode op) { return op == Opcode::push || op == Opcode::lid; }

// The value of an integer operation on two constants, when it is folded at
// all: never div, mod or the shifts, which act (and fail) at run time.
std::optional<int32_t> foldedInteger(Opcode o, int32_t a, int32_t b)
{
    switch (o) {
    case Opcode::plus: return bytecode::add(a, b);
    case Opcode::minus: return bytecode::subtract(a, b);
    case Opcode::mult: return bytecode::multiply(a, b);
    case Opcode::band: return a & b;
    case Opcode::bor: return a | b;
    case Opcode::bxor: return a ^ b;
    case Opcode::opAnd: return a != 0 && b != 0;
    case Opcode::opXor: return (a != 0) != (b != 0);
    case Opcode::lt: return a < b;
    case Opcode::le: return a <= b;
    case Opcode::eq: return a == b;
    case Opcode::min: return a < b ? a : b;
    case Opcode::max: return a > b ? a : b;
    default: return std::nullopt;
    }
}

// The value of a floating-point operation on two constants, with the checks
// (and the messages) of the operation at run time; an error is at the
// operation's place.
std::optional<double> foldedDouble(Opcode o, double x, double y, Program::Position position)
{
    switch (o) {
    case Opcode::doublePlus: return x + y;
    case Opcode::doubleMinus: return x - y;
    case Opcode::doubleMul: return x * y;
    case Opcode::doubleDiv:
        if (bytecode::isZeroDivisor(y)) foldError("Division by zero", position);
        return x / y;
    case Opcode::doublePow:
        if (bytecode::isBadPow(x, y)) foldError("Bad values for pow", position);
        return std::pow(x, y);
    case Opcode::doubleMin: return y < x ? y : x;
    case Opcode::doubleMax: return y > x ? y : x;
    default: return std::nullopt;
    }
}

// The instruction leaves 0 or 1, which a double negation leaves as it is.
bool yieldsTruthValue(Opcode o)
{
    switch (o) {
    case Opcode::opAnd:
    case Opcode::opXor:
    case Opcode::lt:
    case Opcode::le:
    case Opcode::eq:
    case Opcode::opNot:
    case Opcode::doubleEQ:
    case Opcode::doubleLT:
    case Opcode::doubleLE: return true;
    default: return false;
    }
}

} // namespace

Opcode Program::op(int i) const
{
    return getOpcode(static_cast<int32_t>(window[window.size() - i]));
}

int32_t Program::arg(int i, int k) const
{
    return static_cast<int32_t>(code[window[window.size() - i] + 1 + k]);
}

Program::Position Program::posOf(int i) const
{
    return getPosition(static_cast<int32_t>(window[window.size() - i]));
}

void Program::fold()
{
    for (;;) {
        size_t entries = window.size() - windowFloor;
        if (entries == 0) return;
        FoldStep next = FoldStep::noMatch;
        if (entries >= 4) next = foldFour() ? FoldStep::stop : FoldStep::noMatch;
        if (next == FoldStep::noMatch && entries >= 3) next = foldThree();
        if (next == FoldStep::noMatch && entries >= 2) next = foldTwo();
        if (next == FoldStep::noMatch) next = foldOne();
        if (next != FoldStep::again) return;
    }
}

// Three constant operands of a clock constraint become one instruction with
// the bound already encoded.
bool Program::foldFour()
{
    if (op(4) != Opcode::push || op(3) != Opcode::push || op(2) != Opcode::push ||
        op(1) != Opcode::cexpr) {
        return false;
    }
    int32_t i = arg(4), j = arg(3);
    int32_t bound = bytecode::encodeBound(arg(2), arg(1));
    Position position = posOf(4);
    truncate(static_cast<int32_t>(window[window.size() - 4]));
    emit(position, Opcode::cexpri, i, j, bound);
    return true;
}

Program::FoldStep Program::foldThree()
{
    auto at = [this](int i) { return static_cast<int32_t>(window[window.size() - i]); };
    Opcode o3 = op(3), o2 = op(2), o1 = op(1);

    // 1. Integer operations on two constants (never div, mod or the shifts:
    // they act, and fail, at run time).
    if (o3 == Opcode::push && o2 == Opcode::push) {
        int32_t a = arg(3), b = arg(2);
        if (const std::optional<int32_t> r = foldedInteger(o1, a, b)) {
            code[at(3) + 1] = *r;
            truncate(at(2));
            return FoldStep::again;
        }
        // 2. A rational of two constants.
        if (o1 == Opcode::rational2Double) {
            if (b == 0) foldError("Division by zero", posOf(3));
            Position position = posOf(3);
            truncate(at(3));
            emitDouble(position, static_cast<double>(a) / static_cast<double>(b));
            return FoldStep::stop;
        }
    }
    // 3. Two loads of constants or cells in swapped order.
    if (isPushOrLid(o3) && isPushOrLid(o2) && o1 == Opcode::swap) {
        int32_t first = at(3), second = at(2);
        truncate(at(1));
        std::swap(code[first], code[second]);
        std::swap(code[first + 1], code[second + 1]);
        const Word firstPosition = positionWord(first);
        const Word secondPosition = positionWord(second);
        setPositionFrom(first, secondPosition);
        setPositionFrom(second, firstPosition);
        return FoldStep::again;
    }
    // 4. A double negation of a value that is already 0 or 1.
    if (o2 == Opcode::opNot && o1 == Opcode::opNot && yieldsTruthValue(o3)) {
        truncate(at(2));
        return FoldStep::stop;
    }
    // 5. A constant stored into a constant cell.
    if (o3 == Opcode::push && o2 == Opcode::push && o1 == Opcode::store) {
        int32_t v = arg(3), k = arg(2);
        Position position = posOf(3);
        truncate(at(3));
        emit(position, Opcode::storeI, v, k);
        return FoldStep::stop;
    }
    // 6. Floating-point operations on two constants, with the run-time checks.
    if (o3 == Opcode::doublePush && o2 == Opcode::doublePush) {
        if (const std::optional<double> r =
                foldedDouble(o1, doubleAt(at(3)), doubleAt(at(2)), posOf(1))) {
            Position position = posOf(3);
            truncate(at(3));
            emitDouble(position, *r);
            return FoldStep::stop;
        }
    }
    // 7. Powers with a constant exponent.
    if (o2 == Opcode::doublePush && o1 == Opcode::doublePow) {
        double y = doubleAt(at(2));
        // The power's place: an error of the root it becomes is the power's.
        Position position = posOf(1);
        if (y == 1.0) {
            truncate(at(2));
            return FoldStep::stop;
        }
        if (y == 0.5) {
            truncate(at(2));
            emit(position, Opcode::doubleSqrt);
            return FoldStep::stop;
        }
        if (y == 0.3333333333333333) {
            truncate(at(2));
            emit(position, Opcode::doubleCbrt);
            return FoldStep::stop;
        }
        int32_t n = bytecode::doubleToInt(y);
        if (y == static_cast<double>(n)) {
            truncate(at(2));
            emit(position, Opcode::push, n);
            emit(position, Opcode::doublePowInt);
            return FoldStep::stop;
        }
        return FoldStep::noMatch;
    }
    // 8. to 10. Neutral operands.
    if (o2 == Opcode::push && arg(2) == 1 && o1 == Opcode::doublePowInt) {
        truncate(at(2));
        return FoldStep::stop;
    }
    if (o2 == Opcode::doublePush && (o1 == Opcode::doubleMul || o1 == Opcode::doubleDiv) &&
        doubleAt(at(2)) == 1.0) {
        truncate(at(2));
        return FoldStep::stop;
    }
    if (o2 == Opcode::doublePush && (o1 == Opcode::doublePlus || o1 == Opcode::doubleMinus) &&
        doubleAt(at(2)) == 0.0) {
        truncate(at(2));
        return FoldStep::stop;
    }
    return FoldStep::noMatch;
}

Program::FoldStep Program::foldTwo()
{
    auto at = [this](int i) { return static_cast<int32_t>(window[window.size() - i]); };
    Opcode o2 = op(2), o1 = op(1);

    if (o2 == Opcode::push) {
        int32_t a = arg(2);
        switch (o1) {
        case Opcode::load: // 1. a constant cell number
            setOpcode(at(2), Opcode::lid);
            truncate(at(1));
            return FoldStep::again;
        case Opcode::uminus: // 2.
        case Opcode::opNot:
            code[at(2) + 1] = o1 == Opcode::uminus ? bytecode::negate(a) : (a == 0 ? 1 : 0);
            truncate(at(1));
            return FoldStep::again;
        case Opcode::plus: // 3.
        case Opcode::minus:
            if (a == 0) {
                truncate(at(2));
                return FoldStep::stop;
            }
            break;
        case Opcode::mult: // 4.
            if (a == 1) {
                truncate(at(2));
                return FoldStep::stop;
            }
            break;
        case Opcode::array: { // 8. a constant index
            int32_t n = arg(1, 0), s = arg(1, 1);
            if (a < 0 || a >= n) return FoldStep::stop;
            Position position = posOf(2);
            truncate(at(2));
            emit(position, Opcode::push, bytecode::multiply(a, s));
            emit(position, Opcode::plus);
            return FoldStep::stop;
        }
        case Opcode::copy: { // 9.
            Position position = posOf(2);
            truncate(at(1));
            emit(position, Opcode::push, a);
            return FoldStep::stop;
        }
        case Opcode::int2Double: { // 13.
            Position position = posOf(2);
            truncate(at(2));
            emitDouble(position, static_cast<double>(a));
            return FoldStep::stop;
        }
        default: break;
        }
    }
    // 5. to 7. A load directly stored is a copy.
    Opcode pair = Opcode::nop;
    if (o2 == Opcode::load && o1 == Opcode::store) pair = Opcode::assignN;
    if (o2 == Opcode::doubleLoad && o1 == Opcode::doubleStore) pair = Opcode::doubleAssignN;
    if (o2 == Opcode::clockLoad && o1 == Opcode::clockStore) pair = Opcode::clockCopy;
    if (pair != Opcode::nop) {
        Position position = posOf(2);
        truncate(at(2));
        emit(position, pair, 1);
        return FoldStep::stop;
    }
    // 10. to 12. Rewritten in place.
    if ((o2 == Opcode::loadN && o1 == Opcode::storeN) ||
        (o2 == Opcode::doubleLoadN && o1 == Opcode::doubleStoreN)) {
        if (arg(2) == arg(1)) {
            setOpcode(at(2), o2 == Opcode::loadN ? Opcode::assignN : Opcode::doubleAssignN);
            truncate(at(1));
            return FoldStep::stop;
        }
    }
    if (o2 == Opcode::storeI && o1 == Opcode::pop) {
        setOpcode(at(2), Opcode::storeIPop);
        truncate(at(1));
        return FoldStep::stop;
    }
    // 14. Functions of a constant.
    if (o2 == Opcode::doublePush) {
        double x = doubleAt(at(2));
        double r;
        switch (o1) {
        case Opcode::doubleFAbs: r = std::fabs(x); break;
        case Opcode::doubleExp: r = std::exp(x); break;
        case Opcode::doubleLn:
            if (x <= 0) foldError("Ln of non-positive number", posOf(1));
            r = std::log(x);
            break;
        case Opcode::doubleLog:
            if (x <= 0) foldError("Log of non-positive number", posOf(1));
            r = std::log10(x);
            break;
        case Opcode::doubleSqrt:
            if (x < 0) foldError("Sqrt of negative number", posOf(1));
            r = std::sqrt(x);
            break;
        case Opcode::doubleSin: r = std::sin(x); break;
        case Opcode::doubleCos: r = std::cos(x); break;
        case Opcode::doubleCeil: r = std::ceil(x); break;
        case Opcode::doubleFloor: r = std::floor(x); break;
        default: return FoldStep::noMatch;
        }
        Position position = posOf(2);
        truncate(at(2));
        emitDouble(position, r);
        return FoldStep::stop;
    }
    return FoldStep::noMatch;
}

Program::FoldStep Program::foldOne()
{
    int32_t at = static_cast<int32_t>(window.back());
    Opcode o1 = op(1);
    // 1. A static constant is its value.
    if (o1 == Opcode::lid) {
        Variable* variable = getVariable(arg(1));
        if (variable && variable->isConstant() && !variable->dynamic) {
            int32_t value = variable->evaluate(nullptr);
            Position position = posOf(1);
            truncate(at);
            emit(position, Opcode::push, value);
        }
        return FoldStep::stop;
    }
    // 2. Single-element forms become the plain ones.
    Opcode plain = Opcode::nop;
    switch (o1) {
    case Opcode::loadN: plain = Opcode::load; break;
    case Opcode::doubleLoadN: plain = Opcode::doubleLoad; break;
    case Opcode::clockLoadN: plain = Opcode::clockLoad; break;
    case Opcode::storeN: plain = Opcode::store; break;
    case Opcode::doubleStoreN: plain = Opcode::doubleStore; break;
    case Opcode::clockStoreN: plain = Opcode::clockStore; break;
    default: return FoldStep::stop;
    }
    if (arg(1) != 1) return FoldStep::stop;
    truncate(at + 1);
    setOpcode(at, plain);
    return FoldStep::again;
}
