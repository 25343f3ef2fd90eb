// The program object: encoding, emission, the window, the code operations
// and the listing.

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "fixture.h"

using namespace testing_bc;

namespace {

// Checks how code words, source positions, the window of instructions open to folding, and the
// stack capacities change together as a program is emitted, cut back and rewritten. Each test gets
// a fresh program, so its addresses count from 0: an instruction takes one word for its opcode and
// one for each operand. Code enters through emit(), which may rewrite the instructions still in
// the window instead of appending; save(), restore() and truncate() then move the end of the code.
// Results are read back as raw words, as window addresses or as listing text.
class ProgramTest : public ::testing::Test {
protected:
    Cells cells;
    // Declared after cells because its initializer calls cells.table(); members are also destroyed
    // in reverse order, so the program's reference goes before the cells do.
    base::ref<Program> program{new Program(cells.table())};
};

TEST_F(ProgramTest, NewProgramIsEmptyWithInitialStacks)
{
    EXPECT_EQ(program->size(), 0);
    EXPECT_TRUE(program->getWindow().empty());
    EXPECT_EQ(program->getIntCapacity(), 1024u);
    EXPECT_EQ(program->getFPCapacity(), 512u);
    EXPECT_EQ(program->getFPTopAtHalt(), -1);
}

TEST_F(ProgramTest, EveryOpcodeRoundTripsThroughItsHandle)
{
    // One word is enough: setOpcode() overwrites it in place, so the loop tries every opcode
    // number without the code growing.
    program->reserve(Program::noPosition, 1);
    for (int32_t op = 0; op < opcodeCount; ++op) {
        program->setOpcode(0, static_cast<Opcode>(op));
        EXPECT_EQ(+program->getOpcode(0), op) << mnemonic(op);
    }
}

// A word that holds no handle, an operand read where an opcode was
// expected, is no opcode, even one that lies between two handles.
TEST_F(ProgramTest, AWordThatHoldsNoHandleIsNoOpcode)
{
    program->reserve(Program::noPosition, 1);
    // The listing numbers push 0 and halt 44, so this takes both ends of the opcode numbering and
    // one opcode between them.
    for (int32_t op : {+Opcode::push, +Opcode::halt, opcodeCount - 1}) {
        program->setOpcode(0, static_cast<Opcode>(op));
        // The handle must be read before the inner loop, which overwrites the same word through
        // operandAt(0). The next opcode's setOpcode() puts a valid handle back.
        const Program::Word handle = program->wordAt(0);
        for (Program::Word word : {handle + 1, handle - 1, Program::Word{0}, Program::Word{-1}}) {
            program->operandAt(0) = word;
            EXPECT_THROW(program->getOpcode(0), Bug) << mnemonic(op) << " " << word - handle;
        }
    }
}

TEST_F(ProgramTest, EncodingOfOperandsAndPositions)
{
    Program::Position position(17, 23);
    // Three operands make four words: the opcode at 0 and the operands at 1 to 3.
    program->emit(position, Opcode::cexpri, -1, 2, INT_MIN);
    ASSERT_EQ(program->size(), 4);
    EXPECT_EQ(program->operandAt(1), -1);
    // A word is wider than 32 bits, so a negative operand must be sign-extended: INT_MIN has to
    // read back as -2147483648, not as 2147483648.
    EXPECT_EQ(program->operandAt(3), int64_t{INT_MIN});
    for (int32_t at = 0; at < 4; ++at) EXPECT_EQ(program->getPosition(at), position);

    // The double takes words 4 to 6, the opcode and two halves. doubleAt() is given the opcode's
    // address, and word 6 is the last half.
    program->emitDouble(Program::noPosition, -2.5);
    EXPECT_EQ(program->doubleAt(4), -2.5);
    EXPECT_EQ(program->getPosition(6), Program::noPosition);
}

TEST_F(ProgramTest, OperandCounts)
{
    struct Case {
        Opcode op;
        int32_t count;
    } cases[] = {
        {Opcode::push, 1},       {Opcode::loadN, 1},     {Opcode::lid, 1},
        {Opcode::clockCopyN, 1}, {Opcode::jmpz, 1},      {Opcode::doubleAssignN, 1},
        {Opcode::storeI, 2},     {Opcode::storeIPop, 2}, {Opcode::doublePush, 2},
        {Opcode::cexpri, 3},     {Opcode::array, 3},     {Opcode::call, 0},
        {Opcode::halt, 0},       {Opcode::opSpawn, 0},   {Opcode::nop, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Program::operandCount(+c.op), c.count) << mnemonic(+c.op);
    // The first number past the opcodes, a negative one and a far one: each must throw instead of
    // reading outside the counts.
    for (int32_t bad : {opcodeCount, -1, 1000}) {
        try {
            Program::operandCount(bad);
            ADD_FAILURE() << bad;
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), "Unsupported operation");
        }
    }
}

TEST_F(ProgramTest, ReserveLeavesPlaceholders)
{
    // Five pushes of two words each put the first reserved word at address 10.
    for (int i = 0; i < 5; ++i) program->emit(Program::noPosition, Opcode::push, i);
    ASSERT_EQ(program->size(), 10);
    EXPECT_EQ(program->reserve(Program::noPosition, 3), 10);
    ASSERT_EQ(program->size(), 13);
    for (int32_t at = 10; at < 13; ++at) EXPECT_EQ(program->getOpcode(at), Opcode::nop);
    // The window was closed before them: it holds just the placeholders.
    EXPECT_EQ(program->getWindow(), (std::vector<uint32_t>{10, 11, 12}));
    // Placeholders are patched word by word. jmp takes one operand, so word 11 stops being a nop
    // and becomes the target 99, while word 12 stays a nop of its own.
    program->setOpcode(10, Opcode::jmp);
    program->setOperand(11, 99);
    EXPECT_EQ(listing(*program, 10), "jmp 99; nop");
}

TEST_F(ProgramTest, SaveAndRestoreBracketScratchCode)
{
    program->emit(Program::Position(1, 2), Opcode::lid, cellA);
    program->emit(Program::Position(3, 4), Opcode::push, 1);
    std::vector<uint32_t> window = program->getWindow();
    std::string before = listing(*program);

    // save() returns the address where scratch code begins, here 4 after two instructions of two
    // words. The caller must hand that same address to restore().
    int32_t scratch = program->save();
    EXPECT_EQ(scratch, 4);
    EXPECT_TRUE(program->getWindow().empty());
    emitAll(*program, {{Opcode::push, 8}, {Opcode::push, 9}, {Opcode::mult}, {Opcode::halt}},
            false);
    program->restore(scratch);

    EXPECT_EQ(listing(*program), before);
    EXPECT_EQ(program->getWindow(), window);
    EXPECT_EQ(program->getPosition(3), Program::Position(3, 4));
    // The window came back: the next emission folds with what preceded save.
    if (Program::optimiserDisabled()) return;
    // With both instructions back in the window, swap is not stored but exchanges them: lid 0;
    // push 1 becomes push 1; lid 0. With an empty window it would be appended as a third
    // instruction.
    program->emit(Program::noPosition, Opcode::swap);
    EXPECT_EQ(listing(*program), "push 1; lid 0");
}

TEST_F(ProgramTest, NestedSavesFoldNothingAcrossTheirStart)
{
    // The listings below expect folded code, so they hold only with the optimiser on.
    if (Program::optimiserDisabled()) return;
    const auto emit = [&](Opcode op, int32_t a = 0) { program->emit(Program::noPosition, op, a); };
    emit(Opcode::push, 3);
    const int32_t outer = program->save();
    // push 3; push 4; plus would fold into push 7 if the saved window
    // showed through.
    emit(Opcode::push, 4);
    // plus sees only push 4 in the window, not the push 3 before the save, so it is stored at
    // address 4.
    emit(Opcode::plus);
    EXPECT_EQ(listing(*program), "push 3; push 4; plus");
    EXPECT_EQ(program->getWindow(), (std::vector<uint32_t>{2, 4}));
    const int32_t inner = program->save();
    EXPECT_TRUE(program->getWindow().empty());
    emit(Opcode::push, 5);
    // halt empties the window, so the {2, 4} seen after the inner restore can only come from what
    // the inner save kept.
    emit(Opcode::halt);
    EXPECT_TRUE(program->getWindow().empty());
    program->restore(inner);
    EXPECT_EQ(program->getWindow(), (std::vector<uint32_t>{2, 4}));
    program->restore(outer);
    EXPECT_EQ(listing(*program), "push 3");
    EXPECT_EQ(program->getWindow(), (std::vector<uint32_t>{0}));
    emit(Opcode::push, 4);
    // Both restores have brought push 3 back into the window, so the same push 4; plus that stayed
    // apart above now folds: 3 + 4 gives push 7.
    emit(Opcode::plus);
    EXPECT_EQ(listing(*program), "push 7");
}

TEST_F(ProgramTest, TruncateDropsWindowEntriesFromTheAddressOn)
{
    emitAll(*program, {{Opcode::lid, cellA}, {Opcode::lid, cellB}, {Opcode::lid, cellC}}, false);
    EXPECT_EQ(program->getWindow(), (std::vector<uint32_t>{0, 2, 4}));
    // Address 3 lies inside the lid that starts at 2. Entries are judged by their start, so 2
    // stays although its operand is cut off, and 4 goes; truncate(2) then drops 2 as well.
    program->truncate(3);
    EXPECT_EQ(program->size(), 3);
    EXPECT_EQ(program->getWindow(), (std::vector<uint32_t>{0, 2}));
    program->truncate(2);
    EXPECT_EQ(program->getWindow(), (std::vector<uint32_t>{0}));
}

TEST_F(ProgramTest, HaltAndReturnCloseTheWindow)
{
    // Had the window stayed open, plus would fold push 3 and push 4 across the closing
    // instruction, and code after a halt or return would change the code before it.
    for (Opcode closing : {Opcode::halt, Opcode::opReturn}) {
        program->emit(Program::noPosition, Opcode::push, 3);
        program->emit(Program::noPosition, closing);
        EXPECT_TRUE(program->getWindow().empty());
        // The second pass appends to the code of the first, so the listing starts at this pass's
        // own push 4.
        int32_t at = program->size();
        program->emit(Program::noPosition, Opcode::push, 4);
        program->emit(Program::noPosition, Opcode::plus);
        EXPECT_EQ(listing(*program, at), "push 4; plus");
    }
}

TEST_F(ProgramTest, StacksGrowWithTheEmittedPushes)
{
    for (int i = 0; i < 1500; ++i) {
        program->getAddress();
        program->emit(Program::noPosition, Opcode::push, i);
    }
    // The count starts at 1, so 1500 pushes give 1501, past the initial capacity of 1024.
    EXPECT_EQ(program->getIntPushes(), 1501u);
    EXPECT_GE(program->getIntCapacity(), 1501u);
    // loadN counts as many pushes as its operand says: 1501 + 3000 = 4501. Growth then makes room
    // for twice the need, 9002.
    program->emit(Program::noPosition, Opcode::loadN, 3000);
    EXPECT_EQ(program->getIntPushes(), 4501u);
    EXPECT_EQ(program->getIntCapacity(), 9002u);

    for (int i = 0; i < 300; ++i) emitDouble(*program, i);
    // The floating-point stack is counted apart but by the same rule: 1 + 300 + 300 = 601 exceeds
    // 512, so the capacity becomes 1202.
    program->emit(Program::noPosition, Opcode::doubleLoadN, 300);
    EXPECT_EQ(program->getFPPushes(), 601u);
    EXPECT_EQ(program->getFPCapacity(), 1202u);

    // Truncation never gives the room back.
    program->truncate(0);
    EXPECT_EQ(program->getIntCapacity(), 9002u);
}

// Alternatives need room for the largest of them, not for them all; code
// before and after them counts in full, and an alternative begun while
// code is still being emitted keeps counting on top of that code.
TEST_F(ProgramTest, StacksMakeRoomForTheLargestAlternative)
{
    const auto pushes = [&](int ints, int doubles) {
        for (int i = 0; i < ints; ++i) program->emit(Program::noPosition, Opcode::push, i);
        for (int i = 0; i < doubles; ++i) emitDouble(*program, i);
        program->emit(Program::noPosition, Opcode::halt);
    };
    pushes(100, 10);
    program->beginAlternatives();
    // Each alternative also pushes a tenth as many doubles: 30, 200 and 5.
    for (int size : {300, 2000, 50}) {
        program->nextAlternative();
        pushes(size, size / 10);
    }
    program->endAlternatives();
    // 1 + 100 before the alternatives plus the largest, 2000, gives 2101; adding up all three
    // would give 2451. For doubles it is 1 + 10 + 200 = 211.
    EXPECT_EQ(program->getIntPushes(), 2101u);
    EXPECT_EQ(program->getFPPushes(), 211u);
    pushes(40, 4);
    EXPECT_EQ(program->getIntPushes(), 2141u);
    EXPECT_EQ(program->getFPPushes(), 215u);

    program->beginAlternatives();
    // Without a nextAlternative() call, the code after beginAlternatives() is itself the single
    // alternative: 2141 + 30 = 2171.
    pushes(30, 0);
    program->endAlternatives();
    EXPECT_EQ(program->getIntPushes(), 2171u);
    program->emit(Program::noPosition, Opcode::push, 1);
    program->beginAlternatives();
    program->emit(Program::noPosition, Opcode::push, 2);
    // Read before endAlternatives(), so the count must already include the open alternative: 2171
    // + 1 + 1 = 2173.
    EXPECT_EQ(program->getIntPushes(), 2173u);
    program->endAlternatives();
}

// Every word of the code, operands included, keeps the position of its
// instruction: across instructions that share one, after the swap rule
// exchanged two instructions, and after truncation rewrote the end.
TEST_F(ProgramTest, PositionsFollowTheCodeThroughFoldingAndTruncation)
{
    const Program::Position p1{1, 2}, p2{3, 4}, p3{5, 6};
    program->emit(p1, Opcode::push, 7);
    program->emit(p2, Opcode::push, 8);
    // The fold must move positions along with the instructions: push 8 takes p2 to the front and
    // p1 follows with push 7. The swap itself leaves no word, so its p3 is not seen here.
    program->emit(p3, Opcode::swap);
    ASSERT_EQ(listing(*program, 0), "push 8; push 7");
    program->getAddress();
    program->emit(p3, Opcode::cexpri, 1, 2, 3);
    program->emit(p3, Opcode::halt);
    program->emit(p1, Opcode::push, 9);
    program->emit(p1, Opcode::halt);
    // By address: push 8 at 0, push 7 at 2, cexpri at 4 to 7, its halt at 8, push 9 at 9 and the
    // last halt at 11.
    const std::vector<Program::Position> expected = {p2, p2, p1, p1, p3, p3,
                                                     p3, p3, p3, p1, p1, p1};
    ASSERT_EQ(program->size(), static_cast<int32_t>(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(program->getPosition(static_cast<int32_t>(k)), expected[k]) << k;

    // Cuts off push 9 and its halt, both at p1. The new push reuses addresses 9 and 10 and must
    // show p2 there, while word 8 just before the cut keeps p3.
    program->truncate(9);
    program->emit(p2, Opcode::push, 4);
    ASSERT_EQ(program->size(), 11);
    EXPECT_EQ(program->getPosition(8), p3);
    for (int32_t k : {9, 10}) EXPECT_EQ(program->getPosition(k), p2) << k;
    EXPECT_EQ(program->getPosition(0), p2);
}

TEST_F(ProgramTest, ListingLines)
{
    // Six pushes fill words 0 to 11, so each case is listed at the two-digit address 12.
    for (int i = 0; i < 6; ++i) {
        program->getAddress();
        program->emit(Program::noPosition, Opcode::push, i);
    }
    // The text starts at column 24 with tab stops of eight: "12: 0 5 " is 8 wide and needs two
    // tabs, "12: 41 4 2 -100 " is 16 wide and needs one. Words that run past that column, as with
    // 100000 200000 -300000, send the text to a new line behind three tabs.
    struct Case {
        std::initializer_list<Ins> code;
        const char* line;
    } cases[] = {
        {{{Opcode::push, 5}}, "12: 0 5 \t\tpush 5\n"},
        {{{Opcode::halt}}, "12: 44 \t\t\thalt\n"},
        {{{Opcode::call}}, "12: 45 \t\t\tcall \n"},
        {{{Opcode::clockCopyN, 2}}, "12: 38 2 \t\tclockCopyN2\n"},
        {{{Opcode::storeIPop, -3, 4}}, "12: 24 -3 4 \t\tstoreIPop -3 4\n"},
        {{{Opcode::cexpri, 1, 2, 7}}, "12: 40 1 2 7 \t\tcexpri 1 2 7\n"},
        {{{Opcode::array, 4, 2, -100}}, "12: 41 4 2 -100 \tarray 4 2 -100\n"},
        {{{Opcode::cexpri, 100000, 200000, -300000}},
         "12: 40 100000 200000 -300000 \n\t\t\tcexpri 100000 200000 -300000\n"},
        {{{Opcode::opDynProcessIndex}}, "12: 125 \t\topDynProcessIndex\n"},
        {{{Opcode::opAnd}}, "12: 14 \t\t\tand\n"},
    };
    for (const Case& c : cases) {
        program->truncate(12);
        program->getAddress();
        for (const Ins& ins : c.code)
            program->emit(Program::noPosition, ins.op, ins.a, ins.b, ins.c);
        std::ostringstream os;
        program->printInstruction(os, 12);
        EXPECT_EQ(os.str(), c.line);
    }
}

// Code shared by select copies never reaches the listings, which keep
// every copy's own code, but the listing still reads it: each operand as
// its line.
TEST_F(ProgramTest, ListingOfASelectFormShowsItsLines)
{
    program->emit(Program::noPosition, Opcode::storeI, cellB, 0);
    // Each line is a factor and a constant, and both share one operand word with the factor in the
    // upper 32 bits: {-2, 1} gives -2 * 4294967296 + 1 = -8589934591, and {0, cellB} gives just 1.
    const ValueLine lines[2] = {{0, cellB}, {-2, 1}};
    program->makeSelectForm(0, lines);
    std::ostringstream os;
    program->printInstruction(os, 0);
    EXPECT_EQ(os.str(), "0: 137 1 -8589934591 \tselectStoreI 0*v+1 -2*v+1\n");
}

TEST_F(ProgramTest, ListingOfADoubleRebuildsItFromItsHalves)
{
    program->emitDouble(Program::noPosition, 0.1);
    std::ostringstream os;
    // If this precision leaked into the listing, 0.1 would print as 0.10000000000000001.
    os.precision(17); // the listing keeps its own default formatting
    program->printInstruction(os, 0);
    // 0.1 is 0x3FB999999999999A: low half 0x9999999A, high half 0x3FB99999.
    EXPECT_EQ(os.str(), "0: 48 -1717986918 1069128089 \n\t\t\tdoublePush 0.1\n");
}

TEST_F(ProgramTest, PrintWalksEveryInstruction)
{
    // The walk steps by each instruction's own length, giving addresses 0, 2, 4 and 5, and goes on
    // past halt to the end of the code.
    emitAll(*program, {{Opcode::lid, cellA}, {Opcode::jmpz, 5}, {Opcode::halt}, {Opcode::nop}});
    std::ostringstream os;
    program->print(os);
    EXPECT_EQ(os.str(),
              "0: 3 0 \t\t\tlid 0\n2: 43 5 \t\tjmpz 5\n4: 44 \t\t\thalt\n5: 134 \t\t\tnop\n");
}

} // namespace
