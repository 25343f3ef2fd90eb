/*
 * Checks what an edge of a process computes, prints and shares with its copies. Most tests start
 * from one system holding a ready edge from Appr to Cross, replace its guards, synchronisation,
 * update or texts, and read the result back through the getters, the printed form or the clock
 * bits. Copies are built from an earlier edge and have two kinds of sharing, each with its own
 * query: sharesWith covers locations, process, synchronisation and clock bits, while sharesTexts
 * covers the texts. The remaining tests cover the compact list of select records and the rule for
 * leaving committed locations.
 */
#include "model/edge.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "model/committed.h"
#include "model_fixture.h"

namespace {

// Gives each test a fresh model, since gtest builds a new fixture object per test. A test may
// therefore change the edge or add clocks without affecting the others.
class EdgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Five is the total of the locations named below: one each for P0 and Q, and three for
        // Train.
        system->reserveLocations(5);
        addProcess(*system, "P0", {"Z"});
        addProcess(*system, "Q", {"Z"});
        process = addProcess(*system, "Train", {"Appr", "Stop", "Cross"});
        // The numbers are indexes into Train's location names, so 0 is Appr and 2 is Cross. Stop,
        // at index 1, is left free and later serves as a location that is neither source nor
        // target.
        edge = addEdge(process, 0, 2);
        edge->setGuardText("x > 10");
        edge->setSyncText("leave!");
        edge->setUpdateText("x = 0");
        edge->setProbabilityText("3");
        process->analyseClocks(system.get(), false, true);
    }

    // The system holds its processes by reference, while process and edge are plain pointers into
    // that model. They must not be used once system has let the model go.
    SystemRef system{new System()};
    Process* process = nullptr;
    Edge* edge = nullptr;
};

// Each record is written as 2, its edge number, its values and a closing semicolon, with a space
// after each item. A record without values keeps the rest, so {7, {}} gives "2 7 ; ". With no
// records nothing is written, not even a separator.
TEST_F(EdgeTest, SelectValuesAreWrittenNewestRecordFirst)
{
    std::ostringstream none;
    edge->printSelectValues(none);
    EXPECT_EQ(none.str(), "");

    edge->selects.push_front(SelectRecord{5, {1, 3}});
    std::ostringstream one;
    edge->printSelectValues(one);
    EXPECT_EQ(one.str(), "2 5 1 3 ; ");

    edge->selects.push_front(SelectRecord{7, {}});
    std::ostringstream two;
    edge->printSelectValues(two);
    EXPECT_EQ(two.str(), "2 7 ; 2 5 1 3 ; ");
}

// A single record of one value is kept without a block of its own; any
// other record, a value at either end of the int range, and an edge number
// too large to be kept beside the value, come back as added, newest first.
TEST(SelectRecordsTest, RecordsComeBackAsAddedNewestFirst)
{
    // The top bit is set here, whereas 0x7fffffff in the cases below is the largest number with
    // that bit clear. The two lie on either side of the limit for keeping a number beside its
    // value.
    const uint32_t large = 0x80000005u;
    // The inner lists are in the order of adding. The last two mix single-value records with empty
    // or longer ones, so a list must cope with both ways of storing a record at once.
    const std::vector<std::vector<SelectRecord>> cases = {
        {{3, {7}}},
        {{0, {INT32_MIN}}},
        {{0x7fffffffu, {INT32_MAX}}},
        {{large, {-1}}},
        {{2, {1, 2}}},
        {{2, {}}},
        {{4, {-9}}, {6, {8}}},
        {{1, {5}}, {large, {}}, {9, {0, -1, 2}}},
    };
    for (const std::vector<SelectRecord>& added : cases) {
        SelectRecords records;
        EXPECT_TRUE(records.empty());
        for (const SelectRecord& record : added) records.push_front(record);
        ASSERT_FALSE(records.empty());
        std::vector<SelectRecord> back(records.begin(), records.end());
        // This has to stop the test on a mismatch, because the loop below indexes back by the size
        // of added.
        ASSERT_EQ(back.size(), added.size());
        for (size_t k = 0; k < added.size(); ++k) {
            // Counts from the end because push_front reverses the order. With three records added,
            // k = 0 compares with added[2], k = 1 with added[1] and k = 2 with added[0].
            const SelectRecord& expected = added[added.size() - 1 - k];
            EXPECT_EQ(back[k].edgeNumber, expected.edgeNumber) << k;
            EXPECT_EQ(back[k].values, expected.values) << k;
        }
        EXPECT_EQ(records.front().edgeNumber, added.back().edgeNumber);
        EXPECT_EQ(records.front().values, added.back().values);
    }
    // An empty list has no first record to hand out, so front throws Bug and callers need to ask
    // empty first.
    EXPECT_THROW(SelectRecords().front(), Bug);
}

// The second argument of print is a number of tabs. They appear twice on the same line, before the
// process name and again after the opening brace. The probability text "3" set by the fixture is
// not part of the output.
TEST_F(EdgeTest, PrintPutsIndentBeforeTheProcessAndAfterTheBrace)
{
    std::ostringstream flat;
    edge->print(flat);
    EXPECT_EQ(flat.str(), "Train.Appr->Train.Cross { x > 10, leave!, x = 0 }");

    std::ostringstream indented;
    edge->print(indented, 2);
    EXPECT_EQ(indented.str(), "\t\tTrain.Appr->Train.Cross { \t\tx > 10, leave!, x = 0 }");
}

// One failing expression serves as both guards, so the loop covers the full and the discrete
// evaluation. The range 20 to 31 is set on the guard expression and must be the one in the
// exception. The message, state id and context have to arrive unchanged along with it.
TEST_F(EdgeTest, AGuardThatCannotBeEvaluatedReportsTheGuardsPosition)
{
    ExpressionRef failing(new FailingExpr());
    failing->position = {20, 31};
    edge->setGuard(failing, failing, "1 / 0 > 1");
    ModelState state(system.get());
    for (bool discrete : {false, true}) {
        try {
            // The truth value is dropped on purpose, as the call is expected to throw. Should it
            // return normally, FAIL on the next line ends the test.
            discrete ? edge->evaluateDiscreteGuard(&state) : edge->evaluateGuard(&state);
            FAIL() << "no exception";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_EQ(e.getStart(), 20);
            EXPECT_EQ(e.getEnd(), 31);
            EXPECT_STREQ(e.what(), "Division by zero");
            EXPECT_EQ(e.getStateId(), 4);
            EXPECT_EQ(e.getContext(), "inner");
        }
    }
}

// A guard's value counts as true when it is not zero, so 2 holds just as 1 would. An edge without
// a guard holds as well.
TEST_F(EdgeTest, GuardsAnswerWhetherTheirValueIsNonZero)
{
    ModelState state(system.get());
    EXPECT_TRUE(edge->evaluateGuard(&state)); // no guard: holds
    auto* full = new ValueExpr(2);
    auto* discrete = new ValueExpr(0);
    // The discrete guard is passed first and the full one second. Swapping them would compile,
    // since both have the same type, but would turn both answers below around.
    edge->setGuard(ExpressionRef(discrete), ExpressionRef(full), "g");
    EXPECT_TRUE(edge->evaluateGuard(&state));
    EXPECT_FALSE(edge->evaluateDiscreteGuard(&state));
    // One call each shows that evaluating one guard does not run the other. The plain pointers are
    // still usable here because the edge keeps references to both expressions.
    EXPECT_EQ(full->calls, 1);
    EXPECT_EQ(discrete->calls, 1);
}

// Each expression gets ids of its own, so a missing or extra source shows in the result: 1 and 2
// come from the guards, 3 from the synchronisation and 4 from the update. The 9 read by the
// probability must be absent. The writes 5 and 6 come from the update.
TEST_F(EdgeTest, ReadsCoverGuardsSyncAndUpdateButNotTheProbability)
{
    edge->setGuard(ExpressionRef(new ValueExpr(1, {1})), ExpressionRef(new ValueExpr(1, {2})), "");
    edge->setSync(ExpressionRef(new ValueExpr(1, {3})), {1}, "c!");
    edge->setUpdate(ExpressionRef(new ValueExpr(0, {4}, {5, 6})), "");
    edge->setProbability(ExpressionRef(new ValueExpr(1, {9})), "w");
    EXPECT_EQ(edge->getReads(), (std::set<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(edge->getWrites(), (std::set<int32_t>{5, 6}));
    // These are the values passed as the second argument of setSync, not the ids its expression
    // reads, which would be 3.
    EXPECT_EQ(edge->syncValues(), (std::set<int32_t>{1}));
    EXPECT_EQ(edge->probabilityText(), "w");
}

// Each clock has one bit, at the position of its id, in 32-bit words. The clocks are added in the
// order t(0), x, y, z, which gives x id 1 and y id 2, hence the expected value 2 | 4 = 6. The four
// clocks fit into one word.
TEST_F(EdgeTest, ClockUsageHasTheBitsOfTheClocksReadAndWritten)
{
    system->addClock("t(0)", false, 0.0);
    const int32_t x = static_cast<int32_t>(system->addClock("x", false, 0.0)->id);
    const int32_t y = static_cast<int32_t>(system->addClock("y", false, 0.0)->id);
    system->addClock("z", false, 0.0);
    // Read by both guards, yet it must leave no bit, because it is a state variable and not a
    // clock. The clock z is in the model but unused by the edge, so its bit stays clear too.
    const int32_t v = static_cast<int32_t>(system->addStateVariable("v", 0, 9, 0, false)->id);
    edge->setGuard(ExpressionRef(new ValueExpr(1, {v})), ExpressionRef(new ValueExpr(1, {x, v})),
                   "");
    edge->setUpdate(ExpressionRef(new ValueExpr(0, {}, {y})), "");

    edge->computeClockUsage(system.get());
    ASSERT_EQ(edge->clockUsage().size(), 1u);
    EXPECT_EQ(edge->clockUsage()[0], (1u << 1) | (1u << 2));
}

// A copy made alike another shares its locations, process, synchronisation
// and its values, and clock bits; setting a different value on either gives it a
// part of its own and leaves the other as it was.
TEST_F(EdgeTest, CopiesShareUntilOneOfThemChangesWhatTheyShare)
{
    // Any process other than Train will do, as the case needs a value that differs from the
    // present one.
    Process* other = system->processes[1].get();
    struct Case {
        const char* name;
        std::function<void(Edge&)> change;
        std::function<bool(const Edge&)> changed;
    };
    // Each case pairs a change with a test for it that is false beforehand. Location 1 is neither
    // the source nor the target of the edge, and the synchronisation starts with the value 1 and
    // not 2. The same test can therefore show that the other edge was left alone.
    const std::vector<Case> cases = {
        {"source", [&](Edge& e) { e.setSource(process->locations[1]); },
         [&](const Edge& e) { return e.source() == process->locations[1]; }},
        {"target", [&](Edge& e) { e.setTarget(process->locations[1]); },
         [&](const Edge& e) { return e.target() == process->locations[1]; }},
        {"process", [&](Edge& e) { e.setProcess(other); },
         [&](const Edge& e) { return e.process() == other; }},
        {"sync values", [&](Edge& e) { e.setSync(ExpressionRef(new Constant(2)), {2}, "d!"); },
         [&](const Edge& e) { return e.syncValues() == std::set<int32_t>{2}; }},
    };
    edge->setSync(ExpressionRef(new Constant(1)), {1}, "leave!");
    for (const Case& c : cases) {
        // Runs both directions, because the edge that was copied from must split off just as well
        // as the copy when it is the one changed.
        for (bool changeCopy : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (changeCopy ? " of the copy" : " of the first"));
            // The fixture's edge is copied and then left untouched in this loop. It stays the
            // reference for the original values in every round.
            EdgeRef first(new Edge(edge));
            EdgeRef copy(new Edge(first.get()));
            ASSERT_TRUE(copy->sharesWith(*first));
            EXPECT_EQ(copy->source(), edge->source());
            EXPECT_EQ(copy->target(), edge->target());
            EXPECT_EQ(copy->process(), process);
            EXPECT_EQ(copy->syncValues(), std::set<int32_t>{1});
            EXPECT_EQ(copy->sync().get(), edge->sync().get());
            // Texts and the other expressions are the copy's own.
            EXPECT_EQ(copy->guardText(), "");
            EXPECT_EQ(copy->clockGuardFacts(), nullptr);

            // The same values again keep the part shared.
            copy->setSource(edge->source());
            copy->setTarget(edge->target());
            copy->setProcess(process);
            copy->setSync(first->sync(), {1}, "leave!");
            EXPECT_TRUE(copy->sharesWith(*first));

            Edge& changed = changeCopy ? *copy : *first;
            const Edge& kept = changeCopy ? *first : *copy;
            c.change(changed);
            EXPECT_FALSE(copy->sharesWith(*first));
            EXPECT_TRUE(c.changed(changed));
            EXPECT_FALSE(c.changed(kept));
            EXPECT_EQ(kept.source(), edge->source());
            EXPECT_EQ(kept.target(), edge->target());
            EXPECT_EQ(kept.process(), process);
            EXPECT_EQ(kept.syncValues(), std::set<int32_t>{1});
            // Compares addresses, not values: the edge that was kept must still hold the very same
            // expression object.
            EXPECT_EQ(kept.sync().get(), edge->sync().get());
        }
    }
}

// Copies of a select range whose clock bits come out alike still share one
// part afterwards; a copy whose bits differ gets its own, and the copies
// around it keep theirs.
TEST_F(EdgeTest, CopiesWithTheSameClockBitsStillShareAfterwards)
{
    system->addClock("t(0)", false, 0.0);
    const int32_t x = static_cast<int32_t>(system->addClock("x", false, 0.0)->id);
    const int32_t y = static_cast<int32_t>(system->addClock("y", false, 0.0)->id);
    Process* p = system->processes[0].get();
    std::vector<EdgeRef> copies;
    for (int k = 0; k < 5; ++k) {
        // Each copy is built from the one before it, as a chain. The first has no predecessor and
        // passes null, so it begins with nothing to share.
        EdgeRef e(new Edge(copies.empty() ? nullptr : copies.back().get()));
        e->setSource(p->locations[0]);
        e->setTarget(p->locations[0]);
        e->setProcess(p);
        // The odd one out is number 3 and not the last, so that a copy with the usual bits follows
        // it. Number 4 must get the bits of x although it was built from the one that uses y.
        const int32_t clock = k == 3 ? y : x;
        e->setGuard(ExpressionRef(new ValueExpr(1)), ExpressionRef(new ValueExpr(1, {clock})), "");
        copies.push_back(e);
    }
    // The usage is computed over the edges of the process, so the copies have to be put there
    // before the call.
    p->edges = copies;
    p->computeClockUsage(system.get());
    // With x at id 1 and y at id 2 the words are 2 and 4.
    const std::vector<uint32_t> bitsOfX{1u << 1}, bitsOfY{1u << 2};
    for (size_t k = 0; k < copies.size(); ++k)
        EXPECT_EQ(copies[k]->clockUsage(), k == 3 ? bitsOfY : bitsOfX) << k;
    EXPECT_TRUE(copies[1]->sharesWith(*copies[0]));
    EXPECT_TRUE(copies[2]->sharesWith(*copies[0]));
    EXPECT_FALSE(copies[3]->sharesWith(*copies[2]));
    EXPECT_EQ(copies[3]->source(), p->locations[0]);
    EXPECT_EQ(copies[3]->process(), p);

    // Once more changes nothing.
    p->computeClockUsage(system.get());
    EXPECT_TRUE(copies[2]->sharesWith(*copies[0]));
    EXPECT_EQ(copies[4]->clockUsage(), bitsOfX);
}

// Short texts keep their ends in a byte each, longer ones in four: either
// way each text comes back as set, empty ones and bytes of every value
// included.
TEST_F(EdgeTest, TextsComeBackAsSetWhateverTheirLength)
{
    // Holds 0xff and 0x80, which are negative where char is signed, and would come back changed if
    // a text byte were mistaken for a length or a marker.
    const std::string high("\xff\x01\x80", 3);
    struct Case {
        std::string guard, sync, update, probability;
    };
    // The lengths of all four texts count together. In the fourth case 251 + 2 + 1 + 1 = 255 is
    // the first total that needs the wide form. The 70000 bytes of the fifth exceed what two bytes
    // could count.
    const std::vector<Case> cases = {
        {"", "tau", "", ""},
        {high, "", "", high},
        {std::string(254, 'g'), "", "", ""},     // just short
        {std::string(251, 'g'), "c!", "v", "w"}, // just wide: 255 together
        {"", "", std::string(70000, 'u'), "1"},
        {"a", "b", "c", "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guard.size() + c.sync.size() + c.update.size() + c.probability.size());
        edge->setTexts(c.guard, c.sync, c.update, c.probability);
        EXPECT_EQ(edge->guardText(), c.guard);
        EXPECT_EQ(edge->syncText(), c.sync);
        EXPECT_EQ(edge->updateText(), c.update);
        EXPECT_EQ(edge->probabilityText(), c.probability);
        // Setting one text keeps the others.
        edge->setSyncText("s?");
        // For the guard of 254 bytes, "s?" raises the total to 256. The call above thus has to
        // move the texts from the short form to the wide one without losing any.
        EXPECT_EQ(edge->guardText(), c.guard);
        EXPECT_EQ(edge->syncText(), "s?");
        EXPECT_EQ(edge->updateText(), c.update);
        EXPECT_EQ(edge->probabilityText(), c.probability);
    }
    edge->setTexts("", "", "", "");
    EXPECT_EQ(edge->syncText(), "");
}

// The copies of a select range share one pattern of their texts where the
// texts differ in the value only; every copy reads its own texts back, and
// a setter that changes one copy's texts leaves the others as they were.
TEST_F(EdgeTest, CopiesShareTheirTextsWhereOnlyTheValueDiffers)
{
    // One copy to build. Its values become its select record, or no record when empty, and
    // sharesWithBefore says whether it shares texts with the copy just before it. The flag of the
    // first copy is not checked, as nothing precedes it.
    struct Copy {
        std::vector<int32_t> values;
        std::string guard, update;
        bool sharesWithBefore;
    };
    struct Case {
        const char* name;
        std::vector<Copy> copies;
    };
    // The value is matched as a whole number. For "x <= 0 + 10" with value 0, the 0 inside 10
    // stays fixed, so putting in 10 yields "x <= 10 + 10" and the texts are shared. In "y == 0 &&
    // x <= 0" both zeros look like the value, but the next copy changes just one of them. Records
    // of two values, or none, do not share even when the texts are equal.
    const std::vector<Case> cases = {
        {"the value in each text",
         {{{0}, "v == 0", "v = 0", false},
          {{1}, "v == 1", "v = 1", true},
          {{12}, "v == 12", "v = 12", true}}},
        {"a literal that holds the value's digits",
         {{{0}, "x <= 0 + 10", "", false},
          {{10}, "x <= 10 + 10", "", true},
          {{1}, "x <= 1 + 10", "", true}}},
        {"a literal equal to the first value",
         {{{0}, "y == 0 && x <= 0", "", false},
          {{1}, "y == 0 && x <= 1", "", false},
          {{2}, "y == 0 && x <= 2", "", false},
          {{3}, "y == 0 && x <= 3", "", true}}},
        {"negative values", {{{-1}, "v == -1", "", false}, {{-20}, "v == -20", "", true}}},
        {"texts without the value",
         {{{4}, "x > 2", "v = 1", false}, {{5}, "x > 2", "v = 1", true}}},
        {"two values", {{{1, 2}, "v == 1", "", false}, {{1, 3}, "v == 1", "", false}}},
        {"no select record", {{{}, "v == 1", "", false}, {{}, "v == 1", "", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EdgeRef> copies;
        for (const Copy& copy : c.copies) {
            EdgeRef e(new Edge(copies.empty() ? nullptr : copies.back().get()));
            // The record must be in place before the texts are set, since its value is what gets
            // matched in them.
            if (!copy.values.empty()) e->selects.push_front(SelectRecord{3, copy.values});
            e->setCopyTexts(copy.guard, "tau", copy.update, "",
                            copies.empty() ? nullptr : copies.back().get());
            if (!copies.empty()) {
                EXPECT_EQ(e->sharesTexts(*copies.back()), copy.sharesWithBefore) << copy.guard;
            }
            copies.push_back(e);
        }
        for (size_t k = 0; k < copies.size(); ++k) {
            EXPECT_EQ(copies[k]->guardText(), c.copies[k].guard);
            EXPECT_EQ(copies[k]->syncText(), "tau");
            EXPECT_EQ(copies[k]->updateText(), c.copies[k].update);
            EXPECT_EQ(copies[k]->probabilityText(), "");
        }

        // A setter gives the copy texts of its own.
        copies[1]->setGuardText("v > 7");
        copies[1]->selects.push_front(SelectRecord{4, {9}});
        EXPECT_FALSE(copies[1]->sharesTexts(*copies[0]));
        EXPECT_EQ(copies[1]->guardText(), "v > 7");
        EXPECT_EQ(copies[1]->updateText(), c.copies[1].update);
        for (size_t k = 0; k < copies.size(); ++k) {
            if (k != 1) {
                EXPECT_EQ(copies[k]->guardText(), c.copies[k].guard);
            }
        }
    }
}

// A record added after the shared texts were set does not change them.
TEST_F(EdgeTest, SharedTextsKeepTheValueTheyWereSetFor)
{
    EdgeRef first(new Edge(nullptr));
    first->selects.push_front(SelectRecord{0, {5}});
    first->setCopyTexts("i == 5", "c[5]!", "v = 5", "5", nullptr);
    EdgeRef second(new Edge(first.get()));
    second->selects.push_front(SelectRecord{0, {6}});
    second->setCopyTexts("i == 6", "c[6]!", "v = 6", "6", first.get());
    ASSERT_TRUE(second->sharesTexts(*first));
    second->selects.push_front(SelectRecord{1, {7}});
    EXPECT_EQ(second->guardText(), "i == 6");
    EXPECT_EQ(second->syncText(), "c[6]!");
    EXPECT_EQ(second->updateText(), "v = 6");
    EXPECT_EQ(second->probabilityText(), "6");
    std::ostringstream printed;
    second->print(printed);
    // No process or location was set on this edge, so nothing but the dots remains of the two
    // names.
    EXPECT_EQ(printed.str(), ".->. { i == 6, c[6]!, v = 6 }");
}

// Out of a committed state a step must leave a committed location: it does
// when one of its edges starts in one, whichever process sends or receives.
TEST(CommittedRule, AStepLeavesACommittedLocationWhenOneOfItsEdgesStartsInOne)
{
    SystemRef system{new System()};
    system->reserveLocations(2);
    ProcessRef p(new Process(2, "P"));
    // The flags differ in the first one alone: it is false for A and true for C, which makes C the
    // committed location.
    p->setLocation(0, system->addLocation(0, 0, "A", false, false, false));
    p->setLocation(1, system->addLocation(0, 1, "C", true, false, false));
    p->initial = p->locations[0];
    system->addProcess(p, false);
    const Edge* fromPlain = addEdge(p.get(), 0, 1);
    const Edge* fromCommitted = addEdge(p.get(), 1, 0);
    // An edge whose source was never set. The rule must answer false for it and not follow the
    // missing location.
    Edge sourceless;

    struct Case {
        const char* name;
        std::vector<const Edge*> edges;
        bool leaves;
    };
    const Case cases[] = {
        {"an edge from a plain location", {fromPlain}, false},
        {"an edge from a committed location", {fromCommitted}, true},
        {"sender outside, receiver inside", {fromPlain, fromCommitted}, true},
        {"sender inside, receiver outside", {fromCommitted, fromPlain}, true},
        {"two edges outside", {fromPlain, fromPlain}, false},
        {"an edge without a source", {&sourceless}, false},
        {"no edge", {}, false},
    };
    for (const Case& c : cases) {
        std::vector<const Edge*> transition = c.edges;
        // The list form takes no length and stops at a null pointer, so the end has to be marked.
        // The case without edges passes a list that holds just this null.
        transition.push_back(nullptr);
        EXPECT_EQ(leavesCommittedLocation(transition.data()), c.leaves) << c.name;
        // The form for a single edge has to give the same answer as a list of that one edge.
        if (c.edges.size() == 1) {
            EXPECT_EQ(leavesCommittedLocation(*c.edges[0]), c.leaves) << c.name;
        }
    }
}

} // namespace
