#include "verifier/filters/expansion_filter.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "model/edge.h"
#include "verifier/core/keys.h"
#include "../core/store_fixture.h"
#include "verifier/checker/default_filter_configuration.h"

namespace {

// One process: L0 (initial), L1, C (committed), K (committed, with a loop
// onto itself); edges L0 -> L1, L0 -> C, C -> L0, L0 -> K, K -> K. L0 and K
// are loop entries.
class LoopModel {
public:
    LoopModel()
    {
        ChannelTable::clear();
        system->reserveLocations(4);
        system->addClock("t(0)", false, 0.0);
        ProcessRef p(new Process(4, "P"));
        const char* names[] = {"L0", "L1", "C", "K"};
        for (int32_t i = 0; i < 4; ++i)
            p->setLocation(i, system->addLocation(0, i, names[i], i >= 2, false, false));
        p->initial = p->locations[0];
        for (auto [from, to] : {std::pair{0, 1}, {0, 2}, {2, 0}, {0, 3}, {3, 3}}) {
            EdgeRef e(new Edge());
            e->setSource(p->locations[static_cast<size_t>(from)]);
            e->setTarget(p->locations[static_cast<size_t>(to)]);
            e->setSync(ExpressionRef(new Constant(0)), {}, "tau");
            e->setGuard({}, {}, "");
            e->setUpdate({}, "");
            p->edges.push_back(e);
        }
        process = p.get();
        system->addProcess(p, false);
        system->analyseProcesses();
    }
    ~LoopModel() { ChannelTable::clear(); }

    SystemRef system{new System()};
    Process* process;
};

std::unique_ptr<ExpansionFilter> makeExpansion(LoopModel& model, CSS* css, int32_t mode,
                                               pipeline::Sink<Successor>* sink)
{
    base::ref<FilterConfiguration> registry(new DefaultFilterConfiguration());
    registry->setFactory("passed-waiting-list", CSSPassedWaitingList::create);
    std::unique_ptr<ExpansionFilter> f(registry->optional<ExpansionFilter>("expansion-filter"));
    const int32_t order = 0;
    f->setProperty(pipeline::keys::STATE_ORDER(order));
    f->setProperty(pipeline::keys::COLOR_STATE_SET(css));
    f->setProperty(pipeline::keys::SYSTEM(model.system.get()));
    f->setProperty(pipeline::keys::SPACEOPT(mode));
    f->setSink(sink);
    f->init();
    return f;
}

TEST(ExpansionFilter, RecreatesWhatTheReductionForgotThenHandsOnTheStoredState)
{
    LoopModel model;
    ASSERT_TRUE(model.process->locations[0]->loopEntry);
    ASSERT_TRUE(model.process->locations[3]->loopEntry);
    ASSERT_FALSE(model.process->locations[2]->loopEntry);
    struct Case {
        int32_t mode;
        std::string expected; // locations that reach the consumer, in order
        size_t kept;          // entries the inner list keeps afterwards
    } cases[] = {
        {0, "L0", 0},      // only the stored state, as a successor without transition
        {1, "C L0", 0},    // a committed target that enters no loop entry
        {2, "L1 C L0", 0}, // any target that enters no loop entry
        // Every committed target, loop entry or not; K's loop onto itself
        // ends because expanded states stay passed.
        {3, "C K L0", 2},
    };
    for (const Case& c : cases) {
        CSSRef css(new CSS(model.system.get(), true));
        store::KeepingSink sink;
        std::unique_ptr<ExpansionFilter> expansion = makeExpansion(model, css.get(), c.mode, &sink);
        SymbolicState* s = model.system->getInitialState();
        EXPECT_TRUE(expansion->put(s)) << c.mode;
        std::string seen;
        for (const auto& e : sink.seen) seen += (seen.empty() ? "" : " ") + e.location->name;
        EXPECT_EQ(seen, c.expected) << "mode " << c.mode;
        ASSERT_FALSE(sink.seen.empty());
        EXPECT_FALSE(sink.seen.back().withTransition);
        EXPECT_EQ(css->size(), c.kept) << c.mode;

        // The next run starts with an empty inner list.
        expansion->init();
        EXPECT_EQ(css->size(), 0u) << c.mode;
    }
}

TEST(ExpansionFilter, StatisticsStayWithTheOuterList)
{
    LoopModel model;
    CSSRef css(new CSS(model.system.get(), true));
    store::KeepingSink sink;
    std::unique_ptr<ExpansionFilter> expansion = makeExpansion(model, css.get(), 1, &sink);
    DefaultStatisticsCollector collector;
    collector.incRef();
    expansion->setProperty(pipeline::keys::STATISTICS(&collector));
    EXPECT_TRUE(collector.getEntries().empty());
}

TEST(ExpansionFilter, ReductionNeedsTheInnerChain)
{
    LoopModel model;
    CSSRef css(new CSS(model.system.get(), true));
    for (const char* missing :
         {"transition-filter", "copy-filter", "successor-filter", "passed-waiting-list"}) {
        base::ref<FilterConfiguration> registry(new DefaultFilterConfiguration());
        registry->setFactory("passed-waiting-list", CSSPassedWaitingList::create);
        registry->remove(missing);
        std::unique_ptr<ExpansionFilter> f(registry->optional<ExpansionFilter>("expansion-filter"));
        const int32_t mode = 1;
        f->setProperty(pipeline::keys::SYSTEM(model.system.get()));
        f->setProperty(pipeline::keys::SPACEOPT(mode));
        try {
            f->init();
            ADD_FAILURE() << missing;
        } catch (const Bug& e) {
            EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
        }
    }
}

} // namespace
