/*
 * Turns a script string into calls on a builder, and turns a finished document back into text that
 * can be compared as a string. run cuts the script into word lists with parseScript and hands each
 * one to call, which looks up the first word in a table and converts the others for the builder
 * method behind it. The builder holds all state between calls, so each call acts on what earlier
 * ones left there, and their order in the script matters. On the output side, modelText walks the
 * whole system and uses templateBody and locationMarks for the parts inside a template.
 */
#pragma once

// Drives a SystemBuilder with call sequences written as a model reader would
// issue them. A script is a list of calls separated by ';', each a callback
// name followed by its arguments:
//
//     pos 10 14; typeInt 0; declVar x 0; procBegin P 1 "" ""; procState A 0 0
//
// "pos s e" sets the span. Words in double quotes may hold blanks and ';'
// ("" is the empty text); the single word - is an absent text (a null
// pointer) where the callback accepts one. Kinds are given by name or by
// number, flags as 0/1, the anchors of procCondition as one comma-separated
// word. Like the text parser, the runner records a TypeException as an error
// of the document at the current span; every other exception reaches the
// caller.

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/test_support.h"
#include "modellib/documenttext.h"
#include "modellib/statement.h"
#include "modellib/systembuilder.h"

namespace sysbuildertest {

using namespace VORN;
using kelmir_test::describe;
using kelmir_test::kindArg;

// Opens the protected state that the tests look at.
class Builder : public SystemBuilder {
public:
    using SystemBuilder::SystemBuilder;

    size_t scopeDepth() const { return scopes.size(); }
    // Returned by reference, like the pending parameters below, so a test can change the builder's
    // own type stack as well as look at it.
    std::vector<type_t>& types() { return typeFragments; }
    scope_t& pendingParameters() { return params; }
    // This and edge() hand out the builder's raw current pointers. They give no ownership, and
    // what they point to changes as further calls run.
    tmpldecl_t* templ() const { return currentTemplate; }
    edgedecl_t* edge() const { return currentEdge; }
    int32_t level() const { return priorityLevel; }
    scope_t scope() const { return currentScope(); }
    const std::map<std::string, scope_t>& dynamicScopeMap() const { return dynamicScopes; }
};


// Splits a script into calls and words; quotes group words.
inline std::vector<std::vector<std::optional<std::string>>> parseScript(const std::string& script)
{
    // Starts with one empty call, so that flush has a back() to append to before any ';' is seen.
    // An empty script therefore yields one call without words, not an empty list.
    std::vector<std::vector<std::optional<std::string>>> calls(1);
    std::string word;
    // Kept apart from word.empty(), because "" must count as a word although it adds no
    // characters.
    bool inWord = false;
    bool quoted = false;
    // Ends the current word and resets the state for the next one. With no word open it does
    // nothing, so runs of blanks, or a blank next to a ';', add no empty arguments.
    auto flush = [&] {
        if (!inWord) return;
        // Only a bare - becomes the absent value; "-" in quotes stays a one-character text. The
        // words - "" thus give a nullopt followed by an empty string.
        if (!quoted && word == "-") {
            calls.back().push_back(std::nullopt);
        } else {
            calls.back().push_back(word);
        }
        word.clear();
        inWord = false;
        quoted = false;
    };
    for (size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        // A quote does not end the word it touches: ab"c d"e becomes the single word abc de. There
        // is no escape, so a quoted text cannot contain a double quote.
        if (c == '"') {
            inWord = true;
            quoted = true;
            // Copies blanks and ';' unchanged up to the closing quote. The index stops on that
            // quote, and the outer loop's ++i then steps over it; without that it would open a new
            // quoted part.
            for (++i; i < script.size() && script[i] != '"'; ++i) word += script[i];
        } else if (c == ';') {
            flush();
            // Opens the next call even if nothing follows, so a script ending in ';' leaves an
            // empty last entry, which run skips.
            calls.emplace_back();
        } else if (c == ' ' || c == '\n' || c == '\t') {
            flush();
        } else {
            inWord = true;
            word += c;
        }
    }
    // The last word may have no separator after it; without this flush it would be lost.
    flush();
    return calls;
}

// Runs one call of a script. w[0] is the name and w[1] onwards are the arguments, so the indexes
// in the table count from 1: for "pos 10 14", n(1) is 10 and n(2) is 14. A missing argument makes
// w.at throw std::out_of_range, while surplus words are ignored. To add a callback, add a table
// entry that picks the converter for each parameter.
inline void call(Builder& b, const std::vector<std::optional<std::string>>& w)
{
    const std::string op = *w.at(0);
    // For arguments that must be present: an absent one (-) throws std::bad_optional_access. n, k,
    // flag and list go through here and so refuse it too.
    auto s = [&](size_t i) { return w.at(i).value(); };
    // For arguments that may be absent: - becomes a null pointer, "" a pointer to an empty text.
    // The pointer refers to the string inside w and is valid no longer than w is.
    auto c = [&](size_t i) { return w.at(i) ? w.at(i)->c_str() : nullptr; };
    // stol skips leading blanks and stops at the first character that is not part of the number,
    // so 12x reads as 12; a word with no leading number throws std::invalid_argument.
    auto n = [&](size_t i) { return static_cast<int32_t>(std::stol(s(i))); };
    auto k = [&](size_t i) { return kindArg(s(i)); };
    // Any text other than exactly 0 counts as true, including "" and false.
    auto flag = [&](size_t i) { return s(i) != "0"; };
    // Splits at commas: A,B gives two entries and A,,B three, the middle one empty. An empty text
    // gives an empty list, and a trailing comma adds no entry.
    auto list = [&](size_t i) {
        std::vector<std::string> out;
        std::stringstream in(s(i));
        for (std::string one; std::getline(in, one, ',');) out.push_back(one);
        return out;
    };

    using Call = std::function<void()>;
    // The table is built anew on every call, because its lambdas capture this call's b and
    // converters by reference. Building it converts nothing; arguments are read when the chosen
    // entry runs, so the other entries cannot fail on them.
    const std::map<std::string, Call> calls = {
        {"pos", [&] { b.setPosition(n(1), n(2)); }},
        // types and declarations
        {"typeBool", [&] { b.typeBool(n(1)); }},
        {"typeInt", [&] { b.typeInt(n(1)); }},
        {"typeDouble", [&] { b.typeDouble(n(1)); }},
        {"typeBoundedInt", [&] { b.typeBoundedInt(n(1)); }},
        {"typeChannel", [&] { b.typeChannel(n(1)); }},
        {"typeClock", [&] { b.typeClock(n(1)); }},
        {"typeVoid", [&] { b.typeVoid(); }},
        {"typeScalar", [&] { b.typeScalar(n(1)); }},
        {"typeName", [&] { b.typeName(n(1), c(2)); }},
        {"typePop", [&] { b.typePop(); }},
        {"typeArrayOfSize", [&] { b.typeArrayOfSize(n(1)); }},
        {"structField", [&] { b.structField(c(1)); }},
        {"typeStruct", [&] { b.typeStruct(n(1), n(2)); }},
        {"declTypeDef", [&] { b.declTypeDef(c(1)); }},
        {"declVar", [&] { b.declVar(c(1), flag(2)); }},
        {"declFieldInit", [&] { b.declFieldInit(c(1)); }},
        {"declInitialieserList", [&] { b.declInitialieserList(n(1)); }},
        {"declParameter", [&] { b.declParameter(c(1), flag(2)); }},
        {"declFuncBegin", [&] { b.declFuncBegin(c(1)); }},
        {"declFuncEnd", [&] { b.declFuncEnd(); }},
        {"declProgress", [&] { b.declProgress(flag(1)); }},
        {"ganttDeclStart", [&] { b.ganttDeclStart(c(1)); }},
        {"ganttDeclSelect", [&] { b.ganttDeclSelect(c(1)); }},
        {"ganttDeclEnd", [&] { b.ganttDeclEnd(); }},
        {"ganttStart", [&] { b.ganttStart(); }},
        {"ganttEntrySelect", [&] { b.ganttEntrySelect(c(1)); }},
        {"ganttEntryEnd", [&] { b.ganttEntryEnd(); }},
        {"declDynamicTemplate", [&] { b.declDynamicTemplate(s(1)); }},
        // statements
        {"blockBegin", [&] { b.blockBegin(); }},
        {"blockEnd", [&] { b.blockEnd(); }},
        {"exprStatement", [&] { b.exprStatement(); }},
        {"returnStatement", [&] { b.returnStatement(flag(1)); }},
        // templates
        {"procBegin", [&] { b.procBegin(c(1), flag(2), s(3), s(4)); }},
        {"procEnd", [&] { b.procEnd(); }},
        {"procState", [&] { b.procState(c(1), flag(2), flag(3)); }},
        {"procStateCommit", [&] { b.procStateCommit(c(1)); }},
        {"procStateUrgent", [&] { b.procStateUrgent(c(1)); }},
        {"procStateInit", [&] { b.procStateInit(c(1)); }},
        {"procBranchpoint", [&] { b.procBranchpoint(c(1)); }},
        {"procEdgeBegin", [&] { b.procEdgeBegin(c(1), c(2), flag(3), c(4)); }},
        {"procEdgeEnd", [&] { b.procEdgeEnd(c(1), c(2)); }},
        {"procSelect", [&] { b.procSelect(c(1)); }},
        {"procGuard", [&] { b.procGuard(); }},
        {"procSync", [&] { b.procSync(n(1)); }},
        {"procUpdate", [&] { b.procUpdate(); }},
        {"procProb", [&] { b.procProb(); }},
        // scenarios
        {"procInstanceLine", [&] { b.procInstanceLine(); }},
        {"instanceName", [&] { b.instanceName(c(1), flag(2)); }},
        {"instanceNameBegin", [&] { b.instanceNameBegin(c(1)); }},
        {"instancNameEnd", [&] { b.instancNameEnd(c(1), static_cast<size_t>(n(2))); }},
        {"procMessage", [&] { b.procMessage(c(1), c(2), n(3), flag(4)); }},
        {"messageLabel", [&] { b.procMessage(n(1)); }},
        {"procCondition", [&] { b.procCondition(list(1), n(2), flag(3), flag(4)); }},
        {"conditionLabel", [&] { b.procCondition(); }},
        {"procLscUpdate", [&] { b.procLscUpdate(c(1), n(2), flag(3)); }},
        {"updateLabel", [&] { b.procLscUpdate(); }},
        {"hasPrechart", [&] { b.hasPrechart(flag(1)); }},
        // IO, hooks, instantiation, system line, priorities
        {"exprSync", [&] { b.exprSync(n(1)); }},
        {"declIO", [&] { b.declIO(c(1), n(2), 0); }},
        {"beforeUpdate", [&] { b.beforeUpdate(); }},
        {"afterUpdate", [&] { b.afterUpdate(); }},
        {"instantiationBegin", [&] { b.instantiationBegin(c(1), 0, c(2)); }},
        {"instantiationEnd", [&] { b.instantiationEnd(c(1), 0, c(2), static_cast<size_t>(n(3))); }},
        {"process", [&] { b.process(c(1)); }},
        {"processListEnd", [&] { b.processListEnd(); }},
        {"done", [&] { b.done(); }},
        {"incProcPriority", [&] { b.incProcPriority(); }},
        {"procPriority", [&] { b.procPriority(c(1)); }},
        {"beginChanPriority", [&] { b.beginChanPriority(); }},
        {"addChanPriority", [&] { b.addChanPriority(s(1).at(0)); }},
        {"defaultChanPriority", [&] { b.defaultChanPriority(); }},
        // queries of an XML model
        {"queryBegin", [&] { b.queryBegin(); }},
        {"queryFormula", [&] { b.queryFormula(c(1), c(2)); }},
        {"queryComment", [&] { b.queryComment(c(1)); }},
        {"queryEnd", [&] { b.queryEnd(); }},
        // expressions
        {"false", [&] { b.exprFalse(); }},
        {"true", [&] { b.exprTrue(); }},
        {"double", [&] { b.exprDouble(std::stod(s(1))); }},
        {"id", [&] { b.exprId(c(1)); }},
        {"nar", [&] { b.exprNar(n(1)); }},
        {"callBegin", [&] { b.exprCallBegin(); }},
        {"callEnd", [&] { b.exprCallEnd(n(1)); }},
        {"array", [&] { b.exprArray(); }},
        {"assign", [&] { b.exprAssignment(k(1)); }},
        {"unary", [&] { b.exprUnary(k(1)); }},
        {"binary", [&] { b.exprBinary(k(1)); }},
        {"dot", [&] { b.exprDot(c(1)); }},
        {"postInc", [&] { b.exprPostIncrement(); }},
        // query expressions
        {"scenario", [&] { b.exprScenario(c(1)); }},
        {"smcControl", [&] { b.exprSMCControl(); }},
        {"probaQualitative", [&] { b.exprProbaQualitative(n(1), n(2), std::stod(s(3))); }},
        {"probaQuantitative", [&] { b.exprProbaQuantitative(n(1)); }},
        {"probaCompare", [&] { b.exprProbaCompare(n(1), n(2)); }},
        {"probaExpected", [&] { b.exprProbaExpected(c(1)); }},
        {"simulate", [&] { b.exprSimulate(n(1), n(2), n(3)); }},
        {"mitlFormula", [&] { b.exprMitlUntil(); }},
        {"mitlUntil", [&] { b.exprMitlUntil(n(1), n(2)); }},
        {"mitlRelease", [&] { b.exprMitlRelease(n(1), n(2)); }},
        {"mitlDiamond", [&] { b.exprMitlDiamond(n(1), n(2)); }},
        {"mitlBox", [&] { b.exprMitlBox(n(1), n(2)); }},
        {"mitlDisj", [&] { b.exprMitlDisj(); }},
        {"mitlConj", [&] { b.exprMitlConj(); }},
        {"mitlNext", [&] { b.exprMitlNext(); }},
        {"mitlAtom", [&] { b.exprMitlAtom(); }},
        // quantifiers and dynamic processes
        {"forallBegin", [&] { b.exprForAllBegin(c(1)); }},
        {"forallEnd", [&] { b.exprForAllEnd(c(1)); }},
        {"existsBegin", [&] { b.exprExistsBegin(c(1)); }},
        {"existsEnd", [&] { b.exprExistsEnd(c(1)); }},
        {"sumBegin", [&] { b.exprSumBegin(c(1)); }},
        {"sumEnd", [&] { b.exprSumEnd(c(1)); }},
        {"spawn", [&] { b.exprSpawn(n(1)); }},
        {"exit", [&] { b.exprExit(); }},
        {"numOf", [&] { b.exprNumOf(); }},
        {"forallDynBegin", [&] { b.exprForAllDynamicBegin(c(1), c(2)); }},
        {"forallDynEnd", [&] { b.exprForAllDynamicEnd(c(1)); }},
        {"existsDynBegin", [&] { b.exprExistsAllDynamicBegin(c(1), c(2)); }},
        {"existsDynEnd", [&] { b.exprExistsAllDynamicEnd(c(1)); }},
        {"sumDynBegin", [&] { b.exprSumDynamicBegin(c(1), c(2)); }},
        {"sumDynEnd", [&] { b.exprSumDynamicEnd(c(1)); }},
        {"foreachDynBegin", [&] { b.exprForeachDynamicBegin(c(1), c(2)); }},
        {"foreachDynEnd", [&] { b.exprForeachDynamicEnd(c(1)); }},
    };
    auto it = calls.find(op);
    // A misspelled name stops the script with std::invalid_argument and is not recorded as an
    // error of the document.
    if (it == calls.end()) throw std::invalid_argument("unknown call in script: " + op);
    it->second();
}

// Runs a script; each TypeException becomes an error at the current span.
inline void run(Builder& b, const std::string& script)
{
    // The parsed list lives until the loop ends, which keeps the character pointers handed to the
    // builder valid during each call.
    for (const auto& words : parseScript(script)) {
        // Empty calls come from an empty script, a trailing ';' or two in a row. call would throw
        // on them, since it reads the first word.
        if (words.empty()) continue;
        // Each call is wrapped on its own, so after a recorded error the script goes on with the
        // next call, on whatever state the failed one left in the builder.
        kelmir_test::recordTypeErrors(b, [&] { call(b, words); });
    }
}


// Linear search by symbol name; the first match wins. The result points to the element itself, not
// a copy, and is null when no template has the name, so check it before use.
inline tmpldecl_t* findTemplate(TimedAutomataSystem& system, const std::string& name)
{
    for (tmpldecl_t& t : system.getTemplates()) {
        if (t.symbol.getName() == name) return &t;
    }
    return nullptr;
}

// Urgent and committed marks of a location, from the prefixes of its symbol.
inline std::string locationMarks(const locdecl_t& location)
{
    std::string marks;
    // Walks from the outermost prefix inwards and stops at the first type that is not a prefix or
    // has no child to descend to. Marks appear in nesting order: URGENT around COMMITTED gives "
    // urgent committed". Other prefixes are passed over without a mark.
    for (type_t t = location.symbol.getType(); t.isPrefix() && t.size() > 0; t = t.get(0)) {
        if (t.getKind() == nodekind_t::URGENT) marks += " urgent";
        if (t.getKind() == nodekind_t::COMMITTED) marks += " committed";
    }
    return marks;
}

// Locations, branchpoints, the initial location, edges (with probability
// weight and selects) and scenario lines and regions of a template, one per
// line, from the document's own text operations.
inline std::string templateBody(TimedAutomataSystem& system, tmpldecl_t& t)
{
    std::string text;
    for (const locdecl_t& l : t.locations) text += locationText(l) + locationMarks(l) + "\n";
    for (const branchdecl_t& bp : t.branchpoints) {
        text += "BRANCHPOINT (" + bp.symbol.getName() + ")\n";
    }
    // Without an initial location the line is left out altogether, so its absence shows in a
    // comparison.
    if (!t.initialLocation.empty()) text += "init " + t.initialLocation.getName() + "\n";
    for (const edgedecl_t& e : t.edges) {
        text += edgeText(e) + ", " + e.probability.toString();
        // empty() is tested first, so the size is asked only of a scope that exists. An edge
        // without selects ends after its probability.
        if (!e.selectScope.empty() && e.selectScope.getSize() > 0) {
            // parametersText works on an instance declaration, so the select scope is lent to a
            // temporary one as its parameters. Selects are thereby printed by the same function as
            // template parameters.
            instdecl_t selects;
            selects.parameters = e.selectScope;
            text += " select " + parametersText(selects);
        }
        text += "\n";
    }
    for (const lscInstanceLine_t& line : t.instanceLines) {
        text += "line " + std::to_string(line.number) + " " +
                (line.symbol.empty() ? std::string("?") : line.symbol.getName()) + "\n";
    }
    // The regions are computed by the system from the template rather than read from a list in it,
    // which is why this function needs both arguments.
    for (const lscRegion_t& r : system.getSimRegions(t)) text += r.toString() + "\n";
    return text;
}

// The whole document as text: global declarations, each template with its
// parameters, declarations and body, the processes with their arguments and
// priorities, the channel priorities and the queries.
inline std::string modelText(TimedAutomataSystem& system)
{
    std::string text = declarationsText(system.getGlobals(), true);
    for (tmpldecl_t& t : system.getTemplates()) {
        // The word process or scenario depends on isTimedAutomaton alone. Declarations come before
        // the body, and the closing brace has its own line, so the extent of each template stays
        // visible in a long text.
        text += (t.isTimedAutomaton ? "process " : "scenario ") + t.symbol.getName() + "(" +
                parametersText(t) + ") {\n" + declarationsText(t, false) + templateBody(system, t) +
                "}\n";
    }
    for (const procdecl_t& p : system.getProcesses()) {
        // The priority is looked up by process name, not read from the process itself. A process P
        // with no argument text and priority 2 gives "system P() priority 2".
        text += "system " + p.symbol.getName() + "(" + argumentsText(p) + ") priority " +
                std::to_string(system.getProcPriority(p.symbol.getName())) + "\n";
    }
    for (const priolevel_t& level : system.getChanPriorities()) text += priorityText(level) + "\n";
    for (const querydecl_t& q : system.getQueries()) {
        // Formula, comment and location share one line and are inserted unescaped, so a line break
        // inside any of them also breaks the output line.
        text += "query " + q.formula + " // " + q.comment + " @" + q.location + "\n";
    }
    return text;
}

} // namespace sysbuildertest
