// An expression that fails while a search runs ends the query with its
// error (the query's verdict is the error), wherever the states in flight happen to be: in the element a
// transition filter announces them with, in clones the copy filter made, in
// a sorting buffer, on the depth-first path before the path took them, or
// in the deadlock predicate's own chain. Every one of them goes back to its
// pool exactly once: a state released twice shows up twice in the pool, and
// a state never released is reported by the leak check of the sanitizer
// build when the model goes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "../core/feature_models.h"
#include "model_checker_fixture.h"

namespace {

using features::edge;
using features::location;
using features::model;
using features::templ;

// Where the division by zero sits: it fails once P has looped twice
// (n == 2).
enum class FailingIn { DISCRETE_GUARD, UPDATE };

// P loops in A, counting in n, and may leave for B; Q toggles m with two
// edges, so that every state has several transitions and the copy filter
// clones. With `broadcast`, P's way out sends on a broadcast channel that Q
// receives where x <= 1, which splits the broadcast (the liveness search
// then builds its transition filter from the copy and broadcast filters);
// with `priorities`, Q's edges take part in a channel order.
std::string ownershipModel(FailingIn where, bool broadcast, bool priorities)
{
    const std::string failing = "1 / (2 - n) > 0";
    const std::string guard = where == FailingIn::DISCRETE_GUARD ? "n < 2 || " + failing : "n >= 2";
    const std::string update = where == FailingIn::UPDATE ? "m = 1 / (2 - n)" : "";
    std::string globals = "int n = 0; int m = 0; clock x;";
    if (broadcast) globals += " broadcast chan b;";
    if (priorities) globals += " chan h; chan priority default < h;";
    const std::string p = templ("P", "", "", location("A", "x <= 3") + location("B"), "A",
                                edge("A", "A", "x >= 1", "", "x = 0, n = n + 1") +
                                    edge("A", "B", guard, broadcast ? "b!" : "", update));
    std::string qEdges = edge("S", "S", "", "", "m = 1 - m") + edge("S", "T", "", "");
    // Receiving on part of the zone only, Q splits the broadcast in two.
    if (broadcast) qEdges += edge("S", "S", "x <= 1", "b?");
    if (priorities) qEdges += edge("S", "T", "", "h!") + edge("T", "S", "", "h?");
    const std::string q = templ("Q", "", "", location("S") + location("T"), "S", qEdges);
    return model(globals, p + q, "system P, Q;");
}

void expectEveryStateReleasedOnce(System& system, const std::string& what)
{
    std::set<const DiscreteState*> seen;
    for (const DiscreteState* state : system.freeStates)
        EXPECT_TRUE(seen.insert(state).second) << what << ": a state went back twice";
}

struct OwnershipQuery {
    const char* query;
    SearchOrder order;
    Representation representation;
    TraceKind trace;
};

TEST(StateOwnership, AnErrorMidSearchReturnsEveryStateInFlightOnce)
{
    const OwnershipQuery queries[] = {
        {"E<> P.B && m == 7", SearchOrder::BREADTH_FIRST, Representation::COMPACT_DBM,
         TraceKind::NONE},
        {"E<> P.B && m == 7", SearchOrder::DEPTH_FIRST, Representation::DBM, TraceKind::SOME},
        {"E<> P.B && m == 7", SearchOrder::RANDOM_DEPTH_FIRST, Representation::COMPACT_DBM,
         TraceKind::SOME},
        {"E<> P.B && m == 7", SearchOrder::BREADTH_FIRST, Representation::CONVEX_HULL,
         TraceKind::SOME},
        {"E<> P.B && m == 7", SearchOrder::BREADTH_FIRST, Representation::BIT_STATE,
         TraceKind::NONE},
        {"A[] not deadlock", SearchOrder::BREADTH_FIRST, Representation::COMPACT_DBM,
         TraceKind::NONE},
        {"E[] P.A", SearchOrder::BREADTH_FIRST, Representation::COMPACT_DBM, TraceKind::SOME},
        {"P.A --> P.B", SearchOrder::BREADTH_FIRST, Representation::COMPACT_DBM, TraceKind::NONE},
    };
    for (FailingIn where : {FailingIn::DISCRETE_GUARD, FailingIn::UPDATE}) {
        for (const auto& [broadcast, priorities] :
             std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}}) {
            for (const OwnershipQuery& q : queries) {
                // The deadlock predicate is refused with priorities and
                // guarded broadcast receivers.
                if ((priorities || broadcast) && std::string(q.query) == "A[] not deadlock")
                    continue;
                const std::string what =
                    std::string(where == FailingIn::UPDATE ? "update" : "guard") +
                    (broadcast ? ", broadcast" : "") + (priorities ? ", priorities" : "") + ": " +
                    q.query + " order " + std::to_string(static_cast<int>(q.order)) +
                    " representation " + std::to_string(static_cast<int>(q.representation));
                SCOPED_TRACE(what);
                OptionRecord options;
                options.order = q.order;
                options.representation = q.representation;
                options.traceKind = q.trace;
                mc::Loaded loaded(ownershipModel(where, broadcast, priorities), options);
                ASSERT_TRUE(loaded.loaded);
                ASSERT_TRUE(loaded.checkError.empty()) << loaded.checkError;
                base::ref<TestJob> job = loaded.job(q.query);
                ASSERT_TRUE(job);
                loaded.checker->check(*job);
                EXPECT_EQ(job->status, JS_ERROR);
                EXPECT_EQ(mc::errorsOf(loaded.document), "Division by zero\n");
                SystemRef system = loaded.checker->getSystem();
                ASSERT_TRUE(system);
                expectEveryStateReleasedOnce(*system, what);
            }
        }
    }
}

} // namespace
