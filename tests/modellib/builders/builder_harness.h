#pragma once

// Drives the expression and statement builders with call sequences written as
// a parser would issue them. A script is a list of calls separated by ';',
// each a callback name followed by its arguments, for example
//
//     pos 0 5; typeInt 0; nar 5; declVar x 1
//
// "pos s e" sets the span. Kinds may be given by name (PLUS, AND, ASSIGN, ...)
// or by number, booleans as 0/1, and "" is the empty text. Like the text
// parser, the runner turns a TypeException into an error of the document at
// the current span; any other exception goes to the caller.

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/test_support.h"
#include "modellib/statement.h"
#include "modellib/statementbuilder.h"
#include "modellib/system.h"

namespace buildertest {

using namespace VORN;
using kelmir_test::describe;
using kelmir_test::kindArg;

// Stores declarations as the system builder does: inside a function among
// its locals, else in the current template or the global declarations.
class TestBuilder : public StatementBuilder {
public:
    using StatementBuilder::StatementBuilder;

    vardecl_t* addVariable(type_t type, const std::string& name, expression_t initialiser) override
    {
        if (currentFun != nullptr) {
            return system->addLocalVariable(*currentFun, currentScope(), type, name, initialiser);
        }
        return system->addVariable(declarations(), type, name, initialiser);
    }

    bool addFunction(type_t type, const std::string& name) override
    {
        return system->addFunction(declarations(), type, name, currentFun);
    }

    // What the system builder's procBegin and procEnd do to the builder.
    void enterTemplate(tmpldecl_t& templ)
    {
        currentTemplate = &templ;
        pushScope(templ.declarationScope);
    }
    void leaveTemplate()
    {
        currentTemplate = nullptr;
        popScope();
    }

    void openChildScope() { pushChildScope(); }
    size_t scopeDepth() const { return scopes.size(); }
    std::vector<type_t>& types() { return typeFragments; }
    scope_t& pendingParameters() { return params; }
    funcdecl_t* function() const { return currentFun; }

private:
    declarations_t& declarations()
    {
        if (currentTemplate != nullptr) return *currentTemplate;
        return system->getGlobals();
    }
};


// Runs one call; throws std::invalid_argument for a call it does not know.
inline void call(TestBuilder& b, const std::vector<std::string>& w)
{
    const std::string& op = w[0];
    auto s = [&](size_t i) { return w.at(i) == "\"\"" ? std::string() : w.at(i); };
    auto n = [&](size_t i) { return static_cast<int32_t>(std::stol(w.at(i))); };
    auto k = [&](size_t i) { return kindArg(w.at(i)); };
    auto flag = [&](size_t i) { return w.at(i) != "0"; };

    using Call = std::function<void()>;
    const std::map<std::string, Call> calls = {
        {"pos", [&] { b.setPosition(n(1), n(2)); }},
        // types
        {"typeBool", [&] { b.typeBool(n(1)); }},
        {"typeInt", [&] { b.typeInt(n(1)); }},
        {"typeDouble", [&] { b.typeDouble(n(1)); }},
        {"typeBoundedInt", [&] { b.typeBoundedInt(n(1)); }},
        {"typeChannel", [&] { b.typeChannel(n(1)); }},
        {"typeClock", [&] { b.typeClock(n(1)); }},
        {"typeVoid", [&] { b.typeVoid(); }},
        {"typeScalar", [&] { b.typeScalar(n(1)); }},
        {"typeName", [&] { b.typeName(n(1), s(2).c_str()); }},
        {"typeDuplicate", [&] { b.typeDuplicate(); }},
        {"typePop", [&] { b.typePop(); }},
        {"typeArrayOfSize", [&] { b.typeArrayOfSize(n(1)); }},
        {"typeArrayOfType", [&] { b.typeArrayOfType(n(1)); }},
        {"typeStruct", [&] { b.typeStruct(n(1), n(2)); }},
        {"structField", [&] { b.structField(s(1).c_str()); }},
        {"declTypeDef", [&] { b.declTypeDef(s(1).c_str()); }},
        // declarations
        {"declVar", [&] { b.declVar(s(1).c_str(), flag(2)); }},
        {"declFieldInit", [&] { b.declFieldInit(s(1).c_str()); }},
        {"declInitialieserList", [&] { b.declInitialieserList(n(1)); }},
        {"declParameter", [&] { b.declParameter(s(1).c_str(), flag(2)); }},
        {"declFuncBegin", [&] { b.declFuncBegin(s(1).c_str()); }},
        {"declFuncEnd", [&] { b.declFuncEnd(); }},
        // statements
        {"blockBegin", [&] { b.blockBegin(); }},
        {"blockEnd", [&] { b.blockEnd(); }},
        {"emptyStatement", [&] { b.emptyStatement(); }},
        {"forBegin", [&] { b.forBegin(); }},
        {"forEnd", [&] { b.forEnd(); }},
        {"iterationBegin", [&] { b.iterationBegin(s(1).c_str()); }},
        {"iterationEnd", [&] { b.iterationEnd(s(1).c_str()); }},
        {"whileBegin", [&] { b.whileBegin(); }},
        {"whileEnd", [&] { b.whileEnd(); }},
        {"doWhileBegin", [&] { b.doWhileBegin(); }},
        {"doWhileEnd", [&] { b.doWhileEnd(); }},
        {"ifBegin", [&] { b.ifBegin(); }},
        {"ifCondition", [&] { b.ifCondition(); }},
        {"ifThen", [&] { b.ifThen(); }},
        {"ifThenElse", [&] { b.ifThenElse(flag(1)); }},
        {"exprStatement", [&] { b.exprStatement(); }},
        {"returnStatement", [&] { b.returnStatement(flag(1)); }},
        {"assertStatement", [&] { b.assertStatement(); }},
        {"breakStatement", [&] { b.breakStatement(); }},
        // expressions
        {"false", [&] { b.exprFalse(); }},
        {"true", [&] { b.exprTrue(); }},
        {"double", [&] { b.exprDouble(std::stod(w.at(1))); }},
        {"id", [&] { b.exprId(s(1).c_str()); }},
        {"nar", [&] { b.exprNar(n(1)); }},
        {"callBegin", [&] { b.exprCallBegin(); }},
        {"callEnd", [&] { b.exprCallEnd(n(1)); }},
        {"array", [&] { b.exprArray(); }},
        {"postInc", [&] { b.exprPostIncrement(); }},
        {"preInc", [&] { b.exprPreIncrement(); }},
        {"postDec", [&] { b.exprPostDecrement(); }},
        {"preDec", [&] { b.exprPreDecrement(); }},
        {"assign", [&] { b.exprAssignment(k(1)); }},
        {"unary", [&] { b.exprUnary(k(1)); }},
        {"binary", [&] { b.exprBinary(k(1)); }},
        {"nary", [&] { b.exprNary(k(1), n(2)); }},
        {"ternary", [&] { b.exprTernary(k(1), flag(2)); }},
        {"inlineIf", [&] { b.exprInlineIf(); }},
        {"comma", [&] { b.exprComma(); }},
        {"dot", [&] { b.exprDot(s(1).c_str()); }},
        {"deadlock", [&] { b.exprDeadlock(); }},
        {"builtin1", [&] { b.exprBuiltinFunction1(k(1)); }},
        {"builtin2", [&] { b.exprBuiltinFunction2(k(1)); }},
        {"builtin3", [&] { b.exprBuiltinFunction3(k(1)); }},
    };
    auto it = calls.find(op);
    if (it == calls.end()) throw std::invalid_argument("unknown call in script: " + op);
    it->second();
}

// Runs a script; each TypeException becomes an error at the current span.
inline void run(TestBuilder& b, const std::string& script)
{
    std::stringstream calls(script);
    std::string one;
    while (std::getline(calls, one, ';')) {
        std::stringstream words(one);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        kelmir_test::recordTypeErrors(b, [&] { call(b, w); });
    }
}


inline const funcdecl_t* findFunction(const TimedAutomataSystem& system, const std::string& name)
{
    for (const funcdecl_t& f : system.getGlobals().functions) {
        if (f.symbol.getName() == name) return &f;
    }
    return nullptr;
}

inline const vardecl_t* findVariable(const std::list<vardecl_t>& list, const std::string& name)
{
    for (const vardecl_t& v : list) {
        if (v.symbol.getName() == name) return &v;
    }
    return nullptr;
}

// How the document prints the default int type, a 16-bit range.
inline const std::string intRange = "(range (int) \"-32768\" \"32767\")";

} // namespace buildertest
