// The layout pass: one declared entry becomes run-time variables of the
// executable model, in cell order, each taking its initial value from the
// queues that the initial-value pass filled for the entry. Locations and
// functions met on the way go to their own compilers.

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "compiler/compile_failure.h"
#include "compiler/compiler.h"
#include "dbm/zoneblock.h"
#include "model/channels.h"
#include "model/system.h"

using VORN::nodekind_t;
using VORN::type_t;
using K = nodekind_t;

static_assert(Compiler::MAX_CLOCKS + 2 == dbm::zoneblock_t::MAX_DIM);

namespace {

[[noreturn]] void failAtType(const type_t& type, const char* message)
{
    const VORN::srcspan_t p = type.getPosition();
    throw CompileError(message, p.start, p.end);
}

// Marks the cells laid out as those of an array, whose element range the
// cells share; the shared range is forgotten with the outermost array.
class ArrayLayout {
public:
    explicit ArrayLayout(Compiler& compiler) : compiler(compiler) { ++compiler.arrayLayouts; }
    ~ArrayLayout()
    {
        if (--compiler.arrayLayouts == 0) compiler.cellRange = Compiler::CellRange();
    }
    ArrayLayout(const ArrayLayout&) = delete;
    ArrayLayout& operator=(const ArrayLayout&) = delete;

private:
    Compiler& compiler;
};

// The block of the cells of one array of plain integers, forgotten when
// its layout ends however it ends.
class CellBlockLayout {
public:
    CellBlockLayout(Compiler& compiler, Compiler::CellBlock block) : compiler(compiler)
    {
        compiler.cellBlock = std::move(block);
    }
    ~CellBlockLayout() { compiler.cellBlock = Compiler::CellBlock(); }
    CellBlockLayout(const CellBlockLayout&) = delete;
    CellBlockLayout& operator=(const CellBlockLayout&) = delete;

private:
    Compiler& compiler;
};

// Room for count more entries, grown at least twice over so that many
// small arrays still grow the lists by doubling. A little room beyond
// keeps the few variables declared after a large array from doubling a
// list of millions.
template <class List>
void reserveMore(List& list, int64_t count)
{
    const size_t needed = list.size() + static_cast<size_t>(count);
    if (needed > list.capacity()) list.reserve(std::max(needed + needed / 64, 2 * list.capacity()));
}

// The index range of an array entry, checked: not reversed and not past
// the size limit.
int64_t checkedCount(const Symbol* entry)
{
    if (entry->upper < entry->lower)
        failAtType(entry->type, "$Upper_bound_must_be_larger_than_lower_bound");
    const int64_t count = int64_t{entry->upper} - entry->lower + 1;
    if (count > Compiler::MAX_INSTANCES)
        failAtType(entry->type,
                   compiling::sizeLimitMessage(compiling::SizeLimit::Elements).c_str());
    return count;
}

} // namespace

Compiler::InitialDouble Compiler::nextInitialValueOfDouble()
{
    // A double may be initialised with an integer expression ("double d =
    // 1;"), and takes its value converted. The evaluation leaves such an
    // initialiser on the integer stack; it is converted here.
    if (nextDoubleValue >= doubleInitialValues.size() && nextIntValue < intInitialValues.size()) {
        const InitialInt value = nextInitialInt();
        return InitialDouble{static_cast<double>(value.value), value.position};
    }
    return nextInitialDouble();
}

bool Compiler::layout(Symbol* entry, Process* process, const std::string& prefix, bool dynamic)
{
    System& sys = *system;
    const std::string name = prefix + entry->name;
    const auto cells = [&] {
        return sys.variables.size() + (dynamic ? sys.dynamicVariables.size() : 0);
    };
    const int32_t first = static_cast<int32_t>(cells());
    entry->setOffset(first);
    const type_t type = entry->type;
    bool state = false;
    // A spawn gives the cells of a dynamic instance their start values in
    // the state it runs in: the instance keeps them in lists.
    const bool instance = process != nullptr && dynamic;
    const auto keep = [&](Variable* variable, SpawnArgument argument = {}) {
        if (!instance) return;
        if (entry->isParameter) {
            process->parameterVariables.emplace_back(variable);
            spawnArguments[process].push_back(argument);
        } else {
            process->localVariables.emplace_back(variable);
        }
    };

    if (entry->isReference) {
        // The cell of the referenced object, prepared by the initial-value
        // pass.
        keep(sys.addConstant(nextInitialInt().value, dynamic));
    } else if (type.is(K::CLOCK)) {
        // Past the limit the zones would be more than the zone library can
        // describe, each of gigabytes.
        if (!dynamic && static_cast<int64_t>(sys.clocks.size()) >= MAX_CLOCKS)
            failAtType(type, compiling::sizeLimitMessage(compiling::SizeLimit::Clocks).c_str());
        const InitialDouble initial = nextInitialValueOfDouble();
        Variable* clock = sys.addClock(name, dynamic, initial.value);
        clock->hybrid = type.is(K::HYBRID);
        if (initial.value != 0.0) sys.hasFloatOperations = true;
        if (process != nullptr) process->clockVariables.emplace_back(clock);
        scalarsetInfo.addClock(static_cast<int32_t>(sys.clocks.size()) - 1);
        // The reference clock the model library declares first is no state.
        state = name != "t(0)";
    } else if (type.is(K::CHANNEL)) {
        const int32_t channel = ChannelTable::addChannel(
            type.is(K::URGENT),
            type.is(K::BROADCAST) ? ChannelTable::BROADCAST : ChannelTable::HANDSHAKE, name);
        sys.addConstant(channel, dynamic);
    } else if (type.is(K::DOUBLE)) {
        const InitialDouble initial = nextInitialValueOfDouble();
        Variable* variable = nullptr;
        if (type.is(K::CONSTANT)) {
            variable = sys.addConstantFP(dynamic, initial.value);
        } else if (type.is(K::META)) {
            variable = sys.addSystemMetaFPVariable(name, dynamic, initial.value);
            sys.noteDeclaredMeta(variable);
        } else {
            variable = sys.addFPVariable(name, dynamic, initial.value);
            state = true;
        }
        if (instance) process->fpVariables.emplace_back(variable);
    } else if (type.is(K::INT) || type.is(K::SCALAR)) {
        const InitialInt initial = nextInitialInt();
        int32_t lower = INT32_MIN;
        int32_t upper = INT32_MAX;
        const auto [l, u] = type.getRange();
        if (!l.empty() && !u.empty()) {
            if (arrayLayouts > 0 && cellRange.entry == entry) {
                lower = cellRange.lower;
                upper = cellRange.upper;
            } else {
                lower = evaluate(l);
                upper = evaluate(u);
                if (upper < lower) failAtType(type, "$Upper_bound_must_be_larger_than_lower_bound");
                if (arrayLayouts > 0) cellRange = CellRange{entry, lower, upper};
            }
        }
        if (initial.value < lower || initial.value > upper) {
            throw CompileError("$Initial_value_out_of_range", initial.position.start,
                               initial.position.end);
        }
        const SpawnArgument argument{lower, upper, false};
        if (type.is(K::CONSTANT)) {
            keep(sys.addConstant(initial.value, dynamic), argument);
        } else if (type.is(K::META)) {
            Variable* meta = sys.addSystemMetaVariable(name, lower, upper, initial.value, dynamic);
            meta->setValue(nullptr, initial.value);
            sys.noteDeclaredMeta(meta);
            keep(meta, argument);
        } else {
            Variable* variable = nullptr;
            if (!dynamic && cellBlock.entry == entry) {
                if (!cellBlock.cells)
                    cellBlock.cells =
                        sys.newArrayCells(cellBlock.name, cellBlock.firstIndex, cellBlock.count);
                variable = sys.addArrayCell(*cellBlock.cells, lower, upper, initial.value);
            } else {
                variable = sys.addStateVariable(name, lower, upper, initial.value, dynamic);
            }
            scalarsetInfo.addVariable(type, variable);
            keep(variable, argument);
            state = true;
        }
    } else if (type.is(K::BOOL)) {
        const int32_t value = nextInitialInt().value != 0 ? 1 : 0;
        // Booleans of a dynamic instance are kept like its integers: a
        // reused instance would otherwise start with its last run's values.
        const SpawnArgument argument{0, 1, true};
        if (type.is(K::CONSTANT)) {
            keep(sys.addConstant(value, dynamic), argument);
        } else if (type.is(K::META)) {
            // A meta boolean is a meta variable like a meta integer: it is
            // not part of the state's identity.
            Variable* meta = sys.addSystemMetaVariable(name, 0, 1, value, dynamic);
            meta->setValue(nullptr, value);
            sys.noteDeclaredMeta(meta);
            keep(meta, argument);
        } else {
            Variable* variable = sys.addStateVariable(name, 0, 1, value, dynamic);
            scalarsetInfo.addVariable(type, variable);
            keep(variable, argument);
            state = true;
        }
    } else if (type.is(K::RECORD)) {
        for (Symbol* field = entry->firstChild.get(); field != nullptr; field = field->next.get())
            state = layout(field, process, name + ".", dynamic) || state;
    } else if (type.is(K::ARRAY)) {
        const int64_t count = checkedCount(entry);
        const type_t element = type.getSub();
        // Packed bits live in the static part only; a dynamic instance's
        // boolean array gets one dynamic cell per element instead, so that
        // no static slot is added while a model runs.
        if (!dynamic && element.is(K::BOOL) && !element.is(K::ARRAY) && !type.is(K::CONSTANT) &&
            !element.is(K::CONSTANT)) {
            // Packed boolean array: one bit per element.
            std::vector<bool> bits(static_cast<size_t>(count));
            for (auto&& bit : bits) bit = nextInitialInt().value != 0;
            if (element.is(K::META) || type.is(K::META)) {
                for (const Variable* meta :
                     sys.addSystemMetaVariableArray(name, entry->lower, bits))
                    sys.noteDeclaredMeta(meta);
            } else {
                const std::vector<Variable*> variables =
                    sys.addStateBitVariables(name, entry->lower, bits);
                scalarsetInfo.pushScope(type.getArraySize());
                for (size_t i = 0; i < variables.size(); ++i) {
                    scalarsetInfo.pushContext(static_cast<int64_t>(i) + entry->lower);
                    scalarsetInfo.addVariable(element, variables[i]);
                    scalarsetInfo.popContext();
                }
                scalarsetInfo.popScope();
            }
            state = true;
        } else {
            Symbol* elementEntry = entry->firstChild.get();
            if (elementEntry == nullptr) throw Bug("Array entry without an element entry");
            const ArrayLayout arrayLayout(*this);
            // The cells of an array of millions are added without moving the
            // lists again and again: at least one variable a cell.
            reserveMore(dynamic ? sys.dynamicVariables : sys.variables, count);
            // Integer state cells, each of which would otherwise hold its
            // own name and allocation, share a block that names them.
            const type_t& cellType = elementEntry->type;
            const bool block = !dynamic && !elementEntry->isReference &&
                               (cellType.is(K::INT) || cellType.is(K::SCALAR)) &&
                               !cellType.is(K::CONSTANT) && !cellType.is(K::META) &&
                               !type.is(K::CONSTANT) && !type.is(K::META);
            const CellBlockLayout blockLayout(
                *this,
                block ? CellBlock{elementEntry, name, entry->lower, static_cast<size_t>(count), {}}
                      : CellBlock());
            const std::string noName;
            scalarsetInfo.pushScope(type.getArraySize());
            for (int64_t i = entry->lower; i <= entry->upper; ++i) {
                scalarsetInfo.pushContext(i);
                state = layout(elementEntry, process, block ? noName : arrayCellName(name, i),
                               dynamic) ||
                        state;
                scalarsetInfo.popContext();
            }
            scalarsetInfo.popScope();
        }
    } else if (type.is(K::LOCATION)) {
        compileLocation(entry, dynamic, process);
    } else if (type.is(K::FUNCTION)) {
        compileFunction(entry, dynamic);
    } else if (type.is(K::COST)) {
        sys.ignoreDeclaration(nullptr);
    }

    entry->size = static_cast<uint32_t>(cells() - static_cast<size_t>(first));
    return process == nullptr && state;
}
