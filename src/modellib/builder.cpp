/*
 * Supplies the fallback behaviour that concrete builders inherit. A parser callback which a
 * subclass leaves alone ends here in refuse, which throws, so construction stops at the first
 * unsupported construct instead of skipping it. Three callbacks are harmless by default: isType
 * answers no, while done and handleExpect do nothing. The working code is setPosition, which
 * records the current span, and formatError and formatWarning, which build a bounded text and pass
 * it to the subclass's handler. Callbacks that AbstractBuilder does not redeclare, such as
 * addPosition, handleError and exprMitlBox, stay pure virtual, so a concrete builder must define
 * them to compile.
 */
#include "modellib/builder.h"

#include <cstdarg>
#include <cstdio>

namespace VORN {

namespace {

// Shared exit of the refusing operations: refuse("typePop") throws a NotSupportedException with
// the text "typePop is not supported". The argument must be a non-null, zero-terminated text,
// because a std::string is built from it; the callers here pass literals. The function must keep
// leaving by an exception, since returning from a [[noreturn]] function is undefined behaviour.
[[noreturn]] void refuse(const char* operation)
{
    throw NotSupportedException(std::string(operation) + " is not supported");
}

} // namespace

// Formats first and reports second, so the subclass's handleError sees a finished text and never
// the format or its arguments. This is not virtual: a builder changes what happens to an error by
// implementing handleError, not by replacing this method.
void AbstractBuilder::formatError(const char* format, ...)
{
    // The extra byte holds the terminating zero, so the buffer has 1024 bytes for at most 1023
    // bytes of text. The cut counts bytes, not characters: 255 characters of four bytes take 1020
    // bytes and still fit whole, whereas a character lying across byte 1023 is split.
    char buffer[maxMessageBytes + 1];
    va_list args;
    va_start(args, format);
    // vsnprintf takes the full buffer size, terminator included, and ends the text with a zero
    // even when it cuts. A message of 1500 bytes therefore arrives as its first 1023 bytes.
    // Passing maxMessageBytes here instead would lose one more byte.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    // The argument list is closed before the handler runs, so a handler that throws cannot skip
    // va_end.
    va_end(args);
    // The buffer becomes a temporary std::string that lives only until the handler returns, so a
    // handler that keeps the message must copy it.
    handleError(buffer);
}

// Takes the same path as formatError but ends in handleWarning. Both size their buffers from
// maxMessageBytes, so a change to that constant moves the two limits together.
void AbstractBuilder::formatWarning(const char* format, ...)
{
    char buffer[maxMessageBytes + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    handleWarning(buffer);
}

// Replaces the whole span without comparing the two ends or merging with the previous span. Until
// the first call the span runs from 0 to NO_SPAN_END. An override that does not call this version
// must set spanStart and spanEnd itself, or getSpanStart and getSpanEnd keep returning old values.
void AbstractBuilder::setPosition(uint32_t start, uint32_t end)
{
    spanStart = start;
    spanEnd = end;
}

// Answers false for every name, without looking at it. A builder that records type definitions has
// to override this, otherwise its own type names are reported as not being types.
bool AbstractBuilder::isType(const char*) { return false; }
// Does nothing instead of refusing, so a builder with no final work can leave it out and still
// reach the end of a parse.
void AbstractBuilder::done() {}
// The text is dropped without an exception or a diagnostic. A builder that needs it must override
// this, as nothing will signal the omission.
void AbstractBuilder::handleExpect(const char*) {}

// Every other operation refuses. The texts follow the operation names, except
// that blocks are refused with the texts of procBegin and procEnd.
void AbstractBuilder::typeDuplicate() { refuse("typeDuplicate"); }
void AbstractBuilder::typePop() { refuse("typePop"); }
void AbstractBuilder::typeBool(int32_t prefix) { refuse("typeBool"); }
void AbstractBuilder::typeInt(int32_t prefix) { refuse("typeInt"); }
void AbstractBuilder::typeDouble(int32_t prefix) { refuse("typeDouble"); }
void AbstractBuilder::typeBoundedInt(int32_t prefix) { refuse("typeBoundedInt"); }
// The prefix is a set of bits, not a single choice: PREFIX_URGENT_BROADCAST is 2 | 4 = 6.
// Overrides of the type callbacks should test bits, because comparing with PREFIX_URGENT alone
// would miss the value 6.
void AbstractBuilder::typeChannel(int32_t prefix) { refuse("typeChannel"); }
void AbstractBuilder::typeClock(int32_t prefix) { refuse("typeClock"); }
void AbstractBuilder::typeVoid() { refuse("typeVoid"); }
void AbstractBuilder::typeArrayOfSize(uint32_t n) { refuse("typeArrayOfSize"); }
void AbstractBuilder::typeArrayOfType(int32_t n) { refuse("typeArrayOfType"); }
void AbstractBuilder::typeScalar(int32_t prefix) { refuse("typeScalar"); }
void AbstractBuilder::typeName(int32_t prefix, const char* name) { refuse("typeName"); }
void AbstractBuilder::typeStruct(int32_t prefix, uint32_t fields) { refuse("typeStruct"); }
void AbstractBuilder::structField(const char* name) { refuse("structField"); }
void AbstractBuilder::declTypeDef(const char* name) { refuse("declTypeDef"); }
void AbstractBuilder::declVar(const char* name, bool hasInitialiser) { refuse("declVar"); }
void AbstractBuilder::declInitialieserList(uint32_t num) { refuse("declInitialieserList"); }
void AbstractBuilder::declFieldInit(const char* name) { refuse("declFieldInit"); }
void AbstractBuilder::declProgress(bool hasGuard) { refuse("declProgress"); }
void AbstractBuilder::ganttDeclStart(const char* name) { refuse("ganttDeclStart"); }
void AbstractBuilder::ganttDeclSelect(const char* name) { refuse("ganttDeclSelect"); }
void AbstractBuilder::ganttDeclEnd() { refuse("ganttDeclEnd"); }
void AbstractBuilder::ganttStart() { refuse("ganttStart"); }
void AbstractBuilder::ganttEntrySelect(const char* name) { refuse("ganttEntrySelect"); }
void AbstractBuilder::ganttEntryEnd() { refuse("ganttEntryEnd"); }
void AbstractBuilder::declParameter(const char* name, bool reference) { refuse("declParameter"); }
void AbstractBuilder::declFuncBegin(const char* name) { refuse("declFuncBegin"); }
void AbstractBuilder::declFuncEnd() { refuse("declFuncEnd"); }
void AbstractBuilder::procBegin(const char* name, bool timedAutomaton, const std::string& type,
                                const std::string& mode)
{
    refuse("procBegin");
}
void AbstractBuilder::procEnd() { refuse("procEnd"); }
void AbstractBuilder::procState(const char* name, bool hasInvariant, bool hasRate)
{
    refuse("procState");
}
void AbstractBuilder::procStateCommit(const char* name) { refuse("procStateCommit"); }
void AbstractBuilder::procStateUrgent(const char* name) { refuse("procStateUrgent"); }
void AbstractBuilder::procStateInit(const char* name) { refuse("procStateInit"); }
// Begin and end callbacks refuse independently. If a subclass implements only the begin half of
// such a pair, the refusal comes at the end call, after the begin half has already changed the
// builder's state.
void AbstractBuilder::procEdgeBegin(const char* source, const char* target, bool controllable,
                                    const char* action)
{
    refuse("procEdgeBegin");
}
void AbstractBuilder::procEdgeEnd(const char* source, const char* target) { refuse("procEdgeEnd"); }
void AbstractBuilder::procSelect(const char* name) { refuse("procSelect"); }
void AbstractBuilder::procGuard() { refuse("procGuard"); }
// Zero is a real direction here: SYNC_RECEIVE is 0 and a plain channel is SYNC_NONE, which is 2.
// An override that treats the code as a truth value would confuse receiving with having no
// direction.
void AbstractBuilder::procSync(int32_t direction) { refuse("procSync"); }
void AbstractBuilder::procUpdate() { refuse("procUpdate"); }
void AbstractBuilder::procProb() { refuse("procProb"); }
void AbstractBuilder::procBranchpoint(const char* name) { refuse("procBranchpoint"); }
void AbstractBuilder::procInstanceLine() { refuse("procInstanceLine"); }
void AbstractBuilder::instanceName(const char* name, bool hasArguments) { refuse("instanceName"); }
void AbstractBuilder::instanceNameBegin(const char* name) { refuse("instanceNameBegin"); }
void AbstractBuilder::instancNameEnd(const char* name, size_t arguments)
{
    refuse("instancNameEnd");
}
// Both procMessage overloads refuse with the same text, so the message does not tell which one was
// called. A subclass that declares only one of them hides the other for calls made through the
// subclass type; calls through ParserBuilder still reach both. The same holds for procCondition,
// procLscUpdate and exprMitlUntil.
void AbstractBuilder::procMessage(const char* source, const char* target, int32_t location,
                                  bool inPrechart)
{
    refuse("procMessage");
}
void AbstractBuilder::procMessage(int32_t direction) { refuse("procMessage"); }
void AbstractBuilder::procCondition(const std::vector<std::string>& anchors, int32_t location,
                                    bool inPrechart, bool hot)
{
    refuse("procCondition");
}
void AbstractBuilder::procCondition() { refuse("procCondition"); }
void AbstractBuilder::procLscUpdate(const char* anchor, int32_t location, bool inPrechart)
{
    refuse("procLscUpdate");
}
void AbstractBuilder::procLscUpdate() { refuse("procLscUpdate"); }
void AbstractBuilder::hasPrechart(bool flag) { refuse("hasPrechart"); }
// A refused block thus reads "procBegin is not supported", so that message may come from a
// function body as well as from a template.
void AbstractBuilder::blockBegin() { refuse("procBegin"); }
void AbstractBuilder::blockEnd() { refuse("procEnd"); }
void AbstractBuilder::emptyStatement() { refuse("emptyStatement"); }
void AbstractBuilder::forBegin() { refuse("forBegin"); }
void AbstractBuilder::forEnd() { refuse("forEnd"); }
void AbstractBuilder::iterationBegin(const char* name) { refuse("iterationBegin"); }
void AbstractBuilder::iterationEnd(const char* name) { refuse("iterationEnd"); }
void AbstractBuilder::whileBegin() { refuse("whileBegin"); }
void AbstractBuilder::whileEnd() { refuse("whileEnd"); }
void AbstractBuilder::doWhileBegin() { refuse("doWhileBegin"); }
void AbstractBuilder::doWhileEnd() { refuse("doWhileEnd"); }
void AbstractBuilder::ifBegin() { refuse("ifBegin"); }
void AbstractBuilder::ifCondition() { refuse("ifCondition"); }
void AbstractBuilder::ifThen() { refuse("ifThen"); }
void AbstractBuilder::ifThenElse(bool hasElse) { refuse("ifThenElse"); }
void AbstractBuilder::breakStatement() { refuse("breakStatement"); }
void AbstractBuilder::continueStatement() { refuse("continueStatement"); }
void AbstractBuilder::switchStatement() { refuse("switchStatement"); }
void AbstractBuilder::switchEnd() { refuse("switchEnd"); }
void AbstractBuilder::caseBegin() { refuse("caseBegin"); }
void AbstractBuilder::caseEnd() { refuse("caseEnd"); }
void AbstractBuilder::defaultBegin() { refuse("defaultBegin"); }
void AbstractBuilder::defaultEnd() { refuse("defaultEnd"); }
void AbstractBuilder::exprStatement() { refuse("exprStatement"); }
void AbstractBuilder::returnStatement(bool hasValue) { refuse("returnStatement"); }
void AbstractBuilder::assertStatement() { refuse("assertStatement"); }
void AbstractBuilder::exprFalse() { refuse("exprFalse"); }
void AbstractBuilder::exprTrue() { refuse("exprTrue"); }
void AbstractBuilder::exprDouble(double value) { refuse("exprDouble"); }
void AbstractBuilder::exprId(const char* name) { refuse("exprId"); }
void AbstractBuilder::exprNar(int32_t value) { refuse("exprNar"); }
void AbstractBuilder::exprCallBegin() { refuse("exprCallBegin"); }
void AbstractBuilder::exprCallEnd(int32_t arguments) { refuse("exprCallEnd"); }
void AbstractBuilder::exprArray() { refuse("exprArray"); }
void AbstractBuilder::exprPostIncrement() { refuse("exprPostIncrement"); }
void AbstractBuilder::exprPreIncrement() { refuse("exprPreIncrement"); }
void AbstractBuilder::exprPostDecrement() { refuse("exprPostDecrement"); }
void AbstractBuilder::exprPreDecrement() { refuse("exprPreDecrement"); }
void AbstractBuilder::exprAssignment(nodekind_t kind) { refuse("exprAssignment"); }
void AbstractBuilder::exprUnary(nodekind_t kind) { refuse("exprUnary"); }
void AbstractBuilder::exprBinary(nodekind_t kind) { refuse("exprBinary"); }
// Operands are reported before their operation, so with a count of 3 an override finds three
// operands already delivered when this call arrives.
void AbstractBuilder::exprNary(nodekind_t kind, uint32_t count) { refuse("exprNary"); }
void AbstractBuilder::exprScenario(const char* name) { refuse("exprScenario"); }
void AbstractBuilder::exprTernary(nodekind_t kind, bool firstMissing) { refuse("exprTernary"); }
void AbstractBuilder::exprInlineIf() { refuse("exprInlineIf"); }
void AbstractBuilder::exprComma() { refuse("exprComma"); }
void AbstractBuilder::exprDot(const char* name) { refuse("exprDot"); }
void AbstractBuilder::exprDeadlock() { refuse("exprDeadlock"); }
void AbstractBuilder::exprForAllBegin(const char* name) { refuse("exprForAllBegin"); }
void AbstractBuilder::exprForAllEnd(const char* name) { refuse("exprForAllEnd"); }
void AbstractBuilder::exprExistsBegin(const char* name) { refuse("exprExistsBegin"); }
void AbstractBuilder::exprExistsEnd(const char* name) { refuse("exprExistsEnd"); }
void AbstractBuilder::exprSumBegin(const char* name) { refuse("exprSumBegin"); }
void AbstractBuilder::exprSumEnd(const char* name) { refuse("exprSumEnd"); }
void AbstractBuilder::exprSync(int32_t direction) { refuse("exprSync"); }
void AbstractBuilder::declIO(const char* name, int32_t parameters, int32_t unused)
{
    refuse("declIO");
}
void AbstractBuilder::exprSMCControl() { refuse("exprSMCControl"); }
void AbstractBuilder::exprProbaQualitative(int32_t path, int32_t comparison, double probability)
{
    refuse("exprProbaQualitative");
}
void AbstractBuilder::exprProbaQuantitative(int32_t path) { refuse("exprProbaQuantitative"); }
void AbstractBuilder::exprProbaCompare(int32_t path1, int32_t path2) { refuse("exprProbaCompare"); }
void AbstractBuilder::exprProbaExpected(const char* name) { refuse("exprProbaExpected"); }
void AbstractBuilder::exprBuiltinFunction1(nodekind_t kind) { refuse("exprBuiltinFunction1"); }
void AbstractBuilder::exprBuiltinFunction2(nodekind_t kind) { refuse("exprBuiltinFunction2"); }
void AbstractBuilder::exprMitlUntil() { refuse("exprMitlUntil"); }
void AbstractBuilder::exprMitlUntil(int32_t lower, int32_t upper) { refuse("exprMitlUntil"); }
void AbstractBuilder::exprMitlRelease(int32_t lower, int32_t upper) { refuse("exprMitlRelease"); }
void AbstractBuilder::exprMitlDisj() { refuse("exprMitlDisj"); }
void AbstractBuilder::exprMitlConj() { refuse("exprMitlConj"); }
void AbstractBuilder::exprMitlNext() { refuse("exprMitlNext"); }
void AbstractBuilder::exprMitlAtom() { refuse("exprMitlAtom"); }
void AbstractBuilder::exprSimulate(int32_t count, int32_t filtered, int32_t filterCount)
{
    refuse("exprSimulate");
}
void AbstractBuilder::instantiationBegin(const char* name, size_t parameters,
                                         const char* templateName)
{
    refuse("instantiationBegin");
}
void AbstractBuilder::instantiationEnd(const char* name, size_t parameters,
                                       const char* templateName, size_t arguments)
{
    refuse("instantiationEnd");
}
void AbstractBuilder::process(const char* name) { refuse("process"); }
void AbstractBuilder::processListEnd() { refuse("processListEnd"); }
void AbstractBuilder::property() { refuse("property"); }
void AbstractBuilder::scenario(const char* name) { refuse("scenario"); }
void AbstractBuilder::parse(const char* text) { refuse("parse"); }
void AbstractBuilder::beforeUpdate() { refuse("beforeUpdate"); }
void AbstractBuilder::afterUpdate() { refuse("afterUpdate"); }
void AbstractBuilder::beginChanPriority() { refuse("beginChanPriority"); }
void AbstractBuilder::addChanPriority(char separator) { refuse("addChanPriority"); }
void AbstractBuilder::defaultChanPriority() { refuse("defaultChanPriority"); }
void AbstractBuilder::incProcPriority() { refuse("incProcPriority"); }
void AbstractBuilder::procPriority(const char* name) { refuse("procPriority"); }
// The name comes by value as a std::string, unlike the const char* names elsewhere, so an override
// owns its copy and may keep or move it. An override declared with const char* would be a
// different function and leave this refusal in place.
void AbstractBuilder::declDynamicTemplate(std::string name) { refuse("declDynamicTemplate"); }
void AbstractBuilder::exprSpawn(int32_t arguments) { refuse("exprSpawn"); }
void AbstractBuilder::exprExit() { refuse("exprExit"); }
void AbstractBuilder::exprNumOf() { refuse("exprNumOf"); }
void AbstractBuilder::exprForAllDynamicBegin(const char* name, const char* templateName)
{
    refuse("exprForAllDynamicBegin");
}
void AbstractBuilder::exprForAllDynamicEnd(const char* name) { refuse("exprForAllDynamicEnd"); }
void AbstractBuilder::exprExistsAllDynamicBegin(const char* name, const char* templateName)
{
    refuse("exprExistsAllDynamicBegin");
}
void AbstractBuilder::exprExistsAllDynamicEnd(const char* name)
{
    refuse("exprExistsAllDynamicEnd");
}
void AbstractBuilder::exprSumDynamicBegin(const char* name, const char* templateName)
{
    refuse("exprSumDynamicBegin");
}
void AbstractBuilder::exprSumDynamicEnd(const char* name) { refuse("exprSumDynamicEnd"); }
void AbstractBuilder::exprForeachDynamicBegin(const char* name, const char* templateName)
{
    refuse("exprForeachDynamicBegin");
}
void AbstractBuilder::exprForeachDynamicEnd(const char* name) { refuse("exprForeachDynamicEnd"); }
void AbstractBuilder::exprMITLDynamicForAllBegin() { refuse("exprMITLDynamicForAllBegin"); }
void AbstractBuilder::exprMITLDynamicForAllEnd() { refuse("exprMITLDynamicForAllEnd"); }
void AbstractBuilder::exprMITLDynamicExistsBegin() { refuse("exprMITLDynamicExistsBegin"); }
void AbstractBuilder::exprMITLDynamicExistsEnd() { refuse("exprMITLDynamicExistsEnd"); }
void AbstractBuilder::exprDynamicProcessExpr() { refuse("exprDynamicProcessExpr"); }
void AbstractBuilder::queryBegin() { refuse("queryBegin not implemented"); }
// Either text may be a null pointer when the model omits it. The refusal reads neither, but an
// override must check both before building a string from them.
void AbstractBuilder::queryFormula(const char* formula, const char* location)
{
    refuse("queryFormula");
}
void AbstractBuilder::queryComment(const char* comment) { refuse("queryComment"); }
void AbstractBuilder::queryEnd() { refuse("queryEnd"); }

} // namespace VORN
