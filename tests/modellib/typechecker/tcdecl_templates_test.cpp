// Checks of locations, edges, instances, processes, scenario parts, IO
// declarations, progress measures, gantt charts and channel priorities; the
// document flags and the synchronisation mode; the example models.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tcdecl_harness.h"

namespace tcdecl {
namespace {

using Lines = std::vector<std::string>;

// The document flags that the checker sets, as a text.
std::string flagsOf(const TimedAutomataSystem& doc)
{
    // Each flag that is set adds one word with a leading space, in a fixed order, and the mode
    // always comes last. A document with no flag set and mode 0 gives " sync=0", one with a
    // stopwatch " stopwatch sync=0". Comparing the whole text also catches a flag that was set
    // unexpectedly.
    std::string text;
    if (doc.usesStrictInvariants()) text += " strict-invariant";
    if (doc.usesStopwatches()) text += " stopwatch";
    if (doc.hasStrictControllableGuards()) text += " strict-controllable";
    if (doc.hasUrgentClockGuards) text += " urgent-clock-guard";
    if (doc.hasGuardedBroadcastReceivers) text += " guarded-broadcast-receiver";
    if (doc.hasGuardedBroadcastInputs) text += " guarded-broadcast-input";
    // Edges alone are expected to leave this at 0, even in the rows that mix both kinds of
    // synchronisation. The tests with IO declarations further down are the ones that expect
    // another value.
    text += " sync=" + std::to_string(static_cast<int32_t>(doc.syncMode));
    return text;
}

// Builds a model with one template, which keeps its default name P. The system text stays empty,
// so the harness writes "system P;". Edges refer to locations and branch points by name, so a row
// that uses other names than A and B has to pass its own lists. The first location is the initial
// one.
Model automaton(const std::string& globals, std::vector<Edge> edges,
                std::vector<Location> locations = {Location{"A"}, Location{"B"}},
                std::vector<std::string> branchpoints = {})
{
    Model model;
    model.declaration = globals;
    Template templ;
    templ.locations = std::move(locations);
    templ.branchpoints = std::move(branchpoints);
    templ.edges = std::move(edges);
    model.templates.push_back(templ);
    return model;
}

// An edge from A to B. An empty argument produces no label at all, and labels are numbered as they
// are written: with only a synchronisation it is label[1], with a guard before it label[2]. The
// edge stays controllable, which matters for the flag about strict guards.
Edge edge(const std::string& guard, const std::string& sync, const std::string& update = "")
{
    Edge e;
    e.source = "A";
    e.target = "B";
    e.guard = guard;
    e.sync = sync;
    e.update = update;
    return e;
}

// A row holds a finished model and not just text, because the cases vary locations, edges and
// branch points as well as declarations.
struct AutomatonCase {
    const char* name;
    Model model;
    Lines expected;
    // Must match flagsOf() to the character, including the leading space and the mode at the end.
    const char* flags;
};

class Automata : public testing::TestWithParam<AutomatonCase> {};

TEST_P(Automata, ReportExactlyAndSetFlags)
{
    const AutomatonCase& c = GetParam();
    TimedAutomataSystem doc;
    // The load has to come before the flags are read, since it is the load that fills and checks
    // the document.
    EXPECT_EQ(load(c.model, doc), c.expected);
    // flagsOf() returns a std::string, so this compares the characters and not two pointers.
    EXPECT_EQ(flagsOf(doc), c.flags);
}

// Shorthands for the rows with a branch point: branch points are the fourth argument of
// automaton(), so these rows have to spell out the default locations too.
const Location A{"A"};
const Location B{"B"};

// In the location lists the second string is the invariant and the third the exponential rate.
// Some rows pin narrow limits: `x < 5` alone is expected to set the strict invariant flag, but `x
// < 5 && y < 3` and `5 > x` are not. For guards both spellings count, `x > 2` and `3 < x`.
// Diagnostics and flags are independent, as the disjunction of clock bounds is refused as a guard
// and still sets the strict guard flag.
INSTANTIATE_TEST_SUITE_P(
    TypeChecker, Automata,
    testing::Values(
        // Locations.
        AutomatonCase{"invariant_of_clock_assignment",
                      automaton("clock x;", {}, {{"A", "x = 2"}}),
                      {"E $Expression_of_type (clock) $cannot_be_used_as_an_invariant `x = 2`"},
                      " sync=0"},
        AutomatonCase{"invariant_with_side_effect",
                      automaton("clock x; int i;", {}, {{"A", "x <= i++"}, {"B", "i = 2"}}),
                      {"E $Invariant_must_be_side-effect_free `x <= i++`",
                       "E $Invariant_must_be_side-effect_free `i = 2`"},
                      " sync=0"},
        AutomatonCase{"invariant_guard_only",
                      automaton("clock x;", {}, {{"A", "x == 2"}}),
                      {"E $Expression_of_type (guard) $cannot_be_used_as_an_invariant `x == 2`"},
                      " sync=0"},
        AutomatonCase{"strict_invariant",
                      automaton("clock x;", {}, {{"A", "x < 5"}}),
                      {},
                      " strict-invariant sync=0"},
        AutomatonCase{"strict_bound_inside_one_part",
                      automaton("clock x; clock y;", {}, {{"A", "x < 5 && y < 3"}, {"B", "5 > x"}}),
                      {},
                      " sync=0"},
        AutomatonCase{"stopwatch",
                      automaton("clock x;", {}, {{"A", "x <= 5 && x' == 0"}}),
                      {},
                      " stopwatch sync=0"},
        AutomatonCase{
            "exponential_rates",
            automaton("clock x; double d; int i;", {},
                      {{"A", "", "1:2"}, {"B", "", "d"}, {"C", "", "i + 1"}, {"D", "", "x"}}),
            {"E $Number_expected `x`"},
            " sync=0"},
        // Guards.
        AutomatonCase{"guard_with_side_effect",
                      automaton("int i;", {edge("i++ == 1", "")}),
                      {"E $Guard_must_be_side-effect_free `i++ == 1`"},
                      " sync=0"},
        AutomatonCase{"guard_assigns_clock",
                      automaton("clock x;", {edge("x = 5", "")}),
                      {"E $Expression_of_type (clock) $cannot_be_used_as_a_guard `x = 5`"},
                      " sync=0"},
        AutomatonCase{"guard_is_disjunction_of_clocks",
                      automaton("clock x;", {edge("x < 1 || x > 2", "")}),
                      {"E $Expression_of_type (constraint) $cannot_be_used_as_a_guard "
                       "`x < 1 || x > 2`"},
                      " strict-controllable sync=0"},
        AutomatonCase{"strict_lower_bound_on_controllable_edge",
                      automaton("clock x;", {edge("x > 2", ""), edge("3 < x", "")}),
                      {},
                      " strict-controllable sync=0"},
        AutomatonCase{"strict_lower_bound_on_uncontrollable_edge",
                      [] {
                          // The guard is the same as in the row above, so the missing flag can
                          // only come from the edge being uncontrollable. edge() has no argument
                          // for that, hence the function called in place.
                          Model m = automaton("clock x;", {edge("x > 2", "")});
                          m.templates[0].edges[0].controllable = false;
                          return m;
                      }(),
                      {},
                      " sync=0"},
        // Synchronisations.
        AutomatonCase{"urgent_channel_with_clock_guard",
                      automaton("clock x; urgent chan u;", {edge("x >= 2", "u!")}),
                      {"W $Clock_guards_are_not_allowed_on_urgent_edges `u!`"},
                      " urgent-clock-guard sync=0"},
        AutomatonCase{"urgent_channel_with_strict_bound",
                      automaton("clock x; urgent chan u;", {edge("x < 2", "u?")}),
                      {"W $Clock_guards_are_not_allowed_on_urgent_edges `u?`",
                       "W $Strict_bounds_on_urgent_edges_may_not_make_sense `x < 2`"},
                      " urgent-clock-guard sync=0"},
        AutomatonCase{"urgent_channel_with_integer_guard",
                      automaton("int i; urgent chan u;", {edge("i > 2", "u!")}),
                      {},
                      " sync=0"},
        AutomatonCase{"broadcast_receiver_into_branchpoint",
                      automaton("broadcast chan b;",
                                {Edge{"A", "bp", "", "", "b?"}, Edge{"bp", "B"}}, {A, B}, {"bp"}),
                      {"W SMC requires input edges to be deterministic `b?`"},
                      " sync=0"},
        AutomatonCase{"broadcast_receiver_into_location",
                      automaton("broadcast chan b;", {edge("", "b?")}),
                      {},
                      " sync=0"},
        AutomatonCase{"guarded_broadcast_receiver",
                      automaton("clock x; broadcast chan b;", {edge("x >= 1", "b?")}),
                      {},
                      " guarded-broadcast-receiver guarded-broadcast-input sync=0"},
        AutomatonCase{"guarded_broadcast_sender",
                      automaton("clock x; broadcast chan b;", {edge("x >= 1", "b!")}),
                      {},
                      " sync=0"},
        AutomatonCase{"urgent_broadcast_receiver",
                      automaton("clock x; urgent broadcast chan b;", {edge("x >= 1", "b?")}),
                      {"W $Clock_guards_are_not_allowed_on_urgent_edges `b?`"},
                      " urgent-clock-guard guarded-broadcast-input sync=0"},
        AutomatonCase{"synchronisation_on_integer",
                      automaton("int i;", {edge("", "i!")}),
                      {"E $Channel_expected `i`"},
                      " sync=0"},
        AutomatonCase{"synchronisation_with_side_effect",
                      automaton("chan c[2]; int i;", {edge("", "c[i++]!")}),
                      {"E $Synchronisation_must_be_side-effect_free `c[i++]!`"},
                      " sync=0"},
        AutomatonCase{"csp_then_io",
                      automaton("chan c;", {edge("", "c"), edge("", "c?"), edge("", "c!")}),
                      {"E $Assumed_CSP_but_found_IO_synchronization `c?`",
                       "E $Assumed_CSP_but_found_IO_synchronization `c!`"},
                      " sync=0"},
        AutomatonCase{"io_then_csp",
                      automaton("chan c;", {edge("", "c!"), edge("", "c?"), edge("", "c")}),
                      {"E $Assumed_IO_but_found_CSP_synchronization `c`"},
                      " sync=0"},
        // Updates and probabilities.
        AutomatonCase{"update_without_effect",
                      automaton("int i;", {edge("", "", "i"), edge("", "", "i = 1, i"),
                                           edge("", "", "i, i = 1")}),
                      // The comma's own rule warns at its left operand.
                      {"W $Expression_does_not_have_any_effect `i`",
                       "W $Expression_does_not_have_any_effect `i`",
                       "W $Expression_does_not_have_any_effect `i`"},
                      " sync=0"},
        AutomatonCase{"update_of_channel",
                      automaton("chan c;", {edge("", "", "c")}),
                      {"E $Invalid_assignment_expression `c`"},
                      " sync=0"},
        AutomatonCase{"probabilities",
                      automaton("int i; double w;",
                                {Edge{"A", "bp"}, Edge{"bp", "B", "", "", "", "", "i + 1"},
                                 Edge{"bp", "B", "", "", "", "", "w"},
                                 Edge{"bp", "A", "", "", "", "", "i++"}},
                                {A, B}, {"bp"}),
                      {"E $Expression_of_type (double) $cannot_be_used_as_a_probability `w`",
                       "E $Probability_must_be_side-effect_free `i++`"},
                      " sync=0"},
        AutomatonCase{
            "select_binding",
            automaton("int a[3];", {Edge{"A", "B", "k : int[0,2]", "a[k] > 0", "", "a[k] = 0"}}),
            {},
            " sync=0"},
        // An ill-typed label is reported once; the other labels still count.
        AutomatonCase{"ill_typed_guard",
                      automaton("chan c; urgent chan u;", {edge("c + 1", "u!", "c")}),
                      {"E $Type_error: + cannot take a channel and an integer `c + 1`",
                       "E $Invalid_assignment_expression `c`"},
                      " sync=0"}),
    [](const testing::TestParamInfo<AutomatonCase>& info) { return info.param.name; });

// The acceptance example: the first synchronising edge decides, and an IO
// declaration after it finds the two kinds mixed.
TEST(TypeCheckerTemplates, SynchronisationModeAndIODeclarations)
{
    // The first edge uses the bare channel and so fixes CSP. The second edge with `c?` then
    // contradicts it.
    Model model = automaton("chan c; chan d;", {edge("", "c"), edge("", "c?")});
    // A system text given by hand replaces the default completely, so it has to repeat the system
    // line before the IO declaration.
    model.system = "system P;\nIO P { d? }";
    TimedAutomataSystem doc;
    // The two errors cover different extents: on the edge the whole `c?`, in the IO declaration
    // just the channel `d` without its question mark.
    EXPECT_EQ(load(model, doc), (Lines{"E $Assumed_CSP_but_found_IO_synchronization `c?`",
                                       "E $CSP_and_IO_synchronisations_cannot_be_mixed `d`"}));
    // The conflicts that follow are reported but do not switch the mode.
    EXPECT_EQ(doc.syncMode, SyncMode::CSP);

    struct IOCase {
        const char* system;
        Lines expected;
        // 1 is expected when the first entry has `?` or `!`, 2 when it is a bare channel. The
        // first entry decides even if it is refused itself, as in `c[i]?`, and a later entry of
        // the other kind leaves the value alone: `c[K]!, c` stays at 1, and `d` followed by
        // `c[1]!` stays at 2.
        int mode;
    };
    const IOCase cases[] = {
        {"system P;\nIO P { c[0]?, d! }", {}, 1},
        {"system P;\nIO P { d }", {}, 2},
        {"system P;\nIO P { c[i]? }", {"E $Must_be_computable_at_compile_time `i`"}, 1},
        {"system P;\nIO P { i? }", {"E $Channel_expected `i`"}, 1},
        {"system P;\nIO P { c[K]!, c }", {"E $CSP_and_IO_synchronisations_cannot_be_mixed `c`"}, 1},
        {"system P;\nIO P { d }\nIO P { c[1]! }",
         {"E $CSP_and_IO_synchronisations_cannot_be_mixed `c[1]`"},
         2},
    };
    // The model has no edges, so the IO declarations alone decide the mode, and each case gets its
    // own document because the mode would otherwise carry over to the next.
    for (const IOCase& c : cases) {
        Model io = automaton("chan c[2]; chan d; int i; const int K = 1;", {});
        io.system = c.system;
        TimedAutomataSystem document;
        EXPECT_EQ(load(io, document), c.expected) << c.system;
        EXPECT_EQ(static_cast<int32_t>(document.syncMode), c.mode) << c.system;
    }
}

// The parameters of an IO declaration must be integers known at compile
// time. The grammar gives no way to write them as expressions, so they are
// put into a read document by hand.
TEST(TypeCheckerTemplates, IODeclarationParameters)
{
    Model model = automaton("const int K = 1; int i; double w; chan d;", {});
    model.system = "system P;\nIO P { d? }";
    TimedAutomataSystem doc;
    {
        // load() cannot be used here, because the parameters have to be inserted between reading
        // and checking. The inner block ends the builder's life before the document is changed by
        // hand.
        SystemBuilder builder(doc);
        // The temporary ModelText lives until the end of this statement, so the character pointer
        // stays valid for the whole read.
        readXmlModelText(ModelText(model).xml.c_str(), &builder, true);
    }
    // Errors are not cleared before the checker runs, so one left by the builder would end up in
    // the list compared below.
    ASSERT_FALSE(doc.hasErrors());
    // Guards the front() call that follows; on an empty list it would be undefined.
    ASSERT_EQ(doc.getGlobals().ioDeclarations.size(), 1u);
    const scope_t globals = doc.getGlobals().declarationScope;
    // Looks the name up among the globals and gives the identifier a made-up span of width one.
    // The position does not point at real text; it only tells the parameters apart in the errors.
    const auto id = [&](const char* name, int32_t at) {
        return expression_t::createIdentifier(globals.resolve(name), srcspan_t(at, at + 1));
    };
    // One parameter for each outcome: a constant, an integer variable, a double, and an expression
    // with a side effect. Their positions run from 1 to 4.
    doc.getGlobals().ioDeclarations.front().parameters = {
        id("K", 1), id("i", 2), id("w", 3),
        expression_t::createUnary(nodekind_t::POST_INCREMENT, id("i", 4), srcspan_t(4, 5))};

    TypeChecker checker(doc);
    doc.accept(checker);
    Lines got;
    for (const diagnostic_t& d : doc.getErrors()) {
        // The raw start of the span is used instead of the covered text, since these spans do not
        // refer to anything in the model.
        got.push_back(d.message + "@" + std::to_string(d.span.start));
    }
    // Position 1 is absent because the constant K is accepted. The others give one error each: w
    // at 3 is reported for its type alone, although it is a variable as well.
    EXPECT_EQ(got, (Lines{"$Must_be_computable_at_compile_time@2", "$Integer_expected@3",
                          "$Must_be_computable_at_compile_time@4"}));
    // The mode comes from `d?`, which is still evaluated although three of the parameters are
    // refused.
    EXPECT_EQ(doc.syncMode, SyncMode::IO);
}

TEST(TypeCheckerTemplates, InvariantSplitIntoCostRate)
{
    TimedAutomataSystem doc;
    // The model text does not declare cost, so the variable has to be in the document before the
    // load for cost' to be resolved.
    doc.addVariable(doc.getGlobals(), type_t::createLeaf(nodekind_t::COST), "cost", expression_t());
    // A mixes an ordinary bound with one rate, B gives two rates, of which one is too many.
    Model model = automaton("clock x;", {},
                            {{"A", "x <= 5 && cost' == 3"}, {"B", "cost' == 1 && cost' == 2"}});
    // The error covers the whole invariant of B, not just the second rate.
    EXPECT_EQ(load(model, doc),
              Lines{"E $Only_one_cost_rate_is_allowed `cost' == 1 && cost' == 2`"});
    const tmpldecl_t& templ = doc.getTemplates().front();
    // The rate has been taken out of the conjunction and stored separately. What is left is joined
    // onto a leading 1, so "x <= 5 && cost' == 3" becomes "1 && x <= 5" with the rate 3.
    EXPECT_EQ(templ.locations[0].invariant.toString(), "1 && x <= 5");
    EXPECT_EQ(templ.locations[0].costRate.toString(), "3");
    // After the error the later of the two rates is the one kept, 2 and not 1.
    EXPECT_EQ(templ.locations[1].costRate.toString(), "2");
    // A rate on cost does not count as a stopwatch, unlike `x' == 0` on a clock in the table
    // above.
    EXPECT_EQ(flagsOf(doc), " sync=0");
}

// Describes how a template is instantiated: its formal parameters and the system text that binds
// them or leaves them free.
struct InstanceCase {
    const char* name;
    const char* parameters;
    // With "Q = P(...)" the arguments are checked against the parameters; with plain "system P;"
    // the parameters stay free and the rules for process parameters apply.
    const char* system;
    Lines expected;
};

class Instances : public testing::TestWithParam<InstanceCase> {};

TEST_P(Instances, ReportExactly)
{
    const InstanceCase& c = GetParam();
    // Shared by all rows, so that an argument can be a variable, an array element, a constant or a
    // channel of either kind, and a parameter can have a scalar type.
    Model model = declarations("int v; int arr[3]; const int K = 2; chan c; broadcast chan b;\n"
                               "typedef scalar[3] S;");
    // declarations() has already created the single template P, so index 0 exists.
    model.templates[0].parameters = c.parameters;
    model.system = c.system;
    EXPECT_EQ(load(model), c.expected);
}

// A value parameter and a constant reference need an argument known at compile time: `K + 1`
// passes, `v` does not. A plain reference needs something assignable whose place is fixed, so
// `arr[K]` passes and `arr[v]` and `K` do not. A partial instance may hand on its own parameter by
// value if that is const. A free parameter may be an integer or a scalar, but not a double, a bool
// or any reference, even one to an int.
INSTANTIATE_TEST_SUITE_P(
    TypeChecker, Instances,
    testing::Values(
        InstanceCase{"value_parameter_given_variable",
                     "int a",
                     "Q = P(v);\nsystem Q;",
                     {"E $Incompatible_argument `v`"}},
        InstanceCase{"value_parameter_given_constant", "int a", "Q = P(K + 1);\nsystem Q;", {}},
        InstanceCase{"reference_given_variable", "int &a", "Q = P(v);\nsystem Q;", {}},
        InstanceCase{
            "reference_given_element_by_constant", "int &a", "Q = P(arr[K]);\nsystem Q;", {}},
        InstanceCase{"reference_given_element_by_variable",
                     "int &a",
                     "Q = P(arr[v]);\nsystem Q;",
                     {"E $Incompatible_argument `arr[v]`"}},
        InstanceCase{"reference_given_constant",
                     "int &a",
                     "Q = P(K);\nsystem Q;",
                     {"E $Incompatible_argument `K`"}},
        InstanceCase{"argument_with_side_effect",
                     "int &a",
                     "Q = P(v++);\nsystem Q;",
                     {"E $Argument_must_be_side-effect_free `v++`"}},
        InstanceCase{"constant_reference_given_variable",
                     "const int &a",
                     "Q = P(v);\nsystem Q;",
                     {"E $Incompatible_argument `v`"}},
        InstanceCase{
            "constant_reference_given_expression", "const int &a", "Q = P(K + 1);\nsystem Q;", {}},
        InstanceCase{"channel_reference_given_broadcast",
                     "chan &d",
                     "Q = P(b);\nsystem Q;",
                     {"E $Incompatible_argument `b`"}},
        InstanceCase{
            "broadcast_reference_given_broadcast", "broadcast chan &d", "Q = P(b);\nsystem Q;", {}},
        InstanceCase{"partial_instance_passes_constant_parameter",
                     "int a, const int k",
                     "Q(const int[0,2] a) = P(a, K);\nsystem Q;",
                     {}},
        InstanceCase{"partial_instance_passes_variable_parameter",
                     "int a, const int k",
                     "Q(int[0,2] a) = P(a, K);\nsystem Q;",
                     {"E $Incompatible_argument `a`"}},
        // Free parameters of processes.
        InstanceCase{"free_double",
                     "double d",
                     "system P;",
                     {"E $Free_process_parameters_must_be_a_bounded_integer_or_a_scalar "
                      "`double`"}},
        InstanceCase{"free_bool",
                     "bool d",
                     "system P;",
                     {"E $Free_process_parameters_must_be_a_bounded_integer_or_a_scalar "
                      "`bool`"}},
        InstanceCase{"free_reference",
                     "int &r",
                     "system P;",
                     {"E $Free_process_parameters_must_be_a_bounded_integer_or_a_scalar "
                      "`int`"}},
        InstanceCase{"free_ranges_and_scalars",
                     "int i, int[0,3] j, const int[1,2] k, S s",
                     "system P;",
                     {}}),
    [](const testing::TestParamInfo<InstanceCase>& info) { return info.param.name; });

TEST(TypeCheckerTemplates, FreeParameterThatSizesAnArray)
{
    // The second argument is the template's own declaration, the place where its parameter n is
    // visible.
    Model model = declarations("", "int a[n + 1];");
    model.templates[0].parameters = "const int[0,3] n";
    // No argument is given, so n stays free and the size of the array would differ between
    // processes, from 1 to 4 elements.
    model.system = "system P;";
    EXPECT_EQ(load(model),
              Lines{"E $Free_process_parameters_must_not_be_used_directly_or_indirectly_in_an_"
                    "array_declaration_or_select_expression `const int[0,3]`"});

    // Bound by an instantiation, the same parameter is fine.
    model.system = "Q = P(2);\nsystem Q;";
    // Only the system text has changed. With n bound to 2 the array has the fixed size 3.
    EXPECT_EQ(load(model), Lines{});
}

TEST(TypeCheckerTemplates, ScenarioParts)
{
    Model model = declarations("chan c; int i; clock x; chan e[2];");
    Scenario chart;
    // Both instance lines name the same process P; the messages and anchors below refer to the ids
    // l1 and l2.
    chart.lines = {{"l1", "P"}, {"l2", "P"}};
    // Fields are source, target and label. The first message is valid, the second names an
    // integer, and the third has a side effect in its index.
    chart.messages = {{"l1", "l2", "c"}, {"l1", "l2", "i"}, {"l1", "l2", "e[i++]"}};
    // The target stays empty because a condition is anchored to one line. A disjunction with a
    // clock bound is accepted here, although the table above refuses one as a guard; a clock on
    // its own is not a condition.
    chart.conditions = {
        {"l1", "", "i > 0"}, {"l1", "", "i++ > 0"}, {"l1", "", "x < 1 || i > 2"}, {"l1", "", "x"}};
    chart.updates = {{"l1", "", "i = 1"}, {"l2", "", "i"}};
    model.scenarios.push_back(chart);
    // The errors follow the order of messages and then conditions. The warning for the update `i`
    // stands last because warnings are listed after all errors.
    EXPECT_EQ(load(model),
              (Lines{"E $Channel_expected `i`", "E $Message_must_be_side-effect_free `e[i++]`",
                     "E $Condition_must_be_side-effect_free `i++ > 0`",
                     "E $Expression_of_type (clock) $cannot_be_used_as_a_condition `x`",
                     "W $Expression_does_not_have_any_effect `i`"}));
}

TEST(TypeCheckerTemplates, SystemParts)
{
    struct SystemCase {
        const char* declarations;
        const char* system;
        Lines expected;
    };
    // The same expression can be judged differently by its place: `x > 2` is refused as a progress
    // guard but accepted as a gantt condition. Names bound in a gantt entry, such as k, can be
    // used in both its condition and its value. Indices in channel priorities must be known at
    // compile time, so `c[K]` passes and `c[i]` does not.
    const SystemCase cases[] = {
        {"",
         "system P;\nprogress { x > 2 : i; }",
         {"E $Progress_guard_must_evaluate_to_a_boolean `x > 2`"}},
        {"",
         "system P;\nprogress { i > 2 : x; i; }",
         {"E $Progress_measure_must_evaluate_to_a_value `x`"}},
        {"", "system P;\ngantt { G : x -> 1; }", {"E $Boolean_expected `x`"}},
        {"", "system P;\ngantt { G(k : int[0,1]) : i == k -> w; }", {"E $Integer_expected `w`"}},
        {"", "system P;\ngantt { G : x > 2 -> i, for (k : int[0,1]) i == k -> k; }", {}},
        {"chan priority c[i] < d;", "system P;", {"E $Must_be_computable_at_compile_time `i`"}},
        {"chan priority i < d;", "system P;", {"E $Channel_expected `i`"}},
        {"chan priority default < c, d; chan priority c[K] < c[0];", "system P;", {}},
    };
    for (const SystemCase& c : cases) {
        // The case's own declarations are appended, because the priorities refer to channels and
        // constants that have to be declared before them.
        Model model = declarations(std::string("clock x; int i; chan c[2]; chan d; double w;\n"
                                               "const int K = 1;\n") +
                                   c.declarations);
        model.system = c.system;
        // Both texts are printed, since several cases share the same system line and others have
        // no declarations of their own.
        EXPECT_EQ(load(model), c.expected) << c.declarations << c.system;
    }
}

// Every example model of the project loads without an error.
TEST(TypeCheckerTemplates, ExampleModelsCheckWithoutErrors)
{
    // Counts the models found, so that a directory without any cannot pass as a success.
    size_t models = 0;
    // The iteration does not descend into subdirectories, and it throws if the directory does not
    // exist, which fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(KELMIR_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".xml") continue;
        ++models;
        TimedAutomataSystem doc;
        loadXmlModelText(kelmir_test::readFile(entry.path().string()).c_str(), doc, true);
        // Only errors count; an example may load with warnings.
        for (const diagnostic_t& d : doc.getErrors()) {
            // Records a failure without leaving the loop, so one run lists every error of every
            // model. The path and line locate it inside the XML document, as there is no ModelText
            // here to quote from.
            ADD_FAILURE() << entry.path().filename() << ": " << d.message << " at " << d.start.path
                          << ":" << d.start.line;
        }
    }
    EXPECT_GT(models, 0u);
}

TEST(TypeCheckerTemplates, ExampleWithStopwatchAndPriorities)
{
    TimedAutomataSystem doc;
    // The directory macro has to expand to a string literal, because it is joined to the file name
    // at compile time.
    loadXmlModelText(kelmir_test::readFile(KELMIR_TEST_MODELS_DIR "/coffee-machine.xml").c_str(),
                     doc, true);
    EXPECT_FALSE(doc.hasErrors());
    EXPECT_FALSE(doc.hasWarnings());
    // Besides the stopwatch no other flag may be set, and the mode stays 0.
    EXPECT_EQ(flagsOf(doc), " stopwatch sync=0");
}

} // namespace
} // namespace tcdecl
