/*
 * Builds small processes by hand and checks what analyseClocks derives from them: loop entries,
 * clock bounds carried backwards along edges, and edges filed by source location and urgent
 * channel. Edges, guards and invariants have to be in place before the call, because it works on
 * the finished graph. Its first flag lets clock copies carry bounds, and its second stops after
 * the edges are filed. The last tests cover the channel bit arrays of a process and the order of a
 * model visit.
 */
#include "model/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/extrapolation.h"
#include "model_fixture.h"

namespace {

std::vector<std::string> names(size_t n)
{
    std::vector<std::string> result;
    for (size_t i = 0; i < n; ++i) result.push_back("l" + std::to_string(i));
    return result;
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ChannelTable::clear(); }
    void TearDown() override { ChannelTable::clear(); }

    // Clocks t(0), x = 1, y = 2 and their variable ids.
    void addClocks()
    {
        system->addClock("t(0)", false, 0.0);
        // This is a variable id, as used in the read and write lists of an edge's update; bounds
        // and constraints use the clock numbers 1 and 2 instead.
        xId = static_cast<int32_t>(system->addClock("x", false, 0.0)->id);
        yId = static_cast<int32_t>(system->addClock("y", false, 0.0)->id);
    }

    // The upper bound of a clock in a location's bounds, or "none".
    static std::string upper(const Location* l, uint32_t clock)
    {
        // A clock without a bound has no map entry; returning text lets one comparison cover both
        // a value and its absence.
        const auto& bounds = l->clockBounds.getUpperBounds();
        auto it = bounds.find(clock);
        return it == bounds.end() ? "none" : std::to_string(it->second);
    }

    SystemRef system{new System()};
    int32_t xId = -1;
    int32_t yId = -1;
};

// The search starts at l0 and the edge from l1 leads back to it, which makes l0 the entry. The
// self-loop on l3 is a cycle too, but no path from l0 gets there.
TEST_F(ProcessTest, TheInitialLocationOfACycleIsItsLoopEntry)
{
    system->reserveLocations(4);
    Process* p = addProcess(*system, "P", names(4));
    addEdge(p, 0, 1);
    addEdge(p, 1, 0);
    addEdge(p, 1, 2);
    addEdge(p, 3, 3); // unreachable from l0
    p->analyseClocks(system.get(), false, false);

    EXPECT_TRUE(p->locations[0]->loopEntry);
    EXPECT_FALSE(p->locations[1]->loopEntry);
    EXPECT_FALSE(p->locations[2]->loopEntry);
    EXPECT_FALSE(p->locations[3]->loopEntry);
}

// The path from l0 is 100000 locations deep, too deep to count on one call frame per location.
// Only l50000 is re-entered, by the edge from the last location.
TEST_F(ProcessTest, ALongChainIsSearchedWithoutDeepRecursion)
{
    const size_t n = 100000;
    system->reserveLocations(n);
    Process* p = addProcess(*system, "P", names(n));
    for (size_t i = 0; i + 1 < n; ++i) addEdge(p, i, i + 1);
    addEdge(p, n - 1, n / 2);
    p->analyseClocks(system.get(), false, false);

    EXPECT_TRUE(p->locations[n / 2]->loopEntry);
    EXPECT_FALSE(p->locations[0]->loopEntry);
    EXPECT_FALSE(p->locations[n - 1]->loopEntry);
    EXPECT_EQ(p->outgoing[n - 1].size(), 1u);
}

TEST_F(ProcessTest, BoundsFlowBackwardsExceptThroughResets)
{
    addClocks();
    system->reserveLocations(3);
    Process* p = addProcess(*system, "P", names(3));
    // l0 -> l1 resets x; l1 -> l2 resets nothing; l2's invariant is
    // x <= 4 && y <= 9, l1's is x <= 2.
    addEdge(p, 0, 1, {}, {}, {}, ExpressionRef(new ValueExpr(0, {}, {xId})));
    addEdge(p, 1, 2);
    p->locations[2]->setInvariant(ExpressionRef(new AndExpr(simpleConstraint(1, 0, 4, false),
                                                            simpleConstraint(2, 0, 9, false))),
                                  "x <= 4 && y <= 9");
    p->locations[1]->setInvariant(simpleConstraint(1, 0, 2, false), "x <= 2");
    p->analyseClocks(system.get(), false, false);

    EXPECT_EQ(upper(p->locations[2], 2), "9");
    EXPECT_EQ(upper(p->locations[1], 2), "9");
    EXPECT_EQ(upper(p->locations[0], 2), "9");
    // The larger bound wins: l1's own 2 meets the 4 flowing back from l2 over an edge that leaves
    // x alone.
    EXPECT_EQ(upper(p->locations[1], 1), "4");
    // The edge from l0 resets x, so the value x has in l0 never reaches those invariants and no
    // bound passes; y is not reset and keeps its 9.
    EXPECT_EQ(upper(p->locations[0], 1), "none");
}

TEST_F(ProcessTest, GuardsCountForTheirSourceAndBeforeIt)
{
    addClocks();
    system->reserveLocations(3);
    Process* p = addProcess(*system, "P", names(3));
    addEdge(p, 0, 1);
    // x > 3 on the edge from l1 (encoded as x_0 - x_x < -3).
    addEdge(p, 1, 2, {}, {}, simpleConstraint(0, 1, -3, true));
    p->analyseClocks(system.get(), false, false);
    for (size_t i : {0, 1}) {
        // The guard 0 - x < -3 counts as a lower bound of 3 in its source l1, and passes on to l0
        // because the first edge resets nothing. l2 lies after the guard and gets none.
        const auto& lower = p->locations[i]->clockBounds.getLowerBounds();
        ASSERT_EQ(lower.count(1), 1u) << i;
        EXPECT_EQ(lower.at(1), 3);
    }
    EXPECT_EQ(p->locations[2]->clockBounds.getLowerBounds().count(1), 0u);
}

TEST_F(ProcessTest, ClockCopiesCarryBoundsBackOnlyWhenAsked)
{
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy);
        // A new system per round keeps the bounds of the first analysis out of the second.
        SystemRef fresh(new System());
        fresh->addClock("t(0)", false, 0.0);
        const int32_t x = static_cast<int32_t>(fresh->addClock("x", false, 0.0)->id);
        const int32_t y = static_cast<int32_t>(fresh->addClock("y", false, 0.0)->id);
        fresh->reserveLocations(2);
        Process* p = addProcess(*fresh, "P", names(2));
        // x = y on the edge, then x <= 7 in the target.
        addEdge(p, 0, 1, {}, {}, {}, ExpressionRef(new ValueExpr(0, {y}, {x})));
        p->locations[1]->setInvariant(simpleConstraint(1, 0, 7, false), "x <= 7");
        p->analyseClocks(fresh.get(), copy, false);
        // x is overwritten on the edge, so its bound stops there in either mode; with copying on,
        // the 7 moves to y, whose value x takes.
        EXPECT_EQ(upper(p->locations[0], 1), "none");
        EXPECT_EQ(upper(p->locations[0], 2), copy ? "7" : "none");
    }
}

// A positive channel on an edge sends and a negative one receives. The channel numbers are 1, 2
// and 3 while the sets count from 0, so "go" is entry 0 and "c" is entry 2.
TEST_F(ProcessTest, UrgentEdgesAreFiledByTheirChannels)
{
    const int32_t urgentHandshake = ChannelTable::addChannel(true, ChannelTable::HANDSHAKE, "go");
    const int32_t urgentBroadcast = ChannelTable::addChannel(true, ChannelTable::BROADCAST, "all");
    const int32_t plain = ChannelTable::addChannel(false, ChannelTable::HANDSHAKE, "c");
    system->reserveLocations(2);
    Process* p = addProcess(*system, "P", names(2));
    Edge* sendsUrgent = addEdge(p, 0, 1, {urgentHandshake});
    Edge* broadcasts = addEdge(p, 0, 1, {urgentBroadcast});
    addEdge(p, 0, 1, {-urgentBroadcast});
    addEdge(p, 0, 1, {-plain});
    p->analyseClocks(system.get(), false, false);

    const Location* l0 = p->locations[0];
    ASSERT_EQ(l0->urgentHandshakeEdges.size(), 1u);
    EXPECT_EQ(l0->urgentHandshakeEdges[0].get(), sendsUrgent);
    // The edge that receives on the same urgent broadcast channel is not filed here, only the one
    // that sends.
    ASSERT_EQ(l0->urgentBroadcastSenders.size(), 1u);
    EXPECT_EQ(l0->urgentBroadcastSenders[0].get(), broadcasts);
    EXPECT_TRUE(l0->urgentChannels.isSending(0));
    EXPECT_TRUE(l0->channels.isSending(0));
    EXPECT_FALSE(l0->urgentChannels.isReceiving(2));
    EXPECT_TRUE(l0->channels.isReceiving(2));
    // Broadcast channels are left out of the sets.
    EXPECT_FALSE(l0->channels.isSending(1));
    EXPECT_FALSE(l0->channels.isReceiving(1));
    EXPECT_EQ(sendsUrgent->process(), p);
}

TEST_F(ProcessTest, RunningTheAnalysisAgainChangesNothing)
{
    const int32_t go = ChannelTable::addChannel(true, ChannelTable::HANDSHAKE, "go");
    addClocks();
    system->reserveLocations(2);
    Process* p = addProcess(*system, "P", names(2));
    addEdge(p, 0, 1, {go}, {}, simpleConstraint(1, 0, 5, true));
    addEdge(p, 1, 0);

    p->analyseClocks(system.get(), false, true);
    // Registration alone: edges filed, no loop entries, no bounds.
    EXPECT_EQ(p->outgoing[0].size(), 1u);
    EXPECT_FALSE(p->locations[0]->loopEntry);
    EXPECT_EQ(upper(p->locations[0], 1), "none");

    p->analyseClocks(system.get(), false, false);
    const ExtrapolationInfo before = p->locations[1]->clockBounds;
    p->analyseClocks(system.get(), false, false);
    // Three runs have passed by now; if each run appended its edges again, this would be 3.
    EXPECT_EQ(p->outgoing[0].size(), 1u);
    EXPECT_EQ(p->locations[0]->urgentHandshakeEdges.size(), 1u);
    EXPECT_TRUE(p->locations[0]->loopEntry);
    EXPECT_EQ(upper(p->locations[0], 1), "5");
    EXPECT_TRUE(p->locations[1]->clockBounds.equals(before));
}

// Bit n stands for channel number n here, so numbers 0 to 31 fit one word and channel 32 needs a
// second, as its bit 0. An array stays empty until a channel is added to it.
TEST_F(ProcessTest, ChannelArraysHaveRoomForEveryChannelNumber)
{
    for (int i = 0; i < 31; ++i) ChannelTable::addChannel(false, ChannelTable::HANDSHAKE, "c");
    Process a(0, "A");
    a.addInputChannel(1);
    EXPECT_EQ(a.inputChannels.size(), 1u);
    EXPECT_TRUE(a.outputChannels.empty());

    ChannelTable::addChannel(false, ChannelTable::HANDSHAKE, "c32");
    Process b(0, "B");
    b.addOutputChannel(32);
    ASSERT_EQ(b.outputChannels.size(), 2u);
    EXPECT_EQ(b.outputChannels[1], 1u);
    b.addCSPChannel(3);
    EXPECT_EQ(b.cspChannels[0], 1u << 3);
}

// Records the order in which model elements are visited.
class RecordingVisitor : public ModelVisitor {
public:
    void visitSystem(System*) override { seen.push_back("system"); }
    void visitProcess(Process* p) override { seen.push_back("process " + p->name); }
    void visitLocation(Location* l) override { seen.push_back("location " + l->name); }
    void visitEdge(Edge* e) override { seen.push_back("edge to " + e->target()->name); }

    std::vector<std::string> seen;
};

// A process is visited after its own locations and edges, and the system after its processes. D
// was added as dynamic and does not appear, nor does its location E.
TEST_F(ProcessTest, VisitsGoLocationsEdgesProcessThenSystem)
{
    system->reserveLocations(3);
    Process* p = addProcess(*system, "P", {"A", "B"});
    addProcess(*system, "Q", {"C"});
    addProcess(*system, "D", {"E"}, true);
    addEdge(p, 1, 0);
    RecordingVisitor visitor;
    system->accept(visitor);
    EXPECT_EQ(visitor.seen,
              (std::vector<std::string>{"location A", "location B", "edge to A", "process P",
                                        "location C", "process Q", "system"}));
}

} // namespace
