// The type relations (equivalence, assignment, parameters, lvalues, value
// and return types) over the types of declarations read by the parser.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modellib/typerelations.h"
#include "tcexpr_fixture.h"

namespace {

using namespace VORN;
using tcexpr::LoadedModel;

const char* const RELATION_DECLARATIONS = R"(
const int N = 5;
typedef scalar[3] S;
typedef scalar[3] T;
int[0,5] r1; int[0,5] r2; int[0,N] rn; int i; const int ci = 1;
bool b; bool b2; double d; clock x, y;
chan c; chan c2; urgent chan uc; broadcast chan bc; broadcast chan bc2;
urgent broadcast chan ubc;
struct { int a; bool f; } s1; struct { int a; bool f; } s2;
struct { int a; int f; } s3; struct { int g; bool f; } s4;
int a5[5]; int b5[5]; int a6[6]; bool c5[5]; int aN[N];
S sa; S sb; T ta; int byS[S]; int byS2[S]; int byT[T];
void f(int &r, const int &cr, chan &pc, urgent chan &puc, broadcast chan &pbc, int v,
       double dv) { }
)";

class TypeRelationsTest : public ::testing::Test {
protected:
    LoadedModel model{RELATION_DECLARATIONS};

    type_t t(const std::string& name) { return model.type(name); }

    // Parameter i (from 0) of f.
    type_t parameter(uint32_t i) { return model.type("f").get(i + 1); }
};

struct PairCase {
    const char* first;
    const char* second;
    bool expected;
};

TEST_F(TypeRelationsTest, Equivalence)
{
    const std::vector<PairCase> cases = {
        // Bounds are compared as expressions: [0,5] and [0,N] differ even
        // though N is 5; a type without bounds matches any int.
        {"r1", "r2", true},
        {"r1", "rn", false},
        {"ci", "r1", true},
        {"i", "r1", false},
        {"i", "ci", true},
        {"b", "b2", true},
        {"b", "i", false},
        {"x", "y", true},
        {"d", "d", true},
        {"d", "i", false},
        {"i", "d", false},
        {"x", "d", false},
        // Channels: urgency first, then broadcast.
        {"c", "c2", true},
        {"uc", "ubc", true},
        {"ubc", "uc", true},
        {"c", "bc", false},
        {"bc", "bc2", true},
        {"c", "uc", false},
        {"bc", "ubc", false},
        // Structs field by field, labels included.
        {"s1", "s2", true},
        {"s1", "s3", false},
        {"s1", "s4", false},
        // Arrays: equal index bounds and equivalent elements.
        {"a5", "b5", true},
        {"a5", "a6", false},
        {"a5", "c5", false},
        {"a5", "aN", false},
        // Scalar sets only through the same name.
        {"sa", "sb", true},
        {"sa", "ta", false},
        {"byS", "byS2", true},
        {"byS", "byT", false},
        {"byS", "a5", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typing::areEquivalent(t(c.first), t(c.second)), c.expected)
            << c.first << " ~ " << c.second;
    }
    // Structs without fields, which the grammar cannot declare.
    const type_t empty1 = type_t::createRecord({}, {});
    const type_t empty2 = type_t::createRecord({}, {});
    EXPECT_TRUE(typing::areEquivalent(empty1, empty2));
    EXPECT_FALSE(typing::areEquivalent(empty1, t("s1")));
    EXPECT_TRUE(typing::isValueType(empty1));
    EXPECT_TRUE(typing::isValidReturnType(empty1));
}

TEST_F(TypeRelationsTest, AssignmentCompatibility)
{
    struct Case {
        const char* target;
        const char* value;
        bool initialiser;
        bool expected;
    };
    const std::vector<Case> cases = {
        // Clocks and doubles take any integer, double or clock value.
        {"x", "i", false, true},
        {"x", "d", false, true},
        {"d", "x", false, true},
        {"d", "b", false, true},
        {"x", "y", false, true},
        {"i", "x", false, false},
        {"i", "d", false, false},
        {"b", "r1", false, true},
        {"s1", "s2", false, true},
        {"s1", "s3", false, false},
        {"a5", "a6", false, false},
        {"c", "c2", false, true},
        // Initialisers: a clock takes a double directly, a double also an
        // integer; a clock does not take an integer.
        {"x", "d", true, true},
        {"x", "i", true, false},
        {"d", "i", true, true},
        {"d", "b", true, true},
        {"d", "x", true, false},
        {"i", "b", true, true},
        {"i", "d", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typing::areAssignmentCompatible(t(c.target), t(c.value), c.initialiser),
                  c.expected)
            << c.target << " = " << c.value << (c.initialiser ? " (initialiser)" : "");
    }
}

TEST_F(TypeRelationsTest, InlineIfAndEqualityOperands)
{
    const std::vector<PairCase> inlineIf = {
        {"i", "b", true},   {"r1", "rn", true}, {"s1", "s2", true},
        {"s1", "i", false}, {"d", "i", false},  {"x", "y", true},
    };
    for (const auto& c : inlineIf) {
        EXPECT_EQ(typing::areInlineIfCompatible(t(c.first), t(c.second)), c.expected)
            << c.first << " : " << c.second;
    }
    const std::vector<PairCase> equality = {
        {"x", "y", true},   {"i", "b", true},   {"d", "i", false},
        {"s1", "s2", true}, {"a5", "b5", true}, {"c", "bc", false},
    };
    for (const auto& c : equality) {
        EXPECT_EQ(typing::areEqCompatible(t(c.first), t(c.second)), c.expected)
            << c.first << " == " << c.second;
    }
    const type_t processVariable = type_t::createLeaf(nodekind_t::PROCESSVAR);
    EXPECT_TRUE(
        typing::areEqCompatible(processVariable, type_t::createLeaf(nodekind_t::PROCESSVAR)));
}

TEST_F(TypeRelationsTest, ModifiableLValues)
{
    struct Case {
        const char* text;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"i", true},           {"ci", false},       {"a5[1]", true},
        {"s1.a", true},        {"b ? i : i", true}, {"b ? i : r1", false},
        {"b ? i : ci", false}, {"i = 1", true},     {"i += 2", true},
        {"++i", true},         {"--i", true},       {"i++", false},
        {"i--", false},        {"5", false},        {"i + 1", false},
        {"i, r1", true},       {"r1, 5", false},    {"f(i, ci, c, uc, bc, 1, 1.0)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typing::isModifiableLValue(model.parse(c.text)), c.expected) << c.text;
    }
    EXPECT_FALSE(typing::isModifiableLValue(expression_t()));
}

TEST_F(TypeRelationsTest, ParameterCompatibility)
{
    struct Case {
        uint32_t parameter;
        const char* argument;
        bool expected;
    };
    const std::vector<Case> cases = {
        // A non-constant reference needs a modifiable lvalue of an
        // equivalent type.
        {0, "i", true},
        {0, "ci", false},
        {0, "i + 1", false},
        {0, "r1", false},
        {0, "a5[2]", true},
        // A constant reference takes any value an assignment would, except
        // that a modifiable lvalue is bound to it and must be equivalent.
        {1, "ci", true},
        {1, "5", true},
        {1, "i", true},
        {1, "b", false},
        {1, "d", false},
        // Channels: an urgent parameter takes any channel, a broadcast one
        // any but urgent ones, a plain one only plain ones.
        {2, "c", true},
        {2, "bc", false},
        {2, "uc", false},
        {3, "bc", true},
        {3, "c", true},
        {3, "ubc", true},
        {4, "c", true},
        {4, "bc", true},
        {4, "uc", false},
        // Values by assignment compatibility.
        {5, "d", false},
        {5, "b", true},
        {6, "i", true},
        {6, "x", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typing::isParameterCompatible(parameter(c.parameter), model.parse(c.argument)),
                  c.expected)
            << "parameter " << c.parameter << " <- " << c.argument;
    }
}

TEST_F(TypeRelationsTest, ValueAndReturnTypes)
{
    struct Case {
        const char* name;
        bool value;
        bool returnable;
    };
    const std::vector<Case> cases = {
        {"i", true, true},   {"r1", true, true},  {"b", true, true},    {"d", true, true},
        {"ci", true, false}, {"x", true, false},  {"s1", true, true},   {"a5", true, false},
        {"sa", true, true},  {"c", false, false}, {"uc", false, false}, {"f", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typing::isValueType(t(c.name)), c.value) << c.name;
        EXPECT_EQ(typing::isValidReturnType(t(c.name)), c.returnable) << c.name;
    }
    const type_t cost = type_t::createLeaf(nodekind_t::COST);
    EXPECT_TRUE(typing::isValueType(cost));
    EXPECT_FALSE(typing::isValidReturnType(cost));
    EXPECT_FALSE(typing::isValueType(type_t::createLeaf(nodekind_t::VOID)));
    EXPECT_FALSE(typing::isValueType(type_t()));
}

} // namespace
