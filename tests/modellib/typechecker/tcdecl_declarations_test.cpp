// Checks of declared types, global and template variables and their
// initialisers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modellib/typechecker.h"
#include "tcdecl_harness.h"

namespace tcdecl {
namespace {

using Lines = std::vector<std::string>;

// Checks declarations on two levels and compares complete lists of messages. Model texts go
// through load(), which runs builder and checker together and returns one line per message with
// the source text it covers. Declarations that the builder refuses are run through
// checkDespiteBuilder(), which keeps the messages of both sides apart. Types that no text can
// yield are built by hand in the DeclaredType fixture and passed to checkType(), where the start
// offset of a span tells which part of the type was blamed.
struct DeclarationCase {
    const char* name;
    const char* globals;
    // One entry for each message, in the order reported: `E`, the message, then the covered text
    // in backquotes. An empty list means the declarations are accepted.
    Lines expected;
};

class Declarations : public testing::TestWithParam<DeclarationCase> {};

TEST_P(Declarations, ReportExactly)
{
    const DeclarationCase& c = GetParam();
    // Compares the whole list, so an extra message fails the case just as a missing one does.
    EXPECT_EQ(load(declarations(c.globals)), c.expected) << c.globals;
}

// A positional element goes to the field after the one filled last: in `{ b: 1, 2, a: 3 }` the 2
// goes to c, so all three fields are set. With `{ a: 1, a: 2 }` the second value is refused and b
// stays empty, hence two errors. A double bound gives one error if constant and a second if
// variable. Ranges are not compared with values here: 7 is accepted for `int[0,3]`. A call to f()
// is refused because f writes i, even though it returns a constant.
INSTANTIATE_TEST_SUITE_P(
    TypeChecker, Declarations,
    testing::Values(
        // Range bounds must be integers known when the model is compiled.
        DeclarationCase{"bound_reads_variable",
                        "int n;\nint[0,n] x;",
                        {"E $Must_be_computable_at_compile_time `n`"}},
        DeclarationCase{"bound_reads_constant", "const int n = 3;\nint[0,n] x;", {}},
        DeclarationCase{
            "bound_is_double", "const double d = 1.5;\nint[0,d] x;", {"E $Integer_expected `d`"}},
        DeclarationCase{"bound_is_double_variable",
                        "double d;\nint[0,d] x;",
                        {"E $Integer_expected `d`", "E $Must_be_computable_at_compile_time `d`"}},
        // Prefixes where they do not belong.
        DeclarationCase{"urgent_int",
                        "urgent int u;",
                        {"E $Prefix_urgent_only_allowed_for_locations_and_channels `urgent int`"}},
        DeclarationCase{"broadcast_int",
                        "broadcast int b;",
                        {"E $Prefix_broadcast_only_allowed_for_channels `broadcast int`"}},
        DeclarationCase{"channels_and_hybrid_clocks",
                        "urgent chan u; broadcast chan b; urgent broadcast chan ub[2];\n"
                        "hybrid clock h[2]; hybrid clock g; meta int m; meta bool mb[3];",
                        {}},
        // Initialisers: shape, computability, side effects.
        DeclarationCase{"array_element_with_field_name",
                        "int a[2] = { x: 1, 2 };",
                        {"E $Field_name_not_allowed_in_array_initialiser `1`"}},
        DeclarationCase{"nested_array_lists", "int a[2][2] = { {1, 2}, {3, 4} };", {}},
        DeclarationCase{"field_named_twice",
                        "struct { int a; int b; } s = { a: 1, a: 2 };",
                        {"E $Multiple_initialisers_for_field `2`",
                         "E $Incomplete_initialiser `{ a: 1, a: 2 }`"}},
        DeclarationCase{"element_more_than_fields",
                        "struct { int a; int b; } s = { 1, 2, 3 };",
                        {"E $Too_many_elements_in_initialiser `3`"}},
        DeclarationCase{"unknown_field",
                        "struct { int a; int b; } s = { c: 1, 2 };",
                        {"E $Unknown_field `1`", "E $Incomplete_initialiser `{ c: 1, 2 }`"}},
        DeclarationCase{"field_left_out",
                        "struct { int a; int b; } s = { b: 1 };",
                        {"E $Incomplete_initialiser `{ b: 1 }`"}},
        DeclarationCase{"named_fields_in_any_order",
                        "struct { int a; int b; int c; } s = { b: 1, 2, a: 3 };",
                        {}},
        DeclarationCase{
            "struct_from_integer", "struct { int a; } s = 5;", {"E $Incomplete_initialiser `5`"}},
        DeclarationCase{"array_from_integer", "int a[2] = 5;", {"E $Invalid_initialiser `5`"}},
        DeclarationCase{"list_for_integer", "int x = { 1 };", {"E $Invalid_initialiser `{ 1 }`"}},
        DeclarationCase{"initialiser_reads_variable",
                        "int i;\nint j = i;",
                        {"E $Must_be_computable_at_compile_time `i`"}},
        DeclarationCase{"initialiser_calls_writing_function",
                        "const int k = 2;\nint i;\n"
                        "int f() { i = 1; return k; }\nint j = f();",
                        {"E $Must_be_computable_at_compile_time `f()`"}},
        // A double takes an integer initialiser; a clock only a double.
        DeclarationCase{"double_from_integer", "double d = 1; const double e = 2 + 3;", {}},
        DeclarationCase{"clock_from_double", "clock c = 1.5;", {}},
        DeclarationCase{"clock_from_integer", "clock c = 1;", {"E $Invalid_initialiser `1`"}},
        DeclarationCase{"bool_from_integer", "bool b = 3; int[0,3] r = 7;", {}}),
    [](const testing::TestParamInfo<DeclarationCase>& info) { return info.param.name; });

TEST(TypeCheckerDeclarations, TemplateConstantParameterBoundsAnArray)
{
    // N appears twice, as the bound of a range and as an array size. Being a constant parameter,
    // it is allowed in both, although its value 3 is only given in the system line.
    Model model = declarations("", "int[0,N] y;\nint a[N];");
    model.templates[0].parameters = "const int N";
    model.system = "Q = P(3);\nsystem Q;";
    EXPECT_EQ(load(model), Lines{});

    // Without `const` the same declarations fail once for each use, the range bound first and then
    // the array size.
    model.templates[0].parameters = "int N";
    // The array's index range [0, N - 1] stands where its size is written.
    EXPECT_EQ(load(model), (Lines{"E $Must_be_computable_at_compile_time `N`",
                                  "E $Must_be_computable_at_compile_time `[N]`"}));
}

TEST(TypeCheckerDeclarations, DynamicInitialiserRefused)
{
    Model model = declarations("dynamic D();\nint j = spawn D();");
    // The global `dynamic D()` only announces the template; its body is added here as a second
    // template next to P.
    Template dynamicTemplate;
    dynamicTemplate.name = "D";
    model.templates.push_back(dynamicTemplate);
    model.system = "system P;";
    // The error covers the whole `spawn D()` and is the only one: no complaint follows about the
    // integer it was to initialise.
    EXPECT_EQ(load(model),
              Lines{"E Dynamic constructions cannot be used as initialisers `spawn D()`"});
}

// The builders already refuse these declarations, so a loaded model never
// reaches the checker with them; the checker's own rule still holds when it
// is run over the document.
TEST(TypeCheckerDeclarations, StructFieldsWhenRunDespiteBuilderErrors)
{
    // Both sides object, each in its own place: the builder names the field `d`, the checker
    // points at the type `double`.
    ForcedCheck doubleField = checkDespiteBuilder(declarations("struct { double d; } s;"));
    EXPECT_EQ(doubleField.builder, Lines{"E $Invalid_type_in_structure `d`"});
    EXPECT_EQ(doubleField.checker,
              Lines{"E $This_type_cannot_be_declared_inside_a_struct `double`"});

    // A clock field gets the message about const and meta, since fields are checked under the same
    // rule as constants.
    ForcedCheck clockField = checkDespiteBuilder(declarations("struct { int a; clock c; } s;"));
    EXPECT_EQ(clockField.checker, Lines{"E $This_type_cannot_be_declared_const_or_meta `clock`"});

    // An array, a nested struct, a bool and a bounded integer are all allowed as fields, so the
    // checker adds nothing, at either level.
    ForcedCheck nested = checkDespiteBuilder(
        declarations("struct { int a[2]; struct { bool b; int[0,3] r; } inner; } s;"));
    EXPECT_EQ(nested.checker, Lines{});
}

TEST(TypeCheckerDeclarations, ConvertedInitialisersStandInFieldOrder)
{
    // Passed to load() so that the converted initialisers can be read from the document after the
    // check.
    TimedAutomataSystem doc;
    EXPECT_EQ(load(declarations("struct { int a; int b; int c; } s = { c: 1, a: 2, 3 };\n"
                                "int v[2] = { 4, 5 };\ndouble d = 1;"),
                   doc),
              Lines{});
    const declarations_t& globals = doc.getGlobals();
    std::vector<std::string> texts;
    for (const vardecl_t& v : globals.variables) texts.push_back(v.initialiser.toString());
    // ASSERT, because the lines below index into the list. Entry 0 belongs to the built-in clock
    // and is not compared.
    ASSERT_EQ(texts.size(), 4u); // the built-in clock comes first
    // Written as `{ c: 1, a: 2, 3 }`: c gets 1, a gets 2, and the 3 without a name follows a into
    // b. In field order a, b, c this reads 2, 3, 1.
    EXPECT_EQ(texts[1], "2, 3, 1");
    EXPECT_EQ(texts[2], "4, 5");
    // The integer is accepted for the double and keeps its form; it is not rewritten as 1.0.
    EXPECT_EQ(texts[3], "1");

    // Steps over the built-in clock to s. After the reordering the node must still be a list and
    // carry the struct type, not just hold the values in the right order.
    auto it = std::next(globals.variables.begin());
    EXPECT_EQ(it->initialiser.getKind(), nodekind_t::LIST);
    EXPECT_TRUE(it->initialiser.getType().is(nodekind_t::RECORD));
}

// Types the builders cannot produce from model text, checked one by one.
class DeclaredType : public testing::Test {
protected:
    // A span one character long, so its start alone identifies a node. Tests give each part of a
    // type its own number and find it again after the `@`.
    static srcspan_t at(int32_t start) { return srcspan_t(start, start + 1); }
    static expression_t constant(int32_t value)
    {
        return expression_t::createConstant(value, at(90));
    }

    // Checks one type by itself, with both flags of checkType() off, and returns each message with
    // the offset it was placed at.
    Lines check(const type_t& type)
    {
        // A test calls check() many times on the same document, so earlier errors must go first or
        // they would show up in the next result.
        doc.clearErrors();
        TypeChecker checker(doc);
        checker.checkType(type, false, false);
        Lines lines;
        for (const diagnostic_t& d : doc.getErrors()) {
            lines.push_back(d.message + "@" + std::to_string(d.span.start));
        }
        return lines;
    }

    TimedAutomataSystem doc;
};

TEST_F(DeclaredType, PrefixesAndKinds)
{
    const type_t clock = type_t::createLeaf(nodekind_t::CLOCK, at(1));
    const type_t integer = type_t::createLeaf(nodekind_t::INT, at(2));
    const type_t channel = type_t::createLeaf(nodekind_t::CHANNEL, at(3));
    const type_t location = type_t::createLeaf(nodekind_t::LOCATION, at(4));
    const type_t real = type_t::createLeaf(nodekind_t::DOUBLE, at(5));

    // Two messages at two places: the prefix at 10 is refused for clocks, then the clock at 1 is
    // refused as a constant. The check does not stop at the prefix.
    EXPECT_EQ(check(type_t::createPrefix(clock, nodekind_t::CONSTANT, at(10))),
              (Lines{"$Prefix_const_not_allowed_for_clocks@10",
                     "$This_type_cannot_be_declared_const_or_meta@1"}));
    EXPECT_EQ(check(type_t::createPrefix(clock, nodekind_t::META, at(11))),
              (Lines{"$Prefix_meta_not_allowed_for_clocks@11",
                     "$This_type_cannot_be_declared_const_or_meta@1"}));
    EXPECT_EQ(check(type_t::createPrefix(channel, nodekind_t::COMMITTED, at(12))),
              Lines{"$Prefix_committed_only_allowed_for_locations@12"});
    EXPECT_EQ(check(type_t::createPrefix(location, nodekind_t::COMMITTED, at(12))), Lines{});
    EXPECT_EQ(check(type_t::createPrefix(location, nodekind_t::URGENT, at(12))), Lines{});
    EXPECT_EQ(check(type_t::createPrefix(integer, nodekind_t::HYBRID, at(13))),
              Lines{"$Prefix_hybrid_only_allowed_for_clocks@13"});
    // A reference to a location is refused at the prefix, 14, while one to a double is allowed.
    EXPECT_EQ(check(type_t::createPrefix(location, nodekind_t::REF, at(14))),
              Lines{"$Reference_to_this_type_not_allowed@14"});
    EXPECT_EQ(check(type_t::createPrefix(real, nodekind_t::REF, at(14))), Lines{});
    // A channel has no message of its own for `meta`, unlike a clock, so the single error stands
    // at the channel, 3, and not at the prefix, 15.
    EXPECT_EQ(check(type_t::createPrefix(channel, nodekind_t::META, at(15))),
              Lines{"$This_type_cannot_be_declared_const_or_meta@3"});
    EXPECT_EQ(check(type_t::createPrefix(real, nodekind_t::CONSTANT, at(15))), Lines{});
}

TEST_F(DeclaredType, ArraysAndRanges)
{
    const type_t integer = type_t::createLeaf(nodekind_t::INT, at(2));
    const type_t real = type_t::createLeaf(nodekind_t::DOUBLE, at(5));
    const type_t clock = type_t::createLeaf(nodekind_t::CLOCK, at(1));
    // The index type 0 to 3. An array size has to be such a range; the plain integer tried first
    // below has no bounds and is refused at the array, 21.
    const type_t size = type_t::createRange(integer, constant(0), constant(3), at(20));

    EXPECT_EQ(check(type_t::createArray(integer, integer, at(21))),
              Lines{"$Invalid_array_size@21"});
    EXPECT_EQ(check(type_t::createArray(integer, size, at(21))), Lines{});
    EXPECT_EQ(check(type_t::createRange(real, constant(0), constant(3), at(22))),
              Lines{"$Range_over_this_type_not_allowed@22"});
    // The prefix is judged by the element type: `hybrid` on an array of clocks is as valid as on a
    // single clock.
    EXPECT_EQ(check(type_t::createPrefix(type_t::createArray(clock, size, at(23)),
                                         nodekind_t::HYBRID, at(24))),
              Lines{});
    // A struct's fields are checked like constants, and inside the struct.
    const type_t record =
        type_t::createRecord({type_t::createArray(real, size, at(25)), clock}, {"d", "c"}, at(26));
    // The check goes through the array to its element, so the double is blamed at 5 and not at the
    // array's 25. It then carries on to the second field and reports the clock at 1.
    EXPECT_EQ(check(record), (Lines{"$This_type_cannot_be_declared_inside_a_struct@5",
                                    "$This_type_cannot_be_declared_const_or_meta@1"}));
}

TEST_F(DeclaredType, BuilderMadeWrappersReportAtTheWrittenType)
{
    // The reference mark of a parameter has no position of its own.
    const type_t location = type_t::createLeaf(nodekind_t::LOCATION, at(4));
    // In PrefixesAndKinds the same error stood at the prefix, 14. With an empty span on the
    // wrapper, the report falls back to the type inside it, at 4, so that the message still points
    // to written text.
    EXPECT_EQ(check(type_t::createPrefix(location, nodekind_t::REF, srcspan_t())),
              Lines{"$Reference_to_this_type_not_allowed@4"});
}

} // namespace
} // namespace tcdecl
