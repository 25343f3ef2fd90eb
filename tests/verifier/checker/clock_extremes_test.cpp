// The infimum and supremum of a clock over small models: the value and its
// strictness are those of the reached zones, and the answer for a clock does
// not depend on what else the query lists (an integer that keeps the search
// going to the end, the other clocks, in any order).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_checker_fixture.h"

using namespace mc;

namespace {

// One clock, left only when it is above 0; h never changes.
const char* const STRICT_EXIT_MODEL = R"(<nta>
<declaration>int[0,3] g = 0;
int[0,3] h = 2;</declaration>
<template><name>A</name><declaration>clock x;</declaration>
<location id="a0"><name>l0</name></location>
<location id="a1"><name>l1</name></location>
<init ref="a0"/>
<transition><source ref="a0"/><target ref="a1"/><label kind="guard">x &gt; 0</label></transition>
</template>
<instantiation>P = A();</instantiation>
<system>system P;</system>
</nta>)";

// Two processes and a global clock z that is never reset. P reaches p1
// with x above 1 and p4 with x at least 1, so the condition P.p1 || P.p4
// meets the bound 1 both strict and attained; p1 is left for p3 above 2
// without a reset, so x ends below 5 in p1 and at most 5 in p3; p2 resets
// x. Q waits in q0 until y is 2 exactly, and leaves q1 above 4.
const char* const TWO_PROCESS_MODEL = R"(<nta>
<declaration>clock z;
int[0,3] h = 2;</declaration>
<template><name>TP</name><declaration>clock x;</declaration>
<location id="p0"><name>p0</name><label kind="invariant">x &lt;= 3</label></location>
<location id="p1"><name>p1</name><label kind="invariant">x &lt; 5</label></location>
<location id="p2"><name>p2</name></location>
<location id="p3"><name>p3</name><label kind="invariant">x &lt;= 5</label></location>
<location id="p4"><name>p4</name></location>
<init ref="p0"/>
<transition><source ref="p0"/><target ref="p1"/><label kind="guard">x &gt; 1</label></transition>
<transition><source ref="p0"/><target ref="p4"/><label kind="guard">x &gt;= 1</label></transition>
<transition><source ref="p1"/><target ref="p3"/><label kind="guard">x &gt; 2</label></transition>
<transition><source ref="p1"/><target ref="p2"/><label kind="guard">x &gt;= 3</label><label kind="assignment">x = 0</label></transition>
</template>
<template><name>TQ</name><declaration>clock y;</declaration>
<location id="q0"><name>q0</name><label kind="invariant">y &lt;= 2</label></location>
<location id="q1"><name>q1</name></location>
<location id="q2"><name>q2</name></location>
<init ref="q0"/>
<transition><source ref="q0"/><target ref="q1"/><label kind="guard">y &gt;= 2</label></transition>
<transition><source ref="q1"/><target ref="q2"/><label kind="guard">y &gt; 4</label></transition>
</template>
<instantiation>P = TP();
Q = TQ();</instantiation>
<system>system P, Q;</system>
</nta>)";

// The line of the result text that gives the expression's extreme, without
// the expression ("" when there is none).
std::string extremeOf(const std::string& text, const std::string& expression)
{
    const std::string start = "\n" + expression + " ";
    const std::size_t at = text.find(start);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + start.size();
    return text.substr(from, text.find('\n', from) - from);
}

std::string extremeAnswer(Loaded& model, const std::string& query, const std::string& clock)
{
    EXPECT_EQ(model.status(query), JS_SATISFIED) << query;
    const std::string text = model.checker->getQueryRun().getFeedback();
    const std::string answer = extremeOf(text, clock);
    EXPECT_NE(answer, "") << query << "\n" << text;
    return answer;
}

struct ClockExtremeCase {
    const char* model;
    const char* kind; // "inf" or "sup"
    const char* condition;
    const char* clock;
    const char* answer;
    std::vector<std::string> others; // what else a query may list
};

TEST(ClockExtremes, AnswerForAClockDoesNotDependOnTheOtherListedExpressions)
{
    const std::vector<std::string> twoOthers = {"h", "P.x", "Q.y", "z"};
    const ClockExtremeCase cases[] = {
        // Attained at 0 in the initial state, though left only above 0.
        {STRICT_EXIT_MODEL, "inf", "true", "P.x", ">= 0", {"h", "g"}},
        {STRICT_EXIT_MODEL, "inf", "P.l0 || P.l1", "P.x", ">= 0", {"h", "g"}},
        {STRICT_EXIT_MODEL, "inf", "P.l1", "P.x", "> 0", {"h", "g"}},
        {STRICT_EXIT_MODEL, "sup", "P.l0", "P.x", "< inf", {"h", "g"}},
        {TWO_PROCESS_MODEL, "inf", "true", "P.x", ">= 0", twoOthers},
        {TWO_PROCESS_MODEL, "inf", "true", "z", ">= 0", twoOthers},
        {TWO_PROCESS_MODEL, "inf", "P.p1", "P.x", "> 1", twoOthers},
        {TWO_PROCESS_MODEL, "inf", "P.p4", "P.x", ">= 1", twoOthers},
        // The same bound reached strict and attained: attained.
        {TWO_PROCESS_MODEL, "inf", "P.p1 || P.p4", "P.x", ">= 1", twoOthers},
        {TWO_PROCESS_MODEL, "inf", "P.p1 || P.p4", "z", ">= 1", twoOthers},
        {TWO_PROCESS_MODEL, "inf", "P.p2", "P.x", ">= 0", twoOthers},
        {TWO_PROCESS_MODEL, "inf", "P.p2", "z", ">= 3", twoOthers},
        {TWO_PROCESS_MODEL, "inf", "Q.q1", "Q.y", ">= 2", twoOthers},
        {TWO_PROCESS_MODEL, "inf", "Q.q2", "Q.y", "> 4", twoOthers},
        {TWO_PROCESS_MODEL, "inf", "Q.q2", "z", "> 4", twoOthers},
        {TWO_PROCESS_MODEL, "sup", "Q.q0", "Q.y", "<= 2", twoOthers},
        {TWO_PROCESS_MODEL, "sup", "P.p0", "z", "<= 3", twoOthers},
        {TWO_PROCESS_MODEL, "sup", "P.p1", "P.x", "< 5", twoOthers},
        // The same bound reached strict and attained: attained.
        {TWO_PROCESS_MODEL, "sup", "P.p1 || P.p3", "P.x", "<= 5", twoOthers},
        // y is never reset and time stops at 5 in p3.
        {TWO_PROCESS_MODEL, "sup", "P.p3", "Q.y", "<= 5", twoOthers},
        {TWO_PROCESS_MODEL, "sup", "Q.q2", "P.x", "< inf", twoOthers},
    };
    for (const ClockExtremeCase& c : cases) {
        Loaded model(c.model);
        ASSERT_TRUE(model.loaded) << errorsOf(model.document);
        const std::string head = std::string(c.kind) + "{" + c.condition + "}: ";
        std::vector<std::string> lists = {c.clock};
        std::string all = c.clock;
        for (const std::string& other : c.others) {
            if (other == c.clock) continue;
            lists.push_back(std::string(c.clock) + ", " + other);
            lists.push_back(other + ", " + c.clock);
            all += ", " + other;
        }
        lists.push_back(all);
        for (const std::string& list : lists) {
            EXPECT_EQ(extremeAnswer(model, head + list, c.clock), c.answer) << head + list;
        }
    }
}

} // namespace
