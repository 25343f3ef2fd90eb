// Quantifiers over ranges of more than 4,096 values in queries: the
// operands of their bodies that do not name the bound variable are built
// once; the replies, traces included, are those of the bodies unrolled
// value by value.

#include "server_process.h"

#include <gtest/gtest.h>

#include <string>

// Named, as the test files are compiled several to a unit.
namespace quantifier_session {

// Two processes: each waits in idle, works in busy (x <= 5) and either
// returns or ends in done, where it stays: both done is a deadlock.
const std::string model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
<declaration>int n;</declaration>
<template><name>Proc</name><parameter>const int id</parameter><declaration>clock x;</declaration>
<location id="a"><name>idle</name></location>
<location id="b"><name>busy</name><label kind="invariant">x &lt;= 5</label></location>
<location id="c"><name>done</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 2</label><label kind="assignment">x = 0</label></transition>
<transition><source ref="b"/><target ref="c"/><label kind="guard">x &gt;= 3</label><label kind="assignment">n = id</label></transition>
<transition><source ref="b"/><target ref="a"/><label kind="guard">x &lt; 4</label></transition>
</template>
<system>P1 = Proc(1); P2 = Proc(2); system P1, P2;</system>
</nta>
)";

std::string replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string answersWithTrace(const std::string& queries)
{
    return afterLoad(loadText(model) + "setOptions\ntrace 1\n.\n" + queries);
}

// Each query over i in [0, 4096]: as written, where the operands marked
// <free> do not name i, and with each of them made to name it in a way
// that changes nothing (and-ed with i >= 0 in a disjunction, or-ed with
// i < 0 in a conjunction), which unrolls the whole body as before.
TEST(QuantifierQueries, OperandsWithoutTheVariableAnswerAsUnrolled)
{
    struct Case {
        const char* what;
        const char* query;
        char verdict;
    };
    const Case cases[] = {
        {"no disjunct names it, deadlock among them",
         "E<> not exists (i : int[0,4096]) ({P1.idle} || {deadlock})", 'T'},
        {"no conjunct names it",
         "E<> forall (i : int[0,4096]) ({P1.busy} && {P2.x > 1} && {not deadlock})", 'T'},
        {"some disjuncts name it",
         "A[] exists (i : int[0,4096]) ({P1.idle} || P1.x >= i + 1 || {deadlock})", 'F'},
        {"a conjunction without it among the disjuncts",
         "E<> exists (i : int[0,4096]) (P1.x > i + 10 && P2.x < 1 || {P2.done && P1.busy && P1.x < 2})",
         'T'},
        {"a negated forall with deadlock",
         "E<> not forall (i : int[0,4096]) (P1.x <= i + 3 && {not deadlock})", 'T'},
        {"a nested quantifier without it",
         "E<> exists (i : int[1,4097]) ({exists (j : int[0,1]) P1.x > j + 2} || P2.x > i)", 'T'},
        {"every disjunct names it", "E<> exists (i : int[0,4096]) (P1.x > i - 4090 || n == i)",
         'T'},
        {"no operand holds", "E<> exists (i : int[0,4096]) ({P1.busy && P1.x > 5} || {n == 3})",
         'F'},
    };
    // One session of each form: every sanitizer-built server start counts.
    std::string asWritten, unrolled, verdicts;
    for (const Case& c : cases) {
        const bool conjunction = std::string(c.query).find("forall") != std::string::npos &&
                                 std::string(c.query).find("exists") == std::string::npos;
        asWritten += query(replace(replace(c.query, "{", "("), "}", ")"));
        unrolled += query(replace(replace(c.query, "{", "(("), "}",
                                  conjunction ? ") || i < 0)" : ") && i >= 0)"));
        verdicts += c.verdict;
    }
    const std::string reply = answersWithTrace(asWritten);
    EXPECT_EQ(reply, answersWithTrace(unrolled));
    // The verdict follows the "ok" of each query's reply.
    std::string seen;
    for (size_t at = reply.find("\nok\n"); at != std::string::npos;
         at = reply.find("\nok\n", at + 1)) {
        const char verdict = reply[at + 4];
        if (verdict == 'T' || verdict == 'F' || verdict == 'E') seen += verdict;
    }
    EXPECT_EQ(seen, verdicts) << reply;
}

// 2^24 values with deadlock in the body: one value per negation of the
// deadlock predicate took every byte of the machine. Built once, the query
// answers as over a single value, at once.
TEST(QuantifierQueries, SixteenMillionValuesAnswerAsOne)
{
    const std::string one =
        answersWithTrace(query("E<> not exists (i : int[0,0]) (P1.idle || deadlock)"));
    EXPECT_EQ(answersWithTrace(query("E<> not exists (i : int[0,16777215]) (P1.idle || deadlock)")),
              one);
    EXPECT_EQ(answersWithTrace(
                  query("E<> forall (i : int[-8388608,8388607]) (not P1.idle && not deadlock)")),
              one);
}

} // namespace quantifier_session
