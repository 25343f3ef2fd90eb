// The system builder driven with the call sequences of template bodies:
// templates and dynamic templates, locations, branchpoints, edges with their
// labels and selects, declarations, progress measures, gantt charts, IO
// declarations, system-wide updates and query elements.

#include <gtest/gtest.h>

#include "sysbuilder_harness.h"

namespace sysbuildertest {
namespace {

// int x; chan a; then template P with locations A and B and branchpoint C.
const std::string globals = "typeInt 0; declVar x 0; typeChannel 0; declVar a 0;";
// The template is left open so that a script can go on inside it. The code that uses this string
// has to send procEnd itself if it wants the template closed.
const std::string templP = "procBegin P 1 \"\" \"\"; procState A 0 0; procState B 0 0;"
                           "procBranchpoint C;";

// One row of the template body table. The script may add locations, edges and labels but must not
// close P, because the test appends procEnd.
struct TemplateCase {
    const char* name;
    std::string script; // runs after the globals and the opening of P
    // The full text of the template, so an edge or location that should have been refused shows up
    // as a difference.
    std::string body;   // templateBody of P afterwards
    std::vector<std::string> errors;
    // The default lets rows leave warnings out and still demand that there are none.
    // SelectShadowsGlobal is the row that fills it in.
    std::vector<std::string> warnings = {};
};

void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.name; }

class TemplateBody : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateBody, BuildsTheTemplate)
{
    const TemplateCase& c = GetParam();
    TimedAutomataSystem doc;
    Builder b(doc);
    // Globals come first so that x and a resolve inside P, and the separator before procEnd ends
    // the last command of the script.
    run(b, globals + templP + c.script + "; procEnd");
    tmpldecl_t* p = findTemplate(doc, "P");
    // Stops the test here if P is missing, since the next check dereferences the pointer.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(templateBody(doc, *p), c.body);
    EXPECT_EQ(describe(doc.getErrors()), c.errors);
    EXPECT_EQ(describe(doc.getWarnings()), c.warnings);
    // Whatever failed, the stacks are as they were before the template.
    EXPECT_TRUE(b.getExpressions().empty());
    // A refused select must still take its type off the stack. SelectErrors sends two types that
    // are turned down, and neither may remain.
    EXPECT_TRUE(b.types().empty());
    EXPECT_EQ(b.scopeDepth(), 1u);
    // procEnd has to clear the current template, or later declarations would go into P instead of
    // the globals.
    EXPECT_EQ(b.templ(), nullptr);
}

// The body text when a script adds no location and marks none. Locations are printed before
// branchpoints whatever the order of declaration, so in DuplicateLocation the second A stands
// above C although it was sent after it.
const std::string locs = "LOCATION (A, )\nLOCATION (B, )\nBRANCHPOINT (C)\n";

// A refused call leaves its neighbours intact. In InvariantAndRate, procState D asks for an
// invariant while the stack is empty, so D is reported and not added, yet E still takes x as its
// invariant and 4 as its rate. For conflicting marks the first one wins: A stays urgent after the
// refused commit, and B stays committed after the refused urgent.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateBody,
    ::testing::Values(
        TemplateCase{"EdgeDefaults",
                     "procEdgeBegin A B 0 \"\"; procEdgeEnd A B",
                     locs + "EDGE (LOCATION (A, ) LOCATION (B, ))\n\t1, , 1, 1\n",
                     {}},
        TemplateCase{
            "EdgeLabels",
            "procEdgeBegin A B 0 \"\"; id x; nar 1; binary LT; procGuard; id a; procSync 1;"
            "id x; nar 2; assign ASSIGN; procUpdate; nar 3; procProb; procEdgeEnd A B",
            locs + "EDGE (LOCATION (A, ) LOCATION (B, ))\n\tx < 1, a!, x = 2, 3\n",
            {}},
        TemplateCase{"UndeclaredSourceOnly",
                     "pos 5 9; procEdgeBegin Z Y 0 \"\"; id x; procGuard; procEdgeEnd Z Y",
                     locs,
                     {"$No_such_location_or_branchpoint_(source)@5,9"}},
        TemplateCase{"UndeclaredDestination",
                     "pos 5 9; procEdgeBegin A Y 0 \"\"; id a; procSync 0; procEdgeEnd A Y",
                     locs,
                     {"$No_such_location_or_branchpoint_(destination)@5,9"}},
        TemplateCase{"VariableIsNoEnd",
                     "pos 1 2; procEdgeBegin x B 0 \"\"; procEdgeEnd x B",
                     locs,
                     {"$No_such_location_or_branchpoint_(source)@1,2"}},
        TemplateCase{"BranchpointEnds",
                     "procEdgeBegin C A 0 \"\"; procEdgeEnd C A; procEdgeBegin A C 1 act; "
                     "procEdgeEnd A C",
                     locs + "EDGE (BRANCHPOINT (C) LOCATION (A, ))\n\t1, , 1, 1\n"
                            "EDGE (LOCATION (A, ) BRANCHPOINT (C))\n\t1, , 1, 1\n",
                     {}},
        // The labels the reader still sends after a refused edge must not
        // land on the edge before it.
        TemplateCase{"LabelsOfRefusedEdgeAreDropped",
                     "procEdgeBegin A B 0 \"\"; nar 7; procGuard; procEdgeEnd A B;"
                     "pos 3 4; procEdgeBegin Q B 0 \"\"; nar 0; nar 1; typeBoundedInt 0;"
                     "procSelect i; nar 8; procGuard; id a; procSync 1; nar 9; procUpdate; nar 2;"
                     "procProb; procEdgeEnd Q B",
                     locs + "EDGE (LOCATION (A, ) LOCATION (B, ))\n\t7, , 1, 1\n",
                     {"$No_such_location_or_branchpoint_(source)@3,4"}},
        TemplateCase{"UrgentThenCommitted",
                     "procStateUrgent A; pos 2 3; procStateCommit A",
                     "LOCATION (A, ) urgent\nLOCATION (B, )\nBRANCHPOINT (C)\n",
                     {"$States_cannot_be_committed_and_urgent_at_the_same_time@2,3"}},
        TemplateCase{"CommittedThenUrgent",
                     "procStateCommit B; procStateUrgent B",
                     "LOCATION (A, )\nLOCATION (B, ) committed\nBRANCHPOINT (C)\n",
                     {"$States_cannot_be_committed_and_urgent_at_the_same_time@0,2147483647"}},
        TemplateCase{"MarksNeedLocations",
                     "procStateCommit C; procStateUrgent nowhere; procStateInit x",
                     locs,
                     {"$Location_expected@0,2147483647", "$Location_expected@0,2147483647",
                      "$Location_expected@0,2147483647"}},
        TemplateCase{"InitialLocation", "procStateInit B", locs + "init B\n", {}},
        TemplateCase{
            "InvariantAndRate",
            "procState D 1 0; id x; nar 4; procState E 1 1",
            // The rate is on top, the invariant below it.
            "LOCATION (A, )\nLOCATION (B, )\nLOCATION (E, x)\nBRANCHPOINT (C)\n",
            {"Internal error: too few expressions on the stack in procState@0,2147483647"}},
        TemplateCase{
            "SelectOverRange",
            "procEdgeBegin A B 0 \"\"; nar 0; nar 3; typeBoundedInt 0; procSelect i;"
            "procEdgeEnd A B",
            locs + "EDGE (LOCATION (A, ) LOCATION (B, ))\n\t1, , 1, 1 select const int[0,3] i\n",
            {}},
        TemplateCase{
            "SelectErrors",
            "procEdgeBegin A B 0 \"\"; pos 1 1; typeInt 1; procSelect i; pos 2 2; typeBool 0;"
            "procSelect j; procEdgeEnd A B",
            locs + "EDGE (LOCATION (A, ) LOCATION (B, ))\n\t1, , 1, 1\n",
            {"$Range_expected@1,1", "$Scalar_set_or_integer_expected@2,2"}},
        TemplateCase{"SelectShadowsGlobal",
                     "procEdgeBegin A B 0 \"\"; pos 6 7; typeInt 0; procSelect x; procEdgeEnd A B",
                     locs + "EDGE (LOCATION (A, ) LOCATION (B, ))\n\t1, , 1, 1 select "
                            "const int x\n",
                     {},
                     {"x $shadows_a_variable@6,7"}},
        TemplateCase{"DuplicateLocation",
                     "pos 4 5; procState A 0 0",
                     "LOCATION (A, )\nLOCATION (B, )\nLOCATION (A, )\nBRANCHPOINT (C)\n",
                     {"$Duplicate_definition_of A@4,5"}}),
    [](const ::testing::TestParamInfo<TemplateCase>& info) { return info.param.name; });

// The edge's records: guard, update and weight are the constant 1 at the
// edge's span, the select scope is a child of the template's scope.
TEST(SystemBuilderEdges, NewEdgeRecord)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    // The script stops before procEdgeEnd on purpose, because the open edge can be reached through
    // edge() only until then.
    run(b, globals + templP + "pos 11 12; procEdgeBegin A B 1 go");
    ASSERT_NE(b.edge(), nullptr);
    edgedecl_t& e = *b.edge();
    for (const expression_t* label : {&e.guard, &e.assignment, &e.probability}) {
        EXPECT_EQ(label->getKind(), nodekind_t::CONSTANT);
        EXPECT_EQ(label->getValue(), 1);
        // The defaults carry the span set by pos 11 12 before the edge began, so a message about a
        // label that was never written can still point at the edge.
        EXPECT_EQ(label->getPosition(), srcspan_t(11, 12));
    }
    // Synchronisation has no constant default. An edge without one keeps an empty expression,
    // which appears as the blank second field in "1, , 1, 1".
    EXPECT_TRUE(e.synchronisation.empty());
    // The flag 1 and the name go are the last two arguments of procEdgeBegin.
    EXPECT_TRUE(e.isControllable);
    EXPECT_EQ(e.actionName, "go");
    // While the edge is open its select scope is the current one, so labels can see the select
    // symbols. Its parent is the template's scope, which keeps the template's own names visible as
    // well.
    EXPECT_EQ(b.scope(), e.selectScope);
    EXPECT_EQ(e.selectScope.getParent(), b.templ()->declarationScope);
    run(b, "procEdgeEnd A B");
    EXPECT_EQ(b.edge(), nullptr);
    // Ending the edge must pop the select scope again, or later declarations in the template would
    // land among the edge's selects.
    EXPECT_EQ(b.scope(), b.templ()->declarationScope);
}

TEST(SystemBuilderTemplates, DeclarationsGoWhereTheyBelong)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    // Declarations are sent at four levels: the parameter n, the template variable y, the function
    // local z, and g after procEnd. The checks below make sure that none of them ends up at
    // another level.
    run(b, "typeInt 0; declParameter n 0; procBegin P 1 \"\" \"\";"
           "typeInt 0; declVar y 0;"
           "typeInt 0; declFuncBegin f; typeInt 0; declVar z 0; id n; returnStatement 1;"
           "declFuncEnd;"
           "id y; nar 1; binary GT; id y; declProgress 1; id n; declProgress 0; procEnd;"
           "typeBool 0; declVar g 0");
    // The streamed message is evaluated only when the check fails, so taking element 0 of the
    // error list is not reached with an empty list.
    EXPECT_TRUE(doc.getErrors().empty()) << describe(doc.getErrors())[0];
    tmpldecl_t* p = findTemplate(doc, "P");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(parametersText(*p), "int n");
    // Just y is counted. The local z belongs to f, and the parameter n is kept with the
    // parameters.
    ASSERT_EQ(p->variables.size(), 1u);
    EXPECT_EQ(p->variables.front().symbol.getName(), "y");
    ASSERT_EQ(p->functions.size(), 1u);
    EXPECT_EQ(p->functions.front().toString(), "int f()\n{\n    int z;\n\treturn n;\n}");
    ASSERT_EQ(p->progressMeasures.size(), 2u);
    // With flag 1, declProgress takes two expressions: the measure y from the top and the guard y
    // > 1 below it. With flag 0 it takes the measure alone, and the guard stays empty.
    EXPECT_EQ(p->progressMeasures.front().guard.toString(), "y > 1");
    EXPECT_EQ(p->progressMeasures.front().measure.toString(), "y");
    EXPECT_TRUE(p->progressMeasures.back().guard.empty());
    // Neither y nor z may appear here. g was declared after procEnd, so it must come last.
    ASSERT_EQ(doc.getGlobals().variables.size(), 2u); // the clock and g
    EXPECT_EQ(doc.getGlobals().variables.back().symbol.getName(), "g");
    EXPECT_EQ(b.pendingParameters().getSize(), 0u);
    EXPECT_TRUE(p->isTimedAutomaton);
    EXPECT_TRUE(p->isDefined);
}

TEST(SystemBuilderTemplates, DuplicateAndScenarioTemplates)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    // Filled before the script runs, because the name has to be known when procBegin S arrives.
    b.lscTemplateNames.push_back("S");
    run(b, "typeInt 0; declVar P 0; pos 3 4; procBegin P 1 \"\" \"\"; procEnd;"
           "procBegin S 1 \"\" \"\"; procEnd; procBegin L 0 universal invariant; procEnd");
    // The clash between variable P and template P is reported, but the template is built all the
    // same, so the rest of its body has somewhere to go.
    EXPECT_EQ(describe(doc.getErrors()),
              std::vector<std::string>{"$Duplicate_definition_of P@3,4"});
    ASSERT_NE(findTemplate(doc, "P"), nullptr);
    EXPECT_TRUE(findTemplate(doc, "P")->isTimedAutomaton);
    // Named in the reader's list of scenario templates.
    tmpldecl_t* s = findTemplate(doc, "S");
    ASSERT_NE(s, nullptr);
    // procBegin S passes the same flag 1 as P, so it is the list of names that turns S into a
    // scenario.
    EXPECT_FALSE(s->isTimedAutomaton);
    tmpldecl_t* l = findTemplate(doc, "L");
    ASSERT_NE(l, nullptr);
    // L is not in the list. Here the flag 0 passed to procBegin makes it a scenario, and the two
    // strings after it supply the type and the mode.
    EXPECT_FALSE(l->isTimedAutomaton);
    EXPECT_EQ(l->scenarioType, "universal");
    EXPECT_TRUE(l->isInvariant());
    EXPECT_EQ(l->symbol.getType().getKind(), nodekind_t::LSC_INSTANCE);
}

// One row of the dynamic template table. Both scripts hold little more than parameters, since the
// test itself adds declDynamicTemplate and procBegin for D.
struct DynamicCase {
    const char* name;
    std::string declaration; // parameters, then declDynamicTemplate D
    std::string body;        // parameters, then procBegin D
    // Faults in the declaration carry the position set in that script, while mismatches found at
    // procBegin are reported at 9,9, so the span tells which step complained.
    std::vector<std::string> errors;
};

void PrintTo(const DynamicCase& c, std::ostream* os) { *os << c.name; }

class DynamicTemplates : public ::testing::TestWithParam<DynamicCase> {};

TEST_P(DynamicTemplates, ParametersAreChecked)
{
    const DynamicCase& c = GetParam();
    TimedAutomataSystem doc;
    Builder b(doc);
    // The declaration must come before the body, since procBegin compares the pending parameters
    // with those stored for D. pos 9 9 is set after the body's parameters and so marks procBegin.
    run(b, c.declaration + "; declDynamicTemplate D;" + c.body +
               "; pos 9 9; procBegin D 1 \"\" \"\"; procState A 0 0; procEnd");
    EXPECT_EQ(describe(doc.getErrors()), c.errors);
    tmpldecl_t* d = doc.getDynamicTemplate("D");
    // D exists in every row, even when its parameters or its name were refused.
    ASSERT_NE(d, nullptr);
    // A mismatch in parameters is reported but does not stop the body from defining the template.
    EXPECT_TRUE(d->isDefined);
    EXPECT_TRUE(d->isDynamic);
    EXPECT_EQ(d->locations.size(), 1u); // the body went into the dynamic template
    // The body must fill the declared dynamic template and not create an ordinary one with the
    // same name.
    EXPECT_TRUE(doc.getTemplates().empty());
    EXPECT_EQ(b.scopeDepth(), 1u);
    // Two parameter lists were sent, one for the declaration and one for the body, and both must
    // have been taken from the pending frame.
    EXPECT_EQ(b.pendingParameters().getSize(), 0u);
}

// Rows wrap this in std::string before adding the position, because two C strings cannot be joined
// with +.
const char* const dynMessage =
    "Parameters to a dynamic template must be either booleans or integers and cannot be "
    "references";

// Mismatches are counted per parameter when the lists have equal length: RenamedAndRetyped differs
// in the name of the first and the type of the second, which gives two errors. OneFewer differs in
// length and gives one. BroadcastReference shows that a broadcast channel is accepted by
// reference, although the message text speaks of booleans and integers.
INSTANTIATE_TEST_SUITE_P(
    Cases, DynamicTemplates,
    ::testing::Values(DynamicCase{"SameParameters",
                                  "typeInt 0; declParameter i 0; typeBool 0; declParameter b 0",
                                  "typeInt 0; declParameter i 0; typeBool 0; declParameter b 0",
                                  {}},
                      DynamicCase{"OneFewer",
                                  "typeInt 0; declParameter i 0; typeBool 0; declParameter b 0",
                                  "typeInt 0; declParameter i 0",
                                  {"Inconsistent parameters@9,9"}},
                      DynamicCase{"RenamedAndRetyped",
                                  "typeInt 0; declParameter i 0; typeBool 0; declParameter b 0",
                                  "typeInt 0; declParameter j 0; typeInt 1; declParameter b 0",
                                  {"Inconsistent parameters@9,9", "Inconsistent parameters@9,9"}},
                      DynamicCase{
                          "ClockParameter",
                          "pos 1 1; typeClock 0; declParameter c 0; typeInt 0; declParameter i 0",
                          "typeClock 0; declParameter c 0; typeInt 0; declParameter i 0",
                          {std::string(dynMessage) + "@1,1"}},
                      DynamicCase{"ReferenceToInt",
                                  "pos 1 1; typeInt 0; declParameter i 1",
                                  "typeInt 0; declParameter i 1",
                                  {std::string(dynMessage) + "@1,1"}},
                      DynamicCase{"BroadcastReference",
                                  "typeChannel 4; declParameter c 1",
                                  "typeChannel 4; declParameter c 1",
                                  {}},
                      DynamicCase{"DuplicateName",
                                  "typeInt 0; declVar D 0; pos 2 2; typeInt 0; declParameter i 0",
                                  "typeInt 0; declParameter i 0",
                                  {"$Duplicate_definition_of D@2,2"}}),
    [](const ::testing::TestParamInfo<DynamicCase>& info) { return info.param.name; });

TEST(SystemBuilderDeclarations, GanttChart)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    // The chart-wide select i is declared before the first ganttStart, and j inside the first
    // entry. Each entry then pushes its predicate and its mapping, in that order, before
    // ganttEntryEnd takes both.
    run(b, "typeInt 0; declVar x 0; ganttDeclStart G; nar 0; nar 2; typeBoundedInt 0;"
           "ganttDeclSelect i; ganttStart; nar 0; nar 1; typeBoundedInt 0; ganttEntrySelect j;"
           "id i; id j; binary EQ; id x; ganttEntryEnd; ganttStart; true; nar 3; ganttEntryEnd;"
           "ganttDeclEnd");
    EXPECT_TRUE(doc.getErrors().empty());
    ASSERT_EQ(doc.getGlobals().ganttCharts.size(), 1u);
    const ganttdecl_t& g = doc.getGlobals().ganttCharts.front();
    EXPECT_EQ(g.name, "G");
    ASSERT_EQ(g.parameters.getSize(), 1u);
    EXPECT_EQ(g.parameters.getSymbol(0).getName(), "i");
    ASSERT_EQ(g.entries.size(), 2u);
    const ganttentry_t& first = g.entries.front();
    ASSERT_EQ(first.parameters.getSize(), 1u);
    EXPECT_EQ(first.parameters.getSymbol(0).getName(), "j");
    // The entry's frame is a child of the chart's, so the predicate can use both i and j.
    EXPECT_EQ(first.parameters.getParent(), g.parameters);
    EXPECT_EQ(first.predicate.toString(), "i == j");
    EXPECT_EQ(first.mapping.toString(), "x");
    // The select symbols are the ones the expressions refer to.
    EXPECT_EQ(first.predicate[0].getSymbol(), g.parameters.getSymbol(0));
    EXPECT_EQ(first.predicate[1].getSymbol(), first.parameters.getSymbol(0));
    // The second entry has no select of its own and maps to a constant.
    EXPECT_EQ(g.entries.back().mapping.toString(), "3");
    // The chart and both entries opened scopes, so a missing pop in either place would leave the
    // depth above 1.
    EXPECT_EQ(b.scopeDepth(), 1u);
    EXPECT_TRUE(b.getExpressions().empty());
}

TEST(SystemBuilderDeclarations, IODeclarations)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    // The number given to declIO says how many parameter expressions to take from the stack. The
    // channels marked by exprSync are gathered first and go to the declIO that follows, here M.
    run(b, "typeChannel 0; declVar a 0; typeChannel 0; declVar c 0;"
           "nar 7; declIO Empty 1;"
           "id a; exprSync 0; id c; exprSync 1; id a; exprSync 2; id c; exprSync 5;"
           "nar 1; nar 2; declIO M 2");
    const auto& io = doc.getGlobals().ioDeclarations;
    ASSERT_EQ(io.size(), 2u);
    const iospec_t& empty = io.front();
    EXPECT_EQ(empty.instanceName, "Empty");
    ASSERT_EQ(empty.parameters.size(), 1u);
    EXPECT_EQ(empty.parameters[0].toString(), "7");
    // Empty was declared before any exprSync, so channels sent later must not be added to it.
    EXPECT_TRUE(empty.inputs.empty() && empty.outputs.empty() && empty.cspChannels.empty());
    const iospec_t& m = io.back();
    EXPECT_EQ(m.instanceName, "M");
    ASSERT_EQ(m.parameters.size(), 2u);
    EXPECT_EQ(m.parameters[0].toString(), "1"); // deepest first
    EXPECT_EQ(m.parameters[1].toString(), "2");
    ASSERT_EQ(m.inputs.size(), 1u);
    EXPECT_EQ(m.inputs.front().toString(), "a");
    ASSERT_EQ(m.outputs.size(), 1u);
    EXPECT_EQ(m.outputs.front().toString(), "c");
    // Four exprSync calls lead to three stored channels. The one that finds no list must still
    // take its expression off the stack, which the last check confirms.
    ASSERT_EQ(m.cspChannels.size(), 1u);
    EXPECT_TRUE(b.getExpressions().empty());
}

TEST(SystemBuilderDeclarations, UpdatesAndQueries)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    // A dash in the script stands for an absent string. The first query is built from two
    // queryFormula calls, one with the text and one with just the location.
    run(b, "typeInt 0; declVar x 0; id x; nar 1; assign ASSIGN; beforeUpdate;"
           "id x; nar 2; assign ASSIGN; afterUpdate;"
           "queryBegin; queryFormula \"A[] not deadlock\" -; queryComment \"no deadlock\";"
           "queryFormula - q.xml; queryEnd;"
           "queryBegin; queryComment -; queryEnd");
    EXPECT_EQ(doc.getBeforeUpdate().toString(), "x = 1");
    EXPECT_EQ(doc.getAfterUpdate().toString(), "x = 2");
    ASSERT_EQ(doc.getQueries().size(), 2u);
    // The second queryFormula call had no text, and it must not wipe out the formula set by the
    // first.
    EXPECT_EQ(doc.getQueries()[0].formula, "A[] not deadlock");
    EXPECT_EQ(doc.getQueries()[0].comment, "no deadlock");
    EXPECT_EQ(doc.getQueries()[0].location, "q.xml");
    // A query with no content is still recorded, with empty strings.
    EXPECT_EQ(doc.getQueries()[1].formula, "");
    EXPECT_EQ(doc.getQueries()[1].comment, "");
    // A query element outside queryBegin/queryEnd is refused, not a crash.
    run(b, "pos 1 2; queryEnd");
    EXPECT_EQ(doc.getQueries().size(), 2u);
    EXPECT_EQ(describe(doc.getErrors()),
              std::vector<std::string>{"Internal error: no query is open in queryEnd@1,2"});
}

// Out-of-order streams find an internal error, never a crash, and leave the
// stacks as balanced as they can.
TEST(SystemBuilderTemplates, CallbacksOutsideATemplate)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    // Every callback here needs a template, an edge or a chart that was not opened. The
    // expressions pushed for procState and procGuard have to be consumed even though their targets
    // are missing.
    run(b, "id t(0); procState A 1 0; procBranchpoint C; procEdgeBegin A B 0 \"\"; nar 1;"
           "procGuard; procEdgeEnd A B; procInstanceLine; hasPrechart 1; ganttEntryEnd;"
           "ganttDeclEnd");
    // procGuard and procEdgeEnd add no message, because the refused edge was already reported at
    // procEdgeBegin. ganttEntryEnd complaining of too few expressions shows that the earlier calls
    // had emptied the stack. No pos command ran, so the messages carry the default span
    // 0,2147483647.
    EXPECT_EQ(describe(doc.getErrors()),
              (std::vector<std::string>{
                  "Internal error: no template is open in procState@0,2147483647",
                  "Internal error: no template is open in procBranchpoint@0,2147483647",
                  "Internal error: no template is open in procEdgeBegin@0,2147483647",
                  "Internal error: no template is open in procInstanceLine@0,2147483647",
                  "Internal error: no template is open in hasPrechart@0,2147483647",
                  "Internal error: too few expressions on the stack in ganttEntryEnd@0,2147483647",
                  "Internal error: no gantt chart is open in ganttDeclEnd@0,2147483647"}));
    EXPECT_TRUE(b.getExpressions().empty());
    // Refused openings must not push a scope, and closings without an opening must not pop the
    // global one.
    EXPECT_EQ(b.scopeDepth(), 1u);
}

} // namespace
} // namespace sysbuildertest
