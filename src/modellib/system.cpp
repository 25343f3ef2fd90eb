/*
 * Builds the in-memory model: the adders append a record to a list of the document, a template or
 * a function, and named records also get a symbol whose data points back at them. Lookups thus
 * lead from a name to a symbol to a record, and the tag-checked conversions at the top turn that
 * data pointer into a typed one. Templates come first, instances are bound to them or to other
 * instances, and processes are made from instances. Template scopes are children of the global
 * scope. Diagnostics use the position table and the kept source texts, which are filled
 * separately.
 */
#include "modellib/system.h"

#include <algorithm>
#include <cctype>

#include <boost/format.hpp>

#include "modellib/exceptions.h"

namespace VORN {

namespace {

// Builds the exception without throwing it, so the adders can finish the record and its symbol
// before they throw.
TypeException duplicateDefinition(const std::string& name)
{
    // The name replaces %1%: for "x" the message is "$Duplicate_definition_of x".
    return TypeException(boost::format("$Duplicate_definition_of %1%") % name);
}

// A scope handle that can be added to: callers may pass the null scope for
// "no parameters".
scope_t orEmpty(const scope_t& scope) { return scope.empty() ? scope_t::createRoot() : scope; }

} // namespace

// ---- records ---------------------------------------------------------------------

bool tmpldecl_t::isInvariant() const
{
    // A timed automaton is no invariant scenario, whatever its mode text says.
    if (isTimedAutomaton) return false;
    static const std::string invariant = "invariant";
    // Given both end iterators, std::equal also compares the lengths: "Invariant" and "INVARIANT"
    // match, "invariants" and an empty mode do not. The cast to unsigned char is needed because
    // std::tolower is undefined for negative char values.
    return std::equal(
        scenarioMode.begin(), scenarioMode.end(), invariant.begin(), invariant.end(),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Accepts three tags, since templates and instance lines can stand wherever an instance is
// expected. Null data and other tags give null, so callers must test the result.
instdecl_t* asInstance(SymbolData* data) noexcept
{
    if (!data) return nullptr;
    switch (data->getDataKind()) {
    case SymbolDataKind::Instance:
    case SymbolDataKind::InstanceLine: return static_cast<instdecl_t*>(data);
    // Casts to the type the tag names; the return then converts to the instance base, adjusting
    // the pointer if the layout needs it.
    case SymbolDataKind::Template: return static_cast<tmpldecl_t*>(data);
    default: return nullptr;
    }
}

// Unlike asInstance, this takes the template tag alone: an instance of a template gives null here.
tmpldecl_t* asTemplate(SymbolData* data) noexcept
{
    return data && data->isA(SymbolDataKind::Template) ? static_cast<tmpldecl_t*>(data) : nullptr;
}

// Tests the pointer before reading its tag, so a symbol without data gives null, as does a record
// of another kind. addEdge relies on this for its ends.
locdecl_t* asLocation(SymbolData* data) noexcept
{
    return data && data->isA(SymbolDataKind::Location) ? static_cast<locdecl_t*>(data) : nullptr;
}

branchdecl_t* asBranchpoint(SymbolData* data) noexcept
{
    return data && data->isA(SymbolDataKind::BranchPoint) ? static_cast<branchdecl_t*>(data)
                                                          : nullptr;
}

// An ordinary instance gives null here although asInstance accepts it; lineOfSymbol uses this to
// filter message ends and anchors.
lscInstanceLine_t* asInstanceLine(SymbolData* data) noexcept
{
    return data && data->isA(SymbolDataKind::InstanceLine) ? static_cast<lscInstanceLine_t*>(data)
                                                           : nullptr;
}

// ---- construction ------------------------------------------------------------------

TimedAutomataSystem::TimedAutomataSystem()
{
    // The root scope must exist before addVariable, which looks the name up and declares the clock
    // in it. The scope is new, so the duplicate check cannot fail here.
    globals.declarationScope = scope_t::createRoot();
    addVariable(globals, type_t::createLeaf(nodekind_t::CLOCK), "t(0)", expression_t());
}

TimedAutomataSystem::~TimedAutomataSystem() = default;

// ---- templates, instances, processes --------------------------------------------

tmpldecl_t& TimedAutomataSystem::newTemplate(std::list<tmpldecl_t>& list, const std::string& name,
                                             const scope_t& parameters, const type_t& type)
{
    // The record goes into the list before its address is taken. List elements do not move, so the
    // pointers stored in the symbol and in templateRecord hold while the list grows.
    tmpldecl_t& t = list.emplace_back();
    t.parameters = parameters;
    // As a child of the global scope, the template's scope lets a lookup that fails locally go on
    // to the globals.
    t.declarationScope = scope_t::createChild(globals.declarationScope);
    // The parameters become visible inside the template, so a location or variable of the same
    // name later counts as a duplicate.
    t.declarationScope.add(parameters);
    // A template is its own template; bindInstance copies this pointer, so instances of instances
    // still reach the original record.
    t.templateRecord = &t;
    t.symbol = globals.declarationScope.addSymbol(name, type, &t);
    t.argumentCount = 0;
    // Nothing is bound yet: a template with two parameters starts with argumentCount 0 and
    // unboundCount 2.
    t.unboundCount = parameters.getSize();
    return t;
}

tmpldecl_t* TimedAutomataSystem::addTemplate(const std::string& name, const scope_t& parameters,
                                             bool isTimedAutomaton, const std::string& type,
                                             const std::string& mode)
{
    // One scope handle serves both the type and the record, with an empty scope in place of the
    // null one. Template names get no duplicate check here, so a later template shadows an earlier
    // one.
    const scope_t params = orEmpty(parameters);
    const type_t templType =
        isTimedAutomaton ? type_t::createInstance(params) : type_t::createLscInstance(params);
    tmpldecl_t& t = newTemplate(templates, name, params, templType);
    t.isTimedAutomaton = isTimedAutomaton;
    t.isDynamic = false;
    t.scenarioType = type;
    t.scenarioMode = mode;
    return &t;
}

tmpldecl_t* TimedAutomataSystem::addDynamicTemplate(const std::string& name,
                                                    const scope_t& parameters)
{
    const scope_t params = orEmpty(parameters);
    tmpldecl_t& t = newTemplate(dynamicTemplates, name, params, type_t::createInstance(params));
    t.isTimedAutomaton = true;
    t.isDynamic = true;
    // The template is declared but not yet marked as defined; no code in this method sets the flag
    // to true.
    t.isDefined = false;
    // Taken after the append, so the first dynamic template gets 0, the same as its position in
    // getDynamicTemplates.
    t.dynamicIndex = static_cast<int32_t>(dynamicTemplates.size()) - 1;
    return &t;
}

tmpldecl_t* TimedAutomataSystem::getDynamicTemplate(const std::string& name)
{
    for (tmpldecl_t& t : dynamicTemplates) {
        if (!t.symbol.empty() && t.symbol.getName() == name) return &t;
    }
    return nullptr;
}

std::vector<tmpldecl_t*>& TimedAutomataSystem::getDynamicTemplates()
{
    // The pointer list is a cache, rebuilt when its size differs from the list's. Callers get a
    // reference to the cache itself, so a later rebuild changes what they see, and changes they
    // make stay in it.
    if (dynamicTemplateIndex.size() != dynamicTemplates.size()) {
        dynamicTemplateIndex.clear();
        for (tmpldecl_t& t : dynamicTemplates) dynamicTemplateIndex.push_back(&t);
    }
    return dynamicTemplateIndex;
}

// Steps shared by instances and instance lines: the parameter scope (own
// parameters first, then the source's), the inherited argument map extended
// by the new arguments, the template and the counts.
static void bindInstance(instdecl_t& inst, instdecl_t& source, const scope_t& parameters,
                         const std::vector<expression_t>& arguments)
{
    // Must be read before the source's parameters are added below: the scope is shared and grows,
    // and the inherited parameters would otherwise count as unbound.
    inst.unboundCount = parameters.getSize();
    inst.parameters = parameters;
    // The caller's scope object itself grows (scopes are shared handles);
    // the source's symbols are read first, so a source sharing that scope
    // cannot make the loop run on.
    const scope_t sourceParameters = source.parameters;
    const uint32_t sourceCount = sourceParameters.getSize();
    std::vector<symref_t> inherited;
    inherited.reserve(sourceCount);
    for (uint32_t i = 0; i < sourceCount; ++i) inherited.push_back(sourceParameters.getSymbol(i));
    // Own parameters stay in front. For P(a, b) and Q(c) = P(1, c), Q's parameters become c, a, b
    // with unboundCount 1.
    for (const symref_t& s : inherited) inst.parameters.add(s);

    // Earlier bindings carry over, so a chain of instances keeps the arguments of each step. With
    // R = Q(5) the map keeps a and b from Q and gains c = 5.
    if (&inst != &source) inst.argumentMap = source.argumentMap;
    inst.templateRecord = source.templateRecord;
    // Counts the arguments as given, including surplus ones that the loop below leaves unbound.
    inst.argumentCount = arguments.size();
    // Arguments beyond the source's parameters have nothing to bind; the
    // builder reports their number.
    for (size_t i = 0; i < arguments.size() && i < inherited.size(); ++i) {
        // The key is the source's parameter symbol, not its name, so parameters of the same name
        // in different templates stay apart. Arguments meet the source's own parameters first,
        // since those lead its scope.
        inst.argumentMap[inherited[i]] = arguments[i];
    }
}

instdecl_t* TimedAutomataSystem::addInstanceTo(std::list<instdecl_t>& list, const type_t& type,
                                               const std::string& name, instdecl_t& source,
                                               const scope_t& parameters,
                                               const std::vector<expression_t>& arguments)
{
    instdecl_t& inst = list.emplace_back();
    // Declared among the globals without a duplicate check; the symbol's data is the new list
    // element, whose address stays fixed.
    inst.symbol = globals.declarationScope.addSymbol(name, type, &inst);
    bindInstance(inst, source, parameters, arguments);
    return &inst;
}

instdecl_t* TimedAutomataSystem::addInstance(const std::string& name, instdecl_t& source,
                                             const scope_t& parameters,
                                             const std::vector<expression_t>& arguments)
{
    // The type is created from this scope before bindInstance appends the source's parameters to
    // it.
    const scope_t params = orEmpty(parameters);
    return addInstanceTo(instances, type_t::createInstance(params), name, source, params,
                         arguments);
}

instdecl_t* TimedAutomataSystem::addLscInstance(const std::string& name, instdecl_t& source,
                                                const scope_t& parameters,
                                                const std::vector<expression_t>& arguments)
{
    // Differs from addInstance in the type it creates and the list that receives the record.
    const scope_t params = orEmpty(parameters);
    return addInstanceTo(lscInstances, type_t::createLscInstance(params), name, source, params,
                         arguments);
}

void TimedAutomataSystem::bindInstanceLine(lscInstanceLine_t& line, instdecl_t& source,
                                           const scope_t& parameters,
                                           const std::vector<expression_t>& arguments)
{
    // The line already exists in its template, so nothing is appended or declared; it just
    // receives the same binding as an instance.
    bindInstance(line, source, orEmpty(parameters), arguments);
    // Remembers which instance or template the line was bound to, which the merged parameters and
    // arguments do not tell.
    line.boundInstance = source.symbol;
}

void TimedAutomataSystem::addProcess(instdecl_t& instance)
{
    procdecl_t& proc = processes.emplace_back(instance);
    type_t type;
    // Unbound parameters mean that the instance stands for a set of processes, one for each choice
    // of values. With none left it is a single process, typed by the declarations of its template.
    if (instance.unboundCount > 0) {
        type = type_t::createProcessSet(instance.symbol.getType());
    } else {
        // An instance always has its template; the parameter scope is the
        // closest stand-in should a record arrive without one.
        const scope_t scope = instance.templateRecord ? instance.templateRecord->declarationScope
                                                      : instance.parameters;
        type = type_t::createProcess(orEmpty(scope));
    }
    const std::string name = instance.symbol.empty() ? std::string() : instance.symbol.getName();
    // The process gets its own symbol under the instance's name in the same scope. Being the later
    // one, it shadows the instance in name lookups, so the name now leads to the process.
    proc.symbol = globals.declarationScope.addSymbol(name, type, &proc);
}

void TimedAutomataSystem::removeProcess(const symref_t& symbol)
{
    // Done before the search, so the symbol leaves the global scope even when no process record
    // carries it.
    globals.declarationScope.remove(symbol);
    auto it = std::find_if(processes.begin(), processes.end(),
                           [&](const procdecl_t& p) { return p.symbol == symbol; });
    if (it == processes.end()) return;
    // Expressions may still name the symbol: it must not point at the
    // destroyed record.
    symref_t s = it->symbol;
    // The local handle keeps the symbol alive past the erase. Its data is cleared only if it still
    // points at this record, so data set to something else survives.
    if (!s.empty() && s.getData() == &*it) s.setData(nullptr);
    processes.erase(it);
}

// ---- template contents ------------------------------------------------------------

locdecl_t* TimedAutomataSystem::addLocation(tmpldecl_t& templ, const std::string& name,
                                            const expression_t& invariant,
                                            const expression_t& exponentialRate)
{
    // Must be asked before addSymbol, after which the name would be found every time. It looks in
    // the template's own scope only, so a location may shadow a global name.
    const bool duplicate = templ.declarationScope.getIndexOf(name) != -1;
    locdecl_t& loc = templ.locations.emplace_back();
    // The index is the position in the list: the first location gets 0.
    loc.index = static_cast<int32_t>(templ.locations.size()) - 1;
    loc.symbol =
        templ.declarationScope.addSymbol(name, type_t::createLeaf(nodekind_t::LOCATION), &loc);
    loc.invariant = invariant;
    loc.exponentialRate = exponentialRate;
    // Thrown last, so a duplicate still leaves a complete location in the list, and its symbol
    // shadows the earlier one. A caller that catches this gets no pointer but finds the record at
    // the end of templ.locations.
    if (duplicate) throw duplicateDefinition(name);
    return &loc;
}

branchdecl_t* TimedAutomataSystem::addBranchpoint(tmpldecl_t& templ, const std::string& name)
{
    // Locations and branchpoints share one scope, so a branchpoint named like a location is a
    // duplicate too.
    const bool duplicate = templ.declarationScope.getIndexOf(name) != -1;
    branchdecl_t& branch = templ.branchpoints.emplace_back();
    // Branchpoints are numbered on their own, apart from the locations.
    branch.index = static_cast<int32_t>(templ.branchpoints.size()) - 1;
    branch.symbol = templ.declarationScope.addSymbol(
        name, type_t::createLeaf(nodekind_t::BRANCHPOINT), &branch);
    if (duplicate) throw duplicateDefinition(name);
    return &branch;
}

edgedecl_t* TimedAutomataSystem::addEdge(tmpldecl_t& templ, const symref_t& source,
                                         const symref_t& target, bool isControllable,
                                         const std::string& actionName)
{
    // Counts on from the last edge rather than from the list's size, so numbers stay unique if an
    // earlier edge is removed: with 0 and 2 left, the next is 3, while the size would give 2
    // again.
    const int32_t index = templ.edges.empty() ? 0 : templ.edges.back().index + 1;
    edgedecl_t& edge = templ.edges.emplace_back();
    edge.index = index;
    // The user data is converted only when its tag says what it is.
    auto setEnd = [](symref_t s, locdecl_t*& location, branchdecl_t*& branchpoint) {
        SymbolData* data = s.empty() ? nullptr : s.getData();
        // The symbol's type picks the side and the data tag confirms it, so at most one of the two
        // pointers is set. A null symbol, or one whose data has another tag, leaves both null.
        if (!s.empty() && s.getType().is(nodekind_t::LOCATION)) {
            location = asLocation(data);
            branchpoint = nullptr;
        } else {
            branchpoint = asBranchpoint(data);
            location = nullptr;
        }
    };
    // The symbols are passed by value because the data pointer can be had as mutable only from a
    // non-const handle; the copy refers to the same symbol.
    setEnd(source, edge.sourceLocation, edge.sourceBranchpoint);
    setEnd(target, edge.targetLocation, edge.targetBranchpoint);
    edge.isControllable = isControllable;
    edge.actionName = actionName;
    return &edge;
}

// Sets the line's number and nothing more; the binding to an instance follows through
// bindInstanceLine.
lscInstanceLine_t* TimedAutomataSystem::addInstanceLine(tmpldecl_t& templ)
{
    lscInstanceLine_t& line = templ.instanceLines.emplace_back();
    line.number = static_cast<int32_t>(templ.instanceLines.size()) - 1;
    return &line;
}

// Takes a copy because mutable data needs a non-const handle. A null symbol, or one that names
// something other than an instance line, gives null.
static lscInstanceLine_t* lineOfSymbol(symref_t s)
{
    return s.empty() ? nullptr : asInstanceLine(s.getData());
}

lscMessage_t* TimedAutomataSystem::addMessage(tmpldecl_t& templ, const symref_t& source,
                                              const symref_t& destination, int32_t location,
                                              bool isInPrechart)
{
    // Numbered from the last message, like edges. Messages, updates and conditions each count from
    // 0 on their own.
    const int32_t number = templ.messages.empty() ? 0 : templ.messages.back().number + 1;
    lscMessage_t& m = templ.messages.emplace_back();
    m.number = number;
    m.location = location;
    // Either end may come out null when its symbol names no instance line; the message is added
    // all the same.
    m.source = lineOfSymbol(source);
    m.destination = lineOfSymbol(destination);
    m.isInPrechart = isInPrechart;
    return &m;
}

lscUpdate_t* TimedAutomataSystem::addLscUpdate(tmpldecl_t& templ, const symref_t& instanceLine,
                                               int32_t location, bool isInPrechart)
{
    const int32_t number = templ.updates.empty() ? 0 : templ.updates.back().number + 1;
    lscUpdate_t& u = templ.updates.emplace_back();
    u.number = number;
    u.location = location;
    u.instanceLine = lineOfSymbol(instanceLine);
    u.isInPrechart = isInPrechart;
    return &u;
}

lscCondition_t* TimedAutomataSystem::addCondition(tmpldecl_t& templ,
                                                  const std::vector<symref_t>& anchors,
                                                  int32_t location, bool isInPrechart, bool isHot)
{
    const int32_t number = templ.conditions.empty() ? 0 : templ.conditions.back().number + 1;
    lscCondition_t& c = templ.conditions.emplace_back();
    c.number = number;
    c.location = location;
    // Each anchor adds an entry, null for one that is no instance line, so the positions match the
    // caller's list: three anchors with a bad second one give line, null, line.
    for (const symref_t& s : anchors) c.anchors.push_back(lineOfSymbol(s));
    c.isInPrechart = isInPrechart;
    c.isHot = isHot;
    return &c;
}

// ---- declarations ---------------------------------------------------------------

vardecl_t* TimedAutomataSystem::addVariable(declarations_t& declarations, const type_t& type,
                                            const std::string& name,
                                            const expression_t& initialiser)
{
    scope_t& scope = declarations.declarationScope;
    // Checks this one scope before the new symbol goes in; a template variable may hide a global
    // one, but not a parameter of its template.
    const bool duplicate = scope.getIndexOf(name) != -1;
    vardecl_t& var = declarations.variables.emplace_back();
    // Declared even for a duplicate, so later uses of the name resolve to the newer variable.
    var.symbol = scope.addSymbol(name, type, &var);
    // A duplicate keeps an empty initialiser.
    if (duplicate) throw duplicateDefinition(name);
    var.initialiser = initialiser;
    return &var;
}

vardecl_t* TimedAutomataSystem::addLocalVariable(funcdecl_t& function, const scope_t& scope,
                                                 const type_t& type, const std::string& name,
                                                 const expression_t& initialiser)
{
    // A second handle to the same scope, needed because adding is not const; the caller's scope
    // sees the new symbol.
    scope_t target = scope;
    // Looks at the given scope alone, so a variable in an inner block may reuse a name of an outer
    // one.
    const bool duplicate = target.getIndexOf(name) != -1;
    // The function owns the record, while the scope passed in holds the name.
    vardecl_t& var = function.localVariables.emplace_back();
    var.symbol = target.addSymbol(name, type, &var);
    if (duplicate) throw duplicateDefinition(name);
    var.initialiser = initialiser;
    return &var;
}

bool TimedAutomataSystem::addFunction(declarations_t& declarations, const type_t& type,
                                      const std::string& name, funcdecl_t*& out)
{
    scope_t& scope = declarations.declarationScope;
    const bool duplicate = scope.getIndexOf(name) != -1;
    funcdecl_t& f = declarations.functions.emplace_back();
    // Set before the duplicate is reported: unlike addVariable, this does not throw, and the
    // caller gets the record in both cases.
    out = &f;
    f.symbol = scope.addSymbol(name, type, &f);
    return !duplicate;
}

void TimedAutomataSystem::addProgressMeasure(declarations_t& declarations,
                                             const expression_t& guard, const expression_t& measure)
{
    declarations.progressMeasures.push_back(progressdecl_t{guard, measure});
}

void TimedAutomataSystem::addGantt(declarations_t& declarations, const ganttdecl_t& gantt)
{
    declarations.ganttCharts.push_back(gantt);
}

// Appends an empty declaration for the caller to fill in through the pointer.
iospec_t* TimedAutomataSystem::addIODecl() { return &globals.ioDeclarations.emplace_back(); }

void TimedAutomataSystem::copyVariables(tmpldecl_t& from, tmpldecl_t& to)
{
    // Counted first: copying a template onto itself must not chase its own tail.
    size_t count = from.variables.size();
    for (auto it = from.variables.begin(); count > 0; ++it, --count) {
        // The copy shares the symbol of the original instead of declaring a new one, so
        // expressions that name the variable fit both templates.
        to.variables.emplace_back(it->symbol, it->initialiser);
        to.declarationScope.add(it->symbol);
    }
}

void TimedAutomataSystem::copyInstanceMapping(const tmpldecl_t& from, tmpldecl_t& to)
{
    // Copies the handle, not the scope: both templates then share one parameter scope, and a
    // parameter added through one shows in the other.
    to.parameters = from.parameters;
    to.argumentMap = from.argumentMap;
    const scope_t params = from.parameters;
    const uint32_t count = params.empty() ? 0 : params.getSize();
    for (uint32_t i = 0; i < count; ++i) {
        const symref_t p = params.getSymbol(i);
        // Compares symbols, not names, so a second call adds nothing, and another symbol that
        // merely has the same name does not keep the parameter out.
        if (to.declarationScope.getIndexOf(p) == -1) to.declarationScope.add(p);
    }
}

// ---- priorities -------------------------------------------------------------------

void TimedAutomataSystem::beginChanPriority(const expression_t& channel)
{
    hasPriorities = true;
    // Opens a new level that addChanPriority then extends. Calls for a, then ',' with b, then a
    // new level c give two levels: a with member b, and c alone.
    chanPriorities.push_back(priolevel_t{channel, {}});
}

void TimedAutomataSystem::addChanPriority(char separator, const expression_t& channel)
{
    // There must be a level to extend, since back() on an empty list is undefined.
    if (chanPriorities.empty()) {
        throw TypeException("Channel priority without a priority level");
    }
    chanPriorities.back().members.push_back(priolevel_t::member_t{separator, channel});
}

void TimedAutomataSystem::setProcPriority(const std::string& name, int32_t level)
{
    // Level 0 is the default and does not count as a declared priority, though it is stored. Going
    // from 3 back to 0 leaves the flag set.
    if (level != 0) hasPriorities = true;
    procPriorities[name] = level;
}

int32_t TimedAutomataSystem::getProcPriority(const std::string& name) const
{
    // Uses find because operator[] would insert an entry and cannot be called on a const map.
    auto it = procPriorities.find(name);
    return it == procPriorities.end() ? 0 : it->second;
}

// ---- errors, warnings, positions -----------------------------------------------

Positions::line_t TimedAutomataSystem::lineOf(int32_t position) const
{
    // Nothing parsed yet (a document built by hand, a failure before the
    // first text): the diagnostic still counts, at line 1 of no text.
    if (positions.empty()) return Positions::line_t(0, 0, 1, std::string());
    return positions.find(static_cast<uint32_t>(position));
}

diagnostic_t TimedAutomataSystem::diagnostic(srcspan_t span, const std::string& message,
                                             const std::string& context) const
{
    diagnostic_t d;
    // A diagnostic at no particular place (the default span) has no line
    // records: the first or last line of some text would be a wrong place.
    if (span != srcspan_t()) {
        d.end = lineOf(span.end);
        d.start = lineOf(span.start);
    }
    // The span is kept even without line records, so a reader can tell a diagnostic that has no
    // place.
    d.span = span;
    d.message = message;
    d.context = context;
    return d;
}

void TimedAutomataSystem::addError(srcspan_t span, const std::string& message,
                                   const std::string& context)
{
    // Past the limit the line lookup is skipped as well. After 1002 errors there are 1000 records
    // and omittedErrors is 2.
    if (errors.size() < maxDiagnostics)
        errors.push_back(diagnostic(span, message, context));
    else
        ++omittedErrors;
}

void TimedAutomataSystem::addWarning(srcspan_t span, const std::string& message,
                                     const std::string& context)
{
    // Warnings have their own limit and counter, so a flood of them cannot push out errors.
    if (warnings.size() < maxDiagnostics)
        warnings.push_back(diagnostic(span, message, context));
    else
        ++omittedWarnings;
}

void TimedAutomataSystem::addPosition(uint32_t position, int32_t offset, int32_t line,
                                      const std::string& path)
{
    positions.add(position, offset, line, path);
}

const Positions::line_t& TimedAutomataSystem::findPosition(uint32_t position) const
{
    return positions.find(position);
}

void TimedAutomataSystem::addSourceText(uint32_t position, const std::string& text)
{
    // A second text at the same position replaces the first.
    sourceTexts[position] = text;
}

std::string TimedAutomataSystem::sourceTextOf(srcspan_t span) const
{
    // Rejects negative and empty spans, which also makes the casts and the subtraction below safe
    // from wrapping.
    if (span.start < 0 || span.end <= span.start) return std::string();
    const auto start = static_cast<uint32_t>(span.start);
    // upper_bound finds the first text that starts after the span, so the one before it is the
    // last that starts at or before it. If there is none before it, the span precedes every kept
    // text.
    auto it = sourceTexts.upper_bound(start);
    if (it == sourceTexts.begin()) return std::string();
    --it;
    const uint64_t offset = start - it->first;
    const uint64_t length = static_cast<uint64_t>(span.end - span.start);
    // The span must end within the same text. With "x <= 5" kept at 100, span 102 to 104 has
    // offset 2 and length 2 and gives "<="; span 104 to 110 needs 4 + 6 = 10 of 6 characters and
    // gives an empty string. The 64-bit sum cannot overflow.
    if (offset + length > it->second.size()) return std::string();
    return it->second.substr(offset, length);
}

} // namespace VORN
