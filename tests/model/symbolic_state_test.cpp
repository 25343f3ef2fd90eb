/*
 * Checks symbolic states: their pool, constraining and delaying their federation of zones,
 * comparing two of them and writing them as text. A constraint is given as i, j, bound, strict and
 * says that clock i minus clock j is at most the bound, or below it when strict; clock 0 stands
 * for zero, so 0, 1, -6 means x >= 6. A state gets its vectors and zone dimension from the
 * variables the system has when it is taken, so tests that add variables take a new state
 * afterwards. The cost function and the tau clock are static in SymbolicState and must be restored
 * after use.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "dbm/zone.h"
#include "symbolic_fixture.h"

namespace {

class SymbolicStateTest : public ::testing::Test, public SymbolicSystem {
protected:
    PooledState fresh() { return PooledState(system->newSymbolicState()); }
};

TEST_F(SymbolicStateTest, ThePoolHandsOutTheLastReleasedStateFirst)
{
    SymbolicState* a = system->newSymbolicState();
    SymbolicState* b = system->newSymbolicState();
    a->stateId = 11;
    // The order of release decides the order of reuse: a goes in first and b on top of it, so b
    // comes out first and a second. The third request finds the pool empty and needs a new object.
    a->release();
    b->release();
    EXPECT_EQ(system->freeStates.size(), 2u);
    SymbolicState* first = system->newSymbolicState();
    SymbolicState* second = system->newSymbolicState();
    SymbolicState* third = system->newSymbolicState();
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    EXPECT_EQ(second->stateId, 11) << "a pooled state keeps its content";
    EXPECT_NE(third, a);
    EXPECT_NE(third, b);
    EXPECT_TRUE(system->freeStates.empty());
    // These are plain pointers without a PooledState around them, so they have to be given back by
    // hand.
    for (SymbolicState* s : {first, second, third}) s->release();
}

TEST_F(SymbolicStateTest, APooledStateOfAnOldShapeIsNotHandedOut)
{
    system->newSymbolicState()->release();
    // A query adds "#tau" through addClock, which leaves the pool alone.
    system->addClock("#tau", false, 0.0);
    PooledState state = fresh();
    EXPECT_EQ(state->federation.getDimension(), 4u);
    // Clock 3 is the new #tau. A reused state of dimension 3 would have no row for it, so this
    // call reaches for exactly what an old shape lacks; in the all-zero zone #tau <= 0 holds and
    // the answer is true.
    state->federation.setZero();
    EXPECT_TRUE(state->tighten(3, 0, dbm::makeBound(0, dbm::WEAK)));

    // The four-clock state is let go before the meta variable is added, so it has one meta value
    // where a state taken afterwards needs two: m and #depth.
    state.reset();
    system->addStateMetaVariable("#depth", 0, 2147483647, 0);
    PooledState wider = fresh();
    EXPECT_EQ(wider->getMetaValues().size(), 2u);
}

TEST_F(SymbolicStateTest, ANewStateHasAnEmptyFederation)
{
    PooledState state = fresh();
    EXPECT_EQ(state->storeMark, 0);
    EXPECT_EQ(state->stateId, -1);
    EXPECT_TRUE(state->federation.isEmpty());
    // The two calls differ on an empty federation. tightenDouble answers true, so its result must
    // not be read as proof that a point exists, while constrain reports whether anything is left
    // and answers false.
    EXPECT_TRUE(state->tightenDouble(1, 0, true, 3.0));
    const dbm::clockcons_t c = constraintOf(1, 0, 5, false);
    EXPECT_FALSE(state->constrain(&c, 1));
}

// Short lists are applied one constraint at a time, longer ones as a batch;
// both must give the intersection and stop at emptiness.
TEST_F(SymbolicStateTest, ConstrainIntersectsWithEveryConstraint)
{
    struct Case {
        std::vector<Cons> list;
        bool nonEmpty;
    };
    // Both verdicts are covered at three and at four constraints. In the second row x <= 5 meets x
    // >= 6, so the list fails before its last entry; in the last row y < 4 meets y >= 4 only at
    // the final entry, so the whole list has to be looked at.
    const Case cases[] = {
        {{}, true},
        {{{1, 0, 5, false}, {0, 1, -6, false}, {2, 0, 1, false}}, false},
        {{{1, 0, 5, false}, {2, 0, 4, true}, {0, 1, -1, false}}, true},
        {{{1, 0, 5, false}, {2, 0, 4, true}, {0, 1, -1, false}, {1, 2, 2, false}}, true},
        {{{1, 0, 5, false}, {2, 0, 4, true}, {0, 1, -1, false}, {0, 2, -4, false}}, false},
    };
    for (const Case& c : cases) {
        PooledState state = fresh();
        state->federation = zone({});
        dbm::fed_t expected = zone({});
        std::vector<dbm::clockcons_t> encoded;
        for (const Cons& k : c.list) {
            encoded.push_back(constraintOf(k.i, k.j, k.bound, k.strict));
            expected.constrain(k.i, k.j, encoded.back().value);
        }
        EXPECT_EQ(state->constrain(encoded.data(), encoded.size()), c.nonEmpty) << c.list.size();
        EXPECT_EQ(state->federation.isEmpty(), !c.nonEmpty);
        if (c.nonEmpty) {
            EXPECT_EQ(state->federation.relation(expected), dbm::EQUAL);
        }
    }
}

TEST_F(SymbolicStateTest, TightenTestsWithoutChangingTheZone)
{
    PooledState state = fresh();
    state->federation = zone({{1, 0, 5, false}});
    const dbm::fed_t before = state->federation;
    // The zone is x <= 5. It overlaps x <= 3, so the answer is true, but has no point with x >= 6,
    // so the second answer is false. Neither bound may be left behind in the zone.
    EXPECT_TRUE(state->tighten(1, 0, dbm::makeBound(3, dbm::WEAK)));
    EXPECT_FALSE(state->tighten(0, 1, dbm::makeBound(-6, dbm::WEAK)));
    EXPECT_EQ(state->federation.relation(before), dbm::EQUAL);
}

TEST_F(SymbolicStateTest, ClockValuesCannotBeReadOrWritten)
{
    PooledState state = fresh();
    struct Case {
        bool write;
        uint32_t clock;
        const char* message;
        const char* context;
    };
    const Case cases[] = {
        {true, 1, "SymbolicState: clock: x <- double", "x"},
        {false, 2, "SymbolicState: clock: y -> double", "y"},
        {false, 9, "SymbolicState: clock: #9 -> double", "#9"},
    };
    for (const Case& c : cases) {
        try {
            double v = 0.0;
            if (c.write)
                state->setClock(c.clock, SourcePosition{10, 20}, 1.5);
            else
                state->getClock(c.clock, v, SourcePosition{10, 20});
            ADD_FAILURE() << c.message;
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.getContext(), c.context);
            EXPECT_EQ(e.getStart(), 10);
            EXPECT_EQ(e.getEnd(), 20);
            EXPECT_EQ(e.getStateId(), -1);
        }
    }
}

TEST_F(SymbolicStateTest, CopiesShareTheFederationAndCopyTheDiscretePart)
{
    Process* p = addProcess(*system, "P", {"A", "B"});
    PooledState source = fresh();
    source->setLocation(0, p->locations[1]);
    source->getIntValues() = {1, 2};
    source->getMetaValues() = {3};
    source->storeMark = 1;
    source->stateId = 42;
    source->federation = zone({{1, 0, 4, true}});

    PooledState cloned(source->clone());
    PooledState copied(source->copy());
    for (SymbolicState* s : {cloned.get(), copied.get()}) {
        EXPECT_EQ(s->federation.getBlock(), source->federation.getBlock()) << "shared, not copied";
        EXPECT_EQ(s->getLocation(0), p->locations[1]);
        EXPECT_EQ(s->getIntValues(), source->getIntValues());
        EXPECT_EQ(s->getMetaValues(), source->getMetaValues());
        EXPECT_EQ(s->storeMark, 1);
        EXPECT_EQ(s->stateId, 42);
    }

    PooledState target = fresh();
    target->federation = zone({{2, 0, 1, false}});
    // Kept only to compare identity: copyDiscreteTo has to leave the target on its own block,
    // while values such as stateId are taken over from the source.
    const dbm::fedblock_t* own = target->federation.getBlock();
    source->copyDiscreteTo(*target);
    EXPECT_EQ(target->federation.getBlock(), own);
    EXPECT_EQ(target->stateId, 42);

    // Copy on write: constraining the copy leaves the source as it was.
    const dbm::clockcons_t c = constraintOf(1, 0, 1, false);
    ASSERT_TRUE(cloned->constrain(&c, 1));
    EXPECT_NE(cloned->federation.getBlock(), source->federation.getBlock());
    EXPECT_TRUE(sameZones(*source, {zone({{1, 0, 4, true}})}));
}

int32_t metaCost(const SymbolicState& state) { return state.getMetaValues()[0]; }

TEST_F(SymbolicStateTest, RelationComparesDiscretePartsZonesAndCosts)
{
    PooledState left = fresh();
    PooledState right = fresh();
    const dbm::fed_t small = zone({{1, 0, 2, false}});
    const dbm::fed_t large = zone({{1, 0, 5, false}});

    left->federation = small;
    right->federation = small;
    // The zones are equal at this point, so only the changed integer can make the states
    // DIFFERENT. It is set back before the table, whose rows vary nothing but zones and costs.
    right->getIntValues()[0] = 1;
    EXPECT_EQ(left->relation(*right), dbm::DIFFERENT) << "equal zones, different values";
    right->getIntValues()[0] = 0;

    struct Case {
        bool leftLarge, rightLarge;
        bool withCost;
        int32_t leftCost, rightCost;
        dbm::zonerel_t expected;
    };
    // With a cost function, a state covers another only if its zone is at least as large and its
    // cost no higher. Equal zones at costs 5 and 3 make left a SUBSET, since the cheaper right
    // side covers it; a larger zone at cost 4 against a smaller one at 3 is DIFFERENT, as each
    // side wins once.
    const Case cases[] = {
        {false, false, false, 0, 0, dbm::EQUAL},   {true, false, false, 0, 0, dbm::SUPERSET},
        {false, true, false, 0, 0, dbm::SUBSET},   {false, false, true, 5, 3, dbm::SUBSET},
        {false, false, true, 3, 5, dbm::SUPERSET}, {false, false, true, 4, 4, dbm::EQUAL},
        {true, false, true, 3, 3, dbm::SUPERSET},  {true, false, true, 4, 3, dbm::DIFFERENT},
        {false, true, true, 3, 3, dbm::SUBSET},    {false, true, true, 2, 3, dbm::DIFFERENT},
    };
    for (const Case& c : cases) {
        left->federation = c.leftLarge ? large : small;
        right->federation = c.rightLarge ? large : small;
        left->getMetaValues()[0] = c.leftCost;
        right->getMetaValues()[0] = c.rightCost;
        SymbolicState::setCostFunction(c.withCost ? &metaCost : nullptr);
        EXPECT_EQ(left->relation(*right), c.expected)
            << c.leftLarge << c.rightLarge << c.withCost << c.leftCost << c.rightCost;
    }
    // The last row leaves metaCost installed and left's meta value at 2, hence the 2. Taking the
    // function out again matters beyond the next check, because it is shared by all symbolic
    // states and would change relation in later tests.
    EXPECT_EQ(SymbolicState::getCost(*left), 2);
    SymbolicState::setCostFunction(nullptr);
    EXPECT_EQ(SymbolicState::getCost(*left), 0);
}

TEST_F(SymbolicStateTest, DelayLetsStoppedClocksStand)
{
    Process* p = addProcess(*system, "P", {"Run", "Halt", "Free"});
    p->locations[1]->addRate(ExpressionRef(x), ExpressionRef(new Constant(0)), false);
    ExpressionRef one(new DoubleConstant(1.0));
    one->floatResult = true;
    p->locations[2]->addRate(ExpressionRef(x), one, false);

    PooledState state = fresh();
    state->setLocation(0, p->locations[0]);
    state->federation.setZero();
    state->delay();
    // Both clocks start at 0 and run at the same speed, so delaying gives the diagonal x == y,
    // written as x - y <= 0 and y - x <= 0.
    EXPECT_EQ(state->federation.relation(zone({{1, 2, 0, false}, {2, 1, 0, false}})), dbm::EQUAL)
        << "no stopwatches: a plain delay";

    system->usesStopwatches = true;
    for (size_t where : {size_t(0), size_t(2)}) {
        state->setLocation(0, p->locations[where]);
        state->federation.setZero();
        state->delay();
        EXPECT_EQ(state->federation.relation(zone({{1, 2, 0, false}, {2, 1, 0, false}})),
                  dbm::EQUAL);
        EXPECT_FALSE(system->stopwatchSeen) << "no clock is stopped in location " << where;
    }

    state->setLocation(0, p->locations[1]);
    state->federation.setZero();
    state->delay();
    // x has rate 0 in this location and stays at 0 while y grows, so the result is x <= 0 with y
    // unbounded instead of the diagonal. Meeting a stopped clock is also what sets stopwatchSeen,
    // which the two locations before left false.
    EXPECT_EQ(state->federation.relation(zone({{1, 0, 0, false}})), dbm::EQUAL) << zoneText(*state);
    EXPECT_TRUE(system->stopwatchSeen);
}

// Locations 0 and 2, one clock x with 1 <= x <= 3, one integer 5.
class ProtocolTest : public ::testing::Test {
protected:
    ProtocolTest()
    {
        system->reserveLocations(8);
        system->addClock("t(0)", false, 0.0);
        system->addClock("x", false, 0.0);
        system->addStateVariable("v", 0, 10, 5, false);
        p = addProcess(*system, "P", {"A"});
        q = addProcess(*system, "Q", {"A", "B", "C"});
        // Taken only after the variables and processes exist, because the state's shape is fixed
        // by what the system holds at this moment.
        state.reset(system->newSymbolicState());
        state->setLocation(0, p->locations[0]);
        state->setLocation(1, q->locations[2]);
        state->getIntValues()[0] = 5;
        state->federation.setInit();
        state->federation.constrain(0, 1, dbm::makeBound(-1, dbm::WEAK));
        state->federation.constrain(1, 0, dbm::makeBound(3, dbm::WEAK));
    }
    // The tau clock number is static and outlives the fixture. Resetting it in the destructor also
    // covers a test that ends early.
    ~ProtocolTest() override { SymbolicState::tauClock = -1; }

    std::string protocol(bool minimal)
    {
        std::ostringstream os;
        state->printProtocol(os, minimal);
        return os.str();
    }

    // Members are destroyed in reverse order, so the state handle goes before this reference to
    // the system the state came from.
    SystemRef system{new System()};
    Process* p;
    Process* q;
    PooledState state;
};

TEST_F(ProtocolTest, MinimalAndFullForms)
{
    // The parts are the location numbers, the constraints as i, j and value with a dot after each,
    // a closing dot, and the integers. A weak bound appears doubled: x >= 1 is 0 1 with -1,
    // written -2, and x <= 3 becomes 6. The full form adds the diagonal entries 0 0 and 1 1.
    EXPECT_EQ(protocol(true), "0 2 \n.\n0 1 -2\n.\n1 0 6\n.\n.\n5 \n.\n");
    EXPECT_EQ(protocol(false), "0 2 \n.\n0 0 0\n.\n0 1 -2\n.\n1 0 6\n.\n1 1 0\n.\n.\n5 \n.\n");
}

TEST_F(ProtocolTest, MetaValuesShowUnlessTheirNameStartsWithHash)
{
    system->addStateMetaVariable("shown", 0, 10, 0);
    system->addStateMetaVariable("#depth", 0, 10, 0);
    state.reset(system->newSymbolicState());
    state->setLocation(0, p->locations[0]);
    state->setLocation(1, q->locations[0]);
    state->getIntValues()[0] = 1;
    state->getMetaValues() = {8, 9};
    state->federation.setZero();
    const std::string text = protocol(true);
    // The last pair of dot lines closes the constraints, and skipping its four characters leaves
    // the integers and meta values. Here 1 is v and 8 is shown, while the 9 of #depth is absent.
    EXPECT_EQ(text.substr(text.rfind(".\n.\n") + 4), "1 8 \n.\n");
}

TEST_F(ProtocolTest, TheTauClockIsNeverWritten)
{
    system->addClock("#tau", false, 0.0);
    state.reset(system->newSymbolicState());
    state->setLocation(0, p->locations[0]);
    state->setLocation(1, q->locations[0]);
    state->federation.setZero();
    state->federation.up();
    // x and #tau are equal in this zone, so x <= 3 also follows from #tau <= 3. A reduced form
    // that relied on the tau clock would lose the bound once tau is left out; the last check wants
    // 1 0 6 to be there all the same.
    state->federation.constrain(1, 0, dbm::makeBound(3, dbm::WEAK));
    SymbolicState::tauClock = 2;
    for (bool minimal : {true, false}) {
        std::istringstream lines(protocol(minimal));
        std::string line;
        while (std::getline(lines, line)) {
            int i = -1, j = -1, b = 0;
            // Only constraint lines have three numbers. The location line has two and the integer
            // line one, so reading the third fails and they are passed over.
            if (std::istringstream(line) >> i >> j >> b) {
                EXPECT_NE(i, 2) << line;
                EXPECT_NE(j, 2) << line;
            }
        }
    }
    EXPECT_NE(protocol(true).find("1 0 6\n"), std::string::npos);
}

TEST_F(ProtocolTest, AnEmptyFederationIsABug)
{
    state->federation.setEmpty();
    std::ostringstream os;
    try {
        state->printProtocol(os, true);
        ADD_FAILURE();
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "printProtocol of an empty federation");
    }
}

TEST_F(SymbolicStateTest, ZoneTexts)
{
    PooledState state = fresh();
    state->federation = zone({{0, 1, -1, false}, {1, 0, 3, false}, {1, 2, 2, true}});
    EXPECT_EQ(zoneText(*state), "x>=1, x<=3, x-y<2");

    dbm::fed_t two = zone({{0, 2, -5, true}});
    two.unionWith(state->federation);
    state->federation = two;
    // The zone y > 5 was in the federation first, yet it is written last, so the text does not
    // follow the order in which zones were joined.
    EXPECT_EQ(zoneText(*state), "(x>=1, x<=3, x-y<2) or (y>5)");

    state->federation = zone({});
    EXPECT_EQ(zoneText(*state), "") << "x>=0 is never written";
    state->federation.setEmpty();
    EXPECT_EQ(zoneText(*state), "");
}

TEST_F(SymbolicStateTest, PrintWritesTheStateLineAndTheFederation)
{
    Process* p = addProcess(*system, "P", {"A"});
    PooledState state = fresh();
    state->setLocation(0, p->locations[0]);
    state->getIntValues() = {4, 7};
    state->federation = zone({{1, 0, 3, false}});
    std::ostringstream os;
    state->print(os);
    const std::string text = os.str();
    EXPECT_EQ(text.rfind("( P.A ) a=4 b=7 m=0 \n", 0), 0u) << text;
    EXPECT_NE(text.find("x<=3"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');

    std::ostringstream with;
    state->printWithZone(with, nullptr);
    // Only x <= 3 was set. The second bound follows from it, since y is at least 0 and x - y can
    // therefore be at most 3; printWithZone writes such derived bounds too.
    EXPECT_EQ(with.str(), "\n( P.A )\nx<=3, x-y<=3 a=4 b=7 m=0 \n");
}

TEST_F(SymbolicStateTest, TheClockAccessorNamesClocksByTheirNumberInTheState)
{
    PooledState state = fresh();
    base::ref<SystemClockAccessor> names(new SystemClockAccessor(system.get(), state.get()));
    EXPECT_EQ(names->getClockName(1), "x");
    EXPECT_EQ(names->getClockName(2), "y");
    EXPECT_EQ(names->getClockName(3), "#3") << "no clock variable has that number";
}

} // namespace
