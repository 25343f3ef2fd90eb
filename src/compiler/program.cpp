/*
 * Holds a program as a flat list of words for a stack machine: each instruction is a dispatch
 * handle followed by its operand words. Emission appends the words, extends the runs that map
 * addresses to source positions, raises the stack capacities where needed and then hands the open
 * window of recent instructions to the folding step. Reading goes the other way, from handle to
 * opcode through a table or a sorted list, and steps by the operand count. Temporary code is
 * bracketed by save and restore, which nest, and the select forms replace constant operands by
 * packed lines without changing an instruction's length.
 */
#include "compiler/program.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <utility>

#include "base/exceptions.h"

namespace {

// Read once during static initialisation, before main and before anything
// can emit: the presence of the variable counts, whatever its value.
const bool disableOptimiser = std::getenv("KELMIR_DISABLE_OPTIMISER") != nullptr;

// Indexed by opcode number. Everything that walks the code steps by one plus this count, so a
// wrong entry would make it read an operand as a handle: push takes two words, cexpri four.
constexpr uint8_t operandCounts[opcodeCount] = {
    1, 0, 1, 1, 0, 0, 0, 0, 0, 0, // 0..9: push load loadN lid
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 10..19
    0, 0, 1, 2, 2, 1, 0, 1, 0, 0, // 20..29: storeN storeI storeIPop assignN compareN
    0, 0, 0, 0, 0, 1, 1, 0, 1, 1, // 30..39: clockLoadN clockStoreN clockCopyN cexpr
    3, 3, 1, 1, 0, 0, 0, 0, 2, 0, // 40..49: cexpri array jmp jmpz doublePush
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 50..59
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 60..69
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 70..79
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 80..89
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 90..99
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 100..109
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 110..119
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 120..129
    0, 1, 1, 1, 0,                // 130..134: doubleLoadN doubleStoreN doubleAssignN
    1, 1, 2, 2, 3,                // 135..139: the select forms of push lid storeI storeIPop cexpri
};

// In the same order as the operand counts, because mnemonic and the listing index it directly by
// opcode number.
const char* const mnemonics[opcodeCount] = {
    "push",
    "load",
    "loadN",
    "lid",
    "plus",
    "minus",
    "mult",
    "div",
    "mod",
    "band",
    "bor",
    "bxor",
    "blsh",
    "brsh",
    "and",
    "xor",
    "lt",
    "le",
    "eq",
    "min",
    "max",
    "store",
    "storeN",
    "storeI",
    "storeIPop",
    "assignN",
    "increment",
    "compareN",
    "uminus",
    "not",
    "copy",
    "pop",
    "swap",
    "clockLoad",
    "clockStore",
    "clockLoadN",
    "clockStoreN",
    "clockCopy",
    "clockCopyN",
    "cexpr",
    "cexpri",
    "array",
    "jmp",
    "jmpz",
    "halt",
    "call",
    "return",
    "assert",
    "doublePush",
    "doubleStore",
    "doublePlus",
    "doubleMinus",
    "doubleMul",
    "doubleDiv",
    "doubleNeg",
    "doubleLoad",
    "int2Double",
    "doubleRet",
    "rational2Double",
    "abs",
    "doubleFAbs",
    "doubleFMod",
    "doubleFMA",
    "doubleFMax",
    "doubleFMin",
    "doubleFDim",
    "doubleExp",
    "doubleExp2",
    "doubleExpM1",
    "doubleLn",
    "doubleLog",
    "doubleLog10",
    "doubleLog2",
    "doubleLog1P",
    "doublePow",
    "doublePowInt",
    "doubleSqrt",
    "doubleCbrt",
    "doubleHypot",
    "doubleSin",
    "doubleCos",
    "doubleTan",
    "doubleASin",
    "doubleACos",
    "doubleATan",
    "doubleATan2",
    "doubleSinH",
    "doubleCosH",
    "doubleTanH",
    "doubleASinH",
    "doubleACosH",
    "doubleATanH",
    "doubleErf",
    "doubleErfc",
    "doubleTGamma",
    "doubleLGamma",
    "doubleCeil",
    "doubleFloor",
    "doubleTrunc",
    "doubleRound",
    "double2Int",
    "doubleLDExp",
    "doubleILogB",
    "doubleLogB",
    "doubleNextAfter",
    "doubleCopySign",
    "doubleClassify",
    "doubleIsFinite",
    "doubleIsInf",
    "doubleIsNaN",
    "doubleIsNormal",
    "doubleSignBit",
    "doubleIsUnordered",
    "doubleRandom",
    "doubleRandomArcsine",
    "doubleRandomBeta",
    "doubleRandomGamma",
    "doubleRandomNormal",
    "doubleRandomPoisson",
    "doubleRandomWeibull",
    "doubleRandomTri",
    "opSpawn",
    "opExit",
    "opNumOf",
    "opDynamicEval",
    "opDynProcessIndex",
    "doubleEQ",
    "doubleLT",
    "doubleLE",
    "doubleMin",
    "doubleMax",
    "doubleLoadN",
    "doubleStoreN",
    "doubleAssignN",
    "nop",
    "selectPush",
    "selectLid",
    "selectStoreI",
    "selectStoreIPop",
    "selectCexpri",
};

// Capacities count elements, not bytes; countPushes enlarges the stacks once the emitted code may
// need more.
constexpr size_t initialIntCapacity = 1024;
constexpr size_t initialFPCapacity = 512;
// Also the yardstick in restore, where room is given back only above four times this, 16000 words.
constexpr size_t reservedCodeWords = 4000;

} // namespace

// Gives null for a number outside the opcodes, so the result must be tested before it is printed.
const char* mnemonic(int32_t op) noexcept
{
    return op >= 0 && op < opcodeCount ? mnemonics[op] : nullptr;
}

bool Program::optimiserDisabled() noexcept { return disableOptimiser; }

Program::Program(const CellTable& cells) : cells(cells) { init(); }

// The handles must be known before the first emit, which copies them into the code.
void Program::init()
{
    intStack = std::make_unique<int32_t[]>(initialIntCapacity);
    fpStack = std::make_unique<double[]>(initialFPCapacity);
    intCapacity = initialIntCapacity;
    fpCapacity = initialFPCapacity;
    // Asks the interpreter for its dispatch handles.
    interpret(nullptr, -1, noValue);
    code.reserve(reservedCodeWords);
}

Program::~Program() = default;

// Inverts the dispatch table so that getOpcode can turn a handle back into its opcode. The list
// sorted by handle serves a binary search; when the handles lie close together, a byte table
// indexed by distance from the lowest handle replaces the search.
void Program::buildOpcodeMap()
{
    opcodeMap.clear();
    opcodeMap.reserve(opcodeCount);
    for (int32_t op = 0; op < opcodeCount; ++op) {
        opcodeMap.emplace_back(reinterpret_cast<uintptr_t>(dispatch[op]), op);
    }
    std::sort(opcodeMap.begin(), opcodeMap.end());
    for (size_t i = 1; i < opcodeMap.size(); ++i) {
        // Two opcodes sharing a handle could not be told apart in the code.
        if (opcodeMap[i].first == opcodeMap[i - 1].first) {
            throw Bug("Dispatch handles of two opcodes coincide");
        }
    }
    // Built once, by the first program to get here, and shared by the later ones; this relies on
    // the handles being the same for every program in the process.
    static const std::vector<uint8_t> table = [this] {
        constexpr uintptr_t widest = uintptr_t{1} << 22;
        std::vector<uint8_t> opcodes;
        const uintptr_t span = opcodeMap.back().first - opcodeMap.front().first;
        // One byte per address between the lowest and highest handle, so at most 4 MiB. A wider
        // span leaves the table empty and getOpcode falls back to the binary search.
        if (span >= widest) return opcodes;
        // Both ends are included: handles from 1000 to 1500 need 501 entries. Addresses between
        // handles keep noOpcode, which getOpcode refuses.
        opcodes.assign(span + 1, noOpcode);
        for (const auto& [handle, op] : opcodeMap)
            opcodes[handle - opcodeMap.front().first] = static_cast<uint8_t>(op);
        return opcodes;
    }();
    lowestHandle = opcodeMap.front().first;
    if (!table.empty()) opcodeTable = &table;
}

int32_t Program::operandCount(int32_t opcode)
{
    if (opcode < 0 || opcode >= opcodeCount) throw Bug("Unsupported operation");
    return operandCounts[opcode];
}

// Static and dynamic variables share one numbering, static ones first: with 10 statics, 12 means
// the dynamic variable at index 2. The number of a dynamic variable therefore shifts if a static
// one is added. A number outside both lists gives null.
Variable* Program::getVariable(int32_t v) const noexcept
{
    if (v < 0 || cells.statics == nullptr) return nullptr;
    size_t n = cells.statics->size();
    if (static_cast<size_t>(v) < n) return (*cells.statics)[v].get();
    if (cells.dynamics == nullptr || static_cast<size_t>(v) - n >= cells.dynamics->size()) {
        return nullptr;
    }
    return (*cells.dynamics)[v - n].get();
}

// ---- Emission --------------------------------------------------------------

void Program::countPushes(Opcode op, int32_t operand)
{
    // Only pushes are added here and no pops are taken off, so the tally errs towards too much
    // room. The operand matters only to the N forms, where it is the number of cells loaded; a
    // negative one counts as zero.
    size_t n = operand > 0 ? static_cast<size_t>(operand) : 0;
    size_t ints = 0;
    size_t doubles = 0;
    switch (op) {
    case Opcode::push:
    case Opcode::lid:
    case Opcode::copy:
    case Opcode::storeI:
    case Opcode::cexpri:
    case Opcode::call:
    case Opcode::selectPush:
    case Opcode::selectLid:
    case Opcode::selectStoreI:
    case Opcode::selectCexpri:
    // The operations that turn doubles into integers push onto the integer
    // stack too; counting them keeps long chains of them inside the stack.
    case Opcode::double2Int:
    case Opcode::doubleILogB:
    case Opcode::doubleClassify:
    case Opcode::doubleIsFinite:
    case Opcode::doubleIsInf:
    case Opcode::doubleIsNaN:
    case Opcode::doubleIsNormal:
    case Opcode::doubleSignBit:
    case Opcode::doubleIsUnordered:
    case Opcode::doubleEQ:
    case Opcode::doubleLT:
    case Opcode::doubleLE: ints = 1; break;
    case Opcode::loadN: ints = n; break;
    case Opcode::clockLoad:
    case Opcode::doublePush:
    case Opcode::doubleLoad:
    case Opcode::int2Double:
    case Opcode::rational2Double: doubles = 1; break;
    case Opcode::clockLoadN:
    case Opcode::doubleLoadN: doubles = n; break;
    default: break;
    }
    intPushesRun += ints;
    fpPushesRun += doubles;
    intPushes = std::max(intPushes, intPushesBelow + intPushesRun);
    fpPushes = std::max(fpPushes, fpPushesBelow + fpPushesRun);
    // Growing to twice the need keeps reallocations rare: a need of 1025 against 1024 gives 2050
    // elements. A need equal to the capacity still fits.
    if (intCapacity < intPushes) growIntStack(2 * intPushes);
    if (fpCapacity < fpPushes) growFPStack(2 * fpPushes);
}

// The whole old capacity is copied, so the new size must not be smaller. Pointers into the old
// stack dangle afterwards.
void Program::growIntStack(size_t needed)
{
    auto grown = std::make_unique<int32_t[]>(needed);
    std::memcpy(grown.get(), intStack.get(), intCapacity * sizeof(int32_t));
    intStack = std::move(grown);
    intCapacity = needed;
}

void Program::growFPStack(size_t needed)
{
    auto grown = std::make_unique<double[]>(needed);
    std::memcpy(grown.get(), fpStack.get(), fpCapacity * sizeof(double));
    fpStack = std::move(grown);
    fpCapacity = needed;
}

// A run reaches from its start to the next one. With starts 0, 5 and 9, address 7 finds 9 as the
// first later start, so the run before it, the one from 5, applies. An address before the first
// run has no position.
Program::Word Program::positionWord(int32_t address) const noexcept
{
    const auto after =
        std::upper_bound(runStarts.begin(), runStarts.end(), static_cast<uint32_t>(address));
    if (after == runStarts.begin()) return packPosition(noPosition);
    return positions[runPositions[static_cast<size_t>(after - runStarts.begin()) - 1]];
}

// Tells whether two stretches of code carry the same positions word for word. Both must lie inside
// the code, since the last run is taken to end at its size.
bool Program::samePositions(int32_t from, int32_t at, int32_t length) const
{
    // Run by run: the index of the run holding an address, and where the
    // next run starts.
    const auto runOf = [&](int32_t address) {
        const auto after =
            std::upper_bound(runStarts.begin(), runStarts.end(), static_cast<uint32_t>(address));
        return static_cast<size_t>(after - runStarts.begin());
    };
    // The index from runOf is one past the run holding the address, which makes it the index of
    // the following run; zero means no run holds the address.
    const auto nextStart = [&](size_t after) {
        return after < runStarts.size() ? static_cast<int32_t>(runStarts[after]) : size();
    };
    for (int32_t k = 0; k < length;) {
        const size_t a = runOf(from + k);
        const size_t b = runOf(at + k);
        const Word p = a == 0 ? packPosition(noPosition) : positions[runPositions[a - 1]];
        const Word q = b == 0 ? packPosition(noPosition) : positions[runPositions[b - 1]];
        if (p != q) return false;
        // Jumps to the nearer of the two run ends, since nothing changes before it: with 4 words
        // left in one run and 2 in the other, k advances by 2.
        k += std::min(nextStart(a) - (from + k), nextStart(b) - (at + k));
    }
    return true;
}

// Only at the end of the code: what lies at address and beyond is being
// (re)written.
void Program::setPositionFrom(int32_t address, Word position)
{
    const auto at = static_cast<uint32_t>(address);
    // Runs starting here or later describe words being replaced; keeping them would also break the
    // ascending order that the binary searches need.
    while (!runStarts.empty() && runStarts.back() >= at) {
        runStarts.pop_back();
        runPositions.pop_back();
    }
    // The same position as the preceding run simply extends it, so many instructions from one
    // expression cost a single entry.
    if (!runPositions.empty() && positions[runPositions.back()] == position) return;
    runStarts.push_back(at);
    runPositions.push_back(positionNumber(position));
}

uint32_t Program::positionNumber(Word position)
{
    // The size is taken before the position is appended, so the number is the index the position
    // is about to get. A position seen before keeps its number.
    const auto [at, added] = positionNumbers.try_emplace(position, positions.size());
    if (added) {
        if (positions.size() >= UINT32_MAX) throw Bug("Too many source positions");
        positions.push_back(position);
    }
    return at->second;
}

void Program::emit(Position position, Opcode op, int32_t a, int32_t b, int32_t c)
{
    int32_t count = operandCount(+op);
    // Recorded before the handle is appended, so the window holds the address where the
    // instruction starts.
    window.push_back(static_cast<uint32_t>(code.size()));
    setPositionFrom(size(), packPosition(position));
    code.push_back(static_cast<Word>(reinterpret_cast<uintptr_t>(dispatch[+op])));
    const int32_t operands[3] = {a, b, c};
    for (int32_t i = 0; i < count; ++i) code.push_back(operands[i]);
    countPushes(op, a);
    // Nothing emitted after a halt or return may be merged with what precedes it, so the window is
    // closed instead of folded.
    if (op == Opcode::halt || op == Opcode::opReturn) {
        closeWindow();
    } else if (!disableOptimiser) {
        fold();
    }
}

// Stores the exact bits in two operands, low half first, as doubleAt expects. For 1.0 the operands
// are 0 and 1072693248.
void Program::emitDouble(Position position, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    emit(position, Opcode::doublePush, static_cast<int32_t>(static_cast<uint32_t>(bits)),
         static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
}

double Program::doubleAt(int32_t address) const noexcept
{
    // The address is that of the instruction, not of its first operand. The low half goes through
    // an unsigned type because a negative word would otherwise spread its sign over the high half.
    uint64_t bits = static_cast<uint32_t>(code[address + 1]) |
                    (static_cast<uint64_t>(static_cast<uint32_t>(code[address + 2])) << 32);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// More than a getter: it closes the window, so that later folding does not reach back over an
// address handed out, for example as a jump target.
int32_t Program::getAddress()
{
    closeWindow();
    return size();
}

// The saved windows stay where they are, below the floor: a compile-time
// evaluation inside a long initialiser list would otherwise copy the whole
// open window of the list each time, which made loading quadratic.
int32_t Program::save()
{
    // With 7 entries in the window the floor becomes 7, and closing the window during the inner
    // evaluation leaves those 7 alone. Each save needs a restore with the address returned here.
    savedFloors.push_back(windowFloor);
    windowFloor = window.size();
    return size();
}

void Program::restore(int32_t address)
{
    truncate(address);
    if (savedFloors.empty()) throw Bug("Program::restore without a saved window");
    // The window is cut to the inner floor before the outer floor returns. The minimum covers a
    // truncation that went below the saved floor.
    closeWindow();
    windowFloor = std::min(savedFloors.back(), window.size());
    savedFloors.pop_back();
    // The initialiser of an array of millions of cells is compiled, run and
    // dropped here; the room its code took would otherwise stay with the
    // model. Only a room four times the code is given back, so that code
    // truncated and grown again does not move each time.
    const auto oversized = [](const auto& words) {
        return words.capacity() > 4 * reservedCodeWords && words.capacity() > 4 * words.size();
    };
    if (oversized(code)) code.shrink_to_fit();
    if (oversized(window)) window.shrink_to_fit();
}

void Program::truncate(int32_t address)
{
    // The address should be an instruction's start, or a partial instruction stays at the end; the
    // current size is allowed and drops nothing.
    if (address < 0 || address > size()) throw Bug("Truncation outside the code");
    code.resize(address);
    while (!runStarts.empty() && runStarts.back() >= static_cast<uint32_t>(address)) {
        runStarts.pop_back();
        runPositions.pop_back();
    }
    while (!window.empty() && window.back() >= static_cast<uint32_t>(address)) window.pop_back();
    // The floor must not exceed the window's size, or the resize in closeWindow would lengthen the
    // window with made-up zero addresses.
    windowFloor = std::min(windowFloor, window.size());
}

void Program::closeWindow() { window.resize(windowFloor); }

// Since nop has no operands, n instructions take exactly n words.
int32_t Program::reserve(Position position, int32_t n)
{
    closeWindow();
    int32_t start = size();
    for (int32_t i = 0; i < n; ++i) emit(position, Opcode::nop);
    return start;
}

// Takes the address of the operand word itself: the first operand of an instruction at 20 is at
// 21, while 20 would overwrite its handle.
void Program::setOperand(int32_t address, int32_t value) { code[address] = value; }

namespace {

// Both forms of a pair must have the same operand count, because one is rewritten into the other
// in place.
constexpr std::pair<Opcode, Opcode> selectForms[] = {
    {Opcode::push, Opcode::selectPush},     {Opcode::lid, Opcode::selectLid},
    {Opcode::storeI, Opcode::selectStoreI}, {Opcode::storeIPop, Opcode::selectStoreIPop},
    {Opcode::cexpri, Opcode::selectCexpri},
};

} // namespace

// An opcode without a select form comes back unchanged, which makeSelectForm uses as its test.
Opcode Program::selectForm(Opcode op) noexcept
{
    for (const auto& [plain, select] : selectForms)
        if (plain == op) return select;
    return op;
}

Opcode Program::plainForm(Opcode op) noexcept
{
    for (const auto& [plain, select] : selectForms)
        if (select == op) return plain;
    return op;
}

// Decodes either form into the plain one, so callers need not tell them apart. Operands of a
// select form are lines taken at selectValue; for a plain instruction that value has no effect.
Program::Instruction Program::instructionAt(int32_t address, int32_t selectValue) const
{
    Instruction instruction;
    const Opcode op = getOpcode(address);
    const int32_t count = operandCount(+op);
    instruction.op = plainForm(op);
    instruction.length = 1 + count;
    if (address + count >= size()) throw Bug("Instruction runs past the code");
    const bool select = instruction.op != op;
    for (int32_t k = 0; k < count; ++k) {
        const Word word = code[static_cast<size_t>(address + 1 + k)];
        instruction.operands[k] = select ? unpackLine(word).at(selectValue) : word;
    }
    return instruction;
}

// Needs one line per operand, so one for push and three for cexpri. The length stays the same, so
// addresses after it remain valid. The refusal comes before any word is written, and it also meets
// an instruction already in select form.
void Program::makeSelectForm(int32_t address, const ValueLine* lines)
{
    const Opcode op = getOpcode(address);
    const Opcode select = selectForm(op);
    if (select == op) throw Bug("No select form of the instruction");
    const int32_t count = operandCount(+op);
    for (int32_t k = 0; k < count; ++k)
        code[static_cast<size_t>(address + 1 + k)] = packLine(lines[k]);
    setOpcode(address, select);
}

// Leaves the operand words alone, so the new opcode must take as many operands as the old one.
void Program::setOpcode(int32_t address, Opcode op)
{
    code[address] = static_cast<Word>(reinterpret_cast<uintptr_t>(dispatch[+op]));
}

Opcode Program::getOpcode(int32_t address) const
{
    uintptr_t handle = static_cast<uintptr_t>(code[address]);
    if (opcodeTable != nullptr) {
        // The subtraction is unsigned: a handle below the lowest wraps to a huge value, so one
        // comparison refuses both ends.
        const uintptr_t at = handle - lowestHandle;
        if (at >= opcodeTable->size() || (*opcodeTable)[at] == noOpcode)
            throw Bug("Unsupported operation");
        return static_cast<Opcode>((*opcodeTable)[at]);
    }
    // Paired with the smallest integer, the key sorts before the entry with the same handle, so
    // the search lands on that entry and not after it.
    auto it = std::lower_bound(opcodeMap.begin(), opcodeMap.end(),
                               std::make_pair(handle, int32_t{INT32_MIN}));
    if (it == opcodeMap.end() || it->first != handle) throw Bug("Unsupported operation");
    return static_cast<Opcode>(it->second);
}

// ---- Listing ---------------------------------------------------------------

void Program::print(std::ostream& os) const
{
    for (int32_t address = 0; address < size();) {
        printInstruction(os, address);
        address += 1 + operandCount(+getOpcode(address));
    }
}

void Program::printInstruction(std::ostream& os, int32_t address) const
{
    int32_t op = +getOpcode(address);
    int32_t count = operandCount(op);
    auto operand = [&](int i) { return static_cast<int32_t>(code[address + 1 + i]); };

    std::ostringstream prefix;
    prefix << address << ": " << op << ' ';
    for (int32_t i = 0; i < count; ++i) prefix << code[address + 1 + i] << ' ';
    std::string text = prefix.str();
    os << text;
    // Aligns the text at column 24, with tabs of 8: a prefix of 10 characters gets (23 - 10) / 8 +
    // 1 = 2 tabs, to 16 and then 24. A longer prefix moves the text to a new line with three tabs.
    if (text.size() > 23) {
        os << "\n\t\t\t";
    } else {
        for (size_t tabs = (23 - text.size()) / 8 + 1; tabs > 0; --tabs) os << '\t';
    }

    std::ostringstream line;
    switch (static_cast<Opcode>(op)) {
    case Opcode::clockCopyN: line << "clockCopyN" << operand(0); break;
    case Opcode::call: line << "call "; break;
    case Opcode::doublePush: line << "doublePush " << doubleAt(address); break;
    case Opcode::selectPush:
    case Opcode::selectLid:
    case Opcode::selectStoreI:
    case Opcode::selectStoreIPop:
    case Opcode::selectCexpri:
        // Each operand as its line: "2*v+1".
        line << mnemonics[op];
        for (int32_t i = 0; i < count; ++i) {
            const ValueLine at = unpackLine(code[address + 1 + i]);
            // A negative constant brings its own minus sign, so 2 and -1 print as "2*v-1".
            line << ' ' << at.times << "*v" << (at.plus < 0 ? "" : "+") << at.plus;
        }
        break;
    default:
        line << mnemonics[op];
        for (int32_t i = 0; i < count; ++i) line << ' ' << operand(i);
        break;
    }
    os << line.str() << '\n';
}
