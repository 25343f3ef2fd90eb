// The deadlock predicate joined to a clock condition. `deadlock` holds of a
// valuation from which no transition can be taken, now or after any delay
// the invariants allow; a clock condition evaluated before it cuts the zone
// it is given, and a valuation that could wait out of the cut part and move
// on must still count as live. So every order of the conjunction gives the
// same verdict and trace, under every representation, extrapolation and
// trace option, and a trace ends in a state where the predicate holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/pooled.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model_checker_fixture.h"
#include "support/xml_text.h"
#include "verifier/checker/trace_path.h"
#include "verifier/traces/path.h"

using namespace mc;

// Named, so that the helpers stay apart from those of the other tests built
// in one unit with them.
namespace deadlock_beside_clock {
namespace {

struct Place {
    const char* name;
    const char* extra; // invariant label, committed or urgent
};

struct Step {
    const char* from;
    const char* to;
    const char* guard;
    const char* update;
};

// One process P over the declaration's clocks.
std::string processModel(const char* clocks, const std::vector<Place>& places,
                         const std::vector<Step>& steps)
{
    std::string xml =
        std::string("<nta><declaration>") + clocks + "</declaration><template><name>P</name>";
    for (const Place& p : places)
        xml += std::string("<location id=\"") + p.name + "\"><name>" + p.name + "</name>" +
               p.extra + "</location>";
    xml += std::string("<init ref=\"") + places.front().name + "\"/>";
    for (const Step& s : steps) {
        xml += std::string("<transition><source ref=\"") + s.from + "\"/><target ref=\"" + s.to +
               "\"/>";
        if (*s.guard != '\0') xml += "<label kind=\"guard\">" + xmlEscaped(s.guard) + "</label>";
        if (*s.update != '\0')
            xml += std::string("<label kind=\"assignment\">") + s.update + "</label>";
        xml += "</transition>";
    }
    return xml + "</template><system>system P;</system></nta>";
}

// A leaves for B only while x < 2 (x reset), B goes back once x >= 1: the
// deadlocks are the valuations of A with x >= 2. B at x < 1 waits and moves.
std::string waitingModel()
{
    return processModel("clock x;", {{"A", ""}, {"B", ""}},
                        {{"A", "B", "x < 2", "x = 0"}, {"B", "A", "x >= 1", ""}});
}

// A enters B (committed or urgent) while x < 2; B leaves for C once
// x >= 1, which it cannot wait for; C goes back to A once x >= 3. The
// deadlocks are A with x >= 2 and B with x < 1; C at x < 3 waits and moves.
std::string stillModel(const char* kind)
{
    return processModel(
        "clock x;", {{"A", ""}, {"B", kind}, {"C", ""}},
        {{"A", "B", "x < 2", ""}, {"B", "C", "x >= 1", ""}, {"C", "A", "x >= 3", "x = 0"}});
}

// I enters S (y reset), where x stands still; S leaves once x >= 1 and
// y >= 2, and D loops. The deadlocks are S with x < 1: y runs on, x never
// gets to 1.
std::string stoppedModel()
{
    return processModel(
        "clock x, y;", {{"I", ""}, {"S", "<label kind=\"invariant\">x' == 0</label>"}, {"D", ""}},
        {{"I", "S", "", "y = 0"}, {"S", "D", "x >= 1 && y >= 2", ""}, {"D", "D", "", ""}});
}

struct Conjunction {
    // The conjuncts, the deadlock predicate (or its negation) among them.
    std::vector<std::string> conjuncts;
    // Whether some reachable valuation satisfies them.
    bool reachable;
};

struct ModelCase {
    const char* name;
    std::string xml;
    bool stopwatches;
    std::vector<Conjunction> conjunctions;
};

std::vector<ModelCase> modelCases()
{
    return {
        {"waiting",
         waitingModel(),
         false,
         {
             {{"x < 1", "P.B", "deadlock"}, false},
             {{"x < 1", "P.B", "not deadlock"}, true},
             {{"x < 3", "deadlock"}, true},
             {{"x <= 2", "P.A", "deadlock"}, true},
         }},
        {"committed",
         stillModel("<committed/>"),
         false,
         {
             {{"P.C", "x < 3", "deadlock"}, false},
             // A committed location cannot wait for its guard.
             {{"P.B", "x < 1", "deadlock"}, true},
         }},
        {"urgent",
         stillModel("<urgent/>"),
         false,
         {
             {{"P.C", "x < 3", "deadlock"}, false},
             {{"P.B", "x < 1", "deadlock"}, true},
         }},
        {"stopped clock",
         stoppedModel(),
         true,
         {
             {{"P.S && x >= 1", "y < 2", "deadlock"}, false},
             // Waiting lets y pass 2 but leaves x below 1.
             {{"P.S", "x < 1 && y < 1", "deadlock"}, true},
         }},
    };
}

std::string joined(const std::vector<std::string>& parts, const std::string& connective,
                   bool negate)
{
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += connective;
        text += negate ? "not (" + part + ")" : part;
    }
    return text;
}

// The deadlock predicate first, where it is given the whole zone.
std::vector<std::string> deadlockFirst(std::vector<std::string> conjuncts)
{
    std::stable_partition(conjuncts.begin(), conjuncts.end(), [](const std::string& c) {
        return c.find("deadlock") != std::string::npos;
    });
    return conjuncts;
}

struct Config {
    int representation, extrapolation, trace;
};

std::string describe(const Config& c)
{
    return "representation " + std::to_string(c.representation) + ", extrapolation " +
           std::to_string(c.extrapolation) + ", trace " + std::to_string(c.trace);
}

OptionRecord optionsOf(const Config& c)
{
    OptionRecord options;
    options.representation = static_cast<Representation>(c.representation);
    options.extrapolation = static_cast<Extrapolation>(c.extrapolation);
    const TraceKind kinds[] = {TraceKind::NONE, TraceKind::SOME, TraceKind::OPTIMAL,
                               TraceKind::OPTIMAL};
    const TraceCriterion criteria[] = {TraceCriterion::NONE, TraceCriterion::NONE,
                                       TraceCriterion::SHORTEST, TraceCriterion::FASTEST};
    options.traceKind = kinds[c.trace];
    options.traceCriterion = criteria[c.trace];
    return options;
}

// The verdict the options give a query whose goal (the conjunction for E<>,
// its negation for A[]) is reachable or not.
JobStatus expectedVerdict(const Config& c, bool stopwatches, bool eventually, bool reachable)
{
    // Bit-state hashing refuses the approximate lower/upper bounds.
    if (c.representation == 2 && c.extrapolation == 4) return JS_ERROR;
    if (reachable) {
        const bool approximate =
            stopwatches || c.extrapolation == 4 || (c.representation == 3 && c.trace == 0);
        if (approximate) return eventually ? JS_MAYBE_SATISFIED : JS_MAYBE_NOT_SATISFIED;
        return eventually ? JS_SATISFIED : JS_NOT_SATISFIED;
    }
    if (c.representation == 2) return eventually ? JS_MAYBE_NOT_SATISFIED : JS_MAYBE_SATISFIED;
    return eventually ? JS_NOT_SATISFIED : JS_SATISFIED;
}

// The edges of a trace, comparable between queries on one load.
std::string edgesOf(const TraceRef& trace)
{
    if (!trace) return "none";
    std::string text;
    for (trace->rewind(); !trace->atEnd(); trace->next()) {
        for (Transition t = trace->current(); t != nullptr && *t != nullptr; ++t)
            text +=
                std::to_string((*t)->source()->id) + ">" + std::to_string((*t)->target()->id) + " ";
        text += ";";
    }
    return text;
}

// Every pair of a representation, an extrapolation and a trace option
// comes in some row: the rows of a Latin square, the trace option the sum
// of the other two. The fastest trace under the difference extrapolation
// does not bound the time a search runs (a query without a goal never ends
// on these models, with or without the predicate): that row takes the
// shortest trace, and one more row the fastest under bit-state hashing.
std::vector<Config> configs()
{
    const int extrapolations[] = {0, 2, 3, 4};
    std::vector<Config> rows;
    for (int representation = 0; representation < 4; ++representation) {
        for (int e = 0; e < 4; ++e) {
            int trace = (representation + e) % 4;
            if (extrapolations[e] == 2 && trace == 3) trace = 2;
            rows.push_back({representation, extrapolations[e], trace});
        }
    }
    rows.push_back({2, 0, 3});
    return rows;
}

void PrintTo(const ModelCase& m, std::ostream* os) { *os << m.name; }

class DeadlockBesideClockCondition : public ::testing::TestWithParam<ModelCase> {};

TEST_P(DeadlockBesideClockCondition, EveryOrderGivesTheVerdictAndTraceOfEachValuation)
{
    const ModelCase& m = GetParam();
    const std::vector<Config> rows = configs();
    for (size_t row = 0; row < rows.size(); ++row) {
        const Config& c = rows[row];
        OptionRecord options = optionsOf(c);
        // Small state stores: under the sanitizers, clearing the default
        // ones takes most of a check.
        options.hashSizeExponent = 10;
        Loaded model(m.xml, options);
        ASSERT_TRUE(model.loaded) << m.name << errorsOf(model.document);
        ASSERT_EQ(model.checkError, "") << m.name;
        for (const Conjunction& conjunction : m.conjunctions) {
            // Every order of the conjuncts, taken in turn from row to row.
            std::vector<std::vector<std::string>> orders;
            std::vector<std::string> order = conjunction.conjuncts;
            std::sort(order.begin(), order.end());
            do {
                orders.push_back(order);
            } while (std::next_permutation(order.begin(), order.end()));

            struct Check {
                std::vector<std::string> order;
                bool eventually;
            };
            // The predicate first, given the whole zone, is the reference:
            // a trace must end in a state that satisfies it.
            const Check checks[] = {
                {deadlockFirst(conjunction.conjuncts), true},
                {orders[row % orders.size()], true},
                {orders[(row + 1) % orders.size()], false},
            };
            ExpressionRef reference;
            std::string referenceTrace;
            for (const Check& check : checks) {
                const std::string query = check.eventually
                                              ? "E<> " + joined(check.order, " && ", false)
                                              : "A[] " + joined(check.order, " || ", true);
                SCOPED_TRACE(query + " under " + describe(c));
                base::ref<TestJob> job = model.job(query);
                ASSERT_TRUE(job);
                const JobStatus verdict =
                    expectedVerdict(c, m.stopwatches, check.eventually, conjunction.reachable);
                if (verdict == JS_ERROR) {
                    EXPECT_ANY_THROW(model.checker->check(*job));
                    continue;
                }
                const QueryResult result = model.checker->check(*job);
                EXPECT_EQ(result.verdict, verdict);
                const bool exactGoal =
                    verdict == (check.eventually ? JS_SATISFIED : JS_NOT_SATISFIED);
                EXPECT_EQ(static_cast<bool>(result.trace), exactGoal && c.trace != 0);
                if (!reference) {
                    reference = result.goal;
                    referenceTrace = edgesOf(result.trace);
                    ASSERT_TRUE(reference);
                } else {
                    EXPECT_EQ(edgesOf(result.trace), referenceTrace)
                        << "the trace with the predicate first";
                }
                if (!result.trace) continue;
                const base::Pooled<SymbolicState> initial(
                    model.checker->getSystem()->getInitialState());
                PathRef path = buildTracePath(model.checker->getFilterConfiguration(),
                                              initial.get(), result.trace.get(), result.goal.get());
                ASSERT_TRUE(path);
                const base::Pooled<SymbolicState> last(path->getState()->clone());
                EXPECT_NE(reference->evaluate(last.get()), 0)
                    << "the trace ends where the predicate does not hold";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, DeadlockBesideClockCondition, ::testing::ValuesIn(modelCases()),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 if (*c != ' ') name += *c;
                             return name;
                         });

struct FischerCase {
    const char* query;
    JobStatus verdict;
};

TEST(DeadlockBesideClockConditionInFischer, NoDeadlockBesideAnyClockCondition)
{
    const FischerCase cases[] = {
        {"E<> Proc(1).x < 2 && deadlock", JS_NOT_SATISFIED},
        {"E<> deadlock && Proc(1).x < 2", JS_NOT_SATISFIED},
        {"E<> Proc(1).waiting && Proc(1).x <= 3 && deadlock", JS_NOT_SATISFIED},
        {"E<> (forall (i : pid_t) Proc(i).x < 2) && deadlock", JS_NOT_SATISFIED},
        {"E<> Proc(1).x < 2 && (deadlock || turn > N)", JS_NOT_SATISFIED},
        {"E<> Proc(1).x < 2 && not deadlock", JS_SATISFIED},
        {"E<> Proc(1).waiting && Proc(1).x < 1 && not deadlock", JS_SATISFIED},
        {"A[] not deadlock || Proc(1).x >= 2", JS_SATISFIED},
        {"A[] Proc(1).x >= 2 || not deadlock", JS_SATISFIED},
        {"A[] Proc(1).x < 2 imply not deadlock", JS_SATISFIED},
        {"A[] not (Proc(2).x <= 3 && deadlock)", JS_SATISFIED},
        {"A[] Proc(1).x < 2 imply deadlock", JS_NOT_SATISFIED},
    };
    for (const TraceKind trace : {TraceKind::NONE, TraceKind::SOME}) {
        OptionRecord options;
        options.traceKind = trace;
        Loaded fischer(fischerWith(3), options);
        ASSERT_TRUE(fischer.loaded);
        for (const FischerCase& c : cases) {
            base::ref<TestJob> job = fischer.job(c.query);
            ASSERT_TRUE(job);
            EXPECT_EQ(fischer.checker->check(*job).verdict, c.verdict)
                << c.query << (trace == TraceKind::NONE ? "" : " with a trace");
        }
    }
}

} // namespace
} // namespace deadlock_beside_clock
