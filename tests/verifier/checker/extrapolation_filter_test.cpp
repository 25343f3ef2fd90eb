/*
 * Pushes single states through the extrapolation filters and compares the zones that come out with
 * bounds worked out by hand. InvariantModel supplies a small system, states in a chosen location
 * and filters bound to that system; FedSink keeps the federation a filter passes on. A filter gets
 * its properties and its sink first, then init(), then put(). SymbolicState::tauClock is static:
 * tests set it before init() and the model's destructor puts it back to -1. An entry zone.at(i, j)
 * bounds clock i minus clock j from above, clock 0 being zero.
 */
#include "verifier/filters/extrapolation_filter.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "dbm/constraints.h"
#include "model/channels.h"
#include "model/clockexpr.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"
#include "verifier/checker/default_filter_configuration.h"

namespace {

// Marks a clock that has no constant at all, which differs from a clock compared with 0.
constexpr int32_t MINUS_INF = dbm::VALUE_MINUS_INF;

// Builds clock i - clock j <= bound, or < when strict. A lower bound goes through clock 0 with its
// sign turned: x >= 3 is 0 - x <= -3, so constraint(0, 1, -3).
ExpressionRef constraint(uint32_t i, uint32_t j, int32_t bound, bool strict = false)
{
    return ExpressionRef(
        new SimpleConstraintExpr({i, j, dbm::makeBound(bound, strict ? dbm::STRICT : dbm::WEAK)}));
}

// Clocks x (1), y (2), z (3); one process whose locations carry their bounds
// in invariants: L0 x <= 5, L1 nothing, L2 x - y <= 2, L3 x >= 3.
class InvariantModel {
public:
    // The clock indices used throughout the tests follow from the order of the addClock calls:
    // t(0) comes first and takes 0, so x, y and z are 1, 2 and 3.
    InvariantModel()
    {
        ChannelTable::clear();
        system->reserveLocations(4);
        system->addClock("t(0)", false, 0.0);
        for (const char* name : {"x", "y", "z"}) system->addClock(name, false, 0.0);
        ProcessRef p(new Process(4, "P"));
        for (int32_t i = 0; i < 4; ++i)
            p->setLocation(i,
                           system->addLocation(0, i, "L" + std::to_string(i), false, false, false));
        p->initial = p->locations[0];
        // The invariants are in place before the process is added and the system analysed.
        p->locations[0]->setInvariant(constraint(1, 0, 5), "x <= 5");
        p->locations[2]->setInvariant(constraint(1, 2, 2), "x - y <= 2");
        p->locations[3]->setInvariant(constraint(0, 1, -3), "x >= 3");
        process = p.get();
        system->addProcess(p, false);
        system->analyseProcesses();
    }
    // Clears the static state the tests share, so that neither the channels nor a tau clock set by
    // one test reaches the next.
    ~InvariantModel()
    {
        ChannelTable::clear();
        SymbolicState::tauClock = -1;
    }

    // A state in the location whose zone holds the point (x, y, z), then
    // delayed when asked.
    SymbolicState* state(int location, int32_t x, int32_t y, int32_t z, bool delayed = false)
    {
        SymbolicState* s = system->newSymbolicState();
        s->setLocation(0, process->locations[static_cast<size_t>(location)]);
        // Starts at the origin and moves one clock at a time, which leaves a single point.
        // Delaying it drops the upper bounds but keeps the differences: (7, 1, 6) becomes x >= 7
        // with x - y = 6 and x - z = 1.
        s->federation.setZero();
        const int32_t values[] = {x, y, z};
        for (uint32_t c = 1; c <= 3; ++c) s->federation.resetClock(c, values[c - 1]);
        if (delayed) s->federation.up();
        return s;
    }

    // The query is optional, and without one the property stays unset. The caller still has to set
    // a sink if it wants to put states, and to call init().
    template <class F>
    std::unique_ptr<F> filter(const ExtrapolationInfo* query = nullptr)
    {
        auto f = std::make_unique<F>();
        f->setProperty(pipeline::keys::SYSTEM(system.get()));
        if (query) f->setProperty(pipeline::keys::EXPRESSION_INFO(query));
        return f;
    }

    // Initialised before the constructor body runs, which uses it from its second statement on.
    SystemRef system{new System()};
    Process* process;
};

// Keeps the federation of what it receives.
class FedSink : public pipeline::Sink<Successor> {
public:
    // Copies the federation, so a test can look at it after the successor is gone. A second put
    // overwrites the first.
    bool put(Successor* s) override
    {
        federation = s->state->federation;
        return answer;
    }
    dbm::fed_t federation{1};
    // What put() returns; a test sets it to false to see whether the filter hands the sink's
    // answer back.
    bool answer = true;
};

// Tells whether the zones say nothing about the clock except that it is not negative. It holds for
// an empty federation too, as there is no zone to object.
bool isFree(const dbm::fed_t& federation, uint32_t clock)
{
    for (const dbm::zone_t& zone : federation) {
        const uint32_t dim = zone.getDimension();
        if (zone.at(0, clock) != dbm::makeBound(0, dbm::WEAK)) return false;
        for (uint32_t k = 0; k < dim; ++k) {
            // The clock's own diagonal entry is skipped because it is finite even for a free
            // clock.
            if (k != clock && zone.at(clock, k) != dbm::BOUND_INF) return false;
        }
    }
    return true;
}

// Each case sends the point (1, 2, 3) through the filter and expects the listed clocks to keep
// their bounds and the others to come out free. In L0, for example, x <= 5 keeps clock 1, while y
// = 2 and z = 3 are forgotten.
TEST(ActiveClockReduction, KeepsTheClocksThatTheCurrentLocationsCanRead)
{
    InvariantModel model;
    struct Case {
        const char* what;
        int location;
        int32_t tau;
        bool queryBoundsZ;
        std::vector<uint32_t> active;
    } cases[] = {
        {"no bounds: everything but clock 0 goes", 1, -1, false, {}},
        {"an upper bound", 0, -1, false, {1}},
        {"a lower bound", 3, -1, false, {1}},
        {"a difference keeps both clocks, y without a bound of its own", 2, -1, false, {1, 2}},
        {"the #tau clock is always kept", 1, 3, false, {3}},
        {"the query's bounds count in every location", 1, -1, true, {3}},
    };
    for (const Case& c : cases) {
        SymbolicState::tauClock = c.tau;
        ExtrapolationInfo query;
        // Gives z the constant 4 through the query alone, as no invariant of the model mentions z.
        // In the other cases the query is present but empty.
        if (c.queryBoundsZ) query.updateUpperBound(3, 4);
        auto reduction = model.filter<ActiveClockReductionFilter>(&query);
        FedSink sink;
        reduction->setSink(&sink);
        reduction->init();
        // The coordinates are all nonzero, so a clock the filter leaves alone cannot pass for a
        // free one: z = 3 has the lower bound -3, not 0.
        Successor successor{base::pooled(model.state(c.location, 1, 2, 3)), nullptr, {}};
        EXPECT_TRUE(reduction->put(&successor)) << c.what;
        for (uint32_t clock = 1; clock <= 3; ++clock) {
            const bool active =
                std::find(c.active.begin(), c.active.end(), clock) != c.active.end();
            EXPECT_EQ(isFree(sink.federation, clock), !active) << c.what << ", clock " << clock;
        }
        sink.answer = false;
        // A new state, since the first has already been through the filter.
        Successor refused{base::pooled(model.state(c.location, 1, 2, 3)), nullptr, {}};
        EXPECT_FALSE(reduction->put(&refused)) << c.what; // the sink's answer
    }
}

TEST(ExtrapolationFilter, CollectsTheSystemsConstantsAndDifferences)
{
    InvariantModel model;
    ExtrapolationInfo query;
    query.updateLowerBound(3, 9);
    auto filter = model.filter<ExtrapolationFilter>(&query);
    filter->init();
    // Indexed by clock. x takes the larger of 5 from L0 and 3 from L3, y occurs only in a
    // difference and has no constant, and z gets 9 from the query.
    EXPECT_EQ(filter->getMaxBounds(), (std::vector<int32_t>{0, 5, MINUS_INF, 9}));
    // The one difference is x - y <= 2 of L2. The size is asserted because the next lines index
    // into the list.
    ASSERT_EQ(filter->getDifferenceConstraints().size(), 1u);
    EXPECT_EQ(filter->getDifferenceConstraints()[0].i, 1u);
    EXPECT_EQ(filter->getDifferenceConstraints()[0].j, 2u);
}

TEST(ExtrapolationFilter, ExtrapolatesThenFreesInactiveClocks)
{
    InvariantModel model;
    auto filter = model.filter<ExtrapolationFilter>();
    FedSink sink;
    filter->setSink(&sink);
    filter->init();
    // In L0 only x is active; x = 7 lies beyond its constant 5.
    Successor successor{base::pooled(model.state(0, 7, 1, 1)), nullptr, {}};
    filter->put(&successor);
    ASSERT_EQ(sink.federation.size(), 1u);
    const dbm::zone_t& zone = *sink.federation.begin();
    // x = 7 exceeds 5, so its upper bound goes and its lower bound weakens from x >= 7 to x > 5,
    // written as 0 - x < -5.
    EXPECT_EQ(zone.at(1, 0), dbm::BOUND_INF);
    EXPECT_EQ(zone.at(0, 1), dbm::makeBound(-5, dbm::STRICT));
    EXPECT_TRUE(isFree(sink.federation, 2));
    EXPECT_TRUE(isFree(sink.federation, 3));
}

TEST(ExtrapolationFilter, DriftAddsTheZoneAboveTheConstantsOnlyWhenSet)
{
    InvariantModel model;
    for (bool drift : {false, true}) {
        auto filter = model.filter<ExtrapolationFilter>();
        // The property is set in both rounds, so the off case is tested as an explicit false.
        filter->setProperty(pipeline::keys::QUELP_DRIFT(drift));
        FedSink sink;
        filter->setSink(&sink);
        filter->init();
        // In L2 x and y stay active; x = y holds as time passes.
        Successor successor{base::pooled(model.state(2, 0, 0, 0, true)), nullptr, {}};
        // The state is the origin delayed. One zone comes out without drift, and a second is added
        // with it.
        filter->put(&successor);
        EXPECT_EQ(sink.federation.size(), drift ? 2u : 1u) << drift;
    }
}

// The time of a fastest trace (z here, whose query bound the checker sets
// to infinity) keeps its lower bounds, where the trace's cost is read, and
// loses its upper ones, as under lower and upper bounds: kept, they grow
// with every loop of the model and the search never ends. Another clock
// with that bound stays exact.
TEST(ExtrapolationFilter, KeepsTheTimeOfAFastestTraceFromBelowOnly)
{
    InvariantModel model;
    ExtrapolationInfo query;
    query.updateUpperBound(3, dbm::VALUE_INF);
    // The zone of the point x = 1, y = 2, z = 9 in L0, z beyond every
    // constant, through the filter.
    auto through = [&](pipeline::Filter<Successor, Successor>& filter) {
        // The sink is local, so the lambda returns the zone by value. The filter is a temporary of
        // the calling expression and is not used again once the sink has gone.
        FedSink sink;
        filter.setSink(&sink);
        filter.init();
        Successor successor{base::pooled(model.state(0, 1, 2, 9)), nullptr, {}};
        filter.put(&successor);
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
        // lambda returns a zone.
        EXPECT_EQ(sink.federation.size(), 1u);
        return *sink.federation.begin();
    };
    for (int32_t tau : {-1, 3}) {
        SymbolicState::tauClock = tau;
        const dbm::zone_t zone = through(*model.filter<ExtrapolationFilter>(&query));
        const bool freed = tau == 3;
        // The lower side is the same in both rounds: z >= 9 gives -9, and x - z = 1 - 9 gives -8.
        EXPECT_EQ(zone.at(0, 3), dbm::makeBound(-9, dbm::WEAK)) << tau;
        EXPECT_EQ(zone.at(1, 3), dbm::makeBound(-8, dbm::WEAK)) << tau;
        // The upper side depends on the role of z: as an ordinary clock it keeps z <= 9 and z - x
        // <= 8, as the tau clock it loses both.
        EXPECT_EQ(zone.at(3, 0), freed ? dbm::BOUND_INF : dbm::makeBound(9, dbm::WEAK)) << tau;
        EXPECT_EQ(zone.at(3, 1), freed ? dbm::BOUND_INF : dbm::makeBound(8, dbm::WEAK)) << tau;
        // y is inactive in L0 and may be anything from 0 up, so z - y is bounded by z itself,
        // which is 9, and no longer by 9 - 2 = 7.
        EXPECT_EQ(zone.at(3, 2), freed ? dbm::BOUND_INF : zone.at(3, 0)) << tau;
    }
}

TEST(LocalExtrapolation, BoundListsHoldOnlyClocksWithConstants)
{
    InvariantModel model;
    ExtrapolationInfo query;
    auto local = model.filter<LocalExtrapolationFilter>(&query);
    auto lu = model.filter<LULocalExtrapolationFilter>(&query);
    // Without the difference location, which both refuse.
    model.process->locations[2]->clockBounds = ExtrapolationInfo();
    // init() has to come after the location's bounds are emptied, since it throws when it meets a
    // difference constraint.
    local->init();
    lu->init();
    // L1 has no invariant and the query is still empty, so no clock has a constant there.
    EXPECT_TRUE(local->boundsOf(1).empty());
    ASSERT_EQ(local->boundsOf(0).size(), 1u);
    EXPECT_EQ(local->boundsOf(0)[0].clock, 1);
    EXPECT_EQ(local->boundsOf(0)[0].bound, 5);
    ASSERT_EQ(lu->boundsOf(3).size(), 1u);
    // One of the two constants is enough for an entry: x >= 3 gives a lower one, and the upper one
    // stays at minus infinity.
    EXPECT_EQ(lu->boundsOf(3)[0].lower, 3);
    EXPECT_EQ(lu->boundsOf(3)[0].upper, MINUS_INF);

    // Clock 0 gets an entry only for a positive constant.
    query.updateUpperBound(0, 2);
    local->setProperty(pipeline::keys::EXPRESSION_INFO(&query));
    local->init();
    // The second init() rebuilds the lists: the one for L1, empty above, now holds clock 0 with 2.
    ASSERT_EQ(local->boundsOf(1).size(), 1u);
    EXPECT_EQ(local->boundsOf(1)[0].clock, 0);
    EXPECT_EQ(local->boundsOf(1)[0].bound, 2);
}

// The query gives z the lower constant 1 and the upper constant 8. With the lower/upper
// distinction off, the two should survive apart only if z is the tau clock.
TEST(LocalExtrapolation, WithoutLowerUpperOnlyTauKeepsTwoConstants)
{
    InvariantModel model;
    model.process->locations[2]->clockBounds = ExtrapolationInfo();
    ExtrapolationInfo query;
    query.updateLowerBound(3, 1);
    query.updateUpperBound(3, 8);
    for (int32_t tau : {-1, 3}) {
        SymbolicState::tauClock = tau;
        auto lu = model.filter<LULocalExtrapolationFilter>(&query);
        const bool off = false;
        lu->setProperty(pipeline::keys::EXTRAPOLATE_LU(off));
        lu->init();
        for (size_t id = 0; id < 4; ++id) {
            for (const auto& e : lu->boundsOf(id)) {
                // With tau at -1 no entry takes this branch, so z must then come out with a single
                // common constant, like x.
                if (e.clock == tau) {
                    EXPECT_EQ(e.lower, 1);
                    EXPECT_EQ(e.upper, 8);
                } else {
                    EXPECT_EQ(e.lower, e.upper) << "clock " << e.clock << " in L" << id;
                }
            }
        }
    }
}

TEST(LocalExtrapolation, ExtrapolatesWithTheConstantsOfTheCurrentLocation)
{
    InvariantModel model;
    model.process->locations[2]->clockBounds = ExtrapolationInfo();
    auto local = model.filter<LocalExtrapolationFilter>();
    auto lu = model.filter<LULocalExtrapolationFilter>();
    // Runs the same check on both local filters through their common base, each with a sink of its
    // own.
    for (pipeline::AbstractFilter<Successor, Successor>* f :
         std::initializer_list<pipeline::AbstractFilter<Successor, Successor>*>{local.get(),
                                                                                lu.get()}) {
        FedSink sink;
        f->setSink(&sink);
        f->init();
        Successor inL0{base::pooled(model.state(0, 7, 1, 1)), nullptr, {}};
        f->put(&inL0);
        const dbm::zone_t& zone = *sink.federation.begin();
        // The same result for x as from the global filter: 7 is beyond 5, which leaves x > 5.
        EXPECT_EQ(zone.at(1, 0), dbm::BOUND_INF);
        EXPECT_EQ(zone.at(0, 1), dbm::makeBound(-5, dbm::STRICT));
        // y and z have no constant anywhere: nothing of them is kept.
        EXPECT_EQ(zone.at(2, 0), dbm::BOUND_INF);
        EXPECT_EQ(zone.at(0, 2), dbm::makeBound(0, dbm::WEAK));
    }
}

// The lower/upper filter keeps the bounds of the location vectors it has
// seen: a filter that has run on other states, or on the same ones before
// a new init, extrapolates as a fresh one does.
TEST(LocalExtrapolation, LowerUpperBoundsOfSeenLocationsMatchAFreshFilter)
{
    InvariantModel model;
    model.process->locations[2]->clockBounds = ExtrapolationInfo();
    ExtrapolationInfo withZ;
    withZ.updateLowerBound(3, 1);
    withZ.updateUpperBound(3, 4);
    const ExtrapolationInfo none;
    // Made without a query, whereas its fresh counterpart gets the empty one. The first five cases
    // thus also show that no query and an empty query act alike.
    auto used = model.filter<LULocalExtrapolationFilter>();
    FedSink usedSink;
    used->setSink(&usedSink);
    used->init();
    struct Case {
        int location;
        int32_t x, y, z;
        const ExtrapolationInfo* query;
    };
    // Back and forth between locations, then the same locations again after
    // an init with other query bounds.
    const Case cases[] = {{0, 7, 1, 6, &none},  {3, 2, 9, 1, &none},  {0, 7, 1, 6, &none},
                          {1, 3, 3, 3, &none},  {3, 4, 12, 0, &none}, {0, 7, 1, 6, &withZ},
                          {3, 2, 9, 1, &withZ}, {0, 2, 8, 2, &withZ}};
    const ExtrapolationInfo* current = &none;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "L" << c.location << " query " << (c.query == &none ? "none" : "z"));
        // init() runs only when the query changes. Calling it in every round would hide mistakes
        // in what the filter keeps from one state to the next.
        if (c.query != current) {
            used->setProperty(pipeline::keys::EXPRESSION_INFO(c.query));
            used->init();
            current = c.query;
        }
        auto fresh = model.filter<LULocalExtrapolationFilter>(c.query);
        FedSink freshSink;
        fresh->setSink(&freshSink);
        fresh->init();
        // Two equal states, one for each filter, so that neither works on the other's result.
        Successor first{base::pooled(model.state(c.location, c.x, c.y, c.z, true)), nullptr, {}};
        Successor second{base::pooled(model.state(c.location, c.x, c.y, c.z, true)), nullptr, {}};
        used->put(&first);
        fresh->put(&second);
        // The case (7, 1, 6) in L0 runs under both queries. z has no constant at first and 1 and 4
        // later, so bounds left over from before the second init would show here.
        EXPECT_EQ(usedSink.federation.relation(freshSink.federation), dbm::EQUAL);
    }
}

TEST(LocalExtrapolation, DifferenceConstraintInTheQueryFailsBothAtInit)
{
    InvariantModel model;
    // Even without the model's own difference location.
    model.process->locations[2]->clockBounds = ExtrapolationInfo();
    ExtrapolationInfo query;
    ExpressionRef difference = constraint(2, 3, 1);
    // The query collects the constraint y - z <= 1 as a visitor. The assertion below makes sure it
    // arrived, as the rest of the test depends on it.
    difference->accept(query);
    ASSERT_FALSE(query.getDifferences().empty());
    DefaultFilterConfiguration registry;
    for (const char* name : {"local-extrapolation-filter", "lu-local-extrapolation-filter"}) {
        // Created by name and handled as plain Connectables, so the properties and init() work
        // without knowing the filter's class.
        std::unique_ptr<pipeline::Connectable> f(registry.create(name));
        f->setProperty(pipeline::keys::SYSTEM(model.system.get()));
        f->setProperty(pipeline::keys::EXPRESSION_INFO(&query));
        try {
            f->init();
            // Reached only if init() accepted the query. It records the failure and lets the loop
            // go on to the other filter.
            ADD_FAILURE() << name;
        } catch (const ModelFailure& e) {
            EXPECT_STREQ(e.what(), "$Local_extrapolation_is_used_with_diagonal_constraints")
                << name;
        }
    }
    // The global filter takes difference constraints.
    std::unique_ptr<pipeline::Connectable> global(registry.create("extrapolation-filter"));
    global->setProperty(pipeline::keys::SYSTEM(model.system.get()));
    global->setProperty(pipeline::keys::EXPRESSION_INFO(&query));
    EXPECT_NO_THROW(global->init());
}

TEST(ExtrapolationFilters, NeedTheirSystem)
{
    DefaultFilterConfiguration registry;
    for (const char* name :
         {"extrapolation-filter", "local-extrapolation-filter", "lu-local-extrapolation-filter"}) {
        std::unique_ptr<pipeline::Connectable> f(registry.create(name));
        // No property is set at all, so the missing system has to be noticed in init(), before any
        // state arrives.
        EXPECT_THROW(f->init(), Bug) << name;
    }
}

} // namespace
