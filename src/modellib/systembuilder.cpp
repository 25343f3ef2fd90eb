// Templates, locations, branchpoints, edges, selects, progress measures,
// gantt charts, system-wide updates, IO declarations and queries.

#include "modellib/systembuilder.h"

#include <algorithm>

#include <boost/format.hpp>

#include "modellib/exceptions.h"

namespace VORN {

namespace {

// Works as the receiving end of a callback stream: operands arrive on the inherited expression and
// type stacks, and each callback pops what belongs to it and stores the result in the document
// through system. Begin callbacks open a scope and set a current element, such as currentTemplate,
// currentEdge or currentGantt; later callbacks fill that element and the end callback closes both.
// Begin and end calls must therefore pair up, and operands must be on the stack before the
// callback that uses them. The open template also decides whether declarations land in it or in
// the globals.
std::string withName(const char* format, const std::string& name)
{
    return (boost::format(format) % name).str();
}

} // namespace

SystemBuilder::SystemBuilder(TimedAutomataSystem& system) : StatementBuilder(system) {}

SystemBuilder::~SystemBuilder() = default;

// ---------------------------------------------------------------------------
// Shared helpers

declarations_t& SystemBuilder::currentDeclarations()
{
    // procBegin sets currentTemplate and procEnd clears it, so variables, functions, progress
    // measures and gantt charts declared between the two belong to the template.
    if (currentTemplate != nullptr) return *currentTemplate;
    return system->getGlobals();
}

tmpldecl_t& SystemBuilder::requireTemplate(const char* op)
{
    // internalError throws, so the dereference below is reached only with an open template.
    if (currentTemplate == nullptr) internalError("no template is open", op);
    return *currentTemplate;
}

symref_t SystemBuilder::resolveInstanceLine(const std::string& name) const
{
    symref_t symbol;
    // The name must be found, have the instance line kind and carry instance line data. Failing
    // one of these gives the null symbol without a report, so callers test empty() and word the
    // error for the role the name plays.
    if (!resolve(name, symbol) || !symbol.getType().is(nodekind_t::INSTANCE_LINE) ||
        asInstanceLine(symbol.getData()) == nullptr) {
        return symref_t();
    }
    return symbol;
}

void SystemBuilder::pushPendingParameters()
{
    // The order matters: the child scope takes over the pending parameters before params is
    // replaced by a fresh root. Without that reset, the next parameter list would start with the
    // parameters of this one.
    scope_t scope = scope_t::createChild(currentScope());
    scope.add(params);
    pushScope(scope);
    params = scope_t::createRoot();
}

void SystemBuilder::restrictArguments(const instdecl_t& record,
                                      const std::vector<expression_t>& arguments,
                                      std::set<symref_t>& target)
{
    // An empty parameter scope is left before getSize is called on it.
    if (record.parameters.empty()) return;
    const uint32_t count = record.parameters.getSize();
    // Parameters and arguments are paired by position, and the loop stops at the shorter of the
    // two. With parameters (n, m), only m restricted, and arguments (x, y + z), the loop skips x
    // and collects what y + z reads.
    for (uint32_t i = 0; i < count && i < arguments.size(); ++i) {
        if (record.restrictedSymbols.count(record.parameters.getSymbol(i)) != 0) {
            collectTransitiveReads(target, arguments[i]);
        }
    }
}

void SystemBuilder::bindSelect(const char* name, scope_t target)
{
    // The type is popped before the checks, so a refused select still leaves the type stack
    // balanced.
    type_t type = popType("select");
    // The constant prefix is added only where it is missing. The kind tests that follow see
    // through it: int[0,3] becomes a constant int[0,3] and passes both, while a plain int passes
    // the first and fails with the range error.
    if (!type.is(nodekind_t::CONSTANT)) {
        type = type_t::createPrefix(type, nodekind_t::CONSTANT, srcspan_t());
    }
    if (!type.is(nodekind_t::SCALAR) && !type.is(nodekind_t::INT)) {
        handleError("$Scalar_set_or_integer_expected");
        return;
    }
    if (!type.is(nodekind_t::RANGE)) {
        handleError("$Range_expected");
        return;
    }
    symref_t shadowed;
    // Shadowing only warns and the binding goes ahead. After either error above nothing is bound,
    // so a later use of the name finds an outer symbol or none.
    if (resolve(name, shadowed)) handleWarning(withName("%1% $shadows_a_variable", name));
    target.addSymbol(name, type, nullptr);
}

// ---------------------------------------------------------------------------
// Where declarations go

vardecl_t* SystemBuilder::addVariable(type_t type, const std::string& name,
                                      expression_t initialiser)
{
    // An open function takes precedence over the template: its variables go into the current scope
    // as locals, and only outside a function does the template or global choice apply.
    if (currentFun != nullptr) {
        return system->addLocalVariable(*currentFun, currentScope(), type, name, initialiser);
    }
    return system->addVariable(currentDeclarations(), type, name, initialiser);
}

bool SystemBuilder::addFunction(type_t type, const std::string& name)
{
    return system->addFunction(currentDeclarations(), type, name, currentFun);
}

void SystemBuilder::declProgress(bool hasGuard)
{
    // The count is checked before the first pop, so a short stack is noticed before an operand is
    // taken.
    requireExpressions(hasGuard ? 2 : 1, "declProgress");
    // The measure lies on top of the guard, so it is popped first; swapping the two pops would
    // exchange them. Without a guard, an empty expression is stored.
    expression_t measure = popExpression("declProgress");
    expression_t guard = hasGuard ? popExpression("declProgress") : expression_t();
    system->addProgressMeasure(currentDeclarations(), guard, measure);
}

// ---------------------------------------------------------------------------
// Gantt charts

void SystemBuilder::ganttDeclStart(const char* name)
{
    // The chart is held here, outside the document, until ganttDeclEnd. The scope pushed below
    // collects the chart's own selects and stays open around all its entries.
    currentGantt = std::make_unique<ganttdecl_t>();
    currentGantt->name = name;
    pushChildScope();
}

void SystemBuilder::ganttDeclSelect(const char* name) { bindSelect(name, currentScope()); }

// Each entry gets a scope inside the chart's scope, so its expressions can use both the chart's
// selects and its own.
void SystemBuilder::ganttStart() { pushChildScope(); }

void SystemBuilder::ganttEntrySelect(const char* name) { bindSelect(name, currentScope()); }

void SystemBuilder::ganttEntryEnd()
{
    requireExpressions(2, "ganttEntryEnd");
    if (!currentGantt) internalError("no gantt chart is open", "ganttEntryEnd");
    ganttentry_t entry;
    // The scope has to be taken before popScope below, since afterwards currentScope() is the
    // chart's scope.
    entry.parameters = currentScope();
    // Index 0 is the top of the stack: the predicate was pushed first and the mapping second. Both
    // are read in place and then removed together.
    entry.predicate = exprAt(1, "ganttEntryEnd");
    entry.mapping = exprAt(0, "ganttEntryEnd");
    popExpressions(2);
    popScope();
    currentGantt->entries.push_back(entry);
}

void SystemBuilder::ganttDeclEnd()
{
    if (!currentGantt) internalError("no gantt chart is open", "ganttDeclEnd");
    // By now the entries have popped their scopes, so the current scope is the one from
    // ganttDeclStart with the chart's selects.
    currentGantt->parameters = currentScope();
    popScope();
    // Moving the chart out leaves currentGantt null, so a stray entry or end callback afterwards
    // hits the internal error instead of changing a finished chart.
    std::unique_ptr<ganttdecl_t> gantt = std::move(currentGantt);
    system->addGantt(currentDeclarations(), *gantt);
}

// ---------------------------------------------------------------------------
// Templates

void SystemBuilder::procBegin(const char* name, bool timedAutomaton, const std::string& type,
                              const std::string& mode)
{
    // The dynamic lookup comes first because such a name is already declared; the duplicate check
    // in the other branch is not applied to it.
    if (tmpldecl_t* dynamic = system->getDynamicTemplate(name)) {
        // The body of a template declared earlier as dynamic: its parameter
        // list must be the one given with the declaration.
        currentTemplate = dynamic;
        const scope_t& declared = dynamic->parameters;
        const uint32_t given = params.getSize();
        // A declaration without parameters may hold an empty scope, which counts as 0 without
        // asking it for its size.
        const uint32_t expected = declared.empty() ? 0 : declared.getSize();
        if (given != expected) {
            handleError("Inconsistent parameters");
        } else {
            for (uint32_t i = 0; i < given; ++i) {
                const symref_t a = declared.getSymbol(i);
                const symref_t b = params.getSymbol(i);
                // Only the name and the kind given by getKind() are compared, position by
                // position. The same parameters in another order are therefore inconsistent, and
                // each differing position is reported.
                if (a.getName() != b.getName() || a.getType().getKind() != b.getType().getKind()) {
                    handleError("Inconsistent parameters");
                }
            }
        }
        dynamic->isDefined = true;
    } else {
        if (currentScope().getIndexOf(std::string(name)) != -1) {
            // The error does not stop the template from being added: the callbacks that follow
            // need an open template and a scope for procEnd to pop.
            handleError(withName("$Duplicate_definition_of %1%", name));
        }
        // A template counts as a scenario if the reader says so or if its name is listed in
        // lscTemplateNames, even when timedAutomaton is true. Type and mode are kept only for
        // scenarios; other templates get empty strings.
        const bool scenario =
            !timedAutomaton || std::find(lscTemplateNames.begin(), lscTemplateNames.end(), name) !=
                                   lscTemplateNames.end();
        currentTemplate = scenario ? system->addTemplate(name, params, false, type, mode)
                                   : system->addTemplate(name, params, true, "", "");
        currentTemplate->isDefined = true;
    }
    // Both branches meet here, so locations, edges and local declarations resolve in the
    // template's own scope. The pending parameters are used up and a new, empty list begins.
    pushScope(currentTemplate->declarationScope);
    params = scope_t::createRoot();
}

void SystemBuilder::procEnd()
{
    // Later declarations go to the globals again, and popScope removes the declaration scope
    // pushed by procBegin.
    currentTemplate = nullptr;
    currentEdge = nullptr;
    popScope();
}

void SystemBuilder::declDynamicTemplate(std::string name)
{
    if (currentScope().getIndexOf(name) != -1) {
        handleError(withName("$Duplicate_definition_of %1%", name));
    }
    // Each parameter is checked on its own, so several bad ones give several errors. The template
    // is added even then, which lets a later procBegin find it by name.
    for (uint32_t i = 0; i < params.getSize(); ++i) {
        const type_t type = params.getSymbol(i).getType();
        // Spawned processes get their arguments by value; only a broadcast
        // channel may be passed by reference.
        bool accepted;
        // The reference kind is tested first, because a reference to an integer has to be refused
        // while an integer by value is accepted. The size test protects get(0).
        if (type.getKind() == nodekind_t::REF) {
            accepted = type.size() > 0 && type.get(0).is(nodekind_t::BROADCAST);
        } else {
            accepted = type.is(nodekind_t::INT) || type.is(nodekind_t::BOOL);
        }
        if (!accepted) {
            handleError("Parameters to a dynamic template must be either booleans or integers "
                        "and cannot be references");
        }
    }
    system->addDynamicTemplate(name, params);
    params = scope_t::createRoot();
}

// ---------------------------------------------------------------------------
// Locations and branchpoints

void SystemBuilder::procState(const char* name, bool hasInvariant, bool hasRate)
{
    // The flags decide how many operands are expected: with both an invariant and a rate it is 2,
    // with neither it is 0.
    requireExpressions((hasInvariant ? 1 : 0) + (hasRate ? 1 : 0), "procState");
    // The rate was pushed last and comes off first. A missing part is stored as an empty
    // expression.
    expression_t rate = hasRate ? popExpression("procState") : expression_t();
    expression_t invariant = hasInvariant ? popExpression("procState") : expression_t();
    system->addLocation(requireTemplate("procState"), name, invariant, rate);
}

void SystemBuilder::procStateCommit(const char* name)
{
    symref_t symbol;
    if (!resolve(name, symbol) || !symbol.getType().is(nodekind_t::LOCATION)) {
        handleError("$Location_expected");
        return;
    }
    const type_t type = symbol.getType();
    // Committed and urgent exclude each other, and procStateUrgent makes the mirrored test.
    // Whichever mark arrives first stays; the second is reported and dropped.
    if (type.is(nodekind_t::URGENT)) {
        handleError("$States_cannot_be_committed_and_urgent_at_the_same_time");
        return;
    }
    // The prefix wraps the type instead of replacing it, so the symbol still answers to LOCATION
    // when it is later used as an edge end or as the initial location.
    symbol.setType(type_t::createPrefix(type, nodekind_t::COMMITTED, position()));
}

void SystemBuilder::procStateUrgent(const char* name)
{
    symref_t symbol;
    if (!resolve(name, symbol) || !symbol.getType().is(nodekind_t::LOCATION)) {
        handleError("$Location_expected");
        return;
    }
    const type_t type = symbol.getType();
    if (type.is(nodekind_t::COMMITTED)) {
        handleError("$States_cannot_be_committed_and_urgent_at_the_same_time");
        return;
    }
    symbol.setType(type_t::createPrefix(type, nodekind_t::URGENT, position()));
}

void SystemBuilder::procStateInit(const char* name)
{
    symref_t symbol;
    if (!resolve(name, symbol) || !symbol.getType().is(nodekind_t::LOCATION)) {
        handleError("$Location_expected");
        return;
    }
    // The location must have been declared by procState before this call. A later call replaces
    // the earlier choice.
    requireTemplate("procStateInit").initialLocation = symbol;
}

void SystemBuilder::procBranchpoint(const char* name)
{
    system->addBranchpoint(requireTemplate("procBranchpoint"), name);
}

// ---------------------------------------------------------------------------
// Edges

void SystemBuilder::procEdgeBegin(const char* source, const char* target, bool controllable,
                                  const char* action)
{
    // Whatever happens, procEdgeEnd pops one scope; the labels that follow
    // a failed edge find no current edge and are dropped.
    currentEdge = nullptr;
    // An edge may start or end at a location or a branchpoint; other symbols are refused even if
    // the name resolves.
    auto isEnd = [](const symref_t& s) {
        const type_t t = s.getType();
        return t.is(nodekind_t::LOCATION) || t.is(nodekind_t::BRANCHPOINT);
    };
    if (currentTemplate == nullptr) {
        // The scope is pushed before internalError throws, because nothing after that call runs.
        pushChildScope();
        internalError("no template is open", "procEdgeBegin");
    }
    symref_t from;
    // A bad source ends the work here, so a bad target of the same edge is not reported as well.
    if (!resolve(source, from) || !isEnd(from)) {
        handleError("$No_such_location_or_branchpoint_(source)");
        pushChildScope();
        return;
    }
    symref_t to;
    if (!resolve(target, to) || !isEnd(to)) {
        handleError("$No_such_location_or_branchpoint_(destination)");
        pushChildScope();
        return;
    }
    edgedecl_t* edge =
        system->addEdge(*currentTemplate, from, to, controllable, action != nullptr ? action : "");
    // The constant 1 stands in for labels that may never come; procGuard, procUpdate and procProb
    // overwrite it. The synchronisation gets no such default, so an edge without one stays
    // distinguishable.
    edge->guard = makeConstant(1);
    edge->assignment = makeConstant(1);
    edge->probability = makeConstant(1);
    // The select scope is both stored in the edge and made current, so names bound by procSelect
    // are visible to the guard, synchronisation, update and weight. Selects must therefore arrive
    // before the labels that use them.
    edge->selectScope = scope_t::createChild(currentScope());
    pushScope(edge->selectScope);
    currentEdge = edge;
}

void SystemBuilder::procEdgeEnd(const char*, const char*)
{
    // Clearing the edge first means that a label arriving after the end no longer reaches it. The
    // scope popped is the select scope, or the plain child scope of a refused edge.
    currentEdge = nullptr;
    popScope();
}

void SystemBuilder::procSelect(const char* name)
{
    if (currentEdge == nullptr) {
        // The edge was refused; its select binds nothing.
        popType("procSelect");
        return;
    }
    bindSelect(name, currentEdge->selectScope);
}

void SystemBuilder::procGuard()
{
    // The operand is popped before the edge is tested, as in the other label callbacks, so the
    // stack stays level whether or not the edge exists.
    expression_t guard = popExpression("procGuard");
    if (currentEdge != nullptr) currentEdge->guard = guard;
}

void SystemBuilder::procSync(int32_t direction)
{
    expression_t channel = popExpression("procSync");
    if (currentEdge != nullptr) {
        // Channel and direction are joined into one sync expression, which carries the current
        // position for later messages.
        currentEdge->synchronisation = expression_t::createSync(channel, direction, position());
    }
}

void SystemBuilder::procUpdate()
{
    expression_t update = popExpression("procUpdate");
    if (currentEdge != nullptr) currentEdge->assignment = update;
}

void SystemBuilder::procProb()
{
    expression_t weight = popExpression("procProb");
    if (currentEdge != nullptr) currentEdge->probability = weight;
}

// ---------------------------------------------------------------------------
// System-wide updates and IO declarations

void SystemBuilder::beforeUpdate() { system->setBeforeUpdate(popExpression("beforeUpdate")); }

void SystemBuilder::afterUpdate() { system->setAfterUpdate(popExpression("afterUpdate")); }

void SystemBuilder::exprSync(int32_t direction)
{
    expression_t channel = popExpression("exprSync");
    // The first channel of a declaration creates the record, and further channels join it until
    // declIO closes it.
    if (currentIO == nullptr) currentIO = system->addIODecl();
    switch (direction) {
    case SYNC_RECEIVE: currentIO->inputs.push_back(channel); break;
    case SYNC_SEND: currentIO->outputs.push_back(channel); break;
    case SYNC_NONE: currentIO->cspChannels.push_back(channel); break;
    // An unknown direction drops the channel, though the record above may already have been
    // created.
    default: break;
    }
}

void SystemBuilder::declIO(const char* name, int32_t parameters, int32_t)
{
    // The test must come before the cast, since a negative value would turn into a huge unsigned
    // count.
    if (parameters < 0) internalError("negative parameter count", "declIO");
    const size_t count = static_cast<size_t>(parameters);
    // The parameters are copied off the top of the stack before being popped.
    std::vector<expression_t> values = topExpressions(count, "declIO");
    popExpressions(static_cast<uint32_t>(count));
    // A declaration without channels has no record yet, so it is created here.
    if (currentIO == nullptr) currentIO = system->addIODecl();
    currentIO->instanceName = name;
    currentIO->parameters = std::move(values);
    // This closes the declaration. Two channels, then declIO for A, then one channel and declIO
    // for B give two records, with two channels in the first and one in the second.
    currentIO = nullptr;
}

// ---------------------------------------------------------------------------
// Queries

void SystemBuilder::queryBegin() { currentQuery = std::make_unique<querydecl_t>(); }

void SystemBuilder::queryFormula(const char* formula, const char* location)
{
    if (!currentQuery) internalError("no query is open", "queryFormula");
    // A null argument leaves the field as it was, so formula and location can be delivered by
    // separate calls.
    if (formula != nullptr) currentQuery->formula = formula;
    if (location != nullptr) currentQuery->location = location;
}

void SystemBuilder::queryComment(const char* comment)
{
    if (!currentQuery) internalError("no query is open", "queryComment");
    if (comment != nullptr) currentQuery->comment = comment;
}

void SystemBuilder::queryEnd()
{
    if (!currentQuery) internalError("no query is open", "queryEnd");
    // The query leaves currentQuery before it is added, so each queryEnd needs its own queryBegin.
    std::unique_ptr<querydecl_t> query = std::move(currentQuery);
    system->addQuery(*query);
}

} // namespace VORN
