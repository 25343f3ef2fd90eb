#pragma once

// The in-memory form of one parsed model. The system builder fills it
// through the adders, the type checker walks it (accept) and records errors
// and warnings in it, the compiler and the verifier driver read it. The
// document owns every record; the pointers its adders return stay valid
// until it is destroyed.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "modellib/declarations.h"
#include "modellib/expression.h"
#include "modellib/positions.h"
#include "modellib/records.h"
#include "modellib/scenarioregions.h"
#include "modellib/statement.h"
#include "modellib/sync_mode.h"
#include "modellib/symbols.h"
#include "modellib/type.h"

namespace VORN {

class TimedAutomataSystem;

// Callbacks of the walk over a whole document (TimedAutomataSystem::accept).
// Records are passed mutable: visitors may fill in fields such as a
// location's cost rate.
class SystemVisitor {
public:
    virtual ~SystemVisitor() = default;
    virtual void enterSystem(TimedAutomataSystem& system) {}
    virtual void leaveSystem(TimedAutomataSystem& system) {}
    virtual void visitVariable(vardecl_t& variable) {}
    // Answers whether the template's contents are to be walked.
    virtual bool enterTemplate(tmpldecl_t& templ) { return true; }
    virtual void leaveTemplate(tmpldecl_t& templ) {}
    virtual void visitLocation(locdecl_t& location) {}
    virtual void visitEdge(edgedecl_t& edge) {}
    virtual void visitInstance(instdecl_t& instance) {}
    virtual void visitProcess(instdecl_t& process) {}
    virtual void visitFunction(funcdecl_t& function) {}
    virtual void visitTypeDef(symref_t symbol) {}
    virtual void visitIODecl(iospec_t& io) {}
    virtual void visitProgressMeasure(progressdecl_t& measure) {}
    virtual void visitGanttDecl(ganttdecl_t& gantt) {}
    virtual void visitInstanceLine(lscInstanceLine_t& line) {}
    virtual void visitMessage(lscMessage_t& message) {}
    virtual void visitCondition(lscCondition_t& condition) {}
    virtual void visitUpdate(lscUpdate_t& update) {}
};

class TimedAutomataSystem {
public:
    // Name of the scenario observer process; empty until the scenario
    // translation adds it.
    std::string observerName;
    // Set by the type checker: a receiving edge on a broadcast channel has
    // a guard that is not integral.
    bool hasGuardedBroadcastInputs = false;
    // Set by the type checker: an edge synchronising on an urgent channel
    // has a clock guard.
    bool hasUrgentClockGuards = false;
    // Set by the type checker: an edge receiving on a broadcast, non-urgent
    // channel has a clock guard.
    bool hasGuardedBroadcastReceivers = false;
    // Synchronisation kind of the document, written by the type checker.
    SyncMode syncMode = SyncMode::NONE;

    // An empty document whose global declarations hold the built-in clock
    // "t(0)".
    TimedAutomataSystem();
    // A document has one owner and is never copied.
    TimedAutomataSystem(const TimedAutomataSystem&) = delete;
    TimedAutomataSystem& operator=(const TimedAutomataSystem&) = delete;
    virtual ~TimedAutomataSystem();

    // ---- templates, instances, processes ----
    tmpldecl_t* addTemplate(const std::string& name, const scope_t& parameters,
                            bool isTimedAutomaton = true, const std::string& type = "",
                            const std::string& mode = "");
    tmpldecl_t* addDynamicTemplate(const std::string& name, const scope_t& parameters);
    // The first dynamic template of that name, or null.
    tmpldecl_t* getDynamicTemplate(const std::string& name);
    // Every dynamic template, in declaration order (position = dynamic index).
    std::vector<tmpldecl_t*>& getDynamicTemplates();
    std::list<tmpldecl_t>& getTemplates() { return templates; }
    const std::list<tmpldecl_t>& getTemplates() const { return templates; }

    instdecl_t* addInstance(const std::string& name, instdecl_t& source, const scope_t& parameters,
                            const std::vector<expression_t>& arguments);
    instdecl_t* addLscInstance(const std::string& name, instdecl_t& source,
                               const scope_t& parameters,
                               const std::vector<expression_t>& arguments);
    void addProcess(instdecl_t& instance);
    void removeProcess(const symref_t& symbol);
    std::list<procdecl_t>& getProcesses() { return processes; }
    const std::list<procdecl_t>& getProcesses() const { return processes; }

    // ---- template contents ----
    locdecl_t* addLocation(tmpldecl_t& templ, const std::string& name,
                           const expression_t& invariant, const expression_t& exponentialRate);
    branchdecl_t* addBranchpoint(tmpldecl_t& templ, const std::string& name);
    edgedecl_t* addEdge(tmpldecl_t& templ, const symref_t& source, const symref_t& target,
                        bool isControllable, const std::string& actionName);
    lscInstanceLine_t* addInstanceLine(tmpldecl_t& templ);
    void bindInstanceLine(lscInstanceLine_t& line, instdecl_t& source, const scope_t& parameters,
                          const std::vector<expression_t>& arguments);
    lscMessage_t* addMessage(tmpldecl_t& templ, const symref_t& source, const symref_t& destination,
                             int32_t location, bool isInPrechart);
    lscUpdate_t* addLscUpdate(tmpldecl_t& templ, const symref_t& instanceLine, int32_t location,
                              bool isInPrechart);
    lscCondition_t* addCondition(tmpldecl_t& templ, const std::vector<symref_t>& anchors,
                                 int32_t location, bool isInPrechart, bool isHot);

    // ---- declarations (global ones or a template's) ----
    vardecl_t* addVariable(declarations_t& declarations, const type_t& type,
                           const std::string& name, const expression_t& initialiser);
    vardecl_t* addLocalVariable(funcdecl_t& function, const scope_t& scope, const type_t& type,
                                const std::string& name, const expression_t& initialiser);
    // Returns false when the name was already declared there (the function
    // is added all the same); out receives the new record.
    bool addFunction(declarations_t& declarations, const type_t& type, const std::string& name,
                     funcdecl_t*& out);
    void addProgressMeasure(declarations_t& declarations, const expression_t& guard,
                            const expression_t& measure);
    void addGantt(declarations_t& declarations, const ganttdecl_t& gantt);
    iospec_t* addIODecl();
    void copyVariables(tmpldecl_t& from, tmpldecl_t& to);
    // Gives to the parameters and the parameter-to-argument table of from,
    // and declares in to's scope the parameters it does not hold yet.
    void copyInstanceMapping(const tmpldecl_t& from, tmpldecl_t& to);
    declarations_t& getGlobals() { return globals; }
    const declarations_t& getGlobals() const { return globals; }

    // ---- priorities and system-wide updates ----
    void beginChanPriority(const expression_t& channel);
    void addChanPriority(char separator, const expression_t& channel);
    std::list<priolevel_t>& getChanPriorities() { return chanPriorities; }
    const std::list<priolevel_t>& getChanPriorities() const { return chanPriorities; }
    void setProcPriority(const std::string& name, int32_t level);
    // The level recorded for the name; 0, the default level, when none was.
    int32_t getProcPriority(const std::string& name) const;
    bool declaresPriorities() const { return hasPriorities; }
    void setBeforeUpdate(const expression_t& update) { beforeUpdate = update; }
    expression_t getBeforeUpdate() const { return beforeUpdate; }
    void setAfterUpdate(const expression_t& update) { afterUpdate = update; }
    expression_t getAfterUpdate() const { return afterUpdate; }

    // ---- queries ----
    void addQuery(const querydecl_t& query) { queries.push_back(query); }
    std::vector<querydecl_t>& getQueries() { return queries; }
    const std::vector<querydecl_t>& getQueries() const { return queries; }
    bool queriesEmpty() const { return queries.empty(); }

    // ---- errors, warnings, positions ----
    // The line records come from the position table; on an empty table the
    // diagnostic is still recorded, with line records that carry no path.
    // Past maxDiagnostics of a kind only the number is kept, so that a
    // document with millions of faults costs neither time nor memory for
    // the records nobody reads.
    static constexpr size_t maxDiagnostics = 1000;
    void addError(srcspan_t span, const std::string& message, const std::string& context = "");
    void addWarning(srcspan_t span, const std::string& message, const std::string& context = "");
    const std::vector<diagnostic_t>& getErrors() const { return errors; }
    const std::vector<diagnostic_t>& getWarnings() const { return warnings; }
    // How many errors or warnings came after the first maxDiagnostics.
    uint64_t getOmittedErrors() const { return omittedErrors; }
    uint64_t getOmittedWarnings() const { return omittedWarnings; }
    bool hasErrors() const { return !errors.empty(); }
    bool hasWarnings() const { return !warnings.empty(); }
    void clearErrors()
    {
        errors.clear();
        omittedErrors = 0;
    }
    void clearWarnings()
    {
        warnings.clear();
        omittedWarnings = 0;
    }
    void addPosition(uint32_t position, int32_t offset, int32_t line, const std::string& path);
    const Positions::line_t& findPosition(uint32_t position) const;
    const Positions& getPositions() const { return positions; }
    // The label and declaration texts of the model, kept while it is read
    // and checked so that a diagnostic can quote the text it points at.
    // The text starts at the given document-wide position.
    void addSourceText(uint32_t position, const std::string& text);
    // The source text of a span that lies within one kept text; empty when
    // none holds it.
    std::string sourceTextOf(srcspan_t span) const;
    void dropSourceTexts() { sourceTexts.clear(); }

    // ---- feature flags (set, never cleared) ----
    void noteStrictInvariant() { hasStrictInvariants = true; }
    bool usesStrictInvariants() const { return hasStrictInvariants; }
    void noteStopwatchUse() { hasStopwatches = true; }
    bool usesStopwatches() const { return hasStopwatches; }
    void noteStrictControllableGuard() { strictControllableGuards = true; }
    bool hasStrictControllableGuards() const { return strictControllableGuards; }
    void setObserverAdded(bool value) { observerAdded = value; }
    bool isObserverAdded() const { return observerAdded; }

    // Walks the whole document in a fixed order (see the definition).
    void accept(SystemVisitor& visitor);

    // ---- scenario regions (scenarioregions.cpp) ----
    // The regions of a scenario template: message regions first, then
    // condition regions, then update regions, numbered from 0.
    std::vector<lscRegion_t> getSimRegions(tmpldecl_t& templ);
    // The regions that touch the line, ordered by location; regions at one
    // location keep their given order.
    std::vector<lscRegion_t> getLscElements(const lscInstanceLine_t& line,
                                            const std::vector<lscRegion_t>& regions);

private:
    instdecl_t* addInstanceTo(std::list<instdecl_t>& list, const type_t& type,
                              const std::string& name, instdecl_t& source,
                              const scope_t& parameters,
                              const std::vector<expression_t>& arguments);
    tmpldecl_t& newTemplate(std::list<tmpldecl_t>& list, const std::string& name,
                            const scope_t& parameters, const type_t& type);
    Positions::line_t lineOf(int32_t position) const;
    diagnostic_t diagnostic(srcspan_t span, const std::string& message,
                            const std::string& context) const;
    void walkSymbols(const scope_t& scope, SystemVisitor& visitor);
    void walkTemplate(tmpldecl_t& templ, SystemVisitor& visitor);

    bool hasPriorities = false;
    bool hasStrictInvariants = false;
    bool hasStopwatches = false;
    bool strictControllableGuards = false;
    std::list<priolevel_t> chanPriorities;
    std::map<std::string, int32_t> procPriorities;
    std::list<tmpldecl_t> templates;
    std::list<tmpldecl_t> dynamicTemplates;
    std::vector<tmpldecl_t*> dynamicTemplateIndex;
    std::list<instdecl_t> instances;
    std::list<instdecl_t> lscInstances;
    bool observerAdded = false;
    std::list<procdecl_t> processes;
    declarations_t globals;
    expression_t beforeUpdate;
    expression_t afterUpdate;
    std::vector<querydecl_t> queries;
    std::vector<diagnostic_t> errors;
    std::vector<diagnostic_t> warnings;
    uint64_t omittedErrors = 0;
    uint64_t omittedWarnings = 0;
    Positions positions;
    std::map<uint32_t, std::string> sourceTexts;
};

} // namespace VORN
