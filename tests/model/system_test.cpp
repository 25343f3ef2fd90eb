/*
 * Checks how a system registers processes, variables, clocks and updates, and how it takes some of
 * them away again. Static variables are numbered in the order they are added, and each kind counts
 * its own slots, so a variable's id and its slot or clock number usually differ. Dynamic variables
 * are numbered after the static ones, and the first of them brings in the clock #time. Removing is
 * therefore tied to order: #time and #tau can go only from the end, and truncation cuts off
 * everything from a given id on. Calls that break this order end in a Bug exception.
 */
#include "model/system.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/exceptions.h"
#include "model_fixture.h"

namespace {

using IdList = System::IdList;

std::vector<std::string> variableNames(const System& system)
{
    std::vector<std::string> result;
    for (const auto& v : system.variables) result.push_back(v->getName());
    return result;
}

TEST(System, ProcessesAreNumberedStaticFirstAndHoldTheirNumberInAConstant)
{
    SystemRef system(new System());
    system->reserveLocations(2);
    // All three are built with id 0; the number that counts is the one addProcess gives. D is
    // created before Q but added last, and ends up as number 2.
    ProcessRef p(new Process(0, "P"));
    ProcessRef d(new Process(0, "D"));
    ProcessRef q(new Process(0, "Q"));
    Variable* pc = system->addProcess(p, false);
    Variable* qc = system->addProcess(q, false);
    Variable* dc = system->addProcess(d, true);

    EXPECT_EQ(p->id, 0);
    EXPECT_EQ(q->id, 1);
    EXPECT_EQ(d->id, 2);
    // The value is read without a state, since the number belongs to the variable itself.
    EXPECT_EQ(pc->getValue(nullptr), 0);
    EXPECT_EQ(qc->getValue(nullptr), 1);
    EXPECT_TRUE(pc->isConstant());
    EXPECT_FALSE(dc->isConstant()) << "a dynamic instance's number is not a constant";
    EXPECT_TRUE(dc->dynamic);
    EXPECT_EQ(system->findProcess("Q"), q.get());
    // A lookup by name does not return the dynamic instance, whereas getProcess finds it by
    // number.
    EXPECT_EQ(system->findProcess("D"), nullptr);
    EXPECT_EQ(system->getProcess(2), d.get());
    EXPECT_EQ(system->getProcess(3), nullptr);
    EXPECT_EQ(dc->getValue(nullptr), 2);
    EXPECT_EQ(system->mode, 1);
    EXPECT_TRUE(system->hasTimeClock()) << "the dynamic constant brought #time";
}

TEST(System, FactoriesFillTheirIdListsAndSlots)
{
    System system;
    system.addClock("t(0)", false, 0.0);
    Variable* x = system.addClock("x", false, 1.5);
    Variable* a = system.addStateVariable("a", 0, 5, 2, false);
    Variable* m = system.addStateMetaVariable("m", -1, 1, 0);
    Variable* f = system.addFPVariable("f", false, 0.5);
    Variable* s = system.addSystemMetaVariable("s", 1, 9, 3, false);
    Variable* b = system.addStateVariable("b", 0, 1, 0, false);
    Variable* c = system.addConstant(7, false);
    Variable* cf = system.addConstantFP(false, 2.5);
    Variable* sf = system.addSystemMetaFPVariable("sf", false, 0.25);
    EXPECT_EQ(system.ignoreDeclaration(nullptr), nullptr);

    // The ten are the nine factory results below plus t(0). ignoreDeclaration returns null and
    // adds nothing.
    EXPECT_EQ(system.variables.size(), 10u);
    EXPECT_EQ(system.clocks, (IdList{0, 1}));
    EXPECT_EQ(dynamic_cast<ClockVariable*>(x)->getClock(), 1);
    EXPECT_EQ(system.intVariables, (IdRuns{a->id, b->id}));
    EXPECT_EQ(system.metaVariables, (IdList{m->id}));
    EXPECT_EQ(system.fpVariables, (IdList{f->id}));
    EXPECT_EQ(system.systemMetaVariables, (IdList{s->id}));
    // Only what a state stores in its value vectors is listed here, in order of declaration and
    // across kinds. Clocks, constants and system meta variables stay out.
    EXPECT_EQ(system.stateVariables, (IdRuns{a->id, m->id, f->id, b->id}));
    EXPECT_EQ(system.intSlots, 2u);
    EXPECT_EQ(system.metaSlots, 1u);
    EXPECT_EQ(system.fpSlots, 1u);
    // b has id 6 but slot 1, because only a took an integer slot before it.
    EXPECT_EQ(dynamic_cast<StateVariable*>(b)->getIndex(), 1u);
    for (Variable* v : {x, a, m, f, s, b, c, cf, sf}) {
        EXPECT_EQ(system.getVariable(v->id), v);
        EXPECT_EQ(v->reads, (std::set<int32_t>{static_cast<int32_t>(v->id)}));
    }
    EXPECT_EQ(system.findVariable("f"), f);
    EXPECT_EQ(system.findVariable("nosuch"), nullptr);

    ModelState state(&system);
    EXPECT_EQ(state.getIntValues().size(), 2u);
    EXPECT_EQ(state.getMetaValues().size(), 1u);
    EXPECT_EQ(state.getFPValues().size(), 1u);
}

TEST(System, TheFirstDynamicVariableBringsTimeAsTheLastStaticOne)
{
    System system;
    system.addClock("t(0)", false, 0.0);
    system.addStateVariable("a", 0, 5, 0, false);
    Variable* d = system.addStateVariable("d", 0, 3, 0, true);

    ASSERT_EQ(variableNames(system), (std::vector<std::string>{"t(0)", "a", "#time"}));
    EXPECT_EQ(system.timeClock, 1);
    EXPECT_EQ(system.clocks.size(), 2u);
    // t(0) and a hold ids 0 and 1, and #time is put in as 2 before d gets its own id. An id worked
    // out before #time was added would be 2, one too low.
    EXPECT_EQ(d->id, 3u);
    EXPECT_TRUE(d->dynamic);
    // The lists name the id the variable really got.
    EXPECT_EQ(system.dynamicIntVariables, (IdList{3}));
    EXPECT_EQ(system.dynamicStateVariables, (IdList{3}));
    // Dynamic integers continue the slot count of the static ones: a has slot 0, so d gets slot 1,
    // though it is the first of the dynamic integers.
    EXPECT_EQ(dynamic_cast<StateVariable*>(d)->getIndex(), 1u);
    EXPECT_EQ(system.dynamicIntSlots, 1u);

    Variable* dc = system.addClock("dx", true, 0.0);
    Variable* df = system.addFPVariable("df", true, 0.0);
    Variable* ds = system.addSystemMetaVariable("ds", 0, 1, 0, true);
    EXPECT_EQ(dynamic_cast<ClockVariable*>(dc)->getClock(), 2);
    EXPECT_EQ(system.dynamicClocks, (IdList{dc->id}));
    EXPECT_EQ(system.dynamicFPVariables, (IdList{df->id}));
    // System meta variables have one list for both sorts, so the dynamic ds appears in the same
    // list that takes static ones.
    EXPECT_EQ(system.systemMetaVariables, (IdList{ds->id}));
    EXPECT_EQ(system.getVariable(ds->id), ds);
    EXPECT_EQ(system.getVariable(99), nullptr);
}

TEST(System, BooleanArraysArePacked32ToASlot)
{
    System system;
    system.addStateVariable("before", 0, 1, 0, false);
    // With 33 elements the array needs one bit more than a word holds, which forces a second slot.
    std::vector<bool> bits(33, false);
    bits[1] = true;
    bits[32] = true;
    const std::vector<Variable*> elements = system.addStateBitVariables("b", 4, bits);

    ASSERT_EQ(elements.size(), 33u);
    // One slot goes to the variable before the array, one to elements 0 to 31 and one to element
    // 32.
    EXPECT_EQ(system.intSlots, 3u);
    EXPECT_EQ(elements[0]->getName(), "b[4]");
    EXPECT_EQ(elements[32]->getName(), "b[36]");
    auto* first = dynamic_cast<StateBitVariable*>(elements[0]);
    auto* second = dynamic_cast<StateBitVariable*>(elements[1]);
    auto* last31 = dynamic_cast<StateBitVariable*>(elements[31]);
    auto* last = dynamic_cast<StateBitVariable*>(elements[32]);
    ASSERT_TRUE(first && second && last31 && last);
    EXPECT_EQ(first->getIndex(), 1u);
    EXPECT_EQ(first->getMask(), 1);
    EXPECT_EQ(second->initial, 1);
    EXPECT_EQ(last31->getIndex(), 1u);
    // Element 31 uses the top bit of its slot, which is the sign bit of a 32-bit integer, so its
    // mask is negative. Code testing a bit must compare with zero and not ask for a positive
    // result.
    EXPECT_EQ(last31->getMask(), INT32_MIN);
    EXPECT_EQ(last->getIndex(), 2u);
    EXPECT_EQ(last->getMask(), 1);
    EXPECT_EQ(last->initial, 1);
    // Packing saves slots, not ids: each of the 33 elements is still a variable of its own, next
    // to the one before the array.
    EXPECT_EQ(system.intVariables.size(), 34u);
    EXPECT_EQ(system.stateVariables.back(), last->id);

    const std::vector<Variable*> meta = system.addSystemMetaVariableArray("mb", -1, {true, false});
    EXPECT_EQ(meta[0]->getName(), "mb[-1]");
    EXPECT_EQ(meta[1]->getName(), "mb[0]");
    EXPECT_EQ(meta[0]->initial, 1);
    EXPECT_EQ(meta[1]->upper, 1);
    // System meta arrays take no space in a state, so the integer slot count stays at 3.
    EXPECT_EQ(system.intSlots, 3u);
    EXPECT_EQ(system.systemMetaVariables, (IdList{meta[0]->id, meta[1]->id}));
}

// The cells of an integer array built in one block are plain state
// variables (the interpreter reads them by their class) named from the
// array's name and their place; the block lasts as long as any cell does.
TEST(System, ArrayCellsShareABlockThatNamesThem)
{
    // Held by pointer so that the system can be destroyed before the end of the test, while the
    // copied cell is still in use.
    auto system = std::make_unique<System>();
    system->addStateVariable("x", 0, 1, 0, false);
    base::ref<ArrayCellBlock> cells = system->newArrayCells("arr", -2, 3);
    std::vector<Variable*> built;
    for (int32_t value : {4, 0, 10}) built.push_back(system->addArrayCell(*cells, 0, 10, value));

    const std::vector<std::string> names{"arr[-2]", "arr[-1]", "arr[0]"};
    for (size_t i = 0; i < built.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // An exact type comparison on purpose; a dynamic_cast would also accept a derived class.
        EXPECT_EQ(typeid(*built[i]), typeid(StateVariable));
        EXPECT_EQ(built[i]->getName(), names[i]);
        EXPECT_EQ(static_cast<StateVariable*>(built[i])->getIndex(), i + 1);
        EXPECT_EQ(system->findVariable(names[i]), built[i]);
    }
    EXPECT_EQ(built[2]->initial, 10);
    EXPECT_EQ(built[0]->upper, 10);
    // These try a missing bracket, a padded index, the bare array name, an empty name, trailing
    // text and another variable, so a comparison by prefix or by the index's numeric value would
    // be caught.
    for (const char* other : {"arr[0", "arr[00]", "arr", "", "arr[0]x", "x"})
        EXPECT_FALSE(built[2]->hasName(other)) << other;
    EXPECT_EQ(system->intVariables, (IdRuns{0, 1, 2, 3}));
    std::ostringstream listed;
    built[1]->print(listed);
    // The fields are the id, the kind, the lower and upper limit, the initial value, the slot and
    // the name. Slot 0 belongs to x and slot 1 to the first cell, so this cell has slot 2.
    EXPECT_EQ(listed.str(), "2:var:0:10:0:2:arr[-1]");

    EXPECT_THROW(system->addArrayCell(*cells, 0, 10, 0), Bug) << "the block is full";
    base::ref<ArrayCellBlock> other = system->newArrayCells("b", 0, 2);
    system->addArrayCell(*other, 0, 1, 0);
    system->addStateVariable("y", 0, 1, 0, false);
    EXPECT_THROW(system->addArrayCell(*other, 0, 1, 0), Bug) << "a cell must follow the last";

    // A long array name is cut as every cell name is.
    const std::string longName(300, 'n');
    base::ref<ArrayCellBlock> longCells = system->newArrayCells(longName, 0, 1);
    // The cut is made on the complete name, so the index "[0]" is lost altogether when the array
    // name alone fills the 255 characters.
    EXPECT_EQ(system->addArrayCell(*longCells, 0, 1, 0)->getName(), std::string(255, 'n'));

    // The cells go first and last, the blocks in between; a copy of a cell
    // names itself alike and is not one of the block's.
    const StateVariable copy(*static_cast<StateVariable*>(built[0]));
    EXPECT_EQ(copy.getName(), "arr[-2]");
    // Keeps ids 0 and 1, that is x and the first cell. Once the local references are dropped as
    // well, that one cell has to keep its block alive, or its name could not be read below.
    system->truncateVariables(2);
    cells.reset();
    other.reset();
    longCells.reset();
    EXPECT_EQ(variableNames(*system), (std::vector<std::string>{"x", "arr[-2]"}));
    system.reset();
    EXPECT_EQ(copy.getName(), "arr[-2]");
}

TEST(IdRuns, KeepTheIdsInOrderWhateverTheirRuns)
{
    // This makes the runs 3 to 5, 9 to 10, then 2 and 11 alone. The 11 would continue the run
    // ending in 10, but the 2 stands between them and the order must be kept.
    IdRuns ids{3, 4, 5, 9, 10, 2, 11};
    EXPECT_EQ(ids.size(), 7u);
    EXPECT_EQ(ids.back(), 11u);
    EXPECT_EQ(std::vector<uint64_t>(ids.begin(), ids.end()),
              (std::vector<uint64_t>{3, 4, 5, 9, 10, 2, 11}));
    EXPECT_FALSE(ids == (IdRuns{3, 4, 5, 9, 10, 2}));

    // Erasing goes by value, not by position: ids of 5 and more disappear wherever they stand. The
    // run 3 to 5 is cut in its middle, and the 2 stays although it came after 9 and 10.
    ids.eraseFrom(5);
    EXPECT_EQ(ids, (IdRuns{3, 4, 2}));
    EXPECT_EQ(ids.size(), 3u);
    // The 5 comes after the 2, so it must not be joined to the run 3 to 4 that it would continue
    // by number.
    ids.push_back(5);
    EXPECT_EQ(ids, (IdRuns{3, 4, 2, 5}));
    ids.eraseFrom(0);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(ids.begin(), ids.end());
}

TEST(System, TimeClockIsAddedOnceAndFoundAgain)
{
    System system;
    system.addClock("t(0)", false, 0.0);
    Variable* time = system.addTimeClock();
    EXPECT_EQ(time->getName(), "#time");
    EXPECT_TRUE(system.hasTimeClock());
    EXPECT_EQ(system.addTimeClock(), time);

    // Clocks added after it: still the "#time" clock, not the last variable.
    system.addClock("#tau", false, 0.0);
    EXPECT_EQ(system.addTimeClock(), time);
    system.removeTauClock(2);

    // The last clock but not the last variable.
    system.addStateVariable("v", 0, 1, 0, false);
    // #time is id 1 and v has taken id 2. In this position both asking for the clock again and
    // removing it are refused.
    try {
        system.addTimeClock();
        FAIL() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Add: #time is not the last variable!");
    }
    try {
        system.removeTimeClock();
        FAIL() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Remove: #time is not the last variable!");
    }
    // Cuts off v, which makes #time the last variable again, so that it can be removed.
    system.truncateVariables(2);
    system.removeTimeClock();
    EXPECT_FALSE(system.hasTimeClock());
    EXPECT_EQ(variableNames(system), (std::vector<std::string>{"t(0)"}));
    EXPECT_EQ(system.clocks, (IdList{0}));
    system.removeTimeClock(); // nothing to remove
}

TEST(System, TimeStaysWhileDynamicVariablesAreNumberedAfterIt)
{
    System system;
    system.addClock("t(0)", false, 0.0);
    Variable* d = system.addStateVariable("d", 0, 1, 0, true);
    Variable* time = system.addTimeClock();
    // d was numbered after #time, so taking the clock out would leave a gap below d's id. The call
    // keeps the clock and does so without an exception, unlike the case of a later static
    // variable.
    system.removeTimeClock();
    EXPECT_TRUE(system.hasTimeClock());
    EXPECT_EQ(system.addTimeClock(), time);
    EXPECT_EQ(system.getVariable(d->id), d);
}

TEST(System, TauMustBeTheLastClockToBeRemoved)
{
    System system;
    system.addClock("t(0)", false, 0.0);
    system.addClock("#tau", false, 0.0);
    system.removeTauClock(1);
    EXPECT_EQ(variableNames(system), (std::vector<std::string>{"t(0)"}));

    system.addClock("#tau", false, 0.0);
    system.addClock("late", false, 0.0);
    // The names of the variables are written to the error stream before the exception is thrown,
    // so capturing has to begin before the call.
    testing::internal::CaptureStderr();
    try {
        system.removeTauClock(1);
        FAIL() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Remove: #tau is not the last variable!");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "t(0)\n#tau\nlate\n");
    // The refusal must come before any change, so both #tau and the clock behind it are still
    // there.
    EXPECT_EQ(system.variables.size(), 3u);
}

TEST(System, DepthIsCountedOnceAfterEveryTransition)
{
    System system;
    system.addDepthVariable();
    system.addDepthVariable();
    system.addDistVariable();
    system.addDistVariable();
    EXPECT_EQ(variableNames(system), (std::vector<std::string>{"#depth", "#dist"}));
    Variable* dist = system.findVariable("#dist");
    EXPECT_EQ(dist->lower, INT32_MIN);
    EXPECT_EQ(dist->upper, INT32_MAX);
    ASSERT_TRUE(system.afterUpdate);
    // The exact type shows that the second addDepthVariable did not chain another increment; two
    // of them would be joined in a CommaExpression and would count each step twice.
    EXPECT_EQ(typeid(*system.afterUpdate), typeid(IncrementVariable));

    ModelState state(&system);
    EXPECT_EQ(system.afterUpdate->evaluate(&state), 0);
    EXPECT_EQ(system.afterUpdate->evaluate(&state), 0);
    // #depth was added first and has meta slot 0. Each evaluation changes the state directly, so
    // two of them bring it from 0 to 2.
    EXPECT_EQ(state.getMetaValues()[0], 2);
}

TEST(System, UpdatesRunInTheOrderAdded)
{
    System system;
    auto step = [](int32_t k) { return ExpressionRef(new ValueExpr(k)); };
    system.addBeforeUpdate(step(1));
    system.addBeforeUpdate(step(2));
    system.addBeforeUpdate(step(3));
    // New updates are joined on the right, giving ((1, 2), 3). The outer node therefore holds 3 as
    // its second part, and its first part is the pair of 1 and 2.
    auto* outer = dynamic_cast<CommaExpression*>(system.beforeUpdate.get());
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(dynamic_cast<ValueExpr*>(outer->getSecond())->value, 3);
    auto* inner = dynamic_cast<CommaExpression*>(outer->getFirst());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(dynamic_cast<ValueExpr*>(inner->getFirst())->value, 1);

    Expression* stored = system.beforeUpdate.get();
    // A clock constraint cannot be joined to an update that is already there. The exception must
    // leave the stored expression untouched, which the pointer comparison confirms.
    EXPECT_THROW(system.addBeforeUpdate(simpleConstraint(1, 0, 2, false)), Bug);
    EXPECT_EQ(system.beforeUpdate.get(), stored);
    system.addAfterUpdate(simpleConstraint(1, 0, 2, false)); // first one: kept as it is
    EXPECT_FALSE(system.afterUpdate->trivial);
}

TEST(System, ClockIndicesComeOnlyFromClockVariables)
{
    System system;
    system.addClock("t(0)", false, 0.0);
    const int32_t x = static_cast<int32_t>(system.addClock("x", false, 0.0)->id);
    const int32_t a = static_cast<int32_t>(system.addStateVariable("a", 0, 1, 0, false)->id);
    const int32_t dx = static_cast<int32_t>(system.addClock("dx", true, 0.0)->id);
    EXPECT_EQ(system.getClockIndices({a}), (std::set<int32_t>{}));
    // The input holds variable ids, the result clock numbers. x has 1 for both; #time takes clock
    // 2, so dx has id 4 but clock 3. The integer a and the unknown ids 77 and -1 are passed over.
    EXPECT_EQ(system.getClockIndices({a, x, dx, 77, -1}), (std::set<int32_t>{1, 3}));
}

TEST(System, TruncationDropsTheVariablesAndTheirIds)
{
    System system;
    system.addClock("t(0)", false, 0.0);
    system.addStateVariable("a", 0, 1, 0, false);
    system.addClock("x", false, 0.0);
    system.addStateMetaVariable("m", 0, 1, 0);
    system.addStateVariable("d1", 0, 1, 0, true); // brings #time (id 4)
    system.addStateVariable("d2", 0, 1, 0, true);

    // The ids are t(0) 0, a 1, x 2, m 3, #time 4, d1 5 and d2 6. Keeping six variables drops only
    // d2, so a cut can fall among the dynamic ones.
    system.truncateVariables(6);
    EXPECT_EQ(system.dynamicVariables.size(), 1u);
    EXPECT_EQ(system.dynamicIntVariables, (IdList{5}));

    // This cut reaches into the static part, so the dynamic variables go as a whole, and the lists
    // by kind must lose their ids as well or they would name variables that no longer exist.
    system.truncateVariables(2);
    EXPECT_EQ(variableNames(system), (std::vector<std::string>{"t(0)", "a"}));
    EXPECT_EQ(system.clocks, (IdList{0}));
    EXPECT_TRUE(system.metaVariables.empty());
    EXPECT_EQ(system.stateVariables, (IdRuns{1}));
    EXPECT_TRUE(system.dynamicIntVariables.empty());
    EXPECT_FALSE(system.hasTimeClock()) << "#time went with the truncated clocks";
}

TEST(System, ThePoolDeletesItsStatesWhenTheClocksChange)
{
    SystemRef system(new System());
    system->addClock("t(0)", false, 0.0);
    system->freeStates.push_back(new ModelState(system.get()));
    system->freeStates.push_back(new ModelState(system.get()));
    // The pooled states were built for one clock and would not fit the system once #time is there,
    // so they are dropped at this point.
    system->addTimeClock();
    EXPECT_TRUE(system->freeStates.empty());
    // The leak checker sees the states the system still pools at its end.
    system->freeStates.push_back(new ModelState(system.get()));
}

} // namespace
