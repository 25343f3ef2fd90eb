// Loading whole models in the old syntax: the flag of the loading entry
// selects the syntax for every text of the document.

#include <gtest/gtest.h>

#include <string>

#include "modellib/loader.h"
#include "modellib/system.h"

#include "../support/test_support.h"

namespace {

using namespace VORN;

using kelmir_test::errorsOf;
using kelmir_test::readFile;

const std::string oldModel = KELMIR_EXAMPLES_DIR "/models/fischer-old.xml";

TEST(OldSyntaxLoadTest, ExampleLoadsWithTheFlag)
{
    TimedAutomataSystem system;
    EXPECT_EQ(loadXmlModelText(readFile(oldModel).c_str(), system, false), 0);
    EXPECT_EQ(errorsOf(system), "");
    EXPECT_EQ(system.getTemplates().size(), 1u);
    EXPECT_EQ(system.getQueries().size(), 3u);

    // Old constants are constant ints.
    for (const char* name : {"D", "N"}) {
        const symref_t constant = system.getGlobals().declarationScope.resolve(name);
        ASSERT_FALSE(constant.empty()) << name;
        EXPECT_TRUE(constant.getType().isConstant()) << name;
        EXPECT_TRUE(constant.getType().is(nodekind_t::INT)) << name;
    }
    // The comma list of the guard into the critical section is a conjunction.
    bool found = false;
    for (const edgedecl_t& edge : system.getTemplates().front().edges) {
        if (!edge.guard.empty() && edge.guard.getKind() == nodekind_t::AND) found = true;
    }
    EXPECT_TRUE(found);
}

TEST(OldSyntaxLoadTest, FlagDecidesTheSyntaxOfEveryText)
{
    // The old model read as new syntax, and a new model read as old syntax,
    // both fail with syntax errors.
    TimedAutomataSystem asNew;
    loadXmlModelText(readFile(oldModel).c_str(), asNew, true);
    EXPECT_NE(errorsOf(asNew).find("$syntax_error"), std::string::npos) << errorsOf(asNew);

    TimedAutomataSystem asOld;
    loadXmlModelText(readFile(KELMIR_EXAMPLES_DIR "/fischer.xml").c_str(), asOld, false);
    EXPECT_NE(errorsOf(asOld).find("$syntax_error"), std::string::npos) << errorsOf(asOld);
}

TEST(OldSyntaxLoadTest, OldConstantWithAssignmentIsASyntaxError)
{
    const std::string xml = "<nta><declaration>const N = 5;</declaration>"
                            "<template><name>P</name><location id=\"a\"><name>A</name></location>"
                            "<init ref=\"a\"/></template><system>system P;</system></nta>";
    TimedAutomataSystem system;
    loadXmlModelText(xml.c_str(), system, false);
    ASSERT_EQ(system.getErrors().size(), 1u) << errorsOf(system);
    EXPECT_EQ(system.getErrors().front().message, "$syntax_error: $unexpected T_ASSIGNMENT");
}

} // namespace
