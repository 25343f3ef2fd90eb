// Expression trees are walked recursively by the printer, the checker and
// the destructor, so a model cannot make one deep enough to exhaust the
// stack: a long left-associative chain is refused with a document error.

#include <gtest/gtest.h>

#include <string>

#include "modellib/expression.h"
#include "modellib/loader.h"
#include "modellib/system.h"

namespace {

using namespace VORN;

std::string modelWithSum(int terms)
{
    std::string sum = "1";
    for (int i = 1; i < terms; ++i) sum += "+1";
    return "<nta><declaration>int x = " + sum +
           ";</declaration><template><name>P</name><location id=\"a\"/>"
           "<init ref=\"a\"/></template><system>system P;</system></nta>";
}

TEST(ExpressionDepth, LongChainsWithinTheBoundLoadAndPrint)
{
    TimedAutomataSystem system;
    ASSERT_EQ(loadXmlModelText(modelWithSum(1500).c_str(), system, true), 0);
    EXPECT_FALSE(system.hasErrors()) << system.getErrors().front().message;
}

TEST(ExpressionDepth, ChainsBeyondTheBoundAreAnErrorNotACrash)
{
    for (int terms : {2100, 100000}) {
        TimedAutomataSystem system;
        ASSERT_EQ(loadXmlModelText(modelWithSum(terms).c_str(), system, true), 0);
        ASSERT_TRUE(system.hasErrors()) << terms;
        // One report per bound's worth of nesting; nothing else goes wrong.
        for (const diagnostic_t& e : system.getErrors())
            EXPECT_EQ(e.message, "Expression is nested too deeply") << terms;
    }
}

TEST(ExpressionDepth, FactoriesRecordTheHeight)
{
    expression_t e = expression_t::createConstant(1);
    EXPECT_EQ(e.getDepth(), 1u);
    for (int i = 1; i < 2000; ++i)
        e = expression_t::createBinary(nodekind_t::PLUS, e, expression_t::createConstant(1));
    EXPECT_EQ(e.getDepth(), 2000u);
    EXPECT_EQ(expression_t::createUnary(nodekind_t::UNARY_MINUS, e).getDepth(), 2001u);
    EXPECT_EQ(expression_t().getDepth(), 0u);
}

} // namespace
