// Document text, and a whole model built through callbacks alone and printed
// back as text.

#include <gtest/gtest.h>

#include "sysbuilder_harness.h"

namespace sysbuildertest {
namespace {

// A new document already declares the clock t(0). The second argument of declarationsText leaves
// it out, and since it is the only variable here, the "// variables" heading goes with it. The "//
// constants" heading stays even with nothing under it, which is why the expected texts in this
// file begin with it.
TEST(DocumentText, FreshGlobalsLeaveOutTheClock)
{
    TimedAutomataSystem doc;
    EXPECT_EQ(declarationsText(doc.getGlobals(), true), "// constants\n\n\n\n");
    EXPECT_EQ(declarationsText(doc.getGlobals(), false),
              "// constants\n\n\n// variables\nclock t(0);\n\n");
    EXPECT_EQ(variablesText(doc.getGlobals(), true), "");
}

struct TextCase {
    const char* name;
    std::string script;
    std::string text; // declarationsText of the globals without the clock
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase. With it a failing case is reported by its name.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class DeclarationText : public ::testing::TestWithParam<TextCase> {};

// Plays the script into an empty document and compares the printed globals. The errors are
// asserted first, so a rejected callback stops the case before any text is compared. The message
// after << is evaluated only when the assertion fails, so index 0 is not read from an empty list.
TEST_P(DeclarationText, Renders)
{
    const TextCase& c = GetParam();
    TimedAutomataSystem doc;
    Builder b(doc);
    run(b, c.script);
    ASSERT_TRUE(doc.getErrors().empty()) << describe(doc.getErrors())[0];
    EXPECT_EQ(declarationsText(doc.getGlobals(), true), c.text);
}

// Scripts are postfix: a value or type is pushed before the callback that uses it. In
// StructureInitialiser the values 2 and 3 are closed by the first declInitialieserList 2, that
// list gets the field name v, and the second declInitialieserList 2 joins it with the unnamed 1,
// giving {1, v: {2, 3}}. In Functions the return type comes last before declFuncBegin, after the
// parameters, and the 1 in "declParameter b 1" makes the reference in "bool &b". The lambda turns
// names into test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeclarationText,
    ::testing::Values(
        TextCase{"ConstantsBeforeVariables",
                 "typeInt 0; declVar x 0; typeInt 1; nar 3; declVar N 1; typeBool 0; true;"
                 "declVar b 1",
                 "// constants\nconst int N = 3;\n\n\n// variables\nint x;\nbool b = true;\n\n"},
        TextCase{"ArrayNameBeforeDimensions",
                 "typeInt 0; nar 2; typeArrayOfSize 0; nar 1; declFieldInit \"\"; nar 2;"
                 "declFieldInit \"\"; declInitialieserList 2; declVar a 1;"
                 "typeBool 0; nar 3; typeArrayOfSize 0; declVar m 0",
                 "// constants\n\n\n// variables\nint a[2] = {1, 2};\nbool m[3];\n\n"},
        // Brace lists keep their braces and field names, nested ones too.
        TextCase{"StructureInitialiser",
                 "typeInt 0; structField n; typeInt 0; nar 2; typeArrayOfSize 0; structField v;"
                 "typeStruct 0 2; declTypeDef rec; typeName 0 rec;"
                 "nar 1; declFieldInit \"\"; nar 2; declFieldInit \"\"; nar 3;"
                 "declFieldInit \"\"; declInitialieserList 2; declFieldInit v;"
                 "declInitialieserList 2; declVar r 1",
                 "// constants\n\n// type definitions\ntypedef struct n:int v:int[2] rec;\n\n"
                 "// variables\nrec r = {1, v: {2, 3}};\n\n"},
        TextCase{"TypeDefinitions",
                 "nar 0; nar 3; typeBoundedInt 0; declTypeDef small; typeClock 0; declTypeDef tick",
                 "// constants\n\n// type definitions\ntypedef int[0,3] small;\n"
                 "typedef clock tick;\n\n\n"},
        TextCase{"Functions",
                 "typeInt 0; declVar x 0;"
                 "typeVoid; declFuncBegin reset; id x; nar 0; assign ASSIGN; exprStatement;"
                 "declFuncEnd;"
                 "typeInt 0; declParameter a 0; typeBool 0; declParameter b 1; typeInt 0;"
                 "declFuncBegin f; typeInt 0; nar 1; declVar l 1; id l; returnStatement 1;"
                 "declFuncEnd",
                 "// constants\n\n\n// variables\nint x;\n\n// functions\n"
                 "void reset()\n{\n\tx = 0;\n}\n\n"
                 "int f(int a, bool &b)\n{\n    int l = 1;\n\treturn l;\n}\n\n"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// Looks the channel up by name, so the script must have declared it before this is called.
symref_t a(TimedAutomataSystem& doc) { return doc.getGlobals().declarationScope.resolve("a"); }

TEST(DocumentText, LocationsEdgesAndPriorities)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    // The invariant y <= 5 is pushed before "procState A 1 0", whose first flag makes it take the
    // expression. "procState B 0 0" takes none, so B prints with nothing after its comma. In the
    // same way the guard, the channel and the update are each built just before the callback that
    // attaches them to the edge.
    run(b, "typeClock 0; declVar y 0; typeChannel 0; declVar a 0;"
           "procBegin P 1 \"\" \"\"; id y; nar 5; binary LE; procState A 1 0; procState B 0 0;"
           "procEdgeBegin A B 0 \"\"; id y; nar 1; binary GT; procGuard; id a; procSync 0;"
           "id y; nar 0; assign ASSIGN; procUpdate; procEdgeEnd A B; procEnd;"
           "defaultChanPriority; beginChanPriority; id a; addChanPriority ,");
    ASSERT_TRUE(doc.getErrors().empty());
    tmpldecl_t& p = *findTemplate(doc, "P");
    EXPECT_EQ(locationText(p.locations.front()), "LOCATION (A, y <= 5)");
    EXPECT_EQ(edgeText(p.edges.front()),
              "EDGE (LOCATION (A, y <= 5) LOCATION (B, ))\n\ty > 1, a?, y = 0");
    EXPECT_EQ(priorityText(doc.getChanPriorities().front()), "chan priority default, a");

    // This level is filled by hand to show both separators. The head comes first, then each member
    // with its separator in front: ',' gives "a, a" and '<' gives " < a". The printer does not
    // mind the same channel appearing three times.
    priolevel_t level;
    level.head = expression_t::createIdentifier(a(doc));
    level.members.push_back({',', expression_t::createIdentifier(a(doc))});
    level.members.push_back({'<', expression_t::createIdentifier(a(doc))});
    EXPECT_EQ(priorityText(level), "chan priority a, a < a");
}

// A function record whose parameters carry no names still reads as a
// function without parameters.
TEST(DocumentText, FunctionWithUnnamedParameters)
{
    TimedAutomataSystem doc;
    funcdecl_t* f = nullptr;
    const type_t type = type_t::createFunction(type_t::createLeaf(nodekind_t::VOID),
                                               {type_t::createLeaf(nodekind_t::INT)}, {""});
    // The new record comes back through f, so the null check has to stand before f->toString().
    doc.addFunction(doc.getGlobals(), type, "g", f);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->toString(), "void g()\n{\n}");
}

// The acceptance example of a whole document: declarations, a template with
// locations, edges, labels and selects, a scenario with lines, a message, a
// condition and an update, an instantiation, the system line with
// priorities, a channel priority and a query, all through callbacks.
TEST(DocumentText, CompleteModelBuiltThroughCallbacks)
{
    // The comments inside the script give the model text that the callbacks below them stand for.
    // Operands come before operators: "nar 0; id N; nar 1; binary MINUS" leaves 0 and N - 1, which
    // typeBoundedInt takes as the two bounds of id_t. Declarations must precede their use, so id_t
    // and go are made before process P, and P before the scenario and the instantiation.
    const std::string model =
        // const int N = 2; typedef int[0,N-1] id_t; int x; clock c; chan go;
        // int a[N] = {1, 2}; void reset() { x = 0; }
        "pos 0 10; typeInt 1; nar 2; declVar N 1;"
        "nar 0; id N; nar 1; binary MINUS; typeBoundedInt 0; declTypeDef id_t;"
        "typeInt 0; declVar x 0; typeClock 0; declVar c 0; typeChannel 0; declVar go 0;"
        "typeInt 0; id N; typeArrayOfSize 0; nar 1; declFieldInit \"\"; nar 2;"
        "declFieldInit \"\"; declInitialieserList 2; declVar a 1;"
        "typeVoid; declFuncBegin reset; id x; nar 0; assign ASSIGN; exprStatement; declFuncEnd;"
        // process P(const id_t i) { clock y; ... }
        "typeName 1 id_t; declParameter i 0; procBegin P 1 \"\" \"\"; typeClock 0; declVar y 0;"
        "id y; nar 5; binary LE; procState idle 1 0; procState busy 0 0; procStateUrgent busy;"
        "procStateInit idle;"
        "procEdgeBegin idle busy 0 \"\"; typeName 0 id_t; procSelect j; id y; nar 1;"
        "binary GE; procGuard; id go; procSync 1; id x; id i; assign ASSIGN; procUpdate;"
        "procEdgeEnd idle busy;"
        "procEdgeBegin busy idle 0 \"\"; id go; procSync 0; id reset; callBegin; callEnd 0;"
        "procUpdate; procEdgeEnd busy idle; procEnd;"
        // scenario S with lines P(0) and P(1)
        "procBegin S 0 existential \"\"; hasPrechart 0;"
        "procInstanceLine; instanceNameBegin P; nar 0; instancNameEnd P 1;"
        "procInstanceLine; instanceNameBegin P; nar 1; instancNameEnd P 1;"
        "procMessage P(0) P(1) 10 0; id go; messageLabel 1;"
        "procCondition P(1) 10 0 1; id x; nar 0; binary GT; conditionLabel;"
        "procLscUpdate P(0) 20 0; id x; nar 1; assign ASSIGN; updateLabel; procEnd;"
        // P0 = P(0); system P0 < P; chan priority go < default;
        "instantiationBegin P0 P; nar 0; instantiationEnd P0 P 1;"
        "process P0; incProcPriority; process P; processListEnd;"
        "id go; beginChanPriority; defaultChanPriority; addChanPriority <;"
        "queryBegin; queryFormula \"A[] not deadlock\" -; queryComment safety; queryEnd; done";

    TimedAutomataSystem doc;
    Builder b(doc);
    run(b, model);
    EXPECT_TRUE(doc.getErrors().empty()) << describe(doc.getErrors())[0];
    EXPECT_TRUE(doc.getWarnings().empty());
    // Both stacks must end empty: a leftover entry would mean that some callback took fewer
    // operands than were pushed for it. The scope depth of 1 likewise shows that the scopes opened
    // for the function, the process and the scenario were closed again.
    EXPECT_TRUE(b.getExpressions().empty());
    EXPECT_TRUE(b.types().empty());
    EXPECT_EQ(b.scopeDepth(), 1u);

    // Some of this text has no direct counterpart in the script. The second edge sets no guard and
    // shows 1 in its place, and the select variable j is printed as const although its type was
    // pushed without that flag. The message and the condition were both given 10 and share one
    // s(...) group, while the update given 20 has its own. incProcPriority stands between the two
    // processes, so P0 has priority 0 and P has 1.
    const std::string expected =
        "// constants\nconst int N = 2;\n\n"
        "// type definitions\ntypedef int[0,N - 1] id_t;\n\n"
        "// variables\nint x;\nclock c;\nchan go;\nint a[N] = {1, 2};\n\n"
        "// functions\nvoid reset()\n{\n\tx = 0;\n}\n\n"
        "process P(const id_t i) {\n"
        "// constants\n\n\n// variables\nclock y;\n\n"
        "LOCATION (idle, y <= 5)\nLOCATION (busy, ) urgent\ninit idle\n"
        "EDGE (LOCATION (idle, y <= 5) LOCATION (busy, ))\n\ty >= 1, go!, x = i, 1 select "
        "const id_t j\n"
        "EDGE (LOCATION (busy, ) LOCATION (idle, y <= 5))\n\t1, go?, reset(), 1\n"
        "}\n"
        "scenario S() {\n\n\n\n"
        "line 0 P(0)\nline 1 P(1)\n"
        "s(m:go! c: HOT x > 0)\ns(u:x = 1)\n"
        "}\n"
        "system P0(0) priority 0\n"
        "system P() priority 1\n"
        "chan priority go < default\n"
        "query A[] not deadlock // safety @\n";
    EXPECT_EQ(modelText(doc), expected);
}

} // namespace
} // namespace sysbuildertest
