// The successor chain on a model compiled from its XML text rather than built
// by hand: the example Fischer model with six processes.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/compile_error.h"
#include "compiler/compiler.h"
#include "model/channels.h"
#include "model/transitions.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "verifier/core/keys.h"
#include "../core/successor_fixture.h"
#include "support/examples.h"
#include "verifier/checker/default_filter_configuration.h"

using namespace fixture;

namespace {

// Pushes the initial state of the compiled system once through four linked filters and inspects
// what a recording sink collects at the end. States enter at the transition filter, then pass the
// copy, successor and delay filters in turn. The filters must be linked, given the system and
// initialised before that push, and the results are read from the sink only afterwards.
TEST(CompiledSuccessorChain, FischerInitialStateHasSixSuccessorsOneProcessTryingEach)
{
    VORN::TimedAutomataSystem document;
    ASSERT_EQ(VORN::loadXmlModelText(readExample("fischer.xml").c_str(), document, true), 0);
    ASSERT_TRUE(document.getErrors().empty());
    base::ref<Compiler> compiler(new Compiler(&document));
    System* system = compiler->compileSystem();
    ASSERT_NE(system, nullptr);
    ASSERT_EQ(system->processes.size(), 6u);
    // What the model checker does before every query: the outgoing-edge
    // tables and clock usage the transition filter reads.
    system->analyseClockUsage();
    system->analyseProcesses();

    DefaultFilterConfiguration registry;
    using StateFilter = pipeline::Filter<SymbolicState, Successor>;
    using SuccessorFilterBase = pipeline::Filter<Successor, Successor>;
    // Each filter is looked up by name and owned here, while the links between filters are plain
    // pointers.
    std::unique_ptr<StateFilter> transition(registry.require<StateFilter>("transition-filter"));
    std::unique_ptr<SuccessorFilterBase> copy(registry.require<SuccessorFilterBase>("copy-filter"));
    std::unique_ptr<SuccessorFilterBase> successor(
        registry.require<SuccessorFilterBase>("successor-filter"));
    std::unique_ptr<SuccessorFilterBase> delay(
        registry.require<SuccessorFilterBase>("delay-filter"));
    RecordingSink sink(true);
    transition->setSink(copy.get());
    copy->setSink(successor.get());
    successor->setSink(delay.get());
    delay->setSink(&sink);
    const std::vector<pipeline::Connectable*> chain{transition.get(), copy.get(), successor.get(),
                                                    delay.get()};
    for (pipeline::Connectable* c : chain) c->setProperty(pipeline::keys::SYSTEM(system));
    // A separate loop, so that every filter already has its system before the first init runs.
    for (pipeline::Connectable* c : chain) c->init();

    EXPECT_TRUE(transition->put(system->getInitialState()));

    const std::vector<Seen> successors = sink.successors();
    // A fatal check, because the loop below indexes the results up to 5.
    ASSERT_EQ(successors.size(), 6u);
    // All clocks start at 0 and advance together; the moved process's
    // invariant bounds them all by D = 3.
    dbm::fed_t want(7);
    // Dimension 7 is the reference clock 0 plus six clocks. The zone starts with no upper bounds.
    want.setInit();
    want.constrain(1, 0, dbm::makeBound(3, dbm::WEAK));
    // Pairs 1-2 up to 5-6 are made equal in both directions, so the bound of 3 on clock 1 carries
    // over to all six.
    for (uint32_t c = 1; c < 6; ++c) {
        want.constrain(c, c + 1, dbm::BOUND_LE_ZERO);
        want.constrain(c + 1, c, dbm::BOUND_LE_ZERO);
    }
    // The order of the results matters too: index 0 must be the move of Proc(1), with location 0
    // at trying and the other five at idle.
    for (uint32_t i = 0; i < 6; ++i) {
        const Seen& seen = successors[i];
        ASSERT_EQ(seen.edges.size(), 1u);
        const Process* moved = seen.edges[0]->process();
        EXPECT_EQ(moved->name, "Proc(" + std::to_string(i + 1) + ")");
        for (uint32_t p = 0; p < 6; ++p)
            EXPECT_EQ(seen.locations[p]->name, p == i ? "trying" : "idle") << moved->name;
        EXPECT_EQ(seen.federation.relation(want), dbm::EQUAL) << moved->name;
    }

    for (pipeline::Connectable* c : chain) c->cleanup();
    // These tables are emptied through static calls, so their entries are not tied to the objects
    // of this test.
    ChannelTable::clear();
    TransitionTable::clear();
}

} // namespace
