// Verdicts of symbolic queries on compiled example models, checked through
// the model checker as the server does.
#include <gtest/gtest.h>

#include "model_checker_fixture.h"

using namespace mc;

namespace {

// Each test loads one model and compares the status that the checker gives for a query with the
// expected one, mostly from a table of VerdictCase rows. A Loaded holds the document, the checker
// and the options it was built with, so a test that varies an option builds a new one, and it
// asserts loaded before it asks anything. Most tests need only the verdict and call status(). Two
// make a TestJob themselves and pass it to check(), because they read the job's ticks, kind or
// trace afterwards.
struct VerdictCase {
    const char* query;
    int32_t status;
};

TEST(ModelCheckerVerdicts, FischerQueries)
{
    Loaded fischer(readExample("fischer.xml"));
    ASSERT_TRUE(fischer.loaded);
    ASSERT_TRUE(fischer.checker->getSystem());
    // The first and third rows ask for mutual exclusion as an invariant and as reachability of its
    // negation, so their verdicts must be opposite.
    const VerdictCase cases[] = {
        {"A[] forall (i : pid_t) forall (j : pid_t) Proc(i).critical && Proc(j).critical imply "
         "i == j",
         JS_SATISFIED},
        {"E<> Proc(1).critical", JS_SATISFIED},
        {"E<> exists (i : pid_t) exists (j : pid_t) i != j && Proc(i).critical && "
         "Proc(j).critical",
         JS_NOT_SATISFIED},
        {"A[] !Proc(2).critical", JS_NOT_SATISFIED},
    };
    for (const VerdictCase& c : cases) {
        EXPECT_EQ(fischer.status(c.query), c.status) << c.query;
    }
    EXPECT_TRUE(fischer.document.getErrors().empty()) << errorsOf(fischer.document);
}

TEST(ModelCheckerVerdicts, ProgressLinesTickTheJobForEveryExploredState)
{
    for (bool progress : {false, true}) {
        OptionRecord options;
        options.progress = progress;
        Loaded fischer(fischerWith(3), options);
        ASSERT_TRUE(fischer.loaded);
        // The invariant holds, so no counter-example can end the search early.
        base::ref<TestJob> job = fischer.job("A[] !(Proc(1).critical && Proc(2).critical)");
        ASSERT_TRUE(job);
        fischer.checker->check(*job);
        EXPECT_EQ(job->status, JS_SATISFIED);
        // Compares in both directions: without progress there must be no tick at all, with it at
        // least one. The number of ticks is left open.
        EXPECT_EQ(job->ticks > 0, progress);
    }
}

TEST(ModelCheckerVerdicts, TargetDirectedSearchGivesTheBreadthFirstVerdicts)
{
    // Goals that can be reached may end a search early, and those that cannot force it through the
    // whole state space. Both kinds are needed to compare two search orders.
    const VerdictCase cases[] = {
        {"E<> Proc(1).critical", JS_SATISFIED},
        {"E<> Proc(1).critical && Proc(2).critical", JS_NOT_SATISFIED},
        {"A[] !(Proc(1).critical && Proc(2).critical)", JS_SATISFIED},
        {"A[] !Proc(2).waiting", JS_NOT_SATISFIED},
    };
    for (SearchOrder order : {SearchOrder::BREADTH_FIRST, SearchOrder::TARGET_DIRECTED}) {
        OptionRecord options;
        options.order = order;
        Loaded fischer(fischerWith(3), options);
        ASSERT_TRUE(fischer.loaded);
        for (const VerdictCase& c : cases)
            EXPECT_EQ(fischer.status(c.query), c.status)
                << "order " << static_cast<int>(order) << ": " << c.query;
        EXPECT_TRUE(fischer.document.getErrors().empty()) << errorsOf(fischer.document);
    }
}

TEST(ModelCheckerVerdicts, DeadlockQueries)
{
    Loaded fischer(fischerWith(3));
    ASSERT_TRUE(fischer.loaded);
    EXPECT_EQ(fischer.status("A[] not deadlock"), JS_SATISFIED);
    EXPECT_EQ(fischer.status("E<> deadlock"), JS_NOT_SATISFIED);

    // A process that ends in a location without way out.
    Loaded stuck(R"(<nta>
<declaration>clock x;</declaration>
<template><name>P</name>
<location id="a"><name>a</name><label kind="invariant">x &lt;= 2</label></location>
<location id="b"><name>b</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 1</label></transition>
</template>
<system>system P;</system>
</nta>)");
    ASSERT_TRUE(stuck.loaded);
    EXPECT_EQ(stuck.status("E<> deadlock"), JS_SATISFIED);
    EXPECT_EQ(stuck.status("A[] not deadlock"), JS_NOT_SATISFIED);
    // Nothing deadlocks in a: from x = 0.5 the process can wait until x = 1 and leave, and at the
    // limit x = 2 the guard x >= 1 still holds. Only b, without an outgoing edge, is stuck.
    EXPECT_EQ(stuck.status("E<> P.a && deadlock"), JS_NOT_SATISFIED);
}

TEST(ModelCheckerVerdicts, LivenessAndLeadsTo)
{
    OptionRecord options;
    // The trace expectations in the loop depend on this option.
    options.traceKind = TraceKind::SOME;
    Loaded fischer(fischerWith(3), options);
    ASSERT_TRUE(fischer.loaded);
    // The last row holds at once: the E[] row shows that the process starts idle, so the left side
    // of the implication is false in the initial state.
    const VerdictCase cases[] = {
        // A process may stay idle for ever.
        {"A<> Proc(1).critical", JS_NOT_SATISFIED},
        {"E[] Proc(1).idle", JS_SATISFIED},
        // Trying is left within D time units, always towards waiting.
        {"Proc(1).trying --> Proc(1).waiting", JS_SATISFIED},
        {"Proc(1).waiting --> Proc(1).critical", JS_NOT_SATISFIED},
        {"A<> Proc(1).trying imply Proc(1).x <= 3", JS_SATISFIED},
    };
    for (const VerdictCase& c : cases) {
        base::ref<TestJob> job = fischer.job(c.query);
        ASSERT_TRUE(job);
        fischer.checker->check(*job);
        EXPECT_EQ(job->status, c.status) << c.query;
        // A counter-example or witness comes with its trace.
        const bool witness = (job->kind == PK_EG) == (c.status == JS_SATISFIED);
        // An E[] query has a trace when it is satisfied, the other kinds in this table when they
        // are not. E[] idle, satisfied, gives true == true and expects one; the satisfied leads-to
        // row gives false == true and expects none. A row with another existential query would
        // need this formula extended.
        EXPECT_EQ(static_cast<bool>(job->trace), witness) << c.query;
    }
}

TEST(ModelCheckerVerdicts, TrainGateQueries)
{
    Loaded trains(readExample("train-gate.xml"));
    ASSERT_TRUE(trains.loaded);
    const VerdictCase cases[] = {
        {"A[] forall (i : tid_t) forall (j : tid_t) Train(i).crossing && Train(j).crossing "
         "imply i == j",
         JS_SATISFIED},
        {"A[] gate.count <= N", JS_SATISFIED},
        {"E<> Train(0).crossing && Train(1).halted", JS_SATISFIED},
        {"Train(1).near --> Train(1).crossing", JS_SATISFIED},
    };
    for (const VerdictCase& c : cases) {
        EXPECT_EQ(trains.status(c.query), c.status) << c.query;
    }
}

} // namespace
