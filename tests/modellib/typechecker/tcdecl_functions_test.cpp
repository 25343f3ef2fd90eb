// Checks of functions and statements, and the read and write summaries of
// functions.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tcdecl_harness.h"

namespace tcdecl {
namespace {

using Lines = std::vector<std::string>;

// Runs small model declarations through the loader and compares the whole diagnostic list, text
// and order, with the expected one. The table rows supply only global declarations, which the
// parameterised test wraps in a model with one plain template and loads into a fresh document, so
// no row can affect another. The two separate tests cover what a row cannot express: one keeps the
// loaded document to read the summaries of its functions, the other adds a second template with an
// edge.
struct FunctionCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    // The complete global declaration text. The backquoted parts of the expected lines are cut out
    // of this string, so a change of spelling or spacing here can change them too.
    const char* globals;
    // Errors come first and warnings after them, each group in recorded order, because describe()
    // walks the two lists one after the other. An empty list demands a load without any
    // diagnostic.
    Lines expected;
};

class Functions : public testing::TestWithParam<FunctionCase> {};

TEST_P(Functions, ReportExactly)
{
    const FunctionCase& c = GetParam();
    // An additional diagnostic fails the row just as a missing one does. The declarations are
    // printed on failure, since the lists alone do not show the source.
    EXPECT_EQ(load(declarations(c.globals)), c.expected) << c.globals;
}

// Neighbouring rows often mark the two sides of a rule. A bare `i;` warns while `1;` is accepted
// silently, and an iteration over `int` passes while one over `bool` does not. An ill-typed loop
// condition gives one error, but an ill-typed return value gives two: its own type error and then
// the mismatch with the return type.
INSTANTIATE_TEST_SUITE_P(
    TypeChecker, Functions,
    testing::Values(
        // Return types.
        FunctionCase{"returns_clock",
                     "clock x;\nclock f() { return x; }",
                     {"E $Invalid_return_type `clock`"}},
        FunctionCase{"returns_channel",
                     "chan c;\nchan f() { return c; }",
                     {"E $Invalid_return_type `chan`"}},
        FunctionCase{"returns_constant",
                     "const int f() { return 1; }",
                     {"E $Invalid_return_type `const int`"}},
        FunctionCase{"returns_void_struct_double_scalar",
                     "typedef struct { int a; bool b; } S;\ntypedef scalar[2] T;\n"
                     "void f() { }\nS g() { S s = { 1, true }; return s; }\n"
                     "double h() { return 1; }\nT k(T t) { return t; }",
                     {}},
        // Expression statements.
        FunctionCase{"statement_without_effect",
                     "int i;\nvoid f() { i; }",
                     {"W $Expression_does_not_have_any_effect `i`"}},
        FunctionCase{"comparison_statement",
                     "int i;\nvoid f() { i < 2; }",
                     {"W $Expression_does_not_have_any_effect `i < 2`"}},
        FunctionCase{"constant_one_statement", "void f() { 1; }", {}},
        FunctionCase{"channel_statement",
                     "chan c;\nvoid f() { c; }",
                     {"E $Invalid_assignment_expression `c`"}},
        FunctionCase{"for_step_without_effect",
                     "int i;\nvoid f() { for (i = 0; i < 3; i < 4) { } }",
                     {"W $Expression_does_not_have_any_effect `i < 4`"}},
        FunctionCase{"assert_with_side_effect",
                     "int i;\nvoid f() { assert(i++ > 0); assert(i > 0); }",
                     {"E $Assertion_must_be_side-effect_free `i++ > 0`"}},
        // Conditions are integer conditions.
        FunctionCase{"clock_conditions",
                     "clock x;\nint i;\n"
                     "void f() { while (x < 5) { } if (x > 1) { } do { } while (x == 2); "
                     "for (i = 0; x <= 3; i++) { } }",
                     {"E $Boolean_expected `x < 5`", "E $Boolean_expected `x > 1`",
                      "E $Boolean_expected `x == 2`", "E $Boolean_expected `x <= 3`"}},
        FunctionCase{"ill_typed_condition_reported_once",
                     "chan c;\nvoid f() { while (c + 1) { } }",
                     {"E $Type_error: + cannot take a channel and an integer `c + 1`"}},
        // Iterations.
        FunctionCase{"iteration_over_double",
                     "void f() { for (d : double) { } }",
                     {"E $Scalar_set_or_integer_expected `double`"}},
        FunctionCase{"iteration_over_bool",
                     "void f() { for (b : bool) { } }",
                     {"E $Scalar_set_or_integer_expected `bool`"}},
        FunctionCase{"iterations_over_ranges_and_scalars",
                     "typedef scalar[3] S;\nint a[3];\n"
                     "void f() { for (k : int[0,2]) { a[k] = 1; } for (s : S) { } "
                     "for (j : int) { } }",
                     {}},
        // Local declarations.
        FunctionCase{"local_reads_global", "int i;\nvoid f() { int j = i; j++; }", {}},
        FunctionCase{"local_calls_writing_function",
                     "int i;\nint g() { i++; return i; }\nvoid f() { int j = g(); j++; }",
                     {"E $Initialiser_must_be_side-effect_free `g()`"}},
        FunctionCase{"local_struct_list",
                     "typedef struct { int a; int b; } S;\n"
                     "void f() { S s = { b: 1 }; s.a = 1; }",
                     {"E $Incomplete_initialiser `{ b: 1 }`"}},
        FunctionCase{"local_prefix_error",
                     "void f() { urgent int u = 1; u++; }",
                     {"E $Prefix_urgent_only_allowed_for_locations_and_channels `urgent int`"}},
        // Returns.
        FunctionCase{"return_of_wrong_type",
                     "chan c;\nint f() { return c; }",
                     {"E $Incompatible_argument `c`"}},
        FunctionCase{"return_of_ill_typed_value",
                     "chan c;\nint f() { return c + 1; }",
                     {"E $Type_error: + cannot take a channel and an integer `c + 1`",
                      "E $Incompatible_argument `c + 1`"}},
        FunctionCase{"nested_blocks_switch_and_if",
                     "int i;\nint f(int p) { if (p > 0) { int q = p; return q; } "
                     "else { while (i < 3) i++; } return 0; }",
                     {}}),
    [](const testing::TestParamInfo<FunctionCase>& info) { return info.param.name; });

// Functions are checked in declaration order, so a function's summaries are
// complete before a later declaration calls it.
TEST(TypeCheckerFunctions, ChangeAndDependencySetsLeaveOutLocalsAndParameters)
{
    // The overload that takes a document is needed here, because the summaries are read from it
    // after loading.
    TimedAutomataSystem doc;
    EXPECT_EQ(load(declarations("int i; int j; int k; int a[2];\n"
                                "void f(int p, int &r) { int q = p; i = j + q; r = q; }\n"
                                "int g() { f(1, a[0]); return k; }"),
                   doc),
              Lines{});
    // The set is not ordered by name, so the names are sorted to make the comparison independent
    // of how symbols compare.
    const auto names = [](const std::set<symref_t>& symbols) {
        std::vector<std::string> out;
        for (const symref_t& s : symbols) out.push_back(s.getName());
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::list<funcdecl_t>& functions = doc.getGlobals().functions;
    // Stops the test here if the count is wrong, as front() and back() must not be called on an
    // empty list.
    ASSERT_EQ(functions.size(), 2u);
    const funcdecl_t& f = functions.front();
    const funcdecl_t& g = functions.back();
    // f also writes q and r, but q is a local and r a parameter, which leaves the global i.
    EXPECT_EQ(names(f.changes), (std::vector<std::string>{"i"}));
    // i is expected among the dependencies although f only assigns to it; j comes from the
    // right-hand side.
    EXPECT_EQ(names(f.depends), (std::vector<std::string>{"i", "j"}));
    // g writes through f's reference parameter and reads what f reads (and
    // f itself, which counts as known at compile time).
    EXPECT_EQ(names(g.changes), (std::vector<std::string>{"a", "i"}));
    EXPECT_EQ(names(g.depends), (std::vector<std::string>{"a", "f", "i", "j", "k"}));
}

TEST(TypeCheckerFunctions, DynamicConstructsOnlyOnEdges)
{
    // One spawn in f and two in g, so that three errors show each occurrence being reported, not
    // just the first in a function.
    Model model = declarations("dynamic D();\n"
                               "void f() { spawn D(); }\n"
                               "void g() { spawn D(); spawn D(); }");
    Template dynamicTemplate;
    dynamicTemplate.name = "D";
    dynamicTemplate.locations = {Location{"A"}, Location{"B"}};
    // The sixth field is the update. exit() stands on an edge here and is expected to raise
    // nothing, in contrast to the spawns in the function bodies.
    dynamicTemplate.edges = {Edge{"A", "B", "", "", "", "exit()"}};
    model.templates.push_back(dynamicTemplate);
    // Without this line the default would compose both templates, P and D, although D is declared
    // dynamic.
    model.system = "system P;";
    EXPECT_EQ(load(model), (Lines{"E Dynamic constructs are only allowed on edges! `spawn D()`",
                                  "E Dynamic constructs are only allowed on edges! `spawn D()`",
                                  "E Dynamic constructs are only allowed on edges! `spawn D()`"}));
}

} // namespace
} // namespace tcdecl
