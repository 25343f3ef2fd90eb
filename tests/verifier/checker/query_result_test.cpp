// What check gives back for a query: the verdict, the result text and the
// trace with the goal it is replayed against; and the one extrapolation a
// preparation chooses, with what follows from it.
#include <gtest/gtest.h>

#include <string>

#include "../core/feature_models.h"
#include "model/symbolic_state.h"
#include "model_checker_fixture.h"
#include "verifier/checker/trace_path.h"
#include "verifier/traces/path.h"

namespace {

// P counts its loops in A up to three and must then leave for B. With
// `failing`, leaving divides by zero (n is 2 when it may first leave).
std::string counterModel(bool failing)
{
    const std::string leave = failing ? "m = 1 / (2 - n)" : "";
    const std::string p = features::templ(
        "P", "", "", features::location("A", "x <= 3") + features::location("B"), "A",
        features::edge("A", "A", "x >= 1 && n < 3", "", "x = 0, n = n + 1") +
            features::edge("A", "B", "n >= 2", "", leave));
    return features::model("int n = 0; int m = 0; clock x;", p, "system P;");
}

struct ResultCase {
    const char* query;
    bool failing;
    JobStatus verdict;
    bool trace;
    bool goal;
    const char* text;
};

TEST(QueryResult, CarriesTheVerdictTextTraceAndGoal)
{
    const ResultCase cases[] = {
        {"E<> P.B", false, JS_SATISFIED, true, true, ""},
        {"A[] n < 2", false, JS_NOT_SATISFIED, true, true, ""},
        {"A[] n <= 3", false, JS_SATISFIED, false, true, ""},
        // Leads-to is replayed without a goal.
        {"P.A --> P.B", false, JS_SATISFIED, false, false, ""},
        {"sup: n", false, JS_SATISFIED, false, false, "sup{true}:\nn <= 3\n"},
        // A failing query keeps the trace to the state that failed, and no
        // goal: the trace does not end in one.
        {"E<> P.B", true, JS_ERROR, true, false, ""},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(std::string(c.query) + (c.failing ? " (failing)" : ""));
        OptionRecord options;
        options.traceKind = TraceKind::SOME;
        mc::Loaded loaded(counterModel(c.failing), options);
        ASSERT_TRUE(loaded.loaded);
        ASSERT_TRUE(loaded.checkError.empty()) << loaded.checkError;
        base::ref<TestJob> job = loaded.job(c.query);
        ASSERT_TRUE(job);
        const QueryResult result = loaded.checker->check(*job);
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(static_cast<bool>(result.trace), c.trace);
        EXPECT_EQ(static_cast<bool>(result.goal), c.goal);
        EXPECT_EQ(result.text, c.text);
        if (c.verdict == JS_ERROR) {
            EXPECT_EQ(mc::errorsOf(loaded.document), "Division by zero\n");
        }
    }
}

TEST(QueryResult, TheNextQueryStartsWithoutTheLastOnesText)
{
    mc::Loaded loaded(counterModel(false));
    ASSERT_TRUE(loaded.loaded);
    base::ref<TestJob> sup = loaded.job("sup: n");
    ASSERT_TRUE(sup);
    EXPECT_FALSE(loaded.checker->check(*sup).text.empty());
    base::ref<TestJob> plain = loaded.job("E<> P.B");
    ASSERT_TRUE(plain);
    const QueryResult result = loaded.checker->check(*plain);
    EXPECT_EQ(result.verdict, JS_SATISFIED);
    EXPECT_EQ(result.text, "");
}

struct ExtrapolationCase {
    const char* what;
    // Of the counting loop, besides its own.
    const char* guard;
    const char* update;
    Extrapolation option;
    TraceCriterion criterion;
    const char* query;
    Extrapolation kind;
    const char* filter; // null: none
    bool keepsLowerAndUpper;
    bool indexStateParts;
    bool kindAlone;
    bool approximate;
};

TEST(QueryResult, OnePreparationChoosesTheExtrapolationAndWhatFollows)
{
    const char* lu = "lu-local-extrapolation-filter";
    const char* local = "local-extrapolation-filter";
    const char* difference = "difference-extrapolation-filter";
    const Extrapolation automatic = Extrapolation::AUTOMATIC;
    const TraceCriterion none = TraceCriterion::NONE;
    const ExtrapolationCase cases[] = {
        {"plain reachability", "", "", automatic, none, "E<> P.B", Extrapolation::LOWER_UPPER, lu,
         true, false, false, false},
        {"the deadlock predicate", "", "", automatic, none, "A[] not deadlock",
         Extrapolation::LOCAL, local, false, true, false, false},
        {"liveness", "", "", automatic, none, "E[] P.A", Extrapolation::LOWER_UPPER, lu, false,
         true, true, false},
        {"lower/upper asked for liveness", "", "", Extrapolation::LOWER_UPPER, none, "E[] P.A",
         Extrapolation::LOWER_UPPER, lu, true, false, false, true},
        {"lower/upper asked for plain reachability", "", "", Extrapolation::LOWER_UPPER, none,
         "E<> P.B", Extrapolation::LOWER_UPPER, lu, true, false, false, false},
        {"local with the fastest trace", "", "", Extrapolation::LOCAL, TraceCriterion::FASTEST,
         "E<> P.B", Extrapolation::LOCAL, lu, false, true, false, false},
        {"difference constraints", " && x - y < 5", "", automatic, none, "E<> P.B",
         Extrapolation::DIFFERENCE, difference, true, true, false, false},
        // A clock set to another value than 0 beside a difference
        // constraint: the difference extrapolation only approximates.
        {"a clock set to 1 and difference constraints", " && x - y < 5", ", y = 1", automatic, none,
         "E<> P.B", Extrapolation::DIFFERENCE, difference, true, true, false, true},
        {"none", "", "", Extrapolation::NONE, none, "E<> P.B", Extrapolation::NONE, nullptr, false,
         true, false, false},
    };
    for (const ExtrapolationCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = features::templ(
            "P", "", "", features::location("A", "x <= 3") + features::location("B"), "A",
            features::edge("A", "A", std::string("x >= 1 && n < 3") + c.guard, "",
                           std::string("x = 0, n = n + 1") + c.update) +
                features::edge("A", "B", "n >= 2", ""));
        OptionRecord options;
        options.extrapolation = c.option;
        options.traceCriterion = c.criterion;
        if (c.criterion != TraceCriterion::NONE) options.traceKind = TraceKind::OPTIMAL;
        mc::Loaded loaded(features::model("int n = 0; clock x; clock y;", p, "system P;"), options);
        ASSERT_TRUE(loaded.loaded);
        ASSERT_TRUE(loaded.checkError.empty()) << loaded.checkError;
        base::ref<TestJob> job = loaded.job(c.query);
        ASSERT_TRUE(job);
        const QueryResult result = loaded.checker->check(*job);
        EXPECT_NE(result.verdict, JS_ERROR) << mc::errorsOf(loaded.document);
        // The first search of a liveness query under lower and upper bounds
        // leaves the choice as it was.
        const ExtrapolationChoice& chosen = loaded.checker->getExtrapolation();
        EXPECT_EQ(chosen.kind, c.kind);
        if (c.filter == nullptr) {
            EXPECT_EQ(chosen.filter, nullptr);
        } else {
            EXPECT_STREQ(chosen.filter, c.filter);
        }
        EXPECT_EQ(chosen.keepsLowerAndUpper, c.keepsLowerAndUpper);
        EXPECT_EQ(chosen.indexStateParts, c.indexStateParts);
        EXPECT_EQ(chosen.kindAloneAsksMaximalBounds, c.kindAlone);
        EXPECT_EQ(chosen.approximate, c.approximate);
        EXPECT_EQ(loaded.checker->getFilterConfiguration().contains("extrapolation-filter"),
                  c.filter != nullptr);
    }
}

// Where a guard is also asked negated, the clocks it compares may not be
// extrapolated by lower and upper bounds apart: x and z below are always
// equal, so the receiver R, whose guard z >= 1 holds whenever the sender's
// x >= 1 does, always takes part, and P's edge on a (lower priority) is
// never taken where its edge on b (y >= 1, y equal to x) is enabled. With
// no bound that compares z or y from above, lower/upper bounds let them
// fall below x, and a search for the fastest trace (which keeps lower and
// upper bounds apart for the time "#tau" it adds) reached a state no run
// reaches, by a step whose trace could not be replayed.
std::string guardedReceiverModel()
{
    using features::edge;
    using features::location;
    using features::templ;
    return features::model("broadcast chan go;",
                           templ("S", "", "clock x;", location("a", "x <= 3") + location("b"), "a",
                                 edge("a", "b", "x >= 1", "go!")) +
                               templ("R", "", "clock z;", location("r0") + location("r1"), "r0",
                                     edge("r0", "r1", "z >= 1", "go?")),
                           "system S, R;");
}

std::string priorityModel()
{
    using features::edge;
    using features::location;
    using features::templ;
    return features::model(
        "chan a, b; chan priority a < b;",
        templ("P", "", "clock x, y;", location("l0", "x <= 3") + location("l1") + location("l2"),
              "l0", edge("l0", "l1", "x >= 1", "a!") + edge("l0", "l2", "y >= 1", "b!")) +
            templ("Q", "", "", location("q"), "q",
                  edge("q", "q", "", "a?") + edge("q", "q", "", "b?")),
        "system P, Q;");
}

struct NegatedGuardCase {
    const char* what;
    std::string model;
    const char* query;
    JobStatus verdict;
};

TEST(QueryResult, AFastestTraceKeepsZonesApartThatANegatedGuardTellsApart)
{
    const std::string broadcast = guardedReceiverModel();
    const std::string priorities = priorityModel();
    const NegatedGuardCase cases[] = {
        {"a receiver left out", broadcast, "E<> S.b and R.r0", JS_NOT_SATISFIED},
        {"a receiver taking part", broadcast, "E<> S.b and R.r1", JS_SATISFIED},
        {"a lower priority taken", priorities, "E<> P.l1", JS_NOT_SATISFIED},
        {"a higher priority taken", priorities, "E<> P.l2", JS_SATISFIED},
    };
    for (const NegatedGuardCase& c : cases) {
        SCOPED_TRACE(c.what);
        OptionRecord options;
        options.traceKind = TraceKind::OPTIMAL;
        options.traceCriterion = TraceCriterion::FASTEST;
        mc::Loaded loaded(c.model, options);
        ASSERT_TRUE(loaded.loaded);
        ASSERT_TRUE(loaded.checkError.empty()) << loaded.checkError;
        base::ref<TestJob> job = loaded.job(c.query);
        ASSERT_TRUE(job);
        const QueryResult result = loaded.checker->check(*job);
        EXPECT_EQ(result.verdict, c.verdict) << mc::errorsOf(loaded.document);
        const ExtrapolationChoice& chosen = loaded.checker->getExtrapolation();
        EXPECT_EQ(chosen.kind, Extrapolation::LOCAL);
        EXPECT_STREQ(chosen.filter, "lu-local-extrapolation-filter");
        EXPECT_FALSE(chosen.keepsLowerAndUpper);
        if (c.verdict != JS_SATISFIED) continue;
        // The trace is replayed to a state that satisfies the goal.
        ASSERT_TRUE(result.trace);
        SymbolicState* initial = loaded.checker->getSystem()->getInitialState();
        PathRef path = buildTracePath(loaded.checker->getFilterConfiguration(), initial,
                                      result.trace.get(), result.goal.get());
        initial->release();
        EXPECT_TRUE(path);
    }
}

// Asked for explicitly, lower and upper bounds stay in force on the same
// models, where they reach the states that no run reaches: every goal found
// is then a "maybe", without a trace, whatever trace is asked for, and a
// goal not found stays exact. The automatic choice still answers exactly.
struct ExplicitLowerUpperCase {
    const char* what;
    std::string model;
    const char* query;
    JobStatus exact;
    JobStatus underLowerUpper;
};

TEST(QueryResult, ExplicitLowerUpperBoundsAnswerMaybeWhereAGuardIsAlsoAskedNegated)
{
    const std::string broadcast = guardedReceiverModel();
    const std::string priorities = priorityModel();
    const ExplicitLowerUpperCase cases[] = {
        {"a receiver left out", broadcast, "E<> S.b and R.r0", JS_NOT_SATISFIED,
         JS_MAYBE_SATISFIED},
        {"a receiver never left out", broadcast, "A[] not (S.b and R.r0)", JS_SATISFIED,
         JS_MAYBE_NOT_SATISFIED},
        {"a receiver taking part", broadcast, "E<> S.b and R.r1", JS_SATISFIED, JS_MAYBE_SATISFIED},
        {"no goal", broadcast, "E<> S.a and R.r1", JS_NOT_SATISFIED, JS_NOT_SATISFIED},
        {"a lower priority taken", priorities, "E<> P.l1", JS_NOT_SATISFIED, JS_MAYBE_SATISFIED},
        {"a lower priority never taken", priorities, "A[] not P.l1", JS_SATISFIED,
         JS_MAYBE_NOT_SATISFIED},
        {"a higher priority taken", priorities, "E<> P.l2", JS_SATISFIED, JS_MAYBE_SATISFIED},
        {"no violation", priorities, "A[] not (P.l1 and P.l2)", JS_SATISFIED, JS_SATISFIED},
    };
    struct TraceSetting {
        TraceKind kind;
        TraceCriterion criterion;
    };
    const TraceSetting traces[] = {{TraceKind::NONE, TraceCriterion::NONE},
                                   {TraceKind::SOME, TraceCriterion::NONE},
                                   {TraceKind::OPTIMAL, TraceCriterion::SHORTEST},
                                   {TraceKind::OPTIMAL, TraceCriterion::FASTEST}};
    for (const ExplicitLowerUpperCase& c : cases) {
        for (const TraceSetting& t : traces) {
            for (const Extrapolation option :
                 {Extrapolation::AUTOMATIC, Extrapolation::LOWER_UPPER}) {
                // The exact answer once, with its trace.
                if (option == Extrapolation::AUTOMATIC && t.kind != TraceKind::SOME) continue;
                SCOPED_TRACE(std::string(c.what) + ", trace " +
                             std::to_string(static_cast<int>(t.kind)) + "/" +
                             std::to_string(static_cast<int>(t.criterion)) + ", extrapolation " +
                             std::to_string(static_cast<int>(option)));
                OptionRecord options;
                options.traceKind = t.kind;
                options.traceCriterion = t.criterion;
                options.extrapolation = option;
                mc::Loaded loaded(c.model, options);
                ASSERT_TRUE(loaded.loaded);
                ASSERT_TRUE(loaded.checkError.empty()) << loaded.checkError;
                base::ref<TestJob> job = loaded.job(c.query);
                ASSERT_TRUE(job);
                const QueryResult result = loaded.checker->check(*job);
                const bool explicitBounds = option == Extrapolation::LOWER_UPPER;
                EXPECT_EQ(result.verdict, explicitBounds ? c.underLowerUpper : c.exact)
                    << mc::errorsOf(loaded.document);
                EXPECT_EQ(loaded.checker->approximateAnalysis(), explicitBounds);
                const bool exactHit =
                    !explicitBounds && (c.exact == JS_SATISFIED) == (c.query[0] == 'E');
                EXPECT_EQ(static_cast<bool>(result.trace), exactHit && t.kind != TraceKind::NONE);
            }
        }
    }
}

} // namespace
