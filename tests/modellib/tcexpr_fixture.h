#pragma once

// A document with global declarations read by the model parser, and
// expressions parsed over them, for the tests of expression typing and of
// the type relations.

#include <gtest/gtest.h>

#include <string>

#include "modellib/parser.h"
#include "modellib/statementbuilder.h"
#include "modellib/system.h"

namespace tcexpr {

using namespace VORN;

// Keeps declarations where the system builder would (globals, or the locals
// of the function being declared) and leaves a parsed label's expression on
// the stack.
class DeclarationBuilder : public StatementBuilder {
public:
    using StatementBuilder::StatementBuilder;

    vardecl_t* addVariable(type_t type, const std::string& name,
                           expression_t initialiser) override
    {
        if (currentFun != nullptr)
            return system->addLocalVariable(*currentFun, currentScope(), type, name, initialiser);
        return system->addVariable(system->getGlobals(), type, name, initialiser);
    }

    bool addFunction(type_t type, const std::string& name) override
    {
        return system->addFunction(system->getGlobals(), type, name, currentFun);
    }

    void procUpdate() override {}
    void procGuard() override {}
};

class ParsedModel {
public:
    explicit ParsedModel(const std::string& declarations) : builder(document)
    {
        EXPECT_EQ(parseModelText(declarations.c_str(), &builder, true, PART_DECLARATION,
                                 "declarations"),
                  0);
        for (const auto& e : document.getErrors())
            ADD_FAILURE() << "declaration error: " << e.message;
    }

    symref_t symbol(const std::string& name) const
    {
        symref_t s = document.getGlobals().declarationScope.resolve(name);
        EXPECT_FALSE(s.empty()) << name;
        return s;
    }

    type_t type(const std::string& name) const { return symbol(name).getType(); }

    // Parses an update label (expressions separated by commas) and returns
    // its expression.
    expression_t parse(const std::string& text)
    {
        lastText = text;
        auto& stack = builder.getExpressions();
        stack.clear();
        EXPECT_EQ(parseModelText(text.c_str(), &builder, true, PART_ASSIGN, "label"), 0) << text;
        EXPECT_EQ(stack.size(), 1u) << text;
        if (stack.empty()) return expression_t();
        lastStart = document.getPositions().getLines().back().position;
        expression_t e = stack.back();
        stack.clear();
        return e;
    }

    // The part of the text last parsed that a span covers.
    std::string textOf(srcspan_t span) const
    {
        const int64_t from = static_cast<int64_t>(span.start) - lastStart;
        const int64_t to = static_cast<int64_t>(span.end) - lastStart;
        if (from < 0 || to < from || to > static_cast<int64_t>(lastText.size()))
            return "<span " + std::to_string(span.start) + "," + std::to_string(span.end) + ">";
        return lastText.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    }

    TimedAutomataSystem document;
    DeclarationBuilder builder;

private:
    std::string lastText;
    int64_t lastStart = 0;
};

} // namespace tcexpr
