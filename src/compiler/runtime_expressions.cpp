// Run-time expressions built from model expressions: bytecode wrapped as
// expressions for the discrete parts, trees of clock constraints for the
// boolean structure over clocks, unrolled quantifiers and sums, the
// expressions over dynamic instances, suprema and infima of clocks, effects
// with their read and write sets, progress measures and locations.

#include <climits>
#include <string>

#include <boost/format.hpp>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "compiler/compile_failure.h"
#include "compiler/compiler.h"
#include "compiler/program_expression.h"
#include "compiler/runtime_support.h"
#include "model/clockexpr.h"
#include "model/location.h"
#include "model/process.h"
#include "model/system.h"
#include "modellib/declarations.h"
#include "modellib/records.h"
#include "modellib/system.h"

using VORN::expression_t;
using VORN::nodekind_t;
using VORN::type_t;
using K = nodekind_t;

namespace compiler_support {

[[noreturn]] void failAt(const expression_t& e, const std::string& message)
{
    const VORN::srcspan_t p = e.empty() ? VORN::srcspan_t(0, INT32_MAX) : e.getPosition();
    throw CompileError(message, p.start, p.end);
}

BuildFrame::BuildFrame(Compiler& compiler)
    : compiler(compiler),
      codeStart(compiler.program->getAddress()),
      statics(compiler.system->variables.size()),
      dynamics(compiler.system->dynamicVariables.size())
{}

BuildFrame::~BuildFrame()
{
    if (kept) return;
    // A failed build takes back the code and the cells it added, so a query
    // that does not compile leaves the model as it was.
    System& system = *compiler.system;
    compiler.program->truncate(codeStart);
    if (system.dynamicVariables.size() > dynamics) system.truncateVariables(statics + dynamics);
    if (system.variables.size() > statics) system.truncateVariables(statics);
}

void analyse(const expression_t& e, const std::function<void()>& step)
{
    try {
        step();
    } catch (const UndefinedRangeException& x) {
        const VORN::srcspan_t p = x.getPosition();
        if (p == VORN::srcspan_t()) failAt(e, x.what());
        throw CompileError(x.what(), p.start, p.end);
    }
}

void writeCells(std::ostream& os, const IdRanges& cells)
{
    bool first = true;
    for (int32_t cell : cells) {
        if (!first) os << ',';
        os << cell;
        first = false;
    }
}

} // namespace compiler_support

using namespace compiler_support;

namespace {

// Nested quantifiers and sums unroll their bodies once per combination of
// the enclosing ranges: the product of the ranges is checked before any
// body is built, so nested ranges cannot multiply past the limit.
int64_t enclosingInstances = 1;

class UnrollScope {
public:
    UnrollScope(const expression_t& e, int64_t bodies) : saved(enclosingInstances)
    {
        if (bodies > 0 && enclosingInstances > Compiler::MAX_INSTANCES / bodies)
            failAt(e, compiling::sizeLimitMessage(compiling::SizeLimit::Unrolling));
        enclosingInstances *= bodies > 0 ? bodies : 1;
    }
    ~UnrollScope() { enclosingInstances = saved; }
    UnrollScope(const UnrollScope&) = delete;
    UnrollScope& operator=(const UnrollScope&) = delete;

private:
    int64_t saved;
};

// Quantifiers and sums compiled to bytecode unroll their bodies as well:
// their nested ranges are multiplied out before any code is emitted.
void checkUnrolling(Compiler& compiler, const expression_t& e, int64_t instances)
{
    if (e.empty()) return;
    const nodekind_t kind = e.getKind();
    if ((kind == K::FORALL || kind == K::EXISTS || kind == K::SUM) && e.getSize() == 2) {
        const auto [lo, hi] = compiler.boundRange(e);
        const int64_t bodies = int64_t{hi} - lo + 1;
        if (bodies > 0 && instances > Compiler::MAX_INSTANCES / bodies)
            failAt(e, compiling::sizeLimitMessage(compiling::SizeLimit::Unrolling));
        checkUnrolling(compiler, e[1], instances * (bodies > 0 ? bodies : 1));
        return;
    }
    for (uint32_t i = 0; i < e.getSize(); ++i) checkUnrolling(compiler, e[i], instances);
}

// Shared nodes (the process-wide constants, the variables themselves and
// the deadlock predicate) keep the position they have.
void stamp(const ExpressionRef& result, const expression_t& e, const Expression* deadlock)
{
    Expression* x = result.get();
    if (x == nullptr || x == deadlock || x->isConstant() || dynamic_cast<Variable*>(x) != nullptr)
        return;
    const VORN::srcspan_t p = e.getPosition();
    x->position = SourcePosition{p.start, p.end};
}

// The code of an expression that makeExpression answered with a shared
// constant or the variable itself is run by nobody: it is taken back, so
// that a select range of a million values does not leave a million dead
// copies of "push c; halt" behind. The listings show every expression's
// code, so they keep it.
void dropUnwrappedCode(Program& program, int32_t start, const Expression* result)
{
    if (Compiler::compileOnly() || Compiler::debugDump()) return;
    if (result == nullptr ||
        (!result->isConstant() && dynamic_cast<const Variable*>(result) == nullptr))
        return;
    // Only the instructions makeExpression recognised ("push c; halt",
    // "lid v; halt", "doublePush c; doubleRet; halt"), and nothing compiled
    // beside them.
    const Opcode first = program.getOpcode(start);
    const int32_t length = first == Opcode::doublePush ? 5 : 3;
    if (program.size() != start + length) return;
    program.truncate(start);
}

using Combine = ExpressionRef (*)(const ExpressionRef&, const ExpressionRef&);

// Whether the expression names the symbol anywhere: where it does not, the
// body of a quantifier over the symbol is the same for every value.
bool mentions(const expression_t& e, const VORN::symref_t& symbol)
{
    if (e.empty()) return false;
    if (e.getKind() == K::IDENTIFIER && e.getSymbol() == symbol) return true;
    for (uint32_t i = 0; i < e.getSize(); ++i) {
        if (mentions(e[i], symbol)) return true;
    }
    return false;
}

// The operands of a chain of one connective, left to right.
void collectOperands(const expression_t& e, nodekind_t connective, std::vector<expression_t>& out)
{
    if (!e.empty() && e.getKind() == connective && e.getSize() == 2) {
        collectOperands(e[0], connective, out);
        collectOperands(e[1], connective, out);
        return;
    }
    out.push_back(e);
}

// The operands joined again by the connective, left to right, with the
// position and type of the chain they came from.
expression_t joinOperands(const std::vector<expression_t>& operands, nodekind_t connective,
                          const expression_t& from)
{
    expression_t joined = operands.front();
    for (size_t k = 1; k < operands.size(); ++k)
        joined = expression_t::createBinary(connective, joined, operands[k], from.getPosition(),
                                            from.getType());
    return joined;
}

bool isComparison(nodekind_t kind)
{
    return kind == K::LT || kind == K::LE || kind == K::EQ || kind == K::NEQ || kind == K::GE ||
           kind == K::GT;
}

} // namespace

ExpressionRef Compiler::buildConstantExpression(int32_t value)
{
    // The code "push value; halt" would only ever be wrapped as the shared
    // constant of value; the constant is taken without emitting it.
    return ExpressionRef(sharedConstant(value));
}

ExpressionRef Compiler::buildExpression(const expression_t& e, Expression* deadlock)
{
    if (e.empty()) throw CompileError("$Cannot_build_expression");
    if (e.getType().isIntegral()) return buildPositionedExpression(e, false);

    BuildFrame frame(*this);
    ExpressionRef result;
    const nodekind_t kind = e.getKind();
    switch (kind) {
    case K::AND: {
        ExpressionRef right = buildExpression(e[1], deadlock);
        ExpressionRef left = buildExpression(e[0], deadlock);
        result = conjoin(left, right);
        break;
    }
    case K::OR: {
        ExpressionRef left = buildExpression(e[0], deadlock);
        ExpressionRef right = buildExpression(e[1], deadlock);
        result = ExpressionRef(new OrExpr(left, right));
        break;
    }
    case K::NOT: result = buildExpression(e[0], deadlock)->negate(); break;
    case K::FORALL:
    case K::EXISTS:
    case K::SUM: {
        const auto [lo, hi] = boundRange(e);
        const VORN::symref_t variable = e[0].getSymbol();
        if (hi < lo) {
            result = buildConstantExpression(kind == K::FORALL ? 1 : 0);
            break;
        }
        const UnrollScope unroll(e, int64_t{hi} - lo + 1);
        expression_t body = e[1];
        ExpressionRef invariantPart;
        // Over a range of more than one link of values, the operands of the
        // body's disjunction (exists) or conjunction (forall) that do not
        // name the variable are the same for every value, and the range is
        // not empty: they are built once, outside the unrolling, instead of
        // once per value (a query over 2^24 values with deadlock in its body
        // took every byte the machine had). Smaller ranges unroll as they
        // always did.
        if (kind != K::SUM && int64_t{hi} - lo + 1 > int64_t{ChainFold<Combine>::LINK}) {
            const nodekind_t connective = kind == K::FORALL ? K::AND : K::OR;
            std::vector<expression_t> operands, varying, invariant;
            collectOperands(body, connective, operands);
            for (const expression_t& operand : operands)
                (mentions(operand, variable) ? varying : invariant).push_back(operand);
            if (!invariant.empty()) {
                invariantPart =
                    buildExpression(joinOperands(invariant, connective, body), deadlock);
                if (varying.empty()) {
                    result = invariantPart;
                    break;
                }
                body = joinOperands(varying, connective, body);
            }
        }
        base::ref<SumExpr> sum;
        if (kind == K::SUM) sum = new SumExpr();
        const auto join = [kind](const ExpressionRef& left, const ExpressionRef& right) {
            return kind == K::FORALL ? conjoinInPlace(left, right) : disjoin(left, right);
        };
        ChainFold fold(join);
        for (int64_t v = lo; v <= hi; ++v) {
            ExpressionRef built =
                buildExpression(substitute(body, variable, static_cast<int32_t>(v)), deadlock);
            if (kind == K::SUM)
                sum->addTerm(built);
            else
                fold.add(std::move(built));
        }
        if (kind == K::SUM) {
            result = ExpressionRef(sum.get());
        } else if (invariantPart) {
            result = join(fold.take(), invariantPart);
        } else {
            result = fold.take();
        }
        break;
    }
    case K::DEADLOCK:
        // Only a property has a deadlock predicate; a guard or an
        // invariant cannot use one.
        if (deadlock == nullptr) failAt(e, "$Cannot_handle_this_deadlock_predicate");
        result = ExpressionRef(deadlock);
        break;
    default:
        if (isComparison(kind)) {
            result = buildClockConstraint(e);
            break;
        }
        failAt(e, (boost::format("Operation %1% not supported.") % static_cast<int>(kind)).str());
    }
    stamp(result, e, deadlock);
    frame.keep();
    return result;
}

ExpressionRef Compiler::buildPositionedExpression(const expression_t& e, bool asDouble,
                                                  int32_t* constant)
{
    if (e.empty()) throw CompileError("$Cannot_build_expression");
    BuildFrame frame(*this);
    ExpressionRef result;
    const nodekind_t kind = e.getKind();
    if (kind == K::FOREACH_DYNAMIC || kind == K::SUM_DYNAMIC) {
        result = buildDynamicInstanceExpression(e);
    } else {
        checkUnrolling(*this, e, enclosingInstances);
        const int32_t start = program->getAddress();
        if (asDouble) {
            compileDouble(e, true);
            program->emit(e.getPosition(), Opcode::doubleRet);
        } else {
            compileValue(e);
        }
        program->emit(e.getPosition(), Opcode::halt);
        CellSet reads, writes;
        analyse(e, [&] {
            analyser->collectReads(e, reads);
            PossibleCells selected;
            analyser->collectPossibleIndex(e, selected);
            ExpressionAnalyser::addCells(selected, reads);
            analyser->collectWrites(e, writes);
        });
        if (compileOnly()) writeExpressionLine(start, reads, writes, e);
        if (constant != nullptr && !asDouble && e.getType().getKind() != K::DYNAMIC_SUM_TYPE &&
            program->size() == start + 3 && program->constantAt(start, *constant)) {
            // The code makeExpression would wrap as the shared constant.
            if (!compileOnly() && !debugDump()) program->truncate(start);
            frame.keep();
            return {};
        }
        result = ExpressionRef(program->makeExpression(start, reads, writes));
        dropUnwrappedCode(*program, start, result.get());
        if (e.getType().getKind() == K::DYNAMIC_SUM_TYPE) result->floatResult = true;
    }
    stamp(result, e, nullptr);
    frame.keep();
    return result;
}

void Compiler::writeExpressionLine(int32_t start, const CellSet& reads, const CellSet& writes,
                                   const expression_t& e)
{
    std::ostringstream& os = expressionsDump();
    os << start << ':';
    writeCells(os, reads);
    os << ':';
    writeCells(os, writes);
    os << ':' << e.toString() << '\n';
}

ExpressionRef Compiler::buildClockSupExpression(const expression_t& e)
{
    return buildClockBound(e, false);
}

ExpressionRef Compiler::buildClockInfExpression(const expression_t& e)
{
    return buildClockBound(e, true);
}

ExpressionRef Compiler::buildClockBound(const expression_t& e, bool infimum)
{
    if (e.empty()) throw CompileError("$Cannot_build_expression");
    BuildFrame frame(*this);
    // Every cell the expression may name: its variables and the elements
    // its subscripts may select. The clocks among them are what it bounds.
    CellSet cells;
    analyse(e, [&] {
        analyser->collectReads(e, cells);
        PossibleCells selected;
        analyser->collectPossibleIndex(e, selected);
        ExpressionAnalyser::addCells(selected, cells);
    });
    ExpressionRef value = buildPositionedExpression(e, false);
    const IdRanges clockRuns = system->getClockIndices(cells);
    std::set<int32_t> clocks(clockRuns.begin(), clockRuns.end());
    ExpressionRef result;
    if (infimum)
        result = ExpressionRef(new ClockInfExpr(value, std::move(clocks)));
    else
        result = ExpressionRef(new ClockSupExpr(value, std::move(clocks)));
    stamp(result, e, nullptr);
    frame.keep();
    return result;
}

ExpressionRef Compiler::compileEffect(const expression_t& e)
{
    if (e.empty()) throw CompileError("$Cannot_build_expression");
    BuildFrame frame(*this);
    checkUnrolling(*this, e, 1);
    const int32_t start = program->getAddress();
    compileExpression(e);
    program->emit(e.getPosition(), Opcode::halt);
    CellSet reads, writes;
    analyse(e, [&] {
        analyser->collectReads(e, reads);
        analyser->collectWrites(e, writes);
    });
    if (compileOnly()) writeExpressionLine(start, reads, writes, e);
    ExpressionRef result(program->makeExpression(start, reads, writes));
    dropUnwrappedCode(*program, start, result.get());
    stamp(result, e, nullptr);
    frame.keep();
    return result;
}

void Compiler::compileProgressMeasures(const std::list<VORN::progressdecl_t>& measures)
{
    for (const VORN::progressdecl_t& measure : measures) {
        ExpressionRef guard;
        if (!measure.guard.empty()) guard = buildPositionedExpression(measure.guard, false);
        ExpressionRef value = buildPositionedExpression(measure.measure, false);
        system->progressMeasures.push_back(new ProgressExpression(guard, value));
    }
}

void Compiler::compileLocation(Symbol* entry, bool dynamic, Process* process)
{
    const VORN::locdecl_t* record = VORN::asLocation(entry->data);
    if (record == nullptr) throw Bug("Location entry without a location record");
    if (!dynamic) {
        if (system->processes.empty()) throw Bug("Location outside a process");
        process = system->processes.back().get();
    }
    if (process == nullptr) throw Bug("Location outside a process");
    const int32_t processNumber = process->id;
    const type_t type = entry->type;
    Location* location = system->addLocation(processNumber, record->index, entry->name,
                                             type.is(K::COMMITTED), type.is(K::URGENT), dynamic);
    currentLocation = location;
    struct ClearLocation {
        Location*& location;
        ~ClearLocation() { location = nullptr; }
    } clear{currentLocation};

    if (record->invariant.empty()) {
        location->setInvariant(buildConstantExpression(1), std::string());
    } else {
        // Messages about the invariant show what the user wrote, not the
        // conjunction the type checker rewrote it into.
        location->setInvariant(buildExpression(record->invariant, nullptr),
                               record->invariantText.empty() ? record->invariant.toString(true)
                                                             : record->invariantText);
        if (record->invariant.usesFP()) system->hasFloatInvariant = true;
    }
    if (!record->exponentialRate.empty()) {
        location->exponentialRate = buildPositionedExpression(record->exponentialRate, true);
        location->exponentialRateText = record->exponentialRate.toString();
    }
    // The executable model keeps no cost rate; it is still compiled, so a
    // cost rate that cannot be is refused like any other expression.
    if (!record->costRate.empty()) buildPositionedExpression(record->costRate, false);

    system->addLocationVariable(static_cast<uint32_t>(processNumber), location, dynamic);
    if (record->index < 0 || static_cast<size_t>(record->index) >= process->locations.size())
        throw Bug("Location index outside its process");
    process->setLocation(static_cast<size_t>(record->index), location);

    if (compileOnly()) {
        // The invariant once more, to note where its code starts.
        const int32_t start = program->getAddress();
        if (!record->invariant.empty()) buildExpression(record->invariant, nullptr);
        locationsDump() << static_cast<int64_t>(system->variables.size()) - 1 << ':'
                        << processNumber << ':' << start << '\n';
    }
}

expression_t Compiler::clockPart(const expression_t& e)
{
    if (e.empty()) return e;
    if (e.getKind() == K::AND) {
        const expression_t left = clockPart(e[0]);
        const expression_t right = clockPart(e[1]);
        if (left.empty()) return right;
        if (right.empty()) return left;
        const type_t a = left.getType();
        const type_t b = right.getType();
        nodekind_t kind = K::INVARIANT;
        if (a.isConstraint() || b.isConstraint())
            kind = K::CONSTRAINT;
        else if (a.isGuard() || b.isGuard())
            kind = K::GUARD;
        return expression_t::createBinary(K::AND, left, right, VORN::srcspan_t(),
                                          type_t::createLeaf(kind));
    }
    const type_t type = e.getType();
    if (type.isGuard() && !type.isIntegral()) return e;
    return expression_t();
}
