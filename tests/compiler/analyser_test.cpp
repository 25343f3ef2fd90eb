// Value ranges, possible cells and read and write sets of expressions over
// small loaded models.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>

#include "compiler/arithmetic.h"
#include "model_fixture.h"

namespace {

using testing_compiler::Edge;
using testing_compiler::ModelFixture;
using VORN::expression_t;
using VORN::interval_t;
using VORN::nodekind_t;

// The widest answer, expected where a result may leave 32 bits and so no narrower bound can be
// promised.
const interval_t FULL(INT_MIN, INT_MAX);

// Gives the tests short access to the analyser of the compiler that load() sets up, so load() has
// to run first. Edges are numbered in the order they were passed to load(); valueOf() yields the
// value assigned on an edge and update() the whole update expression.
class Analyser : public ModelFixture {
protected:
    ExpressionAnalyser& analyser() { return *compiler->analyser; }

    interval_t range(size_t edge) { return analyser().getRange(valueOf(edge)); }

    // Sorted, so that the comparison does not depend on the order in which the analyser found the
    // cells.
    std::vector<int32_t> possible(const expression_t& e)
    {
        PossibleCells cells;
        analyser().collectPossibleIndex(e, cells);
        std::vector<int32_t> out;
        for (const PossibleCell& p : cells.each()) out.push_back(p.cell);
        std::sort(out.begin(), out.end());
        return out;
    }

    // The result keeps the order of the names. Since possible() sorts its result, names compared
    // with it must be listed in ascending cell order, which is the order of declaration.
    std::vector<int32_t> cellsOf(std::initializer_list<const char*> names)
    {
        std::vector<int32_t> out;
        for (const char* n : names) out.push_back(cellOf(n));
        return out;
    }

    CellSet reads(const expression_t& e)
    {
        CellSet cells;
        analyser().collectReads(e, cells);
        return cells;
    }
    CellSet writes(const expression_t& e)
    {
        CellSet cells;
        analyser().collectWrites(e, cells);
        return cells;
    }
};

TEST_F(Analyser, RangesOfOperatorsFollowTheDeclaredRanges)
{
    // Expected ranges may be wider than the exact set of values, but must not be narrower. For x10
    // % 4 the bound is the divisor's magnitude, giving [0, 4] although 4 itself cannot occur; with
    // -x10 the sign follows the dividend and the range is [-4, 0].
    struct Case {
        const char* expression;
        interval_t expected;
    };
    // Products take the extremes of the bounds: [0, 3] * [-2, 2] gives 3 * -2 = -6 and 3 * 2 = 6.
    // For & and | the top is all ones in the bit length of the larger bound: 5 needs three bits,
    // hence 7. A condition that is known to be true or false selects one branch. The sum of i * x3
    // over i = 1 to 3 reaches (1 + 2 + 3) * 3 = 18.
    const std::vector<Case> cases = {
        {"x3 + y2", {-2, 5}},
        {"x3 - y2", {-2, 5}},
        {"x3 * y2", {-6, 6}},
        // The divisor range [-2, 2] divides as [-1, 1].
        {"x3 / y2", {-3, 3}},
        {"x10 % 4", {0, 4}},
        {"7 % 3", {1, 1}},
        {"-x10 % 4", {-4, 0}},
        {"x5 & x3", {0, 7}},
        // 4 & 4 is 4: the bit length of the largest bound, not its log.
        {"x4 & x4", {0, 7}},
        {"z0 & z0", {0, 0}},
        {"x3 | x4", {0, 7}},
        {"x3 << 2", {0, 12}},
        {"x10 >> 1", {0, 5}},
        {"!z0", {1, 1}},
        {"!x4", {0, 1}},
        {"!(x4 + 2)", {0, 0}},
        {"x3 < y2", {0, 1}},
        {"x3 < 4", {1, 1}},
        {"x3 > 3", {0, 0}},
        {"x3 == z0", {0, 1}},
        {"z0 == 0", {1, 1}},
        {"x3 != 7", {1, 1}},
        {"x3 <? y2", {-2, 2}},
        {"x3 >? y2", {0, 3}},
        {"c ? 10 : 20", {10, 20}},
        {"one ? 10 : 20", {10, 10}},
        {"z0 ? 10 : 20", {20, 20}},
        {"-y2", {-2, 2}},
        {"sum (i : int[0,2]) i", {3, 3}},
        {"sum (i : int[1,3]) i * x3", {0, 18}},
        {"f(x3)", {0, 9}},
        {"b && c", {0, 1}},
        {"b || one", {1, 1}},
        {"k5", {5, 5}},
        {"kk[x3]", {2, 8}},
        {"plain", {-32768, 32767}},
    };
    // f returns its argument but is declared int[0,9], so f(x3) giving [0, 9] shows that a call
    // takes the range of its return type. An element of kk takes the smallest and largest of the
    // constants that the index can reach, 2 and 8.
    std::string globals = "int[0,3] x3; int[-2,2] y2; int[0,10] x10; int[0,5] x5; int[0,4] x4;"
                          "int[0,0] z0; int[0,1] c; int[1,1] one; bool b; int plain; int r;"
                          "const int k5 = 5; const int kk[4] = {8, 2, 5, 3};"
                          "int[0,9] f(int v) { return v; }";
    std::vector<Edge> edges;
    // Case k becomes edge k, which the loop below relies on when it pairs range(k) with cases[k].
    for (const Case& c : cases) edges.push_back({"", std::string("r = ") + c.expression});
    load(globals, edges);
    for (size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(range(k), cases[k].expected) << cases[k].expression;
    }
}

TEST_F(Analyser, ResultsThatLeaveThirtyTwoBitsAreTheFullRange)
{
    // 100000 * 100000 is past 2147483647, and negating the lowest int or dividing it by -1 gives
    // 2147483648, one too many. The divisor z0 can be nothing but zero, so that remainder has no
    // value at all. For low & 1 the full range is expected too, although the result itself is 0 or
    // 1.
    const char* const cases[] = {
        "big * big", "x3 % z0", "top + 1", "-low", "low - 1", "low / -1", "big << 20", "low & 1",
    };
    std::vector<Edge> edges;
    for (const char* c : cases) edges.push_back({"", std::string("r = ") + c});
    // The lowest int is spelled -2147483647-1 because the literal 2147483648 does not fit in an
    // int.
    load("int[0,100000] big; int[0,3] x3; int[0,0] z0; int[2147483647,2147483647] top;"
         "int[-2147483647-1,0] low; int r;",
         edges);
    for (size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(range(k), FULL) << cases[k];
}

// Every value an operator can produce from operands in their ranges lies in
// the range the analyser gives, with the machine's own wrapping rules.
TEST_F(Analyser, OperatorRangesHoldEveryValue)
{
    // A mix of single values, ranges across zero, and purely negative and purely positive ones,
    // because the extremes of a product or quotient come from different bounds in each. They are
    // kept small because all operand pairs are tried: 39 values on each side make 1521 pairs per
    // operator.
    const std::vector<interval_t> ranges = {{0, 0}, {0, 3},   {-2, 2}, {-3, -2}, {-1, 5},
                                            {1, 1}, {-4, -4}, {5, 7},  {-8, -1}, {3, 9}};
    std::string globals = "int r;";
    for (size_t i = 0; i < ranges.size(); ++i) {
        // Variable v<i> is declared with ranges[i]; the loops below depend on this numbering.
        globals += "int[" + std::to_string(ranges[i].lower) + "," +
                   std::to_string(ranges[i].upper) + "] v" + std::to_string(i) + ";";
    }
    load(globals, {});

    using Op = std::function<std::optional<int64_t>(int32_t, int32_t)>;
    // The reference result of each operator. Arithmetic and shifts go through the bytecode
    // helpers, so that wrapping matches what the machine computes, and an empty result means the
    // operands yield no value to check.
    const std::vector<std::pair<nodekind_t, Op>> ops = {
        {nodekind_t::PLUS, [](int32_t a, int32_t b) { return bytecode::add(a, b); }},
        {nodekind_t::MINUS, [](int32_t a, int32_t b) { return bytecode::subtract(a, b); }},
        {nodekind_t::MULT, [](int32_t a, int32_t b) { return bytecode::multiply(a, b); }},
        {nodekind_t::DIV,
         [](int32_t a, int32_t b) -> std::optional<int64_t> {
             // Division by zero yields no value, so the range owes nothing for this pair. Ranges
             // that merely contain zero are still tested with their other divisors.
             if (b == 0) return std::nullopt;
             return bytecode::divide(a, b);
         }},
        {nodekind_t::MOD,
         [](int32_t a, int32_t b) -> std::optional<int64_t> {
             if (b == 0) return std::nullopt;
             return bytecode::remainder(a, b);
         }},
        {nodekind_t::BIT_AND, [](int32_t a, int32_t b) { return a & b; }},
        {nodekind_t::BIT_OR, [](int32_t a, int32_t b) { return a | b; }},
        {nodekind_t::BIT_XOR, [](int32_t a, int32_t b) { return a ^ b; }},
        {nodekind_t::BIT_LSHIFT,
         [](int32_t a, int32_t b) -> std::optional<int64_t> {
             // Negative shift counts are left out, so a range such as [-2, 2] is tested with the
             // counts 0 to 2.
             if (b < 0) return std::nullopt;
             return bytecode::shiftLeft(a, b);
         }},
        {nodekind_t::BIT_RSHIFT,
         [](int32_t a, int32_t b) -> std::optional<int64_t> {
             if (b < 0) return std::nullopt;
             return bytecode::shiftRight(a, b);
         }},
        {nodekind_t::AND, [](int32_t a, int32_t b) { return a != 0 && b != 0; }},
        {nodekind_t::OR, [](int32_t a, int32_t b) { return a != 0 || b != 0; }},
        {nodekind_t::MIN, [](int32_t a, int32_t b) { return std::min(a, b); }},
        {nodekind_t::MAX, [](int32_t a, int32_t b) { return std::max(a, b); }},
        {nodekind_t::LT, [](int32_t a, int32_t b) { return a < b; }},
        {nodekind_t::LE, [](int32_t a, int32_t b) { return a <= b; }},
        {nodekind_t::EQ, [](int32_t a, int32_t b) { return a == b; }},
        {nodekind_t::NEQ, [](int32_t a, int32_t b) { return a != b; }},
        {nodekind_t::GE, [](int32_t a, int32_t b) { return a >= b; }},
        {nodekind_t::GT, [](int32_t a, int32_t b) { return a > b; }},
    };
    // Builds the operand directly as an identifier expression, so no edge is needed for the many
    // combinations.
    auto variable = [&](size_t i) {
        return expression_t::createIdentifier(
            document.getGlobals().declarationScope.resolve("v" + std::to_string(i)));
    };
    for (const auto& [kind, op] : ops) {
        for (size_t i = 0; i < ranges.size(); ++i) {
            for (size_t j = 0; j < ranges.size(); ++j) {
                // The range is asked for once per pair of declared ranges, and then all values of
                // that pair are tried against it.
                const interval_t got = analyser().rangeOfBinary(variable(i), kind, variable(j));
                for (int32_t a = ranges[i].lower; a <= ranges[i].upper; ++a) {
                    for (int32_t b = ranges[j].lower; b <= ranges[j].upper; ++b) {
                        const std::optional<int64_t> v = op(a, b);
                        if (!v) continue;
                        // Containment is one-sided: a range that is too wide passes here. How
                        // tight the ranges are is checked by the tests with exact expectations.
                        EXPECT_TRUE(got.contains(static_cast<int32_t>(*v)))
                            << "op " << kindValue(kind) << " on " << a << ", " << b << " gives "
                            << *v << " outside [" << got.lower << ", " << got.upper << "]";
                    }
                }
            }
        }
    }
}

TEST_F(Analyser, DeclaredRangesOfAssignmentsIncrementsAndParameters)
{
    // The process is instantiated as P(2, x), which binds p to the value 2 and q to the variable
    // x. So p + q is 2 + [0, 5] = [2, 7], not the [1, 7] that the declared range of p would give.
    load("int[0,5] x; int[0,100] w; int r; const int N = 3;",
         {{"", "x = w"},
          {"", "x += 4"},
          {"", "r = ++x"},
          {"", "r = --x"},
          {"", "r = x++"},
          {"", "r = x--"},
          {"", "r = p + q"}},
         "", "const int[1,2] p, int[0,5] &q", "Q = P(2, x); system Q;");
    struct Case {
        size_t edge;
        // True asks for the range of the whole update, false for that of the value assigned in it.
        bool whole;
        interval_t expected;
    };
    // A written value is cut to the range of its target: x += 4 gives [4, 9], of which [4, 5] fits
    // x, and ++x gives [1, 6], cut to [1, 5]. The postfix forms yield the old value and so keep
    // all of [0, 5].
    for (const Case& c : {Case{0, true, {0, 5}}, Case{1, true, {4, 5}}, Case{2, false, {1, 5}},
                          Case{3, false, {0, 4}}, Case{4, false, {0, 5}}, Case{5, false, {0, 5}},
                          // The value parameter is its argument; the reference one
                          // the type of the variable it is bound to.
                          Case{6, false, {2, 7}}}) {
        const expression_t e = c.whole ? update(c.edge) : valueOf(c.edge);
        EXPECT_EQ(analyser().getRange(e), c.expected) << e.toString();
    }
}

TEST_F(Analyser, NoRuleIsAnUndefinedRange)
{
    load("int r; double d; bool b; int i;", {{"", "r = b xor b"}, {"", "r = fint(d)"}});
    // Both the text and the position of the exception must be those of the offending expression,
    // so that an error can be traced to its place in the model.
    for (size_t k : {0u, 1u}) {
        try {
            analyser().getRange(valueOf(k));
            // Without this, a call that returns normally would let the test pass.
            ADD_FAILURE() << "no exception for " << valueOf(k).toString();
        } catch (const UndefinedRangeException& e) {
            EXPECT_EQ(std::string(e.what()), "getRange: " + valueOf(k).toString());
            EXPECT_EQ(e.getPosition(), valueOf(k).getPosition());
        }
    }
    // getRange can also be asked about a type, and double has no integer range to give.
    EXPECT_THROW(analyser().getRange(VORN::type_t::createLeaf(nodekind_t::DOUBLE)),
                 UndefinedRangeException);
}

TEST_F(Analyser, SumsPastTheUnrollingLimitAreRefused)
{
    // Both ends count, so 0 to 16777216 is 16777217 values, one more than the limit.
    load("int r;", {{"", "r = sum (i : int[0,16777216]) i"}});
    EXPECT_EQ(compileError([&] { analyser().getRange(valueOf(0)); }),
              "$Size_limit_exceeded: a quantifier or sum ranges over at most 16777216 values");
}

TEST_F(Analyser, PossibleCellsOfElementsMembersAndReferences)
{
    // Indices are cut to the array: i in [5, 20] can reach only a[5] to a[9], and j in [-3, 1]
    // only a[0] and a[1]. In m[t][i - 4] the second index is [1, 16], of which columns 1 and 2
    // exist, combined with both rows of t. An assignment used as a value denotes its target, here
    // y.
    load("int a[10]; int[5,20] i; int[-3,1] j; int m[2][3]; int[0,1] t;"
         "typedef struct { int u; int v[2]; } S; S s[2]; bool b; int y; int r;",
         {{"", "r = a[i]"},
          {"", "r = a[j]"},
          {"", "r = m[t][i - 4]"},
          {"", "r = s[t].v[1]"},
          {"", "r = b ? a[0] : y"},
          {"", "r = (y = 3)"},
          {"", "r = ref"},
          {"", "r = a[abs(j)]"}},
         "", "int &ref", "Q = P(a[2]); system Q;");
    std::vector<int32_t> a5to9;
    for (int k = 5; k <= 9; ++k) a5to9.push_back(cellOf("a[" + std::to_string(k) + "]"));
    EXPECT_EQ(possible(valueOf(0)), a5to9);
    EXPECT_EQ(possible(valueOf(1)), cellsOf({"a[0]", "a[1]"}));
    EXPECT_EQ(possible(valueOf(2)), cellsOf({"m[0][1]", "m[0][2]", "m[1][1]", "m[1][2]"}));
    EXPECT_EQ(possible(valueOf(3)), cellsOf({"s[0].v[1]", "s[1].v[1]"}));
    EXPECT_EQ(possible(valueOf(4)), cellsOf({"a[0]", "y"}));
    EXPECT_EQ(possible(valueOf(5)), cellsOf({"y"}));
    // A reference parameter denotes its argument.
    EXPECT_EQ(possible(valueOf(6)), cellsOf({"a[2]"}));
    EXPECT_EQ(analyser().singleCellGroup(valueOf(6)).cell, cellOf("a[2]"));
    // Several cells are possible for a[i], so there is no single group and the entry is null.
    EXPECT_EQ(analyser().singleCellGroup(valueOf(0)).entry, nullptr);
    // An index whose range is not known may select every element.
    EXPECT_EQ(possible(valueOf(7)).size(), 10u);
}

// Cells chosen at run time are held as runs, whose count follows the
// text and the outer arrays, not the cells; they are the cells each
// element would give, and as a read set each run of neighbouring cells is
// one range.
TEST_F(Analyser, CellsChosenAtRunTimeAreHeldAsRuns)
{
    // A record of type S takes four cells, u and then v[0] to v[2]. As a plain int, k may select
    // any element, while t is confined to 1 and 2.
    load("int a[100]; int m[4][5]; typedef struct { int u; int v[3]; } S; S s[6]; S w;"
         "int k; int[1,2] t; int r; bool b;",
         {{"", "r = a[k]"},
          {"", "r = m[k][k]"},
          {"", "r = m[t][k]"},
          {"", "r = m[k][t]"},
          {"", "r = s[k].v[t]"},
          {"", "r = s[k].u"},
          {"", "r = b ? a[k] : a[t]"},
          {"", "w = s[t]"},
          {"", "r = (b ? a[2] : a[2])"}});
    // Replaces the # in the pattern by each number from the first to the last, both included. The
    // pattern must contain one, because replace() throws when find() reports no match.
    const auto names = [](const std::string& pattern, int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i) {
            std::string name = pattern;
            name.replace(name.find('#'), 1, std::to_string(i));
            out.push_back(name);
        }
        return out;
    };
    // Names the cells of m for the given rows and columns, row by row, with both ends of each span
    // included.
    const auto rows = [&](int from, int to, int first, int last) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i) {
            for (const std::string& n : names("m[" + std::to_string(i) + "][#]", first, last))
                out.push_back(n);
        }
        return out;
    };
    struct Case {
        // The cell of each (cell, entry) held.
        std::vector<std::string> cells;
        // A run may step over cells, whereas a range of the read set covers neighbours only. The u
        // members lie four cells apart, so s[k].u is one run but six ranges.
        size_t runs;
        // Ranges of the cells' read set, and what the value reads besides.
        size_t ranges;
        // The variables read to choose the cells, such as indices and the condition of a ?:
        // expression.
        std::vector<std::string> alsoRead;
    };
    // For b ? a[k] : a[t] two runs are held, one per branch, but a[1] and a[2] lie within a[0] to
    // a[99], so the read set is a single range. Rows 1 and 2 of m are its cells 5 to 14, without a
    // gap, and therefore one run.
    const std::vector<Case> cases = {
        {names("a[#]", 0, 99), 1, 1, {"k"}},
        // Whole rows end to end are one run.
        {rows(0, 3, 0, 4), 1, 1, {"k"}},
        {rows(1, 2, 0, 4), 1, 1, {"k", "t"}},
        // Part of each row: a run per row.
        {rows(0, 3, 1, 2), 4, 4, {"k", "t"}},
        {{"s[0].v[1]", "s[0].v[2]", "s[1].v[1]", "s[1].v[2]", "s[2].v[1]", "s[2].v[2]", "s[3].v[1]",
          "s[3].v[2]", "s[4].v[1]", "s[4].v[2]", "s[5].v[1]", "s[5].v[2]"},
         6,
         6,
         {"k", "t"}},
        // A member of each record: one run with the records' stride.
        {names("s[#].u", 0, 5), 1, 6, {"k"}},
        {names("a[#]", 0, 99), 2, 1, {"b", "k", "t"}},
        // Whole records, named by their first cells: u and v follow one
        // another.
        {{"s[1].u", "s[2].u"}, 1, 1, {"t"}},
        // The same cell reached two ways is held once.
        {{"a[2]"}, 1, 1, {"b"}},
    };
    for (size_t edge = 0; edge < cases.size(); ++edge) {
        SCOPED_TRACE(update(edge).toString());
        const Case& c = cases[edge];
        PossibleCells held;
        analyser().collectPossibleIndex(valueOf(edge), held);
        EXPECT_EQ(held.getRuns().size(), c.runs);
        std::vector<int32_t> expected;
        for (const std::string& n : c.cells) expected.push_back(cellOf(n));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(possible(valueOf(edge)), expected);
        // The read set of the runs is that of their cells one by one.
        CellSet fromRuns, oneByOne;
        ExpressionAnalyser::addCells(held, fromRuns);
        for (const PossibleCell& p : held.each()) {
            // A held cell is the first cell of its entry. For s[t] two cells are held, each with
            // an entry of size 4, which makes eight cells in a row.
            for (uint32_t i = 0; i < p.entry->size; ++i)
                oneByOne.insert(p.cell + static_cast<int32_t>(i));
        }
        EXPECT_EQ(fromRuns, oneByOne);
        EXPECT_EQ(fromRuns.runs().size(), c.ranges);
        CellSet expectedReads = oneByOne;
        for (const std::string& n : c.alsoRead) expectedReads.insert(cellOf(n));
        CellSet reads;
        analyser().collectReads(valueOf(edge), reads);
        ExpressionAnalyser::addCells(held, reads);
        // Equality also rules out extra reads: apart from the possible cells, nothing but the
        // names in alsoRead may appear.
        EXPECT_EQ(reads, expectedReads);
    }
    // Both branches name a[2], which is held once, so the conditional still denotes one certain
    // cell.
    EXPECT_EQ(analyser().singleCellGroup(valueOf(8)).cell, cellOf("a[2]"));
}

TEST_F(Analyser, ReadAndWriteSets)
{
    // The two sets lean in opposite directions. Reads gather all that may be read, in either
    // branch and at any possible index; writes hold just what is certain to be written.
    load("int x; int y; int z; int a[3]; int[0,2] i; bool b; int g;"
         "int h(int v) { return v + g; }",
         {{"", "b ? (x = 1) : (x = 2)"},
          {"", "b ? (x = 1) : (y = 2)"},
          {"", "x = a[i] + y"},
          {"", "a[i] = 1"},
          {"", "x += z"},
          {"", "y = h(z)"},
          {"", "x = sqrt(y) > 1.0"},
          {"", "x++, y = z"}});
    auto set = [&](std::initializer_list<const char*> names) {
        CellSet s;
        for (const char* n : names) s.insert(cellOf(n));
        return s;
    };
    // Both branches assign x, so the write is certain whichever is taken. In the next case each
    // branch writes a different variable, and neither counts.
    EXPECT_EQ(writes(update(0)), set({"x"}));
    EXPECT_EQ(writes(update(1)), set({}));
    // A plain assignment does not read its target, so x is absent here.
    EXPECT_EQ(reads(update(0)), set({"b"}));
    EXPECT_EQ(reads(update(2)), set({"a[0]", "a[1]", "a[2]", "i", "y"}));
    // An element chosen at run time is not certainly written.
    EXPECT_EQ(writes(update(3)), set({}));
    // The index is read in order to find the element, but the array itself is not.
    EXPECT_EQ(reads(update(3)), set({"i"}));
    // A compound assignment reads its target.
    EXPECT_EQ(reads(update(4)), set({"x", "z"}));
    EXPECT_EQ(writes(update(4)), set({"x"}));
    // A call reads its arguments and what the body reads.
    CellSet callReads = reads(update(5));
    // z is read as the argument and g inside the body of h, while y is merely the target of the
    // assignment.
    EXPECT_TRUE(callReads.count(cellOf("z")) && callReads.count(cellOf("g")));
    EXPECT_FALSE(callReads.count(cellOf("y")));
    // Built-in functions read their operands.
    EXPECT_EQ(reads(update(6)), set({"y"}));
    // Both parts of a comma expression are certain to run. x++ appears in both sets, since it
    // reads x before writing it.
    EXPECT_EQ(writes(update(7)), set({"x", "y"}));
    EXPECT_EQ(reads(update(7)), set({"x", "z"}));
}

TEST_F(Analyser, ReadSetsOfRecursiveFunctionsEnd)
{
    // The type checker refuses the recursion, but the trees stand.
    allowErrors = true;
    // f calls itself twice, so walking its body again for each call would not end; that reads()
    // returns at all is the main check. g is read only in the branch without a call, and must
    // still be found.
    load("int g;"
         "int f(int v) { return v > 0 ? f(v - 1) + f(v - 2) : g; }",
         {{"", "g = f(3)"}});
    CellSet cells = reads(update(0));
    EXPECT_TRUE(cells.count(cellOf("g")));
}

TEST_F(Analyser, KindsWithoutCellRulesAreCompileErrors)
{
    load("int x;", {{"", "x = 1"}});
    // The expression is built by hand with the span 4 to 9, so that the positions in the error can
    // be told from defaults.
    const expression_t deadlock = VORN::expression_t::createDeadlock(VORN::srcspan_t(4, 9));
    try {
        CellSet cells;
        analyser().collectReads(deadlock, cells);
        ADD_FAILURE() << "no error";
    } catch (const CompileError& e) {
        EXPECT_EQ(std::string(e.what()), "Expression not supported (156)");
        EXPECT_EQ(e.getStart(), 4);
        EXPECT_EQ(e.getEnd(), 9);
    }
    // Collecting writes must refuse the same expression with the same message as collecting reads.
    EXPECT_EQ(compileError([&] {
                  CellSet cells;
                  analyser().collectWrites(deadlock, cells);
              }),
              "Expression not supported (156)");
}

} // namespace
