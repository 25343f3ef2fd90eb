#pragma once

#include <climits>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/object.h"
#include "base/random.h"
#include "compiler/opcode.h"
#include "model/expression.h"
#include "model/id_set.h"
#include "modellib/nodekind.h"

class Expression;
class PublicState;
class System;
class Variable;

// The compiler's creation of dynamic-process instances, as the spawn
// instruction calls it. The compiler implements it; tests use a stand-in.
class ProcessSpawner {
public:
    virtual ~ProcessSpawner() = default;
    // Number of parameters of dynamic template `tmpl`: the values the spawn
    // takes from the stack below the template number.
    virtual int32_t parameterCount(int32_t tmpl) = 0;
    // Creates an instance of dynamic template `tmpl` with the argument values
    // in the order they were pushed. May emit code into the running program
    // and run nested executions of it. The result is left on the stack
    // (compiled code discards it).
    virtual int32_t spawnDynamicProcess(int32_t tmpl, const std::vector<int32_t>& arguments,
                                        PublicState* state, VORN::srcspan_t position) = 0;
};

// The cells that code names by number: cell v is entry v of the static
// variables, or entry v - (number of static variables) of the variables of
// dynamic processes. Both vectors belong to the executable model and are read
// afresh at the start of every execution, so they may grow between runs.
struct CellTable {
    const std::vector<base::ref<Variable>>* statics = nullptr;
    const std::vector<base::ref<Variable>>* dynamics = nullptr;
};

// The bytecode of one compiled model and its interpreter. Every guard,
// invariant, update, function and initialiser of the model is a stretch of
// this one program, run from its start address until `halt`.
//
// An instruction is one opcode word holding the interpreter's dispatch
// handle (direct threading), followed by its operand words, each a signed
// 32-bit value sign-extended to 64 bits.
class Program : public base::Object {
public:
    using Word = int64_t;
    using Position = VORN::srcspan_t;
    static constexpr Position noPosition{0, INT32_MAX};

    explicit Program(System* system);
    // A program over a bare cell table with no executable model behind it:
    // the dynamic-process operations then find no templates or processes.
    explicit Program(const CellTable& cells);
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    System* getSystem() const noexcept { return system; }
    void setCompiler(ProcessSpawner* spawner) noexcept { compiler = spawner; }

    // ---- Emission ----------------------------------------------------------

    // Appends one instruction with as many of the operands as the opcode
    // takes, grows the stacks for it and, unless the optimiser is switched
    // off, folds the instructions of the window. A folding error leaves the
    // code as emitted.
    void emit(Position position, Opcode op, int32_t a = 0, int32_t b = 0, int32_t c = 0);
    // Emits `doublePush` of value (low half of the bit pattern first).
    void emitDouble(Position position, double value);
    // Closes the window and returns the code length: an address that code
    // refers to, so that nothing folds across it.
    int32_t getAddress();
    // Pushes the window, closes it and returns the code length.
    int32_t save();
    // Truncates the code to address and pops the most recently saved window.
    void restore(int32_t address);
    // Cuts code and positions to address; drops window entries at or above it.
    void truncate(int32_t address);
    // Makes room for code of the given total length, so that growing to it
    // allocates once: a select range emits the same code once per value.
    void reserveCode(size_t words) { code.reserve(words); }
    // Likewise for the runs of positions (see positionRuns).
    void reservePositionRuns(size_t runs)
    {
        runStarts.reserve(runs);
        runPositions.reserve(runs);
    }
    // The number of runs of code words that share a source position.
    size_t positionRuns() const noexcept { return runStarts.size(); }
    // Closes the window, emits n `nop` and returns the address of the first.
    int32_t reserve(Position position, int32_t n);
    // Code emitted in alternatives, of which no execution runs more than
    // one: the copies of a select range each run on their own, so the
    // stacks need room for the pushes of the largest alternative, not for
    // the pushes of them all. An alternative starts with nextAlternative,
    // which must come between executions' code (no expression or function
    // half emitted); beginAlternatives and endAlternatives may come
    // anywhere. Code outside the alternatives counts in full, on top of
    // them.
    void beginAlternatives() noexcept { settleAlternatives(); }
    void nextAlternative() noexcept
    {
        intPushesRun = 0;
        fpPushesRun = 0;
    }
    void endAlternatives() noexcept { settleAlternatives(); }
    void setOperand(int32_t address, int32_t value);
    void setOpcode(int32_t address, Opcode op);
    // The opcode of the opcode word at address.
    Opcode getOpcode(int32_t address) const;
    Word& operandAt(int32_t address) { return code[address]; }
    Word wordAt(int32_t address) const { return code[address]; }
    // ---- Code shared by the copies of a select range ----------------------
    //
    // The copies share one code when theirs differs only in operands that
    // follow the copy's value along a line; the instructions holding such
    // operands then take their select form (see Opcode::selectPush), which
    // computes each operand from the value the execution is given. The code
    // never changes after that.

    // The select form of op; op itself when it has none.
    static Opcode selectForm(Opcode op) noexcept;
    // The plain form of a select form; any other opcode is its own.
    static Opcode plainForm(Opcode op) noexcept;
    static bool isSelectForm(Opcode op) noexcept { return plainForm(op) != op; }
    // A line in one operand word: the factor in the upper half, the
    // constant in the lower.
    static Word packLine(const ValueLine& line) noexcept
    {
        return static_cast<Word>((static_cast<uint64_t>(static_cast<uint32_t>(line.times)) << 32) |
                                 static_cast<uint32_t>(line.plus));
    }
    static ValueLine unpackLine(Word word) noexcept
    {
        ValueLine line;
        line.times = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(word) >> 32));
        line.plus = static_cast<int32_t>(static_cast<uint32_t>(word));
        return line;
    }
    // The instruction at address as an execution given the select value
    // runs it: its plain opcode, its operand words (an operand of a select
    // form at the value) and its length in words. Bug where no opcode is.
    struct Instruction {
        Opcode op = Opcode::nop;
        int32_t length = 1;
        Word operands[3] = {};
    };
    Instruction instructionAt(int32_t address, int32_t selectValue) const;
    // Rewrites the plain instruction at address into its select form, whose
    // operand k follows lines[k] (a factor 0 for an operand that stays).
    // Bug when the opcode has no select form.
    void makeSelectForm(int32_t address, const ValueLine* lines);

    // Whether the words at [from, from + length) and [at, at + length) have
    // the same positions, word for word.
    bool samePositions(int32_t from, int32_t at, int32_t length) const;
    int32_t size() const noexcept { return static_cast<int32_t>(code.size()); }
    Position getPosition(int32_t address) const { return unpackPosition(positionWord(address)); }
    // The open window: the instructions fold may still rewrite.
    std::vector<uint32_t> getWindow() const
    {
        return std::vector<uint32_t>(window.begin() + static_cast<std::ptrdiff_t>(windowFloor),
                                     window.end());
    }

    // Operand words of an opcode; Bug "Unsupported operation" outside 0..134.
    static int32_t operandCount(int32_t opcode);

    // The peephole pass over the window (see fold.cpp).
    void fold();

    // True when KELMIR_DISABLE_OPTIMISER was present at start-up.
    static bool optimiserDisabled() noexcept;

    // ---- Listing -----------------------------------------------------------

    void print(std::ostream& os) const;
    void printInstruction(std::ostream& os, int32_t address) const;

    // ---- Execution ---------------------------------------------------------

    // Runs plain code from start until `halt` on state (null: no state) and
    // returns the position in the integer stack where `halt` left the top.
    // Raises CannotEvaluateExpression for evaluation errors. Code shared by
    // the copies of a select range has no answer without a copy's value: a
    // select form met here is a Bug. Such code runs with a copy's value only
    // through SelectProgramExpression::evaluateAt.
    int32_t execute(PublicState* state, int32_t start) { return interpret(state, start, noValue); }

    const int32_t* getIntStack() const noexcept { return intStack.get(); }
    const double* getFPStack() const noexcept { return fpStack.get(); }
    // Number of floating-point values that the last `halt` left; -1 before.
    int32_t getFPTopAtHalt() const noexcept { return fpTopAtHalt; }
    // Where the running execution's stacks start: above a suspended one's
    // while a spawn runs nested executions, 0 otherwise.
    size_t getIntBase() const noexcept { return intBase; }
    size_t getFPBase() const noexcept { return fpBase; }
    size_t getIntCapacity() const noexcept { return intCapacity; }
    size_t getFPCapacity() const noexcept { return fpCapacity; }
    size_t getIntPushes() const noexcept { return intPushes; }
    size_t getFPPushes() const noexcept { return fpPushes; }
    RandomGenerator& getRandom() noexcept { return random; }

    // ---- Compiled expressions ---------------------------------------------

    // The run-time expression for the code at start: a shared constant, the
    // variable itself, or a ProgramExpression. The caller takes a reference.
    Expression* makeExpression(int32_t start, const IdRanges& reads, const IdRanges& writes);
    // Whether the code at start pushes one integer and halts, as the code of
    // a constant does; its value in value when it does.
    bool constantAt(int32_t start, int32_t& value) const;

    // A set equal to ids: one of those handed out last when one is, so that
    // the expressions of a select range, several per value, hold one set
    // each of a kind.
    IdSet shared(const IdRanges& ids);

    // The variable of cell v, or null when there is no such cell.
    Variable* getVariable(int32_t v) const noexcept;

    static Word packPosition(Position p) noexcept
    {
        return static_cast<Word>((static_cast<uint64_t>(static_cast<uint32_t>(p.end)) << 32) |
                                 static_cast<uint32_t>(p.start));
    }
    static Position unpackPosition(Word w) noexcept
    {
        return Position(
            static_cast<int32_t>(static_cast<uint32_t>(w)),
            static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(w) >> 32)));
    }
    // The double of a `doublePush` at address.
    double doubleAt(int32_t address) const noexcept;

private:
    // Only the code the copies of a select range share runs with a value:
    // it checks the value against the copies that joined it first.
    friend class ProgramExpression;
    // As execute, for the copy of a select range whose value is value: the
    // select forms in the code read their operands at it.
    int32_t executeAt(PublicState* state, int32_t start, int32_t value)
    {
        return interpret(state, start, value);
    }

    // The select value of a plain execution: none that an int32_t holds, so
    // a plain call passes its operand as cheaply as a copy's call does.
    static constexpr int64_t noValue = INT64_MIN;
    // The interpreter behind execute and executeAt: one function, since the
    // code words hold the addresses of its handlers. With start < 0 it hands
    // those addresses to the dispatch table instead.
    int32_t interpret(PublicState* state, int32_t start, int64_t selectValue);
    [[noreturn]] __attribute__((noinline, cold)) void
    selectFormWithoutValue(const Word* opcodeWord) const;
    void init();
    void buildOpcodeMap();
    // Empties the open window; the saved ones stay.
    void closeWindow();
    void countPushes(Opcode op, int32_t operand);
    // The packed position of the code word at address, and the positions
    // of the words from address on.
    Word positionWord(int32_t address) const noexcept;
    void setPositionFrom(int32_t address, Word position);
    void settleAlternatives() noexcept
    {
        intPushesBelow = intPushes;
        intPushesRun = 0;
        fpPushesBelow = fpPushes;
        fpPushesRun = 0;
    }
    void growIntStack(size_t needed);
    void growFPStack(size_t needed);
    // Creates a dynamic-process instance through the compiler, with nested
    // executions starting at the given stack positions. Kept out of execute:
    // its handlers leave their scope by computed jumps, which destroy nothing.
    int32_t spawnInstance(PublicState* state, int32_t tmpl, const int32_t* arguments, int32_t count,
                          Position position, size_t nestedIntBase, size_t nestedFPBase);
    // The interpreter's ways out of line: failures and the slower kinds of
    // variable access, with the opcode word of the running instruction.
    [[noreturn]] __attribute__((noinline, cold)) void failAt(const std::string& message,
                                                             const Word* opcodeWord) const;
    __attribute__((noinline)) Variable* dynamicCell(int32_t v) const;
    __attribute__((noinline)) int32_t readValue(Variable* variable, PublicState* state,
                                                const Word* opcodeWord) const;
    __attribute__((noinline)) double readFPValue(Variable* variable, PublicState* state,
                                                 const Word* opcodeWord) const;
    __attribute__((noinline)) void assignValue(Variable* variable, PublicState* state,
                                               int32_t value, const Word* opcodeWord) const;
    __attribute__((noinline)) void assignFPValue(Variable* variable, PublicState* state,
                                                 double value, const Word* opcodeWord) const;
    __attribute__((noinline)) void incrementValue(Variable* variable, PublicState* state,
                                                  int32_t delta, const Word* opcodeWord) const;
    template <class Sampler>
    double sample(Sampler sampler, const Word* opcodeWord) const;
    // Evaluates expression number `expression` of process `process`; code it
    // runs starts at the given stack positions.
    int32_t evaluateNested(int32_t process, int32_t expression, PublicState* state,
                           size_t nestedIntBase, size_t nestedFPBase);
    // Makes room above a nested execution's base (see execute).
    void ensureRoom(size_t intBase, size_t fpBase);
    // The rule sets of fold, by the number of instructions they look at.
    enum class FoldStep { noMatch, stop, again };
    bool foldFour();
    FoldStep foldThree();
    FoldStep foldTwo();
    FoldStep foldOne();
    int32_t arg(int i, int k = 0) const;
    Opcode op(int i) const;
    Position posOf(int i) const;

    const void* dispatch[opcodeCount] = {};
    // Dispatch handles sorted, with their opcode: the reverse of dispatch.
    std::vector<std::pair<uintptr_t, int32_t>> opcodeMap;
    // The same reverse as a table indexed by the handle's distance from the
    // lowest, one byte an entry (noOpcode where no handle lies): the
    // handles are addresses inside execute, so the table is small, and the
    // compiler reads the opcodes of every copy of a select range back.
    // Shared by every program, as the handles are; empty (the sorted pairs
    // answer) should they lie too far apart.
    static constexpr uint8_t noOpcode = 255;
    static_assert(opcodeCount < noOpcode);
    uintptr_t lowestHandle = 0;
    const std::vector<uint8_t>* opcodeTable = nullptr;
    // Not counted: the System owns the compiled expressions that own this
    // program, so a counted link back would keep every compiled model alive
    // for ever. Whoever holds a compiled expression holds its System too.
    System* system = nullptr;
    CellTable cells;
    std::vector<Word> code;
    // The source positions of the code, in runs: a run starts at the
    // address in runStarts (ascending, the first at 0) and its words have
    // the position beside it. The words of an instruction share one
    // position, and so mostly do the instructions of one expression, while
    // a position word beside each code word doubled the code's memory.
    // Positions are read only to report errors and by the folding rules.
    // A run keeps the number of its position in positions: the code has few
    // positions (those of the model's text), each of them in many runs.
    std::vector<uint32_t> runStarts;
    std::vector<uint32_t> runPositions;
    std::vector<Word> positions;
    std::unordered_map<Word, uint32_t> positionNumbers;
    uint32_t positionNumber(Word position);
    std::unique_ptr<int32_t[]> intStack;
    std::unique_ptr<double[]> fpStack;
    int32_t fpTopAtHalt = -1;
    size_t intCapacity = 1024;
    size_t fpCapacity = 512;
    // The room an execution may need above its base: never less than it
    // was, and at least the pushes emitted since the current alternative
    // started (the run) on top of those before the alternatives began.
    size_t intPushes = 1;
    size_t fpPushes = 1;
    size_t intPushesBelow = 0;
    size_t intPushesRun = 1;
    size_t fpPushesBelow = 0;
    size_t fpPushesRun = 1;
    // The addresses of the instructions that fold may still rewrite, from
    // windowFloor on; the entries below belong to the windows that save
    // pushed, whose floors savedFloors keeps.
    std::vector<uint32_t> window;
    size_t windowFloor = 0;
    std::vector<size_t> savedFloors;
    RandomGenerator random;
    ProcessSpawner* compiler = nullptr;
    // Where a nested execution (started while a spawn suspends another) puts
    // the bottom of its stacks: above everything the suspended one holds.
    size_t intBase = 0;
    size_t fpBase = 0;
    // The sets shared handed out last.
    std::vector<IdSet> recentSets;
    size_t nextRecentSet = 0;
};
