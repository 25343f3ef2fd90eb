// Scalar-set information as the layout fills it: arrays indexed by scalar
// sets, templates instantiated over scalar-set parameters, scopes that are not
// scalar sets, identity of scalar-set types, and the guards against sizes and
// contexts that do not fit.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "compiler/scalarset.h"
#include "model/variable.h"
#include "modellib/loader.h"
#include "modellib/records.h"
#include "modellib/system.h"

namespace {

using VORN::expression_t;
using VORN::nodekind_t;
using VORN::symref_t;
using VORN::type_t;

// Evaluates the constant expressions of scalar-set bounds; identifiers are
// looked up in `values` first, then in their variable's initialiser.
class TestEvaluator : public ConstantEvaluator {
public:
    int32_t evaluate(const expression_t& e) override
    {
        ++calls;
        return value(e);
    }

    int32_t value(const expression_t& e)
    {
        switch (e.getKind()) {
        case nodekind_t::CONSTANT: return e.getValue();
        case nodekind_t::PLUS: return value(e[0]) + value(e[1]);
        case nodekind_t::MINUS: return value(e[0]) - value(e[1]);
        case nodekind_t::IDENTIFIER: {
            symref_t symbol = e.getSymbol();
            auto it = values.find(symbol.getName());
            if (it != values.end()) return it->second;
            const VORN::vardecl_t* variable = VORN::asVariable(symbol.getData());
            if (variable == nullptr) throw CannotEvaluateExpression("no value");
            return value(variable->initialiser);
        }
        default: throw CannotEvaluateExpression("not a constant");
        }
    }

    int calls = 0;
    std::map<std::string, int32_t> values;
};

class Scalarsets : public testing::Test {
protected:
    void load(const std::string& globals, const std::string& parameters = "",
              const std::string& locals = "", const std::string& system = "system P;")
    {
        const std::string xml = "<nta><declaration>" + globals +
                                "</declaration><template><name>P</name><parameter>" + parameters +
                                "</parameter><declaration>" + locals +
                                "</declaration><location id=\"a\"><name>A</name></location>"
                                "<init ref=\"a\"/></template><system>" +
                                system + "</system></nta>";
        ASSERT_EQ(VORN::loadXmlModelText(xml.c_str(), document, true), 0);
        for (const VORN::diagnostic_t& e : document.getErrors()) ADD_FAILURE() << e.message;
    }

    type_t global(const std::string& name)
    {
        return document.getGlobals().declarationScope.resolve(name).getType();
    }

    type_t local(const std::string& name)
    {
        return document.getTemplates().front().declarationScope.resolve(name).getType();
    }

    Variable* variable(const std::string& name)
    {
        variables.emplace_back(new Variable(0, 0, 1, name));
        return variables.back().get();
    }

    // What the layout does for an array whose index type is `index`: one
    // context per index value, `each` lays out the entry.
    template <class F>
    void layoutArray(const type_t& index, int32_t count, F each)
    {
        info.pushScope(index);
        for (int32_t i = 0; i < count; ++i) {
            info.pushContext(i);
            each(i);
            info.popContext();
        }
        info.popScope();
    }

    static std::vector<std::string> names(const std::vector<Variable*>& list)
    {
        std::vector<std::string> out;
        for (const Variable* v : list) out.push_back(v->getName());
        return out;
    }

    VORN::TimedAutomataSystem document;
    TestEvaluator evaluator;
    ScalarsetInfo info{&evaluator};
    std::vector<base::ref<Variable>> variables;
};

TEST_F(Scalarsets, AModelWithoutScalarSetsRecordsNothing)
{
    load("int a[3]; bool b[2];");
    EXPECT_TRUE(info.isEmpty());
    // A scope over an integer range collects nothing that survives it.
    layoutArray(global("a").getArraySize(), 3, [&](int32_t i) {
        info.addVariable(global("a").getSub(), variable("a" + std::to_string(i)));
        info.addClock(i);
        info.addLocation(i);
    });
    EXPECT_TRUE(info.isEmpty());
    EXPECT_EQ(info.getScalarsetCount(), 0u);
    EXPECT_EQ(evaluator.calls, 0);
}

TEST_F(Scalarsets, ArrayIndexedByAScalarSetGivesEntryIToElementI)
{
    load("typedef scalar[3] S; int ia[S]; S sa[S];");
    layoutArray(global("ia").getArraySize(), 3, [&](int32_t i) {
        info.addVariable(global("ia").getSub(), variable("ia[" + std::to_string(i) + "]"));
    });
    ASSERT_EQ(info.getScalarsetCount(), 1u);
    const ScalarsetRecord& s = info.getScalarsets().front();
    EXPECT_EQ(s.size, 3u);
    ASSERT_EQ(s.elements.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.elements[i].id, i);
        EXPECT_EQ(names(s.elements[i].variables),
                  std::vector<std::string>{"ia[" + std::to_string(i) + "]"});
    }
    EXPECT_TRUE(s.data.empty());
    EXPECT_FALSE(info.isEmpty());

    // Entries whose values are elements of the same scalar set are also data.
    layoutArray(global("sa").getArraySize(), 3, [&](int32_t i) {
        info.addVariable(global("sa").getSub(), variable("sa[" + std::to_string(i) + "]"));
    });
    ASSERT_EQ(info.getScalarsetCount(), 1u);
    EXPECT_EQ(names(s.data), (std::vector<std::string>{"sa[0]", "sa[1]", "sa[2]"}));
    EXPECT_EQ(names(s.elements[2].variables), (std::vector<std::string>{"ia[2]", "sa[2]"}));
    EXPECT_TRUE(info.isConsistent());
}

TEST_F(Scalarsets, NestedScopesRecordForTheElementOfEveryEnclosingScalarSet)
{
    load("typedef scalar[3] S; typedef scalar[2] T; int m[S][2]; int g[S][T];");

    // A scalar set outside an integer index: the outer element receives every
    // entry of its row, in order; the integer scope keeps nothing.
    const type_t mRow = global("m").getSub();
    layoutArray(global("m").getArraySize(), 3, [&](int32_t i) {
        layoutArray(mRow.getArraySize(), 2, [&](int32_t j) {
            info.addVariable(mRow.getSub(), variable("m" + std::to_string(i) + std::to_string(j)));
        });
    });
    ASSERT_EQ(info.getScalarsetCount(), 1u);
    EXPECT_EQ(names(info.getScalarsets()[0].elements[1].variables),
              (std::vector<std::string>{"m10", "m11"}));

    // Two scalar sets: element j of T receives column j.
    const type_t gRow = global("g").getSub();
    layoutArray(global("g").getArraySize(), 3, [&](int32_t i) {
        layoutArray(gRow.getArraySize(), 2, [&](int32_t j) {
            info.addVariable(gRow.getSub(), variable("g" + std::to_string(i) + std::to_string(j)));
        });
    });
    ASSERT_EQ(info.getScalarsetCount(), 2u);
    const ScalarsetRecord& s = info.getScalarsets()[0];
    const ScalarsetRecord& t = info.getScalarsets()[1];
    EXPECT_EQ(t.size, 2u);
    EXPECT_EQ(names(s.elements[1].variables),
              (std::vector<std::string>{"m10", "m11", "g10", "g11"}));
    EXPECT_EQ(names(t.elements[1].variables), (std::vector<std::string>{"g01", "g11", "g21"}));
    EXPECT_TRUE(info.isConsistent());
}

TEST_F(Scalarsets, TemplateOverAScalarSetParameterGivesEachElementItsInstance)
{
    load("typedef scalar[3] S;", "const S id", "clock x; int v;");
    const type_t parameter = local("id");
    ASSERT_TRUE(parameter.is(nodekind_t::CONSTANT));
    // As the process pass expands the set: one process per value, with its
    // clock and its local variable, all under that value's context.
    layoutArray(parameter, 3, [&](int32_t i) {
        info.addLocation(10 + i);
        info.addClock(1 + i);
        info.addVariable(local("v"), variable("P(" + std::to_string(i) + ").v"));
    });
    ASSERT_EQ(info.getScalarsetCount(), 1u);
    const ScalarsetRecord& s = info.getScalarsets().front();
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.elements[i].locations, std::vector<int32_t>{10 + i});
        EXPECT_EQ(s.elements[i].clocks, std::vector<int32_t>{1 + i});
        EXPECT_EQ(names(s.elements[i].variables),
                  std::vector<std::string>{"P(" + std::to_string(i) + ").v"});
    }
}

TEST_F(Scalarsets, TypesOfOneNameShareOneRecordEvaluatedOnce)
{
    load("const int N = 4; typedef scalar[N] S; typedef scalar[N] U; S x; meta S m; int a[S];",
         "S &amp;r", "scalar[2] b; int c[scalar[3]];", "Q = P(x); system Q;");

    // The typedef, its meta use, a constant, a reference parameter and an
    // array index all denote S.
    const type_t constant = type_t::createPrefix(global("x"), nodekind_t::CONSTANT);
    for (const type_t& t :
         {global("x"), global("m"), global("a").getArraySize(), constant, local("r")}) {
        EXPECT_TRUE(ScalarsetInfo::sameScalarset(global("x"), t)) << t.toString();
        EXPECT_EQ(info.findOrCreate(t), &info.getScalarsets().front());
    }
    EXPECT_EQ(info.getScalarsetCount(), 1u);
    EXPECT_EQ(info.getScalarsets().front().size, 4u);
    EXPECT_EQ(evaluator.calls, 2); // lower and upper bound, once

    // Another name is another scalar set, even when written the same way.
    EXPECT_FALSE(ScalarsetInfo::sameScalarset(global("x"), local("b")));
    const type_t u = document.getGlobals().declarationScope.resolve("U").getType().get(0);
    EXPECT_FALSE(ScalarsetInfo::sameScalarset(global("x"), u));

    // Scalar sets written inline in one template all carry the template's
    // name outermost; each is still a set of its own, with its own size.
    ScalarsetRecord* b = info.findOrCreate(local("b"));
    ScalarsetRecord* c = info.findOrCreate(local("c").getArraySize());
    EXPECT_NE(b, c);
    EXPECT_EQ(b->size, 2u);
    EXPECT_EQ(c->size, 3u);
    layoutArray(local("c").getArraySize(), 3,
                [&](int32_t) { info.addVariable(local("c").getSub(), variable("c")); });
    EXPECT_EQ(c->elements[2].variables.size(), 1u);
    EXPECT_TRUE(b->elements[1].variables.empty());
    EXPECT_TRUE(info.isConsistent());

    // Types without a name are never the same scalar set.
    const type_t bare =
        type_t::createRange(type_t::createLeaf(nodekind_t::SCALAR), expression_t::createConstant(0),
                            expression_t::createConstant(1));
    EXPECT_FALSE(ScalarsetInfo::sameScalarset(bare, bare));
    EXPECT_FALSE(ScalarsetInfo::sameScalarset(global("x"), bare));
}

TEST_F(Scalarsets, SizesBeyondTheLimitAreRefusedAndEmptyRangesGiveNoElements)
{
    load("const int BIG = 16777217; typedef scalar[BIG] Huge; Huge h;");
    try {
        info.findOrCreate(global("h"));
        FAIL() << "no error";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "$Size_limit_exceeded: a scalar set has at most 16777216 elements");
        EXPECT_EQ(e.getStart(), global("h").getPosition().start);
        EXPECT_EQ(e.getEnd(), global("h").getPosition().end);
    }
    EXPECT_EQ(info.getScalarsetCount(), 0u);

    const type_t reversed = type_t::createLabel(
        type_t::createRange(type_t::createLeaf(nodekind_t::SCALAR), expression_t::createConstant(0),
                            expression_t::createConstant(-5)),
        "R");
    EXPECT_EQ(info.findOrCreate(reversed)->size, 0u);
    EXPECT_TRUE(info.findOrCreate(reversed)->elements.empty());
}

// A template-local scalar set sized by a parameter: every instance has the
// same type, but not the same size. Whichever instance comes first fixes the
// record; the other one does not fit it.
TEST_F(Scalarsets, InstancesThatDisagreeOnTheSizeSwitchTheInformationOff)
{
    load("", "const int n", "typedef scalar[n] S; int q[S];",
         "P2 = P(2); P3 = P(3); system P2, P3;");
    const type_t index = local("q").getArraySize();
    for (const auto& order : {std::vector<int32_t>{2, 3}, std::vector<int32_t>{3, 2}}) {
        ScalarsetInfo fresh(&evaluator);
        for (int32_t size : order) {
            evaluator.values["n"] = size;
            fresh.pushScope(index);
            for (int32_t i = 0; i < size; ++i) {
                fresh.pushContext(i);
                fresh.addVariable(local("q").getSub(), variable("q"));
                fresh.popContext();
            }
            fresh.popScope();
        }
        ASSERT_EQ(fresh.getScalarsetCount(), 1u);
        EXPECT_EQ(fresh.getScalarsets().front().size, static_cast<uint64_t>(order[0]));
        EXPECT_FALSE(fresh.isConsistent());
        EXPECT_TRUE(fresh.isEmpty());
    }
}

TEST_F(Scalarsets, UnbalancedUseIsABug)
{
    load("typedef scalar[2] S; int a[S];");
    EXPECT_THROW(info.popScope(), Bug);
    EXPECT_THROW(info.popContext(), Bug);
    info.pushScope(global("a").getArraySize());
    // A scope without its context: additions have no element to go to.
    EXPECT_THROW(info.addClock(0), Bug);
    info.pushContext(1);
    info.addClock(7);
    info.popContext();
    info.popScope();
    EXPECT_EQ(info.getScalarsets().front().elements[1].clocks, std::vector<int32_t>{7});
}

} // namespace
