// The compiler's entry: a type-checked document becomes a new executable
// model with its bytecode program, in a fixed order of steps (globals,
// locations reserved, processes, IO channels, progress measures, system
// updates, priorities, feature flags, dumps).

#include <cstdlib>
#include <iostream>
#include <new>
#include <utility>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "compiler/compile_failure.h"
#include "compiler/compiler.h"
#include "compiler/runtime_support.h"
#include "model/channels.h"
#include "model/system.h"
#include "modellib/records.h"
#include "modellib/system.h"

namespace {

using compiling::SizeLimit;
using compiling::sizeLimit;

// The first clock a template declares, null when it has none, and how many
// plain clocks it declares (arrays of clocks not counted).
std::pair<const VORN::vardecl_t*, int64_t> templateClocks(const VORN::tmpldecl_t& templ)
{
    const VORN::vardecl_t* first = nullptr;
    int64_t count = 0;
    for (const VORN::vardecl_t& variable : templ.variables) {
        if (!variable.symbol.getType().is(VORN::nodekind_t::CLOCK)) continue;
        if (first == nullptr) first = &variable;
        ++count;
    }
    return {first, count};
}

// The number of static locations the processes of the document need: per
// process the product of its free parameter ranges times the locations of
// its template, in 64 bits and stopped at the location limit. Processes that
// would bring more clocks than a zone can span are refused here already, at
// the template's clock, before tens of thousands of them are compiled.
int64_t locationCount(Compiler& compiler, int64_t globalClocks)
{
    int64_t total = 0;
    int64_t clocks = globalClocks;
    for (VORN::procdecl_t& process : compiler.document->getProcesses()) {
        Symbol* entry = compiler.rootScope->find(process.symbol);
        if (entry == nullptr || process.templateRecord == nullptr) continue;
        int64_t instances = 1;
        Symbol* level = entry;
        for (uint64_t i = 0; i < process.unboundCount && level != nullptr; ++i) {
            const int64_t n = int64_t{level->upper} - level->lower + 1;
            if (n <= 0) {
                instances = 0;
                break;
            }
            instances *= n;
            if (instances > Compiler::MAX_INSTANCES) sizeLimit(SizeLimit::Processes);
            level = level->firstChild.get();
        }
        total += instances * static_cast<int64_t>(process.templateRecord->locations.size());
        if (total > Compiler::MAX_INSTANCES) sizeLimit(SizeLimit::Locations);
        const auto [firstClock, clocksPerInstance] = templateClocks(*process.templateRecord);
        clocks += instances * clocksPerInstance;
        if (clocks > Compiler::MAX_CLOCKS) {
            const VORN::srcspan_t p = firstClock->symbol.getType().getPosition();
            throw CompileError(compiling::sizeLimitMessage(SizeLimit::Clocks), p.start, p.end);
        }
    }
    return total;
}

} // namespace

System* Compiler::compileSystem()
{
    try {
        try {
            return compileSystemSteps();
        } catch (const CannotEvaluateExpression& e) {
            // An initialiser, bound or range that compile-time code cannot
            // compute is a fault of the model at that place.
            throw CompileError(e.what(), e.getStart(), e.getEnd());
        } catch (const UndefinedRangeException& e) {
            const VORN::srcspan_t p = e.getPosition();
            throw CompileError(e.what(), p.start, p.end);
        }
    } catch (...) {
        discardSystem();
        throw;
    }
}

void Compiler::discardSystem() noexcept
{
    currentScope = nullptr;
    currentLocation = nullptr;
    currentDynamicProcess = nullptr;
    dynamicContext = false;
    variableNames.clear();
    templateNames.clear();
    intInitialValues.clear();
    doubleInitialValues.clear();
    nextIntValue = 0;
    nextDoubleValue = 0;
    rootScope.reset();
    analyser.reset();
    program.reset();
    system.reset();
    // The scalar-set information points at variables of the discarded
    // System; it starts again empty.
    scalarsetInfo.~ScalarsetInfo();
    new (&scalarsetInfo) ScalarsetInfo(this);
}

System* Compiler::compileSystemSteps()
{
    discardSystem();
    compiler_support::compiledEdges() = 0;
    // Channels are numbered per model, from 1.
    ChannelTable::clear();

    system = new System();
    program = new Program(system.get());
    // Spawns of the running model compile their instances through us.
    program->setCompiler(this);
    analyser = new ExpressionAnalyser(this);
    rootScope = new Symbol();
    setScope(rootScope.get());

    for (VORN::tmpldecl_t* dynamicTemplate : document->getDynamicTemplates())
        system->dynamicTemplates.push_back(dynamicTemplate);
    system->dynamicTemplateExpressions.assign(system->dynamicTemplates.size(), {});

    VORN::declarations_t& globals = document->getGlobals();
    rootScope->declareScope(globals.declarationScope);

    bool globalState = false;
    for (Symbol* entry = rootScope->firstChild.get(); entry != nullptr; entry = entry->next.get()) {
        computeSize(entry);
        prepareInitialValues(entry, false);
        globalState = layout(entry, nullptr, std::string(), false) || globalState;
    }
    // An array of millions of cells leaves as many values here.
    intInitialValues = std::vector<int32_t>();
    doubleInitialValues = std::vector<double>();
    nextIntValue = 0;
    nextDoubleValue = 0;

    system->reserveLocations(
        static_cast<size_t>(locationCount(*this, static_cast<int64_t>(system->clocks.size()))));

    for (VORN::procdecl_t& process : document->getProcesses()) {
        Symbol* entry = rootScope->find(process.symbol);
        if (entry == nullptr) throw Bug("Process without a compiled entry");
        std::vector<int32_t> values;
        compileProcess(process.symbol.getName(), entry, values, false);
    }

    addIOChannels(globals.ioDeclarations);
    system->syncMode = document->syncMode;
    compileProgressMeasures(globals.progressMeasures);
    compileGanttCharts(globals.ganttCharts);

    const VORN::expression_t before = document->getBeforeUpdate();
    if (!before.empty()) system->addBeforeUpdate(compileEffect(before));
    const VORN::expression_t after = document->getAfterUpdate();
    if (!after.empty()) system->addAfterUpdate(compileEffect(after));

    if (document->declaresPriorities()) compileChannelPriorities();

    system->hasGlobalState = globalState;
    system->usesStopwatches = document->usesStopwatches();
    system->usesStrictInvariants = document->usesStrictInvariants();
    system->hasStrictControllableGuards = document->hasStrictControllableGuards();
    system->broadcastClockGuards = document->hasGuardedBroadcastReceivers;
    system->urgentClockGuards = document->hasUrgentClockGuards;

    if (debugDump()) {
        writeDebugDump(std::cout);
    } else if (compileOnly()) {
        writeCompileOnlyDump(std::cout);
        std::cout.flush();
        std::exit(0);
    }
    return system.get();
}
