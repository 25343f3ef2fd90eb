/*
 * Static analysis of expression trees: the interval of values an expression can take, the memory
 * cells an lvalue may denote, and the cells an expression reads or writes. Ranges and cells depend
 * on each other: an array index needs a range to choose cells, and the range of a constant comes
 * from the values in its cells. Read sets take in every cell that may be read, while write sets
 * count a target only when a single group of cells is possible. Names resolve through the scope,
 * which must be set first; without it identifiers have no entry and yield no cells. Kinds without
 * a rule end in an exception.
 */
#include "compiler/analyser.h"

#include <algorithm>
#include <functional>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "compiler/compile_failure.h"
#include "compiler/compiler.h"
#include "compiler/symbol_table.h"
#include "model/system.h"
#include "model/variable.h"
#include "modellib/declarations.h"
#include "modellib/exceptions.h"
#include "modellib/statement.h"

using VORN::expression_t;
using VORN::interval_t;
using VORN::nodekind_t;
using VORN::type_t;
using K = nodekind_t;

namespace {

// Bounds computed exactly; INT64 is wide enough for every rule below.
struct Bounds {
    int64_t lower;
    int64_t upper;
};

// The 32-bit interval of exact bounds: the full range when they leave it,
// since the run-time value wraps.
interval_t saturate(int64_t lower, int64_t upper)
{
    // Crossed bounds mean that no value is possible, as for the pre-increment of a variable whose
    // range is 3..3.
    if (upper < lower) return interval_t();
    if (lower < INT32_MIN || upper > INT32_MAX) return ExpressionAnalyser::FULL_RANGE;
    return interval_t(static_cast<int32_t>(lower), static_cast<int32_t>(upper));
}

// The smallest interval around the candidates. Callers pass results at the corners of the operand
// ranges, where operations monotone in each operand have their extremes.
interval_t hull(std::initializer_list<int64_t> values)
{
    return saturate(std::min(values), std::max(values));
}

// Arguments are 32-bit values widened to 64, so negating INT32_MIN gives 2147483648 without
// overflow.
int64_t magnitude(int64_t v) { return v < 0 ? -v : v; }

// Number of bits of m > 0; 0 for 0.
int bitLength(int64_t m)
{
    int n = 0;
    while (m > 0) {
        ++n;
        m >>= 1;
    }
    return n;
}

// The shift counts that a count range can give at run time: negative
// counts fail, the others count modulo 32.
bool shiftCounts(int64_t c, int64_t d, int64_t& low, int64_t& high)
{
    // No count is valid; the callers then fall back to the full range.
    if (d < 0) return false;
    low = std::max<int64_t>(c, 0);
    high = d;
    // A range that passes 31 wraps and is widened to all counts: 30..33 would give 30, 31, 0 and
    // 1.
    if (high > 31) {
        low = 0;
        high = 31;
    }
    return true;
}

// kindIn takes the first and last kind of a span, so these tests depend on the order of the
// enumeration. A new kind placed inside a span joins its group.
bool isAssignment(nodekind_t kind) { return kindIn(kind, K::ASSIGN, K::ASSIGN_RSHIFT); }

bool isIncrement(nodekind_t kind) { return kindIn(kind, K::POST_INCREMENT, K::PRE_DECREMENT); }

// FOREACH_DYNAMIC is taken out of the span because isForeignKind claims it, which makes it
// unsupported instead of ignored.
bool isDynamicKind(nodekind_t kind)
{
    return kindIn(kind, K::SPAWN, K::DYNAMIC_EVAL) && kind != K::FOREACH_DYNAMIC;
}

// Kinds whose cells no lvalue rule knows: queries, scenario bounds, types,
// formulas and whatever lies beyond the known kinds.
bool isForeignKind(nodekind_t kind)
{
    return kindIn(kind, K::SIMULATION_LE, K::QUOTIENT) ||
           kindIn(kind, K::ALL_UNTIL, K::SCENARIO_BOUNDS) ||
           kindIn(kind, K::UNKNOWN, K::MITL_FORALL) || kind == K::FOREACH_DYNAMIC ||
           kindValue(kind) > kindValue(K::DYNAMIC_SUM_TYPE) || kindValue(kind) < 0;
}

// The operator of a compound assignment.
nodekind_t operatorOf(nodekind_t assignment)
{
    // Only for compound assignments: the default stands for ASSIGN_RSHIFT, and a plain ASSIGN
    // would also come out as a shift.
    switch (assignment) {
    case K::ASSIGN_PLUS: return K::PLUS;
    case K::ASSIGN_MINUS: return K::MINUS;
    case K::ASSIGN_MULT: return K::MULT;
    case K::ASSIGN_DIV: return K::DIV;
    case K::ASSIGN_MOD: return K::MOD;
    case K::ASSIGN_AND: return K::BIT_AND;
    case K::ASSIGN_OR: return K::BIT_OR;
    case K::ASSIGN_XOR: return K::BIT_XOR;
    case K::ASSIGN_LSHIFT: return K::BIT_LSHIFT;
    default: return K::BIT_RSHIFT;
    }
}

// For a reference, firstChild leads to what it refers to; for an array it leads to the element.
// Arrays and owners must therefore pass through here before their children are used. Null goes in
// and comes out unharmed.
Symbol* throughReferences(Symbol* entry)
{
    while (entry != nullptr && entry->isReference) entry = entry->firstChild.get();
    return entry;
}

} // namespace

// std::less gives unrelated pointers a total order, which the plain operator does not promise.
bool PossibleCellOrder::operator()(const PossibleCell& a, const PossibleCell& b) const noexcept
{
    if (a.entry != b.entry) return std::less<const Symbol*>()(a.entry, b.entry);
    return static_cast<uint32_t>(a.cell) < static_cast<uint32_t>(b.cell);
}

// Compares all four fields, so only identical runs collapse into one. Runs that overlap but differ
// in count or stride stay apart.
bool PossibleCells::RunOrder::operator()(const Run& a, const Run& b) const noexcept
{
    if (a.entry != b.entry) return std::less<const Symbol*>()(a.entry, b.entry);
    if (a.first != b.first) return static_cast<uint32_t>(a.first) < static_cast<uint32_t>(b.first);
    if (a.count != b.count) return a.count < b.count;
    return a.stride < b.stride;
}

// Expands each run: first 10, count 3, stride 4 gives cells 10, 14, 18. Cells shared by
// overlapping runs of one entry appear once.
std::set<PossibleCell, PossibleCellOrder> PossibleCells::each() const
{
    std::set<PossibleCell, PossibleCellOrder> cells;
    for (const Run& run : runs) {
        for (uint32_t i = 0; i < run.count; ++i) {
            // Unsigned arithmetic, so that a cell number past the 32-bit limit wraps instead of
            // overflowing.
            const uint32_t cell = static_cast<uint32_t>(run.first) + i * run.stride;
            cells.insert({static_cast<int32_t>(cell), run.entry});
        }
    }
    return cells;
}

// With no cell or several, the result has a null entry, which is what callers test.
PossibleCell PossibleCells::single() const noexcept
{
    // Runs of one cell have stride 0 and equal runs are held once, so one
    // run of one cell is the only way to hold exactly one cell.
    if (runs.size() != 1 || runs.begin()->count != 1) return PossibleCell{};
    return PossibleCell{runs.begin()->first, runs.begin()->entry};
}

ExpressionAnalyser::ExpressionAnalyser(Compiler* compiler) : compiler(compiler) {}

void ExpressionAnalyser::unsupported(const expression_t& e)
{
    const VORN::srcspan_t p = e.getPosition();
    throw CompileError("Expression not supported (" + std::to_string(kindValue(e.getKind())) + ")",
                       p.start, p.end);
}

// ---- Ranges of types -----------------------------------------------------------

interval_t ExpressionAnalyser::getRange(const type_t& type)
{
    // Peels wrappers until a kind with a range of its own is reached, so an array gives the range
    // of its elements. The original type is kept for the error message.
    type_t t = type;
    for (;;) {
        switch (t.getKind()) {
        case K::CONSTANT:
        case K::ARRAY:
        case K::LABEL:
        case K::REF:
        case K::URGENT:
        case K::COMMITTED:
        case K::META:
            // Leaves the switch, not the loop, and so reaches the throw below: a wrapper without a
            // child has no range.
            if (t.size() == 0) break;
            t = t.get(0);
            continue;
        case K::INT: return interval_t(-32768, 32767);
        case K::BOOL:
        case K::LOCATION: return interval_t(0, 1);
        case K::RANGE: {
            const auto [lower, upper] = t.getRange();
            // The bounds are expressions themselves, and the compiler must be able to evaluate
            // them now.
            return interval_t(compiler->evaluate(lower), compiler->evaluate(upper));
        }
        default: break;
        }
        throw UndefinedRangeException("ExpressionAnalyser::getRange(type_t): " + type.toString(),
                                      type.getPosition());
    }
}

// ---- Ranges of expressions -------------------------------------------------------

interval_t ExpressionAnalyser::truthRange(const expression_t& e)
{
    // 2..5 gives 1..1, 0..3 gives 0..1 and 0..0 gives 0..0. An empty range gives the crossed
    // bounds 1..0, which NOT maps to 1..0 again.
    const interval_t r = getRange(e);
    const int32_t canBeZero = r.contains(0) ? 0 : 1;
    const int32_t canBeNonZero = !r.isEmpty() && !(r.lower == 0 && r.upper == 0) ? 1 : 0;
    return interval_t(canBeZero, canBeNonZero);
}

interval_t ExpressionAnalyser::getRange(const expression_t& e)
{
    const nodekind_t kind = e.getKind();
    if (kindIn(kind, K::PLUS, K::OR) || kind == K::MIN || kind == K::MAX ||
        kindIn(kind, K::LT, K::GT)) {
        return rangeOfBinary(e[0], kind, e[1]);
    }
    switch (kind) {
    case K::NOT: {
        const interval_t t = truthRange(e[0]);
        return interval_t(1 - t.upper, 1 - t.lower);
    }
    case K::SUM: return sumRange(e);
    // The value must fit the target, so only the common part remains; it is empty when the two
    // ranges are disjoint.
    case K::ASSIGN: return getRange(e[1]).intersect(getDeclaredRange(e[0]));
    case K::ASSIGN_PLUS:
    case K::ASSIGN_MINUS:
    case K::ASSIGN_MULT:
    case K::ASSIGN_DIV:
    case K::ASSIGN_MOD:
    case K::ASSIGN_AND:
    case K::ASSIGN_OR:
    case K::ASSIGN_XOR:
    case K::ASSIGN_LSHIFT:
    case K::ASSIGN_RSHIFT:
        return rangeOfBinary(e[0], operatorOf(kind), e[1]).intersect(getDeclaredRange(e[0]));
    case K::IDENTIFIER:
    case K::DOT:
    case K::ARRAY: return getDeclaredRange(e);
    case K::CONSTANT: return interval_t(e.getValue());
    // The result is the old value, so the step does not matter.
    case K::POST_INCREMENT:
    case K::POST_DECREMENT: return getRange(e[0]);
    // The old value is at least the declared lower bound and the new one must stay within the
    // declared range: 0..5 gives 1..5.
    case K::PRE_INCREMENT: {
        const interval_t d = getDeclaredRange(e[0]);
        if (d.isEmpty()) return d;
        return saturate(int64_t{d.lower} + 1, d.upper);
    }
    case K::PRE_DECREMENT: {
        const interval_t d = getDeclaredRange(e[0]);
        if (d.isEmpty()) return d;
        return saturate(d.lower, int64_t{d.upper} - 1);
    }
    case K::UNARY_MINUS: {
        const interval_t r = getRange(e[0]);
        if (r.isEmpty()) return r;
        // The ends change places: -3..7 becomes -7..3. A lower end of INT32_MIN negates to 2^31
        // and so gives the full range.
        return saturate(-int64_t{r.upper}, -int64_t{r.lower});
    }
    case K::INLINE_IF: {
        // A decided condition leaves one branch. The other is not analysed at all, so it may even
        // be an expression without a range rule.
        const interval_t t = truthRange(e[0]);
        if (t.lower == 0 && t.upper == 0) return getRange(e[2]);
        if (t.lower == 1 && t.upper == 1) return getRange(e[1]);
        return getRange(e[1]).join(getRange(e[2]));
    }
    case K::COMMA: return getRange(e[1]);
    // The body is not examined here; only the type of the call limits the result.
    case K::FUNCALL: return getRange(e.getType());
    default: break;
    }
    throw UndefinedRangeException("getRange: " + e.toMessageText(), e.getPosition());
}

// Adds the term ranges for each value of the bound variable. Substituting the value keeps terms
// exact: the sum of i over 0..2 gives 0 + 1 + 2, the range 3..3.
interval_t ExpressionAnalyser::sumRange(const expression_t& e)
{
    const interval_t bounds = getRange(e[0].getSymbol().getType());
    if (bounds.isEmpty()) return interval_t();
    const int64_t count = int64_t{bounds.upper} - bounds.lower + 1;
    // Checked before the loop, because each value costs a substitution and an analysis of the
    // body.
    if (count > Compiler::MAX_INSTANCES) {
        throw CompileError(compiling::sizeLimitMessage(compiling::SizeLimit::Range),
                           e.getPosition().start, e.getPosition().end);
    }
    const VORN::symref_t variable = e[0].getSymbol();
    int64_t lower = 0, upper = 0;
    // v is 64 bits wide so that it can step past INT32_MAX and end the loop.
    for (int64_t v = bounds.lower; v <= bounds.upper; ++v) {
        const interval_t term =
            getRange(Compiler::substitute(e[1], variable, static_cast<int32_t>(v)));
        if (term.isEmpty()) return interval_t();
        lower += term.lower;
        upper += term.upper;
    }
    return saturate(lower, upper);
}

// The left operand ranges over a..b and the right over c..d. Both are 32-bit values held in 64
// bits, so the products below are exact, and saturate decides whether the result still fits.
interval_t ExpressionAnalyser::rangeOfBinary(const expression_t& left, nodekind_t op,
                                             const expression_t& right)
{
    const interval_t l = getRange(left);
    const interval_t r = getRange(right);
    if (l.isEmpty() || r.isEmpty()) return interval_t();
    const int64_t a = l.lower, b = l.upper, c = r.lower, d = r.upper;
    switch (op) {
    case K::PLUS: return saturate(a + c, b + d);
    // The smallest difference pairs the low left end with the high right end: 0..5 minus 1..3 is
    // -3..4.
    case K::MINUS: return saturate(a - d, b - c);
    // Signs can put the extremes at any corner: -2..3 times -4..5 has corners 8, -10, -12, 15 and
    // gives -12..15.
    case K::MULT: return hull({a * c, a * d, b * c, b * d});
    case K::DIV: {
        // lo and hi are the divisors that give the extreme quotients. Zero is left out: 10..20 by
        // 0..4 uses 1 and 4 and gives 2..20. When the range spans zero, -1 and 1 give the largest
        // magnitudes, so 10..20 by -3..4 gives -20..20.
        int64_t lo = c, hi = d;
        if (c * d <= 0) {
            if (c == 0) {
                lo = 1;
                hi = d != 0 ? d : -1;
            } else if (d == 0) {
                hi = -1;
            } else {
                lo = -1;
                hi = 1;
            }
        }
        return hull({a / lo, a / hi, b / lo, b / hi});
    }
    case K::MOD: {
        if (c == 0 && d == 0) return FULL_RANGE;
        // Both operands are single values, and c cannot be 0 after the test above. The remainder
        // takes the sign of the dividend: -7 and 4 give -3.
        if (a == b && c == d) {
            const int64_t v = c == -1 ? 0 : a % c;
            return saturate(v, v);
        }
        // The remainder has the dividend's sign and exceeds neither operand in magnitude: 10..20
        // by 1..3 gives 0..3. The bound m itself is not reached, so the range is slightly wide but
        // still holds every value.
        const int64_t m = std::max(magnitude(c), magnitude(d));
        return saturate(std::max(-m, std::min<int64_t>(a, 0)),
                        std::min(std::max<int64_t>(b, 0), m));
    }
    case K::BIT_AND:
    case K::BIT_OR:
    case K::BIT_XOR: {
        // Every operand fits n + 1 bits in two's complement, and so does the
        // result: [-2^n, 2^n - 1], narrowed by the signs the operands can
        // have.
        const int n = bitLength(std::max({magnitude(a), magnitude(b), magnitude(c), magnitude(d)}));
        // For 0..5 and 0..3 the largest magnitude is 5, so n is 3 and top is 7. An INT32_MIN
        // operand makes n 32, and saturate then returns the full range.
        const int64_t top = (int64_t{1} << n) - 1;
        const int64_t bottom = -(int64_t{1} << n);
        if (a >= 0 && c >= 0) return saturate(0, top);
        // One non-negative operand clears the sign bit of an AND, while two negative ones keep it.
        // For an OR, one operand that is negative throughout is enough to set it.
        if (op == K::BIT_AND) {
            if (a >= 0 || c >= 0) return saturate(0, top);
            if (b < 0 && d < 0) return saturate(bottom, -1);
        } else if (op == K::BIT_OR) {
            if (b < 0 || d < 0) return saturate(bottom, -1);
        }
        return saturate(bottom, top);
    }
    case K::BIT_LSHIFT: {
        int64_t low, high;
        if (!shiftCounts(c, d, low, high)) return FULL_RANGE;
        // Multiplying by a power of two handles negative operands, and the largest magnitude is
        // 2^62, within 64 bits. -1..3 shifted by 1..2 gives -4..12.
        return hull({a * (int64_t{1} << low), a * (int64_t{1} << high), b * (int64_t{1} << low),
                     b * (int64_t{1} << high)});
    }
    case K::BIT_RSHIFT: {
        int64_t low, high;
        if (!shiftCounts(c, d, low, high)) return FULL_RANGE;
        return hull({a >> low, a >> high, b >> low, b >> high});
    }
    // In the truth-valued cases the lower bound is 1 when the result is certain to be true, and
    // the upper bound is 0 when it is certain to be false.
    case K::AND:
        return interval_t(!l.contains(0) && !r.contains(0) ? 1 : 0,
                          !(a == 0 && b == 0) && !(c == 0 && d == 0) ? 1 : 0);
    case K::OR:
        return interval_t(l.contains(0) && r.contains(0) ? 0 : 1,
                          a == 0 && b == 0 && c == 0 && d == 0 ? 0 : 1);
    case K::MIN: return saturate(std::min(a, c), std::min(b, d));
    case K::MAX: return saturate(std::max(a, c), std::max(b, d));
    // Certain when the largest left value is below the smallest right one, possible when the
    // smallest left is below the largest right: 0..3 against 3..5 gives 0..1.
    case K::LT: return interval_t(b < c, a < d);
    case K::LE: return interval_t(b <= c, a <= d);
    // Certain only when both sides hold the same single value, impossible when they share none.
    // NEQ below uses the same two tests with the results exchanged.
    case K::EQ: {
        const interval_t joined = l.join(r);
        return interval_t(joined.size() <= 1 ? 1 : 0, l.intersect(r).isEmpty() ? 0 : 1);
    }
    case K::NEQ: {
        const interval_t joined = l.join(r);
        return interval_t(l.intersect(r).isEmpty() ? 1 : 0, joined.size() > 1 ? 1 : 0);
    }
    case K::GE: return interval_t(a >= d, b >= c);
    case K::GT: return interval_t(a > d, b > c);
    default: break;
    }
    throw UndefinedRangeException(
        "rangeOfBinary: " + left.toMessageText() + " " + right.toMessageText(), left.getPosition());
}

// ---- Declared ranges -------------------------------------------------------------

Symbol* ExpressionAnalyser::entryOf(const expression_t& e)
{
    // Finds the symbol entry that describes an lvalue, whichever element is chosen: a[i] gives the
    // one element entry of a. Null means that no entry is known, and callers must expect it.
    switch (e.getKind()) {
    case K::ARRAY: {
        Symbol* array = throughReferences(entryOf(e[0]));
        return array != nullptr ? array->firstChild.get() : nullptr;
    }
    case K::DOT: {
        // The result of a call has no entry, so its members have none either. Any other owner that
        // cannot be resolved is an error.
        if (e[0].getKind() == K::FUNCALL) return nullptr;
        Symbol* owner = throughReferences(entryOf(e[0]));
        if (owner == nullptr) throw VORN::TypeException("$Invalid_type " + e.toMessageText());
        return owner->findById(e.getIndex());
    }
    default: {
        const VORN::symref_t symbol = e.getSymbol();
        if (scope == nullptr || symbol.empty()) return nullptr;
        return scope->find(symbol);
    }
    }
}

interval_t ExpressionAnalyser::getDeclaredRange(const expression_t& e)
{
    Symbol* entry = entryOf(e);
    if (entry == nullptr) return getRange(e.getType());

    // A reference takes the type range of what it is bound to. Otherwise the range of the argument
    // is used, as it can be tighter than the declared type; a parameter without an argument has
    // only its type.
    if (entry->isParameter) {
        const expression_t& argument = entry->expression;
        if (entry->isReference && !argument.empty()) {
            if (Symbol* bound = entryOf(argument)) return getRange(bound->type);
        }
        if (!argument.empty()) return getRange(argument);
        return getRange(entry->type);
    }

    // Joins the values of all cells the expression may denote: for a constant array holding 3 and
    // 7, an index range of 0..1 gives 3..7 and 0..0 gives 3..3.
    if (entry->type.is(K::CONSTANT)) {
        PossibleCells cells;
        collectPossibleIndex(e, cells);
        interval_t values;
        for (const PossibleCell& p : cells.each()) {
            // Cells that hold no compile-time constant (the frame cells of a
            // constant function parameter) say only what the type says.
            auto* constant = dynamic_cast<ConstantVariable*>(
                compiler->system ? compiler->system->getVariable(static_cast<uint32_t>(p.cell))
                                 : nullptr);
            if (constant == nullptr) return getRange(entry->type);
            values = values.join(interval_t(constant->getValue(nullptr)));
        }
        // Still empty when no cell could be chosen, for example with an index outside the array.
        return values;
    }
    return getRange(entry->type);
}

// ---- Cells an lvalue may denote ------------------------------------------------------

void ExpressionAnalyser::collectReference(Symbol* entry, PossibleCells& cells)
{
    // A process parameter by reference denotes the cells of its argument. A
    // reference of a function frame denotes its caller's argument, whose
    // cells the caller's own analysis counts.
    if (entry->isParameter && !entry->expression.empty())
        collectPossibleIndex(entry->expression, cells);
}

// Adds the cells that e may denote, as runs of equal groups at a fixed stride. Kinds that denote
// no cell, such as constants and arithmetic, add nothing, so readsAndCellsOf can pass any operand
// through here.
void ExpressionAnalyser::collectPossibleIndex(const expression_t& e, PossibleCells& cells)
{
    const nodekind_t kind = e.getKind();
    switch (kind) {
    case K::IDENTIFIER: {
        Symbol* entry = scope != nullptr ? scope->find(e.getSymbol()) : nullptr;
        if (entry == nullptr) return;
        if (entry->isReference) {
            collectReference(entry, cells);
            return;
        }
        cells.insert({entry->getAbsoluteOffset(), entry});
        return;
    }
    case K::ARRAY: {
        // An index without a range rule may select any element.
        interval_t index = FULL_RANGE;
        // Only a missing range rule is forgiven. Other errors, such as the size limit of a sum, go
        // on to the caller.
        try {
            index = getRange(e[1]);
        } catch (const UndefinedRangeException&) {}
        // The base is resolved first, so nested arrays work from the outside in, and each group in
        // these runs is one whole array.
        PossibleCells arrays;
        collectPossibleIndex(e[0], arrays);
        for (const PossibleCells::Run& run : arrays.getRuns()) {
            Symbol* array = run.entry;
            Symbol* element = array->firstChild.get();
            if (element == nullptr) continue;
            // Indices outside the array's bounds select nothing, so the index range is cut to
            // them.
            const int64_t from = std::max(index.lower, array->lower);
            const int64_t to = std::min(index.upper, array->upper);
            if (to < from) continue;
            // The elements from .. to of each array of the run: one run of
            // elements per array, or one for them all when the arrays lie
            // end to end and every element of each is chosen.
            const auto chosen = static_cast<uint32_t>(to - from + 1);
            // For a 3 by 2 array of one-cell elements at cell 10, the first index gives 3 groups
            // of stride 2. A full second index turns them into one run of 6 cells, 10..15. The
            // size comparison makes sure that the elements fill the array without gaps.
            const bool whole = from == array->lower && to == array->upper &&
                               uint64_t{chosen} * element->size == array->size;
            if (whole && (run.count == 1 || run.stride == array->size) &&
                uint64_t{run.count} * chosen <= UINT32_MAX) {
                cells.insertRun(element, run.first, run.count * chosen, element->size);
                continue;
            }
            // One run for each array: in the same example, second index 1 alone gives cells 11, 13
            // and 15.
            for (uint32_t i = 0; i < run.count; ++i) {
                const int64_t cell = int64_t{run.first} + int64_t{i} * run.stride +
                                     (from - array->lower) * int64_t{element->size};
                cells.insertRun(element, static_cast<int32_t>(cell), chosen, element->size);
            }
        }
        return;
    }
    case K::DOT: {
        PossibleCells owners;
        collectPossibleIndex(e[0], owners);
        // Runs come in entry order, as single owners did: the walk stops at
        // the first entry without the member.
        for (const PossibleCells::Run& run : owners.getRuns()) {
            Symbol* member = run.entry->findById(e.getIndex());
            if (member == nullptr) return;
            if (member->isReference) {
                // What it denotes does not depend on the owner.
                collectReference(member, cells);
                continue;
            }
            // The member lies at the same offset in each owner, so the run shifts while its count
            // and stride stay: owners at 10 and 14 with offset 1 give 11 and 15.
            cells.insertRun(member,
                            static_cast<int32_t>(static_cast<uint32_t>(run.first) + member->offset),
                            run.count, run.stride);
        }
        return;
    }
    // A pre-increment still denotes its variable; the postfix forms fall through and add nothing.
    case K::PRE_INCREMENT:
    case K::PRE_DECREMENT: collectPossibleIndex(e[0], cells); return;
    // Either branch may be the one denoted, so both count. The condition denotes nothing.
    case K::INLINE_IF:
        collectPossibleIndex(e[1], cells);
        collectPossibleIndex(e[2], cells);
        return;
    case K::COMMA: collectPossibleIndex(e[1], cells); return;
    default: break;
    }
    // An assignment used as an lvalue denotes its target.
    if (isAssignment(kind)) {
        collectPossibleIndex(e[0], cells);
        return;
    }
    if (isForeignKind(kind)) unsupported(e);
}

PossibleCell ExpressionAnalyser::singleCellGroup(const expression_t& e)
{
    PossibleCells cells;
    collectPossibleIndex(e, cells);
    return cells.single();
}

namespace {

// The cells cell .. cell + size - 1, as unsigned cell numbers count them.
void addGroup(uint32_t cell, uint32_t size, CellSet& out)
{
    // Without this, size - 1 would wrap and ask for almost every cell.
    if (size == 0) return;
    const uint32_t last = cell + (size - 1);
    // Cell numbers are ids below INT32_MAX; a group that would pass it (or
    // wrap) is added in the pieces its signed numbers make.
    if (last >= cell && (cell > INT32_MAX || last <= INT32_MAX)) {
        out.insertRange(static_cast<int32_t>(cell), static_cast<int32_t>(last));
        return;
    }
    for (uint32_t i = 0; i < size; ++i) out.insert(static_cast<int32_t>(cell + i));
}

} // namespace

void ExpressionAnalyser::addCells(const PossibleCells& cells, CellSet& out)
{
    for (const PossibleCells::Run& run : cells.getRuns()) {
        // size is the width of one group and stride the distance between group starts. With first
        // 10, count 3 and size 2, stride 2 gives the range 10..15, while stride 4 gives 10..11,
        // 14..15 and 18..19.
        const uint32_t size = run.entry->size;
        // Groups that follow one another without a gap are one range.
        if (run.count == 1 || run.stride == size) {
            // Computed in 64 bits, as the product of two 32-bit numbers could wrap and pass for a
            // small range.
            const uint64_t total = uint64_t{run.count} * size;
            if (total <= UINT32_MAX) {
                addGroup(static_cast<uint32_t>(run.first), static_cast<uint32_t>(total), out);
                continue;
            }
        }
        for (uint32_t i = 0; i < run.count; ++i)
            addGroup(static_cast<uint32_t>(run.first) + i * run.stride, size, out);
    }
}

// ---- Read sets -----------------------------------------------------------------------

void ExpressionAnalyser::collectReads(const expression_t& e, CellSet& cells)
{
    // The set lasts for one call, so each analysis enters every function body afresh.
    FunctionSet visited;
    readsOf(e, cells, visited);
}

// readsOf alone counts what is read to locate e, and this adds the cells holding its value. For
// a[i], readsOf adds the cell of i, and this adds the elements that i can select.
void ExpressionAnalyser::readsAndCellsOf(const expression_t& e, CellSet& cells,
                                         FunctionSet& visited)
{
    readsOf(e, cells, visited);
    PossibleCells possible;
    collectPossibleIndex(e, possible);
    addCells(possible, cells);
}

void ExpressionAnalyser::readsOf(const expression_t& e, CellSet& cells, FunctionSet& visited)
{
    if (e.empty()) return;
    const nodekind_t kind = e.getKind();
    if (kindIn(kind, K::PLUS, K::MAX) || kindIn(kind, K::LT, K::GT) || kind == K::FRACTION) {
        readsAndCellsOf(e[0], cells, visited);
        readsAndCellsOf(e[1], cells, visited);
        return;
    }
    // Built-in functions read their operands like any operator.
    if (kind == K::RATE || kind == K::NOT || kind == K::UNARY_MINUS ||
        kindIn(kind, K::ABS, K::RANDOM_TRI)) {
        for (uint32_t i = 0; i < e.getSize(); ++i) readsAndCellsOf(e[i], cells, visited);
        return;
    }
    if (isAssignment(kind)) {
        // The target is not read, but its index expressions are: a[i] = y reads i and y.
        readsOf(e[0], cells, visited);
        readsAndCellsOf(e[1], cells, visited);
        // A compound assignment reads its target too.
        if (kind != K::ASSIGN) {
            PossibleCells target;
            collectPossibleIndex(e[0], target);
            addCells(target, cells);
        }
        return;
    }
    if (isIncrement(kind)) {
        // The new value is computed from the old one, so the operand counts in full.
        readsAndCellsOf(e[0], cells, visited);
        return;
    }
    switch (kind) {
    case K::FORALL:
    case K::EXISTS:
    case K::SUM: readsOf(e[1], cells, visited); return;
    case K::IDENTIFIER:
    case K::CONSTANT: return;
    case K::ARRAY:
        readsOf(e[0], cells, visited);
        readsAndCellsOf(e[1], cells, visited);
        return;
    case K::LIST:
        for (uint32_t i = 0; i < e.getSize(); ++i) readsAndCellsOf(e[i], cells, visited);
        return;
    case K::DOT:
    case K::SYNC: readsOf(e[0], cells, visited); return;
    // The first value is discarded. The cells of the second are left to the caller, since
    // collectPossibleIndex follows a comma to its second operand; the branches of INLINE_IF below
    // work the same way.
    case K::COMMA:
        readsOf(e[0], cells, visited);
        readsOf(e[1], cells, visited);
        return;
    case K::INLINE_IF:
        readsAndCellsOf(e[0], cells, visited);
        readsOf(e[1], cells, visited);
        readsOf(e[2], cells, visited);
        return;
    case K::FUNCALL: readsOfCall(e, cells, visited); return;
    default: break;
    }
    if (isDynamicKind(kind)) return;
    unsupported(e);
}

void ExpressionAnalyser::readsOfCall(const expression_t& e, CellSet& cells, FunctionSet& visited)
{
    // e[0] is the function and the arguments start at 1. Each counts in full, even one bound to a
    // reference parameter.
    for (uint32_t i = 1; i < e.getSize(); ++i) readsAndCellsOf(e[i], cells, visited);
    if (e[0].getKind() == K::DOT) return;
    Symbol* function = entryOf(e[0]);
    if (function == nullptr) return;
    const VORN::funcdecl_t* declaration = VORN::asFunction(function->data);
    if (declaration == nullptr || !declaration->body) return;
    // Each function body is walked once per analysis: its reads do not
    // depend on the caller, and a recursive call would walk it forever.
    if (!visited.insert(declaration).second) return;
    // Names in the body resolve from the function's own scope, so a second analyser is used and
    // this one keeps its scope. cells and visited are shared, so nested calls add to the same
    // result.
    base::ref<ExpressionAnalyser> inner(new ExpressionAnalyser(compiler));
    inner->setScope(function);
    FunctionAnalyserRead reader(*inner, cells, visited);
    declaration->body->accept(&reader);
}

// Handles the expressions that the walk over a function body meets. For x = y, readsAndCellsOf
// would follow the assignment to x and wrongly count it as read, hence the split below.
void FunctionAnalyserRead::visitExpression(const expression_t& e)
{
    if (e.empty()) return;
    // A value read as a whole statement or return value reads its cells;
    // an assignment's target is written, not read.
    if (isAssignment(e.getKind()) || isIncrement(e.getKind()))
        analyser.readsOf(e, cells, visited);
    else
        analyser.readsAndCellsOf(e, cells, visited);
}

// ---- Write sets ----------------------------------------------------------------------

void ExpressionAnalyser::collectWrites(const expression_t& e, CellSet& cells)
{
    // Unlike the read set, this set leaves out what is uncertain: a cell should appear only when
    // evaluating e is sure to write it.
    if (e.empty()) return;
    const nodekind_t kind = e.getKind();
    if (kindIn(kind, K::PLUS, K::BIT_RSHIFT) || kind == K::MIN || kind == K::MAX ||
        kind == K::FRACTION || kindIn(kind, K::LT, K::GT) || kind == K::ARRAY || kind == K::COMMA) {
        collectWrites(e[0], cells);
        collectWrites(e[1], cells);
        return;
    }
    if (isAssignment(kind)) {
        collectWrites(e[0], cells);
        collectWrites(e[1], cells);
        // Needs exactly one possible target: a[2] = 1 adds that element, while a[i] = 1 with i in
        // 0..3 adds none. The whole group is added, so assigning a record or an array covers all
        // its cells.
        const PossibleCell target = singleCellGroup(e[0]);
        if (target.entry != nullptr)
            addGroup(static_cast<uint32_t>(target.cell), target.entry->size, cells);
        return;
    }
    if (isIncrement(kind)) {
        collectWrites(e[0], cells);
        const PossibleCell target = singleCellGroup(e[0]);
        if (target.entry != nullptr)
            addGroup(static_cast<uint32_t>(target.cell), target.entry->size, cells);
        return;
    }
    switch (kind) {
    // The second operand of AND and OR may be skipped at run time, so only writes in the first are
    // sure to happen.
    case K::AND:
    case K::OR:
    case K::XOR:
    case K::RATE:
    case K::NOT:
    case K::UNARY_MINUS:
    case K::DOT:
    case K::SYNC: collectWrites(e[0], cells); return;
    case K::FORALL:
    case K::EXISTS:
    case K::SUM: collectWrites(e[1], cells); return;
    case K::INLINE_IF: {
        collectWrites(e[0], cells);
        // Only one branch runs, so a cell counts when both write it: c ? (x = 1) : (x = 2) adds x,
        // while c ? (x = 1) : (y = 2) adds neither.
        CellSet whenTrue, whenFalse;
        collectWrites(e[1], whenTrue);
        collectWrites(e[2], whenFalse);
        cells.insert(CellSet::intersection(whenTrue, whenFalse));
        return;
    }
    case K::LIST:
        // An initialiser list writes what its elements write.
        for (uint32_t i = 0; i < e.getSize(); ++i) collectWrites(e[i], cells);
        return;
    // A call adds nothing, neither for its body nor for assignments inside its arguments.
    case K::IDENTIFIER:
    case K::CONSTANT:
    case K::FUNCALL: return;
    default: break;
    }
    // These kinds are accepted, but their operands are not searched for assignments; kinds without
    // a rule raise the error.
    if (kindIn(kind, K::ABS, K::RANDOM_TRI) || isDynamicKind(kind)) return;
    unsupported(e);
}
