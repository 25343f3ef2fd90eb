#pragma once

// A model document loaded from XML, and query texts parsed over it by an
// expression builder that keeps each property, then checked by a type
// checker of the document: the fixture of the tests of query typing and of
// the property checks.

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

namespace querytest {

using namespace VORN;
using kelmir_test::Diagnostic;

// Keeps every property instead of handing it to a verifier.
class QueryBuilder : public ExpressionBuilder {
public:
    using ExpressionBuilder::ExpressionBuilder;
    void property() override { properties.push_back(popExpression("property")); }
    void scenario(const char*) override {}

    std::vector<expression_t> properties;
};

// Globals: clocks x, y; ints i, j; bools b, p, q; a double d; a channel c;
// a constant N = 5; an int array a[3]; a dynamic template D with a
// location L; a plain template P with a location L.
class QueryModel {
public:
    QueryModel()
    {
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n"
            "<declaration>clock x, y; int i, j; bool b, p, q; double d; chan c;\n"
            "const int N = 5; int a[3];\ndynamic D();</declaration>\n"
            "<template><name>P</name><location id=\"p0\"><name>L</name></location>"
            "<init ref=\"p0\"/></template>\n"
            "<template><name>D</name><location id=\"d0\"><name>L</name></location>"
            "<init ref=\"d0\"/></template>\n"
            "<system>system P;</system>\n</nta>\n";
        EXPECT_EQ(loadXmlModelText(xml.c_str(), document, true), 0);
        for (const auto& e : document.getErrors())
            ADD_FAILURE() << "error in the model: " << e.message;
        builder = std::make_unique<QueryBuilder>(document);
        checker = std::make_unique<TypeChecker>(document, 0);
    }

    symref_t symbol(const std::string& name) const
    {
        symref_t s = document.getGlobals().declarationScope.resolve(name);
        EXPECT_FALSE(s.empty()) << name;
        return s;
    }

    // Parses one query and returns its property, not typed.
    expression_t parse(const std::string& text)
    {
        lastText = text;
        builder->properties.clear();
        const size_t errors = document.getErrors().size();
        EXPECT_EQ(parseQueryText(text.c_str(), builder.get(), "query"), 0) << text;
        EXPECT_EQ(document.getErrors().size(), errors) << "syntax error in " << text;
        EXPECT_EQ(builder->properties.size(), 1u) << text;
        EXPECT_TRUE(builder->getExpressions().empty()) << text;
        if (builder->properties.empty()) return expression_t();
        lastStart = document.getPositions().getLines().back().position;
        return builder->properties.back();
    }

    // Types an expression as a query operand or node would be.
    bool typeExpression(const expression_t& expr)
    {
        mark();
        return checker->checkExpression(expr);
    }

    // Checks a property; the errors it records.
    std::vector<Diagnostic> checkProperty(const expression_t& property)
    {
        mark();
        checker->checkProperty(property);
        return newErrors();
    }

    std::vector<Diagnostic> check(const std::string& text) { return checkProperty(parse(text)); }

    void mark() { errorMark = document.getErrors().size(); }

    std::vector<Diagnostic> newErrors() const
    {
        std::vector<Diagnostic> out;
        const auto& list = document.getErrors();
        for (size_t k = errorMark; k < list.size(); ++k) {
            EXPECT_EQ(list[k].context, "(typechecking)");
            out.push_back({list[k].message, textOf(list[k].span)});
        }
        return out;
    }

    // The part of the query last parsed that a span covers.
    std::string textOf(srcspan_t span) const
    {
        const int64_t from = static_cast<int64_t>(span.start) - lastStart;
        const int64_t to = static_cast<int64_t>(span.end) - lastStart;
        if (from < 0 || to < from || to > static_cast<int64_t>(lastText.size())) return "<no text>";
        return lastText.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    }

    TimedAutomataSystem document;
    std::unique_ptr<QueryBuilder> builder;
    std::unique_ptr<TypeChecker> checker;

private:
    std::string lastText;
    int64_t lastStart = 0;
    size_t errorMark = 0;
};

} // namespace querytest
