// The walk over a whole document. Its order is fixed: global declarations,
// then templates (declarations before edges and scenario elements), then
// instances and processes, then the global IO, progress and gantt
// declarations.

#include "modellib/system.h"

namespace VORN {

namespace {

bool isVariableType(const type_t& element)
{
    return element.is(nodekind_t::INT) || element.is(nodekind_t::DOUBLE) ||
           element.is(nodekind_t::BOOL) || element.is(nodekind_t::CLOCK) ||
           element.is(nodekind_t::CHANNEL) || element.is(nodekind_t::SCALAR) ||
           element.getKind() == nodekind_t::RECORD;
}

} // namespace

// Dispatches the symbols of a scope by their type. The size is read again
// before every step, so symbols a visitor declares during the walk are met
// too. A symbol is only handed over when its record is of the matching kind.
void TimedAutomataSystem::walkSymbols(const scope_t& scope, SystemVisitor& visitor)
{
    for (uint32_t i = 0; i < scope.getSize(); ++i) {
        symref_t symbol = scope.getSymbol(i);
        if (symbol.empty()) continue;
        const type_t type = symbol.getType();
        if (type.getKind() == nodekind_t::TYPEDEF) {
            visitor.visitTypeDef(symbol);
            continue;
        }
        const type_t element = type.elementType();
        SymbolData* data = symbol.getData();
        if (isVariableType(element)) {
            if (vardecl_t* var = asVariable(data)) visitor.visitVariable(*var);
        } else if (element.is(nodekind_t::LOCATION)) {
            if (locdecl_t* loc = asLocation(data)) visitor.visitLocation(*loc);
        } else if (element.is(nodekind_t::FUNCTION)) {
            if (funcdecl_t* f = asFunction(data)) visitor.visitFunction(*f);
        } else if (element.is(nodekind_t::INSTANCE_LINE)) {
            if (lscInstanceLine_t* line = asInstanceLine(data)) visitor.visitInstanceLine(*line);
        }
        // Templates, instances, processes, branchpoints and symbols without
        // a record are passed over here.
    }
}

void TimedAutomataSystem::walkTemplate(tmpldecl_t& templ, SystemVisitor& visitor)
{
    if (!visitor.enterTemplate(templ)) return;
    walkSymbols(templ.declarationScope, visitor);
    // Indices, not iterators: a visitor may append while we walk.
    for (size_t i = 0; i < templ.edges.size(); ++i) visitor.visitEdge(templ.edges[i]);
    for (size_t i = 0; i < templ.messages.size(); ++i) visitor.visitMessage(templ.messages[i]);
    for (size_t i = 0; i < templ.updates.size(); ++i) visitor.visitUpdate(templ.updates[i]);
    for (size_t i = 0; i < templ.conditions.size(); ++i) {
        visitor.visitCondition(templ.conditions[i]);
    }
    visitor.leaveTemplate(templ);
}

void TimedAutomataSystem::accept(SystemVisitor& visitor)
{
    visitor.enterSystem(*this);
    const scope_t global = globals.declarationScope;
    walkSymbols(global, visitor);

    for (tmpldecl_t& t : templates) walkTemplate(t, visitor);
    for (tmpldecl_t& t : dynamicTemplates) walkTemplate(t, visitor);

    // Templates have instance types, so they are met here as instances too,
    // in the order of the global scope.
    for (uint32_t i = 0; i < global.getSize(); ++i) {
        symref_t symbol = global.getSymbol(i);
        if (symbol.empty()) continue;
        const type_t element = symbol.getType().elementType();
        instdecl_t* record = asInstance(symbol.getData());
        if (!record) continue;
        if (element.is(nodekind_t::PROCESS) || element.is(nodekind_t::PROCESS_SET)) {
            visitor.visitProcess(*record);
        } else if (element.is(nodekind_t::INSTANCE) || element.is(nodekind_t::LSC_INSTANCE)) {
            visitor.visitInstance(*record);
        }
    }

    for (iospec_t& io : globals.ioDeclarations) visitor.visitIODecl(io);
    for (progressdecl_t& p : globals.progressMeasures) visitor.visitProgressMeasure(p);
    for (ganttdecl_t& g : globals.ganttCharts) visitor.visitGanttDecl(g);
    visitor.leaveSystem(*this);
}

} // namespace VORN
