// Liveness queries whose predicate constrains clocks. A cycle counts only
// when some valuations can go round it without leaving the predicate, also
// while time passes; extrapolation must not change a verdict. Checked on two
// hand-made models under every option, and on small random networks against
// the search without extrapolation.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "../core/feature_models.h"
#include "model/clockexpr.h"
#include "model/variable.h"
#include "model_checker_fixture.h"
#include "search_harness.h"
#include "support/test_job.h"
#include "../core/trace_fixture.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/checker/model_checker_factories.h"
#include "verifier/lists/css.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/liveness/leadsto_checker.h"
#include "verifier/liveness/liveness_checker.h"
#include "verifier/liveness/liveness_passed_list.h"

using namespace mc;

namespace {

constexpr int32_t T = JS_SATISFIED;
constexpr int32_t F = JS_NOT_SATISFIED;
constexpr int32_t M = JS_MAYBE_SATISFIED;
constexpr int32_t N = JS_MAYBE_NOT_SATISFIED;

const char* statusName(int32_t status)
{
    switch (status) {
    case T: return "T";
    case F: return "F";
    case M: return "M";
    case N: return "N";
    case JS_ERROR: return "E";
    default: return "?";
    }
}

// One process, clocks y and z: l0 (y <= 5) -> z := 0 -> l1 (z <= 1) -> l2
// (y <= 6) -> [y >= 3] y, z := 0 -> l1. Entering l2 with y >= 3 leads back
// to l1, which resets y; every later entry into l2 has y <= 1. Once z is
// freed in l2 (it is reset before it is read), the time predecessors of
// l2's zone hold valuations that entered with y <= 1.
std::string resetLoop()
{
    using namespace features;
    return model(
        "",
        templ("P", "", "clock y, z;",
              location("l0", "y <= 5") + location("l1", "z <= 1") + location("l2", "y <= 6"), "l0",
              edge("l0", "l1", "", "", "z = 0") + edge("l1", "l2", "", "") +
                  edge("l2", "l1", "y >= 3", "", "y = 0, z = 0")),
        "system P;");
}

// One process, clock x, every location x <= 4: I -> A -> B -> [x >= 3]
// x := 0 -> A. Outside I the predicate x <= 1 || x >= 3 has a gap that no
// run waits through, so A is entered with x <= 1 or x >= 3 (one federation
// of two zones) and a run entering A from B is stuck below the gap.
std::string gapLoop()
{
    using namespace features;
    return model("",
                 templ("P", "", "clock x;",
                       location("I", "x <= 4") + location("A", "x <= 4") + location("B", "x <= 4"),
                       "I",
                       edge("I", "A", "", "") + edge("A", "B", "", "") +
                           edge("B", "A", "x >= 3", "", "x = 0")),
                 "system P;");
}

// How an option may bend a sound verdict: an under-approximation (bit-state
// hashing) may miss the witness, an over-approximation (lower/upper bound
// extrapolation of a query that is not a simple one) may find one that no
// run follows; either says so with a "maybe" verdict.
enum class Approximation { NONE, UNDER, OVER };

struct OptionCase {
    const char* name;
    void (*set)(OptionRecord&);
    Approximation approximation;
};

// The options as the client sets them. Not listed: the extreme reduction,
// which stores no state and so explores a cyclic model for ever.
const OptionCase optionCases[] = {
    {"extrapolation 0", [](OptionRecord&) {}, Approximation::NONE},
    {"extrapolation 1", [](OptionRecord& o) { o.extrapolation = Extrapolation::NONE; },
     Approximation::NONE},
    {"extrapolation 2", [](OptionRecord& o) { o.extrapolation = Extrapolation::DIFFERENCE; },
     Approximation::NONE},
    {"extrapolation 3", [](OptionRecord& o) { o.extrapolation = Extrapolation::LOCAL; },
     Approximation::NONE},
    {"extrapolation 4", [](OptionRecord& o) { o.extrapolation = Extrapolation::LOWER_UPPER; },
     Approximation::OVER},
    {"order 1", [](OptionRecord& o) { o.order = SearchOrder::DEPTH_FIRST; }, Approximation::NONE},
    {"order 2", [](OptionRecord& o) { o.order = SearchOrder::RANDOM_DEPTH_FIRST; },
     Approximation::NONE},
    {"representation 0", [](OptionRecord& o) { o.representation = Representation::DBM; },
     Approximation::NONE},
    {"representation 2", [](OptionRecord& o) { o.representation = Representation::BIT_STATE; },
     Approximation::UNDER},
    {"representation 3", [](OptionRecord& o) { o.representation = Representation::CONVEX_HULL; },
     Approximation::OVER},
    {"trace 1", [](OptionRecord& o) { o.traceKind = TraceKind::SOME; }, Approximation::NONE},
    {"trace 2",
     [](OptionRecord& o) {
         o.traceKind = TraceKind::OPTIMAL;
         o.traceCriterion = TraceCriterion::SHORTEST;
     },
     Approximation::NONE},
    {"reduction 0", [](OptionRecord& o) { o.reduction = 0; }, Approximation::NONE},
    {"reduction 2", [](OptionRecord& o) { o.reduction = 2; }, Approximation::NONE},
};

struct QueryCase {
    const char* query;
    int32_t sound;
};

// The verdicts a sound search may give under the approximation. A witness
// proves E[] true and A<> or --> false.
std::string acceptable(const QueryCase& q, Approximation approximation)
{
    const bool possibly = std::string(q.query).rfind("E[]", 0) == 0;
    const bool witness = (q.sound == T) == possibly;
    const int32_t maybeWitness = possibly ? M : N;
    const int32_t maybeNone = possibly ? N : M;
    std::string out = statusName(q.sound);
    if (approximation == Approximation::UNDER && !witness) out = statusName(maybeNone);
    if (approximation == Approximation::OVER) {
        out = witness ? statusName(maybeWitness)
                      : std::string(statusName(q.sound)) + statusName(maybeWitness);
    }
    return out;
}

void expectVerdicts(const std::string& xml, const OptionCase& option,
                    const std::vector<QueryCase>& queries)
{
    OptionRecord options;
    // A small bit-state table: clearing the full one takes most of the time.
    options.hashSizeExponent = 16;
    option.set(options);
    Loaded loaded(xml, options);
    ASSERT_TRUE(loaded.loaded) << errorsOf(loaded.document);
    for (const QueryCase& q : queries) {
        const std::string allowed = acceptable(q, option.approximation);
        const char* got = statusName(loaded.status(q.query));
        EXPECT_NE(allowed.find(got), std::string::npos)
            << q.query << " with " << option.name << ": " << got << ", expected one of " << allowed;
    }
}

class LivenessClockPredicateOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(LivenessClockPredicateOptions, NoCycleThroughValuationsThatWaitedOutsideThePredicate)
{
    expectVerdicts(resetLoop(), GetParam(),
                   {
                       {"E[] (P.l0 || P.l1 || (P.l2 && P.y >= 3))", F},
                       {"A<> (P.l2 && P.y < 3)", T},
                       {"P.l1 --> (P.l2 && P.y < 3)", T},
                       {"E[] not (P.l2 && P.y > 1 && P.y < 3)", F},
                       // Waiting in l2 up to y >= 3 is allowed.
                       {"E[] (P.l0 || P.l1 || P.l2)", T},
                   });
}

TEST_P(LivenessClockPredicateOptions, NoCycleThroughAGapOfANonConvexPredicate)
{
    expectVerdicts(gapLoop(), GetParam(),
                   {
                       {"E[] (P.I || P.x <= 1 || P.x >= 3)", F},
                       {"P.A --> (P.x > 1 && P.x < 3)", T},
                       // Without the gap the loop is a witness.
                       {"E[] (P.I || P.x <= 1 || P.x >= 1)", T},
                   });
}

INSTANTIATE_TEST_SUITE_P(Options, LivenessClockPredicateOptions, ::testing::ValuesIn(optionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (c == ' ') c = '_';
                             }
                             return name;
                         });

// ---- Random networks against the search without extrapolation -------------

// Same numbers on every platform: the engine is fixed by the standard, and
// the ranges are taken without a library distribution.
class Dice {
public:
    explicit Dice(uint32_t seed) : engine(seed) {}
    int below(int n) { return static_cast<int>(engine() % static_cast<uint32_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }

private:
    std::mt19937 engine;
};

// A predicate over the locations l0..l2 of P0, P1 and the clocks x and y,
// kept as a tree so that its text and its expression follow the same
// choices.
struct Term {
    enum Kind { LOCATION, BOUND, DIFFERENCE, AND, OR, NOT } kind = LOCATION;
    int process = 0;
    int location = 0;
    const char* clock = "x";
    bool upper = true; // BOUND: clock < c or <= c; else clock > c or >= c
    bool strict = false;
    int32_t constant = 0;
    std::vector<Term> parts;
};

Term randomBound(Dice& dice)
{
    Term t;
    t.kind = Term::BOUND;
    t.clock = dice.chance(70) ? "y" : "x";
    t.upper = dice.chance(50);
    t.strict = dice.chance(50);
    t.constant = dice.below(6);
    return t;
}

Term join(Term::Kind kind, Term left, Term right)
{
    Term t;
    t.kind = kind;
    t.parts = {std::move(left), std::move(right)};
    return t;
}

// Mostly a clock constraint that must hold in one location (not L || c),
// otherwise a location or clock atom joined with a clock constraint (rarely
// a difference); maybe joined with one more atom, maybe negated.
Term randomPredicate(Dice& dice, int processes)
{
    auto location = [&] {
        Term t;
        t.process = dice.below(processes);
        t.location = dice.below(3);
        return t;
    };
    auto op = [&] { return dice.chance(50) ? Term::AND : Term::OR; };
    Term clock;
    if (dice.chance(8)) {
        clock.kind = Term::DIFFERENCE;
        clock.constant = dice.below(5) - 2;
    } else {
        clock = randomBound(dice);
    }
    Term p;
    if (dice.chance(60)) {
        Term outside;
        outside.kind = Term::NOT;
        outside.parts = {location()};
        p = join(Term::OR, outside, clock);
    } else {
        p = join(op(), dice.chance(40) ? location() : randomBound(dice), clock);
    }
    if (dice.chance(20)) p = join(op(), dice.chance(40) ? location() : randomBound(dice), p);
    if (dice.chance(15)) {
        Term negated;
        negated.kind = Term::NOT;
        negated.parts = {p};
        p = negated;
    }
    return p;
}

bool hasDifference(const Term& t)
{
    if (t.kind == Term::DIFFERENCE) return true;
    for (const Term& part : t.parts) {
        if (hasDifference(part)) return true;
    }
    return false;
}

std::string textOf(const Term& t)
{
    const std::string c = std::to_string(t.constant);
    switch (t.kind) {
    case Term::LOCATION: return "P" + std::to_string(t.process) + ".l" + std::to_string(t.location);
    case Term::BOUND:
        return std::string(t.clock) +
               (t.upper ? (t.strict ? " < " : " <= ") : (t.strict ? " > " : " >= ")) + c;
    case Term::DIFFERENCE: return "x - y <= " + c;
    case Term::AND: return "(" + textOf(t.parts[0]) + " && " + textOf(t.parts[1]) + ")";
    case Term::OR: return "(" + textOf(t.parts[0]) + " || " + textOf(t.parts[1]) + ")";
    case Term::NOT: return "not " + textOf(t.parts[0]);
    }
    return "";
}

uint32_t clockIndex(System* system, const char* name)
{
    const auto* clock = dynamic_cast<const ClockVariable*>(system->findVariable(name));
    if (clock == nullptr) throw Bug("no such clock");
    return static_cast<uint32_t>(clock->getClock());
}

ExpressionRef expressionOf(const Term& t, System* system)
{
    switch (t.kind) {
    case Term::LOCATION: {
        const Process* p = system->findProcess("P" + std::to_string(t.process));
        for (size_t l = 0; l < p->locations.size(); ++l) {
            if (p->locations[l]->name == "l" + std::to_string(t.location)) return fixture::at(p, l);
        }
        throw Bug("no such location");
    }
    case Term::BOUND: {
        const uint32_t x = clockIndex(system, t.clock);
        return t.upper ? fixture::clockBound(x, 0, t.constant, t.strict)
                       : fixture::clockBound(0, x, -t.constant, t.strict);
    }
    case Term::DIFFERENCE:
        return fixture::clockBound(clockIndex(system, "x"), clockIndex(system, "y"), t.constant);
    case Term::AND:
        return ExpressionRef(
            new AndExpr(expressionOf(t.parts[0], system), expressionOf(t.parts[1], system)));
    case Term::OR:
        return ExpressionRef(
            new OrExpr(expressionOf(t.parts[0], system), expressionOf(t.parts[1], system)));
    case Term::NOT: return expressionOf(t.parts[0], system)->negate();
    }
    return {};
}

// One or two processes P0, P1 over the global clocks x, y and z (the
// predicates read only x and y), three locations each, constants up to 5,
// sometimes a channel between them.
std::string randomNetwork(Dice& dice, int processes)
{
    using namespace features;
    auto number = [&](int low, int high) {
        return std::to_string(low + dice.below(high - low + 1));
    };
    auto join = [](std::string& list, const std::string& item) {
        list += (list.empty() ? "" : ", ") + item;
    };
    // P0: l0 -> l1 -> l2 -> l1, where y ages and z times the stay in l1,
    // each feature present in most networks only.
    std::string resets[3] = {"", "", ""};
    std::string guards[3] = {"", "", ""};
    if (dice.chance(90)) join(resets[0], "z = 0");
    if (dice.chance(15)) join(resets[0], "y = 0");
    if (dice.chance(30)) guards[0] = "y >= " + number(1, 4);
    if (dice.chance(20)) join(resets[1], "z = 0");
    if (dice.chance(15)) join(resets[1], "y = 0");
    if (dice.chance(40))
        guards[1] = std::string(dice.chance(50) ? "y" : "z") + " >= " + number(1, 3);
    if (dice.chance(85)) join(resets[2], "y = 0");
    if (dice.chance(85)) join(resets[2], "z = 0");
    if (dice.chance(85))
        guards[2] = "y " + std::string(dice.chance(70) ? ">=" : ">") + " " + number(1, 5);
    const std::string invariants[3] = {dice.chance(80) ? "y <= " + number(3, 6) : "",
                                       dice.chance(80)   ? "z <= " + number(1, 2)
                                       : dice.chance(50) ? "y <= " + number(2, 6)
                                                         : "",
                                       dice.chance(80) ? "y <= " + number(3, 7) : ""};
    const bool channel = processes == 2 && dice.chance(50);
    std::string edges =
        edge("l0", "l1", guards[0], channel && dice.chance(30) ? "c!" : "", resets[0]) +
        edge("l1", "l2", guards[1], "", resets[1]) +
        edge("l2", "l1", guards[2], channel && dice.chance(30) ? "c!" : "", resets[2]);
    if (dice.chance(40)) {
        static const char* const extras[] = {"x = 0", "y = 0", "z = 0", ""};
        edges += edge(
            "l" + number(0, 2), "l" + number(0, 2),
            dice.chance(50) ? std::string(dice.chance(50) ? "x" : "y") + " >= " + number(1, 5) : "",
            "", extras[dice.below(4)]);
    }
    std::string templates = templ("P0", "", "",
                                  location("l0", invariants[0]) + location("l1", invariants[1]) +
                                      location("l2", invariants[2]),
                                  "l0", edges);
    // P1: a ring over x alongside, sometimes receiving from P0.
    if (processes == 2) {
        std::string ring;
        std::string locations;
        for (int l = 0; l < 3; ++l) {
            locations +=
                location("l" + std::to_string(l), dice.chance(50) ? "x <= " + number(1, 5) : "");
            ring += edge("l" + std::to_string(l), "l" + std::to_string((l + 1) % 3),
                         dice.chance(50) ? "x >= " + number(1, 4) : "",
                         channel && dice.chance(30) ? "c?" : "", dice.chance(60) ? "x = 0" : "");
        }
        templates += templ("P1", "", "", locations, "l0", ring);
    }
    return model(std::string("clock x, y, z;") + (channel ? " chan c;" : ""), templates,
                 processes == 2 ? "system P0, P1;" : "system P0;");
}

// A job that ends the search by throwing once it has seen more states than
// its limit (0: no limit).
class LimitedJob : public TestJob {
public:
    struct Cut {};
    LimitedJob(PropertyKind kind, int64_t limit) : TestJob(kind), limit(limit) {}
    void tick(SymbolicState* state) override
    {
        TestJob::tick(state);
        if (limit > 0 && ticks > limit) throw Cut();
    }

private:
    int64_t limit;
};

enum class Outcome { NO_WITNESS, WITNESS, CUT };

const char* outcomeName(Outcome o)
{
    return o == Outcome::WITNESS ? "witness" : o == Outcome::CUT ? "cut" : "no witness";
}

// The liveness search for `keep` (E[] keep; A<> q with keep = not q), or,
// with `from`, the leads-to search from --> q, with the named extrapolation
// (null: none). All searches of a model share one state store, as the
// searches of one query do.
class Searches {
public:
    explicit Searches(System* system) : system(system), css(new CSS(system, true)) {}

    Outcome run(const char* extrapolation, const ExpressionRef& keep, const ExpressionRef& from,
                int64_t limit)
    {
        base::ref<FilterConfiguration> registry(new DefaultFilterConfiguration());
        registry->setFactory("passed-list", passedListFactory(1));
        registry->setFactory("passed-waiting-list", CSSPassedWaitingList::create);
        registry->setFactory("progress-filter", JobProgressFilter<SymbolicState>::create);
        if (extrapolation != nullptr) {
            registry->alias("extrapolation-filter", extrapolation);
        } else {
            registry->remove("extrapolation-filter");
        }
        base::ref<LimitedJob> job(new LimitedJob(from ? PK_LEADSTO : PK_EG, limit));
        if (from) job->addExpression(VORN::expression_t(), from);
        job->addExpression(VORN::expression_t(), keep);
        ExtrapolationInfo bounds;
        job->acceptExpressions(bounds);
        PipelineSettings settings;
        settings.reduce = true;
        settings.colourStateSet = css.get();
        settings.system = system;
        settings.expressionInfo = &bounds;
        settings.silent = false;
        settings.extrapolateLU = false; // as for every query that is not a simple one
        try {
            const WitnessResult r =
                from ? checkLeadsTo(registry.get(), settings, job.get())
                     : checkLiveness(registry.get(), settings, job.get(), keep.get());
            return r.found ? Outcome::WITNESS : Outcome::NO_WITNESS;
        } catch (const LimitedJob::Cut&) {
            return Outcome::CUT;
        }
    }

private:
    System* system;
    CSSRef css;
};

// The networks compared. Seeds 1 to 80 but for those whose search without
// extrapolation runs its loop test for seconds (its sets shrink by one unit
// per pass while a bound grows), which the progress limit cannot cut.
const uint32_t seeds[] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 25,
    26, 27, 28, 29, 30, 32, 33, 34, 35, 36, 37, 41, 42, 43, 44, 45, 46, 47, 48, 50, 51, 52, 53,
    54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 71, 74, 75, 76, 78, 79, 80,
};

// Every third network, from the one given: three tests of a few seconds
// each under the sanitizers rather than one long one.
class LivenessClockPredicateNetworks : public ::testing::TestWithParam<size_t> {};

TEST_P(LivenessClockPredicateNetworks, ExtrapolationAgreesWithTheExactSearch)
{
    // The extrapolations the model checker chooses from for these queries;
    // a difference constraint in the query leaves only the first.
    const char* const extrapolations[] = {"difference-extrapolation-filter",
                                          "lu-local-extrapolation-filter",
                                          "local-extrapolation-filter"};
    int compared = 0;
    int witnesses = 0;
    for (size_t n = GetParam(); n < std::size(seeds); n += 3) {
        const uint32_t seed = seeds[n];
        Dice dice(seed);
        const int processes = 1 + dice.below(2);
        const std::string xml = randomNetwork(dice, processes);
        struct Query {
            Term p, q;
        };
        std::vector<Query> queries;
        for (int i = 0; i < 2; ++i)
            queries.push_back({randomPredicate(dice, processes), randomPredicate(dice, processes)});
        const int variant = dice.below(3);

        features::Compiled compiled(xml);
        ASSERT_NE(compiled.system, nullptr) << xml;
        System* system = compiled.system;
        Searches searches(system);
        for (const Query& query : queries) {
            const ExpressionRef p = expressionOf(query.p, system);
            const ExpressionRef notQ = expressionOf(query.q, system)->negate();
            const char* extrapolation = hasDifference(query.p) || hasDifference(query.q)
                                            ? extrapolations[0]
                                            : extrapolations[variant];
            const struct {
                std::string text;
                ExpressionRef keep, from;
            } runs[] = {{"E[] " + textOf(query.p), p, {}},
                        {"A<> " + textOf(query.q), notQ, {}},
                        {textOf(query.p) + " --> " + textOf(query.q), notQ, p}};
            for (const auto& r : runs) {
                // Zones without extrapolation may grow for ever: such a
                // search is cut and its query not compared.
                const Outcome exact = searches.run(nullptr, r.keep, r.from, 300);
                if (exact == Outcome::CUT) continue;
                ++compared;
                if (exact == Outcome::WITNESS) ++witnesses;
                EXPECT_STREQ(outcomeName(searches.run(extrapolation, r.keep, r.from, 0)),
                             outcomeName(exact))
                    << "seed " << seed << ", " << extrapolation << ": " << r.text << "\n"
                    << xml;
            }
        }
    }
    // Guards against a generator so tame or so wild that little is compared.
    EXPECT_GT(compared, 80);
    EXPECT_GT(witnesses, 25);
    EXPECT_LT(witnesses, compared - 25);
}

INSTANTIATE_TEST_SUITE_P(Slices, LivenessClockPredicateNetworks, ::testing::Values(0, 1, 2));

} // namespace
