#pragma once

// A model document loaded from XML through the model loader (reader, parser,
// system builder and type checker), and label texts parsed over its global
// declarations and typed by a checker of the document: the fixture of the
// tests of expression typing, the type relations and the predicates.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modellib/expressionbuilder.h"
#include "modellib/loader.h"
#include "modellib/parser.h"
#include "modellib/system.h"
#include "modellib/typechecker.h"

#include "../support/test_support.h"

namespace tcexpr {

using namespace VORN;
using kelmir_test::Diagnostic;

// The expression builder of the loader, keeping a parsed update label's
// expression on its stack instead of giving it to an edge.
class LabelBuilder : public ExpressionBuilder {
public:
    using ExpressionBuilder::ExpressionBuilder;
    void procUpdate() override {}
};

class LoadedModel {
public:
    // Loads a document with these global declarations, one plain template
    // P and further templates given as XML; the model must load without an
    // error. The language has no declaration of a cost variable: a global
    // "cost" of that type is put into the document before it is read.
    explicit LoadedModel(const std::string& declarations, const std::string& templates = "")
    {
        document.getGlobals().declarationScope.addSymbol("cost",
                                                         type_t::createLeaf(nodekind_t::COST));
        const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n"
                                "<declaration>" +
                                kelmir_test::escapeXml(declarations) +
                                "</declaration>\n"
                                "<template><name>P</name>"
                                "<location id=\"id0\"><name>L</name></location>"
                                "<init ref=\"id0\"/></template>\n" +
                                templates + "<system>system P;</system>\n</nta>\n";
        EXPECT_EQ(loadXmlModelText(xml.c_str(), document, true), 0);
        for (const auto& e : document.getErrors())
            ADD_FAILURE() << "error in the declarations: " << e.message;
        builder = std::make_unique<LabelBuilder>(document);
        checker = std::make_unique<TypeChecker>(document, 0);
    }

    symref_t symbol(const std::string& name) const
    {
        symref_t s = document.getGlobals().declarationScope.resolve(name);
        EXPECT_FALSE(s.empty()) << name;
        return s;
    }

    type_t type(const std::string& name) const { return symbol(name).getType(); }

    // The template of that name, dynamic ones included.
    tmpldecl_t* findTemplate(const std::string& name)
    {
        for (auto& t : document.getTemplates())
            if (t.symbol.getName() == name) return &t;
        return document.getDynamicTemplate(name);
    }

    // Parses an update label (expressions separated by commas) over the
    // global declarations and returns its expression, not typed.
    expression_t parse(const std::string& text)
    {
        lastText = text;
        auto& stack = builder->getExpressions();
        stack.clear();
        const size_t errors = document.getErrors().size();
        EXPECT_EQ(parseModelText(text.c_str(), builder.get(), true, PART_ASSIGN, "label"), 0)
            << text;
        for (size_t k = errors; k < document.getErrors().size(); ++k)
            ADD_FAILURE() << "error in " << text << ": " << document.getErrors()[k].message;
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

    // The errors and warnings recorded since the marks were taken.
    void mark()
    {
        errorMark = document.getErrors().size();
        warningMark = document.getWarnings().size();
    }
    std::vector<Diagnostic> newErrors() const { return since(document.getErrors(), errorMark); }
    std::vector<Diagnostic> newWarnings() const
    {
        return since(document.getWarnings(), warningMark);
    }

    // Parses and types a label; the typed expression is left in typed.
    bool check(const std::string& text)
    {
        typed = parse(text);
        mark();
        return checker->checkExpression(typed);
    }

    TimedAutomataSystem document;
    std::unique_ptr<LabelBuilder> builder;
    std::unique_ptr<TypeChecker> checker;
    expression_t typed;

private:
    std::vector<Diagnostic> since(const std::vector<diagnostic_t>& list, size_t mark) const
    {
        std::vector<Diagnostic> out;
        for (size_t k = mark; k < list.size(); ++k) {
            // A diagnostic quotes the text it points at; one with no text
            // there keeps the checker's generic context.
            const std::string text = textOf(list[k].span);
            if (text.rfind("<span", 0) != 0) {
                EXPECT_EQ(list[k].context, text.empty() ? "(typechecking)" : text);
            }
            out.push_back({list[k].message, text});
        }
        return out;
    }

    std::string lastText;
    int64_t lastStart = 0;
    size_t errorMark = 0;
    size_t warningMark = 0;
};

} // namespace tcexpr
