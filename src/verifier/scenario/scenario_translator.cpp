// The translation core: preparing the model for the observer (process
// numbers, explicit members of process sets, private templates for
// processes that shared one), declaring the observer, substituting instance
// arguments, and the small expression builders the observer and the
// composition share.

#include "verifier/scenario/scenario_translator.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <utility>

#include "base/exceptions.h"
#include "compiler/compiler.h"
#include "model/process.h"
#include "model/system.h"
#include "modellib/documenttext.h"
#include "modellib/parser.h"
#include "modellib/typechecker.h"

using namespace VORN;

namespace {

const char* const UNRESOLVED = "Unresolved symbol";

// Substitution through arguments that name further parameters stops here;
// a well-formed model needs a handful of levels at most.
constexpr int MAX_ARGUMENT_DEPTH = 32;

// The type is tested before the value, so a floating-point constant is turned away before getValue
// is asked for an integer. makeAnd uses this to drop a left operand that is just 1.
bool isUnitConstant(const expression_t& e)
{
    return e.getKind() == nodekind_t::CONSTANT && !e.getType().is(nodekind_t::DOUBLE) &&
           e.getValue() == 1;
}

// How far a logical type is from a plain truth value; a conjunction takes
// the wider of its operands' types, as the type checker gives it.
int logicalRank(const type_t& t)
{
    // The first test that holds decides, so a type's rank depends on the order of these lines. A
    // type that none of them recognises ranks widest, at 5.
    if (t.isIntegral()) return 0;
    if (t.is(nodekind_t::INVARIANT)) return 1;
    if (t.is(nodekind_t::RATE_INVARIANT)) return 2;
    if (t.is(nodekind_t::GUARD)) return 3;
    if (t.is(nodekind_t::CONSTRAINT)) return 4;
    return 5;
}

type_t boolType() { return type_t::createLeaf(nodekind_t::BOOL); }

// Restores the builder's scope stack however the guarded step ends.
class ScopeGuard {
public:
    // popScope names no scope, so whatever the guarded step pushes itself must be popped again
    // before the guard is destroyed.
    ScopeGuard(ExpressionBuilder& builder, const scope_t& scope) : builder(builder)
    {
        builder.pushScope(scope);
    }
    ~ScopeGuard() { builder.popScope(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    ExpressionBuilder& builder;
};

// Gives the name by which copyTemplate finds an edge's end again in the copy. A location wins over
// a branchpoint, and with neither the name is empty.
std::string locationEndName(const locdecl_t* location, const branchdecl_t* branchpoint)
{
    if (location != nullptr) return location->symbol.getName();
    if (branchpoint != nullptr) return branchpoint->symbol.getName();
    return std::string();
}

} // namespace

// No pointer is checked here. scenarioTemplate throws on a missing scenario, substituteArguments
// on a missing compiler once it needs one, and the two steps that read the system test it
// themselves. The observer stays null until translate has declared the instance.
Translator::Translator(TimedAutomataSystem& document, Compiler* compiler, base::ref<System> system,
                       instdecl_t* scenario)
    : SystemBuilder(document),
      compiler(compiler),
      scenario(scenario),
      observer(nullptr),
      system(std::move(system))
{}

Translator::~Translator() = default;

Composer::~Composer() = default;

tmpldecl_t& Translator::scenarioTemplate() const
{
    if (scenario == nullptr || scenario->templateRecord == nullptr)
        throw Bug("Scenario translation without a scenario template");
    return *scenario->templateRecord;
}

// The lookup goes through the scope stack as it stands, so the caller must have the right scope on
// top. getMapping depends on this to find template parameters.
symref_t Translator::resolveOrFail(const std::string& name) const
{
    symref_t symbol;
    if (!resolve(name, symbol)) throw ModelFailure("%s", UNRESOLVED);
    return symbol;
}

void Translator::failOnRecordedErrors(size_t knownErrors) const
{
    // Errors are taken to be appended, so the old count is also the index of the first new one.
    // With 2 known errors and 4 now, errors[2] is reported and the later one is left out.
    const std::vector<diagnostic_t>& errors = doc().getErrors();
    if (errors.size() > knownErrors) {
        throw ModelFailure("%s", errors[knownErrors].message.c_str());
    }
}

// ---------------------------------------------------------------------------
// The whole translation

void Translator::translate()
{
    // A half-built observer is never handed on: an error that a callback
    // recorded is the reason of whatever failed after it.
    const size_t knownErrors = doc().getErrors().size();
    try {
        // Runs before the model is touched, so a scenario that is refused leaves no variables,
        // instances or template copies behind.
        checkScenario();

        prepareSystem();
        symref_t taken;
        while (resolve(observerTemplateName, taken)) observerTemplateName += "_o";
        tmpldecl_t& chart = scenarioTemplate();
        // Opens the observer's template and leaves it open. The steps down to procEnd add to that
        // template, so they cannot be moved past it.
        beginTemplateFrom(chart, observerTemplateName);
        beginObserver();
        addIgnoreLoops();
        addColdConditionExits();
        if (chart.hasPrechart) {
            addPrechartResets();
            if (chart.isInvariant()) addInvariantLoops();
        }
        addErrorLocation();
        procEnd();

        std::string name = "obsTA";
        while (resolve(name, taken)) name += "_o";
        doc().observerName = name;
        // The chart's arguments as values: an argument that names a
        // parameter of an instance in between is resolved through the table.
        ArgumentTable arguments;
        // Built before the instance is declared, because declareInstance only looks up symbols in
        // the table and does not substitute anything itself.
        for (const auto& [parameter, argument] : scenario->argumentMap) {
            arguments[parameter] = instantiate(argument, *scenario);
        }
        observer = declareInstance(name, observerTemplateName, arguments, scenario->argumentCount,
                                   scenario->unboundCount);

        chooseChannelSuffix();
        splitSendingEdges();
        redirectObserverSyncs();
        guardCommittedSends();
        tagSendersAndReceivers();

        // The observer becomes a process only here, after prepareSystem has numbered the
        // processes, so the numbering leaves it out.
        symref_t symbol = resolveOrFail(doc().observerName);
        instdecl_t* record = asInstance(symbol.getData());
        if (record == nullptr) throw ModelFailure("%s", UNRESOLVED);
        doc().addProcess(*record);
        procPriority(doc().observerName.c_str());
    } catch (...) {
        // If a new error was recorded, this call throws and its message replaces the exception
        // being handled. Otherwise control reaches the bare throw and the original exception goes
        // on unchanged.
        failOnRecordedErrors(knownErrors);
        throw;
    }
    // Callbacks may record an error without throwing, so a run that reached its end still has to
    // be checked.
    failOnRecordedErrors(knownErrors);
}

// Walks the graph of cuts from the empty one, adding one enabled region at a time. It refuses a
// chart without regions, a cut that is incomplete yet enables nothing, and a prechart whose end no
// cut reaches. The number of cuts can grow steeply: three regions that can come in any order
// already give 8, counting the empty cut.
void Translator::checkScenario()
{
    tmpldecl_t& chart = scenarioTemplate();
    const std::string name = scenario->symbol.empty() ? std::string() : scenario->symbol.getName();
    const auto refuse = [&name]() -> void {
        throw ModelFailure("$Invalid_scenario: %s", name.c_str());
    };
    regions = doc().getSimRegions(chart);
    if (regions.empty()) refuse();

    // Every cut the observer would reach, each once (cuts are sets).
    const auto key = [](const lscCut_t& cut) {
        // Sorting makes the key independent of the order in which regions were added. Region 2
        // then 1 and region 1 then 2 both give {1, 2}, so the second path is dropped.
        std::vector<int32_t> numbers;
        numbers.reserve(cut.regions.size());
        for (const lscRegion_t& r : cut.regions) numbers.push_back(r.number);
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    };
    bool minimalCut = !chart.hasPrechart; // without prechart the start is "lmin"
    std::set<std::vector<int32_t>> seen{{}};
    std::vector<lscCut_t> pending{lscCut_t()};
    // Used as a stack, so the walk is depth first. It ends because an extension is always one
    // region larger and a set of regions is queued at most once.
    while (!pending.empty()) {
        lscCut_t cut = std::move(pending.back());
        pending.pop_back();
        // A cut holding as many regions as the chart is complete and needs no successor, so it
        // must be skipped before the test for an empty successor list.
        if (cut.regions.size() >= regions.size()) continue;
        const std::vector<lscRegion_t> next = enabledRegions(cut);
        if (next.empty()) refuse();
        for (const lscRegion_t& q : next) {
            lscCut_t extended = cut;
            extended.regions.push_back(q);
            if (!seen.insert(key(extended)).second) continue;
            if (extended.regions.size() < regions.size()) {
                const std::vector<lscRegion_t> after = enabledRegions(extended);
                if (after.empty()) refuse();
                // Marks the step from the prechart to the main chart: this cut still lies in the
                // prechart while the first region enabled after it does not. Complete cuts are not
                // tested, so a chart whose regions all belong to the prechart is refused.
                if (!after.front().isInPrechart() && extended.isInPrechart()) minimalCut = true;
            }
            pending.push_back(std::move(extended));
        }
    }
    if (!minimalCut) refuse();
}

// ---------------------------------------------------------------------------
// Preparing the model

void Translator::prepareSystem()
{
    // These names must be set before the steps below, which declare variables under them. Later
    // expression builders find the variables again through the same members.
    observerTemplateName = "obsTATemplate";
    srcName = "src";
    dstName = "dst";
    nxtCmtName = "nxtCmt";
    mayFireName = "mayFire";
    channelSuffix = "_o";

    declareIntVariable(srcName);
    declareIntVariable(dstName);
    // Must come before expandProcessSets. It gives lines with arguments the name of their member,
    // such as P(1,2), and the expansion finds the line by exactly that name.
    checkInstanceLines();
    doc().setObserverAdded(true);
    expandProcessSets();

    // Numbered after the expansion, so that members of process sets are included under their new
    // names. Numbers start at 1 because makeSrcDstReset uses 0 for no process.
    processNumbers.clear();
    int32_t number = 1;
    for (procdecl_t& process : doc().getProcesses()) {
        processNumbers[process.symbol.getName()] = number++;
    }

    // Read a second time because the instance lines may have been renamed since checkScenario read
    // the regions.
    regions = doc().getSimRegions(scenarioTemplate());

    for (procdecl_t& process : doc().getProcesses()) {
        tmpldecl_t* templ = process.templateRecord;
        // Asked afresh for each process, after earlier ones have moved to their copies. If three
        // processes share a template, the first two get copies and the third, by then its only
        // user, keeps the original.
        if (templ == nullptr || !isSharedTemplate(*templ)) continue;
        tmpldecl_t* copy = copyTemplate(*templ, process.symbol.getName());
        process.templateRecord = copy;
        // Member accesses on the process name the copy's symbols.
        process.symbol.setType(type_t::createProcess(copy->declarationScope));
    }
}

bool Translator::isSharedTemplate(const tmpldecl_t& t) const
{
    int count = 0;
    for (const procdecl_t& process : doc().getProcesses()) {
        // Compares addresses, so two templates with equal content do not count as shared. Counting
        // stops at the second user.
        if (process.templateRecord == &t && ++count >= 2) return true;
    }
    return false;
}

// Computes the process name that an instance line stands for and fails if the system has no such
// process. Without a system the set of names stays empty, so the first line found is refused.
void Translator::checkInstanceLines()
{
    std::set<std::string> processNames;
    if (system) {
        for (const ProcessRef& process : system->processes) processNames.insert(process->name);
    }
    for (lscInstanceLine_t& line : scenarioTemplate().instanceLines) {
        std::string name =
            !line.boundInstance.empty() ? line.boundInstance.getName() : line.symbol.getName();
        if (!line.argumentMap.empty()) {
            // The line's own arguments bind the first parameters of the
            // instance it names, in parameter order; that is how the
            // compiler names the members of a process set.
            const instdecl_t* bound =
                line.boundInstance.empty() ? nullptr : asInstance(line.boundInstance.getData());
            const scope_t parameters = bound != nullptr ? bound->parameters : line.parameters;
            const uint32_t available = parameters.empty() ? 0 : parameters.getSize();
            // A bound instance may have more parameters than the line supplies, and only the
            // leading ones belong in the name. The minimum is taken in 64 bits, before the cast
            // can cut off a large count.
            const uint32_t count =
                bound != nullptr
                    ? static_cast<uint32_t>(std::min<uint64_t>(line.argumentCount, available))
                    : available;
            std::string arguments;
            bool first = true;
            for (uint32_t i = 0; i < count; ++i) {
                auto it = line.argumentMap.find(parameters.getSymbol(i));
                if (it == line.argumentMap.end()) continue;
                if (!first) arguments += ",";
                first = false;
                // The line's argument may name a parameter of the chart, so it is resolved first.
                // A line P(id) in a chart instantiated with id = 3 becomes P(3), which can then be
                // compared with the system's names.
                arguments += instantiate(it->second, *scenario).toString();
            }
            name += "(" + arguments + ")";
            line.symbol.setName(name);
        }
        if (processNames.count(name) == 0) {
            throw ModelFailure("$No_such_TA_process: %s", name.c_str());
        }
    }
}

// Replaces process sets by ordinary processes, one per member. Members are recognised by the
// parenthesis in their name, and system entries without one are left as they are.
void Translator::expandProcessSets()
{
    std::list<procdecl_t>& processes = doc().getProcesses();
    for (auto it = processes.begin(); it != processes.end();) {
        if (it->symbol.getType().getKind() == nodekind_t::PROCESS_SET) {
            doc().removeProcess(it->symbol);
            // The removal invalidates the iterator, so the scan starts over. It still ends, since
            // every restart has one process set fewer to find.
            it = processes.begin();
        } else {
            ++it;
        }
    }
    if (!system) return;

    tmpldecl_t& chart = scenarioTemplate();
    for (const ProcessRef& process : system->processes) {
        const std::string& name = process->name;
        symref_t templateSymbol = resolveOrFail(process->templateName);
        instdecl_t* record = asInstance(templateSymbol.getData());
        if (record == nullptr || record->templateRecord == nullptr) {
            throw ModelFailure("%s", UNRESOLVED);
        }
        tmpldecl_t& templ = *record->templateRecord;
        lscInstanceLine_t* line = nullptr;
        for (lscInstanceLine_t& l : chart.instanceLines) {
            if (!l.symbol.empty() && l.symbol.getName() == name) {
                line = &l;
                break;
            }
        }
        if (name.empty() || name.find('(') == std::string::npos) continue;
        // The only symbols of such names in the chart's scope are its
        // instance lines: a member without a line is not in the chart.
        if (line == nullptr) throw ModelFailure("%s", UNRESOLVED);

        // Turns the member's name into an identifier that can be declared: P(1,2) becomes P(1_2),
        // then P1_2) and finally P1_2.
        std::string newName = name;
        std::replace(newName.begin(), newName.end(), ',', '_');
        newName.erase(newName.find('('), 1);
        const size_t close = newName.find(')');
        if (close != std::string::npos) newName.erase(close, 1);

        ArgumentTable arguments;
        {
            // The bindings name parameters of the template, which resolve only while its scope is
            // pushed. The block ends before declareInstance, so that the new instance is not
            // declared inside that scope.
            ScopeGuard parameters(*this, templ.declarationScope);
            arguments = getMapping(process->parameters);
        }
        declareInstance(newName, process->templateName, arguments, templ.unboundCount, 0);
        // Written with this-> because the loop variable of the same name hides the builder's
        // method.
        this->process(newName.c_str());
        // The member keeps the priority the set had in the system line.
        doc().setProcPriority(newName, doc().getProcPriority(name.substr(0, name.find('('))));
        // Keeps the line's name equal to that of the process just declared, the name under which
        // prepareSystem stores the process number.
        line->symbol.setName(newName);
    }
}

// Reads each binding as a plain decimal number. Text such as "7 " is accepted, while an empty
// text, a name or a number too large for 32 bits throws. The caller must have pushed the scope
// that holds the parameters.
Translator::ArgumentTable Translator::getMapping(const Bindings& bindings)
{
    ArgumentTable table;
    for (const auto& [parameter, text] : bindings) {
        const symref_t symbol = resolveOrFail(parameter);
        std::istringstream in(text);
        int32_t value = 0;
        in >> value;
        // The whole text must be the number: "1+2" is no binding of 1.
        if (in.fail() || !(in >> std::ws).eof()) {
            throw ModelFailure("Error in Translator::getMapping().");
        }
        table[symbol] = makeConstant(value);
    }
    return table;
}

// Declares an instance by replaying the parser's callbacks: begin, one pushed expression per
// argument, end. The pairs in pushed are kept so that the binding can be checked afterwards.
instdecl_t* Translator::declareInstance(const std::string& name, const std::string& templateName,
                                        const ArgumentTable& arguments, uint64_t argumentCount,
                                        uint64_t unboundCount)
{
    instantiationBegin(name.c_str(), 0, templateName.c_str());

    // instantiationEnd binds the arguments to the template's parameters in
    // parameter order; the table is ordered by symbol, so it is read in
    // parameter order here. Entries for other symbols (the bindings of the
    // instances in between) have nothing to bind; a parameter without an
    // entry ends the arguments, and instantiationEnd reports the count.
    std::vector<std::pair<symref_t, expression_t>> pushed;
    symref_t templateSymbol;
    const instdecl_t* source =
        resolve(templateName, templateSymbol) ? asInstance(templateSymbol.getData()) : nullptr;
    if (source != nullptr && !source->parameters.empty()) {
        for (uint32_t i = 0; i < source->parameters.getSize(); ++i) {
            const symref_t parameter = source->parameters.getSymbol(i);
            auto it = arguments.find(parameter);
            // Stopping here rather than skipping keeps the arguments aligned. If the second of
            // three parameters were skipped, the third argument would be bound to the second
            // parameter.
            if (it == arguments.end()) break;
            pushed.emplace_back(parameter, it->second);
        }
    }
    (void)argumentCount; // what the stack holds is what was pushed
    for (const auto& entry : pushed) pushExpression(entry.second);
    instantiationEnd(name.c_str(), 0, templateName.c_str(), pushed.size());

    symref_t symbol = resolveOrFail(name);
    instdecl_t* record = asInstance(symbol.getData());
    if (record == nullptr) throw ModelFailure("%s", UNRESOLVED);
    // Confirms that each argument ended up at the parameter it was pushed for. A mismatch comes
    // from the translator and not from the user's model, hence Bug instead of ModelFailure.
    for (const auto& [parameter, argument] : pushed) {
        auto it = record->argumentMap.find(parameter);
        if (it == record->argumentMap.end() || it->second != argument) {
            throw Bug("Instance arguments bound out of order");
        }
    }
    // Set after instantiationEnd, so the caller's count is the one that stays.
    record->unboundCount = unboundCount;
    return record;
}

// ---------------------------------------------------------------------------
// Template copies

void Translator::beginTemplateFrom(tmpldecl_t& t, const std::string& name)
{
    // Set before procBegin, which is not handed the parameters. Using the source's own parameter
    // scope matters because translate keys its arguments by the chart's parameter symbols and
    // declareInstance looks them up by symbol.
    params = t.parameters.empty() ? scope_t::createRoot() : t.parameters;
    procBegin(name.c_str(), true, "", "");
    tmpldecl_t& copy = requireTemplate("beginTemplateFrom");
    doc().copyInstanceMapping(t, copy);

    // Declared again from their text, so that the copy owns its own local
    // variables and functions, whatever syntax the model was read in.
    const uint32_t first = copy.declarationScope.getSize();
    const std::string text = declarationsText(t, false);
    if (!text.empty()) {
        parseModelText(text.c_str(), this, true, PART_DECLARATION, "");
        typeDeclarations(copy, first);
    }
    copy.unboundCount = t.unboundCount;
}

// Runs the type checker over the symbols from index first onward, in declaration order, so that a
// type is visited before the variables and functions declared after it.
void Translator::typeDeclarations(tmpldecl_t& t, uint32_t first)
{
    if (t.declarationScope.getSize() <= first) return;
    TypeChecker checker(doc());
    checker.enterTemplate(t);
    for (uint32_t i = first; i < t.declarationScope.getSize(); ++i) {
        symref_t symbol = t.declarationScope.getSymbol(i);
        if (symbol.empty()) continue;
        if (symbol.getType().getKind() == nodekind_t::TYPEDEF) {
            checker.visitTypeDef(symbol);
        } else if (vardecl_t* variable = asVariable(symbol.getData())) {
            checker.visitVariable(*variable);
        } else if (funcdecl_t* function = asFunction(symbol.getData())) {
            checker.visitFunction(*function);
        }
    }
    checker.leaveTemplate(t);
}

// Builds a private copy by replaying the builder's callbacks for locations, branchpoints and
// edges. Ends of edges are found by name, so locations and branchpoints must exist before the
// first edge is begun.
tmpldecl_t* Translator::copyTemplate(tmpldecl_t& t, const std::string& processName)
{
    std::string name = processName + "Template";
    symref_t taken;
    while (resolve(name, taken)) name += "_o";
    // Opening the copy changes the current template, so the caller's is kept here and put back
    // after procEnd.
    tmpldecl_t* remembered = currentTemplate;

    beginTemplateFrom(t, name);
    tmpldecl_t& copy = requireTemplate("copyTemplate");
    const scope_t scope = copy.declarationScope;

    for (const locdecl_t& location : t.locations) {
        const std::string locationName = location.symbol.getName();
        // The renaming makes the invariant and rate refer to the copy's own variables and no
        // longer to those of the source. There are no select variables at a location, so the
        // second scope is empty.
        locdecl_t* added =
            doc().addLocation(copy, locationName, location.invariant.cloneRenamed(scope, scope_t()),
                              location.exponentialRate.cloneRenamed(scope, scope_t()));
        added->costRate = location.costRate.cloneRenamed(scope, scope_t());
        if (t.initialLocation == location.symbol) procStateInit(locationName.c_str());
        const type_t type = location.symbol.getType();
        if (type.is(nodekind_t::COMMITTED)) {
            procStateCommit(locationName.c_str());
        } else if (type.is(nodekind_t::URGENT)) {
            procStateUrgent(locationName.c_str());
        }
    }
    for (const branchdecl_t& branchpoint : t.branchpoints) {
        procBranchpoint(branchpoint.symbol.getName().c_str());
    }
    for (const edgedecl_t& edge : t.edges) {
        const std::string source = locationEndName(edge.sourceLocation, edge.sourceBranchpoint);
        const std::string target = locationEndName(edge.targetLocation, edge.targetBranchpoint);
        procEdgeBegin(source.c_str(), target.c_str(), edge.isControllable, edge.actionName.c_str());
        const uint32_t selects = edge.selectScope.empty() ? 0 : edge.selectScope.getSize();
        for (uint32_t i = 0; i < selects; ++i) {
            const symref_t select = edge.selectScope.getSymbol(i);
            pushType(select.getType());
            procSelect(select.getName().c_str());
        }
        // The labels are set directly on the edge, and only after the selects are declared,
        // because selectScope must already hold the names they are renamed to.
        if (currentEdge != nullptr) {
            // Select variables first, then the copy's own names and the
            // globals, as in the template's own edges.
            const scope_t selectScope = currentEdge->selectScope;
            const auto renamed = [&](const expression_t& e) {
                return e.cloneRenamed(selectScope, scope);
            };
            if (!edge.guard.empty()) currentEdge->guard = renamed(edge.guard);
            if (!edge.assignment.empty()) currentEdge->assignment = renamed(edge.assignment);
            if (!edge.synchronisation.empty())
                currentEdge->synchronisation = renamed(edge.synchronisation);
            if (!edge.probability.empty()) currentEdge->probability = renamed(edge.probability);
        }
        procEdgeEnd("", "");
    }

    if (!t.restrictedSymbols.empty()) copy.restrictedSymbols = t.restrictedSymbols;
    // Emptied first so that the list holds exactly the source's measures, whatever the steps above
    // have put there.
    copy.progressMeasures.clear();
    for (const progressdecl_t& measure : t.progressMeasures) {
        copy.progressMeasures.push_back(
            progressdecl_t{measure.guard.cloneRenamed(scope, scope_t()),
                           measure.measure.cloneRenamed(scope, scope_t())});
    }

    procEnd();
    currentTemplate = remembered;
    return &copy;
}

// ---------------------------------------------------------------------------
// Arguments

expression_t Translator::instantiate(const expression_t& e, const instdecl_t& instance)
{
    // substituteArguments rewrites nodes in place, so it is given a clone and the model's own
    // expression stays as it was.
    expression_t copy = e.deepClone();
    substituteArguments(copy, instance);
    return copy;
}

void Translator::substituteArguments(expression_t& e, const instdecl_t& instance)
{
    // An argument may itself name a parameter of the same table (an
    // instance of an instance); the depth keeps a cyclic table from
    // running on.
    struct Walk {
        Translator& self;
        const instdecl_t& instance;

        void run(expression_t& node, int depth)
        {
            if (node.empty()) return;
            const uint32_t n = node.getSize();
            if (n > 0) {
                // Only leaves are replaced. Going down into operands does not raise the depth,
                // which counts references followed and not the size of the expression.
                for (uint32_t i = 0; i < n; ++i) run(node[i], depth);
                return;
            }
            if (node.getKind() != nodekind_t::IDENTIFIER) return;
            const symref_t symbol = node.getSymbol();
            if (symbol.empty()) return;
            const std::string name = symbol.getName();
            // Parameters are compared by name, so an identifier also matches when its symbol is a
            // different one of the same name. The first match ends the search, and a name without
            // a usable entry is left alone.
            for (const auto& [parameter, argument] : instance.argumentMap) {
                if (parameter.empty() || argument.empty() || parameter.getName() != name) continue;
                const type_t type = parameter.getType();
                const bool byValue = type.getKind() != nodekind_t::REF && type.isIntegral();
                // An integral parameter is replaced by its computed value: n bound to 2 + 1
                // becomes the constant 3. Only this case needs the compiler.
                if (byValue) {
                    if (self.compiler == nullptr) {
                        throw Bug("Scenario translation without a compiler");
                    }
                    node = expression_t::createConstant(self.compiler->evaluate(argument),
                                                        node.getPosition());
                } else if (depth < MAX_ARGUMENT_DEPTH) {
                    // A reference stands for what it is bound to (a
                    // channel, a variable), not for a number.
                    expression_t bound = argument.deepClone();
                    // Follows chains of references. If c is bound to d and d to the channel go, c
                    // first becomes d and the nested run turns that into go. At the depth limit
                    // the identifier stays unreplaced.
                    run(bound, depth + 1);
                    node = bound;
                }
                return;
            }
        }
    };
    Walk{*this, instance}.run(e, 0);
}

// Tells whether a channel is used by one of the chart's messages. For an array only the array's
// name counts, so a[2] matches a message on a[1]. Other channels must print exactly like the
// channel operand of the message label.
bool Translator::isChartChannel(const expression_t& channel)
{
    if (channel.empty()) return false;
    const symref_t symbol = channel.getSymbol();
    const bool isArray = !symbol.empty() && symbol.getType().is(nodekind_t::ARRAY);
    const std::string text = channel.toString();
    for (const lscMessage_t& message : scenarioTemplate().messages) {
        if (message.number == -1 || message.label.empty()) continue;
        const symref_t labelSymbol = message.label.getSymbol();
        if (isArray && !labelSymbol.empty() && symbol.getName() == labelSymbol.getName())
            return true;
        if (message.label.getSize() > 0 && text == message.label[0].toString()) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Expression builders

expression_t Translator::makeAnd(const expression_t& a, const expression_t& b)
{
    // Only the left operand may be empty or trivially true, so the condition collected so far goes
    // left and the new one, which must not be empty, goes right.
    if (a.empty() || isUnitConstant(a)) return b;
    // A guard (rank 3) joined with an integer test (rank 0) stays a guard, whichever side it is
    // on. Two integral operands give a truth value, even if the left one is an int.
    const type_t type = logicalRank(a.getType()) >= logicalRank(b.getType())
                            ? (a.getType().isIntegral() ? boolType() : a.getType())
                            : b.getType();
    return expression_t::createBinary(nodekind_t::AND, a, b, position(), type);
}

expression_t Translator::makeIntEquals(const std::string& name, int32_t value)
{
    const symref_t symbol = resolveOrFail(name);
    return expression_t::createBinary(nodekind_t::EQ,
                                      expression_t::createIdentifier(symbol, position()),
                                      makeConstant(value), position(), boolType());
}

expression_t Translator::andIntEquals(const expression_t& a, const std::string& name, int32_t value)
{
    return makeAnd(a, makeIntEquals(name, value));
}

expression_t Translator::makeIntAssign(const std::string& name, int32_t value)
{
    const symref_t symbol = resolveOrFail(name);
    return expression_t::createBinary(nodekind_t::ASSIGN,
                                      expression_t::createIdentifier(symbol, position()),
                                      makeConstant(value), position(), symbol.getType());
}

expression_t Translator::appendAssign(const expression_t& update, const expression_t& a)
{
    // A constant update has no effect, so it is replaced and not extended, like an empty one.
    if (update.empty() || update.getKind() == nodekind_t::CONSTANT) return a;
    // The comma evaluates from left to right, so the appended assignment runs last and sees the
    // values set by the earlier ones.
    return expression_t::createBinary(nodekind_t::COMMA, update, a, position(), a.getType());
}

expression_t Translator::appendIntAssign(const expression_t& update, const std::string& name,
                                         int32_t value)
{
    return appendAssign(update, makeIntAssign(name, value));
}

expression_t Translator::makeSrcDstReset()
{
    // Builds src = 0, dst = 0, the state in which neither variable names a process, since process
    // numbers start at 1.
    return appendAssign(makeIntAssign(srcName, 0), makeIntAssign(dstName, 0));
}

expression_t Translator::makeBoolTest(const std::string& name, bool positive)
{
    const symref_t symbol = resolveOrFail(name);
    expression_t test = expression_t::createIdentifier(symbol, position());
    if (positive) return test;
    return expression_t::createUnary(nodekind_t::NOT, test, position(), boolType());
}

expression_t Translator::andBoolTest(const expression_t& guard, const std::string& name,
                                     bool positive)
{
    return makeAnd(guard, makeBoolTest(name, positive));
}

expression_t Translator::makeBoolAssign(const std::string& name, bool value)
{
    const symref_t symbol = resolveOrFail(name);
    // makeConstant is given an integer, so the 1 or 0 is retyped as a truth value before it is
    // assigned.
    expression_t constant = makeConstant(value ? 1 : 0);
    constant.setType(boolType());
    return expression_t::createBinary(nodekind_t::ASSIGN,
                                      expression_t::createIdentifier(symbol, position()), constant,
                                      position(), symbol.getType());
}

expression_t Translator::appendBoolAssign(const expression_t& update, const std::string& name,
                                          bool value)
{
    return appendAssign(update, makeBoolAssign(name, value));
}
