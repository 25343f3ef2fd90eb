// Scenario building through the system builder's callbacks (instance lines,
// messages, conditions, updates, prechart) and the regions and cuts of the
// resulting charts.

#include <gtest/gtest.h>

#include "sysbuilder_harness.h"

namespace sysbuildertest {
namespace {

// int x; chan a; a template T(int p, int q), an instance I = T(1, 2) without
// open parameters, and a scenario S with lines L0, L1 and L2.
const std::string scenarioPrelude =
    "typeInt 0; declVar x 0; typeChannel 0; declVar a 0;"
    "typeInt 0; declParameter p 0; typeInt 0; declParameter q 0; procBegin T 1 \"\" \"\";"
    "procEnd; instantiationBegin I T; nar 1; nar 2; instantiationEnd I T 2;"
    "procBegin S 0 universal \"\";"
    "procInstanceLine; instanceName L0 0; procInstanceLine; instanceName L1 0;"
    "procInstanceLine; instanceName L2 0;";

// The script runs between the prelude, which leaves S open, and a closing procEnd. Errors must be
// written out in each case, even as an empty list, while warnings may be left out.
struct ScenarioCase {
    // Used as the generated test's suffix too, so it needs to be a unique identifier-like word.
    const char* name;
    std::string script; // runs inside S
    std::string body;   // lines and regions of S
    std::vector<std::string> errors;
    std::vector<std::string> warnings = {};
};

// Makes googletest report a failing case by name rather than as bytes.
void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.name; }

// Carries no state: each test builds its own document, so cases can't influence one another.
class ScenarioBody : public ::testing::TestWithParam<ScenarioCase> {};

// Compares the chart as text, then checks that nothing is left over. The leftovers matter most for
// refused elements, whose labels and arguments must still be consumed.
TEST_P(ScenarioBody, BuildsTheChart)
{
    const ScenarioCase& c = GetParam();
    TimedAutomataSystem doc;
    Builder b(doc);
    // Adds the separator and the procEnd that the prelude lacks, so a script must neither close S
    // itself nor need a trailing semicolon.
    run(b, scenarioPrelude + c.script + "; procEnd");
    tmpldecl_t* s = findTemplate(doc, "S");
    // Fatal, since the next line dereferences the pointer.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(templateBody(doc, *s), c.body);
    EXPECT_EQ(describe(doc.getErrors()), c.errors);
    EXPECT_EQ(describe(doc.getWarnings()), c.warnings);
    // A label dropped with its refused message or condition must also leave the expression stack.
    EXPECT_TRUE(b.getExpressions().empty());
    // One scope remains, the global one, once S has been closed.
    EXPECT_EQ(b.scopeDepth(), 1u);
    EXPECT_EQ(b.pendingParameters().getSize(), 0u);
}

// The three lines the prelude declares start every expected body, so a line added by a case is
// number 3.
const std::string lines = "line 0 L0\nline 1 L1\nline 2 L2\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioBody,
    ::testing::Values(
        ScenarioCase{"InstanceWithArguments",
                     "procInstanceLine; instanceNameBegin T; nar 1; id x; instancNameEnd T 2",
                     lines + "line 3 T(1,x)\n",
                     {}},
        ScenarioCase{"InstanceWithoutOpenParameters",
                     "procInstanceLine; instanceName I 0",
                     lines + "line 3 I\n",
                     {}},
        ScenarioCase{"TemplateNeedsArguments",
                     "pos 2 3; procInstanceLine; instanceName T 0",
                     lines + "line 3 T\n",
                     {"$Wrong_number_of_arguments_in_instance_line_name@2,3"}},
        ScenarioCase{"ArgumentsToAVariable",
                     "pos 2 3; procInstanceLine; instanceName x(1) 1",
                     lines + "line 3 x(1)\n",
                     {"$Not_a_template@2,3"}},
        ScenarioCase{"TooFewArguments",
                     "pos 4 5; procInstanceLine; instanceNameBegin T; nar 1; instancNameEnd T 1",
                     lines + "line 3 ?\n",
                     {"$Too_few_arguments@4,5"}},
        ScenarioCase{"TooManyArguments",
                     "pos 4 5; procInstanceLine; instanceNameBegin T; nar 1; nar 2; nar 3;"
                     "instancNameEnd T 3",
                     lines + "line 3 ?\n",
                     {"$Too_many_arguments@4,5"}},
        ScenarioCase{"ArgumentsToANonTemplate",
                     "procInstanceLine; instanceNameBegin x; nar 1; instancNameEnd x 1",
                     lines + "line 3 ?\n",
                     {}},
        ScenarioCase{
            "Message", "procMessage L0 L1 10 0; id a; messageLabel 1", lines + "s(m:a!)\n", {}},
        ScenarioCase{"MessageFromAVariable",
                     "pos 6 7; procMessage x L1 10 0; id a; messageLabel 0",
                     lines,
                     {"$No_such_instance_line_(source)@6,7"}},
        ScenarioCase{
            "MessageBetweenUnknowns",
            "pos 6 7; procMessage P Q 10 0; id a; messageLabel 0",
            lines,
            {"$No_such_instance_line_(source)@6,7", "$No_such_instance_line_(destination)@6,7"}},
        // The label after a refused message must not relabel the one before.
        ScenarioCase{"RefusedMessageDropsItsLabel",
                     "procMessage L0 L1 10 0; id a; messageLabel 1; pos 6 7; procMessage L0 Z 20 0;"
                     "id a; messageLabel 0",
                     lines + "s(m:a!)\n",
                     {"$No_such_instance_line_(destination)@6,7"}},
        ScenarioCase{"ConditionKeepsLabelOneUntilLabelled",
                     "procCondition L1 5 0 0",
                     lines + "s(c:1)\n",
                     {}},
        ScenarioCase{"HotConditionInPrechart",
                     "pos 3 3; procCondition L0,L1 5 1 1; id x; nar 1; binary GT; conditionLabel",
                     lines + "s(c:x > 1)\n",
                     {},
                     {"$In_the_prechart_all_conditions_are_cold@3,3"}},
        ScenarioCase{"HotConditionOutsidePrechart",
                     "procCondition L0 5 0 1; id x; nar 1; binary GT; conditionLabel",
                     lines + "s(c: HOT x > 1)\n",
                     {}},
        ScenarioCase{"EmptyAnchorsStillWarn",
                     "pos 3 3; procCondition \"\" 5 1 1",
                     lines + "s(c:1)\n",
                     {},
                     {"$In_the_prechart_all_conditions_are_cold@3,3"}},
        ScenarioCase{
            "UndeclaredAnchors",
            "procCondition L0 1 0 0; true; conditionLabel;"
            "pos 8 9; procCondition Z,L1,Y 5 0 0; false; conditionLabel",
            lines + "s(c:true)\n",
            {"$No_such_instance_line_(anchor)@8,9", "$No_such_instance_line_(anchor)@8,9"}},
        ScenarioCase{"Update",
                     "procLscUpdate L2 7 0; id x; nar 1; assign ASSIGN; updateLabel",
                     lines + "s(u:x = 1)\n",
                     {}},
        ScenarioCase{"RefusedUpdateDropsItsLabel",
                     "procLscUpdate L2 7 0; pos 1 1; procLscUpdate x 8 0; nar 3; updateLabel",
                     lines + "s(u:1)\n",
                     {"$No_such_instance_line_(anchor)@1,1"}}),
    [](const ::testing::TestParamInfo<ScenarioCase>& info) { return info.param.name; });

// S is deliberately left open, so the records are read while the chart is still being built.
TEST(SystemBuilderScenario, InstanceLineRecords)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    // The parameter k is declared just before the line and so belongs to the line itself; its
    // arguments then bind T's p to k and q to x.
    run(b, scenarioPrelude + "hasPrechart 1;"
                             "typeInt 0; declParameter k 0; procInstanceLine; instanceNameBegin T;"
                             "id k; id x; instancNameEnd T 2;"
                             "procMessage L0 T(k,x) 3 1");
    EXPECT_TRUE(doc.getErrors().empty()) << describe(doc.getErrors())[0];
    tmpldecl_t* s = findTemplate(doc, "S");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->hasPrechart);
    EXPECT_FALSE(s->isTimedAutomaton);
    // Three lines from the prelude and the one added here.
    ASSERT_EQ(s->instanceLines.size(), 4u);
    // Taken by reference, because later checks compare its address with pointers stored elsewhere.
    lscInstanceLine_t& line = s->instanceLines.back();
    EXPECT_EQ(line.symbol.getName(), "T(k,x)");
    EXPECT_EQ(line.symbol.getType().getKind(), nodekind_t::INSTANCE_LINE);
    // Symbol and record refer to each other, so the symbol's data has to point at the stored line
    // and not at a temporary.
    EXPECT_EQ(asInstanceLine(line.symbol.getData()), &line);
    EXPECT_EQ(line.symbol.getScope(), s->declarationScope);
    EXPECT_EQ(line.templateRecord, findTemplate(doc, "T"));
    EXPECT_EQ(line.unboundCount, 1u); // the line's own parameter k
    // The line's own parameter comes first, followed by those of T; the unbound count of 1 covers
    // just that leading k.
    EXPECT_EQ(parametersText(line), "int k, int p, int q");
    EXPECT_EQ(argumentsText(line), "k, x");
    // The message names the line by its full text.
    ASSERT_EQ(s->messages.size(), 1u);
    EXPECT_EQ(s->messages.front().destination, &line);
    // Follows from the final 1 in the procMessage command.
    EXPECT_TRUE(s->messages.front().isInPrechart);
    // No messageLabel has run, and unlike a condition a message starts without a label.
    EXPECT_TRUE(s->messages.front().label.empty());
}

// In T the parameter n sizes an array, so whatever is passed for n is restricted. Passing N
// restricts N and also M, because N is initialised from M.
TEST(SystemBuilderScenario, RestrictedSymbolsOfInstanceLines)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    run(b, "typeInt 1; nar 2; declVar M 1; typeInt 1; id M; declVar N 1;"
           "typeInt 1; declParameter n 0; procBegin T 1 \"\" \"\"; typeInt 0; id n;"
           "typeArrayOfSize 0; declVar arr 0; procEnd;"
           "procBegin S 0 \"\" \"\"; procInstanceLine; instanceNameBegin T; id N;"
           "instancNameEnd T 1; procEnd");
    EXPECT_TRUE(doc.getErrors().empty());
    const lscInstanceLine_t& line = findTemplate(doc, "S")->instanceLines.front();
    EXPECT_EQ(line.symbol.getName(), "T(N)");
    // Collected into a set of names, so the test does not depend on the order in which the symbols
    // are kept.
    std::set<std::string> names;
    for (const symref_t& s : line.restrictedSymbols) names.insert(s.getName());
    EXPECT_EQ(names, (std::set<std::string>{"M", "N"}));
}

// ---------------------------------------------------------------------------
// Regions and cuts

struct RegionCase {
    // Serves as the test name suffix, under the same naming limits as above.
    const char* name;
    std::string script;               // elements of S
    // Each row reads number@location and then the elements, as in "0@10 s(m:a!)".
    std::string regions;              // all regions, one per line
    // Every number is followed by a space, so "0 1 " means regions 0 and 1, and an empty string
    // means the line takes part in none.
    std::vector<std::string> perLine; // getLscElements of L0, L1, L2
};

// Keeps failure output down to the case name.
void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

// Stateless, like the fixture for the chart bodies.
class ScenarioRegions : public ::testing::TestWithParam<RegionCase> {};

// Rows keep the order of the vector, so comparing the text also checks the order in which regions
// are returned.
std::string regionsText(const std::vector<lscRegion_t>& regions)
{
    std::string text;
    for (const lscRegion_t& r : regions) {
        text += std::to_string(r.number) + "@" + std::to_string(r.getLocation()) + " " +
                r.toString() + "\n";
    }
    return text;
}

// Works in two stages: the elements of S are grouped into numbered regions, then those regions are
// sorted out per instance line.
TEST_P(ScenarioRegions, GroupsElements)
{
    const RegionCase& c = GetParam();
    TimedAutomataSystem doc;
    Builder b(doc);
    run(b, scenarioPrelude + c.script + "; procEnd");
    // Region cases are meant to use valid elements only, so an error here points to a mistake in
    // the script.
    EXPECT_TRUE(doc.getErrors().empty());
    tmpldecl_t* s = findTemplate(doc, "S");
    ASSERT_NE(s, nullptr);
    // Kept in a variable so the per-line lists below refer to the same numbering as the text just
    // compared.
    const std::vector<lscRegion_t> regions = doc.getSimRegions(*s);
    EXPECT_EQ(regionsText(regions), c.regions);
    std::vector<std::string> perLine;
    for (const lscInstanceLine_t& line : s->instanceLines) {
        std::string numbers;
        // The result is in location order, so the numbers collected for a line need not ascend.
        for (const lscRegion_t& r : doc.getLscElements(line, regions)) {
            numbers += std::to_string(r.number) + " ";
        }
        perLine.push_back(numbers);
    }
    EXPECT_EQ(perLine, c.perLine);
}

// Labels: m, message on a; c, condition x > 1; u, update x = 1.
const std::string m = "; id a; messageLabel 1;";
// The leading semicolon ends the command that creates the element and the trailing one makes room
// for the next. It must directly follow its procCondition, because the label goes to the element
// just made.
const std::string cnd = "; id x; nar 1; binary GT; conditionLabel;";
// Built to the same pattern, for use right after a procLscUpdate.
const std::string upd = "; id x; nar 1; assign ASSIGN; updateLabel;";

// In the last case the message from L0 to L1 at 30 takes the update on L1 and leaves the one on L0
// as region 2. The condition at 20 absorbs the update beside it and becomes region 1, ahead of the
// lone update although it was declared last. Sorted by location, L0 therefore lists 1, 0, 2. Equal
// locations alone don't join elements: they must also share a line, so a condition on L2 stays
// apart from a message between L0 and L1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioRegions,
    ::testing::Values(RegionCase{"Empty", "", "", {"", "", ""}},
                      RegionCase{"AllThreeTogether",
                                 "procMessage L0 L1 10 0" + m + "procCondition L1 10 0 0" + cnd +
                                     "procLscUpdate L0 10 0" + upd,
                                 "0@10 s(m:a! c:x > 1 u:x = 1)\n",
                                 {"0 ", "0 ", ""}},
                      RegionCase{"ConditionOnAnotherLine",
                                 "procMessage L0 L1 10 0" + m + "procCondition L2 10 0 1" + cnd,
                                 "0@10 s(m:a!)\n1@10 s(c: HOT x > 1)\n",
                                 {"0 ", "0 ", "1 "}},
                      // A condition met by two messages is in both of their regions and
                      // never forms one of its own.
                      RegionCase{"SharedCondition",
                                 "procMessage L0 L1 4 0" + m + "procMessage L2 L1 4 0" + m +
                                     "procCondition L1 4 0 0" + cnd,
                                 "0@4 s(m:a! c:x > 1)\n1@4 s(m:a! c:x > 1)\n",
                                 {"0 ", "0 1 ", "1 "}},
                      RegionCase{"ConditionWithUpdate",
                                 "procCondition L1,L2 6 0 0" + cnd + "procLscUpdate L2 6 0" + upd +
                                     "procLscUpdate L0 9 0" + upd,
                                 "0@6 s(c:x > 1 u:x = 1)\n1@9 s(u:x = 1)\n",
                                 {"1 ", "0 ", "0 "}},
                      // Elements are listed by location; at one location the regions keep
                      // their numbering order.
                      RegionCase{"OrderedByLocationThenNumber",
                                 "procMessage L0 L1 30 0" + m + "procLscUpdate L0 20 0" + upd +
                                     "procLscUpdate L0 30 0" + upd + "procLscUpdate L1 30 0" + upd +
                                     "procCondition L0 20 0 0" + cnd,
                                 "0@30 s(m:a! u:x = 1)\n1@20 s(c:x > 1 u:x = 1)\n2@30 s(u:x = 1)\n",
                                 {"1 0 2 ", "0 ", ""}}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return info.param.name; });

// Regions are built by hand here, so missing elements can be tried without a document.
TEST(ScenarioRegionRecords, AbsentElements)
{
    lscRegion_t none;
    // With no element to ask, the location falls back to -1 and the prechart answer to false.
    EXPECT_EQ(none.getLocation(), -1);
    EXPECT_FALSE(none.isInPrechart());
    EXPECT_EQ(none.toString(), "s()");

    // An element numbered -1 counts as absent.
    lscMessage_t empty;
    lscUpdate_t update;
    // Any number other than -1 makes the update count as present; 0 is the first valid one.
    update.number = 0;
    update.location = 4;
    update.isInPrechart = true;
    update.label = expression_t::createConstant(7);
    lscRegion_t r;
    // The pointer is set but the message behind it counts as absent, so a null check alone would
    // not be enough. Location, prechart flag and text must all come from the update.
    r.message = &empty;
    r.update = &update;
    EXPECT_EQ(r.getLocation(), 4);
    EXPECT_TRUE(r.isInPrechart());
    EXPECT_EQ(r.toString(), "s(u:7)");
}

// Two updates, one inside the prechart and one after it, are enough to give regions of both sorts.
TEST(ScenarioRegionRecords, Cuts)
{
    lscUpdate_t pre, post;
    pre.number = 0;
    pre.isInPrechart = true;
    post.number = 1;
    // The initialisers are number, message, condition and update, so these regions hold an update
    // only.
    lscRegion_t r1{1, nullptr, nullptr, &pre};
    lscRegion_t r2{2, nullptr, nullptr, &post};
    // Shares its update with r1 but has another number, and numbers are what contains() and
    // erase() go by.
    lscRegion_t r3{3, nullptr, nullptr, &pre};

    lscCut_t empty;
    // With no region after the prechart, the empty cut counts as being inside it.
    EXPECT_TRUE(empty.isInPrechart());
    EXPECT_TRUE(empty.isInPrechart(r1));
    EXPECT_FALSE(empty.isInPrechart(r2));

    // A cut may hold the same region twice, and the comparisons below make use of that.
    lscCut_t ones{0, {r1, r1}};
    lscCut_t oneTwo{0, {r1, r2}};
    lscCut_t twoOne{0, {r2, r1}};
    EXPECT_TRUE(ones.equals(ones));
    // Tested in both directions because every region of {1, 1} also occurs in {1, 2}; a one-way
    // containment test would call the two equal.
    EXPECT_FALSE(ones.equals(oneTwo));
    EXPECT_FALSE(oneTwo.equals(ones));
    // The order of the regions does not matter.
    EXPECT_TRUE(oneTwo.equals(twoOne));
    // Cuts of different size are never equal, even when one contains the other.
    EXPECT_FALSE(oneTwo.equals(lscCut_t{0, {r1}}));
    EXPECT_TRUE(ones.isInPrechart());
    // A single region beyond the prechart is enough to take the whole cut out of it.
    EXPECT_FALSE(oneTwo.isInPrechart());
    EXPECT_FALSE(ones.isInPrechart(r2));

    lscCut_t cut{0, {r1, r2, r3, r2}};
    EXPECT_TRUE(cut.contains(3));
    EXPECT_FALSE(cut.contains(4));
    // Removes just the first match and keeps the order: 1, 2, 3, 2 becomes 1, 3, 2.
    cut.erase(2);
    ASSERT_EQ(cut.regions.size(), 3u);
    EXPECT_EQ(cut.regions[0].number, 1);
    EXPECT_EQ(cut.regions[1].number, 3);
    EXPECT_EQ(cut.regions[2].number, 2);
    // Erasing a number that is not in the cut changes nothing.
    cut.erase(9);
    EXPECT_EQ(cut.regions.size(), 3u);
}

// Callers may pass a pointer that already holds a result, so a failed search must not reset it.
TEST(ScenarioRegionRecords, SearchesLeaveTheOutArgumentOnAMiss)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    // The condition spans L0 and L1 and the update sits on L1, both at location 5, so L2 and
    // location 6 serve as misses.
    run(b, scenarioPrelude + "procCondition L0,L1 5 0 0; procLscUpdate L1 5 0; procEnd");
    tmpldecl_t* s = findTemplate(doc, "S");
    ASSERT_NE(s, nullptr);
    const lscInstanceLine_t& l1 = s->instanceLines[1];
    const lscInstanceLine_t& l2 = s->instanceLines[2];
    lscCondition_t* condition = nullptr;
    lscUpdate_t* update = nullptr;
    EXPECT_TRUE(s->findCondition(l1, 5, condition));
    // The result points at the stored element, not at a copy.
    EXPECT_EQ(condition, &s->conditions.front());
    lscCondition_t* keep = condition;
    // One miss by line and one by location; each must leave the earlier result in place.
    EXPECT_FALSE(s->findCondition(l2, 5, condition));
    EXPECT_FALSE(s->findCondition(l1, 6, condition));
    EXPECT_EQ(condition, keep);
    EXPECT_FALSE(s->findUpdate(l2, 5, update));
    EXPECT_EQ(update, nullptr);
    // Searches by all anchors of the condition: the update is on L1, the second of them. It relies
    // on condition still being valid after the two misses.
    EXPECT_TRUE(s->findUpdateForCondition(condition->anchors, 5, update));
    EXPECT_EQ(update, &s->updates.front());
}

} // namespace
} // namespace sysbuildertest
