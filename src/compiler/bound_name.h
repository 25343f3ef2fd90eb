#pragma once

// Binds a name (a quantifier's, or the instance name of a sum or foreach over
// live instances) to its variable and dynamic template while a body is
// built, and gives back whatever the name meant outside, however the body
// ends.

#include <string>
#include <utility>

#include "compiler/compiler.h"

class BoundName {
public:
    BoundName(Compiler& compiler, std::string name, Variable* variable,
              VORN::tmpldecl_t* dynamicTemplate)
        : compiler(compiler), name(std::move(name))
    {
        if (auto v = compiler.variableNames.find(this->name); v != compiler.variableNames.end()) {
            outerVariable = v->second;
            hadOuter = true;
        }
        if (auto t = compiler.templateNames.find(this->name); t != compiler.templateNames.end()) {
            outerTemplate = t->second;
            hadOuter = true;
        }
        compiler.variableNames[this->name] = variable;
        compiler.templateNames[this->name] = dynamicTemplate;
    }
    ~BoundName()
    {
        if (hadOuter) {
            compiler.variableNames[name] = outerVariable;
            compiler.templateNames[name] = outerTemplate;
        } else {
            compiler.variableNames.erase(name);
            compiler.templateNames.erase(name);
        }
    }
    BoundName(const BoundName&) = delete;
    BoundName& operator=(const BoundName&) = delete;

private:
    Compiler& compiler;
    std::string name;
    Variable* outerVariable = nullptr;
    VORN::tmpldecl_t* outerTemplate = nullptr;
    bool hadOuter = false;
};
