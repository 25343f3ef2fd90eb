// Types: kind tests through wrappers, accessors, factories, copies and text.

#include <gtest/gtest.h>

#include "doc_fixture.h"
#include "modellib/expression.h"

using namespace VORN;
using K = nodekind_t;

namespace {

using docfix::leaf;
using docfix::num;

// The kind comes first here, the reverse of createPrefix, so nested calls read in the order of the
// wrappers, outermost first.
type_t pre(K k, const type_t& t) { return type_t::createPrefix(t, k); }
type_t range(const type_t& base, int32_t lo, int32_t hi)
{
    return type_t::createRange(base, num(lo), num(hi));
}
// An array of n elements as the builders store it: index range [0, n - 1].
type_t arrayOf(const type_t& element, int32_t n)
{
    // The upper bound stays an unevaluated expression, "5 - 1" for n = 5. DeclarationText relies
    // on this shape to get "int[5]" back.
    return type_t::createArray(
        element, type_t::createRange(leaf(K::INT), num(0),
                                     expression_t::createBinary(K::MINUS, num(n), num(1))));
}

} // namespace

// Each row checks one type against all ten tests at once. The tests from invariant to formula
// widen step by step: an invariant also passes as guard, constraint and formula, a guard as
// constraint and formula, and a constraint as formula. Integral types pass all four.
TEST(CoreType, KindTests)
{
    const type_t intT = leaf(K::INT);
    const type_t constInt = pre(K::CONSTANT, intT);
    // Columns: is(INT) is(CONSTANT) isIntegral isInvariant isGuard isConstraint
    //          isFormula isProbability isConstant isNonConstant
    struct Row {
        // Rows are filled by position, and ten neighbouring bools give no compile error when two
        // are swapped. Keep this order, the column headings and the initializers in step.
        const char* name;
        type_t type;
        bool isInt, isConst, integral, invariant, guard, constraint, formula, probability, constant,
            nonConstant;
    };
    // A struct is constant when all its fields are. With one constant and one plain field it is
    // neither constant nor non-constant.
    const type_t constStruct =
        type_t::createRecord({constInt, pre(K::CONSTANT, leaf(K::BOOL))}, {"a", "b"});
    const type_t mixedStruct = type_t::createRecord({constInt, intT}, {"a", "b"});
    // The only parameter is constant, which shows that a process or instance is not constant
    // merely because its parameters are.
    scope_t params = scope_t::createRoot();
    params.addSymbol("id", constInt);
    // The last two columns are not opposites. A mixed struct, a function, a process and an
    // instance fail both, while an empty struct passes both, having no field that could speak
    // against either. Labels, ref, meta and range are looked through to the int below, but a
    // typedef node is not: it fails is(INT) and isIntegral, and a const prefix on it changes only
    // the constness columns. Arrays take their constness from the element type.
    const Row rows[] = {
        // name                     type                                    INT   CONST integ inv   guard cons  form  prob  const nonc
        {"int", intT, true, false, true, true, true, true, true, true, false, true},
        {"const int", constInt, true, true, true, true, true, true, true, true, true, false},
        {"urgent const int", pre(K::URGENT, constInt), true, true, true, true, true, true, true,
         true, true, false},
        {"int[0,3]", range(intT, 0, 3), true, false, true, true, true, true, true, true, false,
         true},
        {"const int[0,3]", pre(K::CONSTANT, range(intT, 0, 3)), true, true, true, true, true, true,
         true, true, true, false},
        {"ref int", pre(K::REF, intT), true, false, true, true, true, true, true, true, false,
         true},
        {"label naming int", type_t::createLabel(intT, "T"), true, false, true, true, true, true,
         true, true, false, true},
        {"label naming const int", type_t::createLabel(constInt, "T"), true, true, true, true, true,
         true, true, true, true, false},
        {"meta int", pre(K::META, range(intT, -32768, 32767)), true, false, true, true, true, true,
         true, true, false, true},
        {"typedef of int", type_t::createTypeDef("T", intT), false, false, false, false, false,
         false, false, false, false, true},
        {"const typedef of int", pre(K::CONSTANT, type_t::createTypeDef("T", intT)), false, true,
         false, false, false, false, false, false, true, false},
        {"bool", leaf(K::BOOL), false, false, true, true, true, true, true, false, false, true},
        {"clock", leaf(K::CLOCK), false, false, false, false, false, false, false, false, false,
         true},
        {"invariant", leaf(K::INVARIANT), false, false, false, true, true, true, true, false, false,
         true},
        {"guard", leaf(K::GUARD), false, false, false, false, true, true, true, false, false, true},
        {"constraint", leaf(K::CONSTRAINT), false, false, false, false, false, true, true, false,
         false, true},
        {"formula", leaf(K::FORMULA), false, false, false, false, false, false, true, false, false,
         true},
        {"probability", leaf(K::PROBABILITY), false, false, false, false, false, false, false, true,
         false, true},
        {"process variable", leaf(K::PROCESSVAR), false, false, true, true, true, true, true, false,
         false, true},
        {"constraint sum", leaf(K::DYNAMIC_SUM_TYPE), false, false, false, false, false, false,
         false, false, false, true},
        {"array of const int", arrayOf(constInt, 4), false, false, false, false, false, false,
         false, false, true, false},
        {"struct of constants", constStruct, false, false, false, false, false, false, false, false,
         true, false},
        {"struct, one constant", mixedStruct, false, false, false, false, false, false, false,
         false, false, false},
        {"empty struct", type_t::createRecord({}, {}), false, false, false, false, false, false,
         false, false, true, true},
        {"function", type_t::createFunction(constInt, {}, {}), false, false, false, false, false,
         false, false, false, false, false},
        {"process", type_t::createProcess(params), false, false, false, false, false, false, false,
         false, false, false},
        {"instance", type_t::createInstance(params), false, false, false, false, false, false,
         false, false, false, false},
        {"unknown (null)", type_t(), false, false, false, false, false, false, false, false, false,
         true},
    };
    for (const auto& r : rows) {
        // The trace adds the row name to a failure, which would otherwise show only the two bools
        // that differ.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.isInt, r.type.is(K::INT));
        EXPECT_EQ(r.isConst, r.type.is(K::CONSTANT));
        EXPECT_EQ(r.integral, r.type.isIntegral());
        EXPECT_EQ(r.invariant, r.type.isInvariant());
        EXPECT_EQ(r.guard, r.type.isGuard());
        EXPECT_EQ(r.constraint, r.type.isConstraint());
        EXPECT_EQ(r.formula, r.type.isFormula());
        EXPECT_EQ(r.probability, r.type.isProbability());
        EXPECT_EQ(r.constant, r.type.isConstant());
        EXPECT_EQ(r.nonConstant, r.type.isNonConstant());
    }
}

TEST(CoreType, KindTestsOfSpecialNodes)
{
    // Process variables and constraint sums match only their own kind.
    EXPECT_TRUE(leaf(K::PROCESSVAR).is(K::PROCESSVAR));
    // A prefix kind is still looked through when it wraps one of these special nodes, so const
    // does not hide the process variable.
    EXPECT_TRUE(pre(K::CONSTANT, leaf(K::PROCESSVAR)).is(K::PROCESSVAR));
    EXPECT_TRUE(leaf(K::DYNAMIC_SUM_TYPE).is(K::DYNAMIC_SUM_TYPE));
    EXPECT_FALSE(leaf(K::DYNAMIC_SUM_TYPE).is(K::UNKNOWN));
    EXPECT_TRUE(type_t::createTypeDef("T", leaf(K::INT)).is(K::TYPEDEF));
    EXPECT_TRUE(type_t().is(K::UNKNOWN));
    EXPECT_TRUE(type_t().isUnknown());
    EXPECT_EQ(K::UNKNOWN, type_t().getKind());
    EXPECT_TRUE(leaf(K::UNKNOWN).isUnknown());
    EXPECT_TRUE(pre(K::HYBRID, leaf(K::CLOCK)).is(K::CLOCK));
    EXPECT_TRUE(pre(K::BROADCAST, pre(K::URGENT, leaf(K::CHANNEL))).is(K::URGENT));
    // The search passes through wrappers but stops at an array, so the element kind does not count
    // as the kind of the array.
    EXPECT_FALSE(type_t::createArray(leaf(K::INT), leaf(K::INT)).is(K::INT));
    // A prefix node made without its child answers for itself only.
    EXPECT_TRUE(type_t::create(K::CONSTANT, srcspan_t(), 0).is(K::CONSTANT));
    // The child slot exists but holds a null type, so the search ends at unknown and does not find
    // an int.
    EXPECT_FALSE(type_t::create(K::CONSTANT, srcspan_t(), 1).is(K::INT));
}

TEST(CoreType, PrefixKindsByValue)
{
    // The set is wider than the type qualifiers: operators such as PLUS and MAX belong to it too.
    // PROCESSVAR and DYNAMIC_SUM_TYPE are also in it although they are built as leaves, so code
    // that steps through a prefix has to check that a child is there.
    for (K k :
         {K::PLUS, K::MAX, K::LT, K::CONSTANT, K::FUNCALL, K::PROBABILITY, K::URGENT, K::COMMITTED,
          K::BROADCAST, K::HYBRID, K::META, K::MITL_FORMULA, K::PROCESSVAR, K::DYNAMIC_SUM_TYPE})
        EXPECT_TRUE(type_t::isPrefix(k)) << kindValue(k);
    // REF, LABEL and RANGE are not prefixes even though is() looks through them, so isPrefix alone
    // does not tell which nodes are transparent.
    for (K k : {K::RATE, K::FRACTION, K::ARRAY, K::UNKNOWN, K::INT, K::TI_GRAPH, K::RANGE, K::LABEL,
                K::RECORD, K::REF, K::TYPEDEF, K::PROCESS, K::PROCESS_SET, K::INSTANCE, K::FUNCTION,
                K::LSC_INSTANCE})
        EXPECT_FALSE(type_t::isPrefix(k)) << kindValue(k);
}

TEST(CoreType, AccessorsLookThroughWrappers)
{
    const type_t intT = leaf(K::INT);
    const type_t array = type_t::createArray(intT, range(intT, 0, 4));

    // Prefixes move from the array onto its element, so an element of a const array is itself
    // const. The wrapper is a new node with its own span, 0 to INT_MAX, not the position of the
    // array.
    type_t sub = pre(K::CONSTANT, array).getSub();
    EXPECT_EQ(K::CONSTANT, sub.getKind());
    EXPECT_EQ(intT, sub.get(0));
    EXPECT_EQ(srcspan_t(0, INT_MAX), sub.getPosition());
    // Unlike a prefix, a reference or a label belongs to the array alone and is dropped on the way
    // to the element.
    EXPECT_EQ(intT, pre(K::REF, array).getSub());
    EXPECT_EQ(intT, type_t::createLabel(array, "A").getSub());
    // Several prefixes come back in their order, outermost first.
    type_t twice = pre(K::URGENT, pre(K::CONSTANT, array)).getSub();
    EXPECT_EQ(K::URGENT, twice.getKind());
    EXPECT_EQ(K::CONSTANT, twice.get(0).getKind());
    EXPECT_EQ(intT, twice.get(0).get(0));
    // Index 1 selects the index type instead of the element, and it gets the same prefix.
    // getArraySize returns that child bare.
    EXPECT_EQ("(const (range (int) \"0\" \"4\"))", pre(K::CONSTANT, array).getSub(1).toString());
    EXPECT_TRUE(intT.getSub().isUnknown());

    EXPECT_EQ(array.get(1), pre(K::CONSTANT, array).getArraySize());
    EXPECT_EQ(2u, pre(K::META, array).fieldCount());

    type_t record = type_t::createRecord({intT, leaf(K::BOOL), intT}, {"a", "b", "a"});
    type_t wrapped = type_t::createLabel(pre(K::CONSTANT, record), "S");
    EXPECT_EQ(3u, wrapped.fieldCount());
    EXPECT_EQ("b", wrapped.fieldLabel(1));
    // An index past the last field gives an empty label instead of failing.
    EXPECT_EQ("", wrapped.fieldLabel(9));
    EXPECT_EQ(0, wrapped.fieldIndex("a")); // first of two
    EXPECT_EQ(1, wrapped.fieldIndex("b"));
    EXPECT_EQ(-1, wrapped.fieldIndex("c"));
    EXPECT_EQ(record, wrapped.unwrap());
    // Unwrapping also removes a range, so the bounds are lost and only the base int is left.
    EXPECT_EQ(intT, pre(K::CONSTANT, range(intT, 0, 3)).unwrap());
    EXPECT_EQ(type_t(), type_t().unwrap());

    // elementType goes down through both array levels, the const and the range to reach the plain
    // int, whereas getSub takes off one dimension at a time.
    type_t matrix =
        pre(K::CONSTANT, type_t::createArray(type_t::createArray(range(intT, 1, 2), intT), intT));
    EXPECT_EQ(intT, matrix.elementType());
    EXPECT_EQ(intT, intT.elementType());

    auto bounds = type_t::createLabel(pre(K::CONSTANT, range(intT, 1, 9)), "R").getRange();
    EXPECT_EQ(1, bounds.first.getValue());
    EXPECT_EQ(9, bounds.second.getValue());
    // Without a range node both bounds come back as empty expressions, so test them with empty()
    // before calling getValue().
    auto none = pre(K::CONSTANT, intT).getRange();
    EXPECT_TRUE(none.first.empty() && none.second.empty());
}

TEST(CoreType, Factories)
{
    const srcspan_t at(10, 20);
    // A range has three children: the base type, then the lower and the upper bound. Each bound is
    // an UNKNOWN node that only carries an expression, and the given span is passed on to it.
    type_t r = type_t::createRange(leaf(K::INT), num(0), num(7), at);
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ(K::UNKNOWN, r.get(1).getKind());
    EXPECT_EQ(at, r.get(2).getPosition());
    EXPECT_EQ(7, r.get(2).getExpression().getValue());
    EXPECT_TRUE(r.getExpression().empty());

    // Child 0 is the return type with an empty label, which shifts the parameters by one: "v" is
    // the second parameter and sits at index 2.
    type_t fn = type_t::createFunction(leaf(K::VOID), {leaf(K::INT), leaf(K::BOOL)}, {"u", "v"});
    ASSERT_EQ(3u, fn.size());
    EXPECT_EQ("", fn.getLabel(0));
    EXPECT_EQ("v", fn.getLabel(2));
    EXPECT_TRUE(fn.get(2).is(K::BOOL));

    scope_t s = scope_t::createRoot();
    s.addSymbol("n", leaf(K::INT));
    s.addSymbol("ok", leaf(K::BOOL));
    // Each symbol of the scope becomes a child labelled with its name, in the order of
    // declaration. The process set takes over the same labels.
    type_t proc = type_t::createProcess(s, at);
    EXPECT_EQ("(process n:(int) ok:(bool))", proc.toString());
    type_t set = type_t::createProcessSet(proc);
    EXPECT_EQ(K::PROCESS_SET, set.getKind());
    EXPECT_EQ("ok", set.getLabel(1));
    EXPECT_EQ(K::LSC_INSTANCE, type_t::createLscInstance(s).getKind());

    // The children start out as null types and are to be filled in by the caller. Reading them, or
    // child 0 of a null type, gives unknown.
    type_t blank = type_t::create(K::RECORD, at, 2);
    EXPECT_EQ(2u, blank.size());
    EXPECT_TRUE(blank.get(0).isUnknown());
    EXPECT_TRUE(blank.get(1).isUnknown());
    EXPECT_TRUE(type_t().get(0).isUnknown());
    EXPECT_EQ("", type_t().getLabel(0));
}

// Debug text is a bracketed tree: the kind first, then the children, each with its label and a
// colon if it has one. Expressions are quoted, and a bound node prints as its expression alone.
TEST(CoreType, DebugText)
{
    const type_t intT = leaf(K::INT);
    EXPECT_EQ("unknown", type_t().toString());
    EXPECT_EQ("(const (int))", pre(K::CONSTANT, intT).toString());
    EXPECT_EQ("(struct a:(int) b:(bool))",
              type_t::createRecord({intT, leaf(K::BOOL)}, {"a", "b"}).toString());
    EXPECT_EQ("(range (int) \"0\" \"3\")", range(intT, 0, 3).toString());
    EXPECT_EQ("\"3\"", range(intT, 0, 3).get(2).toString());
    EXPECT_EQ("(def T:(int))", type_t::createTypeDef("T", intT).toString());
    EXPECT_EQ("(label T:(int))", type_t::createLabel(intT, "T").toString());
    EXPECT_EQ(
        "(function (void) x:(ref (double)))",
        type_t::createFunction(leaf(K::VOID), {pre(K::REF, leaf(K::DOUBLE))}, {"x"}).toString());
    EXPECT_EQ("(urgent (broadcast (channel)))",
              pre(K::URGENT, pre(K::BROADCAST, leaf(K::CHANNEL))).toString());
    // Kinds without a name of their own print their number, so renumbering the enumeration changes
    // these strings.
    EXPECT_EQ("(type(169))", leaf(K::RATE_INVARIANT).toString());
    EXPECT_EQ("(type(193) (int))", pre(K::META, intT).toString());
    EXPECT_EQ("(PROCESSVAR)", leaf(K::PROCESSVAR).toString());
    EXPECT_EQ("(instance line)", leaf(K::INSTANCE_LINE).toString());
    std::ostringstream os;
    os << pre(K::COMMITTED, leaf(K::LOCATION));
    EXPECT_EQ("(committed (location))", os.str());
}

// Declaration text follows the source syntax and, unlike debug text, leaves out what a declaration
// would not spell: the full default range prints as plain "int", and a label prints only its name.
TEST(CoreType, DeclarationText)
{
    const type_t intT = leaf(K::INT);
    // Array sizes come from the upper index bound. With the stored form "5 - 1" the left operand
    // is printed, and with a plain bound one is added, so a range of 0 to 3 gives 4. In the matrix
    // the size of the inner array, 3, is printed before the outer 2. Kinds without a declaration
    // form fall back to their number, and a bound node gives empty text.
    struct Case {
        const char* name;
        type_t type;
        const char* text;
    } cases[] = {
        {"null", type_t(), "unknown"},
        {"default int range", range(intT, -32768, 32767), "int"},
        {"const int", pre(K::CONSTANT, intT), "const int"},
        {"ranged int", range(intT, 0, 3), "int[0,3]"},
        {"negative range", range(intT, -5, -1), "int[-5,-1]"},
        {"array of five", arrayOf(range(intT, -32768, 32767), 5), "int[5]"},
        {"matrix", arrayOf(arrayOf(intT, 3), 2), "int[3][2]"},
        {"array over a named range",
         type_t::createArray(intT, type_t::createLabel(range(intT, 0, 3), "R")), "int[4]"},
        {"typedef", type_t::createTypeDef("T", intT), "typedef int T"},
        {"label", type_t::createLabel(range(intT, 0, 3), "T"), "T"},
        {"channel", pre(K::URGENT, pre(K::BROADCAST, leaf(K::CHANNEL))), "urgent broadcast chan"},
        {"clock", leaf(K::CLOCK), "clock"},
        {"struct", type_t::createRecord({intT, leaf(K::BOOL)}, {"a", "b"}), "struct a:int b:bool"},
        {"location", leaf(K::LOCATION), "type(165)"},
        {"bound node", range(intT, 0, 3).get(1), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.type.declarationText());
    }
}

TEST(CoreType, RenameAndSubst)
{
    const type_t intT = leaf(K::INT);
    // The name "T" is used twice on purpose, as a type label and as a field name, because rename
    // must change the first and leave the second alone.
    type_t labelled = type_t::createRecord(
        {type_t::createLabel(intT, "T"), type_t::createLabel(leaf(K::BOOL), "U")}, {"T", "x"});
    type_t renamed = labelled.rename("T", "V");
    EXPECT_EQ("(struct T:(label V:(int)) x:(label U:(bool)))", renamed.toString());
    EXPECT_EQ("(struct T:(label T:(int)) x:(label U:(bool)))", labelled.toString());
    // Field x does not mention T, yet its node differs as well: types compare by identity here and
    // the whole tree is copied.
    EXPECT_NE(labelled.get(1), renamed.get(1)); // deep copy

    scope_t params = scope_t::createRoot();
    symref_t n = params.addSymbol("N", pre(K::CONSTANT, intT));
    // The bound has the same "size - 1" shape as in arrayOf, with the parameter N in place of a
    // number.
    expression_t upper =
        expression_t::createBinary(K::MINUS, expression_t::createIdentifier(n), num(1));
    type_t sized = type_t::createArray(intT, type_t::createRange(intT, num(0), upper));
    // Substitution reaches the expressions inside the bound nodes and works on a copy. It replaces
    // N without folding, so "N - 1" becomes "8 - 1" and prints as int[8], while sized still reads
    // int[N] and can be bound again with another value.
    type_t bound = sized.subst(n, num(8));
    EXPECT_EQ("(array (int) (range (int) \"0\" \"8 - 1\"))", bound.toString());
    EXPECT_EQ("int[8]", bound.declarationText());
    EXPECT_EQ("(array (int) (range (int) \"0\" \"N - 1\"))", sized.toString());
    EXPECT_EQ("int[N]", sized.declarationText());
}
