#pragma once

// The concrete builder that turns the callback stream of the model readers
// into a whole document: templates, locations, branchpoints, edges and their
// labels, select bindings, progress measures, gantt charts, the system-wide
// updates, IO declarations, queries, scenario elements, instantiations, the
// system line and the priorities. Expressions, types, declarations and
// function bodies come from the inherited builders.
//
// Every check reports through handleError / handleWarning and the stream goes
// on; the document then carries the error and is not used. A declaration
// that fails (an edge, a message, a condition or a scenario update) leaves
// no current element behind, so the label callbacks that the reader still
// sends drop their operand instead of writing into an earlier element.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modellib/statementbuilder.h"
#include "modellib/system.h"

namespace VORN {

class SystemBuilder : public StatementBuilder {
public:
    explicit SystemBuilder(TimedAutomataSystem& system);
    // Releases a gantt chart or a query that is still open.
    ~SystemBuilder() override;

    // ---- declarations ----
    void declProgress(bool hasGuard) override;
    void ganttDeclStart(const char* name) override;
    void ganttDeclSelect(const char* name) override;
    void ganttDeclEnd() override;
    void ganttStart() override;
    void ganttEntrySelect(const char* name) override;
    void ganttEntryEnd() override;

    // ---- templates, locations and edges ----
    void procBegin(const char* name, bool timedAutomaton, const std::string& type,
                   const std::string& mode) override;
    void procEnd() override;
    void procState(const char* name, bool hasInvariant, bool hasRate) override;
    void procStateCommit(const char* name) override;
    void procStateUrgent(const char* name) override;
    void procStateInit(const char* name) override;
    void procEdgeBegin(const char* source, const char* target, bool controllable,
                       const char* action) override;
    void procEdgeEnd(const char* source, const char* target) override;
    void procSelect(const char* name) override;
    void procGuard() override;
    void procSync(int32_t direction) override;
    void procUpdate() override;
    void procProb() override;
    void procBranchpoint(const char* name) override;

    // ---- scenario (live sequence chart) parts ----
    void procInstanceLine() override;
    void instanceName(const char* name, bool hasArguments) override;
    void instanceNameBegin(const char* name) override;
    void instancNameEnd(const char* name, size_t arguments) override;
    void procMessage(const char* source, const char* target, int32_t location,
                     bool inPrechart) override;
    void procMessage(int32_t direction) override;
    void procCondition(const std::vector<std::string>& anchors, int32_t location, bool inPrechart,
                       bool hot) override;
    void procCondition() override;
    void procLscUpdate(const char* anchor, int32_t location, bool inPrechart) override;
    void procLscUpdate() override;
    void hasPrechart(bool flag) override;

    // ---- IO declarations ----
    void exprSync(int32_t direction) override;
    void declIO(const char* name, int32_t parameters, int32_t unused) override;

    // ---- instantiation and system line ----
    void instantiationBegin(const char* name, size_t parameters, const char* templateName) override;
    void instantiationEnd(const char* name, size_t parameters, const char* templateName,
                          size_t arguments) override;
    void process(const char* name) override;
    void processListEnd() override;
    void done() override;

    // ---- update hooks and priorities ----
    void beforeUpdate() override;
    void afterUpdate() override;
    void beginChanPriority() override;
    void addChanPriority(char separator) override;
    void defaultChanPriority() override;
    void incProcPriority() override;
    void procPriority(const char* name) override;

    // ---- dynamic templates ----
    void declDynamicTemplate(std::string name) override;

    // ---- query elements of an XML model ----
    void queryBegin() override;
    void queryFormula(const char* formula, const char* location) override;
    void queryComment(const char* comment) override;
    void queryEnd() override;

    // ---- where declarations go ----
    vardecl_t* addVariable(type_t type, const std::string& name, expression_t initialiser) override;
    bool addFunction(type_t type, const std::string& name) override;

protected:
    // The declarations of the current template, else the global ones.
    declarations_t& currentDeclarations();
    // Binds a select variable over the top type in target (procSelect and
    // the gantt selects share it).
    void bindSelect(const char* name, scope_t target);
    // The open template; throws an internal error naming op when there is
    // none.
    tmpldecl_t& requireTemplate(const char* op);
    // The symbol of an instance line of that name, or the null symbol.
    symref_t resolveInstanceLine(const std::string& name) const;
    // Pushes a child scope holding the pending parameters and starts a new,
    // empty pending parameter scope.
    void pushPendingParameters();
    // Adds to target the symbols that the arguments bound to the record's
    // restricted parameters depend on.
    // Takes the arguments of an instance of the template symbol off the
    // expression stack into values; false, with the error reported, when
    // their count does not match the template's parameters. op names the
    // caller in internal errors.
    bool takeArguments(const symref_t& symbol, size_t arguments, const char* op,
                       std::vector<expression_t>& values);
    static void restrictArguments(const instdecl_t& record,
                                  const std::vector<expression_t>& arguments,
                                  std::set<symref_t>& target);

    int32_t priorityLevel = 0;                 // process priority level
    edgedecl_t* currentEdge = nullptr;         // the open edge; the document owns it
    std::unique_ptr<ganttdecl_t> currentGantt; // gantt chart under construction
    lscCondition_t* currentCondition = nullptr;
    lscUpdate_t* currentUpdate = nullptr;
    lscMessage_t* currentMessage = nullptr;
    lscInstanceLine_t* currentInstanceLine = nullptr;
    iospec_t* currentIO = nullptr;             // open IO declaration in the document
    std::unique_ptr<querydecl_t> currentQuery; // query under construction
};

} // namespace VORN
