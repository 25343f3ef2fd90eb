#pragma once

// A breadth-first search of a hand-built model as the reachability search
// runs it, for the tests of traces, the deadlock predicate and the
// convex-hull list: transition, copy, successor, trace store and delay
// filters into a passed/waiting list whose new states go to a goal test.
// With checkTrace every goal is checked against its trace: a spurious one
// that refines the list is forgotten and the search starts over on the
// cleared list; one that nothing refines stays, counted as unconfirmed.

#include <memory>
#include <utility>
#include <vector>

#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/keys.h"
#include "pipeline/pipeline.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/lists/css.h"
#include "verifier/lists/goal_check.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/traces/trace.h"

namespace fixture {

// Keeps the first state that satisfies the goal (restricted to where it
// does), taking it from its element; the others stay in theirs.
class GoalSink : public pipeline::Sink<Successor> {
public:
    explicit GoalSink(ExpressionRef goal) : goal(std::move(goal)) {}

    bool put(Successor* successor) override
    {
        if (goal->evaluate(successor->state.get()) == 0) return false;
        reached = std::move(successor->state);
        return true;
    }
    void forget() { reached.reset(); }

    ExpressionRef goal;
    base::Pooled<SymbolicState> reached;
};

template <class List>
struct Search {
    Search(System* system, ExpressionRef goalExpression, bool checkTrace)
        : css(new CSS(system, false)), goal(std::move(goalExpression))
    {
        using ChainFilter = pipeline::Filter<Successor, Successor>;
        transition.reset(
            registry.require<pipeline::Filter<SymbolicState, Successor>>("transition-filter"));
        copy.reset(registry.require<ChainFilter>("copy-filter"));
        successor.reset(registry.require<ChainFilter>("successor-filter"));
        traceFilter.reset(new TraceStoreFilter());
        delay.reset(registry.require<ChainFilter>("delay-filter"));
        transition->setSink(copy.get());
        copy->setSink(successor.get());
        successor->setSink(traceFilter.get());
        traceFilter->setSink(delay.get());
        delay->setSink(&list);
        list.setSink(&sink);
        int order = 0;
        list.setProperty(pipeline::keys::STATE_ORDER(order));
        for (pipeline::Connectable* c : members()) {
            c->setProperty(pipeline::keys::COLOR_STATE_SET(css.get()));
            c->setProperty(pipeline::keys::SYSTEM(system));
            c->setProperty(pipeline::keys::TRACESTORE(store.get()));
        }
        for (pipeline::Connectable* c : members()) c->init();

        const int32_t root = store->add(nullptr, -1);
        auto start = [&] {
            SymbolicState* initial = system->getInitialState();
            initial->stateId = root;
            initial->storeMark = 1;
            Successor first{base::pooled(initial), nullptr, {}};
            delay->put(&first);
        };
        start();
        SymbolicStateReference* reference = nullptr;
        while (sink.reached == nullptr && list.get(&reference)) {
            SymbolicState* state = system->newSymbolicState();
            reference->getState(*state);
            reference->release(state->storeMark == 0);
            ++explored;
            transition->put(state);
            if (sink.reached == nullptr || !checkTrace) continue;
            switch (confirmGoal(registry, system, *store, sink.reached.get(), goal.get(), list)) {
            case GoalCheck::CONFIRMED: break;
            case GoalCheck::UNCONFIRMED: ++unconfirmed; break;
            case GoalCheck::REFINED:
                ++spurious;
                sink.forget();
                list.clear();
                start();
                break;
            }
        }
        for (pipeline::Connectable* c : members()) c->cleanup();
    }

    std::vector<pipeline::Connectable*> members()
    {
        return {transition.get(),  copy.get(),  successor.get(),
                traceFilter.get(), delay.get(), &list};
    }

    DefaultFilterConfiguration registry;
    CSSRef css;
    base::ref<MemoryTraceStore> store{new MemoryTraceStore()};
    ExpressionRef goal;
    List list;
    GoalSink sink{goal};
    std::unique_ptr<pipeline::Filter<SymbolicState, Successor>> transition;
    std::unique_ptr<pipeline::Filter<Successor, Successor>> copy;
    std::unique_ptr<pipeline::Filter<Successor, Successor>> successor;
    std::unique_ptr<pipeline::Filter<Successor, Successor>> traceFilter;
    std::unique_ptr<pipeline::Filter<Successor, Successor>> delay;
    int explored = 0;
    int spurious = 0;
    int unconfirmed = 0;
};

} // namespace fixture
