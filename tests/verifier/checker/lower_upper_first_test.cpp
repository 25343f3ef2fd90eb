// Liveness queries in the automatic extrapolation setting, and A[] and E<>
// queries with the deadlock predicate, are first searched under separate
// lower and upper bounds; only a search without a witness or goal there is
// kept. Whatever that search finds, the verdict, the trace and the state the
// model checker is left in must be those of the search as configured.
// Random small networks with clock predicates in their queries are checked
// with the first search and without it and must agree.
//
// KELMIR_CROSSCHECK_NETWORKS and KELMIR_CROSSCHECK_SEED change how many
// networks are drawn (six liveness and eight deadlock queries each) and from
// which seed, for a longer run by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "model/edge.h"
#include "model/location.h"
#include "model_checker_fixture.h"
#include "random_networks.h"
#include "support/xml_text.h"
#include "verifier/core/filter_names.h"

using namespace mc;
using random_networks::NetworkGenerator;

namespace {

// ---- Checking -----------------------------------------------------------------------------

// A trace as the locations its steps leave and enter, comparable between
// two loads of one model.
std::string describe(const TraceRef& trace)
{
    if (!trace) return "none";
    std::string text = std::to_string(trace->size()) + ":";
    for (trace->rewind(); !trace->atEnd(); trace->next()) {
        for (Transition t = trace->current(); t != nullptr && *t != nullptr; ++t) {
            const Edge* edge = *t;
            text += " " + std::to_string(edge->source() ? edge->source()->id : -1) + ">" +
                    std::to_string(edge->target() ? edge->target()->id : -1);
        }
        text += ";";
    }
    return text;
}

struct CrossCheckRun {
    std::vector<std::string> answers;
    uint64_t firstSearches = 0;
    uint64_t firstAnswers = 0;
    uint64_t deadlockSearches = 0;
    uint64_t deadlockAnswers = 0;
};

CrossCheckRun checkAll(const std::string& xml, const std::vector<std::string>& queries,
                       const OptionRecord& options, bool lowerUpperFirst)
{
    CrossCheckRun outcome;
    Loaded model(xml, options);
    if (!model.readyOrFail(xml)) return outcome;
    model.checker->getFirstSearches().setEnabled(lowerUpperFirst);
    for (const std::string& query : queries) {
        base::ref<TestJob> job = model.job(query);
        if (!job) {
            model.document.clearErrors();
            continue;
        }
        std::string answer;
        try {
            model.checker->check(*job);
            answer = std::to_string(job->status) + " " + describe(job->trace) + " / " +
                     describe(job->loopTrace) + " " + errorsOf(model.document);
        } catch (const std::exception& e) {
            answer = std::string("exception ") + e.what();
        }
        model.document.clearErrors();
        outcome.answers.push_back(answer);
    }
    outcome.firstSearches = model.checker->getFirstSearches().getLowerUpperSearchCount();
    outcome.firstAnswers = model.checker->getFirstSearches().getLowerUpperAnswerCount();
    outcome.deadlockSearches = model.checker->getFirstSearches().getDeadlockSearchCount();
    outcome.deadlockAnswers = model.checker->getFirstSearches().getDeadlockAnswerCount();
    return outcome;
}

TEST(LowerUpperFirst, AnswersWhatHoldsAndHandsOnWhatFails)
{
    OptionRecord options;
    options.traceKind = TraceKind::SOME;
    Loaded fischer(fischerWith(4), options);
    ASSERT_TRUE(fischer.loaded);
    struct Case {
        const char* query;
        int32_t status;
        bool answeredFirst;
    };
    const Case cases[] = {
        {"Proc(1).trying --> Proc(1).waiting", JS_SATISFIED, true},
        {"A<> Proc(1).trying imply Proc(1).x <= 3", JS_SATISFIED, true},
        {"E[] Proc(1).trying", JS_NOT_SATISFIED, true},
        // Widened past x < 2, a zone lets time run for ever; only its part
        // inside p is judged.
        {"E[] Proc(1).x < 2", JS_NOT_SATISFIED, true},
        {"Proc(1).waiting --> Proc(1).critical", JS_NOT_SATISFIED, false},
        {"E[] Proc(1).x < 5", JS_SATISFIED, false},
    };
    for (const Case& c : cases) {
        const uint64_t searches = fischer.checker->getFirstSearches().getLowerUpperSearchCount();
        const uint64_t answers = fischer.checker->getFirstSearches().getLowerUpperAnswerCount();
        base::ref<TestJob> job = fischer.job(c.query);
        ASSERT_TRUE(job);
        fischer.checker->check(*job);
        EXPECT_EQ(job->status, c.status) << c.query;
        EXPECT_EQ(fischer.checker->getFirstSearches().getLowerUpperSearchCount(), searches + 1)
            << c.query;
        EXPECT_EQ(fischer.checker->getFirstSearches().getLowerUpperAnswerCount(),
                  answers + (c.answeredFirst ? 1 : 0))
            << c.query;
        // A witness or counter-example comes from the search as configured,
        // with its trace.
        const bool witness = (job->kind == PK_EG) == (c.status == JS_SATISFIED);
        EXPECT_EQ(static_cast<bool>(job->trace), witness) << c.query;
    }
}

// The example train gate with n trains.
std::string trainGateWith(int n)
{
    std::string xml = readExample("train-gate.xml");
    const std::string from = "const int N = 4;";
    const size_t at = xml.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        xml.replace(at, from.size(), "const int N = " + std::to_string(n) + ";");
    return xml;
}

// T must leave A within 5; Q may enter its committed C at any time. Under
// lower and upper bounds the zone of (A, C) loses x <= 5 (x is compared from
// below only with 3), and past it no transition of C is enabled.
const char* const committedPastInvariant =
    "<nta><declaration>clock x;</declaration>"
    "<template><name>T</name>"
    "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 5</label></location>"
    "<location id=\"s\"><name>Safe</name></location><init ref=\"a\"/>"
    "<transition><source ref=\"a\"/><target ref=\"s\"/>"
    "<label kind=\"guard\">x &gt;= 3</label></transition></template>"
    "<template><name>Q</name><location id=\"q0\"><name>Q0</name></location>"
    "<location id=\"c\"><name>C</name><committed/></location>"
    "<location id=\"q1\"><name>Q1</name></location><init ref=\"q0\"/>"
    "<transition><source ref=\"q0\"/><target ref=\"c\"/></transition>"
    "<transition><source ref=\"c\"/><target ref=\"q1\"/></transition></template>"
    "<system>system T, Q;</system></nta>";

// In A, y <= 6 and x = y; x is compared from below with 6, y with nothing,
// so under lower and upper bounds a zone of A loses both y <= 6 and x = y
// and holds x = 0, y = 6, where time cannot pass and nothing is enabled.
const char* const differenceLost =
    "<nta><declaration>clock x, y;</declaration>"
    "<template><name>P</name>"
    "<location id=\"a\"><name>A</name><label kind=\"invariant\">y &lt;= 6</label></location>"
    "<location id=\"b\"><name>B</name></location><init ref=\"a\"/>"
    "<transition><source ref=\"a\"/><target ref=\"b\"/>"
    "<label kind=\"guard\">x &gt;= 6</label></transition></template>"
    "<system>system P;</system></nta>";

// Time runs for ever in A and in B; x is compared from below only with 2,
// so under lower and upper bounds a zone loses the bound x <= 10 of p.
const char* const delayPastPredicate =
    "<nta><declaration>clock x;</declaration>"
    "<template><name>P</name><location id=\"a\"><name>A</name></location>"
    "<location id=\"b\"><name>B</name></location><init ref=\"a\"/>"
    "<transition><source ref=\"a\"/><target ref=\"b\"/>"
    "<label kind=\"guard\">x &gt;= 2</label></transition></template>"
    "<system>system P;</system></nta>";

TEST(LowerUpperFirst, EndsThatOnlyTheWideningMakesAreNoWitnesses)
{
    // Zones under lower and upper bounds hold valuations past the invariants
    // and past the bounds of p; a deadlock or an endless delay found only
    // there is no witness, and the first search answers the query.
    struct Case {
        std::string xml;
        const char* query;
        int32_t status;
        bool answeredFirst;
    };
    const Case cases[] = {
        {trainGateWith(3), "Train(1).crossing --> Train(1).far", JS_SATISFIED, true},
        {trainGateWith(3), "A<> Train(1).crossing", JS_NOT_SATISFIED, false},
        {committedPastInvariant, "T.A --> T.Safe", JS_SATISFIED, true},
        {committedPastInvariant, "A<> T.Safe", JS_SATISFIED, true},
        {committedPastInvariant, "E[] !T.Safe", JS_NOT_SATISFIED, true},
        {delayPastPredicate, "P.A --> x > 10", JS_SATISFIED, true},
        {delayPastPredicate, "A<> x > 10", JS_SATISFIED, true},
        {delayPastPredicate, "E[] x <= 10", JS_NOT_SATISFIED, true},
        // A real endless delay inside p is still one.
        {delayPastPredicate, "E[] x >= 1 || P.A", JS_SATISFIED, false},
        // Inside the invariant, a lost clock difference still makes a
        // deadlock that no run reaches: handed on.
        {differenceLost, "P.A --> P.B", JS_SATISFIED, false},
        {differenceLost, "E[] P.A", JS_NOT_SATISFIED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        OptionRecord options;
        options.traceKind = TraceKind::SOME;
        std::string answers[2];
        for (const bool first : {true, false}) {
            Loaded model(c.xml, options);
            ASSERT_TRUE(model.loaded) << errorsOf(model.document);
            model.checker->getFirstSearches().setEnabled(first);
            base::ref<TestJob> job = model.job(c.query);
            ASSERT_TRUE(job);
            model.checker->check(*job);
            EXPECT_EQ(job->status, c.status) << first;
            answers[first ? 0 : 1] = describe(job->trace) + " / " + describe(job->loopTrace);
            if (first) {
                EXPECT_EQ(model.checker->getFirstSearches().getLowerUpperSearchCount(), 1u);
                EXPECT_EQ(model.checker->getFirstSearches().getLowerUpperAnswerCount(),
                          c.answeredFirst ? 1u : 0u);
            }
        }
        EXPECT_EQ(answers[0], answers[1]);
    }
}

TEST(LowerUpperFirst, OnlyWhereTheQueryKindAloneAsksForMaximalBounds)
{
    struct Case {
        const char* what;
        const char* query;
        void (*configure)(OptionRecord&);
    };
    const Case cases[] = {
        {"reachability", "E<> Proc(1).critical", [](OptionRecord&) {}},
        {"invariance", "A[] !(Proc(1).critical && Proc(2).critical)", [](OptionRecord&) {}},
        {"extrapolation asked for", "Proc(1).trying --> Proc(1).waiting",
         [](OptionRecord& o) { o.extrapolation = Extrapolation::LOWER_UPPER; }},
        {"local extrapolation", "Proc(1).trying --> Proc(1).waiting",
         [](OptionRecord& o) { o.extrapolation = Extrapolation::LOCAL; }},
        {"automatic local switch", "Proc(1).trying --> Proc(1).waiting",
         [](OptionRecord& o) { o.autoLocalExtrapolation = true; }},
        {"bit-state hashing", "Proc(1).trying --> Proc(1).waiting",
         [](OptionRecord& o) { o.representation = Representation::BIT_STATE; }},
        {"convex hulls", "Proc(1).trying --> Proc(1).waiting",
         [](OptionRecord& o) { o.representation = Representation::CONVEX_HULL; }},
        {"shortest trace", "Proc(1).trying --> Proc(1).waiting",
         [](OptionRecord& o) {
             o.traceKind = TraceKind::OPTIMAL;
             o.traceCriterion = TraceCriterion::SHORTEST;
         }},
        {"difference constraint", "A<> Proc(1).x - Proc(2).x < 2", [](OptionRecord&) {}},
    };
    for (const Case& c : cases) {
        OptionRecord options;
        c.configure(options);
        Loaded fischer(fischerWith(3), options);
        ASSERT_TRUE(fischer.loaded);
        base::ref<TestJob> job = fischer.job(c.query);
        ASSERT_TRUE(job);
        fischer.checker->check(*job);
        EXPECT_NE(job->status, JS_ERROR) << c.what;
        EXPECT_EQ(fischer.checker->getFirstSearches().getLowerUpperSearchCount(), 0u) << c.what;
    }
}

TEST(LowerUpperFirst, ReuseNeverTakesUpTheFirstSearchesSpace)
{
    OptionRecord options;
    options.reuse = true;
    Loaded fischer(fischerWith(3), options);
    ASSERT_TRUE(fischer.loaded);
    EXPECT_EQ(fischer.status("E<> Proc(1).critical"), JS_SATISFIED);
    EXPECT_EQ(fischer.status("Proc(1).trying --> Proc(1).waiting"), JS_SATISFIED);
    EXPECT_EQ(fischer.checker->getFirstSearches().getLowerUpperAnswerCount(), 1u);
    const uint64_t builds = fischer.checker->getPipelineBuildCount();
    EXPECT_EQ(fischer.status("E<> Proc(1).critical"), JS_SATISFIED);
    EXPECT_EQ(fischer.status("A[] !(Proc(1).critical && Proc(2).critical)"), JS_SATISFIED);
    // The first of these builds its own exploration; the second reuses it.
    EXPECT_EQ(fischer.checker->getPipelineBuildCount(), builds + 1);
}

TEST(LowerUpperFirst, RandomNetworksGetTheVerdictsAndTracesOfTheConfiguredSearch)
{
    const int networks = crossCheckNumber("KELMIR_CROSSCHECK_NETWORKS", 12);
    const auto seed = static_cast<uint32_t>(crossCheckNumber("KELMIR_CROSSCHECK_SEED", 73));
    NetworkGenerator generator(seed);
    uint64_t queries = 0, searches = 0, answers = 0, differences = 0;
    for (int n = 0; n < networks; ++n) {
        const NetworkGenerator::Network network = generator.next();
        OptionRecord options;
        // Traces, depth-first outer searches and both exact representations
        // in turn.
        options.traceKind = n % 2 == 0 ? TraceKind::SOME : TraceKind::NONE;
        options.order = n % 3 == 0 ? SearchOrder::DEPTH_FIRST : SearchOrder::BREADTH_FIRST;
        options.representation = n % 5 == 0 ? Representation::DBM : Representation::COMPACT_DBM;
        const CrossCheckRun with = checkAll(network.xml, network.queries, options, true);
        const CrossCheckRun without = checkAll(network.xml, network.queries, options, false);
        EXPECT_EQ(without.firstSearches, 0u);
        ASSERT_EQ(with.answers.size(), without.answers.size());
        for (size_t q = 0; q < with.answers.size(); ++q) {
            if (with.answers[q] == without.answers[q]) continue;
            if (++differences <= 10) {
                ADD_FAILURE() << network.queries[q]
                              << "\nwith the first search:    " << with.answers[q]
                              << "\nwithout the first search: " << without.answers[q] << "\n"
                              << network.xml;
            }
        }
        queries += with.answers.size();
        searches += with.firstSearches;
        answers += with.firstAnswers;
    }
    EXPECT_EQ(differences, 0u);
    std::cout << "[          ] " << networks << " networks, " << queries << " queries, " << searches
              << " first searches, " << answers << " answered by them\n";
    // The draw must reach both ends: queries the first search answers and
    // queries it hands on.
    EXPECT_GT(answers, queries / 10);
    EXPECT_GT(searches, answers + queries / 20);
}

// ---- Deadlock queries ---------------------------------------------------------------------

// One process that may stop for good in "stuck", reached only after two
// time units and only through "go", whose invariant and guard compare x with
// different constants.
const char* const stuckXml = R"(<nta><declaration>int[0,1] v;</declaration>
<template><name>P</name><declaration>clock x;</declaration>
<location id="a"><name>a</name><label kind="invariant">x &lt;= 5</label></location>
<location id="go"><name>go</name><label kind="invariant">x &lt;= 4</label></location>
<location id="stuck"><name>stuck</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="go"/><label kind="guard">x &gt;= 2</label>
<label kind="assignment">x = 0</label></transition>
<transition><source ref="go"/><target ref="a"/><label kind="guard">v == 0</label>
<label kind="assignment">x = 0</label></transition>
<transition><source ref="go"/><target ref="stuck"/><label kind="guard">x &gt;= 1</label>
<label kind="assignment">v = 1</label></transition>
</template><system>system P;</system></nta>)";

TEST(LowerUpperFirst, DeadlockQueriesAnswerWhatHoldsAndHandOnWhatFails)
{
    struct Case {
        const char* model;
        const char* query;
        int32_t status;
        bool searchedFirst;
    };
    const std::string fischer = fischerWith(4);
    const Case cases[] = {
        // Under lower and upper bounds the zone of a process just entered
        // into "trying" loses its invariant x <= 3: the predicate on the
        // widened zone would find a deadlock at once.
        {"fischer", "A[] not deadlock", JS_SATISFIED, true},
        {"fischer", "E<> deadlock", JS_NOT_SATISFIED, true},
        {"fischer", "E<> deadlock && Proc(1).critical", JS_NOT_SATISFIED, true},
        {"fischer", "A[] not deadlock || Proc(2).x > 1", JS_SATISFIED, true},
        {"fischer", "E<> not deadlock && Proc(1).x > 7", JS_SATISFIED, true},
        // A clock condition before the predicate keeps the first search
        // out.
        {"fischer", "E<> Proc(1).x < 2 && deadlock", JS_NOT_SATISFIED, false},
        {"stuck", "A[] not deadlock", JS_NOT_SATISFIED, true},
        {"stuck", "E<> deadlock && P.x > 3", JS_SATISFIED, true},
        {"stuck", "E<> deadlock && v == 0", JS_NOT_SATISFIED, true},
        {"stuck", "A[] P.a || not deadlock", JS_NOT_SATISFIED, true},
    };
    for (const TraceKind traceKind : {TraceKind::SOME, TraceKind::NONE}) {
        OptionRecord options;
        options.traceKind = traceKind;
        for (const Case& c : cases) {
            Loaded model(std::string(c.model) == "fischer" ? fischer : std::string(stuckXml),
                         options);
            ASSERT_TRUE(model.loaded);
            base::ref<TestJob> job = model.job(c.query);
            ASSERT_TRUE(job);
            model.checker->check(*job);
            const bool goal = (job->kind == PK_EF) == (c.status == JS_SATISFIED);
            const std::string what = std::string(c.query) +
                                     (traceKind == TraceKind::NONE ? " without" : " with") +
                                     " a trace";
            EXPECT_EQ(job->status, c.status) << what;
            EXPECT_EQ(model.checker->getFirstSearches().getDeadlockSearchCount(),
                      c.searchedFirst ? 1u : 0u)
                << what;
            // Without a trace a goal the first search reaches is replayed
            // exactly and answers; with one, the trace comes from the search
            // as configured.
            const bool answered = c.searchedFirst && (!goal || traceKind == TraceKind::NONE);
            EXPECT_EQ(model.checker->getFirstSearches().getDeadlockAnswerCount(),
                      answered ? 1u : 0u)
                << what;
            EXPECT_EQ(model.checker->getFirstSearches().getLowerUpperSearchCount(), 0u) << what;
            EXPECT_EQ(static_cast<bool>(job->trace), goal && traceKind != TraceKind::NONE) << what;
            // The checker is left configured for the search as configured.
            EXPECT_FALSE(model.checker->getExtrapolation().keepsLowerAndUpper) << what;
        }
    }
}

// Three symmetric processes that each enter "b" once the clock passes 1 and
// leave it while fewer than limit are there: with limit 3 all three stay.
std::string scalarXml(int limit)
{
    return "<nta><declaration>typedef scalar[3] id_t; int[0,3] inside;</declaration>"
           "<template><name>P</name><parameter>const id_t i</parameter>"
           "<declaration>clock x;</declaration>"
           "<location id=\"a\"><name>a</name><label kind=\"invariant\">x &lt;= 2</label>"
           "</location><location id=\"b\"><name>b</name></location><init ref=\"a\"/>"
           "<transition><source ref=\"a\"/><target ref=\"b\"/>"
           "<label kind=\"guard\">x &gt;= 1</label>"
           "<label kind=\"assignment\">inside++, x = 0</label></transition>"
           "<transition><source ref=\"b\"/><target ref=\"a\"/>"
           "<label kind=\"guard\">inside &lt; " +
           std::to_string(limit) +
           "</label><label kind=\"assignment\">inside--, x = 0</label></transition>"
           "</template><system>system P;</system></nta>";
}

TEST(LowerUpperFirst, DeadlockFoundUnderSymmetryIsNeverReplayed)
{
    // Without a trace the symmetry reduction is on; its traces are of the
    // canonical states, not of runs, so a goal found first is handed on.
    OptionRecord options;
    options.traceKind = TraceKind::NONE;
    for (const int limit : {3, 4}) {
        Loaded model(scalarXml(limit), options);
        ASSERT_TRUE(model.loaded) << errorsOf(model.document);
        EXPECT_EQ(model.status("A[] not deadlock"), limit == 3 ? JS_NOT_SATISFIED : JS_SATISFIED);
        EXPECT_EQ(model.checker->getFirstSearches().getDeadlockSearchCount(), 1u);
        EXPECT_EQ(model.checker->getFirstSearches().getDeadlockAnswerCount(), limit == 3 ? 0u : 1u);
    }
}

TEST(LowerUpperFirst, DeadlockQueriesOnlyWhereThePredicateAloneAsksForMaximalBounds)
{
    struct Case {
        const char* what;
        const char* query;
        void (*configure)(OptionRecord&);
    };
    const Case cases[] = {
        {"extrapolation asked for", "A[] not deadlock",
         [](OptionRecord& o) { o.extrapolation = Extrapolation::LOWER_UPPER; }},
        {"local extrapolation", "A[] not deadlock",
         [](OptionRecord& o) { o.extrapolation = Extrapolation::LOCAL; }},
        {"automatic local switch", "A[] not deadlock",
         [](OptionRecord& o) { o.autoLocalExtrapolation = true; }},
        {"bit-state hashing", "A[] not deadlock",
         [](OptionRecord& o) { o.representation = Representation::BIT_STATE; }},
        {"convex hulls", "A[] not deadlock",
         [](OptionRecord& o) { o.representation = Representation::CONVEX_HULL; }},
        {"fastest trace", "A[] not deadlock",
         [](OptionRecord& o) {
             o.traceKind = TraceKind::OPTIMAL;
             o.traceCriterion = TraceCriterion::FASTEST;
         }},
        {"difference constraint", "E<> deadlock && Proc(1).x - Proc(2).x < 2",
         [](OptionRecord&) {}},
        {"clock condition first", "A[] Proc(1).x > 2 || not deadlock", [](OptionRecord&) {}},
    };
    for (const Case& c : cases) {
        OptionRecord options;
        c.configure(options);
        Loaded fischer(fischerWith(3), options);
        ASSERT_TRUE(fischer.loaded);
        base::ref<TestJob> job = fischer.job(c.query);
        ASSERT_TRUE(job);
        fischer.checker->check(*job);
        EXPECT_NE(job->status, JS_ERROR) << c.what;
        EXPECT_EQ(fischer.checker->getFirstSearches().getDeadlockSearchCount(), 0u) << c.what;
    }
}

TEST(LowerUpperFirst, RandomNetworksGetTheDeadlockVerdictsAndTracesOfTheConfiguredSearch)
{
    const int networks = crossCheckNumber("KELMIR_CROSSCHECK_NETWORKS", 12);
    const auto seed = static_cast<uint32_t>(crossCheckNumber("KELMIR_CROSSCHECK_SEED", 73));
    NetworkGenerator generator(seed);
    uint64_t queries = 0, searches = 0, answers = 0, differences = 0;
    for (int n = 0; n < networks; ++n) {
        const NetworkGenerator::Network network = generator.next();
        OptionRecord options;
        options.traceKind = n % 2 == 0 ? TraceKind::SOME : TraceKind::NONE;
        options.order = n % 3 == 0 ? SearchOrder::DEPTH_FIRST : SearchOrder::BREADTH_FIRST;
        options.representation = n % 5 == 0 ? Representation::DBM : Representation::COMPACT_DBM;
        const CrossCheckRun with = checkAll(network.xml, network.deadlockQueries, options, true);
        const CrossCheckRun without =
            checkAll(network.xml, network.deadlockQueries, options, false);
        EXPECT_EQ(without.deadlockSearches, 0u);
        ASSERT_EQ(with.answers.size(), without.answers.size());
        for (const CrossCheckRun* run : {&with, &without}) {
            const size_t count = run->answers.size();
            ASSERT_GE(count, 2u);
            if (run->answers[count - 2] == run->answers[count - 1] || ++differences > 10) continue;
            ADD_FAILURE() << "the two orders of " << network.deadlockQueries.back() << ":\n"
                          << run->answers[count - 2] << "\n"
                          << run->answers[count - 1] << "\n"
                          << network.xml;
        }
        for (size_t q = 0; q < with.answers.size(); ++q) {
            if (with.answers[q] == without.answers[q]) continue;
            if (++differences <= 10) {
                ADD_FAILURE() << network.deadlockQueries[q]
                              << "\nwith the first search:    " << with.answers[q]
                              << "\nwithout the first search: " << without.answers[q] << "\n"
                              << network.xml;
            }
        }
        queries += with.answers.size();
        searches += with.deadlockSearches;
        answers += with.deadlockAnswers;
    }
    EXPECT_EQ(differences, 0u);
    std::cout << "[          ] " << networks << " networks, " << queries << " deadlock queries, "
              << searches << " first searches, " << answers << " answered by them\n";
    EXPECT_GT(answers, queries / 10);
    EXPECT_GT(searches, answers + queries / 20);
}

// ---- What the first searches leave alone ----------------------------------------------------

// What the model checker shows of its prepared search: every name's factory
// in its registry, the extrapolation chosen and the pipeline.
struct PreparedView {
    std::vector<FilterFactory> factories;
    const char* filter = nullptr;
    bool keepsLowerAndUpper = false;
    bool indexStateParts = false;
    bool clipsWitnessEnds = false;
    const pipeline::Connectable* pipeline = nullptr;

    explicit PreparedView(ModelChecker& checker)
        : filter(checker.getExtrapolation().filter),
          keepsLowerAndUpper(checker.getExtrapolation().keepsLowerAndUpper),
          indexStateParts(checker.getExtrapolation().indexStateParts),
          clipsWitnessEnds(checker.getExtrapolation().clipsWitnessEnds),
          pipeline(checker.getPipeline())
    {
        for (const char* name : filter_names::ALL)
            factories.push_back(checker.getFilterConfiguration().getFactory(name));
    }
    bool operator==(const PreparedView& other) const
    {
        return factories == other.factories && filter == other.filter &&
               keepsLowerAndUpper == other.keepsLowerAndUpper &&
               indexStateParts == other.indexStateParts &&
               clipsWitnessEnds == other.clipsWitnessEnds && pipeline == other.pipeline;
    }
};

// A job that looks at the model checker at every state a search takes, the
// first searches' included.
class WatchingJob : public TestJob {
public:
    WatchingJob(const ParsedProperty& property, ModelChecker& checker)
        : TestJob(property), checker(checker)
    {}
    void tick(SymbolicState*) override
    {
        ++ticks;
        PreparedView now(checker);
        if (seen.empty() || !(seen.back() == now)) seen.push_back(std::move(now));
    }

    ModelChecker& checker;
    std::vector<PreparedView> seen;
};

TEST(LowerUpperFirst, FirstSearchesLeaveThePreparedSearchAsItIs)
{
    // The registry the deadlock predicate, the simulators and the
    // statistical checkers use, and the search a later query may reuse, are
    // the prepared ones while a first search runs too: it is built from a
    // copy of its own.
    struct Case {
        const char* model;
        const char* query;
        Representation representation;
        const char* firstSearch;
    };
    const Case cases[] = {
        {"fischer", "Proc(1).trying --> Proc(1).waiting", Representation::DBM, "answers"},
        {"fischer", "E[] Proc(1).x < 5", Representation::DBM, "hands on"},
        {"fischer", "A[] not deadlock", Representation::DBM, "answers"},
        {"stuck", "E<> deadlock && P.x > 3", Representation::COMPACT_DBM, "hands on"},
        // A witness over hulls is looked for again on exact zones.
        {"fischer", "E[] Proc(1).x < 5", Representation::CONVEX_HULL, "none"},
    };
    const std::string fischer = fischerWith(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " " + c.firstSearch);
        OptionRecord options;
        options.traceKind = TraceKind::SOME;
        options.progress = true;
        options.representation = c.representation;
        Loaded model(std::string(c.model) == "fischer" ? fischer : std::string(stuckXml), options);
        ASSERT_TRUE(model.loaded);
        base::ref<PropertyBuilder> builder = model.checker->createPropertyBuilder();
        builder->parse(c.query);
        ASSERT_EQ(builder->getProperties().size(), 1u) << errorsOf(model.document);
        base::ref<WatchingJob> job(new WatchingJob(builder->getProperties()[0], *model.checker));
        model.checker->check(*job);
        EXPECT_NE(job->status, JS_ERROR);
        const uint64_t firstSearches =
            model.checker->getFirstSearches().getLowerUpperSearchCount() +
            model.checker->getFirstSearches().getDeadlockSearchCount();
        EXPECT_EQ(firstSearches, std::string(c.firstSearch) == "none" ? 0u : 1u);
        ASSERT_FALSE(job->seen.empty());
        const PreparedView after(*model.checker);
        for (const PreparedView& during : job->seen) EXPECT_TRUE(during == after);
    }
}

TEST(LowerUpperFirst, QueriesInARowAnswerAsWithoutTheFirstSearches)
{
    // Whatever a first search built is gone when the next query comes: a
    // row of queries on one model checker answers query by query as the
    // same row does without first searches, reuse of the list included.
    const std::vector<std::string> row = {
        "A[] not deadlock",
        "E<> Proc(1).critical",
        "Proc(1).trying --> Proc(1).waiting",
        "E<> Proc(1).critical",
        "E<> deadlock && Proc(1).critical",
        "E[] Proc(1).x < 5",
        "A[] !(Proc(1).critical && Proc(2).critical)",
        "A[] not deadlock",
    };
    for (const bool reuse : {false, true}) {
        OptionRecord options;
        options.traceKind = TraceKind::SOME;
        options.reuse = reuse;
        const CrossCheckRun with = checkAll(fischerWith(3), row, options, true);
        const CrossCheckRun without = checkAll(fischerWith(3), row, options, false);
        EXPECT_GT(with.firstAnswers + with.deadlockAnswers, 2u);
        EXPECT_EQ(with.answers, without.answers) << "reuse " << reuse;
    }
}

} // namespace
