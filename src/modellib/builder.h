#pragma once

// The builder protocol: the text parser and the XML model reader report every
// construct they recognise through these callbacks, operands before the
// operation that combines them (post-order). A builder keeps the stacks that
// the callbacks push to and pop from.
//
// The order of the virtual operations is part of the protocol: derived
// builders append their own virtual operations behind these.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "modellib/nodekind.h"

namespace VORN {

// The most bytes of a message the library keeps; only a runaway message
// meets the bound. The server shows at most 255 characters of a message and
// cuts a longer one by its own rule; with at most four bytes a character,
// every character it would show is still here.
inline constexpr std::size_t maxMessageBytes = 1023;

// Thrown by every operation that a builder does not implement. It is not a
// TypeException, so neither the parser nor the XML reader swallows it: a
// refusal ends the parse and reaches the caller of the library entry.
class NotSupportedException : public ClientError {
public:
    explicit NotSupportedException(const std::string& message) : ClientError(message) {}
};

// The bit set of type prefixes that the grammar hands to the type callbacks
// of the builders; each bit becomes one prefix node around the type.
enum : int32_t {
    PREFIX_NONE = 0,
    PREFIX_CONST = 1,
    PREFIX_URGENT = 2,
    PREFIX_BROADCAST = 4,
    PREFIX_URGENT_BROADCAST = PREFIX_URGENT | PREFIX_BROADCAST,
    PREFIX_META = 8,
    PREFIX_HYBRID = 16,
};

// Synchronisation direction codes of exprSync, procSync and procMessage.
enum : int32_t {
    SYNC_RECEIVE = 0, // '?'
    SYNC_SEND = 1,    // '!'
    SYNC_NONE = 2,    // neither: a plain channel
};

// Names are zero-terminated texts owned by the caller for the duration of
// the call. Positions are document-wide unsigned 32-bit numbers.
class ParserBuilder {
public:
    virtual ~ParserBuilder() = default;

    // Positions and diagnostics.
    virtual void addPosition(uint32_t position, int32_t offset, int32_t line,
                             const std::string& path) = 0;
    virtual void setPosition(uint32_t start, uint32_t end) = 0;
    // A model text about to be parsed, whose first character is at the
    // given position; a builder that reports diagnostics may keep it to
    // quote from. Query texts are not passed.
    virtual void addSourceText(uint32_t /*position*/, const char* /*text*/) {}
    virtual void handleError(const std::string& message) = 0;
    virtual void handleWarning(const std::string& message) = 0;
    // True once the builder keeps no more errors: the text parser then
    // reads no further, so that a text with millions of faults is refused
    // as fast as one with a thousand.
    virtual bool givesUp() const { return false; }
    virtual bool isType(const char* name) = 0;

    // Types (on the type stack).
    virtual void typeDuplicate() = 0;
    virtual void typePop() = 0;
    virtual void typeBool(int32_t prefix) = 0;
    virtual void typeInt(int32_t prefix) = 0;
    virtual void typeDouble(int32_t prefix) = 0;
    virtual void typeBoundedInt(int32_t prefix) = 0;
    virtual void typeChannel(int32_t prefix) = 0;
    virtual void typeClock(int32_t prefix) = 0;
    virtual void typeVoid() = 0;
    virtual void typeArrayOfSize(uint32_t n) = 0;
    virtual void typeArrayOfType(int32_t n) = 0;
    virtual void typeScalar(int32_t prefix) = 0;
    virtual void typeName(int32_t prefix, const char* name) = 0;
    virtual void typeStruct(int32_t prefix, uint32_t fields) = 0;
    virtual void structField(const char* name) = 0;
    virtual void declTypeDef(const char* name) = 0;

    // Declarations.
    virtual void declVar(const char* name, bool hasInitialiser) = 0;
    virtual void declInitialieserList(uint32_t num) = 0;
    virtual void declFieldInit(const char* name) = 0;
    virtual void declProgress(bool hasGuard) = 0;
    virtual void ganttDeclStart(const char* name) = 0;
    virtual void ganttDeclSelect(const char* name) = 0;
    virtual void ganttDeclEnd() = 0;
    virtual void ganttStart() = 0;
    virtual void ganttEntrySelect(const char* name) = 0;
    virtual void ganttEntryEnd() = 0;
    virtual void declParameter(const char* name, bool reference) = 0;
    virtual void declFuncBegin(const char* name) = 0;
    virtual void declFuncEnd() = 0;

    // Templates, locations and edges.
    virtual void procBegin(const char* name, bool timedAutomaton, const std::string& type,
                           const std::string& mode) = 0;
    virtual void procEnd() = 0;
    virtual void procState(const char* name, bool hasInvariant, bool hasRate) = 0;
    virtual void procStateCommit(const char* name) = 0;
    virtual void procStateUrgent(const char* name) = 0;
    virtual void procStateInit(const char* name) = 0;
    virtual void procEdgeBegin(const char* source, const char* target, bool controllable,
                               const char* action) = 0;
    virtual void procEdgeEnd(const char* source, const char* target) = 0;
    virtual void procSelect(const char* name) = 0;
    virtual void procGuard() = 0;
    virtual void procSync(int32_t direction) = 0;
    virtual void procUpdate() = 0;
    virtual void procProb() = 0;
    virtual void procBranchpoint(const char* name) = 0;

    // Scenario (live sequence chart) parts.
    virtual void procInstanceLine() = 0;
    virtual void instanceName(const char* name, bool hasArguments) = 0;
    virtual void instanceNameBegin(const char* name) = 0;
    virtual void instancNameEnd(const char* name, size_t arguments) = 0;
    virtual void procMessage(const char* source, const char* target, int32_t location,
                             bool inPrechart) = 0;
    virtual void procMessage(int32_t direction) = 0;
    virtual void procCondition(const std::vector<std::string>& anchors, int32_t location,
                               bool inPrechart, bool hot) = 0;
    virtual void procCondition() = 0;
    virtual void procLscUpdate(const char* anchor, int32_t location, bool inPrechart) = 0;
    virtual void procLscUpdate() = 0;
    virtual void hasPrechart(bool flag) = 0;

    // Statements (on the statement stack of the function being declared).
    virtual void blockBegin() = 0;
    virtual void blockEnd() = 0;
    virtual void emptyStatement() = 0;
    virtual void forBegin() = 0;
    virtual void forEnd() = 0;
    virtual void iterationBegin(const char* name) = 0;
    virtual void iterationEnd(const char* name) = 0;
    virtual void whileBegin() = 0;
    virtual void whileEnd() = 0;
    virtual void doWhileBegin() = 0;
    virtual void doWhileEnd() = 0;
    virtual void ifBegin() = 0;
    virtual void ifCondition() = 0;
    virtual void ifThen() = 0;
    virtual void ifThenElse(bool hasElse) = 0;
    virtual void breakStatement() = 0;
    virtual void continueStatement() = 0;
    virtual void switchStatement() = 0;
    virtual void switchEnd() = 0;
    virtual void caseBegin() = 0;
    virtual void caseEnd() = 0;
    virtual void defaultBegin() = 0;
    virtual void defaultEnd() = 0;
    virtual void exprStatement() = 0;
    virtual void returnStatement(bool hasValue) = 0;
    virtual void assertStatement() = 0;

    // Expressions.
    virtual void exprFalse() = 0;
    virtual void exprTrue() = 0;
    virtual void exprDouble(double value) = 0;
    virtual void exprId(const char* name) = 0;
    virtual void exprNar(int32_t value) = 0;
    virtual void exprCallBegin() = 0;
    virtual void exprCallEnd(int32_t arguments) = 0;
    virtual void exprArray() = 0;
    virtual void exprPostIncrement() = 0;
    virtual void exprPreIncrement() = 0;
    virtual void exprPostDecrement() = 0;
    virtual void exprPreDecrement() = 0;
    virtual void exprAssignment(nodekind_t kind) = 0;
    virtual void exprUnary(nodekind_t kind) = 0;
    virtual void exprBinary(nodekind_t kind) = 0;
    virtual void exprNary(nodekind_t kind, uint32_t count) = 0;
    virtual void exprScenario(const char* name) = 0;
    virtual void exprTernary(nodekind_t kind, bool firstMissing) = 0;
    virtual void exprInlineIf() = 0;
    virtual void exprComma() = 0;
    virtual void exprDot(const char* name) = 0;
    virtual void exprDeadlock() = 0;
    virtual void exprForAllBegin(const char* name) = 0;
    virtual void exprForAllEnd(const char* name) = 0;
    virtual void exprExistsBegin(const char* name) = 0;
    virtual void exprExistsEnd(const char* name) = 0;
    virtual void exprSumBegin(const char* name) = 0;
    virtual void exprSumEnd(const char* name) = 0;
    virtual void exprSync(int32_t direction) = 0;
    virtual void declIO(const char* name, int32_t parameters, int32_t unused) = 0;

    // Statistical queries, built-in functions, MITL and simulation.
    virtual void exprSMCControl() = 0;
    virtual void exprProbaQualitative(int32_t path, int32_t comparison, double probability) = 0;
    virtual void exprProbaQuantitative(int32_t path) = 0;
    virtual void exprProbaCompare(int32_t path1, int32_t path2) = 0;
    virtual void exprProbaExpected(const char* name) = 0;
    virtual void exprBuiltinFunction1(nodekind_t kind) = 0;
    virtual void exprBuiltinFunction2(nodekind_t kind) = 0;
    virtual void exprBuiltinFunction3(nodekind_t kind) = 0;
    virtual void exprMitlUntil() = 0;
    virtual void exprMitlUntil(int32_t lower, int32_t upper) = 0;
    virtual void exprMitlRelease(int32_t lower, int32_t upper) = 0;
    virtual void exprMitlDisj() = 0;
    virtual void exprMitlConj() = 0;
    virtual void exprMitlNext() = 0;
    virtual void exprMitlAtom() = 0;
    virtual void exprMitlDiamond(int32_t lower, int32_t upper) = 0;
    virtual void exprMitlBox(int32_t lower, int32_t upper) = 0;
    virtual void exprSimulate(int32_t count, int32_t filtered, int32_t filterCount) = 0;

    // Instantiation and system line.
    virtual void instantiationBegin(const char* name, size_t parameters,
                                    const char* templateName) = 0;
    virtual void instantiationEnd(const char* name, size_t parameters, const char* templateName,
                                  size_t arguments) = 0;
    virtual void process(const char* name) = 0;
    virtual void processListEnd() = 0;
    virtual void done() = 0;

    // Queries given as text.
    virtual void handleExpect(const char* text) = 0;
    virtual void property() = 0;
    virtual void scenario(const char* name) = 0;
    virtual void parse(const char* text) = 0;

    // Update hooks and priorities.
    virtual void beforeUpdate() = 0;
    virtual void afterUpdate() = 0;
    virtual void beginChanPriority() = 0;
    virtual void addChanPriority(char separator) = 0;
    virtual void defaultChanPriority() = 0;
    virtual void incProcPriority() = 0;
    virtual void procPriority(const char* name) = 0;

    // Dynamic templates.
    virtual void declDynamicTemplate(std::string name) = 0;
    virtual void exprSpawn(int32_t arguments) = 0;
    virtual void exprExit() = 0;
    virtual void exprNumOf() = 0;
    virtual void exprForAllDynamicBegin(const char* name, const char* templateName) = 0;
    virtual void exprForAllDynamicEnd(const char* name) = 0;
    virtual void exprExistsAllDynamicBegin(const char* name, const char* templateName) = 0;
    virtual void exprExistsAllDynamicEnd(const char* name) = 0;
    virtual void exprSumDynamicBegin(const char* name, const char* templateName) = 0;
    virtual void exprSumDynamicEnd(const char* name) = 0;
    virtual void exprForeachDynamicBegin(const char* name, const char* templateName) = 0;
    virtual void exprForeachDynamicEnd(const char* name) = 0;
    virtual void exprMITLDynamicForAllBegin() = 0;
    virtual void exprMITLDynamicForAllEnd() = 0;
    virtual void exprMITLDynamicExistsBegin() = 0;
    virtual void exprMITLDynamicExistsEnd() = 0;
    virtual void exprDynamicProcessExpr() = 0;

    // Query elements of an XML model; an absent text is a null pointer.
    virtual void queryBegin() = 0;
    virtual void queryFormula(const char* formula, const char* location) = 0;
    virtual void queryComment(const char* comment) = 0;
    virtual void queryEnd() = 0;
};

// Base of every concrete builder: keeps the current span and refuses every
// operation that a subclass does not implement.
class AbstractBuilder : public ParserBuilder {
public:
    static constexpr uint32_t NO_SPAN_END = 0x7fffffff;

    // Scenario template names announced so far by the XML reader.
    std::vector<std::string> lscTemplateNames;

    AbstractBuilder() = default;
    ~AbstractBuilder() override = default;

    uint32_t getSpanStart() const { return spanStart; }
    uint32_t getSpanEnd() const { return spanEnd; }

    // printf-style into a buffer of maxMessageBytes (longer texts are cut
    // there), then handed to handleError / handleWarning. Texts that
    // come from a model or an exception must be passed as an argument of a
    // literal format, never as the format.
    void formatError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void formatWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void setPosition(uint32_t start, uint32_t end) override;
    bool isType(const char* name) override;

    void typeDuplicate() override;
    void typePop() override;
    void typeBool(int32_t prefix) override;
    void typeInt(int32_t prefix) override;
    void typeDouble(int32_t prefix) override;
    void typeBoundedInt(int32_t prefix) override;
    void typeChannel(int32_t prefix) override;
    void typeClock(int32_t prefix) override;
    void typeVoid() override;
    void typeArrayOfSize(uint32_t n) override;
    void typeArrayOfType(int32_t n) override;
    void typeScalar(int32_t prefix) override;
    void typeName(int32_t prefix, const char* name) override;
    void typeStruct(int32_t prefix, uint32_t fields) override;
    void structField(const char* name) override;
    void declTypeDef(const char* name) override;

    void declVar(const char* name, bool hasInitialiser) override;
    void declInitialieserList(uint32_t num) override;
    void declFieldInit(const char* name) override;
    void declProgress(bool hasGuard) override;
    void ganttDeclStart(const char* name) override;
    void ganttDeclSelect(const char* name) override;
    void ganttDeclEnd() override;
    void ganttStart() override;
    void ganttEntrySelect(const char* name) override;
    void ganttEntryEnd() override;
    void declParameter(const char* name, bool reference) override;
    void declFuncBegin(const char* name) override;
    void declFuncEnd() override;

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

    void blockBegin() override;
    void blockEnd() override;
    void emptyStatement() override;
    void forBegin() override;
    void forEnd() override;
    void iterationBegin(const char* name) override;
    void iterationEnd(const char* name) override;
    void whileBegin() override;
    void whileEnd() override;
    void doWhileBegin() override;
    void doWhileEnd() override;
    void ifBegin() override;
    void ifCondition() override;
    void ifThen() override;
    void ifThenElse(bool hasElse) override;
    void breakStatement() override;
    void continueStatement() override;
    void switchStatement() override;
    void switchEnd() override;
    void caseBegin() override;
    void caseEnd() override;
    void defaultBegin() override;
    void defaultEnd() override;
    void exprStatement() override;
    void returnStatement(bool hasValue) override;
    void assertStatement() override;

    void exprFalse() override;
    void exprTrue() override;
    void exprDouble(double value) override;
    void exprId(const char* name) override;
    void exprNar(int32_t value) override;
    void exprCallBegin() override;
    void exprCallEnd(int32_t arguments) override;
    void exprArray() override;
    void exprPostIncrement() override;
    void exprPreIncrement() override;
    void exprPostDecrement() override;
    void exprPreDecrement() override;
    void exprAssignment(nodekind_t kind) override;
    void exprUnary(nodekind_t kind) override;
    void exprBinary(nodekind_t kind) override;
    void exprNary(nodekind_t kind, uint32_t count) override;
    void exprScenario(const char* name) override;
    void exprTernary(nodekind_t kind, bool firstMissing) override;
    void exprInlineIf() override;
    void exprComma() override;
    void exprDot(const char* name) override;
    void exprDeadlock() override;
    void exprForAllBegin(const char* name) override;
    void exprForAllEnd(const char* name) override;
    void exprExistsBegin(const char* name) override;
    void exprExistsEnd(const char* name) override;
    void exprSumBegin(const char* name) override;
    void exprSumEnd(const char* name) override;
    void exprSync(int32_t direction) override;
    void declIO(const char* name, int32_t parameters, int32_t unused) override;

    void exprSMCControl() override;
    void exprProbaQualitative(int32_t path, int32_t comparison, double probability) override;
    void exprProbaQuantitative(int32_t path) override;
    void exprProbaCompare(int32_t path1, int32_t path2) override;
    void exprProbaExpected(const char* name) override;
    void exprBuiltinFunction1(nodekind_t kind) override;
    void exprBuiltinFunction2(nodekind_t kind) override;
    void exprMitlUntil() override;
    void exprMitlUntil(int32_t lower, int32_t upper) override;
    void exprMitlRelease(int32_t lower, int32_t upper) override;
    void exprMitlDisj() override;
    void exprMitlConj() override;
    void exprMitlNext() override;
    void exprMitlAtom() override;
    void exprSimulate(int32_t count, int32_t filtered, int32_t filterCount) override;

    void instantiationBegin(const char* name, size_t parameters, const char* templateName) override;
    void instantiationEnd(const char* name, size_t parameters, const char* templateName,
                          size_t arguments) override;
    void process(const char* name) override;
    void processListEnd() override;
    void done() override;

    void handleExpect(const char* text) override;
    void property() override;
    void scenario(const char* name) override;
    void parse(const char* text) override;

    void beforeUpdate() override;
    void afterUpdate() override;
    void beginChanPriority() override;
    void addChanPriority(char separator) override;
    void defaultChanPriority() override;
    void incProcPriority() override;
    void procPriority(const char* name) override;

    void declDynamicTemplate(std::string name) override;
    void exprSpawn(int32_t arguments) override;
    void exprExit() override;
    void exprNumOf() override;
    void exprForAllDynamicBegin(const char* name, const char* templateName) override;
    void exprForAllDynamicEnd(const char* name) override;
    void exprExistsAllDynamicBegin(const char* name, const char* templateName) override;
    void exprExistsAllDynamicEnd(const char* name) override;
    void exprSumDynamicBegin(const char* name, const char* templateName) override;
    void exprSumDynamicEnd(const char* name) override;
    void exprForeachDynamicBegin(const char* name, const char* templateName) override;
    void exprForeachDynamicEnd(const char* name) override;
    void exprMITLDynamicForAllBegin() override;
    void exprMITLDynamicForAllEnd() override;
    void exprMITLDynamicExistsBegin() override;
    void exprMITLDynamicExistsEnd() override;
    void exprDynamicProcessExpr() override;

    void queryBegin() override;
    void queryFormula(const char* formula, const char* location) override;
    void queryComment(const char* comment) override;
    void queryEnd() override;

protected:
    uint32_t spanStart = 0;
    uint32_t spanEnd = NO_SPAN_END;
};

} // namespace VORN
