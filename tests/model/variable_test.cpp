/*
 * Checks how the kinds of variable read, write, refuse and print their values. Variables stored in
 * the state work on a RecordingState, whose vectors and counters show whether a write really
 * happened; those that keep their own value are called with a null state. A refused write normally
 * returns false and leaves storage alone, whereas writing to a kind without storage must throw
 * Bug. The last tests cover the printed definition lines and visitors.
 */
#include "model/variable.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "base/exceptions.h"
#include "test_state.h"

namespace {

// Hands the new object straight to a ref, so a temporary made inside an expression lives until
// that full expression ends.
template <class V, class... Args>
base::ref<V> make(Args&&... args)
{
    return base::ref<V>(new V(std::forward<Args>(args)...));
}

// Passes only if write throws Bug with exactly this text. A normal return is recorded as a
// failure, and other exception types are not caught here.
void expectNoStorage(const std::function<void()>& write)
{
    try {
        write();
        ADD_FAILURE() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Variable::setValue() should never be called.");
    }
}

TEST(Variable, StateVariableRefusesValuesOutsideItsRange)
{
    RecordingState s(0, 0, 3);
    s.getIntValues() = {1, 2, 3};
    auto v = make<StateVariable>(2, 0, 5, "x", 1);
    struct Case {
        int32_t value;
        bool accepted;
    };
    const Case cases[] = {{0, true}, {5, true}, {6, false}, {-1, false}, {INT32_MIN, false}};
    for (const Case& c : cases) {
        // Start each case from the same slots: without this, the accepted 5 would still be in slot
        // 1 when the refused 6 is expected to leave 2 there.
        s.getIntValues() = {1, 2, 3};
        EXPECT_EQ(v->setValue(&s, c.value), c.accepted) << c.value;
        EXPECT_EQ(s.getIntValues(), (std::vector<int32_t>{1, c.accepted ? c.value : 2, 3}))
            << c.value;
    }
    // Changing the slot directly shows that reads come from the state, not from a value kept in
    // the variable.
    s.getIntValues()[1] = 4;
    EXPECT_EQ(v->getValue(&s), 4);
    EXPECT_EQ(v->evaluate(&s), 4);
    EXPECT_FALSE(v->isConstant());
    EXPECT_TRUE(v->trivial);
    EXPECT_TRUE(v->convex);
    EXPECT_EQ(v->getIndex(), 1u);
}

TEST(Variable, StateVariableOutsideTheVectorReportsAndRefuses)
{
    RecordingState s(0, 0, 3);
    auto v = make<StateVariable>(0, 0, 10, "late", 7);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(v->setValue(&s, 4));
    // The message carries the slot, 7, the vector's size, 3, and the variable's name.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "overflow (7) in variable table(3): late\n");
    EXPECT_EQ(s.getIntValues(), std::vector<int32_t>(3, 0));

    // Range refusal comes first and is silent.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(v->setValue(&s, 11));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Variable, OtherSlotsOutsideTheirVectorAreRefusedWithoutWriting)
{
    RecordingState s(0, 0, 1, 1, 1);
    // Each vector has a single slot, index 0, and these variables use index 1 or 2. The values
    // themselves are in range, so the index alone causes the refusal.
    EXPECT_FALSE(make<StateMetaVariable>(0, 0, 9, "m", 1)->setValue(&s, 3));
    EXPECT_FALSE(make<StateBitVariable>("b", 3, false, 1)->setValue(&s, 1));
    EXPECT_FALSE(make<StateMetaBitVariable>("b", 3, false, 2)->setValue(&s, 1));
    EXPECT_FALSE(make<FPVariable>("f", 1, 0.0)->setFPValue(&s, 1.5));
    EXPECT_EQ(s.getIntValues(), std::vector<int32_t>{0});
    EXPECT_EQ(s.getMetaValues(), std::vector<int32_t>{0});
    EXPECT_EQ(s.getFPValues(), std::vector<double>{0.0});
}

TEST(Variable, MetaVariablesLiveInTheMetaVector)
{
    RecordingState s(0, 0, 1, 2);
    auto m = make<StateMetaVariable>(0, -3, 3, "m", 1);
    EXPECT_TRUE(m->setValue(&s, -3));
    // 4 is above the upper bound 3, so slot 1 keeps the -3 just written.
    EXPECT_FALSE(m->setValue(&s, 4));
    EXPECT_EQ(s.getMetaValues(), (std::vector<int32_t>{0, -3}));
    EXPECT_EQ(m->getValue(&s), -3);
    EXPECT_EQ(s.getIntValues(), std::vector<int32_t>{0});
}

TEST(Variable, ClockWritesResetOrSetTheStatesClock)
{
    RecordingState s(0, 0, 0, 0, 0, 4);
    auto x = make<ClockVariable>("x", 2, 1.5);
    // As an integer, a clock variable yields its clock index, 2, and needs no state for it; the
    // time on the clock is read with getFPValue.
    EXPECT_EQ(x->getValue(nullptr), 2);
    EXPECT_TRUE(x->isConstant());
    EXPECT_EQ(x->lower, 0);
    // This is 2^30 - 1, yet setValue stops one short of it: the largest value accepted below is
    // 1073741822.
    EXPECT_EQ(x->upper, 1073741823);
    EXPECT_EQ(x->getInitialClockValue(), 1.5);

    // A nonzero start makes a wrongly performed reset visible.
    s.clockValues[2] = 4.0;
    // Negative values, and values no zone bound can carry (2^30 - 1 would
    // be read as no bound, 2^30 wraps negative), change nothing.
    for (int32_t refused : {-1, 1073741823, 1073741824, INT32_MAX}) {
        EXPECT_FALSE(x->setValue(&s, refused)) << refused;
    }
    EXPECT_EQ(s.resetCalls, 0);
    EXPECT_EQ(s.clockValues[2], 4.0);
    EXPECT_TRUE(x->setValue(&s, 1073741822));
    EXPECT_EQ(s.resetCalls, 1);
    EXPECT_TRUE(x->setValue(&s, 0));
    EXPECT_EQ(s.resetCalls, 2);
    EXPECT_EQ(s.clockValues[2], 0.0);

    EXPECT_TRUE(x->setFPValue(&s, 2.25));
    // A floating-point write goes through setClock, which is why the position is recorded as well.
    EXPECT_EQ(s.clockValues[2], 2.25);
    EXPECT_EQ(s.lastPosition, SourcePosition());
    // Overwrite what the write left, so that the last check can only pass if the read passes on
    // its own position.
    s.lastPosition = {1, 1};
    EXPECT_EQ(x->getFPValue(&s), 2.25);
    EXPECT_EQ(s.lastPosition, SourcePosition());
}

TEST(Variable, BitVariablesChangeOnlyTheirBit)
{
    RecordingState s(0, 0, 2, 1);
    // Bits 0 and 6 are set around the tested bit 3. Setting that bit adds its mask, 8, giving
    // 0x49, and clearing it must bring back 0x41.
    s.getIntValues()[1] = 0x41;
    auto b = make<StateBitVariable>("b", 3, false, 1);
    EXPECT_EQ(b->getMask(), 8);
    EXPECT_EQ(b->getValue(&s), 0);
    // Any nonzero value sets the bit, so 7 is accepted and reads back as 1.
    EXPECT_TRUE(b->setValue(&s, 7));
    EXPECT_EQ(s.getIntValues()[1], 0x49);
    EXPECT_EQ(b->getValue(&s), 1);
    EXPECT_TRUE(b->setValue(&s, 0));
    EXPECT_EQ(s.getIntValues()[1], 0x41);

    // Bit 31 is the sign bit: set alone, it makes the word INT32_MIN, and the variable must still
    // read as 1, not -1.
    auto top = make<StateMetaBitVariable>("t", 31, true, 0);
    EXPECT_TRUE(top->setValue(&s, -5));
    EXPECT_EQ(s.getMetaValues()[0], INT32_MIN);
    EXPECT_EQ(top->getValue(&s), 1);
    // The increment works on the bit's value, so 1 + -1 = 0 clears it.
    EXPECT_TRUE(top->incrementValue(&s, -1));
    EXPECT_EQ(s.getMetaValues()[0], 0);
    EXPECT_EQ(top->initial, 1);
}

TEST(Variable, FloatingPointVariablesTruncateTowardZero)
{
    RecordingState s(0, 0, 0, 0, 1);
    auto f = make<FPVariable>("f", 0, 0.25);
    struct Case {
        double stored;
        int32_t asInt;
    };
    // The fraction is dropped, so -0.9 reads as 0. NaN and 1e10 have no int32_t equivalent and
    // read as INT32_MIN.
    const Case cases[] = {{2.9, 2}, {-2.9, -2}, {NAN, INT32_MIN}, {1e10, INT32_MIN}, {-0.9, 0}};
    for (const Case& c : cases) {
        EXPECT_TRUE(f->setFPValue(&s, c.stored));
        EXPECT_EQ(f->getValue(&s), c.asInt) << c.stored;
    }
    EXPECT_TRUE(f->setValue(&s, -7));
    EXPECT_EQ(f->getFPValue(&s), -7.0);

    // This kind holds its own value, so a null state is enough for reads and writes.
    auto sys = make<SystemMetaFPVariable>("g", -2.9);
    EXPECT_EQ(sys->getValue(nullptr), -2);
    EXPECT_EQ(sys->getFPValue(nullptr), -2.9);
    EXPECT_TRUE(sys->setValue(nullptr, 4));
    EXPECT_EQ(sys->getFPValue(nullptr), 4.0);
    EXPECT_TRUE(sys->setFPValue(nullptr, 0.5));
    EXPECT_EQ(sys->getFPValue(nullptr), 0.5);
}

TEST(Variable, ConstantsHaveNoStorage)
{
    RecordingState s(0, 0, 1);
    auto c = make<ConstantVariable>(4, false);
    EXPECT_TRUE(c->isConstant());
    EXPECT_EQ(c->getValue(nullptr), 4);
    EXPECT_EQ(c->getFPValue(nullptr), 4.0);
    EXPECT_EQ(c->getName(), "");
    // Initialising replaces the value and narrows the range to it, so both bounds become 7.
    c->initialise(nullptr, 7);
    EXPECT_EQ(c->getValue(nullptr), 7);
    EXPECT_EQ(c->lower, 7);
    EXPECT_EQ(c->upper, 7);
    EXPECT_FALSE(make<ConstantVariable>(1, true)->isConstant());

    auto d = make<ConstantFPVariable>(2.5);
    // The integer reading of a floating-point constant is 0, not the truncated 2.
    EXPECT_EQ(d->getValue(nullptr), 0);
    EXPECT_EQ(d->getFPValue(nullptr), 2.5);
    d->initialiseFP(nullptr, -1.25);
    EXPECT_EQ(d->getFPValue(nullptr), -1.25);

    // A bare Variable returns its constructor value but has nowhere to store one, so even
    // initialise throws.
    base::ref<Variable> plain(new Variable(3, 0, 5, "p"));
    expectNoStorage([&] { c->setValue(&s, 1); });
    expectNoStorage([&] { c->setFPValue(&s, 1.0); });
    expectNoStorage([&] { c->incrementValue(&s, 1); });
    expectNoStorage([&] { d->setValue(&s, 1); });
    expectNoStorage([&] { d->setFPValue(&s, 1.0); });
    expectNoStorage([&] { plain->initialise(&s, 1); });
    expectNoStorage([&] { plain->initialiseFP(&s, 1.0); });
    EXPECT_EQ(plain->getValue(&s), 3);
}

TEST(Variable, SystemMetaVariableHoldsItsLowerBoundUntilSet)
{
    auto m = make<SystemMetaVariable>(3, 1, 9, "sm");
    // The initial value 3 does not show until initialise is called; before that the lower bound 1
    // is read.
    EXPECT_EQ(m->getValue(nullptr), 1);
    EXPECT_FALSE(m->setValue(nullptr, 10));
    EXPECT_EQ(m->getValue(nullptr), 1);
    m->initialise(nullptr, 3);
    EXPECT_EQ(m->getValue(nullptr), 3);
    // 3 + 6 reaches the upper bound 9 exactly, so one more step is refused and 9 stays.
    EXPECT_TRUE(m->incrementValue(nullptr, 6));
    EXPECT_FALSE(m->incrementValue(nullptr, 1));
    EXPECT_EQ(m->getValue(nullptr), 9);
}

TEST(Variable, DefaultWritesTruncateIncrementAndWrap)
{
    RecordingState s(0, 0, 1);
    auto v = make<StateVariable>(0, INT32_MIN, INT32_MAX, "w", 0);
    s.getIntValues()[0] = INT32_MAX;
    // The sum wraps from INT32_MAX to INT32_MIN, which the full range accepts.
    EXPECT_TRUE(v->incrementValue(&s, 1));
    EXPECT_EQ(s.getIntValues()[0], INT32_MIN);

    // Shares slot 0 with the variable above, so it starts from INT32_MIN, a value outside its own
    // range of 0 to 5.
    auto small = make<StateVariable>(0, 0, 5, "s", 0);
    // The refusal of the truncated value is not passed on.
    EXPECT_TRUE(small->setFPValue(&s, 9.7));
    // 9.7 truncates to 9, above the limit 5, so the slot is unchanged although the call returned
    // true.
    EXPECT_EQ(s.getIntValues()[0], INT32_MIN);
    EXPECT_TRUE(small->setFPValue(&s, 4.9));
    EXPECT_EQ(small->getValue(&s), 4);
    EXPECT_EQ(small->getFPValue(&s), 4.0);
    // Unlike setFPValue, incrementValue does report the refusal: 4 + 2 = 6 is over the limit.
    EXPECT_FALSE(small->incrementValue(&s, 2));
    EXPECT_EQ(small->getValue(&s), 4);
}

TEST(Variable, DefinitionLines)
{
    struct Case {
        base::ref<Variable> variable;
        uint64_t id;
        const char* line;
    };
    // The id comes first, then fields that depend on the kind. For the integer state variables
    // these are lower bound, upper bound, initial value, slot and name, so x gives -1:5:2:6:x. The
    // bit number 5 of b is not printed. Only the bare Variable's line ends in a newline.
    const Case cases[] = {
        {make<StateBitVariable>("b", 5, true, 4), 12, "12:var:0:1:1:4:b"},
        {make<StateMetaBitVariable>("mb", 0, false, 2), 3, "3:meta:0:1:0:2:mb"},
        {make<StateVariable>(2, -1, 5, "x", 6), 0, "0:var:-1:5:2:6:x"},
        {make<StateMetaVariable>(0, 0, 2147483647, "#depth", 1), 9,
         "9:meta:0:2147483647:0:1:#depth"},
        {make<ConstantVariable>(-4, false), 1, "1:const:-4"},
        {make<ConstantFPVariable>(2.5), 2, "2:const:2.5"},
        {make<ClockVariable>("t(0)", 0, 0.0), 4, "4:clock:0:t(0)"},
        {make<FPVariable>("f", 3, 0.75), 5, "5:fpvar:0.75:3:f"},
        {make<SystemMetaVariable>(3, 1, 9, "sm"), 6, "6:sys_meta:1:9:sm"},
        {make<SystemMetaFPVariable>("sf", 1.5), 7, "7:sys_meta_fpvar:1.5:sf"},
        {base::ref<Variable>(new Variable(0, 0, 0, "u")), 8, "8:unknown\n"},
    };
    for (const Case& c : cases) {
        c.variable->id = c.id;
        std::ostringstream os;
        os << *c.variable;
        EXPECT_EQ(os.str(), c.line);
    }
}

TEST(Variable, AVisitorNeverSeesAVariable)
{
    // Counts visits to constants and negations, the two callbacks overridden here.
    struct Counter : ExpressionVisitor {
        void visitConstant(Constant*) override { ++n; }
        void visitNot(NotExpression*) override { ++n; }
        int n = 0;
    } counter;
    auto v = make<StateVariable>(0, 0, 1, "x", 0);
    v->accept(counter);
    EXPECT_EQ(counter.n, 0);
    ExpressionRef negation = v->negate();
    negation->accept(counter);
    EXPECT_EQ(counter.n, 1);
    // Negating the negation returns the original object itself, not an equal copy.
    EXPECT_EQ(negation->negate().get(), v.get());
}

} // namespace
