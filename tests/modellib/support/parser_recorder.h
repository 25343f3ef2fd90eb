/*
 * Turns the callbacks a parser makes on its builder into plain strings that a test can compare
 * with an expected list. Nearly every override hands its own name and arguments to record, which
 * formats them through the put overloads, appends the result to recorded and can then throw on
 * request. Errors, warnings, line records and type lookups bypass record, so they neither show up
 * in calls() nor trigger throwOn. Spans are computed by subtracting base, so addPosition has to
 * announce the first line of a text before any span in that text is formed. The line records
 * restart with each text, while the calls, errors and warnings pile up over the life of the
 * object.
 */
#pragma once

// A builder for parser tests: records every protocol call as text, and every
// error with its span relative to the start of the text being parsed.

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modellib/builder.h"
#include "modellib/exceptions.h"
#include "modellib/nodekind.h"

namespace kelmir_test {

using VORN::nodekind_t;

// Gives the text under which put writes a kind, so these strings are part of what tests expect and
// changing one changes every recorded call that carries that kind.
inline std::string kindName(nodekind_t kind)
{
    switch (kind) {
    case nodekind_t::PLUS: return "PLUS";
    case nodekind_t::MINUS: return "MINUS";
    case nodekind_t::MULT: return "MULT";
    case nodekind_t::DIV: return "DIV";
    case nodekind_t::MOD: return "MOD";
    case nodekind_t::BIT_AND: return "BIT_AND";
    case nodekind_t::BIT_OR: return "BIT_OR";
    case nodekind_t::BIT_XOR: return "BIT_XOR";
    case nodekind_t::BIT_LSHIFT: return "BIT_LSHIFT";
    case nodekind_t::BIT_RSHIFT: return "BIT_RSHIFT";
    case nodekind_t::AND: return "AND";
    case nodekind_t::OR: return "OR";
    case nodekind_t::XOR: return "XOR";
    case nodekind_t::MIN: return "MIN";
    case nodekind_t::MAX: return "MAX";
    case nodekind_t::RATE: return "RATE";
    case nodekind_t::FRACTION: return "FRACTION";
    case nodekind_t::LT: return "LT";
    case nodekind_t::LE: return "LE";
    case nodekind_t::EQ: return "EQ";
    case nodekind_t::NEQ: return "NEQ";
    case nodekind_t::GE: return "GE";
    case nodekind_t::GT: return "GT";
    case nodekind_t::NOT: return "NOT";
    case nodekind_t::ASSIGN: return "ASSIGN";
    case nodekind_t::ASSIGN_PLUS: return "ASSIGN_PLUS";
    case nodekind_t::ASSIGN_MINUS: return "ASSIGN_MINUS";
    case nodekind_t::ASSIGN_DIV: return "ASSIGN_DIV";
    case nodekind_t::ASSIGN_MOD: return "ASSIGN_MOD";
    case nodekind_t::ASSIGN_MULT: return "ASSIGN_MULT";
    case nodekind_t::ASSIGN_AND: return "ASSIGN_AND";
    case nodekind_t::ASSIGN_OR: return "ASSIGN_OR";
    case nodekind_t::ASSIGN_XOR: return "ASSIGN_XOR";
    case nodekind_t::ASSIGN_LSHIFT: return "ASSIGN_LSHIFT";
    case nodekind_t::ASSIGN_RSHIFT: return "ASSIGN_RSHIFT";
    case nodekind_t::ABS: return "ABS";
    case nodekind_t::SQRT: return "SQRT";
    case nodekind_t::RANDOM_POISSON: return "RANDOM_POISSON";
    case nodekind_t::POW: return "POW";
    case nodekind_t::RANDOM_WEIBULL: return "RANDOM_WEIBULL";
    case nodekind_t::FMA: return "FMA";
    case nodekind_t::RANDOM_TRI: return "RANDOM_TRI";
    case nodekind_t::EF: return "EF";
    case nodekind_t::EG: return "EG";
    case nodekind_t::AF: return "AF";
    case nodekind_t::AG: return "AG";
    case nodekind_t::LEADS_TO: return "LEADS_TO";
    case nodekind_t::ALL_UNTIL: return "ALL_UNTIL";
    case nodekind_t::ALL_WEAK_UNTIL: return "ALL_WEAK_UNTIL";
    case nodekind_t::AG_STAR: return "AG_STAR";
    case nodekind_t::EF_STAR: return "EF_STAR";
    // This kind is written as PMAX rather than under its enumerator's name, so expected strings
    // have to use PMAX.
    case nodekind_t::PROBA_UNARY: return "PMAX";
    case nodekind_t::SUP_QUERY: return "SUP_QUERY";
    case nodekind_t::INF_QUERY: return "INF_QUERY";
    case nodekind_t::LIST: return "LIST";
    // A kind without a case still gives a distinct text built from its number: a value of 500
    // becomes "kind500". Adding a case for such a kind later changes the recorded text from the
    // number to the name, and expectations holding the number must change with it.
    default: return "kind" + std::to_string(static_cast<int32_t>(kind));
    }
}

// Keeps no type or expression stack and checks no order or nesting; it only logs what it is told.
// A derived recorder that overrides a handler here has to call this version too if it wants the
// lists below to stay filled, as XmlRecorder does for addPosition and handleError.
class RecordingBuilder : public VORN::AbstractBuilder {
public:
    // The calls so far, joined by "; ".
    std::string calls() const { return join(recorded); }
    // The errors so far as "message@start-end", joined by "; ".
    std::string errors() const { return join(errorList); }

    // One entry per call, such as "exprNary(PLUS,3)", or the bare name when there are no
    // arguments. Entries are never removed here, so a recorder used for two parses holds the calls
    // of both.
    std::vector<std::string> recorded;
    // Each entry already ends in its span, because the span is taken when the error arrives and
    // not when errors() is read.
    std::vector<std::string> errorList;
    // Has no joining accessor like calls() or errors(); tests read the vector itself. Entries have
    // the same "message@start-end" form as the errors.
    std::vector<std::string> warningList;
    std::vector<std::string> lineRecords; // "line@offset" for each addPosition

    // Names for which isType answers true.
    std::set<std::string> typeNames;
    // Record each call with the current span ("@start-end", relative).
    bool withSpans = false;
    // A call of this name throws a TypeException after it is recorded.
    std::string throwOn;

    uint32_t base = 0; // position of the first character of the current text

    // Serves two purposes: it logs the line and it detects where a new text begins. The path is
    // not kept here.
    void addPosition(uint32_t position, int32_t offset, int32_t line,
                     const std::string& path) override
    {
        if (offset == 0 && line == 1) {
            base = position;
            // Clearing comes before the append below, so the record that opens a text is itself
            // the first entry of the new list.
            lineRecords.clear();
        }
        lineRecords.push_back(std::to_string(line) + "@" + std::to_string(offset));
    }
    // The message is stored as received, with the current span added, for example "message@4-7".
    // Nothing is thrown, so the caller carries on after an error.
    void handleError(const std::string& message) override { errorList.push_back(message + span()); }
    void handleWarning(const std::string& message) override
    {
        // Uses the span at the moment of the warning, relative to the same base as the errors.
        warningList.push_back(message + span());
    }
    // Answers from typeNames, which the test fills before parsing. The query leaves no trace in
    // recorded. The name must not be null, since the lookup builds a std::string from it.
    bool isType(const char* name) override { return typeNames.count(name) != 0; }

    // Makes the result independent of where the text lies in the global position range: with base
    // 100, a span from 104 to 107 gives "@4-7".
    std::string span() const
    {
        return "@" + std::to_string(spanStart - base) + "-" + std::to_string(spanEnd - base);
    }

    // The type calls are logged in arrival order and no type is built, so typePop and
    // typeDuplicate leave the earlier entries as they are.
    void typeDuplicate() override { record("typeDuplicate"); }
    void typePop() override { record("typePop"); }
    void typeBool(int32_t prefix) override { record("typeBool", prefix); }
    void typeInt(int32_t prefix) override { record("typeInt", prefix); }
    void typeDouble(int32_t prefix) override { record("typeDouble", prefix); }
    void typeBoundedInt(int32_t prefix) override { record("typeBoundedInt", prefix); }
    void typeChannel(int32_t prefix) override { record("typeChannel", prefix); }
    void typeClock(int32_t prefix) override { record("typeClock", prefix); }
    void typeVoid() override { record("typeVoid"); }
    void typeArrayOfSize(uint32_t n) override { record("typeArrayOfSize", n); }
    void typeArrayOfType(int32_t n) override { record("typeArrayOfType", n); }
    void typeScalar(int32_t prefix) override { record("typeScalar", prefix); }
    void typeName(int32_t prefix, const char* name) override { record("typeName", prefix, name); }
    void typeStruct(int32_t prefix, uint32_t fields) override
    {
        // Arguments are written in parameter order without names; prefix 0 and two fields give
        // "typeStruct(0,2)".
        record("typeStruct", prefix, fields);
    }
    void structField(const char* name) override { record("structField", name); }
    void declTypeDef(const char* name) override { record("declTypeDef", name); }
    void declVar(const char* name, bool hasInitialiser) override
    {
        // Flags are written as 1 or 0, so a variable x with an initialiser gives "declVar(x,1)".
        record("declVar", name, hasInitialiser);
    }
    // The string follows the spelling of the method, and both throwOn and the expected text have
    // to match it letter for letter.
    void declInitialieserList(uint32_t num) override { record("declInitialieserList", num); }
    void declFieldInit(const char* name) override { record("declFieldInit", name); }
    void declProgress(bool hasGuard) override { record("declProgress", hasGuard); }
    void ganttDeclStart(const char* name) override { record("ganttDeclStart", name); }
    void ganttDeclSelect(const char* name) override { record("ganttDeclSelect", name); }
    void ganttDeclEnd() override { record("ganttDeclEnd"); }
    void ganttStart() override { record("ganttStart"); }
    void ganttEntrySelect(const char* name) override { record("ganttEntrySelect", name); }
    void ganttEntryEnd() override { record("ganttEntryEnd"); }
    void declParameter(const char* name, bool reference) override
    {
        record("declParameter", name, reference);
    }
    void declFuncBegin(const char* name) override { record("declFuncBegin", name); }
    void declFuncEnd() override { record("declFuncEnd"); }
    void procBegin(const char* name, bool timedAutomaton, const std::string& type,
                   const std::string& mode) override
    {
        // An empty type or mode still takes its place between the commas: a process P with the
        // flag set and both strings empty gives "procBegin(P,1,,)". The leading "proc" matters as
        // well, because XmlRecorder::structure picks calls by that prefix.
        record("procBegin", name, timedAutomaton, type, mode);
    }
    void procEnd() override { record("procEnd"); }
    void procState(const char* name, bool hasInvariant, bool hasRate) override
    {
        record("procState", name, hasInvariant, hasRate);
    }
    void procStateCommit(const char* name) override { record("procStateCommit", name); }
    void procStateUrgent(const char* name) override { record("procStateUrgent", name); }
    void procStateInit(const char* name) override { record("procStateInit", name); }
    void procEdgeBegin(const char* source, const char* target, bool controllable,
                       const char* action) override
    {
        // A null pointer is written as the word null, so a missing action can be told from an
        // empty one, which leaves nothing after the last comma.
        record("procEdgeBegin", source, target, controllable, action);
    }
    void procEdgeEnd(const char* source, const char* target) override
    {
        record("procEdgeEnd", source, target);
    }
    void procSelect(const char* name) override { record("procSelect", name); }
    void procGuard() override { record("procGuard"); }
    void procSync(int32_t direction) override { record("procSync", direction); }
    void procUpdate() override { record("procUpdate"); }
    void procProb() override { record("procProb"); }
    void procBranchpoint(const char* name) override { record("procBranchpoint", name); }
    void procInstanceLine() override { record("procInstanceLine"); }
    void instanceName(const char* name, bool hasArguments) override
    {
        record("instanceName", name, hasArguments);
    }
    void instanceNameBegin(const char* name) override { record("instanceNameBegin", name); }
    void instancNameEnd(const char* name, size_t arguments) override
    {
        // Recorded under exactly this spelling, which differs from that of instanceNameBegin
        // above.
        record("instancNameEnd", name, arguments);
    }
    void procMessage(const char* source, const char* target, int32_t location,
                     bool inPrechart) override
    {
        // Both overloads log the same name and are told apart by their arguments:
        // "procMessage(A,B,3,0)" here, "procMessage(1)" for the one taking a direction. Setting
        // throwOn to this name makes either of them throw.
        record("procMessage", source, target, location, inPrechart);
    }
    void procMessage(int32_t direction) override { record("procMessage", direction); }
    void procCondition(const std::vector<std::string>& anchors, int32_t location, bool inPrechart,
                       bool hot) override
    {
        // The anchors form one argument in braces, so anchors A and B at location 2, outside the
        // prechart and hot, give "procCondition({A,B},2,0,1)". The overload without parameters
        // gives just "procCondition".
        record("procCondition", anchors, location, inPrechart, hot);
    }
    void procCondition() override { record("procCondition"); }
    void procLscUpdate(const char* anchor, int32_t location, bool inPrechart) override
    {
        record("procLscUpdate", anchor, location, inPrechart);
    }
    void procLscUpdate() override { record("procLscUpdate"); }
    void hasPrechart(bool flag) override { record("hasPrechart", flag); }
    // Statements come out as a flat sequence of begin and end entries. Nesting shows only through
    // their order, and an end without its begin is logged like any other call.
    void blockBegin() override { record("blockBegin"); }
    void blockEnd() override { record("blockEnd"); }
    void emptyStatement() override { record("emptyStatement"); }
    void forBegin() override { record("forBegin"); }
    void forEnd() override { record("forEnd"); }
    void iterationBegin(const char* name) override { record("iterationBegin", name); }
    void iterationEnd(const char* name) override { record("iterationEnd", name); }
    void whileBegin() override { record("whileBegin"); }
    void whileEnd() override { record("whileEnd"); }
    void doWhileBegin() override { record("doWhileBegin"); }
    void doWhileEnd() override { record("doWhileEnd"); }
    void ifBegin() override { record("ifBegin"); }
    void ifCondition() override { record("ifCondition"); }
    void ifThen() override { record("ifThen"); }
    void ifThenElse(bool hasElse) override { record("ifThenElse", hasElse); }
    void breakStatement() override { record("breakStatement"); }
    void continueStatement() override { record("continueStatement"); }
    void switchStatement() override { record("switchStatement"); }
    void switchEnd() override { record("switchEnd"); }
    void caseBegin() override { record("caseBegin"); }
    void caseEnd() override { record("caseEnd"); }
    void defaultBegin() override { record("defaultBegin"); }
    void defaultEnd() override { record("defaultEnd"); }
    void exprStatement() override { record("exprStatement"); }
    // The flag is always written, so a return without a value reads "returnStatement(0)" and not
    // the bare name.
    void returnStatement(bool hasValue) override { record("returnStatement", hasValue); }
    void assertStatement() override { record("assertStatement"); }
    void exprFalse() override { record("exprFalse"); }
    void exprTrue() override { record("exprTrue"); }
    // Written with the stream's default of six significant digits: 0.1234567 is recorded as
    // 0.123457 and 1.0 as 1. Values that differ only beyond those digits give the same text.
    void exprDouble(double value) override { record("exprDouble", value); }
    void exprId(const char* name) override { record("exprId", name); }
    void exprNar(int32_t value) override { record("exprNar", value); }
    void exprCallBegin() override { record("exprCallBegin"); }
    void exprCallEnd(int32_t arguments) override { record("exprCallEnd", arguments); }
    void exprArray() override { record("exprArray"); }
    void exprPostIncrement() override { record("exprPostIncrement"); }
    void exprPreIncrement() override { record("exprPreIncrement"); }
    void exprPostDecrement() override { record("exprPostDecrement"); }
    void exprPreDecrement() override { record("exprPreDecrement"); }
    void exprAssignment(nodekind_t kind) override { record("exprAssignment", kind); }
    void exprUnary(nodekind_t kind) override { record("exprUnary", kind); }
    void exprBinary(nodekind_t kind) override { record("exprBinary", kind); }
    // The kind goes through kindName and the count follows it, as in "exprNary(LIST,3)".
    void exprNary(nodekind_t kind, uint32_t count) override { record("exprNary", kind, count); }
    void exprScenario(const char* name) override { record("exprScenario", name); }
    void exprTernary(nodekind_t kind, bool firstMissing) override
    {
        record("exprTernary", kind, firstMissing);
    }
    void exprInlineIf() override { record("exprInlineIf"); }
    void exprComma() override { record("exprComma"); }
    void exprDot(const char* name) override { record("exprDot", name); }
    void exprDeadlock() override { record("exprDeadlock"); }
    void exprForAllBegin(const char* name) override { record("exprForAllBegin", name); }
    void exprForAllEnd(const char* name) override { record("exprForAllEnd", name); }
    void exprExistsBegin(const char* name) override { record("exprExistsBegin", name); }
    void exprExistsEnd(const char* name) override { record("exprExistsEnd", name); }
    void exprSumBegin(const char* name) override { record("exprSumBegin", name); }
    void exprSumEnd(const char* name) override { record("exprSumEnd", name); }
    void exprSync(int32_t direction) override { record("exprSync", direction); }
    void declIO(const char* name, int32_t parameters, int32_t unused) override
    {
        // The third argument is logged despite its name, so expected strings need all three
        // values.
        record("declIO", name, parameters, unused);
    }
    void exprSMCControl() override { record("exprSMCControl"); }
    void exprProbaQualitative(int32_t path, int32_t comparison, double probability) override
    {
        // The probability follows the same six-digit formatting as exprDouble, while path and
        // comparison are written as raw integers.
        record("exprProbaQualitative", path, comparison, probability);
    }
    void exprProbaQuantitative(int32_t path) override { record("exprProbaQuantitative", path); }
    void exprProbaCompare(int32_t path1, int32_t path2) override
    {
        record("exprProbaCompare", path1, path2);
    }
    void exprProbaExpected(const char* name) override { record("exprProbaExpected", name); }
    void exprBuiltinFunction1(nodekind_t kind) override { record("exprBuiltinFunction1", kind); }
    void exprBuiltinFunction2(nodekind_t kind) override { record("exprBuiltinFunction2", kind); }
    void exprBuiltinFunction3(nodekind_t kind) override { record("exprBuiltinFunction3", kind); }
    // Shares its recorded name with the bounded form below; the bare name means no bounds were
    // passed, whereas bounds 0 and 5 give "exprMitlUntil(0,5)".
    void exprMitlUntil() override { record("exprMitlUntil"); }
    void exprMitlUntil(int32_t lower, int32_t upper) override
    {
        record("exprMitlUntil", lower, upper);
    }
    void exprMitlRelease(int32_t lower, int32_t upper) override
    {
        record("exprMitlRelease", lower, upper);
    }
    void exprMitlDisj() override { record("exprMitlDisj"); }
    void exprMitlConj() override { record("exprMitlConj"); }
    void exprMitlNext() override { record("exprMitlNext"); }
    void exprMitlAtom() override { record("exprMitlAtom"); }
    void exprMitlDiamond(int32_t lower, int32_t upper) override
    {
        record("exprMitlDiamond", lower, upper);
    }
    void exprMitlBox(int32_t lower, int32_t upper) override { record("exprMitlBox", lower, upper); }
    void exprSimulate(int32_t count, int32_t filtered, int32_t filterCount) override
    {
        record("exprSimulate", count, filtered, filterCount);
    }
    void instantiationBegin(const char* name, size_t parameters, const char* templateName) override
    {
        record("instantiationBegin", name, parameters, templateName);
    }
    void instantiationEnd(const char* name, size_t parameters, const char* templateName,
                          size_t arguments) override
    {
        // The parameter count stands before the template name and the argument count after it:
        // "instantiationEnd(Q,0,P,2)" has no parameters and two arguments.
        record("instantiationEnd", name, parameters, templateName, arguments);
    }
    void process(const char* name) override { record("process", name); }
    void processListEnd() override { record("processListEnd"); }
    // XmlRecorder::structure compares this entry with the bare word "done". With withSpans on, a
    // span is appended and that comparison no longer matches, so keep spans off when using
    // structure().
    void done() override { record("done"); }
    void handleExpect(const char* text) override { record("handleExpect", text); }
    void property() override { record("property"); }
    void scenario(const char* name) override { record("scenario", name); }
    // Only logs the text; no nested parse is started from here.
    void parse(const char* text) override { record("parse", text); }
    void beforeUpdate() override { record("beforeUpdate"); }
    void afterUpdate() override { record("afterUpdate"); }
    void beginChanPriority() override { record("beginChanPriority"); }
    // The separator is written as a character and not as its code, so '<' gives
    // "addChanPriority(<)".
    void addChanPriority(char separator) override { record("addChanPriority", separator); }
    void defaultChanPriority() override { record("defaultChanPriority"); }
    void incProcPriority() override { record("incProcPriority"); }
    void procPriority(const char* name) override { record("procPriority", name); }
    void declDynamicTemplate(std::string name) override { record("declDynamicTemplate", name); }
    void exprSpawn(int32_t arguments) override { record("exprSpawn", arguments); }
    void exprExit() override { record("exprExit"); }
    void exprNumOf() override { record("exprNumOf"); }
    void exprForAllDynamicBegin(const char* name, const char* templateName) override
    {
        record("exprForAllDynamicBegin", name, templateName);
    }
    void exprForAllDynamicEnd(const char* name) override { record("exprForAllDynamicEnd", name); }
    void exprExistsAllDynamicBegin(const char* name, const char* templateName) override
    {
        record("exprExistsAllDynamicBegin", name, templateName);
    }
    void exprExistsAllDynamicEnd(const char* name) override
    {
        record("exprExistsAllDynamicEnd", name);
    }
    void exprSumDynamicBegin(const char* name, const char* templateName) override
    {
        record("exprSumDynamicBegin", name, templateName);
    }
    void exprSumDynamicEnd(const char* name) override { record("exprSumDynamicEnd", name); }
    void exprForeachDynamicBegin(const char* name, const char* templateName) override
    {
        record("exprForeachDynamicBegin", name, templateName);
    }
    void exprForeachDynamicEnd(const char* name) override { record("exprForeachDynamicEnd", name); }
    void exprMITLDynamicForAllBegin() override { record("exprMITLDynamicForAllBegin"); }
    void exprMITLDynamicForAllEnd() override { record("exprMITLDynamicForAllEnd"); }
    void exprMITLDynamicExistsBegin() override { record("exprMITLDynamicExistsBegin"); }
    void exprMITLDynamicExistsEnd() override { record("exprMITLDynamicExistsEnd"); }
    void exprDynamicProcessExpr() override { record("exprDynamicProcessExpr"); }
    void queryBegin() override { record("queryBegin"); }
    void queryFormula(const char* formula, const char* location) override
    {
        // Formula and location are copied unescaped, so commas inside a formula look the same as
        // the one between the arguments. A null location reads "queryFormula(f,null)".
        record("queryFormula", formula, location);
    }
    void queryComment(const char* comment) override { record("queryComment", comment); }
    void queryEnd() override { record("queryEnd"); }

private:
    // Does not escape "; " inside an item, so an item containing it looks like two in the joined
    // text. Compare the vectors directly where the borders between entries matter.
    static std::string join(const std::vector<std::string>& items)
    {
        std::string text;
        for (const auto& item : items) {
            // The separator goes in front of every item that follows some text, so there is none
            // at the start or the end: "a" and "b" give "a; b", and an empty list gives an empty
            // string.
            if (!text.empty()) {
                text += "; ";
            }
            text += item;
        }
        return text;
    }

    // Streaming a null char pointer is undefined, hence the substitute word. This overload must
    // stay: without it a const char* would convert to bool in preference to std::string, and each
    // name would be recorded as 1.
    static void put(std::ostringstream& out, const char* text) { out << (text ? text : "null"); }
    static void put(std::ostringstream& out, const std::string& text) { out << text; }
    static void put(std::ostringstream& out, bool flag) { out << (flag ? 1 : 0); }
    static void put(std::ostringstream& out, char c) { out << c; }
    static void put(std::ostringstream& out, double value) { out << value; }
    static void put(std::ostringstream& out, int32_t value) { out << value; }
    // Overload resolution needs an exact match among the integer versions; an argument of another
    // integer type, such as a 64-bit signed one, would be ambiguous and fail to compile. This
    // overload and the size_t one also require those two types to be distinct, as they are on
    // common 64-bit targets.
    static void put(std::ostringstream& out, uint32_t value) { out << value; }
    static void put(std::ostringstream& out, size_t value) { out << value; }
    static void put(std::ostringstream& out, nodekind_t kind) { out << kindName(kind); }
    // Keeps a list recognisable as a single argument: two names give "{A,B}" and an empty list
    // gives "{}".
    static void put(std::ostringstream& out, const std::vector<std::string>& names)
    {
        out << "{";
        for (size_t i = 0; i < names.size(); ++i) {
            out << (i ? "," : "") << names[i];
        }
        out << "}";
    }

    // The single route into recorded. Its steps have a fixed order: name, arguments, optional
    // span, append, and only then the possible throw. A new override needs a put overload for each
    // of its argument types.
    template <typename... Args>
    void record(const char* name, const Args&... args)
    {
        std::ostringstream out;
        out << name;
        // Without arguments the brackets are left out entirely, so "blockBegin" is recorded rather
        // than "blockBegin()".
        if constexpr (sizeof...(Args) > 0) {
            out << "(";
            // Starts empty and becomes a comma after the first argument. The comma fold below runs
            // from left to right, so the arguments appear in the order they were passed.
            const char* separator = "";
            ((out << separator, put(out, args), separator = ","), ...);
            out << ")";
        }
        // The span goes after the closing bracket, as in "exprId(x)@4-5", and reflects the
        // parser's current span at the time of the call.
        if (withSpans) {
            out << span();
        }
        // Stored before the throw below, so the call that raised the exception is still the last
        // entry when a test inspects the list.
        recorded.push_back(out.str());
        // Compares with the bare method name, without arguments or span. Nothing resets throwOn,
        // so every further call of that name throws again; left at its empty default it matches no
        // call. For exprId the exception carries "$Thrown_by_exprId" and passes through the
        // override into the calling parser.
        if (throwOn == name) {
            throw VORN::TypeException("$Thrown_by_" + std::string(name));
        }
    }
};

} // namespace kelmir_test
