/*
 * Checks the wrappers that stand between an expression and the state it works on. They range from
 * plain forwarding, through refusing values and ignoring clock changes, to collecting integer
 * writes in a copy until commit, or working on vectors lent by the caller. The tests put a wrapper
 * around a RecordingState, act through the wrapper and then look at what reached the recorder. The
 * wrapped state and any buffers are declared before the wrapper, so they outlive it.
 */
#include "model/decorators.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "base/exceptions.h"
#include "model/variable.h"
#include "test_state.h"

namespace {

// The address of a static variable gives a non-null pointer that is the same on each call, which
// is enough for comparing. There is no SymbolicState behind it, so it must not be dereferenced.
SymbolicState* fakeSymbolic()
{
    static char tag;
    return reinterpret_cast<SymbolicState*>(&tag);
}

// Decorators differ only in what they forward; the base classes are abstract
// in spirit, so tests use trivial subclasses.
struct Forwarding : StateDecorator {
    using StateDecorator::StateDecorator;
};
struct Blocking : ConstStateDecorator {
    using ConstStateDecorator::ConstStateDecorator;
};

TEST(StateDecorator, ForwardsEverythingButTheEvaluationHooksAndPositions)
{
    RecordingState s(2, 0, 2, 1, 1);
    s.setLocation(1, loc(1));
    s.symbolic = fakeSymbolic();
    s.constrainAnswer = true;
    Forwarding d(&s);
    // A const reference selects the const overloads, which calls on d itself would not reach.
    const PublicState& readOnly = d;

    // Addresses are compared, not contents, to prove that the wrapper passes on the vector itself
    // rather than a copy.
    EXPECT_EQ(&d.getIntValues(), &s.getIntValues());
    EXPECT_EQ(&readOnly.getIntValues(), &s.getIntValues());
    EXPECT_EQ(&readOnly.getMetaValues(), &s.getMetaValues());
    EXPECT_EQ(&readOnly.getFPValues(), &s.getFPValues());
    EXPECT_EQ(d.getLocation(1), loc(1));
    EXPECT_EQ(d.getSymbolicState(), fakeSymbolic());
    EXPECT_EQ(d.getConcreteState(), nullptr);

    const dbm::clockcons_t c{1, 0, 7};
    EXPECT_TRUE(d.constrain(&c, 1));
    EXPECT_EQ(s.constrainCalls, 1);
    ASSERT_EQ(s.lastConstraints.size(), 1u);
    EXPECT_EQ(s.lastConstraints[0].value, 7);
    EXPECT_TRUE(d.tighten(1, 0, 3));
    EXPECT_TRUE(d.tightenDouble(1, 0, true, 2.0));
    EXPECT_EQ(s.tightenCalls, 2);

    d.resetClock(1, 4);
    d.copyClock(2, 1);
    // The 4 set on clock 1 arrives in clock 2, so both the reset and the copy went through, in
    // that order.
    EXPECT_EQ(s.clockValues[2], 4.0);
    d.setClock(3, SourcePosition{5, 9}, 1.5);
    EXPECT_EQ(s.clockValues[3], 1.5);
    // The value is forwarded but the position {5, 9} is not: the wrapped state receives a default
    // one.
    EXPECT_EQ(s.lastPosition, SourcePosition());
    double value = 0;
    // Puts in a value that is not the default; otherwise the check after getClock could pass on
    // what setClock left there.
    s.lastPosition = {1, 1};
    d.getClock(3, value, SourcePosition{5, 9});
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(s.lastPosition, SourcePosition());

    d.beginEvaluation();
    d.endEvaluation();
    EXPECT_EQ(s.beginCalls, 0);
    EXPECT_EQ(s.endCalls, 0);
}

TEST(ConstStateDecorator, ForbidsValuesAndIgnoresClockChanges)
{
    RecordingState s(1, 0, 1, 1, 1);
    s.setLocation(0, loc(2));
    s.symbolic = fakeSymbolic();
    s.clockValues[1] = 2.5;
    Blocking d(&s);
    const PublicState& readOnly = d;

    // The getters are tried in both overloads, on d and on the const reference, since each
    // overload has to refuse by itself.
    const std::pair<const char*, std::function<void()>> forbidden[] = {
        {"ConstStateDecorator::getIntValues is not supposed to be called",
         [&] { d.getIntValues(); }},
        {"ConstStateDecorator::getIntValues is not supposed to be called",
         [&] { readOnly.getIntValues(); }},
        {"ConstStateDecorator::getFPValues is not supposed to be called", [&] { d.getFPValues(); }},
        {"ConstStateDecorator::getFPValues is not supposed to be called",
         [&] { readOnly.getFPValues(); }},
        {"ConstStateDecorator::getMetaValues is not supposed to be called",
         [&] { d.getMetaValues(); }},
        {"ConstStateDecorator::getMetaValues is not supposed to be called",
         [&] { readOnly.getMetaValues(); }},
    };
    for (const auto& [message, call] : forbidden) {
        try {
            call();
            // Reached when the call returns normally, which would mean that values leaked through.
            ADD_FAILURE() << "no exception: " << message;
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }

    // Even an unsatisfiable constraint is accepted and the state untouched.
    const dbm::clockcons_t impossible{0, 1, -1};
    EXPECT_TRUE(d.constrain(&impossible, 1));
    EXPECT_TRUE(d.tighten(0, 1, -1));
    EXPECT_TRUE(d.tightenDouble(0, 1, true, -1.0));
    d.resetClock(1, 0);
    d.copyClock(1, 2);
    d.setClock(1, SourcePosition(), 9.0);
    EXPECT_EQ(s.constrainCalls + s.tightenCalls + s.resetCalls, 0);
    EXPECT_EQ(s.clockValues[1], 2.5);

    double value = 0;
    // Reading a clock still reaches the wrapped state, again without the position, although
    // changes to clocks are dropped.
    d.getClock(1, value, SourcePosition{3, 4});
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(s.lastPosition, SourcePosition());
    EXPECT_EQ(d.getLocation(0), loc(2));
    EXPECT_EQ(d.getSystem(), nullptr);
    // The recorder does have a symbolic state here; the wrapper hides it.
    EXPECT_EQ(d.getSymbolicState(), nullptr);
    EXPECT_EQ(d.getConcreteState(), nullptr);
}

TEST(ModestState, CommitWritesTheCopyTakenAtConstruction)
{
    RecordingState s(0, 0, 3);
    s.getIntValues() = {1, 2, 3};
    std::vector<int32_t> buffer;
    // Construction fills the caller's buffer from the state; the wrapper keeps no vector of its
    // own, so the buffer can serve several updates.
    ModestState m(&s, buffer);
    EXPECT_EQ(m.getSavedIntValues(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(&m.getSavedIntValues(), &buffer);
    EXPECT_EQ(m.getCount(), 3u);

    // Changes made directly to the state after construction are lost: commit writes the whole
    // copy, so 8 and 9 give way to the saved 2 and 3, and 7 to the edited 5.
    s.getIntValues() = {7, 8, 9};
    m.getSavedIntValues()[0] = 5;
    m.commit();
    EXPECT_EQ(s.getIntValues(), (std::vector<int32_t>{5, 2, 3}));
}

TEST(ModestState, UpdatesReadTheOldValuesAndWriteTheCopy)
{
    RecordingState s(0, 0, 3, 1);
    s.getIntValues() = {10, 20, 0};
    // The last argument is the variable's index in the value vector.
    base::ref<StateVariable> x(new StateVariable(0, 0, 100, "x", 0));
    base::ref<StateVariable> y(new StateVariable(0, 0, 100, "y", 1));
    base::ref<StateVariable> z(new StateVariable(0, 0, 100, "z", 2));
    base::ref<StateMetaVariable> meta(new StateMetaVariable(0, 0, 100, "m", 0));
    std::vector<int32_t> buffer;

    ModestState m(&s, buffer);
    // The two assignments swap x and y without a temporary. Reads see the state, writes go to the
    // copy, so y receives the old x, 10; assigned one after the other, both would end as 20.
    EXPECT_TRUE(x->setValue(&m, y->getValue(&m)));
    EXPECT_TRUE(y->setValue(&m, x->getValue(&m)));
    EXPECT_TRUE(z->setValue(&m, 5));
    EXPECT_EQ(z->getValue(&m), 0);
    EXPECT_TRUE(meta->setValue(&m, 4)); // meta values are not buffered
    EXPECT_EQ(s.getMetaValues()[0], 4);
    EXPECT_EQ(s.getIntValues(), (std::vector<int32_t>{10, 20, 0}));
    m.commit();
    EXPECT_EQ(s.getIntValues(), (std::vector<int32_t>{20, 10, 5}));

    // A second update through the same buffer starts from the new values.
    ModestState again(&s, buffer);
    // Both increments read the committed 20 and write 21, so the second does not add to the first:
    // the result is 21, not 22.
    EXPECT_TRUE(x->incrementValue(&again, 1));
    EXPECT_TRUE(x->incrementValue(&again, 1));
    again.commit();
    EXPECT_EQ(s.getIntValues()[0], 21);
}

TEST(ModestState, ACopyThatGrewDuringTheUpdateIsWrittenBackWhole)
{
    RecordingState s(0, 0, 2);
    s.getIntValues() = {1, 2};
    std::vector<int32_t> buffer;
    ModestState m(&s, buffer);
    // Non-const access yields the copy, which now has three entries. Commit must follow its
    // present size, not the two values counted at construction.
    m.getIntValues().push_back(3);
    m.commit();
    EXPECT_EQ(s.getIntValues(), (std::vector<int32_t>{1, 2, 3}));
}

TEST(SimulatingStateDecorator, ReadsItsOwnVectorsAndForbidsFloatingPoint)
{
    RecordingState s(1, 0, 1, 1, 1);
    s.setLocation(0, loc(3));
    std::vector<int32_t> ints{4, 5};
    std::vector<int32_t> metas{6};
    SimulatingStateDecorator d(&s, &ints, &metas);
    const PublicState& readOnly = d;
    base::ref<StateVariable> v(new StateVariable(0, 0, 9, "v", 1));

    EXPECT_EQ(v->getValue(&d), 5);
    EXPECT_TRUE(v->setValue(&d, 8));
    // Writes land in the caller's vector at once, with no commit, and the wrapped state keeps its
    // own values.
    EXPECT_EQ(ints[1], 8);
    EXPECT_EQ(&readOnly.getMetaValues(), &metas);
    EXPECT_EQ(s.getIntValues()[0], 0);
    EXPECT_THROW(d.getFPValues(), Bug);
    // Constraints are accepted without being looked at, so a null pointer with count 0 is fine.
    EXPECT_TRUE(d.constrain(nullptr, 0));
    EXPECT_EQ(d.getLocation(0), loc(3));
    EXPECT_EQ(d.getSymbolicState(), nullptr);
}

} // namespace
