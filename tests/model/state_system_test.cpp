// The discrete state over a hand-built system: urgency tests, loop entries
// of transitions, and the state, variable and statistics texts.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "test_state.h"

namespace {

// Sets up one possible synchronisation between two processes and keeps hold of both guards, so a
// test can choose their values and see whether they were evaluated.
class UrgentSync : public ::testing::Test {
protected:
    void SetUp() override { ChannelTable::clear(); }
    void TearDown() override { ChannelTable::clear(); }

    // Processes P (sends) and Q (receives) on channel `channel`, each from
    // its initial location, with discrete guards of the given values.
    void build(int32_t channel, int32_t senderGuard, int32_t receiverGuard)
    {
        system->reserveLocations(4);
        Process* p = addProcess(*system, "P", {"A", "A2"});
        Process* q = addProcess(*system, "Q", {"B", "B2"});
        // The edges hold the guards through ExpressionRef; these raw pointers do not keep them
        // alive and are replaced on the next build.
        sender = new ValueExpr(senderGuard);
        receiver = new ValueExpr(receiverGuard);
        addEdge(p, 0, 1, {channel}, ExpressionRef(sender));
        addEdge(q, 0, 1, {-channel}, ExpressionRef(receiver));
        // Edges are filed under their locations here, so this comes after the last addEdge. The
        // state is created last, when the processes it needs slots for are in the system.
        system->analyseProcesses();
        state.reset(new ModelState(system.get()));
        state->setLocation(0, p->locations[0]);
        state->setLocation(1, q->locations[0]);
    }

    SystemRef system{new System()};
    std::unique_ptr<ModelState> state;
    ValueExpr* sender = nullptr;
    ValueExpr* receiver = nullptr;
};

TEST_F(UrgentSync, AHandshakeNeedsBothGuardsToHold)
{
    struct Case {
        int32_t senderGuard;
        int32_t receiverGuard;
        bool enabled;
    };
    for (const Case& c : {Case{1, 0, false}, Case{0, 1, false}, Case{1, 1, true}}) {
        SCOPED_TRACE(testing::Message() << c.senderGuard << c.receiverGuard);
        // Each case starts over with an empty table and a new system, since build would otherwise
        // add a second P and Q to the old one.
        ChannelTable::clear();
        system = SystemRef(new System());
        build(ChannelTable::addChannel(true, ChannelTable::HANDSHAKE, "go"), c.senderGuard,
              c.receiverGuard);
        EXPECT_EQ(state->hasEnabledUrgentSync(-1, nullptr), c.enabled);
    }
}

// Group -1 selects every process, while a mask selects by process index. With onlyP the sender's
// guard holds but its partner is masked out, so there is no handshake.
TEST_F(UrgentSync, ProcessesOutsideTheSelectionDoNotTakePart)
{
    build(ChannelTable::addChannel(true, ChannelTable::HANDSHAKE, "go"), 1, 1);
    const uint8_t onlyP[] = {1, 0};
    const uint8_t both[] = {1, 1};
    EXPECT_FALSE(state->hasEnabledUrgentSync(-1, onlyP));
    EXPECT_TRUE(state->hasEnabledUrgentSync(5, both)) << "the mask wins over the group";
    EXPECT_FALSE(state->hasEnabledUrgentSync(0, nullptr)) << "no process is in group 0";
    // Groups are read when the question is asked, so changing them after the analysis takes effect
    // at once.
    system->processes[0]->groupNumber = 3;
    system->processes[1]->groupNumber = 3;
    EXPECT_TRUE(state->hasEnabledUrgentSync(3, nullptr));
}

// A broadcast does not wait for receivers, so the sender's guard alone decides. It is evaluated
// again on the second call, which is why setting it to 0 changes the answer.
TEST_F(UrgentSync, AnEnabledUrgentBroadcastSenderNeedsNoPartner)
{
    const int32_t all = ChannelTable::addChannel(true, ChannelTable::BROADCAST, "all");
    system->reserveLocations(2);
    Process* p = addProcess(*system, "P", {"A", "B"});
    auto* guard = new ValueExpr(1);
    addEdge(p, 0, 1, {all}, ExpressionRef(guard));
    system->analyseProcesses();
    ModelState s(system.get());
    s.setLocation(0, p->locations[0]);
    EXPECT_TRUE(s.hasEnabledUrgentSync(-1, nullptr));
    guard->value = 0;
    EXPECT_FALSE(s.hasEnabledUrgentSync(-1, nullptr));
}

TEST_F(UrgentSync, WithoutUrgentChannelsNothingIsEvaluated)
{
    build(ChannelTable::addChannel(false, ChannelTable::HANDSHAKE, "c"), 1, 1);
    // Even an edge filed as urgent by hand is not looked at.
    Location* a = system->processes[0]->locations[0];
    // The guard of this edge holds, so looking at the list would yield true and raise
    // sender->calls; the question has to be settled before that.
    a->urgentBroadcastSenders.push_back(system->processes[0]->edges[0]);
    EXPECT_FALSE(state->hasEnabledUrgentSync(-1, nullptr));
    EXPECT_EQ(sender->calls, 0);
    EXPECT_EQ(receiver->calls, 0);
}

TEST(UrgencyTests, UrgentAndCommittedLocationsOfTheSelectedProcesses)
{
    System system;
    system.reserveLocations(3);
    Process* p = addProcess(system, "P", {"A"});
    Process* q = addProcess(system, "Q", {"B"});
    p->locations[0]->urgent = true;
    q->locations[0]->committed = true;
    ProcessRef d(new Process(1, "D"));
    Location* dynamicLocation = system.addLocation(2, 0, "C", true, false, true);
    system.addProcess(d, true);

    ModelState s(&system);
    ASSERT_EQ(s.getLocationCount(), 3u);
    s.setLocation(0, p->locations[0]);
    s.setLocation(1, system.processes[1]->locations[0]);
    const uint8_t onlyP[] = {1, 0};
    const uint8_t none[] = {0, 0};
    EXPECT_TRUE(s.hasUrgentOrCommitted(-1));
    EXPECT_TRUE(s.hasCommitted(-1));
    EXPECT_FALSE(s.hasUrgentOrCommitted(0));
    EXPECT_TRUE(s.hasUrgentOrCommittedMasked(onlyP));
    EXPECT_FALSE(s.hasUrgentOrCommittedMasked(none));

    Location plain(9, 0, 0, "plain", false, false);
    // Both static processes move to a location that is neither urgent nor committed. That leaves
    // the dynamic slot, which is still null and must be skipped, not dereferenced.
    s.setLocation(0, &plain);
    s.setLocation(1, &plain);
    EXPECT_FALSE(s.hasUrgentOrCommitted(-1));
    EXPECT_FALSE(s.hasUrgentOrCommittedMasked(nullptr)) << "the dynamic slot is empty";
    // Slot 2 belongs to the dynamic process, which the masked query includes; a null mask leaves
    // nothing out.
    s.setLocation(2, dynamicLocation);
    EXPECT_TRUE(s.hasUrgentOrCommittedMasked(nullptr));
    EXPECT_FALSE(s.hasCommitted(-1)) << "only static processes count";
}

// What counts is where the state has the process of each edge, not where the edge leads. P in B
// and Q in C are no loop entries, so the answer is true; moving P to A, the entry of the cycle A
// -> B -> A, makes it false although e leads to B.
TEST(UrgencyTests, TransitionsReachNoLoopEntryUnlessAnEdgesProcessIsInOne)
{
    System system;
    system.reserveLocations(4);
    Process* p = addProcess(system, "P", {"A", "B"});
    Process* q = addProcess(system, "Q", {"C", "D"});
    Edge* e = addEdge(p, 0, 1);
    addEdge(p, 1, 0);
    Edge* f = addEdge(q, 0, 1);
    system.analyseProcesses();
    ASSERT_TRUE(p->locations[0]->loopEntry);

    ModelState s(&system);
    s.setLocation(0, p->locations[1]);
    s.setLocation(1, q->locations[0]);
    // The lists carry no length and end at the null pointer.
    const Edge* both[] = {e, f, nullptr};
    const Edge* empty[] = {nullptr};
    EXPECT_TRUE(s.reachesNoLoopEntry(both));
    // No edges, or no list at all, gives false and not a vacuous true.
    EXPECT_FALSE(s.reachesNoLoopEntry(empty));
    EXPECT_FALSE(s.reachesNoLoopEntry(nullptr));
    s.setLocation(0, p->locations[0]);
    EXPECT_FALSE(s.reachesNoLoopEntry(both));
}

TEST(SystemPrinting, AStateLineShowsLocationsThenValues)
{
    System system;
    system.reserveLocations(2);
    addProcess(system, "P", {"A"});
    addProcess(system, "Q", {"B"});
    // Clocks are variables of the system too, but they do not show up in the line; integer values
    // come first and meta values after them.
    system.addClock("t(0)", false, 0.0);
    Variable* x = system.addStateVariable("x", 0, 9, 0, false);
    system.addStateMetaVariable("m", 0, 9, 0);

    ModelState s(&system);
    s.setLocation(0, system.processes[0]->locations[0]);
    s.setLocation(1, system.processes[1]->locations[0]);
    x->setValue(&s, 3);
    s.getMetaValues()[0] = 7;

    std::ostringstream line;
    s.print(line);
    EXPECT_EQ(line.str(), "( P.A Q.B ) x=3 m=7 \n");

    // The mask hides processes only; the values are printed in full.
    const uint8_t onlyQ[] = {0, 1};
    std::ostringstream masked;
    s.printMasked(masked, onlyQ);
    EXPECT_EQ(masked.str(), "( Q.B ) x=3 m=7 \n");
    std::ostringstream values;
    s.printValues(values);
    EXPECT_EQ(values.str(), "x=3 m=7 ");
}

TEST(SystemPrinting, ExitedAndHiddenProcessesAreLeftOut)
{
    System emptySystem;
    ModelState nothing(&emptySystem);
    std::ostringstream empty;
    nothing.printLocations(empty, nullptr);
    EXPECT_EQ(empty.str(), "( )");

    System system;
    system.reserveLocations(1);
    addProcess(system, "P", {"A"});
    addProcess(system, "D1", {"X"}, true);
    addProcess(system, "D2", {"Y"}, true);
    ModelState s(&system);
    s.setLocation(0, system.processes[0]->locations[0]);
    // Slots run static first, then dynamic: P is 0, D1 is 1 and D2 is 2. Slot 1 is left null,
    // which is how an exited process looks.
    s.setLocation(2, system.dynamicProcesses[1]->locations[0]); // D1 has exited
    s.dynamicShown = 2;
    std::ostringstream all;
    s.printLocations(all, nullptr);
    EXPECT_EQ(all.str(), "( P.A D2.Y )");
    // D1 is selected here and still missing from the text, as its slot is null.
    const uint8_t hideP[] = {0, 1, 1};
    std::ostringstream masked;
    s.printLocations(masked, hideP);
    EXPECT_EQ(masked.str(), "( D2.Y )");

    // A state without a system writes nothing.
    RecordingState detached(1, 0, 0);
    std::ostringstream os;
    detached.print(os);
    detached.printValues(os);
    detached.printLocations(os, nullptr);
    EXPECT_EQ(os.str(), "");
}

// Clock, variable and constant share one run of ids, 0 to 2. In the second line, the first 0, the
// 4 and the 1 are the range and the initial value of v.
TEST(SystemPrinting, VariablesAreListedOnePerLine)
{
    System system;
    system.addClock("t(0)", false, 0.0);
    system.addStateVariable("v", 0, 4, 1, false);
    system.addConstant(5, false);
    std::ostringstream os;
    system.printVariables(os);
    EXPECT_EQ(os.str(), "0:clock:0:t(0)\n1:var:0:4:1:0:v\n2:const:5\n");
}

TEST(SystemPrinting, StatisticsListEveryLocationAndEdge)
{
    System empty;
    std::ostringstream headings;
    empty.printStatistics(headings);
    EXPECT_EQ(headings.str(),
              "\nEntered locations:\n\nTime spent in locations:\n\nVisited edges: \n");

    System system;
    system.reserveLocations(2);
    Process* p = addProcess(system, "P", {"A", "B"});
    Edge* e = addEdge(p, 0, 1);
    e->setGuardText("x > 1");
    e->setSyncText("tau");
    e->setUpdateText("x = 0");
    system.analyseProcesses();
    p->locations[0]->entered = 3;
    p->locations[1]->timeSpent = 2.5;
    // Visits are kept in a map of the system keyed by the edge, whereas entry counts and time sit
    // in the locations themselves.
    system.edgeVisits[e] = 4;

    std::ostringstream before;
    system.printStatistics(before);
    EXPECT_EQ(before.str(), "\nEntered locations:\nP.A => 3\nP.B => 0\n"
                            "\nTime spent in locations:\nP.A => 0\nP.B => 2.5\n"
                            "\nVisited edges: \nP.A->P.B { x > 1, tau, x = 0 } => 4\n");

    // Resetting clears the numbers but not the rows: locations and edges with a count of 0 are
    // still listed.
    system.resetStatistics();
    std::ostringstream after;
    system.printStatistics(after);
    EXPECT_EQ(after.str(), "\nEntered locations:\nP.A => 0\nP.B => 0\n"
                           "\nTime spent in locations:\nP.A => 0\nP.B => 0\n"
                           "\nVisited edges: \nP.A->P.B { x > 1, tau, x = 0 } => 0\n");
}

} // namespace
