// The peephole pass: which sequences it rewrites, into what, with which
// positions and errors, and that a folded constant is what the code computes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"

using namespace testing_bc;

namespace {

// An instruction, or a double pushed with doublePush.
struct Step {
    Ins ins;
    bool isDouble = false;
    double value = 0;
    // Left implicit so that a braced row such as {O::push, 3} converts to a Step inside an
    // initializer list. Operands not given stay 0.
    Step(Opcode op, int32_t a = 0, int32_t b = 0, int32_t c = 0) : ins{op, a, b, c} {}
    // The doublePush here only fills the instruction slot: emitSteps looks at isDouble first and
    // then sends value through emitDouble, so the operands of ins are not read for such a step.
    static Step d(double value)
    {
        Step s(Opcode::doublePush);
        s.isDouble = true;
        s.value = value;
        return s;
    }
};

class FoldTest : public ::testing::Test {
protected:
    Cells cells;
    // Declared after cells because members are initialised in declaration order and cells.table()
    // needs a built Cells. Destruction runs the other way, so this reference is dropped before the
    // cells go.
    base::ref<Program> program{new Program(cells.table())};

    // Emits the steps into one window and lists what is left.
    std::string fold(std::initializer_list<Step> steps)
    {
        // Taking the address closes the current window, so the steps cannot merge with code
        // emitted earlier. It also marks where the listing begins.
        int32_t start = program->getAddress();
        emitSteps(steps);
        return listing(*program, start);
    }
    // No address is taken between the steps, which keeps them in one window where the pass can
    // combine them. Use emitAll with its default instead when the code must stay as written.
    void emitSteps(std::initializer_list<Step> steps)
    {
        for (const Step& s : steps) {
            if (s.isDouble) {
                program->emitDouble(Program::noPosition, s.value);
            } else {
                program->emit(Program::noPosition, s.ins.op, s.ins.a, s.ins.b, s.ins.c);
            }
        }
    }
};

// The rows also pin what must stay. Two negations vanish after lt, whose result is already 0 or 1,
// but not after lid 0, where 5 would become 1. Adding -0.0 and subtracting 0.0 keep the sign of a
// zero, so both are dropped. An exponent of 1e10 is whole but does not fit an int32_t operand, so
// doublePow remains. The array row gives 9 + 2 * 2 = 13, and 65536 * 65536 wraps to 0.
TEST_F(FoldTest, Rewrites)
{
    if (Program::optimiserDisabled()) GTEST_SKIP() << "KELMIR_DISABLE_OPTIMISER is set";
    using O = Opcode;
    // Must stay an aggregate: the arrays behind the initializer lists then live as long as the
    // table. With a constructor taking the list, they would be gone before the loop reads them.
    struct Case {
        std::initializer_list<Step> steps;
        const char* result;
    } cases[] = {
        // Integer constants.
        {{{O::push, 3}, {O::push, 4}, {O::plus}}, "push 7"},
        {{{O::push, 65536}, {O::push, 65536}, {O::mult}}, "push 0"},
        {{{O::push, 7}, {O::push, 0}, {O::div}}, "push 7; push 0; div"},
        {{{O::push, 7}, {O::push, 2}, {O::mod}}, "push 7; push 2; mod"},
        {{{O::push, 1}, {O::push, 33}, {O::blsh}}, "push 1; push 33; blsh"},
        {{{O::push, 5}, {O::opNot}, {O::opNot}}, "push 1"},
        {{{O::push, INT_MIN}, {O::uminus}}, "push -2147483648"},
        {{{O::push, 1}, {O::push, 2}, {O::push, 3}, {O::lt}, {O::plus}}, "push 2"},
        // Clock constraints.
        {{{O::push, 1}, {O::push, 2}, {O::push, 3}, {O::cexpr, 1}}, "cexpri 1 2 6"},
        {{{O::push, 1}, {O::push, 2}, {O::push, 3}, {O::cexpr, 0}}, "cexpri 1 2 7"},
        {{{O::lid, cellA}, {O::push, 2}, {O::push, 5}, {O::cexpr, 0}},
         "lid 0; push 2; push 5; cexpr 0"},
        // Cells.
        {{{O::push, cellA}, {O::load}}, "lid 0"},
        {{{O::push, cellConst}, {O::load}}, "push 42"},
        {{{O::push, cellDyn}, {O::load}}, "lid 15"},
        {{{O::push, cellA}, {O::loadN, 1}}, "lid 0"},
        {{{O::push, cellB}, {O::push, 5}, {O::store}, {O::pop}}, "storeIPop 1 5"},
        {{{O::push, 9}, {O::push, 5}, {O::storeN, 1}}, "storeI 9 5"},
        {{{O::lid, cellA}, {O::push, 9}, {O::swap}}, "push 9; lid 0"},
        {{{O::lid, cellA}, {O::lid, cellConst}, {O::swap}}, "push 42; lid 0"},
        {{{O::push, cellB}, {O::lid, cellC}, {O::load}, {O::store}}, "push 1; lid 2; assignN 1"},
        {{{O::push, cellB}, {O::push, cellArr}, {O::loadN, 3}, {O::storeN, 3}},
         "push 1; push 9; assignN 3"},
        {{{O::push, cellB}, {O::push, cellArr}, {O::loadN, 3}, {O::storeN, 2}},
         "push 1; push 9; loadN 3; storeN 2"},
        {{{O::push, cellE}, {O::lid, cellC}, {O::doubleLoad}, {O::doubleStore}},
         "push 8; lid 2; doubleAssignN 1"},
        {{{O::push, cellD}, {O::push, cellE}, {O::doubleLoadN, 2}, {O::doubleStoreN, 2}},
         "push 7; push 8; doubleAssignN 2"},
        {{{O::push, cellX}, {O::push, 2}, {O::clockLoad}, {O::clockStore}},
         "push 5; push 2; clockCopy"},
        {{{O::push, 9}, {O::clockLoadN, 1}}, "push 9; clockLoad"},
        {{{O::push, cellX}, {O::clockStoreN, 1}}, "push 5; clockStore"},
        // clockLoadN n, clockStoreN n is left alone: the two take different
        // kinds of operands.
        {{{O::push, cellX}, {O::push, 1}, {O::clockLoadN, 2}, {O::clockStoreN, 2}},
         "push 5; push 1; clockLoadN 2; clockStoreN 2"},
        {{{O::storeI, cellA, 1}, {O::pop}}, "storeIPop 0 1"},
        {{{O::lid, cellA}, {O::push, 6}, {O::copy}}, "lid 0; push 6; push 6"},
        {{{O::push, cellArr}, {O::push, 2}, {O::array, 4, 2, 1}}, "push 13"},
        {{{O::lid, cellA}, {O::push, 3}, {O::array, 4, 2, 1}}, "lid 0; push 6; plus"},
        {{{O::push, cellArr}, {O::push, 4}, {O::array, 4, 2, 1}}, "push 9; push 4; array 4 2 1"},
        {{{O::push, cellArr}, {O::push, -1}, {O::array, 4, 2, 1}}, "push 9; push -1; array 4 2 1"},
        // Neutral operands and double negations.
        {{{O::lid, cellA}, {O::push, 0}, {O::plus}}, "lid 0"},
        {{{O::lid, cellA}, {O::push, 0}, {O::minus}}, "lid 0"},
        {{{O::lid, cellA}, {O::push, 1}, {O::mult}}, "lid 0"},
        {{{O::lid, cellA}, {O::push, 1}, {O::div}}, "lid 0; push 1; div"},
        {{{O::lid, cellA}, {O::lid, cellB}, {O::lt}, {O::opNot}, {O::opNot}}, "lid 0; lid 1; lt"},
        {{{O::lid, cellA}, {O::opNot}, {O::opNot}}, "lid 0; not; not"},
        // Floating point.
        {{{O::push, 2}, {O::int2Double}}, "doublePush 2"},
        {{{O::push, 1}, {O::push, 2}, {O::rational2Double}}, "doublePush 0.5"},
        {{Step::d(4.0), {O::doubleSqrt}}, "doublePush 2"},
        {{Step::d(-2.0), {O::doubleFAbs}, {O::doubleFloor}}, "doublePush 2"},
        {{Step::d(100.0), {O::doubleLog}}, "doublePush 2"},
        {{Step::d(2.0), Step::d(3.0), {O::doublePow}}, "doublePush 8"},
        {{Step::d(2.0), Step::d(3.0), {O::doubleMax}, Step::d(0.5), {O::doubleMul}},
         "doublePush 1.5"},
        {{Step::d(1.0), Step::d(quietNan), {O::doubleDiv}}, "doublePush nan"},
        {{Step::d(1.0), {O::doubleTan}}, "doublePush 1; doubleTan"},
        {{{O::push, 7}, {O::doubleLoad}, Step::d(2.0), {O::doublePow}},
         "push 7; doubleLoad; push 2; doublePowInt"},
        {{{O::push, 7}, {O::doubleLoad}, Step::d(-3.0), {O::doublePow}},
         "push 7; doubleLoad; push -3; doublePowInt"},
        {{{O::push, 7}, {O::doubleLoad}, Step::d(0.5), {O::doublePow}},
         "push 7; doubleLoad; doubleSqrt"},
        {{{O::push, 7}, {O::doubleLoad}, Step::d(1.0 / 3), {O::doublePow}},
         "push 7; doubleLoad; doubleCbrt"},
        {{{O::push, 7}, {O::doubleLoad}, Step::d(1.0), {O::doublePow}}, "push 7; doubleLoad"},
        {{{O::push, 7}, {O::doubleLoad}, Step::d(2.5), {O::doublePow}},
         "push 7; doubleLoad; doublePush 2.5; doublePow"},
        {{{O::push, 7}, {O::doubleLoad}, Step::d(1e10), {O::doublePow}},
         "push 7; doubleLoad; doublePush 1e+10; doublePow"},
        {{{O::push, 7}, {O::doubleLoad}, Step::d(1.0), {O::doubleMul}}, "push 7; doubleLoad"},
        {{{O::push, 7}, {O::doubleLoad}, Step::d(1.0), {O::doubleDiv}}, "push 7; doubleLoad"},
        {{{O::push, 7}, {O::doubleLoad}, Step::d(-0.0), {O::doublePlus}}, "push 7; doubleLoad"},
        {{{O::push, 7}, {O::doubleLoad}, Step::d(0.0), {O::doubleMinus}}, "push 7; doubleLoad"},
        {{{O::push, 7}, {O::doubleLoad}, {O::push, 1}, {O::doublePowInt}}, "push 7; doubleLoad"},
        // Rules over three instructions need three in the window.
        {{Step::d(2.0), {O::doublePow}}, "doublePush 2; doublePow"},
    };
    // Rewritten code can be rewritten again in the same window: in push 1, push 2, push 3, lt,
    // plus, the lt gives push 1 and the plus then sees two constants and gives push 2.
    for (const Case& c : cases) {
        program->truncate(0);
        EXPECT_EQ(fold(c.steps), c.result);
    }
}

TEST_F(FoldTest, NothingFoldsAcrossAnAddress)
{
    if (Program::optimiserDisabled()) GTEST_SKIP() << "KELMIR_DISABLE_OPTIMISER is set";
    program->emit(Program::noPosition, Opcode::push, 3);
    // An address handed out can become a jump target, as in the jump tests of the interpreter, so
    // the code after it has to keep starting there. Merging push 3 into a later instruction would
    // break that.
    program->getAddress();
    // Passing false puts push 4 and plus in one window, yet plus finds a single constant there,
    // one short of what it needs to fold.
    emitAll(*program, {{Opcode::push, 4}, {Opcode::plus}}, false);
    EXPECT_EQ(listing(*program), "push 3; push 4; plus");

    // reserve closes the window too.
    program->truncate(0);
    program->emit(Program::noPosition, Opcode::push, 1);
    program->reserve(Program::noPosition, 1);
    EXPECT_EQ(listing(*program), "push 1; nop");
}

TEST_F(FoldTest, RewritesKeepThePositionOfTheirFirstInstruction)
{
    if (Program::optimiserDisabled()) GTEST_SKIP() << "KELMIR_DISABLE_OPTIMISER is set";
    struct Case {
        std::initializer_list<Ins> code;
        const char* result;
    } cases[] = {
        {{{Opcode::push, 3}, {Opcode::push, 4}, {Opcode::plus}}, "push 7"},
        {{{Opcode::push, 3}, {Opcode::push, 4}, {Opcode::store}}, "storeI 3 4"},
        {{{Opcode::push, 1}, {Opcode::push, 2}, {Opcode::push, 3}, {Opcode::cexpr, 0}},
         "cexpri 1 2 7"},
        {{{Opcode::push, 2}, {Opcode::int2Double}}, "doublePush 2"},
    };
    for (const Case& c : cases) {
        program->truncate(0);
        // The loop below takes no further address, so the whole case is emitted into this one
        // window and can fold.
        program->getAddress();
        int32_t i = 0;
        for (const Ins& ins : c.code) {
            // Instruction i gets the range i * 10 to i * 10 + 5, that is 0..5, 10..15, 20..25. The
            // ranges differ, so a position taken from a later operand or from the operator would
            // show up.
            program->emit(Program::Position(i * 10, i * 10 + 5), ins.op, ins.a, ins.b, ins.c);
            ++i;
        }
        EXPECT_EQ(listing(*program), c.result);
        // The size counts words, operands included: push 7 fills two. The check therefore covers
        // operand words as well as opcodes.
        for (int32_t at = 0; at < program->size(); ++at) {
            EXPECT_EQ(program->getPosition(at), Program::Position(0, 5)) << c.result;
        }
    }
}

// A power with a constant exponent becomes a root or an integer power of
// the base as emitted: the new instructions are the power's, so that a
// failing root points at the power rather than at its base.
TEST_F(FoldTest, PowerRewrittenAsARootKeepsThePlaceOfThePower)
{
    if (Program::optimiserDisabled()) GTEST_SKIP() << "KELMIR_DISABLE_OPTIMISER is set";
    // The power's range encloses those of its base and exponent, as in source text, but equals
    // neither, so the checks below can tell which one an instruction carries.
    const Program::Position base(0, 5), exponent(6, 9), power(0, 10);
    for (double y : {0.5, 1.0 / 3, 2.0}) {
        program->truncate(0);
        program->getAddress();
        program->emit(base, Opcode::push, 7);
        program->emit(base, Opcode::doubleLoad);
        program->emitDouble(exponent, y);
        program->emit(power, Opcode::doublePow);
        // The window lists the addresses of its instructions. Entries 0 and 1 are the push and
        // doubleLoad of the base, and the replacement starts at entry 2. A root adds one
        // instruction, while exponent 2.0 adds two, push 2 and doublePowInt, hence at least three
        // entries.
        const std::vector<uint32_t> window = program->getWindow();
        ASSERT_GE(window.size(), 3u) << y;
        EXPECT_EQ(program->getPosition(static_cast<int32_t>(window[1])), base) << y;
        for (size_t k = 2; k < window.size(); ++k)
            EXPECT_EQ(program->getPosition(static_cast<int32_t>(window[k])), power) << y;
    }
}

TEST_F(FoldTest, ErrorsLeaveTheCodeAsEmitted)
{
    if (Program::optimiserDisabled()) GTEST_SKIP() << "KELMIR_DISABLE_OPTIMISER is set";
    struct Case {
        std::initializer_list<Step> steps;
        const char* message; // the message of the same failure at run time
        // Step i gets the position (i + 1, i + 2), so the expected range is at to at + 1. For 1.0
        // / 0.0 the division is the third step and the error spans 3 to 4. rational2Double
        // differs: its error carries the position of the first push.
        int32_t at;          // the instruction whose position the error carries, from 1
    } cases[] = {
        // At the operation, the place of the expression that fails.
        {{Step::d(1.0), Step::d(0.0), {Opcode::doubleDiv}}, "Division by zero", 3},
        {{Step::d(1.0), Step::d(-0.0), {Opcode::doubleDiv}}, "Division by zero", 3},
        // The run-time epsilon, not exact zero.
        {{Step::d(1.0), Step::d(1e-17), {Opcode::doubleDiv}}, "Division by zero", 3},
        {{Step::d(-8.0), Step::d(0.5), {Opcode::doublePow}}, "Bad values for pow", 3},
        {{Step::d(-8.0), Step::d(quietNan), {Opcode::doublePow}}, "Bad values for pow", 3},
        {{Step::d(0.0), {Opcode::doubleLn}}, "Ln of non-positive number", 2},
        {{Step::d(-1.0), {Opcode::doubleLog}}, "Log of non-positive number", 2},
        {{Step::d(-1.0), {Opcode::doubleSqrt}}, "Sqrt of negative number", 2},
        {{{Opcode::push, 1}, {Opcode::push, 0}, {Opcode::rational2Double}}, "Division by zero", 1},
    };
    for (const Case& c : cases) {
        program->truncate(0);
        program->getAddress();
        std::vector<Step> steps(c.steps);
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            Program::Position position(int32_t(i) + 1, int32_t(i) + 2);
            try {
                if (s.isDouble) {
                    program->emitDouble(position, s.value);
                } else {
                    program->emit(position, s.ins.op, s.ins.a, s.ins.b, s.ins.c);
                }
                // Reached when an emit returns normally, which is right for the operands but not
                // for the last step. The first check in the handler is the counterpart: nothing
                // before the last step may throw.
                EXPECT_LT(i + 1, steps.size()) << c.message;
            } catch (const CannotEvaluateExpression& e) {
                EXPECT_EQ(i + 1, steps.size());
                EXPECT_STREQ(e.what(), c.message);
                EXPECT_EQ(e.getStateId(), -1);
                EXPECT_EQ(e.getStart(), c.at) << c.message;
                EXPECT_EQ(e.getEnd(), c.at + 1) << c.message;
            }
        }
        // One entry per step means the failing instruction was still added and its operands were
        // not consumed, so the code can fail again at run time.
        EXPECT_EQ(program->getWindow().size(), steps.size()) << c.message;
    }
}

// A folded constant is exactly what the machine computes from the same
// instructions.
TEST_F(FoldTest, FoldedConstantsAgreeWithTheMachine)
{
    if (Program::optimiserDisabled()) GTEST_SKIP() << "KELMIR_DISABLE_OPTIMISER is set";
    const int32_t values[] = {0, 1, -1, 2, -7, 31, 65536, INT_MAX, INT_MIN};
    // Division, modulo and shifts are absent because the pass leaves them to the machine even with
    // constant operands, as the rows for div, mod and blsh in Rewrites show. The push check below
    // would fail for them.
    const Opcode operations[] = {Opcode::plus, Opcode::minus, Opcode::mult,  Opcode::band,
                                 Opcode::bor,  Opcode::bxor,  Opcode::opAnd, Opcode::opXor,
                                 Opcode::lt,   Opcode::le,    Opcode::eq,    Opcode::min,
                                 Opcode::max};
    for (Opcode op : operations) {
        for (int32_t a : values) {
            for (int32_t b : values) {
                program->truncate(0);
                int32_t unfolded =
                    emitAll(*program, {{Opcode::push, a}, {Opcode::push, b}, {op}, {Opcode::halt}});
                // Same instructions as above, but emitted into one window so that they fold.
                int32_t folded = emitAll(
                    *program, {{Opcode::push, a}, {Opcode::push, b}, {op}, {Opcode::halt}}, false);
                // Proves that folding took place. Without it both runs could execute the same
                // unfolded code and agree trivially.
                ASSERT_EQ(listing(*program, folded).substr(0, 5), "push ");
                EXPECT_EQ(runTop(*program, nullptr, folded), runTop(*program, nullptr, unfolded))
                    << mnemonic(+op) << ' ' << a << ' ' << b;
            }
        }
    }
    const double doubles[] = {0.0, -0.0, 1.0, -8.0, 0.5, 1e-17, 3.0, quietNan, INFINITY};
    const Opcode fpOperations[] = {Opcode::doublePlus, Opcode::doubleMinus, Opcode::doubleMul,
                                   Opcode::doubleDiv,  Opcode::doublePow,   Opcode::doubleMin,
                                   Opcode::doubleMax};
    for (Opcode op : fpOperations) {
        for (double x : doubles) {
            for (double y : doubles) {
                program->truncate(0);
                int32_t unfolded = program->getAddress();
                emitDouble(*program, x);
                emitDouble(*program, y);
                emitAll(*program, {{op}, {Opcode::halt}});
                std::string runError, foldError;
                double run = 0, folded = 0;
                runError = evaluationError([&] {
                    program->execute(nullptr, unfolded);
                    run = program->getFPStack()[0];
                });
                int32_t start = program->getAddress();
                // Emission is inside the lambda because folding evaluates the operation at once:
                // 1.0 / 0.0 throws while doubleDiv is being emitted, whereas the unfolded code
                // throws when executed. The start address has to be taken beforehand.
                foldError = evaluationError([&] {
                    emitDouble(*program, x, false);
                    emitDouble(*program, y, false);
                    emitAll(*program, {{op}, {Opcode::halt}}, false);
                    program->execute(nullptr, start);
                    folded = program->getFPStack()[0];
                });
                SCOPED_TRACE(std::string(mnemonic(+op)) + " " + std::to_string(x) + " " +
                             std::to_string(y));
                // Compares whether the two sides fail, not their texts; the messages are pinned in
                // ErrorsLeaveTheCodeAsEmitted.
                EXPECT_EQ(runError.empty(), foldError.empty()) << runError << " / " << foldError;
                if (runError.empty() && foldError.empty()) {
                    // Comparing bytes separates 0.0 from -0.0, which == treats as equal. Two NaNs
                    // may differ in their bits, so they count as equal whatever their payload.
                    EXPECT_TRUE(std::memcmp(&run, &folded, sizeof run) == 0 ||
                                (std::isnan(run) && std::isnan(folded)))
                        << run << " / " << folded;
                }
            }
        }
    }
}

// The switch is read once before main: a child process started with it set
// (to the empty value) keeps three instructions where this one folds.
TEST(OptimiserSwitch, IsReadOnceAtStartUp)
{
    // The test runs itself again as a child process, and this variable marks the child. Without
    // this branch the child would start another child in turn.
    if (std::getenv("KELMIR_TEST_OPTIMISER_CHILD")) {
        bool unfolded;
        {
            // The inner block destroys the program and the cells before std::exit, which does not
            // unwind local objects.
            Cells cells;
            base::ref<Program> program(new Program(cells.table()));
            emitAll(*program, {{Opcode::push, 3}, {Opcode::push, 4}, {Opcode::plus}}, false);
            unfolded = listing(*program) == "push 3; push 4; plus";
        }
        // The codes differ from the 0 and 1 that a GoogleTest run returns, so a child that ran no
        // test at all is not taken for a success.
        std::exit(Program::optimiserDisabled() && unfolded ? 42 : 43);
    }
    // Being set is what counts, not the content: the empty value used for the child below also
    // disables the pass.
    EXPECT_EQ(Program::optimiserDisabled(), std::getenv("KELMIR_DISABLE_OPTIMISER") != nullptr);

    char self[4096];
    // readlink does not terminate the string, so one byte is held back for the terminator written
    // below. A failure gives -1, which the assertion stops before it is used as an index.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    // The sharding variables are removed because the child would otherwise inherit the parent's
    // shard and might skip the one test it was started for, or touch the parent's shard status
    // file. The quotes keep a path with spaces in one piece.
    std::string command = std::string("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX "
                                      "-u GTEST_SHARD_STATUS_FILE KELMIR_TEST_OPTIMISER_CHILD=1 "
                                      "KELMIR_DISABLE_OPTIMISER= '") +
                          self +
                          "' --gtest_filter=OptimiserSwitch.IsReadOnceAtStartUp >/dev/null 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

} // namespace
