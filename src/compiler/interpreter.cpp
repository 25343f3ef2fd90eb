// The bytecode interpreter. Direct threading: every opcode word holds the
// address of its handler (a label taken with g++'s labels as values), so an
// instruction ends with one indirect jump to the handler of the next. The
// top of the integer stack lives in a register apart from the array. The
// stacks are sized at emission for balanced code, so no instruction checks
// them; only a `call` makes sure that a whole activation fits (and reports
// an overflow once calls nest deeper than any compiled code does), and the
// floating-point operations check that their operands are there, since
// operations skipped while the floating-point mode was off can leave fewer
// than the code expects.

#include <cfloat>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "base/exceptions.h"
#include "compiler/arithmetic.h"
#include "compiler/program.h"
#include "compiler/program_model.h"
#include "model/state.h"
#include "model/variable.h"

namespace {

// Takes the place of a null cells.statics, so that interpret can bind its reference in either
// case. With no elements staticCount is 0, and the lookup then sends each cell number to
// dynamicCell.
const std::vector<base::ref<Variable>> noCells;

// Throwing from here keeps the construction of the exception out of the handlers, which stay small
// enough for the fast path.
[[noreturn]] __attribute__((noinline, cold)) void raise(const std::string& message,
                                                        Program::Position position)
{
    throw CannotEvaluateExpression(message, position.start, position.end);
}

SourcePosition sourcePosition(Program::Position p) { return SourcePosition{p.start, p.end}; }

// The floating-point mode of an execution on a state (see execute). Out of
// line: every floating-point handler may ask, once per execution.
__attribute__((noinline, cold)) int floatingPointMode(PublicState* state, System* programSystem)
{
    if (state->getConcreteState() != nullptr) return 1;
    // Without a concrete state the model decides. The state's own system is asked first, and the
    // program's system serves when the state names none.
    System* system = state->getSystem();
    return withoutFloatingPointState(system != nullptr ? system : programSystem) ? 1 : 0;
}

#ifndef NDEBUG
// Compiled only together with the needInts that calls it. It throws Bug and not
// CannotEvaluateExpression, because an unbalanced integer stack is a fault of the compiler and not
// of the model being evaluated.
[[noreturn]] __attribute__((noinline, cold)) void stackUnderflow(Program::Position position)
{
    throw Bug("Bytecode takes a value it never pushed from the integer stack (at " +
              std::to_string(position.start) + ".." + std::to_string(position.end) + ")");
}
#endif

// Without a state only what lives outside the state can be read or written:
// constants, clock numbers and the meta cells that keep their value in the
// variable (function parameters and locals among them).
bool readableWithoutState(Variable* variable, bool asDouble)
{
    // These casts also accept classes derived from the ones named, unlike the exact comparison of
    // virtual table pointers that readInt makes.
    if (dynamic_cast<ConstantVariable*>(variable) || dynamic_cast<ConstantFPVariable*>(variable) ||
        dynamic_cast<SystemMetaVariable*>(variable) ||
        dynamic_cast<SystemMetaFPVariable*>(variable)) {
        return true;
    }
    // A clock's integer value is its number; its real value is in the state.
    return !asDouble && dynamic_cast<ClockVariable*>(variable) != nullptr;
}

// Narrower than readableWithoutState: a constant or a clock number can be read without a state,
// but an assignment to either is refused with the message below.
bool writableWithoutState(Variable* variable)
{
    return dynamic_cast<SystemMetaVariable*>(variable) ||
           dynamic_cast<SystemMetaFPVariable*>(variable);
}

const char noStateMessage[] = "Evaluation needs a state";

// The dynamic type of a variable, told by its virtual table pointer: the
// first word of a polymorphic object under the Itanium C++ ABI that g++
// follows. Comparing it costs one load where a virtual call costs two.
const void* vtableOf(const Variable* variable)
{
    const void* table;
    // The copy reads the pointer without a cast that would break the aliasing rules. A class
    // derived from StateVariable has a table of its own, so it does not compare equal and its
    // reads go through the virtual calls.
    std::memcpy(&table, static_cast<const void*>(variable), sizeof table);
    return table;
}

// The sample object dies at the end of the lambda, but the table it pointed to lives as long as
// the program. Before this initialiser has run the pointer is null and matches no object, so a
// read would take the slower path of readInt.
const void* const stateVariableVtable = [] {
    StateVariable sample(0, 0, 0, "", 0);
    return vtableOf(&sample);
}();

// Stack entries below which calls may still grow the stacks; beyond it a
// call reports an overflow.
constexpr size_t callDepthLimit = size_t{1} << 20;

// Restores the bases of nested executions when a spawn ends, also by an
// exception.
struct BaseGuard {
    // References to the program's own bases, so that a change made here is seen by the next
    // interpret, which takes its stack bottoms from them.
    size_t& intBase;
    size_t& fpBase;
    size_t savedInt, savedFP;
    BaseGuard(size_t& i, size_t& f, size_t newInt, size_t newFP)
        : intBase(i), fpBase(f), savedInt(i), savedFP(f)
    {
        // The initialiser list has saved the old bases by now; saving them after these two lines
        // would keep the new values and the destructor would restore nothing.
        intBase = newInt;
        fpBase = newFP;
    }
    ~BaseGuard()
    {
        intBase = savedInt;
        fpBase = savedFP;
    }
};

} // namespace

// Turns the address of an opcode word into a source position by its distance from the start of the
// code. The pointer must therefore belong to the current code buffer: one kept from before the
// buffer moved would give a meaningless index.
void Program::failAt(const std::string& message, const Word* opcodeWord) const
{
    raise(message, unpackPosition(positionWord(static_cast<int32_t>(opcodeWord - code.data()))));
}

// A Bug and not an evaluation error: the select forms compute their operands from a select value,
// so meeting one without it means that the wrong code was started, whatever the model says.
void Program::selectFormWithoutValue(const Word* opcodeWord) const
{
    const Position at =
        unpackPosition(positionWord(static_cast<int32_t>(opcodeWord - code.data())));
    throw Bug("Code shared by the copies of a select range run without a copy's value (at " +
              std::to_string(at.start) + ".." + std::to_string(at.end) + ")");
}

// The slow path of the cell lookup, for numbers outside the static table. A number that
// getVariable does not know either ends here as a Bug, so callers can use the result without a
// null test.
Variable* Program::dynamicCell(int32_t v) const
{
    Variable* variable = getVariable(v);
    if (variable == nullptr) throw Bug("Variable number out of range");
    return variable;
}

// The check for a missing state comes before the virtual call, so a variable that needs one gives
// a positioned error. A clock passes it here, since its integer value is its number.
int32_t Program::readValue(Variable* variable, PublicState* state, const Word* opcodeWord) const
{
    if (state == nullptr && !readableWithoutState(variable, false)) {
        failAt(noStateMessage, opcodeWord);
    }
    return variable->getValue(state);
}

// Like readValue, but passing true makes the check refuse a clock without a state, because its
// real value is kept there.
double Program::readFPValue(Variable* variable, PublicState* state, const Word* opcodeWord) const
{
    if (state == nullptr && !readableWithoutState(variable, true)) {
        failAt(noStateMessage, opcodeWord);
    }
    return variable->getFPValue(state);
}

void Program::assignValue(Variable* variable, PublicState* state, int32_t value,
                          const Word* opcodeWord) const
{
    if (state == nullptr && !writableWithoutState(variable)) failAt(noStateMessage, opcodeWord);
    // A false return means that the value was refused. It becomes an error with the value and the
    // variable's name, placed at the storing instruction.
    if (!variable->setValue(state, value)) {
        std::ostringstream message;
        message << "Assignment of value '" << value << "' to variable '" << variable->getName()
                << "' is out of range";
        raise(message.str(),
              unpackPosition(positionWord(static_cast<int32_t>(opcodeWord - code.data()))));
    }
}

// Unlike assignValue it has no result to test: a floating-point store can be refused here for the
// missing state, but not for a range.
void Program::assignFPValue(Variable* variable, PublicState* state, double value,
                            const Word* opcodeWord) const
{
    if (state == nullptr && !writableWithoutState(variable)) failAt(noStateMessage, opcodeWord);
    variable->setFPValue(state, value);
}

// Adds delta in one step of the variable's own and does not read and store separately. A refused
// increment is reported with the name alone, since the resulting value is not known here.
void Program::incrementValue(Variable* variable, PublicState* state, int32_t delta,
                             const Word* opcodeWord) const
{
    if (state == nullptr && !writableWithoutState(variable)) failAt(noStateMessage, opcodeWord);
    if (!variable->incrementValue(state, delta)) {
        raise("Increment variable '" + variable->getName() + "' is out of range",
              unpackPosition(positionWord(static_cast<int32_t>(opcodeWord - code.data()))));
    }
}

// Runs one draw and gives its failures the place of the drawing instruction. ModelFailure and
// domain errors are converted; other exceptions pass through unchanged. Both handlers end in
// failAt, which throws, so no path leaves without a value.
template <class Sampler>
double Program::sample(Sampler sampler, const Word* opcodeWord) const
{
    try {
        return callLibrary(sampler);
    } catch (const ModelFailure& e) {
        failAt(e.what(), opcodeWord);
    } catch (const std::domain_error& e) {
        // Boost.Math refuses the model's parameters as a domain error.
        failAt(e.what(), opcodeWord);
    }
}

int32_t Program::spawnInstance(PublicState* state, int32_t tmpl, const int32_t* arguments,
                               int32_t count, Position position, size_t nestedIntBase,
                               size_t nestedFPBase)
{
    // The arguments lie on this program's integer stack, in slots that a nested execution may
    // overwrite or move. They are copied before the bases change and the compiler is entered.
    std::vector<int32_t> values(arguments, arguments + count);
    BaseGuard guard(intBase, fpBase, nestedIntBase, nestedFPBase);
    return compiler->spawnDynamicProcess(tmpl, values, state, position);
}

// Runs an expression of a process while the calling execution is suspended. The guard moves the
// bases above the caller's live values for that time and puts them back when the call returns or
// throws.
int32_t Program::evaluateNested(int32_t process, int32_t expression, PublicState* state,
                                size_t nestedIntBase, size_t nestedFPBase)
{
    BaseGuard guard(intBase, fpBase, nestedIntBase, nestedFPBase);
    return evaluateProcessExpression(system, state, process, expression);
}

// Makes room for the pushes of a whole run plus one slot, because halt writes the top just past
// the values below it. With a bottom of 10 and 20 pushes, 31 slots are needed; a capacity of 30
// grows to 62. Doubling the need spares nested runs a growth at every level.
void Program::ensureRoom(size_t intBottom, size_t fpBottom)
{
    if (intBottom + intPushes + 1 > intCapacity) growIntStack(2 * (intBottom + intPushes + 1));
    if (fpBottom + fpPushes + 1 > fpCapacity) growFPStack(2 * (fpBottom + fpPushes + 1));
}

// Runs code from start until halt and returns the index on the integer stack where the result was
// written; fpTopAtHalt receives the matching floating-point depth. Pending calls live on the same
// stack, so calls in the bytecode do not recurse in C++. A negative start runs nothing and just
// fills the dispatch table.
int32_t Program::interpret(PublicState* state, int32_t start, int64_t selectValue)
{
#define OP_LABEL(name) &&L_##name
    // The position in this table is the opcode number, so the order must be that of the Opcode
    // enumeration. An entry too few would leave a null address at the end, and two entries
    // exchanged would run the wrong handlers without a message.
    static const void* const labels[opcodeCount] = {
        OP_LABEL(push),
        OP_LABEL(load),
        OP_LABEL(loadN),
        OP_LABEL(lid),
        OP_LABEL(plus),
        OP_LABEL(minus),
        OP_LABEL(mult),
        OP_LABEL(div),
        OP_LABEL(mod),
        OP_LABEL(band),
        OP_LABEL(bor),
        OP_LABEL(bxor),
        OP_LABEL(blsh),
        OP_LABEL(brsh),
        OP_LABEL(opAnd),
        OP_LABEL(opXor),
        OP_LABEL(lt),
        OP_LABEL(le),
        OP_LABEL(eq),
        OP_LABEL(min),
        OP_LABEL(max),
        OP_LABEL(store),
        OP_LABEL(storeN),
        OP_LABEL(storeI),
        OP_LABEL(storeIPop),
        OP_LABEL(assignN),
        OP_LABEL(increment),
        OP_LABEL(compareN),
        OP_LABEL(uminus),
        OP_LABEL(opNot),
        OP_LABEL(copy),
        OP_LABEL(pop),
        OP_LABEL(swap),
        OP_LABEL(clockLoad),
        OP_LABEL(clockStore),
        OP_LABEL(clockLoadN),
        OP_LABEL(clockStoreN),
        OP_LABEL(clockCopy),
        OP_LABEL(clockCopyN),
        OP_LABEL(cexpr),
        OP_LABEL(cexpri),
        OP_LABEL(array),
        OP_LABEL(jmp),
        OP_LABEL(jmpz),
        OP_LABEL(halt),
        OP_LABEL(call),
        OP_LABEL(opReturn),
        OP_LABEL(opAssert),
        OP_LABEL(doublePush),
        OP_LABEL(doubleStore),
        OP_LABEL(doublePlus),
        OP_LABEL(doubleMinus),
        OP_LABEL(doubleMul),
        OP_LABEL(doubleDiv),
        OP_LABEL(doubleNeg),
        OP_LABEL(doubleLoad),
        OP_LABEL(int2Double),
        OP_LABEL(doubleRet),
        OP_LABEL(rational2Double),
        OP_LABEL(abs),
        OP_LABEL(doubleFAbs),
        OP_LABEL(doubleFMod),
        OP_LABEL(doubleFMA),
        OP_LABEL(doubleFMax),
        OP_LABEL(doubleFMin),
        OP_LABEL(doubleFDim),
        OP_LABEL(doubleExp),
        OP_LABEL(doubleExp2),
        OP_LABEL(doubleExpM1),
        OP_LABEL(doubleLn),
        OP_LABEL(doubleLog),
        OP_LABEL(doubleLog10),
        OP_LABEL(doubleLog2),
        OP_LABEL(doubleLog1P),
        OP_LABEL(doublePow),
        OP_LABEL(doublePowInt),
        OP_LABEL(doubleSqrt),
        OP_LABEL(doubleCbrt),
        OP_LABEL(doubleHypot),
        OP_LABEL(doubleSin),
        OP_LABEL(doubleCos),
        OP_LABEL(doubleTan),
        OP_LABEL(doubleASin),
        OP_LABEL(doubleACos),
        OP_LABEL(doubleATan),
        OP_LABEL(doubleATan2),
        OP_LABEL(doubleSinH),
        OP_LABEL(doubleCosH),
        OP_LABEL(doubleTanH),
        OP_LABEL(doubleASinH),
        OP_LABEL(doubleACosH),
        OP_LABEL(doubleATanH),
        OP_LABEL(doubleErf),
        OP_LABEL(doubleErfc),
        OP_LABEL(doubleTGamma),
        OP_LABEL(doubleLGamma),
        OP_LABEL(doubleCeil),
        OP_LABEL(doubleFloor),
        OP_LABEL(doubleTrunc),
        OP_LABEL(doubleRound),
        OP_LABEL(double2Int),
        OP_LABEL(doubleLDExp),
        OP_LABEL(doubleILogB),
        OP_LABEL(doubleLogB),
        OP_LABEL(doubleNextAfter),
        OP_LABEL(doubleCopySign),
        OP_LABEL(doubleClassify),
        OP_LABEL(doubleIsFinite),
        OP_LABEL(doubleIsInf),
        OP_LABEL(doubleIsNaN),
        OP_LABEL(doubleIsNormal),
        OP_LABEL(doubleSignBit),
        OP_LABEL(doubleIsUnordered),
        OP_LABEL(doubleRandom),
        OP_LABEL(doubleRandomArcsine),
        OP_LABEL(doubleRandomBeta),
        OP_LABEL(doubleRandomGamma),
        OP_LABEL(doubleRandomNormal),
        OP_LABEL(doubleRandomPoisson),
        OP_LABEL(doubleRandomWeibull),
        OP_LABEL(doubleRandomTri),
        OP_LABEL(opSpawn),
        OP_LABEL(opExit),
        OP_LABEL(opNumOf),
        OP_LABEL(opDynamicEval),
        OP_LABEL(opDynProcessIndex),
        OP_LABEL(doubleEQ),
        OP_LABEL(doubleLT),
        OP_LABEL(doubleLE),
        OP_LABEL(doubleMin),
        OP_LABEL(doubleMax),
        OP_LABEL(doubleLoadN),
        OP_LABEL(doubleStoreN),
        OP_LABEL(doubleAssignN),
        OP_LABEL(nop),
        OP_LABEL(selectPush),
        OP_LABEL(selectLid),
        OP_LABEL(selectStoreI),
        OP_LABEL(selectStoreIPop),
        OP_LABEL(selectCexpri),
    };
#undef OP_LABEL

    // The labels can be named inside this function alone, so it also has to hand their addresses
    // out.
    if (start < 0) {
        for (int32_t op = 0; op < opcodeCount; ++op) dispatch[op] = labels[op];
        buildOpcodeMap();
        return 0;
    }

    // ---- Registers ----------------------------------------------------------

    const size_t intBottom = intBase;
    // Local copies, because the members change while a nested execution runs. This execution keeps
    // measuring its stacks from the bottoms it started with.
    const size_t fpBottom = fpBase;
    // Must come before the stack pointers are taken below, since growing replaces the arrays they
    // point into.
    ensureRoom(intBottom, fpBottom);

    // From here on the code and stacks are used through raw pointers. An operation that can move
    // them has to save indexes first and rebuild the pointers afterwards.
    const Word* codeBase = code.data();
    const Word* pc = codeBase + start;
    int32_t* stack = intStack.get();
    int32_t* sp = stack + intBottom; // the values below the top
    int32_t top = 0;
    double* fpStackBase = fpStack.get();
    double* fp = fpStackBase + fpBottom; // one past the floating-point top
    // The floating-point operands of this execution begin here. Measuring from this point and not
    // from the array's start keeps a nested execution from consuming values of the one that called
    // it.
    const double* fpFloor = fp;
    // No function is running yet. The value lies below any frame that a call can set, which is how
    // opReturn recognises a return without a call.
    int32_t frame = -1;
    // The floating-point mode: on without a state, on a concrete state, and
    // on any state of a model without floating-point state or operations of
    // its own. There a floating-point value (a query's constant, an integer
    // converted) is a function of integers and constants, and skipping it
    // would drop operands that the code around it still expects, such as a
    // constant pushed before the first conversion. Asking the state costs a
    // virtual call that integer code never needs, so the answer is taken
    // when a floating-point operation first asks.
    int mode = state == nullptr ? 1 : -1;

    // A reference to the vector and not a copy, so that after a nested operation the data pointer
    // and the count can be taken from it again.
    const std::vector<base::ref<Variable>>& statics = cells.statics ? *cells.statics : noCells;
    const base::ref<Variable>* staticCells = statics.data();
    uint32_t staticCount = static_cast<uint32_t>(statics.size());

    // ---- Helpers ------------------------------------------------------------
    //
    // All of them are inlined, and the failures leave through out-of-line
    // members that take the program counter by value: a helper that took
    // the registers by reference without being inlined would keep them in
    // memory for every instruction.

#define INLINE __attribute__((always_inline))
// The instruction is failing: pc is at its first operand until the
// instruction advances past its operands.
#define FAIL(message) failAt((message), pc - 1)

    // The mode is -1 until the first question and then stays 0 or 1, so the state is asked at most
    // once in an execution. int2Double and doubleRet set it to 1 themselves.
    auto floatMode = [&]() INLINE -> bool {
        if (mode < 0) [[unlikely]]
            mode = floatingPointMode(state, system);
        return mode != 0;
    };
    // The integer values that state variables read, asked of the state at
    // the first read. Stores write them in place; only the dynamic-process
    // operations may resize them, and they ask again afterwards.
    const int32_t* stateInts = nullptr;

    // The unsigned comparison tests both ends at once: -1 becomes 4294967295, which is not below
    // the count, and goes to dynamicCell like a number that is too large.
    auto cell = [&](int32_t v) INLINE -> Variable* {
        if (static_cast<uint32_t>(v) < staticCount) [[likely]]
            return staticCells[v].get();
        return dynamicCell(v);
    };
    auto readInt = [&](int32_t v) INLINE -> int32_t {
        Variable* variable = cell(v);
        // A plain state variable is read without its two virtual calls:
        // the same vector and slot that StateVariable::getValue reads.
        if (vtableOf(variable) == stateVariableVtable) [[likely]] {
            uint64_t slot = static_cast<const StateVariable*>(variable)->getIndex();
            if (stateInts != nullptr) [[likely]]
                return stateInts[slot];
            // With a null state the code falls through to readValue, whose check decides whether
            // the variable can be read. With one, the pointer is kept, and later reads take the
            // shorter path above.
            if (state != nullptr) {
                stateInts = static_cast<const PublicState*>(state)->getIntValues().data();
                return stateInts[slot];
            }
        }
        return readValue(variable, state, pc - 1);
    };
    auto readDouble = [&](int32_t v)
                          INLINE -> double { return readFPValue(cell(v), state, pc - 1); };
    auto assign = [&](int32_t v, int32_t x) INLINE { assignValue(cell(v), state, x, pc - 1); };
    auto assignDouble = [&](int32_t v, double x)
                            INLINE { assignFPValue(cell(v), state, x, pc - 1); };
    auto needState = [&]() INLINE {
        if (state == nullptr) [[unlikely]]
            FAIL(noStateMessage);
    };
    // Floating-point operands are there unless operations were skipped while
    // the mode was off.
    auto needFP = [&](int n) INLINE {
        if (fp - fpFloor < n) [[unlikely]]
            FAIL("Missing floating-point operand");
    };
    // n values must be on the integer stack (the top counting as one). Only
    // the debug build asks: balanced code never fails it, and code that does
    // is a fault of the compiler, reported as one instead of a read below
    // the stack.
#ifdef NDEBUG
    auto needInts = [](ptrdiff_t) INLINE {};
#else
    auto needInts = [&](ptrdiff_t n) INLINE {
        // The execution starts with a filler 0 in the top register, and the first push moves it
        // into the array. So the distance from the bottom to sp is the number of values pushed: 0
        // at the start, 1 after one push.
        if (sp - stack - static_cast<ptrdiff_t>(intBottom) < n) [[unlikely]]
            stackUnderflow(unpackPosition(positionWord(static_cast<int32_t>(pc - 1 - codeBase))));
    };
#endif
    // The old top goes to the array and the new value stays in the register. Capacity is not
    // tested here; ensureRoom and call have made room beforehand.
    auto pushInt = [&](int32_t value) INLINE {
        *sp++ = top;
        top = value;
    };
    // Popping the last value brings the filler back into the register, so an empty stack needs no
    // case of its own.
    auto popInt = [&]() INLINE {
        needInts(1);
        int32_t value = top;
        top = *--sp;
        return value;
    };
    auto positionOf = [&](const Word* opcodeWord) INLINE {
        return unpackPosition(positionWord(static_cast<int32_t>(opcodeWord - codeBase)));
    };

// After a call that may have emitted code or run nested executions: the
// code, the stacks and the cell tables may have moved, and the state's
// values may have grown.
#define RELOAD(resume, depth, fpDepth)                                                             \
    do {                                                                                           \
        codeBase = code.data();                                                                    \
        pc = codeBase + (resume);                                                                  \
        stack = intStack.get();                                                                    \
        sp = stack + (depth);                                                                      \
        fpStackBase = fpStack.get();                                                               \
        fp = fpStackBase + (fpDepth);                                                              \
        fpFloor = fpStackBase + fpBottom;                                                          \
        staticCells = statics.data();                                                              \
        staticCount = static_cast<uint32_t>(statics.size());                                       \
        stateInts = nullptr;                                                                       \
    } while (0)
// The increment leaves pc at the first operand. That is why handlers read operands from index 0,
// and why pc - 1 is the opcode word for as long as the instruction has not advanced.
#define DISPATCH() goto* reinterpret_cast<const void*>(static_cast<uintptr_t>(*pc++))
// n is the number of operand words and must agree with what was emitted for the opcode. With a
// wrong count the next jump would take an operand for a handler's address.
#define NEXT(n)                                                                                    \
    do {                                                                                           \
        pc += (n);                                                                                 \
        DISPATCH();                                                                                \
    } while (0)
// The empty assembly text differs per opcode, so that no two handlers can be
// merged into one address.
#define OP(name) L_##name : __asm__ volatile("# op " #name);
// Operands are the low 32 bits of a code word, read as signed.
#define OPERAND(k) static_cast<int32_t>(pc[k])
// An operand of a select form: its line at the execution's select value.
#define LINE_OPERAND(k)                                                                            \
    wrapAdd(wrapMultiply(                                                                          \
                static_cast<int32_t>(selectValue),                                                 \
                static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(pc[k]) >> 32))),  \
            static_cast<int32_t>(static_cast<uint32_t>(pc[k])))
// The expression is written in a and b, with b the later operand. For 7, 3 and minus, b is 3 from
// the register and a is 7 from the array, and 4 replaces both.
#define INT_BINARY(name, expression)                                                               \
    OP(name)                                                                                       \
    {                                                                                              \
        needInts(2);                                                                               \
        int32_t b = top;                                                                           \
        int32_t a = *--sp;                                                                         \
        top = (expression);                                                                        \
        NEXT(0);                                                                                   \
    }
// x is the earlier operand and y the later one. The result takes the place of x, so the stack
// shrinks by one; while the mode is off nothing is read or moved.
#define FP_BINARY(name, expression)                                                                \
    OP(name)                                                                                       \
    if (floatMode()) {                                                                             \
        needFP(2);                                                                                 \
        double y = *--fp;                                                                          \
        double x = fp[-1];                                                                         \
        fp[-1] = (expression);                                                                     \
    }                                                                                              \
    NEXT(0);
#define FP_UNARY(name, expression)                                                                 \
    OP(name)                                                                                       \
    if (floatMode()) {                                                                             \
        needFP(1);                                                                                 \
        double x = fp[-1];                                                                         \
        fp[-1] = (expression);                                                                     \
    }                                                                                              \
    NEXT(0);
// The test sees the operand before it is overwritten. Tests written as comparisons are false for a
// NaN, so a NaN passes them and reaches the library function.
#define FP_UNARY_CHECKED(name, failing, message, expression)                                       \
    OP(name)                                                                                       \
    if (floatMode()) {                                                                             \
        needFP(1);                                                                                 \
        double x = fp[-1];                                                                         \
        if (failing) FAIL(message);                                                                \
        fp[-1] = (expression);                                                                     \
    }                                                                                              \
    NEXT(0);
// Double to integer: pops a double, pushes an int; pushes 0 while the mode
// is off, so that the integer code around stays balanced.
#define FP_TO_INT(name, expression)                                                                \
    OP(name)                                                                                       \
    if (floatMode()) {                                                                             \
        needFP(1);                                                                                 \
        double x = *--fp;                                                                          \
        pushInt(expression);                                                                       \
    } else {                                                                                       \
        pushInt(0);                                                                                \
    }                                                                                              \
    NEXT(0);
// The operands leave the floating-point stack and the result goes to the integer stack. The 0
// pushed while the mode is off keeps a following jmpz or opNot supplied with a value.
#define FP_COMPARE(name, expression)                                                               \
    OP(name)                                                                                       \
    if (floatMode()) {                                                                             \
        needFP(2);                                                                                 \
        double y = *--fp;                                                                          \
        double x = *--fp;                                                                          \
        pushInt((expression) ? 1 : 0);                                                             \
    } else {                                                                                       \
        pushInt(0);                                                                                \
    }                                                                                              \
    NEXT(0);

    // Enters the first instruction. Control does not fall from one handler into the next: each
    // ends with a jump, the return in halt or an exception.
    DISPATCH();

    // ---- Integer arithmetic and logic ------------------------------------------

    OP(push)
    pushInt(OPERAND(0));
    NEXT(1);

    // These go through the same bytecode helpers as foldedInteger in the peephole pass, so an
    // operation on constants gives the same value folded or run.
    INT_BINARY(plus, bytecode::add(a, b))
    INT_BINARY(minus, bytecode::subtract(a, b))
    INT_BINARY(mult, bytecode::multiply(a, b))
    OP(div)
    {
        // The divisor is in the register, so it is tested before anything is popped. For 7, 2 and
        // div the register holds 2, and 7 is then taken from the array.
        if (top == 0) FAIL("Division by zero");
        int32_t b = top;
        needInts(2);
        int32_t a = *--sp;
        top = bytecode::divide(a, b);
        NEXT(0);
    }
    OP(mod)
    {
        if (top == 0) FAIL("Division by zero");
        int32_t b = top;
        needInts(2);
        int32_t a = *--sp;
        top = bytecode::remainder(a, b);
        NEXT(0);
    }
    INT_BINARY(band, a & b)
    INT_BINARY(bor, a | b)
    INT_BINARY(bxor, a ^ b)
    OP(blsh)
    {
        // Only a negative count is refused here. A count as large as the word or larger is passed
        // on to bytecode::shiftLeft.
        if (top < 0) FAIL("Left shift count is negative");
        int32_t b = top;
        needInts(2);
        int32_t a = *--sp;
        top = bytecode::shiftLeft(a, b);
        NEXT(0);
    }
    OP(brsh)
    {
        if (top < 0) FAIL("Right shift count is negative");
        int32_t b = top;
        needInts(2);
        int32_t a = *--sp;
        top = bytecode::shiftRight(a, b);
        NEXT(0);
    }
    INT_BINARY(opAnd, a != 0 && b != 0)
    INT_BINARY(opXor, (a != 0) != (b != 0))
    INT_BINARY(lt, a < b)
    INT_BINARY(le, a <= b)
    INT_BINARY(eq, a == b)
    INT_BINARY(min, a < b ? a : b)
    INT_BINARY(max, a > b ? a : b)

    OP(uminus)
    top = bytecode::negate(top);
    NEXT(0);
    OP(opNot)
    top = top == 0;
    NEXT(0);
    OP(abs)
    top = top < 0 ? bytecode::negate(top) : top;
    NEXT(0);
    // Writing the register to the array and keeping it leaves the value there twice, as the new
    // top and just below it.
    OP(copy)
    *sp++ = top;
    NEXT(0);
    OP(pop)
    needInts(1);
    top = *--sp;
    NEXT(0);
    // Both values stay on the stack and sp does not move; the register and the slot below it
    // change places.
    OP(swap)
    {
        needInts(2);
        int32_t below = sp[-1];
        sp[-1] = top;
        top = below;
        NEXT(0);
    }

    // ---- Variables and arrays --------------------------------------------------

    OP(load)
    top = readInt(top);
    NEXT(0);
    // Replaces a cell number by the values of n cells in ascending order. With v = 5 and n = 3 the
    // cells 5 and 6 end in the array and cell 7 in the register. The number is saved in v first,
    // since the first read overwrites the top.
    OP(loadN)
    {
        int32_t n = OPERAND(0);
        int32_t v = top;
        // No cells means no values, yet the cell number still has to go, or the stack would be one
        // deeper than the code expects.
        if (n <= 0) {
            needInts(1);
            top = *--sp;
        } else {
            top = readInt(v);
            for (int32_t i = 1; i < n; ++i) pushInt(readInt(v + i));
        }
        NEXT(1);
    }
    OP(lid)
    pushInt(readInt(OPERAND(0)));
    NEXT(1);
    // Takes the value and leaves the cell number as the new top, so an assignment can be used as
    // an operand itself. Where it is not, a pop follows.
    OP(store)
    {
        int32_t x = popInt();
        assign(top, x);
        NEXT(0);
    }
    OP(storeN)
    {
        int32_t n = OPERAND(0);
        if (n > 0) {
            // The cell number counts as well. With n = 2, v = 10 and the values 4 and 6, the array
            // ends in 10, 4 and the register holds 6: cell 10 gets 4 and cell 11 gets 6.
            // Afterwards 10 is the top again.
            needInts(n + 1);
            int32_t* values = sp - n; // values[0] is v, values[i] is x_i, x_n is the top
            int32_t v = values[0];
            for (int32_t i = 1; i <= n; ++i) assign(v + i - 1, i < n ? values[i] : top);
            sp = values;
            top = v;
        }
        NEXT(1);
    }
    // The form foldThree makes of two constants and a store. It still pushes the cell number that
    // store would have left; foldTwo joins it with a following pop into storeIPop, which skips
    // that push.
    OP(storeI)
    {
        int32_t v = OPERAND(0);
        assign(v, OPERAND(1));
        pushInt(v);
        NEXT(2);
    }
    OP(storeIPop)
    assign(OPERAND(0), OPERAND(1));
    NEXT(2);
    OP(assignN)
    {
        int32_t n = OPERAND(0);
        int32_t s = popInt();
        // Cells are copied one at a time in ascending order, each with its own range check. An
        // error at one cell is raised after the cells before it have been written.
        for (int32_t i = 0; i < n; ++i) assign(top + i, readInt(s + i));
        NEXT(1);
    }
    OP(increment)
    {
        int32_t k = popInt();
        // The cell number stays as the top, as after a store.
        incrementValue(cell(top), state, k, pc - 1);
        NEXT(0);
    }
    OP(compareN)
    {
        int32_t n = OPERAND(0);
        int32_t b = popInt();
        int32_t a = top;
        int32_t equal = 1;
        // Stops at the first difference, so later cells are not read. With n = 0 the loop does not
        // run and the result is 1.
        for (int32_t i = 0; i < n; ++i) {
            if (readInt(a + i) != readInt(b + i)) {
                equal = 0;
                break;
            }
        }
        top = equal;
        NEXT(1);
    }
    OP(array)
    {
        int32_t n = OPERAND(0), s = OPERAND(1), lo = OPERAND(2);
        int32_t i = top;
        // The index has already been made to start at 0, and lo serves the message alone. With n =
        // 4 and lo = 1, an index of 5 is reported as 6 outside 1..4. foldTwo leaves a constant
        // index outside the range unfolded, so it also fails here.
        if (i < 0 || i >= n) {
            std::ostringstream message;
            // Computed in 64 bits, because the index plus the lower bound may not fit in 32.
            message << "Index value " << int64_t{i} + lo << " is out of range"
                    << ". Array range = " << lo << ".." << int64_t{lo} + n - 1;
            FAIL(message.str());
        }
        needInts(2);
        int32_t base = *--sp;
        // s is the number of cells an element takes: with base 20, index 3 and s = 2 the result is
        // cell 26. Nested arrays can repeat the step on that number.
        top = bytecode::add(base, bytecode::multiply(i, s));
        NEXT(3);
    }

    // ---- Clocks and clock constraints ------------------------------------------

    OP(clockLoad)
    {
        needState();
        int32_t c = popInt();
        double value = 0;
        // The popped integer is the clock's number itself. The value is pushed without asking for
        // the floating-point mode, and clockStore does not ask either, so a load and a store of a
        // clock match in both modes.
        state->getClock(static_cast<uint32_t>(c), value, sourcePosition(positionOf(pc - 1)));
        *fp++ = value;
        NEXT(0);
    }
    OP(clockStore)
    {
        needState();
        needFP(1);
        // Here the integer on the stack is a cell whose value is the clock's number, so one more
        // read is needed than in clockLoad. The cell number stays on the stack, as after an
        // integer store.
        int32_t clock = readInt(top);
        double x = *--fp;
        state->setClock(static_cast<uint32_t>(clock), sourcePosition(positionOf(pc - 1)), x);
        NEXT(0);
    }
    OP(clockLoadN)
    {
        needState();
        int32_t n = OPERAND(0);
        int32_t c = popInt();
        for (int32_t i = 0; i < n; ++i) {
            double value = 0;
            state->getClock(static_cast<uint32_t>(c + i), value,
                            sourcePosition(positionOf(pc - 1)));
            *fp++ = value;
        }
        NEXT(1);
    }
    OP(clockStoreN)
    {
        needState();
        int32_t n = OPERAND(0);
        if (n > 0) {
            needFP(n);
            // Points at the first of the n values. They were pushed in ascending order, so
            // values[i] belongs to the cell top + i, and lowering fp to this place afterwards
            // drops them together.
            double* values = fp - n;
            for (int32_t i = 0; i < n; ++i) {
                state->setClock(static_cast<uint32_t>(readInt(top + i)),
                                sourcePosition(positionOf(pc - 1)), values[i]);
            }
            fp = values;
        }
        NEXT(1);
    }
    OP(clockCopy)
    {
        needState();
        int32_t c = popInt();
        state->copyClock(static_cast<uint32_t>(readInt(top)), static_cast<uint32_t>(c));
        NEXT(0);
    }
    OP(clockCopyN)
    {
        needState();
        int32_t n = OPERAND(0);
        int32_t s = popInt();
        // Source and destination are both cells that hold clock numbers, so both sides are read
        // for every element before the clock is copied.
        for (int32_t i = 0; i < n; ++i) {
            state->copyClock(static_cast<uint32_t>(readInt(top + i)),
                             static_cast<uint32_t>(readInt(s + i)));
        }
        NEXT(1);
    }
    OP(cexpr)
    {
        needState();
        int32_t b = popInt();
        int32_t j = popInt();
        int32_t i = top;
        // The result of tighten replaces the first clock number, so three integers become one. The
        // bound is encoded at this point because it was computed at run time.
        top = state->tighten(static_cast<uint32_t>(i), static_cast<uint32_t>(j),
                             bytecode::encodeBound(b, OPERAND(0)));
        NEXT(1);
    }
    // The same constraint with constant operands, as foldFour emits it: the third operand is the
    // result of encodeBound already and must not be encoded again.
    OP(cexpri)
    needState();
    pushInt(state->tighten(static_cast<uint32_t>(OPERAND(0)), static_cast<uint32_t>(OPERAND(1)),
                           OPERAND(2)));
    NEXT(3);

    // ---- Select forms: the operands follow the select value -------------------
    //
    // Plain code has no value to read them at (execute): a plain execution
    // that meets one would answer for a copy it was never told of.
#define SELECT_OP(name)                                                                            \
    OP(name)                                                                                       \
    if (selectValue == noValue) [[unlikely]]                                                       \
        selectFormWithoutValue(pc - 1);

    // The operand word holds a factor in its upper half and an offset in its lower half. With
    // factor 4, offset 100 and select value 3 the pushed constant is 3 * 4 + 100 = 112. A factor
    // of 0 gives the same constant for every select value.
    SELECT_OP(selectPush)
    pushInt(LINE_OPERAND(0));
    NEXT(1);
    SELECT_OP(selectLid)
    pushInt(readInt(LINE_OPERAND(0)));
    NEXT(1);
    SELECT_OP(selectStoreI)
    {
        int32_t v = LINE_OPERAND(0);
        assign(v, LINE_OPERAND(1));
        pushInt(v);
        NEXT(2);
    }
    SELECT_OP(selectStoreIPop)
    assign(LINE_OPERAND(0), LINE_OPERAND(1));
    NEXT(2);
    // Both clock numbers and the encoded bound may follow the select value, each from a word of
    // its own.
    SELECT_OP(selectCexpri)
    needState();
    pushInt(state->tighten(static_cast<uint32_t>(LINE_OPERAND(0)),
                           static_cast<uint32_t>(LINE_OPERAND(1)), LINE_OPERAND(2)));
    NEXT(3);

    // ---- Control ------------------------------------------------------------------

    OP(jmp)
    pc = codeBase + OPERAND(0);
    DISPATCH();
    // The target is an index from the start of the code and not a distance. The condition is
    // popped on both ways, so the stack has the same depth at the target and at the next
    // instruction.
    OP(jmpz)
    {
        int32_t target = OPERAND(0);
        if (popInt() == 0) {
            pc = codeBase + target;
            DISPATCH();
        }
        NEXT(1);
    }
    // Writes the register into the array, where the caller can find it. With a bottom of 0,
    // pushing 7 puts the filler in slot 0; halt writes 7 to slot 1 and returns 1. With nothing
    // pushed, the index returned is the bottom itself.
    OP(halt)
    *sp = top;
    fpTopAtHalt = static_cast<int32_t>(fp - fpStackBase);
    return static_cast<int32_t>(sp - stack);
    OP(call)
    {
        // The top is a cell whose value is the function's entry, not the entry itself.
        int32_t entry = readInt(top);
        // Depths are kept as indexes, since the arrays may be replaced a few lines below and
        // pointers into them would dangle.
        size_t k = static_cast<size_t>(sp - stack);
        size_t fpDepth = static_cast<size_t>(fp - fpStackBase);
        // The callee may push as much as the whole program does before it
        // calls again. Compiled code never recurses, so running out of room
        // here means code that calls itself without end.
        if (k + 2 + intPushes > intCapacity || fpDepth + 1 + fpPushes > fpCapacity) {
            // The limit is looked at just when room has run out, so ordinary calls pay for one
            // comparison of sizes. Below it the stacks grow to twice the need, which keeps growths
            // rare as calls nest.
            if (k >= callDepthLimit || fpDepth >= callDepthLimit) FAIL("Stack overflow");
            if (k + 2 + intPushes > intCapacity) growIntStack(2 * (k + 2 + intPushes));
            if (fpDepth + 1 + fpPushes > fpCapacity) growFPStack(2 * (fpDepth + 1 + fpPushes));
            stack = intStack.get();
            sp = stack + k;
            fpStackBase = fpStack.get();
            fp = fpStackBase + fpDepth;
            fpFloor = fpStackBase + fpBottom;
        }
        // The return address takes the slot after the caller's values, as an index into the code.
        // call has no operands, so pc is already at the next instruction. The function's cell
        // number was in the register alone and is dropped here.
        stack[k] = static_cast<int32_t>(pc - codeBase);
        sp = stack + k + 1;
        // The caller's frame becomes the callee's first top, so its first push writes it to
        // stack[frame]. Around frame this gives the caller's last value at frame - 2, the return
        // address at frame - 1 and the caller's frame at frame.
        top = frame;
        frame = static_cast<int32_t>(k + 1);
        pc = codeBase + entry;
        DISPATCH();
    }
    OP(opReturn)
    {
        // The smallest frame a call can set is the bottom plus 2: one push for the function puts k
        // at the bottom plus 1, and frame is k + 1. Anything lower means that no call is pending.
        // The write after this test matters when the callee pushed nothing, as the caller's frame
        // is then still in the register.
        if (frame < static_cast<int32_t>(intBottom) + 2) throw Bug("return outside a function");
        *sp = top;
        int32_t returnAddress = stack[frame - 1];
        int32_t callerFrame = stack[frame];
        // Restores the value that lay below the function's number, so call and return together pop
        // one integer. What the callee left on the integer stack is dropped, while its
        // floating-point values stay.
        top = stack[frame - 2];
        sp = stack + frame - 2;
        frame = callerFrame;
        pc = codeBase + returnAddress;
        DISPATCH();
    }
    OP(opAssert)
    if (popInt() == 0) FAIL("Assertion failure");
    NEXT(0);
    OP(nop)
    NEXT(0);

    // ---- Floating point: loads, stores, arithmetic, comparisons ---------------------

    OP(doublePush)
    if (floatMode()) {
        // The double is stored as two operand words, the low half first. For 1.0, whose bits are
        // 0x3FF0000000000000, the first word holds 0 and the second 0x3FF00000. The inner casts to
        // unsigned keep a set top bit from spreading into the other half.
        uint64_t bits = static_cast<uint32_t>(pc[0]) |
                        (static_cast<uint64_t>(static_cast<uint32_t>(pc[1])) << 32);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        *fp++ = value;
    }
    // Both words are passed over in either mode, as they are part of the code even when nothing is
    // pushed.
    NEXT(2);
    OP(doubleStore)
    if (floatMode()) {
        needFP(1);
        // Only the double is consumed. The cell number stays as the top in both modes, so a
        // following pop finds it.
        assignDouble(top, *--fp);
    }
    NEXT(0);
    FP_BINARY(doublePlus, x + y)
    FP_BINARY(doubleMinus, x - y)
    FP_BINARY(doubleMul, x * y)
    OP(doubleDiv)
    if (floatMode()) {
        needFP(2);
        double y = fp[-1];
        // The same test and message as in foldedDouble, so a division of two constants fails alike
        // when it is folded and when it is run.
        if (bytecode::isZeroDivisor(y)) FAIL("Division by zero");
        --fp;
        fp[-1] = fp[-1] / y;
    }
    NEXT(0);
    FP_UNARY(doubleNeg, -x)
    OP(doubleLoad)
    {
        // The cell number is popped before the mode is asked, so the integer stack has the same
        // depth whether or not the value is loaded.
        int32_t v = popInt();
        if (floatMode()) *fp++ = readDouble(v);
        NEXT(0);
    }
    // Pushes whatever the mode was and then switches it on for the rest of the execution.
    // Operations before it may have been skipped while those after it run, which is the case the
    // operand count in needFP is there for.
    OP(int2Double)
    *fp++ = static_cast<double>(popInt());
    mode = 1;
    NEXT(0);
    OP(doubleRet)
    // Without a state the value stays on the stack, where the compiler
    // reads floating-point results of constant expressions.
    if (state != nullptr) {
        // With a state the result leaves the stack for the state's register, so a caller does not
        // need fpTopAtHalt to find it.
        needFP(1);
        state->resultRegister = *--fp;
    }
    mode = 1;
    NEXT(0);
    OP(rational2Double)
    {
        // Both integers are popped in either mode, the divisor first. A zero divisor is an error
        // only while the mode is on, since otherwise no division takes place.
        int32_t b = popInt();
        int32_t a = popInt();
        if (floatMode()) {
            if (b == 0) FAIL("Division by zero");
            *fp++ = static_cast<double>(a) / static_cast<double>(b);
        }
        NEXT(0);
    }
    FP_UNARY(doubleFAbs, std::fabs(x))
    FP_BINARY(doubleFMod, std::fmod(x, y))
    OP(doubleFMA)
    if (floatMode()) {
        needFP(3);
        // The operands come off in reverse: for x, y and z pushed in this order, the result is x *
        // y + z, rounded once, in the place of x.
        double z = *--fp;
        double y = *--fp;
        fp[-1] = std::fma(fp[-1], y, z);
    }
    NEXT(0);
    FP_BINARY(doubleFMax, std::fmax(x, y))
    FP_BINARY(doubleFMin, std::fmin(x, y))
    FP_BINARY(doubleFDim, std::fdim(x, y))
    FP_COMPARE(doubleEQ, x == y)
    FP_COMPARE(doubleLT, x < y)
    FP_COMPARE(doubleLE, x <= y)
    FP_BINARY(doubleMin, x > y ? y : x)
    FP_BINARY(doubleMax, y > x ? y : x)
    OP(doubleLoadN)
    {
        int32_t n = OPERAND(0);
        int32_t v = popInt();
        if (floatMode()) {
            // Pushes the cells in ascending order, so the last one is on top. This is the order in
            // which doubleStoreN takes them back.
            for (int32_t i = 0; i < n; ++i) *fp++ = readDouble(v + i);
        }
        NEXT(1);
    }
    OP(doubleStoreN)
    {
        int32_t n = OPERAND(0);
        if (floatMode() && n > 0) {
            needFP(n);
            // The first of the n values, for the cell top + 0. The cell number itself stays on the
            // integer stack in both modes.
            double* values = fp - n;
            for (int32_t i = 0; i < n; ++i) assignDouble(top + i, values[i]);
            fp = values;
        }
        NEXT(1);
    }
    OP(doubleAssignN)
    {
        int32_t n = OPERAND(0);
        int32_t s = popInt();
        if (floatMode()) {
            for (int32_t i = 0; i < n; ++i) assignDouble(top + i, readDouble(s + i));
        }
        NEXT(1);
    }

    // ---- Floating point: mathematics -------------------------------------------

    FP_UNARY(doubleExp, std::exp(x))
    FP_UNARY(doubleExp2, std::exp2(x))
    FP_UNARY(doubleExpM1, std::expm1(x))
    FP_UNARY_CHECKED(doubleLn, x <= 0, "Ln of non-positive number", std::log(x))
    FP_UNARY_CHECKED(doubleLog, x <= 0, "Log of non-positive number", std::log10(x))
    FP_UNARY_CHECKED(doubleLog10, x <= 0, "Log10 of non-positive number", std::log10(x))
    FP_UNARY_CHECKED(doubleLog2, x <= 0, "Log2 of non-positive number", std::log2(x))
    FP_UNARY_CHECKED(doubleLog1P, x <= -1, "Log1p of smaller than -1 number", std::log1p(x))
    OP(doublePow)
    if (floatMode()) {
        needFP(2);
        double y = fp[-1];
        double x = fp[-2];
        // Tested with both operands still in place, by the same function that foldedDouble uses
        // for constants. A power with a constant exponent of 1, 0.5 or a whole number does not get
        // here, as foldThree rewrites it.
        if (bytecode::isBadPow(x, y)) FAIL("Bad values for pow");
        --fp;
        fp[-1] = std::pow(x, y);
    }
    NEXT(0);
    OP(doublePowInt)
    {
        int32_t n = popInt();
        if (floatMode()) {
            needFP(1);
            double result = 1.0, base = fp[-1];
            // The size of the exponent is taken in unsigned arithmetic, because the smallest
            // negative int has no positive counterpart: -2147483648 becomes 2147483648.
            uint32_t e = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
            // Squares the base once for each bit of e and multiplies in the squares whose bit is
            // set. For 5, binary 101, the result takes the base and then its fourth power. An
            // exponent of 0 skips the loop and gives 1 for any base.
            while (e != 0) {
                if (e & 1) result *= base;
                e >>= 1;
                if (e != 0) base *= base;
            }
            // A negative exponent is the reciprocal of the positive power: 2 to the -3 is 1 / 8 =
            // 0.125. A base of 0 gives an infinity here and no error.
            fp[-1] = n < 0 ? 1.0 / result : result;
        }
        NEXT(0);
    }
    // foldThree turns powers with the exponents 0.5 and 0.3333333333333333 into these two.
    // std::cbrt would accept a negative number, but the check refuses it, so the rewritten power
    // does not return a negative root.
    FP_UNARY_CHECKED(doubleSqrt, x < 0, "Sqrt of negative number", std::sqrt(x))
    FP_UNARY_CHECKED(doubleCbrt, x < 0, "Cbrt of negative number", std::cbrt(x))
    FP_BINARY(doubleHypot, std::hypot(x, y))
    FP_UNARY(doubleSin, std::sin(x))
    FP_UNARY(doubleCos, std::cos(x))
    FP_UNARY(doubleTan, std::tan(x))
    FP_UNARY_CHECKED(doubleASin, x < -1 || x > 1, "ASin of number outside [-1,1]", std::asin(x))
    FP_UNARY_CHECKED(doubleACos, x < -1 || x > 1, "ACos of number outside [-1,1]", std::acos(x))
    FP_UNARY(doubleATan, std::atan(x))
    FP_BINARY(doubleATan2, std::atan2(x, y))
    FP_UNARY(doubleSinH, std::sinh(x))
    FP_UNARY(doubleCosH, std::cosh(x))
    FP_UNARY(doubleTanH, std::tanh(x))
    FP_UNARY(doubleASinH, std::asinh(x))
    FP_UNARY_CHECKED(doubleACosH, x < 1, "ACosH of number less than 1", std::acosh(x))
    FP_UNARY_CHECKED(doubleATanH, x < -1 || x > 1, "ATanH of number outside [-1,1]", std::atanh(x))
    FP_UNARY_CHECKED(doubleErf, std::fpclassify(x) == FP_SUBNORMAL, "Erf of a subnormal number",
                     std::erf(x))
    FP_UNARY(doubleErfc, std::erfc(x))
    FP_UNARY(doubleTGamma, std::tgamma(x))
    FP_UNARY(doubleLGamma, std::lgamma(x))
    FP_UNARY(doubleCeil, std::ceil(x))
    FP_UNARY(doubleFloor, std::floor(x))
    FP_UNARY(doubleTrunc, std::trunc(x))
    FP_UNARY(doubleRound, std::round(x))
    FP_TO_INT(double2Int, bytecode::doubleToInt(x))
    OP(doubleLDExp)
    {
        // The exponent comes from the integer stack and is popped in both modes, so skipping the
        // scaling leaves that stack balanced.
        int32_t e = popInt();
        if (floatMode()) {
            needFP(1);
            fp[-1] = std::ldexp(fp[-1], e);
        }
        NEXT(0);
    }
    // In doubleClassify below the order of the tests matters: zero is not a normal number either,
    // so it is recognised before the test that gives 3, which then stands for subnormal numbers
    // alone. Zeros of both signs give 2.
    FP_TO_INT(doubleILogB, std::ilogb(x))
    FP_UNARY(doubleLogB, std::logb(x))
    FP_BINARY(doubleNextAfter, std::nextafter(x, y))
    FP_BINARY(doubleCopySign, std::copysign(x, y))
    FP_TO_INT(doubleClassify, std::isnan(x)       ? 0
                              : std::isinf(x)     ? 1
                              : x == 0            ? 2
                              : !std::isnormal(x) ? 3
                                                  : 4)
    FP_TO_INT(doubleIsFinite, std::isfinite(x) ? 1 : 0)
    FP_TO_INT(doubleIsInf, std::isinf(x) ? 1 : 0)
    FP_TO_INT(doubleIsNaN, std::isnan(x) ? 1 : 0)
    FP_TO_INT(doubleIsNormal, std::isnormal(x) ? 1 : 0)
    FP_TO_INT(doubleSignBit, std::signbit(x) ? 1 : 0)
    FP_COMPARE(doubleIsUnordered, std::isnan(x) || std::isnan(y))

    // ---- Random draws ---------------------------------------------------------------

    OP(doubleRandom)
    if (floatMode()) {
        needFP(1);
        double m = fp[-1];
        // The argument is captured by value. A lambda that captured fp by reference would give
        // that register an address and could force it into memory.
        fp[-1] = sample([this, m] { return random.uniform(m); }, pc - 1);
    }
    NEXT(0);
    OP(doubleRandomPoisson)
    if (floatMode()) {
        needFP(1);
        double lambda = fp[-1];
        fp[-1] = sample([this, lambda] { return random.poisson(lambda); }, pc - 1);
    }
    NEXT(0);
// The draw is made before fp is lowered, from the operands in the order they were pushed. Its
// result then takes the place of the first one.
#define RANDOM_BINARY(name, sampler)                                                               \
    OP(name)                                                                                       \
    if (floatMode()) {                                                                             \
        needFP(2);                                                                                 \
        double y = fp[-1];                                                                         \
        double x = fp[-2];                                                                         \
        double r = sample([this, x, y] { return random.sampler(x, y); }, pc - 1);                  \
        --fp;                                                                                      \
        fp[-1] = r;                                                                                \
    }                                                                                              \
    NEXT(0);
    RANDOM_BINARY(doubleRandomArcsine, arcsine)
    RANDOM_BINARY(doubleRandomBeta, beta)
    RANDOM_BINARY(doubleRandomGamma, gamma)
    RANDOM_BINARY(doubleRandomNormal, normal)
    RANDOM_BINARY(doubleRandomWeibull, weibull)
#undef RANDOM_BINARY
    OP(doubleRandomTri)
    if (floatMode()) {
        needFP(3);
        // From the top down the stack holds b, c and a. The call passes a, c, b, which is again
        // the order in which they were pushed.
        double b = fp[-1], c = fp[-2], a = fp[-3];
        double r = sample([this, a, b, c] { return random.triangular(a, c, b); }, pc - 1);
        fp -= 2;
        fp[-1] = r;
    }
    NEXT(0);

    // ---- Dynamic processes ------------------------------------------------------------

    OP(opSpawn)
    {
        // A state that is not concrete is accepted when its system, or the program's if it names
        // none, is in concrete mode. Without a state this test is skipped.
        if (state != nullptr && state->getConcreteState() == nullptr &&
            !inConcreteMode(state->getSystem() ? state->getSystem() : system)) {
            FAIL("Spawn is supported only in SMC");
        }
        if (compiler == nullptr) throw Bug("Spawn without a compiler");
        // Saved as an index, because the spawn may emit code and move the buffer. The opcode has
        // no operands, so this is the next instruction.
        int32_t resume = static_cast<int32_t>(pc - codeBase);
        int32_t tmpl = top;
        size_t k = static_cast<size_t>(sp - stack);
        int32_t n = compiler->parameterCount(tmpl);
        // k - intBottom counts the values this execution has pushed, the template number included,
        // so the n arguments and the template must fit in it. The test keeps below from falling
        // under the bottom.
        if (n < 0 || static_cast<size_t>(n) + 1 > k - intBottom)
            throw Bug("Spawn without its arguments");
        // [.., a1 .. an, t]: a1 is at k - n, an at k - 1; what lay below the
        // arguments becomes the top. Nested executions start above it.
        size_t below = k - n - 1;
        size_t fpDepth = static_cast<size_t>(fp - fpStackBase);
        // With a bottom of 0 and two arguments, k is 3: slot 0 holds the filler and slots 1 and 2
        // the arguments. Nested executions start at below + 1, which is slot 1, over the arguments
        // themselves; spawnInstance has copied them by then.
        int32_t result =
            spawnInstance(state, tmpl, stack + (k - n), n, positionOf(pc - 1), below + 1, fpDepth);
        // Needed before the next use of a register, as the code, the stacks and the cell table may
        // have been replaced during the spawn.
        RELOAD(resume, below, fpDepth);
        // Takes the value from below the arguments back into the register; the push then sets the
        // result on it. Arguments and template have become a single integer.
        top = *sp;
        pushInt(result);
        DISPATCH();
    }
    OP(opExit)
    {
        ConcreteState* concrete = state ? state->getConcreteState() : nullptr;
        if (concrete == nullptr) FAIL("Exit is supported only in SMC");
        exitProcess(concrete, top);
        // The exit may have resized the state's values, so the next read of a state variable asks
        // for the pointer again.
        stateInts = nullptr;
        // The operand is replaced by 0, so the instruction still leaves one integer for the code
        // that follows.
        top = 0;
        NEXT(0);
    }
    OP(opNumOf)
    {
        ConcreteState* concrete = state ? state->getConcreteState() : nullptr;
        if (concrete == nullptr) FAIL("NumOf is supported only in SMC");
        top = liveInstanceCount(concrete, top);
        NEXT(0);
    }
    OP(opDynamicEval)
    {
        ConcreteState* concrete = state ? state->getConcreteState() : nullptr;
        if (concrete == nullptr) FAIL("Dynamic processes are supported only in SMC");
        // The process is on top and the expression's number below it. The number moves into the
        // register and is replaced by the value further down.
        int32_t p = popInt();
        int32_t resume = static_cast<int32_t>(pc - codeBase);
        size_t depth = static_cast<size_t>(sp - stack);
        size_t fpDepth = static_cast<size_t>(fp - fpStackBase);
        // The expression may run code of this program: nested, above this
        // execution's stacks.
        *sp = top;
        // The nested execution begins one slot above the saved top, at depth + 1, so it does not
        // overwrite values of this one. Its floating-point values start at the current depth.
        int32_t value = evaluateNested(p, top, state, depth + 1, fpDepth);
        RELOAD(resume, depth, fpDepth);
        top = value;
        DISPATCH();
    }
    OP(opDynProcessIndex)
    {
        ConcreteState* concrete = state ? state->getConcreteState() : nullptr;
        if (concrete == nullptr) FAIL("Dynamic processes are supported only in SMC");
        // The template number is on top and the position among its live instances below it; the
        // instance found replaces both.
        int32_t t = popInt();
        top = liveInstance(concrete, t, top);
        NEXT(0);
    }

#undef FAIL
#undef RELOAD
#undef INLINE
#undef FP_COMPARE
#undef FP_TO_INT
#undef FP_UNARY_CHECKED
#undef FP_UNARY
#undef FP_BINARY
#undef INT_BINARY
#undef OPERAND
#undef LINE_OPERAND
#undef SELECT_OP
#undef OP
#undef NEXT
#undef DISPATCH
}
