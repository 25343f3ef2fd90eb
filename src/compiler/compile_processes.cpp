// Processes of the system line: each becomes a Process of the executable
// model with its variables, locations and edges; a process set becomes one
// process per combination of its free parameter values. Edges with selects
// become one edge per combination of select values, and an edge into a
// branch point becomes one edge per edge leaving that branch point.

#include <algorithm>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "compiler/compile_failure.h"
#include "compiler/compiler.h"
#include "compiler/opcode.h"
#include "compiler/program_expression.h"
#include "compiler/runtime_support.h"
#include "model/clockexpr.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/system.h"
#include "modellib/records.h"
#include "modellib/system.h"

using VORN::expression_t;
using VORN::nodekind_t;
using K = nodekind_t;
using namespace compiler_support;

namespace {

using compiling::SizeLimit;
using compiling::sizeLimit;

// The number of edges the selects of an edge expand to, saturated just
// past the limit so that products cannot overflow.
int64_t selectCount(Compiler& compiler, const VORN::edgedecl_t& edge)
{
    int64_t count = 1;
    if (edge.selectScope.empty()) return count;
    for (uint32_t i = 0; i < edge.selectScope.getSize(); ++i) {
        const auto [lower, upper] = edge.selectScope.getSymbol(i).getType().getRange();
        if (lower.empty() || upper.empty()) continue;
        const int64_t n = int64_t{compiler.evaluate(upper)} - compiler.evaluate(lower) + 1;
        if (n <= 0) return 0;
        count *= n;
        if (count > Compiler::MAX_INSTANCES) return Compiler::MAX_INSTANCES + 1;
    }
    return count;
}

std::string processName(const std::string& name, const std::vector<int32_t>& values)
{
    if (values.empty()) return name;
    std::string text = name + "(";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ",";
        text += std::to_string(values[i]);
    }
    return text + ")";
}

Location* locationOf(Process* process, const VORN::locdecl_t* record)
{
    if (record == nullptr || record->index < 0 ||
        static_cast<size_t>(record->index) >= process->locations.size() ||
        process->locations[static_cast<size_t>(record->index)] == nullptr)
        throw CompileError("$Edges_must_connect_locations");
    return process->locations[static_cast<size_t>(record->index)];
}

// The instance record of a process entry; the inner levels of a process
// set carry none, their outermost level does.
VORN::instdecl_t* instanceOf(Symbol* entry)
{
    for (Symbol* s = entry; s != nullptr; s = s->parent) {
        if (s->data == nullptr) continue;
        VORN::instdecl_t* instance = VORN::asInstance(s->data);
        if (instance == nullptr || instance->templateRecord == nullptr) break;
        return instance;
    }
    throw Bug("Process entry without an instance record");
}

} // namespace

Process* Compiler::compileProcess(const std::string& name, Symbol* entry,
                                  std::vector<int32_t>& values, bool dynamic)
{
    const auto cells = [&] {
        return system->variables.size() + (dynamic ? system->dynamicVariables.size() : 0);
    };
    const int32_t first = static_cast<int32_t>(cells());
    entry->setOffset(first);
    VORN::instdecl_t* instance = instanceOf(entry);

    Process* result = nullptr;
    if (!dynamic && values.size() < instance->unboundCount) {
        compileProcessSet(name, entry, values);
    } else {
        VORN::tmpldecl_t* templ = instance->templateRecord;
        setScope(entry);
        ProcessRef process(new Process(templ->locations.size(), processName(name, values)));
        process->templateName = templ->symbol.empty() ? std::string() : templ->symbol.getName();
        system->addProcess(process, dynamic);
        process->priority = dynamic ? -1 : document->getProcPriority(name);
        if (dynamic) {
            // Its exit names it; spawns find its pool by the template.
            process->dynamicTemplateIndex = templ->dynamicIndex;
            currentDynamicProcess = process.get();
        }

        // The chosen values of the free parameters, which come first.
        Symbol* member = entry->firstChild.get();
        for (size_t i = 0; i < values.size() && member != nullptr;
             ++i, member = member->next.get()) {
            member->expression = expression_t::createConstant(values[i]);
            member->hasExpression = true;
        }
        std::vector<std::pair<std::string, std::string>> parameters;
        for (member = entry->firstChild.get(); member != nullptr; member = member->next.get()) {
            computeSize(member);
            if (member->isParameter)
                parameters.emplace_back(member->name, member->expression.toString());
            prepareInitialValues(member, dynamic);
            layout(member, process.get(), process->name + ".", dynamic);
        }
        process->parameters = std::move(parameters);

        compileEdges(process.get(), templ);

        const VORN::locdecl_t* initial = templ->initialLocation.empty()
                                             ? nullptr
                                             : VORN::asLocation(templ->initialLocation.getData());
        process->initial = locationOf(process.get(), initial);
        if (compileOnly()) {
            Symbol* initialEntry = entry->find(templ->initialLocation);
            initialLocationNumbers().push_back(initialEntry ? initialEntry->getAbsoluteOffset()
                                                            : -1);
        }
        setScope(entry->parent);
        scalarsetInfo.addLocation(static_cast<int32_t>(system->processes.size()) - 1);
        currentDynamicProcess = nullptr;
        result = process.get();
    }
    entry->size = static_cast<uint32_t>(cells() - static_cast<size_t>(first));
    return result;
}

void Compiler::compileProcessSet(const std::string& name, Symbol* entry,
                                 std::vector<int32_t>& values)
{
    VORN::instdecl_t* instance = instanceOf(entry);
    if (entry->upper < entry->lower) {
        const VORN::srcspan_t p = entry->type.getPosition();
        throw CompileError("$Upper_bound_must_be_larger_than_lower_bound", p.start, p.end);
    }
    Symbol* next = entry->firstChild.get();
    if (next == nullptr) throw Bug("Process set without its next level");
    const VORN::symref_t parameter =
        instance->parameters.getSymbol(static_cast<uint32_t>(values.size()));
    scalarsetInfo.pushScope(parameter.getType());
    for (int64_t i = entry->lower; i <= entry->upper; ++i) {
        values.push_back(static_cast<int32_t>(i));
        scalarsetInfo.pushContext(i);
        compileProcess(name, next, values, false);
        scalarsetInfo.popContext();
        values.pop_back();
    }
    scalarsetInfo.popScope();
}

int64_t& compiler_support::compiledEdges()
{
    static int64_t count = 0;
    return count;
}

namespace {

// The edges' code as alternatives of the program: no execution runs the
// code of two edges, so a select range of a million values needs no more
// stack than one of its copies.
class EdgeAlternatives {
public:
    explicit EdgeAlternatives(Program& program) : program(program) { program.beginAlternatives(); }
    ~EdgeAlternatives() { program.endAlternatives(); }
    EdgeAlternatives(const EdgeAlternatives&) = delete;
    EdgeAlternatives& operator=(const EdgeAlternatives&) = delete;
    void next() noexcept { program.nextAlternative(); }

private:
    Program& program;
};

// The texts at once: set one by one, each would make the block anew. A
// copy of a select range (its select record set) made after alike, the
// copy before it in the range or null, may share a pattern of them.
void setLabelTexts(Edge& edge, const VORN::edgedecl_t& record, const Edge* alike = nullptr,
                   bool copy = false)
{
    const auto textOf = [](const expression_t& e) {
        return e.empty() ? std::string() : e.toString();
    };
    const std::string guard = textOf(record.guard);
    const std::string sync =
        record.synchronisation.empty() ? std::string("tau") : record.synchronisation.toString();
    const std::string update = textOf(record.assignment);
    const std::string probability = textOf(record.probability);
    if (copy)
        edge.setCopyTexts(guard, sync, update, probability, alike);
    else
        edge.setTexts(guard, sync, update, probability);
}

// Whether the discrete guard is false in every state: the constant false,
// or code whose first operand of "&&" folded to false, as "i == 5 && x <= 3"
// does for every i but 5 ("push 0; push 0; jmpz end", the 0 left on the
// stack its value).
bool foldsToFalse(const Expression* guard)
{
    if (const auto* constant = dynamic_cast<const Constant*>(guard))
        return constant->getValue() == 0;
    const auto* code = dynamic_cast<const ProgramExpression*>(guard);
    if (code == nullptr || guard->floatResult) return false;
    const Program& program = *code->getProgram();
    const int32_t at = code->getStart();
    if (at < 0 || at + 6 > program.size()) return false;
    const auto pushesZero = [&](int32_t k) {
        return program.getOpcode(k) == Opcode::push && program.wordAt(k + 1) == 0;
    };
    if (!pushesZero(at) || !pushesZero(at + 2) || program.getOpcode(at + 4) != Opcode::jmpz)
        return false;
    const auto end = static_cast<int32_t>(program.wordAt(at + 5));
    return end > at + 5 && end < program.size() && program.getOpcode(end) == Opcode::halt;
}

// Whether the copy of a select range can never be taken and nothing that
// reads the edges of a model would see it apart from the kept copy before
// it: its guard folds to false, and it moves between the same locations,
// synchronises alike, has the same clock part of its guard, and its update
// reads and writes the same variables and no clock. The searches, the
// simulators and the deadlock predicate never take it; the analyses that
// ignore guards (clock bounds, active clocks, loop entries) find in it
// only what the kept copy gives them already.
bool neverTakenLike(const System& system, const Edge& copy, const Edge& kept)
{
    // Code shared with copies of other values holds some other copy's value.
    if (copy.selectGuard() || !foldsToFalse(copy.discreteGuard()) ||
        copy.clockGuardFacts() != kept.clockGuardFacts() || !copy.sharesWith(kept) ||
        copy.controllable != kept.controllable)
        return false;
    const Expression* a = copy.update();
    const Expression* b = kept.update();
    if (a == nullptr || b == nullptr) return a == b;
    return !a->usesClocks && a->reads == b->reads && a->writes == b->writes &&
           system.getClockIndices(a->reads).empty() && system.getClockIndices(a->writes).empty();
}

} // namespace

void Compiler::compileEdges(Process* process, VORN::tmpldecl_t* templ)
{
    std::vector<EdgeRef> edges;
    EdgeAlternatives alternatives(*program);
    // Counted over the whole system before the edges are made.
    int64_t& count = compiledEdges();
    const auto counted = [&](int64_t more) {
        count += more;
        if (count > MAX_INSTANCES) sizeLimit(SizeLimit::Edges);
    };
    // The listings show every copy, and a spawned instance's edges are
    // looked up otherwise: both keep them all.
    const bool mayDrop = !compileOnly() && !debugDump() && currentDynamicProcess == nullptr;
    for (const VORN::edgedecl_t& edge : templ->edges) {
        if (edge.sourceBranchpoint != nullptr) continue;
        lastClockGuard = {};
        forgetLastCopies();
        if (edge.targetBranchpoint == nullptr) {
            const int64_t values = selectCount(*this, edge);
            counted(values);
            int64_t made = 0;
            int32_t firstWords = 0;
            size_t firstRuns = 0;
            forEachSelection(edge, [&](const VORN::edgedecl_t& record) {
                const int32_t start = program->size();
                const size_t startRuns = program->positionRuns();
                const size_t statics = system->variables.size();
                const size_t dynamics = system->dynamicVariables.size();
                Edge* kept = mayDrop && made > 0 ? edges.back().get() : nullptr;
                BuiltCode lastCode[4];
                if (kept != nullptr) std::copy(lastLabelCode, lastLabelCode + 4, lastCode);
                const BuiltClockGuard lastClock =
                    kept != nullptr ? lastClockGuard : BuiltClockGuard{};
                alternatives.next();
                if (mayDrop && record.selectValues.size() == 1)
                    copyValue = record.selectValues.front();
                EdgeRef compiled =
                    compileEdge(process, record, made > 0 ? edges.back().get() : nullptr, !mayDrop);
                copyValue.reset();
                // Compiled in full first, so that its errors and warnings
                // come as ever; then its code is taken back and the next
                // copy compares with the copy kept before it. Its texts
                // wait for that.
                if (kept != nullptr && system->variables.size() == statics &&
                    system->dynamicVariables.size() == dynamics &&
                    neverTakenLike(*system, *compiled, *kept)) {
                    ++made;
                    compiled = EdgeRef();
                    program->truncate(start);
                    // Code of the copies before that this one turned into
                    // the shared form stays so: they run it so now.
                    for (size_t k : {size_t{0}, size_t{2}})
                        if (lastLabelCode[k].edge == lastCode[k].edge &&
                            lastLabelCode[k].start == lastCode[k].start) {
                            lastCode[k].expression = lastLabelCode[k].expression;
                            lastCode[k].code = lastLabelCode[k].code;
                            lastCode[k].selectCode = lastLabelCode[k].selectCode;
                        }
                    std::copy(lastCode, lastCode + 4, lastLabelCode);
                    lastClockGuard = lastClock;
                    process->addDroppedCopy(edges.size(), kept);
                    return;
                }
                const int32_t words = program->size() - start;
                const size_t runs =
                    program->positionRuns() - std::min(startRuns, program->positionRuns());
                if (++made == 1) {
                    firstWords = words;
                    firstRuns = runs;
                }
                if (made == 2)
                    reserveForValues(std::min(firstWords, words), std::min(firstRuns, runs),
                                     values - 2);
                compiled->selects.push_front(
                    {static_cast<uint32_t>(record.index), record.selectValues});
                if (mayDrop)
                    setLabelTexts(*compiled, record, made > 1 ? edges.back().get() : nullptr, true);
                compiled->branchGroup = 0;
                if (!edges.empty()) compiled->shareSyncValues(*edges.back());
                edges.push_back(compiled);
            });
            continue;
        }
        for (const VORN::edgedecl_t& leaving : templ->edges) {
            if (leaving.sourceBranchpoint != edge.targetBranchpoint) continue;
            const int64_t entering = selectCount(*this, edge);
            const int64_t branches = selectCount(*this, leaving);
            if (entering > 0 && branches > MAX_INSTANCES / entering) sizeLimit(SizeLimit::Edges);
            counted(entering * branches);
            const std::deque<VORN::edgedecl_t> leavingRecords = expandSelect(leaving);
            lastClockGuard = {};
            forgetLastCopies();
            // Per value of the entering edge, one edge per value of the
            // leaving one: each is alike the edge of the same leaving value
            // made for the entering value before.
            const size_t perValue = leavingRecords.size();
            size_t made = 0;
            forEachSelection(edge, [&](const VORN::edgedecl_t& e) {
                for (const VORN::edgedecl_t& f : leavingRecords) {
                    alternatives.next();
                    const Edge* alike =
                        made >= perValue ? edges[edges.size() - perValue].get() : nullptr;
                    ++made;
                    EdgeRef compiled = compileBranchEdge(process, e, f, alike);
                    compiled->selects.push_front({static_cast<uint32_t>(e.index), e.selectValues});
                    compiled->selects.push_front({static_cast<uint32_t>(f.index), f.selectValues});
                    compiled->branchGroup = edge.index + 1;
                    if (!edges.empty()) compiled->shareSyncValues(*edges.back());
                    edges.push_back(compiled);
                }
            });
        }
    }
    lastClockGuard = {};
    forgetLastCopies();
    process->setEdges(std::move(edges));
}

// The code grows by doubling: when the last doubling falls late in a
// select range, the old code and its copy are held at once while the rest
// of the range is built. The values after the first two emit about as much
// as the smaller of those did, so room for them is made at once (room never
// written costs no memory), with a little more for the code that
// follows (the rest of the model, the queries): were the room filled to the
// last word, the next query would double it. Code beyond that little more
// doubles the room as before.
void Compiler::reserveForValues(int32_t words, size_t runs, int64_t values)
{
    if (words <= 0 || values <= 0) return;
    const size_t wanted = static_cast<size_t>(program->size()) +
                          static_cast<size_t>(words) * static_cast<size_t>(values);
    program->reserveCode(wanted + std::max<size_t>(wanted / 32, 4096));
    // Likewise the runs of source positions that the code of the values
    // starts.
    const size_t wantedRuns = program->positionRuns() + runs * static_cast<size_t>(values);
    program->reservePositionRuns(wantedRuns + std::max<size_t>(wantedRuns / 32, 1024));
}

// A select range of a million values would otherwise build a million equal
// trees of clock constraints. The listings show the code of each edge, so
// they keep building it.
bool Compiler::sharesLastClockGuard(const expression_t& clocks) const
{
    if (compileOnly() || debugDump() || !lastClockGuard.full) return false;
    // Shared by copies of other values: a copy takes it only with its value.
    if (typeid(*lastClockGuard.full) == typeid(SelectClockExpr)) return false;
    const expression_t& last = lastClockGuard.clocks;
    return last.getPosition() == clocks.getPosition() && last.equal(clocks);
}

namespace {

// Whether two compiled labels read, write and act on the state alike.
bool sameFacts(const Expression& a, const Expression& b)
{
    return a.trivial == b.trivial && a.convex == b.convex && a.usesClocks == b.usesClocks &&
           a.floatResult == b.floatResult && a.position == b.position &&
           a.reads.get() == b.reads.get() && a.writes.get() == b.writes.get();
}

// Whether two clock guards of constant clocks and bounds hold the same
// constraints, apart from bounds kept as numbers; those go into differing
// (their positions).
bool alikeButForBounds(const ClockExpr& a, const ClockExpr& b, std::vector<uint32_t>& differing)
{
    if (!sameFacts(a, b) || !a.constantOperands() || !b.constantOperands()) return false;
    const std::vector<Constraint>& x = a.getConstraints();
    const std::vector<Constraint>& y = b.getConstraints();
    if (x.size() != y.size()) return false;
    const auto value = [](const ExpressionRef& e) { return e->evaluate(nullptr); };
    differing.clear();
    for (size_t k = 0; k < x.size(); ++k) {
        const Constraint& c = x[k];
        const Constraint& d = y[k];
        if (value(c.clockI) != value(d.clockI) || value(c.clockJ) != value(d.clockJ) ||
            c.strict != d.strict || !(c.clocksI == d.clocksI) || !(c.clocksJ == d.clocksJ) ||
            !(c.reads == d.reads))
            return false;
        if (c.constantBoundValue() == d.constantBoundValue() && c.low == d.low &&
            c.high == d.high && (c.bound == nullptr) == (d.bound == nullptr))
            continue;
        // A bound that differs must be a number, and its own range.
        if (c.bound || d.bound || c.low != c.boundValue || c.high != c.boundValue ||
            d.low != d.boundValue || d.high != d.boundValue)
            return false;
        differing.push_back(static_cast<uint32_t>(k));
    }
    return true;
}

} // namespace

// A clock comparison that names the value ("x <= i") would otherwise build
// a guard per copy. A copy whose discrete guard folds to false keeps its
// own, so that it may be dropped as never taken.
ExpressionRef Compiler::sameClocksAsLastCopy(ExpressionRef made, bool neverHolds, Edge* edge,
                                             bool& sharedGuard)
{
    sharedGuard = false;
    BuiltClockGuard& last = lastClockGuard;
    const auto* built = dynamic_cast<const ClockExpr*>(made.get());
    auto* shared = dynamic_cast<SelectClockExpr*>(last.full.get());
    // A shared guard is compared as the copy that built it has it.
    const ExpressionRef lastGuard = shared != nullptr ? shared->boundAt(last.value) : last.full;
    std::vector<uint32_t> differing;
    if (!compileOnly() && !debugDump() && copyValue && edge != nullptr && last.edge != nullptr &&
        built != nullptr && typeid(*built) == typeid(ClockExpr) && lastGuard && !neverHolds &&
        alikeButForBounds(static_cast<const ClockExpr&>(*lastGuard), *built, differing)) {
        const int32_t value = *copyValue;
        const std::vector<Constraint>& bounds = built->getConstraints();
        if (shared != nullptr) {
            // Only the slots' own bounds may differ, and they must fit this
            // value.
            const std::vector<SelectClockExpr::Slot>& slots = shared->getSlots();
            bool fits = true;
            size_t next = 0;
            for (uint32_t k : differing) {
                while (next < slots.size() && slots[next].constraint < k) ++next;
                fits = fits && next < slots.size() && slots[next].constraint == k;
            }
            for (const SelectClockExpr::Slot& slot : slots)
                fits = fits && bounds[slot.constraint].bound == nullptr &&
                       bounds[slot.constraint].boundValue == slot.line.at(value) &&
                       bounds[slot.constraint].low == bounds[slot.constraint].boundValue &&
                       bounds[slot.constraint].high == bounds[slot.constraint].boundValue;
            if (fits) {
                shared->join(value);
                ++last.uses;
                sharedGuard = true;
                return last.full;
            }
        } else if (!differing.empty() && last.uses == 1 && last.value != value) {
            const std::vector<Constraint>& before =
                static_cast<const ClockExpr&>(*last.full).getConstraints();
            std::vector<SelectClockExpr::Slot> slots;
            for (uint32_t k : differing) {
                SelectClockExpr::Slot slot{k, {}};
                if (!ValueLine::through(last.value, before[k].boundValue, value,
                                        bounds[k].boundValue, slot.line))
                    break;
                slots.push_back(slot);
            }
            if (slots.size() == differing.size()) {
                auto* sharedGuardExpr = new SelectClockExpr(
                    static_cast<const ClockExpr&>(*last.full), last.value, std::move(slots));
                ExpressionRef shared(sharedGuardExpr);
                sharedGuardExpr->join(value);
                last.edge->setClockGuard(shared, true);
                last.full = shared;
                ++last.uses;
                sharedGuard = true;
                return shared;
            }
        }
    }
    last.full = made;
    last.value = copyValue.value_or(0);
    last.uses = 1;
    last.edge = edge;
    return made;
}

void Compiler::forgetLastCopies()
{
    for (BuiltCode& last : lastLabelCode) last = {};
}

namespace {

// Walks the code at [from, from + length), read as an execution given the
// select value fromValue runs it, and the plain code at [at, at + length)
// together: the same instructions, jumps to the same places within each,
// and operand(offset, a, b) for every other pair of operands (offset from
// the code's start); then the same positions. Most copies differ in an
// operand, which is tested before the positions.
template <class Operand>
bool sameShape(const Program& program, int32_t from, int32_t fromValue, int32_t at, int32_t length,
               Operand operand)
{
    for (int32_t k = 0; k < length;) {
        // An opcode word is the interpreter's handle of its opcode, so equal
        // words are equal opcodes; a select form at from is its plain form.
        const Opcode op = program.getOpcode(at + k);
        bool select = false;
        if (program.wordAt(from + k) != program.wordAt(at + k)) {
            const Opcode shared = program.getOpcode(from + k);
            if (shared == op || Program::plainForm(shared) != op) return false;
            select = true;
        }
        const int32_t operands = Program::operandCount(+op);
        if (k + 1 + operands > length) return false;
        const bool jump = op == Opcode::jmp || op == Opcode::jmpz;
        for (int32_t w = 1; w <= operands; ++w) {
            Program::Word a = program.wordAt(from + k + w);
            if (select) a = Program::unpackLine(a).at(fromValue);
            const Program::Word b = program.wordAt(at + k + w);
            if (jump) {
                if (a < from || a > from + length || a - from != b - at) return false;
            } else if (!operand(k + w, a, b)) {
                return false;
            }
        }
        k += 1 + operands;
    }
    return program.samePositions(from, at, length);
}

// Whether the code at [at, at + length) runs as the plain code at [from,
// from + length) does: the same instructions, operands and positions, and
// jumps to the same places within it.
bool sameCode(const Program& program, int32_t from, int32_t at, int32_t length)
{
    return sameShape(program, from, 0, at, length,
                     [](int32_t, Program::Word a, Program::Word b) { return a == b; });
}

// An operand (its offset from the code's start) in which the copies of a
// select range differ, and how it follows the copy's value.
struct OpenOperand {
    int32_t offset = 0;
    ValueLine line;
};

// The operands in which the code at [at, at + length) differs from the code
// at [from, from + length), where the code at from was built for the value
// first and the code at at for second, each following the value along a
// ValueLine: empty unless the two are the same instructions, positions and
// jumps apart from those, and differ in at least one.
std::vector<OpenOperand> valueOperands(const Program& program, int32_t from, int32_t at,
                                       int32_t length, int32_t first, int32_t second)
{
    std::vector<OpenOperand> open;
    const auto follows = [&](int32_t offset, Program::Word a, Program::Word b) {
        if (a == b) return true;
        if (a != static_cast<int32_t>(a) || b != static_cast<int32_t>(b)) return false;
        OpenOperand operand{offset, {}};
        if (!ValueLine::through(first, static_cast<int32_t>(a), second, static_cast<int32_t>(b),
                                operand.line))
            return false;
        open.push_back(operand);
        return true;
    };
    if (!sameShape(program, from, 0, at, length, follows)) return {};
    return open;
}

// Turns the code at [from, from + length) into the select forms that read
// the open operands (in increasing order) from the value: false, and the
// code unchanged, when an instruction holding one has no select form.
bool makeSelectForms(Program& program, int32_t from, int32_t length,
                     const std::vector<OpenOperand>& open)
{
    std::vector<int32_t> holding;
    size_t next = 0;
    for (int32_t k = 0; k < length && next < open.size();) {
        const Opcode op = program.getOpcode(from + k);
        const int32_t words = 1 + Program::operandCount(+op);
        if (open[next].offset < k + words) {
            if (Program::selectForm(op) == op) return false;
            holding.push_back(k);
            while (next < open.size() && open[next].offset < k + words) ++next;
        }
        k += words;
    }
    next = 0;
    for (int32_t k : holding) {
        ValueLine lines[3];
        const int32_t count = Program::operandCount(+program.getOpcode(from + k));
        for (int32_t w = 0; w < count; ++w) {
            lines[w].times = 0;
            lines[w].plus = static_cast<int32_t>(program.wordAt(from + k + 1 + w));
            if (next < open.size() && open[next].offset == k + 1 + w) lines[w] = open[next++].line;
        }
        program.makeSelectForm(from + k, lines);
    }
    return true;
}

} // namespace

// The copies of a select range whose label does not depend on the value
// (or, as "i == 5 && x <= 3" for every i but 5, folds to code that does not)
// would otherwise each keep their own code and expression. Nor does a label
// whose code holds the value only as an operand, as "v = i" and "v == i"
// do: the copies share one code, whose instructions compute those operands
// from the value each copy runs it with. The listings show the code of each
// edge, so they keep it.
ExpressionRef Compiler::sameAsLastCopy(ExpressionRef made, int32_t start, BuiltCode& last,
                                       Edge* edge, bool* shared)
{
    if (shared != nullptr) *shared = false;
    if (compileOnly() || debugDump()) return made;
    const auto* code = dynamic_cast<const ProgramExpression*>(made.get());
    const int32_t end = program->size();
    if (code == nullptr || code->getStart() != start || start >= end) return made;
    ProgramExpression* before = last.code;
    const bool comparable =
        before != nullptr && last.end - last.start == end - start && sameFacts(*before, *code);
    const bool selectCode = last.selectCode;
    if (comparable && !selectCode && sameCode(*program, last.start, start, end - start)) {
        program->truncate(start);
        ++last.uses;
        return last.expression;
    }
    const bool guard = &last == &lastLabelCode[0];
    const bool update = &last == &lastLabelCode[2];
    // A copy whose guard folds to false stays apart: it may then be dropped
    // as never taken.
    if (comparable && edge != nullptr && shared != nullptr && (guard || update) && copyValue &&
        last.edge != nullptr && !code->usesClocks && !code->floatResult &&
        !(guard && foldsToFalse(code))) {
        const int32_t value = *copyValue;
        bool same = false;
        if (selectCode) {
            same = sameShape(*program, last.start, value, start, end - start,
                             [](int32_t, Program::Word a, Program::Word b) { return a == b; });
            if (same) static_cast<SelectProgramExpression*>(before)->join(value);
        } else if (last.uses == 1 && last.value != value) {
            const std::vector<OpenOperand> open =
                valueOperands(*program, last.start, start, end - start, last.value, value);
            if (!open.empty() &&
                makeSelectForms(*program, last.start, last.end - last.start, open)) {
                auto* madeShared = new SelectProgramExpression(*before, last.value);
                ExpressionRef sharedCode(madeShared);
                madeShared->join(value);
                if (guard)
                    last.edge->setDiscreteGuardCode(sharedCode, true);
                else
                    last.edge->setUpdateCode(sharedCode, true);
                last.expression = sharedCode;
                last.code = static_cast<ProgramExpression*>(sharedCode.get());
                last.selectCode = true;
                same = true;
            }
        }
        if (same) {
            program->truncate(start);
            ++last.uses;
            *shared = true;
            return last.expression;
        }
    }
    last = {made, const_cast<ProgramExpression*>(code), false, start, end, copyValue.value_or(0), 1,
            edge};
    return made;
}

EdgeRef Compiler::compileEdge(Process* process, const VORN::edgedecl_t& record, const Edge* alike,
                              bool texts)
{
    EdgeRef edge(new Edge(alike));
    edge->setSource(locationOf(process, record.sourceLocation));
    edge->setTarget(locationOf(process, record.targetLocation));
    edge->setProcess(process);
    edge->controllable = record.isControllable;

    if (record.probability.empty()) {
        edge->setProbability(buildConstantExpression(1), std::string());
    } else {
        const int32_t start = program->getAddress();
        ExpressionRef weight = buildPositionedExpression(record.probability, false);
        edge->setProbability(sameAsLastCopy(weight, start, lastLabelCode[3]), {});
    }

    const expression_t& guard = record.guard;
    const int32_t guardAddress = program->getAddress();
    if (guard.empty()) {
        ExpressionRef always = buildConstantExpression(1);
        edge->setGuard(always, always, std::string());
    } else if (guard.usesFP()) {
        system->hasFloatOperations = true;
        ExpressionRef compiled = buildPositionedExpression(guard, false);
        if (guard.usesClock()) compiled->usesClocks = true;
        edge->setGuard(compiled, compiled, {});
        edge->source()->floatGuard = true;
    } else {
        const expression_t clocks = clockPart(guard);
        const int32_t start = program->getAddress();
        bool sharedCode = false;
        ExpressionRef discrete = sameAsLastCopy(buildPositionedExpression(guard, false), start,
                                                lastLabelCode[0], edge.get(), &sharedCode);
        ExpressionRef full;
        bool sharedClocks = false;
        if (clocks.empty()) {
            full = buildConstantExpression(1);
        } else if (sharesLastClockGuard(clocks)) {
            full = lastClockGuard.full;
            ++lastClockGuard.uses;
        } else {
            // Shared code does not fold to false at this copy's value: the
            // copy would have kept code of its own.
            full = sameClocksAsLastCopy(buildExpression(clocks, nullptr),
                                        !sharedCode && foldsToFalse(discrete.get()), edge.get(),
                                        sharedClocks);
            lastClockGuard.clocks = clocks;
        }
        edge->setGuard(discrete, full, {});
        if (sharedCode) edge->setDiscreteGuardCode(discrete, true);
        if (sharedClocks) edge->setClockGuard(full, true);
    }

    const expression_t& sync = record.synchronisation;
    const int32_t syncAddress = program->getAddress();
    if (sync.empty()) {
        edge->setSync(buildConstantExpression(0), {}, {});
    } else {
        std::set<int32_t> cellsOfChannel;
        analyse(sync, [&] {
            PossibleCells possible;
            analyser->collectPossibleIndex(sync[0], possible);
            for (const PossibleCell& p : possible.each()) cellsOfChannel.insert(p.cell);
        });
        std::set<int32_t> channels;
        cellValues(cellsOfChannel, channels);
        std::set<int32_t> signedChannels;
        const bool receiving = sync.getSync() == 0;
        for (int32_t c : channels) signedChannels.insert(receiving ? -c : c);
        const int32_t start = program->getAddress();
        ExpressionRef channel = buildPositionedExpression(sync, false);
        edge->setSync(sameAsLastCopy(channel, start, lastLabelCode[1]), signedChannels, {});
    }

    const int32_t updateAddress = program->getAddress();
    if (record.assignment.empty()) {
        edge->setUpdate(buildConstantExpression(1), std::string());
    } else {
        bool sharedCode = false;
        ExpressionRef effect = sameAsLastCopy(compileEffect(record.assignment), updateAddress,
                                              lastLabelCode[2], edge.get(), &sharedCode);
        edge->setUpdate(effect, {});
        if (sharedCode) edge->setUpdateCode(effect, true);
    }
    if (texts) setLabelTexts(*edge, record);

    if (compileOnly()) {
        const auto cellOf = [&](const VORN::locdecl_t* location) {
            Symbol* s = currentScope != nullptr ? currentScope->find(location->symbol) : nullptr;
            return s != nullptr ? s->getAbsoluteOffset() : -1;
        };
        edgesDump() << static_cast<int64_t>(system->processes.size()) - 1 << ':'
                    << cellOf(record.sourceLocation) << ':' << cellOf(record.targetLocation) << ':'
                    << guardAddress << ':' << syncAddress << ':' << updateAddress << '\n';
    }
    return edge;
}

EdgeRef Compiler::compileBranchEdge(Process* process, const VORN::edgedecl_t& entering,
                                    const VORN::edgedecl_t& leaving, const Edge* alike)
{
    VORN::edgedecl_t combined = entering;
    combined.targetLocation = leaving.targetLocation;
    combined.targetBranchpoint = leaving.targetBranchpoint;
    if (!leaving.synchronisation.empty()) {
        if (!entering.synchronisation.empty()) {
            document->addError(leaving.synchronisation.getPosition(),
                               "$Branch_out_synchronization_is_not_allowed", "");
        } else {
            combined.synchronisation = leaving.synchronisation;
        }
        if (leaving.synchronisation.getSync() == 0) {
            document->addError(leaving.synchronisation.getPosition(),
                               "$Receiving_synchronization_is_not_allowed", "");
        }
    }
    if (entering.assignment.empty()) {
        combined.assignment = leaving.assignment;
    } else if (!leaving.assignment.empty()) {
        combined.assignment = expression_t::createBinary(
            K::COMMA, entering.assignment, leaving.assignment, entering.assignment.getPosition(),
            leaving.assignment.getType());
    }
    combined.probability = leaving.probability;
    return compileEdge(process, combined, alike);
}
