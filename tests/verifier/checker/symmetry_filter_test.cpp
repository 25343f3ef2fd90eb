/*
 * Checks the filter that replaces a state by a representative in which interchangeable processes
 * stand in a fixed order. The fixture compiles a small model, hands the filter its scalar set
 * information and records what arrives at the sink, so that single puts can be compared with
 * hand-made states. Exchanging two elements has to move their locations, variables, clocks and
 * references to them together. The last part runs complete searches with and without the filter
 * and compares verdicts and numbers of stored states.
 */
#include "verifier/filters/symmetry_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../core/feature_models.h"
#include "verifier/core/keys.h"
#include "../core/successor_fixture.h"
#include "support/test_job.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/checker/job.h"
#include "verifier/filters/reachability_filter.h"
#include "verifier/filters/sup_filter.h"
#include "verifier/lists/css.h"
#include "verifier/lists/passed_waiting_list.h"

using namespace features;

namespace {

// Fischer's protocol over a scalar set of process identities, with a flag
// for "free" since no identity is left over for it.
std::string scalarFischer(int n)
{
    const std::string locations =
        location("A") + location("req", "x <= k") + location("wait") + location("cs");
    // The strict x > k before cs works against the invariant x <= k in req. With k = 2, a process
    // that entered req while free was true writes id within 2 time units, and a waiting process
    // looks at id only after more than 2, so it sees the last writer. Leaving cs sets free again,
    // which lets the others go back from wait to req.
    const std::string edges = edge("A", "req", "free", "", "x = 0") +
                              edge("req", "wait", "x <= k", "", "x = 0, id = pid, free = false") +
                              edge("wait", "req", "free", "", "x = 0") +
                              edge("wait", "cs", "x > k && !free && id == pid", "") +
                              edge("cs", "A", "", "", "free = true");
    // Template P has a scalar parameter and is instantiated for each of its values, so N is also
    // the number of processes.
    return model("const int N = " + std::to_string(n) +
                     "; const int k = 2; typedef scalar[N] pid_t; pid_t id; bool free = true;",
                 templ("P", "const pid_t pid", "clock x;", locations, "A", edges), "system P;");
}

// Two processes over a scalar set of size 2, each with its clock, an array
// entry of its own and a global variable naming one of them.
const std::string TWO =
    model("typedef scalar[2] S; int v[S]; S who;",
          templ("P", "const S pid", "clock x;",
                location("L0") + location("L1") + location("L2") + location("L3"), "L0", ""),
          "system P;");

// Properties and sink are set before init, and a derived fixture can pass another model through
// the constructor.
class SymmetryTest : public ::testing::Test {
protected:
    explicit SymmetryTest(const std::string& xml = TWO) : m(xml)
    {
        filter.setProperty(pipeline::keys::SCALARSET_INFO(&m.compiler->getScalarsetInfo()));
        filter.setProperty(pipeline::keys::SYSTEM(m.system));
        filter.setSink(&sink);
        filter.init();
    }

    const ScalarsetRecord& record() const
    {
        return m.compiler->getScalarsetInfo().getScalarsets().front();
    }
    const ScalarsetElement& element(size_t i) const { return record().elements[i]; }
    // An element's locations hold process indices. The index picks a location in declaration
    // order, so 3 is L3 in TWO, looked up in the element's own process.
    Location* at(size_t i, int index) const
    {
        return m.system->getProcess(element(i).locations[0])->locations[static_cast<size_t>(index)];
    }
    Variable* entry(size_t i) const
    {
        // The element's variables: v[i] (the process has no integer locals).
        return element(i).variables.at(0);
    }

    // Declared before the filter so that it is destroyed after it: the filter holds the address of
    // the scalar set information in here.
    Compiled m;
    SymmetryFilter filter;
    fixture::RecordingSink sink{true};
};

TEST_F(SymmetryTest, ExchangesElementsIntoLocationOrderWithTheirVariablesAndClocks)
{
    ASSERT_EQ(record().size, 2u);
    ASSERT_EQ(record().data.size(), 1u);
    Variable* who = record().data[0];
    const uint32_t x0 = static_cast<uint32_t>(element(0).clocks.at(0));
    const uint32_t x1 = static_cast<uint32_t>(element(1).clocks.at(0));

    SymbolicState* state = m.system->getInitialState();
    // Element 0 stands in L3 and element 1 in L1, the wrong way round, so the filter has to
    // exchange them.
    state->setLocation(static_cast<uint32_t>(element(0).locations[0]), at(0, 3));
    state->setLocation(static_cast<uint32_t>(element(1).locations[0]), at(1, 1));
    entry(0)->setValue(state, 7);
    entry(1)->setValue(state, 9);
    who->setValue(state, 0);
    // setInit frees the clocks from the values they have in the initial state; otherwise x0 = x1 +
    // 3 could leave an empty zone.
    state->federation.setInit();
    state->federation.constrain(x0, x1, dbm::makeBound(3, dbm::WEAK)); // x0 = x1 + 3
    state->federation.constrain(x1, x0, dbm::makeBound(-3, dbm::WEAK));

    Successor s{base::pooled(state), EMPTY_TRANSITION, {}};
    EXPECT_TRUE(filter.put(&s));
    ASSERT_EQ(sink.elements.size(), 1u);
    const fixture::Seen& seen = sink.elements[0];
    EXPECT_EQ(seen.locations[static_cast<size_t>(element(0).locations[0])], at(0, 1));
    EXPECT_EQ(seen.locations[static_cast<size_t>(element(1).locations[0])], at(1, 3));
    EXPECT_EQ(seen.values[static_cast<StateVariable*>(entry(0))->getIndex()], 9);
    EXPECT_EQ(seen.values[static_cast<StateVariable*>(entry(1))->getIndex()], 7);
    // who named element 0, whose contents now sit in place 1, so the reference must follow them
    // from 0 to 1.
    EXPECT_EQ(seen.values[static_cast<StateVariable*>(who)->getIndex()], 1);
    EXPECT_TRUE(seen.federation.satisfies(x1, x0, dbm::makeBound(3, dbm::WEAK)));
    // This bound shows the exchange: with x0 = x1 + 3 left as it was, x1 - x0 would be -3 and
    // still meet the bound above, but x0 - x1 <= -3 could not hold.
    EXPECT_TRUE(seen.federation.satisfies(x0, x1, dbm::makeBound(-3, dbm::WEAK)));
}

// Without a variable naming an element, equal locations and values leave
// the decision to the clocks.
class SymmetryClockTest : public SymmetryTest {
protected:
    SymmetryClockTest()
        : SymmetryTest(model("typedef scalar[2] S; int v[S];",
                             templ("P", "const S pid", "clock x;", location("L0"), "L0", ""),
                             "system P;"))
    {}
};

TEST_F(SymmetryClockTest, ClocksDecideWhenLocationsAndValuesAreEqual)
{
    const uint32_t x0 = static_cast<uint32_t>(element(0).clocks.at(0));
    const uint32_t x1 = static_cast<uint32_t>(element(1).clocks.at(0));
    struct Case {
        const char* what;
        int32_t difference; // x0 - x1 fixed to it; 99: not ordered
        bool exchanged;
    };
    const Case cases[] = {
        {"the smaller clock goes first", 2, true},
        {"already in order", -2, false},
        {"equal clocks keep the order", 0, false},
        {"clocks the zone does not order decide nothing", 99, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.elements.clear();
        SymbolicState* state = m.system->getInitialState();
        state->federation.setInit();
        if (c.difference != 99) {
            // The two weak bounds together pin the difference. For 2 they give x0 = x1 + 2, so x1
            // is the smaller clock and has to move to the front; for -2 x0 is already the smaller
            // one.
            state->federation.constrain(x0, x1, dbm::makeBound(c.difference, dbm::WEAK));
            state->federation.constrain(x1, x0, dbm::makeBound(-c.difference, dbm::WEAK));
        }
        // Copied before the put, because the filter may exchange clocks in the state itself and
        // the state moves on to the sink.
        const dbm::fed_t before = state->federation;
        Successor s{base::pooled(state), EMPTY_TRANSITION, {}};
        filter.put(&s);
        ASSERT_EQ(sink.elements.size(), 1u);
        dbm::fed_t want = before;
        if (c.exchanged) want.swapClocks(x0, x1);
        EXPECT_TRUE(sink.elements[0].federation.relation(want) == dbm::EQUAL);
    }
}

TEST_F(SymmetryTest, SeveralZonesGiveOnePutEachTheExtraOnesFirst)
{
    const uint32_t x0 = static_cast<uint32_t>(element(0).clocks.at(0));
    SymbolicState* state = m.system->getInitialState();
    state->federation.setInit();
    // The copy is taken while the zone is still unconstrained, so that the x0 <= 1 set next does
    // not reach it.
    dbm::fed_t second(state->federation);
    state->federation.constrain(x0, 0, dbm::makeBound(1, dbm::WEAK));
    second.constrain(0, x0, dbm::makeBound(-3, dbm::WEAK));
    // The third zone branches off before second gets its upper bound. The results are x0 <= 1, 3
    // <= x0 <= 5 and x0 >= 8; copied one step later, third would be empty. The gaps keep the three
    // zones apart in the union.
    dbm::fed_t third(second);
    third.constrain(0, x0, dbm::makeBound(-8, dbm::WEAK));
    second.constrain(x0, 0, dbm::makeBound(5, dbm::WEAK));
    state->federation.unionWith(second);
    state->federation.unionWith(third);
    ASSERT_EQ(state->federation.size(), 3u);
    std::vector<dbm::zone_t> zones(state->federation.begin(), state->federation.end());

    // With a sink that refuses everything the filter must still offer all three zones, and its
    // answer is false because none was taken.
    sink.answer = false;
    Successor s{base::pooled(state), EMPTY_TRANSITION, {}};
    EXPECT_FALSE(filter.put(&s));
    ASSERT_EQ(sink.elements.size(), 3u);
    EXPECT_NE(sink.elements[0].state, state);
    EXPECT_NE(sink.elements[1].state, state);
    EXPECT_EQ(sink.elements[2].state, state) << "the given state comes last";
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(sink.elements[k].federation.size(), 1u);
    // The zones of the canonical states: with every element in L0 and equal
    // values only clocks could decide, and one clock per zone does not.
    EXPECT_TRUE(sink.elements[2].federation.relationWithZone(zones[0]) == dbm::EQUAL);

    // Any accepting put makes the answer true.
    sink.elements.clear();
    sink.answer = true;
    SymbolicState* another = m.system->getInitialState();
    Successor t{base::pooled(another), EMPTY_TRANSITION, {}};
    EXPECT_TRUE(filter.put(&t));
}

TEST_F(SymmetryTest, AStateWithoutZoneIsRefusedAndStaysInItsElement)
{
    SymbolicState* state = m.system->getInitialState();
    state->federation.setEmpty();
    Successor s{base::pooled(state), EMPTY_TRANSITION, {}};
    // An empty federation has no zone to put, so the sink is not called and the caller keeps the
    // state.
    EXPECT_FALSE(filter.put(&s));
    EXPECT_TRUE(sink.elements.empty());
    EXPECT_EQ(s.state.get(), state);
}

// ---- Whole searches ----------------------------------------------------------

// At least `count` processes in location "cs".
class InCritical : public TrivialExpression {
public:
    explicit InCritical(int count) : count(count) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override
    {
        // Counts by location name and ignores which process it is, so exchanging processes cannot
        // change the result. The reduced search needs such a goal to reach the same verdict.
        const DiscreteState* s = state->getSymbolicState();
        int n = 0;
        for (size_t p = 0; p < s->getStaticProcessCount(); ++p)
            n += s->getLocation(static_cast<uint32_t>(p))->name == "cs";
        return n >= count;
    }

private:
    int count;
};

struct SearchOutcome {
    bool found = false;
    // -1 if the search registered no statistic named "Size".
    int64_t stored = 0;
};

// Builds a pipeline from the default configuration, runs it from the initial state and reports
// whether the goal was found. The symmetry factory is the only thing that differs between a plain
// and a reduced run.
SearchOutcome search(Compiled& m, bool symmetry, ExpressionRef goal)
{
    base::ref<FilterConfiguration> registry(new DefaultFilterConfiguration());
    registry->setFactory("passed-waiting-list", CSSPassedWaitingList::create);
    registry->alias("extrapolation-filter", "lu-local-extrapolation-filter");
    if (symmetry) registry->setFactory("symmetry-filter", SymmetryFilter::create);
    std::unique_ptr<ReachabilityFilter> reachability(
        registry->optional<ReachabilityFilter>("reachability-filter"));
    int32_t order = 0;
    reachability->setProperty(pipeline::keys::STATE_ORDER(order));
    CSSRef css(new CSS(m.system, true));
    base::ref<TestJob> job(new TestJob());
    job->addExpression(VORN::expression_t(), goal);
    ExtrapolationInfo bounds;
    // Filled before the settings take its address. The goal's accept is empty, so visiting it adds
    // no clock bounds.
    job->acceptExpressions(bounds);
    PipelineSettings settings;
    settings.reduce = true;
    settings.colourStateSet = css.get();
    settings.system = m.system;
    settings.expressionInfo = &bounds;
    settings.extrapolateLU = true;
    settings.scalarsetInfo = &m.compiler->getScalarsetInfo();
    setPipelineProperties(*reachability, settings);
    reachability->setProperty(pipeline::keys::STATISTICS(job->statisticsCollector.get()));
    // The sink gets the reachability filter it serves, and a state it holds at the end means that
    // the goal was reached.
    StopSink sink(reachability.get(), nullptr);
    reachability->setSink(&sink);
    reachability->setProperty(pipeline::keys::JOB(job.get()));
    reachability->setProperty(pipeline::keys::EXPRESSION(goal.get()));
    reachability->init();
    // The search needs only this one state; the outcome is read after cleanup.
    Successor initial{base::pooled(m.system->getInitialState()), EMPTY_TRANSITION, {}};
    reachability->put(&initial);
    reachability->cleanup();
    SearchOutcome outcome;
    outcome.found = sink.getHeldState() != nullptr;
    const DefaultStatisticsCollector::Entry* size = job->statisticsCollector->find("Size");
    outcome.stored = size != nullptr ? size->provider->getStatistic(size->id) : -1;
    return outcome;
}

TEST(SymmetrySearch, InterchangeableProcessesGiveTheSameVerdictsFromFewerStates)
{
    Compiled m(scalarFischer(3));
    ASSERT_NE(m.system, nullptr);
    // Without a scalar set in the compiled model there would be nothing to exchange, and comparing
    // the two runs would say nothing.
    ASSERT_TRUE(m.compiler->hasScalarsets());
    for (int critical : {1, 2}) {
        SCOPED_TRACE(critical == 1 ? "one process in cs" : "two processes in cs");
        const ExpressionRef goal(new InCritical(critical));
        const SearchOutcome plain = search(m, false, goal);
        const SearchOutcome reduced = search(m, true, goal);
        // The protocol allows one process in cs but never two, so the first goal is found and the
        // second is not.
        EXPECT_EQ(plain.found, critical == 1);
        EXPECT_EQ(reduced.found, plain.found);
        // Sizes are compared only when the goal is unreachable, since both runs then explore
        // everything, whereas a found goal can end them at different points. With three processes
        // up to 3! = 6 states that differ only in the order of the processes can fall together.
        if (!plain.found) {
            EXPECT_LT(reduced.stored, plain.stored);
        }
    }
}

} // namespace
