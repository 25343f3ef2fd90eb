// Declarations: the sizes, index bounds and field offsets of symbol
// entries, the cells of function parameters and locals, default and
// compile-time initial values handed to the layout through two queues,
// the cells a channel expression denotes, the expansion of select
// bindings into one edge per choice of values, and the IO channels of
// processes.
//
// Every count of cells, elements or edges is taken in 64 bits and bounded
// by MAX_INSTANCES, so that a model cannot make the compiler allocate
// without end or wrap a cell number.

#include <cstdio>
#include <string>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "compiler/compile_failure.h"
#include "compiler/compiler.h"
#include "model/system.h"
#include "modellib/records.h"

using VORN::expression_t;
using VORN::nodekind_t;
using VORN::type_t;
using K = nodekind_t;
using compiling::SizeLimit;

namespace {

std::string limitMessage(SizeLimit limit) { return compiling::sizeLimitMessage(limit); }

// The span is only split into start and end for CompileError. Since the function never returns,
// callers need no code after it, which is how rangeOf gets by without a return in its handler.
[[noreturn]] void failAt(VORN::srcspan_t position, const std::string& message)
{
    throw CompileError(message, position.start, position.end);
}

// Cut back the code, and unless kept the cells, that the evaluation of an
// initialiser added, however the evaluation ends.
class InitialiserFrame {
public:
    // Both marks are taken before any code is emitted, so the frame has to be constructed ahead of
    // the first compile call whose output it is to remove.
    explicit InitialiserFrame(Compiler& compiler)
        : compiler(compiler), start(compiler.program->save()), cells(compiler.cellCount())
    {}
    ~InitialiserFrame()
    {
        compiler.program->restore(start);
        // When the count has not changed there is nothing to cut, and the table is left alone.
        if (!keepCells && compiler.cellCount() != cells) compiler.system->truncateVariables(cells);
    }
    InitialiserFrame(const InitialiserFrame&) = delete;
    InitialiserFrame& operator=(const InitialiserFrame&) = delete;

    Compiler& compiler;
    const int32_t start;
    const size_t cells;
    // Stays false until the evaluation has finished, so an exception thrown while compiling or
    // executing drops the cells as well as the code.
    bool keepCells = false;
};

std::string elementName(const std::string& name, int32_t index)
{
    // Names of elements are bounded like every formatted name.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s[%d]", name.c_str(), index);
    return buffer;
}

// The range of values of a type; CompileError when the type has none.
VORN::interval_t rangeOf(ExpressionAnalyser& analyser, const type_t& type)
{
    try {
        return analyser.getRange(type);
    } catch (const UndefinedRangeException&) {
        // The analyser's exception may carry an empty position, so the error is placed at the type
        // itself.
        failAt(type.getPosition(), "$Cannot_build_expression");
    }
}

} // namespace

// ---- Sizes ----------------------------------------------------------------------------

void Compiler::computeSize(Symbol* entry)
{
    // Sizes are worked out bottom-up: a record or array first sizes its children, then derives its
    // own size from theirs.
    const type_t& type = entry->type;
    // A reference takes one cell whatever it refers to. The entry below it is still sized, because
    // that is where the offsets and index bounds of the referred-to type are set.
    if (entry->isReference) {
        if (entry->firstChild) computeSize(entry->firstChild.get());
        entry->size = 1;
        return;
    }
    if (type.is(K::RECORD)) {
        int64_t size = 0;
        for (Symbol* field = entry->firstChild.get(); field != nullptr; field = field->next.get()) {
            computeSize(field);
            // A field starts where the earlier ones end: fields of sizes 1, 3 and 1 get offsets 0,
            // 1 and 4, and the record gets size 5.
            field->offset = static_cast<uint32_t>(size);
            size += field->size;
            // Tested after each field rather than once at the end, so the running sum is known to
            // be within the limit before it is narrowed to 32 bits as the next offset.
            if (size > MAX_INSTANCES) failAt(type.getPosition(), limitMessage(SizeLimit::Cells));
        }
        entry->size = static_cast<uint32_t>(size);
        return;
    }
    if (type.is(K::ARRAY)) {
        Symbol* element = entry->firstChild.get();
        if (element == nullptr) throw Bug("Array entry without an element");
        // The element must be sized before the array, whose size is a multiple of it.
        computeSize(element);
        const auto [lower, upper] = type.getArraySize().getRange();
        if (lower.empty() || upper.empty()) failAt(type.getPosition(), "$Cannot_build_expression");
        entry->lower = evaluate(lower);
        entry->upper = evaluate(upper);
        // A declared array needs at least one element. Equal bounds are accepted and give exactly
        // one.
        if (entry->upper < entry->lower)
            failAt(type.getPosition(), "$Upper_bound_must_be_larger_than_lower_bound");
        element->offset = 0;
        // Bounds 2 and 5 with an element of 3 cells give (5 - 2 + 1) * 3 = 12. The subtraction is
        // done in 64 bits because bounds far apart, such as -2147483648 and 2147483647, would
        // overflow 32.
        const int64_t size = (int64_t{entry->upper} - entry->lower + 1) * element->size;
        if (size > MAX_INSTANCES) failAt(type.getPosition(), limitMessage(SizeLimit::Cells));
        entry->size = static_cast<uint32_t>(size);
        return;
    }
    if (type.is(K::PROCESS_SET)) {
        // Without an instance behind the entry there are no parameters to range over, and the
        // entry is left as it was.
        const VORN::instdecl_t* instance = VORN::asInstance(entry->data);
        if (instance == nullptr) return;
        Symbol* level = entry;
        int64_t product = 1;
        // The parameters and the chain of first children are walked in step: the entry itself
        // takes the range of parameter 0, its child that of parameter 1, and so on. The walk ends
        // early if the chain is shorter.
        for (uint64_t i = 0; i < instance->unboundCount && level != nullptr; ++i) {
            const type_t parameter =
                instance->parameters.getSymbol(static_cast<uint32_t>(i)).getType();
            const VORN::interval_t range = rangeOf(*analyser, parameter);
            if (range.upper < range.lower)
                failAt(parameter.getPosition(), "$Upper_bound_must_be_larger_than_lower_bound");
            level->lower = range.lower;
            level->upper = range.upper;
            // Ranges 0..2 and 1..4 make 3 * 4 = 12 processes. The limit is applied after each
            // factor, so the product entering the next multiplication is small and cannot overflow
            // 64 bits.
            product *= int64_t{range.upper} - range.lower + 1;
            if (product > MAX_INSTANCES)
                failAt(parameter.getPosition(), limitMessage(SizeLimit::Processes));
            level = level->firstChild.get();
        }
        return;
    }
    // A leaf of any other type is one cell. An entry that has children but matched no case above
    // keeps the size it had.
    if (!entry->firstChild) entry->size = 1;
}

// ---- Parameters and locals of functions ---------------------------------------------

void Compiler::declareVariable(const std::string& prefix, Symbol* entry, bool dynamic)
{
    // The name grows with the recursion, so each cell is named by its path: field x of a local p
    // becomes p.x.
    const std::string name = prefix + entry->name;
    const type_t& type = entry->type;
    // Dynamic cells are numbered after all static ones. With 10 static and 3 dynamic cells, a
    // dynamic entry starts at 13 and a static one at 10.
    const auto first = static_cast<int32_t>(system->variables.size() +
                                            (dynamic ? system->dynamicVariables.size() : 0));
    entry->setOffset(first);

    if (entry->isReference) {
        // The cell of a reference holds a cell number, hence the range from 0 up. What it refers
        // to is only sized and gets no cells here.
        system->addSystemMetaVariable(name, 0, INT32_MAX, 0, dynamic);
        if (entry->firstChild) computeSize(entry->firstChild.get());
    } else if (type.is(K::ARRAY)) {
        Symbol* element = entry->firstChild.get();
        if (element == nullptr) throw Bug("Array entry without an element");
        // The bounds, and the whole size checked before any cell is made.
        computeSize(entry);
        // The counter is 64 bits wide because an upper bound of 2147483647 would make a 32-bit one
        // overflow on its last increment. Each round declares the same element entry again and
        // moves its offset, which is why the offset is reset after the loop.
        for (int64_t i = entry->lower; i <= entry->upper; ++i)
            declareVariable(elementName(name, static_cast<int32_t>(i)), element, dynamic);
        // Elements are addressed by their size alone; the entry describes
        // every one of them.
        element->offset = 0;
    } else if (type.is(K::RECORD)) {
        // Fields are declared in list order, so the cells of a record are contiguous and follow
        // the order in which computeSize hands out offsets.
        for (Symbol* field = entry->firstChild.get(); field != nullptr; field = field->next.get())
            declareVariable(name + ".", field, dynamic);
    } else if (type.is(K::BOOL)) {
        system->addSystemMetaVariable(name, 0, 1, 0, dynamic);
    } else if (type.is(K::INT) || type.is(K::SCALAR)) {
        int32_t lower = INT32_MIN;
        int32_t upper = INT32_MAX;
        const auto [lowerBound, upperBound] = type.getRange();
        if (!lowerBound.empty() && !upperBound.empty()) {
            lower = evaluate(lowerBound);
            upper = evaluate(upperBound);
            if (upper < lower) {
                // An iteration over an empty range runs no body and never
                // sets its variable; a declared local cannot be empty.
                if (entry->data != nullptr)
                    failAt(type.getPosition(), "$Upper_bound_must_be_larger_than_lower_bound");
                upper = lower;
            }
        }
        system->addSystemMetaVariable(name, lower, upper, lower, dynamic);
    } else if (type.is(K::CLOCK)) {
        failAt(type.getPosition(), "$Clock_type_not_allowed,_please_use_a_reference");
    } else if (type.is(K::CHANNEL)) {
        failAt(type.getPosition(), "$Channel_type_not_allowed,_please_use_a_reference");
    } else if (type.is(K::DOUBLE)) {
        system->addSystemMetaFPVariable(name, dynamic, 0.0);
    } else {
        // A local of a type that has no cells: the model cannot ask for it.
        failAt(type.getPosition(), "Cannot add variable");
    }

    // The size is read off the growth of the table, so it covers whatever the recursion added. The
    // count must be taken exactly as for the first cell, with dynamic cells included only for a
    // dynamic entry.
    const size_t next = system->variables.size() + (dynamic ? system->dynamicVariables.size() : 0);
    entry->size = static_cast<uint32_t>(next - static_cast<size_t>(first));
}

// ---- Initial values -------------------------------------------------------------------

expression_t Compiler::defaultInitialiser(Symbol* entry)
{
    // The tree built here mirrors the type: a nested list for each record or array, with constants
    // at the leaves. A reference is not descended into and gets a plain scalar default.
    const type_t& type = entry->type;
    if (type.is(K::RECORD) && !entry->isReference) {
        std::vector<expression_t> fields;
        for (Symbol* field = entry->firstChild.get(); field != nullptr; field = field->next.get())
            fields.push_back(defaultInitialiser(field));
        return expression_t::createNary(K::LIST, fields, VORN::srcspan_t(), type);
    }
    if (type.is(K::ARRAY) && !entry->isReference) {
        Symbol* element = entry->firstChild.get();
        if (element == nullptr) throw Bug("Array entry without an element");
        const int64_t count = defaultElementCount(type);
        // Every element has the same default: one tree, shared.
        const expression_t value = count > 0 ? defaultInitialiser(element) : expression_t();
        // A count of zero or less yields an empty list, and in that case no default was built for
        // the element either.
        std::vector<expression_t> elements(static_cast<size_t>(count > 0 ? count : 0), value);
        return expression_t::createNary(K::LIST, elements, VORN::srcspan_t(), type);
    }
    // Clocks share the floating-point default, so their values end up in the queue of doubles and
    // not in that of integers.
    if (type.is(K::DOUBLE) || type.is(K::CLOCK)) return expression_t::createDouble(0.0);
    return expression_t::createConstant(defaultIntValue(type));
}

int64_t Compiler::defaultElementCount(const type_t& type)
{
    const auto [lower, upper] = type.getArraySize().getRange();
    if (lower.empty() || upper.empty()) failAt(type.getPosition(), "$Cannot_build_expression");
    const int64_t count = int64_t{evaluate(upper)} - evaluate(lower) + 1;
    if (count > MAX_INSTANCES) failAt(type.getPosition(), limitMessage(SizeLimit::Elements));
    return count;
}

// Zero is the default wherever the type allows it, and otherwise the lower bound: -1..4 gives 0,
// 3..7 gives 3, and -5..-2 gives -5. A type without both bounds also gives 0.
int32_t Compiler::defaultIntValue(const type_t& type)
{
    if (type.is(K::INT) || type.is(K::SCALAR)) {
        const auto [lower, upper] = type.getRange();
        if (!lower.empty() && !upper.empty()) {
            const int32_t lo = evaluate(lower);
            const int32_t hi = evaluate(upper);
            if (!(lo <= 0 && 0 <= hi)) return lo;
        }
    }
    return 0;
}

namespace {

// Every cell of entry takes an integer default: no double, clock,
// channel or reference among them.
bool intDefaultsOnly(const Symbol* entry)
{
    const type_t& type = entry->type;
    // Tested before the type, because a reference to integers needs a cell number as its value and
    // not an integer default.
    if (entry->isReference) return false;
    if (type.is(K::RECORD)) {
        for (const Symbol* field = entry->firstChild.get(); field != nullptr;
             field = field->next.get()) {
            if (!intDefaultsOnly(field)) return false;
        }
        return true;
    }
    if (type.is(K::ARRAY)) return entry->firstChild && intDefaultsOnly(entry->firstChild.get());
    if (type.is(K::DOUBLE) || type.is(K::CLOCK)) return false;
    // Only the listed types qualify, so a type not named here takes the general route through an
    // initialiser expression.
    return type.is(K::INT) || type.is(K::SCALAR) || type.is(K::BOOL);
}

} // namespace

// The whole entry is examined before anything is appended, so on false the vector is unchanged and
// the caller can fall back on defaultInitialiser.
bool Compiler::appendIntDefaults(Symbol* entry, std::vector<int32_t>& ints)
{
    if (!intDefaultsOnly(entry)) return false;
    appendCheckedIntDefaults(entry, ints);
    return true;
}

// The checks come in defaultInitialiser's order, so that a model is
// refused alike.
void Compiler::appendCheckedIntDefaults(Symbol* entry, std::vector<int32_t>& ints)
{
    // Relies on intDefaultsOnly having accepted the entry: an array is known to have an element,
    // and every leaf is an integer, scalar or bool.
    const type_t& type = entry->type;
    if (type.is(K::RECORD)) {
        for (Symbol* field = entry->firstChild.get(); field != nullptr; field = field->next.get())
            appendCheckedIntDefaults(field, ints);
        return;
    }
    if (type.is(K::ARRAY)) {
        const int64_t count = defaultElementCount(type);
        if (count <= 0) return;
        // One element's values, repeated.
        const size_t start = ints.size();
        // The element is evaluated once and its values copied. An element with values 0, 3 and a
        // count of 3 appends 0, 3, 0, 3, 0, 3, of which the loop below adds the last four.
        appendCheckedIntDefaults(entry->firstChild.get(), ints);
        const size_t width = ints.size() - start;
        ints.reserve(start + width * static_cast<size_t>(count));
        for (int64_t i = 1; i < count; ++i)
            for (size_t k = 0; k < width; ++k) ints.push_back(ints[start + k]);
        return;
    }
    ints.push_back(defaultIntValue(type));
}

// The expression is compiled at the end of the program, run at once from there without a state,
// and its results are copied off the stacks. The return value says whether the result is a
// reference to cells that were kept.
bool Compiler::evaluateInitialiser(const expression_t& e, std::vector<int32_t>& ints,
                                   std::vector<double>& doubles, bool asReference)
{
    InitialiserFrame frame(*this);
    bool reference = false;
    if (asReference)
        reference = compileExpression(e) != nullptr;
    else if (isDoubleValued(e))
        compileDouble(e, true);
    else
        compileValue(e);
    // Execution starts at the first instruction emitted above and has to stop here, since nothing
    // that belongs to the expression follows.
    program->emit(Program::noPosition, Opcode::halt);
    const int32_t top = program->execute(nullptr, frame.start);
    // Set only after the execution has succeeded. Cells made for a referenced value must survive
    // the frame, or the cell number returned would point past the end of the table.
    frame.keepCells = asReference && reference;

    // The values lie above the bottom entry of this execution's stacks,
    // first value lowest; a spawn's nested execution starts above the
    // suspended one's.
    const auto intBase = static_cast<int32_t>(program->getIntBase());
    const int32_t* intValues = program->getIntStack() + intBase;
    const int32_t intCount = top - intBase;
    // The entry at the base is skipped: with base 4 and top 7, the three values are at 5, 6 and 7.
    // They go in front of whatever the vector already holds, in stack order.
    ints.insert(ints.begin(), intValues + 1, intValues + 1 + (intCount > 0 ? intCount : 0));
    const auto fpBase = static_cast<int32_t>(program->getFPBase());
    const int32_t fpCount = program->getFPTopAtHalt() - fpBase;
    const double* fpValues = program->getFPStack() + fpBase;
    // Unlike the integer stack, this one has no bottom entry to skip, and its top is one past the
    // last value: base 2 and top 4 mean two values, at 2 and 3.
    doubles.insert(doubles.begin(), fpValues, fpValues + (fpCount > 0 ? fpCount : 0));
    return frame.keepCells;
}

void Compiler::prepareInitialValues(Symbol* entry, bool dynamic)
{
    // Values left over from the previous entry are dropped and both cursors rewound, so what
    // nextInitialInt and nextInitialDouble hand out belongs to this entry alone.
    intInitialValues.clear();
    doubleInitialValues.clear();
    nextIntValue = 0;
    nextDoubleValue = 0;

    // Without initialiser, an array of millions of integers gets its values
    // directly rather than through a term and code of millions of elements.
    if (entry->expression.empty() && appendIntDefaults(entry, intInitialValues)) {
        // Defaults have no source text, so the position reported with each value is empty.
        initialValuesPosition = VORN::srcspan_t();
        return;
    }
    const expression_t initialiser =
        entry->expression.empty() ? defaultInitialiser(entry) : entry->expression;
    // One position serves all values of the initialiser, including those of nested elements.
    initialValuesPosition = initialiser.getPosition();
    const bool reference =
        evaluateInitialiser(initialiser, intInitialValues, doubleInitialValues, entry->isReference);

    if (entry->isReference && !reference) {
        // A value bound to a reference: the reference points at constant
        // copies of it.
        const auto first = static_cast<int32_t>(system->variables.size() +
                                                (dynamic ? system->dynamicVariables.size() : 0));
        // The number of the first copy was taken before any was added. Binding the value 7 when
        // the table has 10 static cells puts the constant in cell 10 and leaves 10 as the single
        // queued integer. Integers are copied before doubles.
        for (int32_t value : intInitialValues) system->addConstant(value, dynamic);
        for (double value : doubleInitialValues) system->addConstantFP(dynamic, value);
        intInitialValues.clear();
        doubleInitialValues.clear();
        intInitialValues.push_back(first);
    }
}

// Values come out in cell order within their kind. The integer and double cursors move
// independently, so a record mixing both kinds only needs its integers, and separately its
// doubles, requested in order.
Compiler::InitialInt Compiler::nextInitialInt()
{
    // Running out means that the layout and the evaluated initialiser disagree on the number of
    // cells, which is an internal error and not one of the model.
    if (nextIntValue >= intInitialValues.size()) throw Bug("No integer initial value left");
    return InitialInt{intInitialValues[nextIntValue++], initialValuesPosition};
}

Compiler::InitialDouble Compiler::nextInitialDouble()
{
    if (nextDoubleValue >= doubleInitialValues.size())
        throw Bug("No floating-point initial value left");
    return InitialDouble{doubleInitialValues[nextDoubleValue++], initialValuesPosition};
}

// ---- Cells of channel expressions --------------------------------------------------------

int32_t Compiler::cellsOf(int32_t first, const type_t& type, std::vector<int32_t>& cells,
                          std::vector<uint64_t>& bits)
{
    // Arrays are flattened recursively, and the return value is the cell after the last one used,
    // which is passed on to the next element. Starting at 5, a 2 by 3 array yields cells 5 to 10
    // and returns 11.
    if (type.is(K::ARRAY)) {
        const auto [lower, upper] = type.getArraySize().getRange();
        if (lower.empty() || upper.empty()) failAt(type.getPosition(), "$Cannot_build_expression");
        const int32_t lo = evaluate(lower);
        const int32_t hi = evaluate(upper);
        if (int64_t{hi} - lo + 1 > MAX_INSTANCES)
            failAt(type.getPosition(), limitMessage(SizeLimit::Elements));
        const type_t element = type.getSub();
        // An empty range adds no cell and returns the start unchanged. The 64-bit counter lets the
        // loop end even when the upper bound is 2147483647.
        for (int64_t i = lo; i <= hi; ++i) first = cellsOf(first, element, cells, bits);
        return first;
    }
    if (first < 0) throw Bug("Negative cell number");
    // The bitmap has 64 cells to a word: cell 70 is bit 6 of word 1. The vector grows on demand,
    // with new words zeroed.
    const size_t word = static_cast<size_t>(first) / 64;
    if (bits.size() <= word) bits.resize(word + 1, 0);
    bits[word] |= uint64_t{1} << (static_cast<uint32_t>(first) % 64);
    // Appended even if its bit was already set, so the list can hold a cell twice after several
    // calls, while the bitmap merges them.
    cells.push_back(first);
    return first + 1;
}

void Compiler::collectCells(const expression_t& e, std::vector<int32_t>& cells,
                            std::vector<uint64_t>& bits)
{
    // An absent expression stands for cell 0. The bitmap must have its first word before that bit
    // can be set.
    if (e.empty()) {
        if (bits.empty()) bits.resize(1, 0);
        bits[0] |= 1;
        cells.push_back(0);
        return;
    }
    std::vector<int32_t> ints;
    std::vector<double> doubles;
    // Evaluated as a plain value, not as a reference: the integer obtained is itself the number of
    // the first cell, and the type of the expression tells how many cells follow it.
    evaluateInitialiser(e, ints, doubles, false);
    if (ints.empty()) throw Bug("Channel expression without a value");
    cellsOf(ints.front(), e.getType(), cells, bits);
}

// ---- Select bindings ------------------------------------------------------------------

std::deque<VORN::edgedecl_t> Compiler::expandSelect(const VORN::edgedecl_t& edge)
{
    std::deque<VORN::edgedecl_t> edges;
    // The copy passed to the callback lives for one step only, so it is copied again into the
    // deque. All edges are then held at once, which forEachSelection itself avoids.
    forEachSelection(edge, [&edges](const VORN::edgedecl_t& copy) { edges.push_back(copy); });
    return edges;
}

void Compiler::forEachSelection(const VORN::edgedecl_t& edge,
                                const std::function<void(const VORN::edgedecl_t&)>& f)
{
    const VORN::scope_t& scope = edge.selectScope;
    const uint32_t n = scope.empty() ? 0 : scope.getSize();
    if (n == 0) {
        // Without bindings the edge is passed on as it is, with no copy and no select values
        // added.
        f(edge);
        return;
    }

    std::vector<VORN::symref_t> symbols(n);
    std::vector<int32_t> lower(n);
    std::vector<int32_t> upper(n);
    int64_t combinations = 1;
    for (uint32_t i = 0; i < n; ++i) {
        symbols[i] = scope.getSymbol(i);
        const type_t type = symbols[i].getType();
        const VORN::interval_t range = rangeOf(*analyser, type);
        lower[i] = range.lower;
        upper[i] = range.upper;
        // An empty range leaves no choice, so no edge.
        if (upper[i] < lower[i]) return;
        // Ranges of 3 and 2 values make 6 calls. The limit is checked for each binding, so an
        // excessive select is refused before the callback has run at all.
        combinations *= int64_t{upper[i]} - lower[i] + 1;
        if (combinations > MAX_INSTANCES)
            failAt(type.getPosition(), limitMessage(SizeLimit::Select));
    }

    // One copy at a time: a range of a million values would otherwise hold
    // a million edge records with their expression trees at once.
    std::vector<int32_t> values = lower;
    // Every range has at least one value at this point, so the first combination, all lower
    // bounds, is valid and the end test can come after the body.
    for (;;) {
        // Each round starts from the original edge, because substitution replaces the bound
        // symbols and a used copy would have none left to replace.
        VORN::edgedecl_t copy = edge;
        for (uint32_t i = 0; i < n; ++i) {
            // Values are recorded in the order of the bindings in the scope, so position i belongs
            // to symbol i.
            copy.selectValues.push_back(values[i]);
            copy.guard = substitute(copy.guard, symbols[i], values[i]);
            copy.synchronisation = substitute(copy.synchronisation, symbols[i], values[i]);
            copy.assignment = substitute(copy.assignment, symbols[i], values[i]);
            copy.probability = substitute(copy.probability, symbols[i], values[i]);
        }
        f(copy);

        // An odometer whose first digit turns fastest.
        uint32_t i = 0;
        while (i < n && values[i] == upper[i]) ++i;
        // Every digit stands at its upper bound, so the last combination has been passed on.
        if (i == n) break;
        // This digit is below its upper bound, so the increment cannot overflow. With ranges 0..1
        // and 5..6 the order is (0,5), (1,5), (0,6), (1,6).
        ++values[i];
        for (uint32_t j = 0; j < i; ++j) values[j] = lower[j];
    }
}

// ---- IO channels ------------------------------------------------------------------------

void Compiler::addIOChannels(const std::list<VORN::iospec_t>& declarations)
{
    for (const VORN::iospec_t& declaration : declarations) {
        // Processes are looked up by name, so the text built here must match theirs exactly: an
        // instance P with arguments 1 and 2 is sought as P(1,2), without spaces after the comma.
        std::string name = declaration.instanceName;
        if (!declaration.parameters.empty()) {
            name += "(";
            for (size_t i = 0; i < declaration.parameters.size(); ++i) {
                if (i > 0) name += ",";
                name += declaration.parameters[i].toString();
            }
            name += ")";
        }
        Process* process = system->findProcess(name);
        // A declaration that names no existing process is passed over without an error, and its
        // channels are not evaluated.
        if (process == nullptr) continue;
        for (const expression_t& channel : declaration.inputs)
            process->addInputChannel(evaluate(channel));
        for (const expression_t& channel : declaration.outputs)
            process->addOutputChannel(evaluate(channel));
        for (const expression_t& channel : declaration.cspChannels)
            process->addCSPChannel(evaluate(channel));
    }
}

// ---- Cells and their values ----------------------------------------------------------------

Variable* Compiler::getVariable(int32_t cell) const
{
    // The sign is tested before the conversion, since -1 would turn into a huge unsigned index.
    Variable* variable = cell < 0 ? nullptr : system->getVariable(static_cast<uint64_t>(cell));
    if (variable == nullptr) throw Bug("No variable at cell " + std::to_string(cell));
    return variable;
}

void Compiler::cellValues(const std::set<int32_t>& cells, std::set<int32_t>& values)
{
    for (int32_t cell : cells) {
        Variable* variable = getVariable(cell);
        // Constants and clocks answer without a state; any other cell would
        // need one.
        if (!variable->isConstant()) throw Bug("Cell " + std::to_string(cell) + " is not constant");
        // The result is a set, so equal values merge: cells holding 4, 4 and 7 add just 4 and 7.
        // Values already in the set are kept.
        values.insert(variable->evaluate(nullptr));
    }
}
