// Loading whole model documents: the example models, the errors a client
// sees for broken documents (with path, line and column), the rule that a
// document with parse errors is not type-checked, and big documents.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "modellib/expressionbuilder.h"
#include "modellib/loader.h"
#include "modellib/parser.h"
#include "modellib/system.h"
#include "modellib/typechecker.h"

#include "../support/test_support.h"

namespace {

using namespace VORN;

using kelmir_test::errorsOf;
using kelmir_test::readFile;

// Returns a pointer into the system's own template list, or null when no name matches. It is
// usable only while the system lives, and callers assert that it is not null first.
const tmpldecl_t* findTemplate(const TimedAutomataSystem& system, const std::string& name)
{
    for (const tmpldecl_t& t : system.getTemplates()) {
        if (t.symbol.getName() == name) return &t;
    }
    return nullptr;
}

// Keeps the order of the template's location list, so callers can compare names and order at once.
std::vector<std::string> locationNames(const tmpldecl_t& t)
{
    std::vector<std::string> names;
    for (const locdecl_t& l : t.locations) names.push_back(l.symbol.getName());
    return names;
}

// Keeps each parsed query instead of handing it to a verifier.
class QueryBuilder : public ExpressionBuilder {
public:
    using ExpressionBuilder::ExpressionBuilder;
    // Runs when a query has been parsed. It takes the finished expression off the builder's stack,
    // so parsing one query adds one entry here.
    void property() override { properties.push_back(popExpression("property")); }
    std::vector<expression_t> properties;
};

// ---- the examples ----

struct Example {
    // Relative to the examples directory, and also the source of the test's name.
    const char* file;
    size_t templates;
    size_t queries;
};

class ExampleModel : public testing::TestWithParam<Example> {};

// Loads an example, compares its counts, then parses and checks its queries one at a time in the
// loaded system.
TEST_P(ExampleModel, LoadsWithoutErrors)
{
    const Example& example = GetParam();
    const std::string xml = readFile(std::string(KELMIR_EXAMPLES_DIR "/") + example.file);
    TimedAutomataSystem system;
    EXPECT_EQ(loadXmlModelText(xml.c_str(), system, true), 0);
    EXPECT_EQ(errorsOf(system), "");
    EXPECT_EQ(system.getTemplates().size(), example.templates);
    ASSERT_EQ(system.getQueries().size(), example.queries);
    // The queries are left for the verifier; they must parse and check.
    QueryBuilder builder(system);
    TypeChecker checker(system, 0);
    for (const querydecl_t& query : system.getQueries()) {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix: the location must be the path of a query element.
        EXPECT_EQ(query.location.rfind("/nta/queries/query[", 0), 0u);
        // Drops the previous query's expression, so the size check below counts this query alone.
        builder.properties.clear();
        EXPECT_EQ(parseQueryText(query.formula.c_str(), &builder, query.location), 0);
        // Fatal, because the next statement reads the first element.
        ASSERT_EQ(builder.properties.size(), 1u) << query.formula;
        checker.checkProperty(builder.properties[0]);
        // Errors gather in the system. Checking after each query, with the formula as the message,
        // shows which query caused the first one.
        EXPECT_EQ(errorsOf(system), "") << query.formula;
    }
}

INSTANTIATE_TEST_SUITE_P(XmlLoad, ExampleModel,
                         testing::Values(Example{"fischer.xml", 1, 3},
                                         Example{"train-gate.xml", 2, 3},
                                         Example{"broadcast-urgent.xml", 3, 2},
                                         Example{"lossy-retry.xml", 1, 2}),
                         [](const testing::TestParamInfo<Example>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // extension is cut off and dashes are replaced: "train-gate.xml"
                             // becomes "train_gate".
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

TEST(XmlLoad, ExampleContents)
{
    TimedAutomataSystem gate;
    loadXmlModelText(readFile(KELMIR_EXAMPLES_DIR "/train-gate.xml").c_str(), gate, true);
    const tmpldecl_t* controller = findTemplate(gate, "Controller");
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(locationNames(*controller),
              (std::vector<std::string>{"free", "busy", "stopping", "next"}));
    EXPECT_EQ(controller->edges.size(), 6u);
    EXPECT_EQ(controller->functions.size(), 4u);
    EXPECT_EQ(controller->initialLocation.getName(), "free");
    // Index 2 is "stopping", according to the name list checked above.
    EXPECT_TRUE(controller->locations[2].symbol.getType().is(nodekind_t::COMMITTED));

    TimedAutomataSystem lossy;
    loadXmlModelText(readFile(KELMIR_EXAMPLES_DIR "/lossy-retry.xml").c_str(), lossy, true);
    const tmpldecl_t* sender = findTemplate(lossy, "Sender");
    ASSERT_NE(sender, nullptr);
    // Fatal, since the checks below index into the list and take the address of its first element.
    ASSERT_EQ(sender->branchpoints.size(), 1u);
    EXPECT_EQ(sender->branchpoints[0].symbol.getName(), "_s_outcome");
    EXPECT_FALSE(sender->locations[0].exponentialRate.empty());
    EXPECT_EQ(sender->locations[1].exponentialRate.getKind(), nodekind_t::FRACTION);
    ASSERT_EQ(sender->edges.size(), 5u);
    // Compares addresses: the edge must refer to the template's own branch point record, not to an
    // equal one elsewhere.
    EXPECT_EQ(sender->edges[0].targetBranchpoint, &sender->branchpoints[0]);
    EXPECT_EQ(sender->edges[1].probability.toString(), "9");
}

// ---- errors a client sees ----

struct BrokenModelCase {
    // Used unchanged as the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* what;
    std::string document;
    // The complete expected error text. An entry reads message, "@", path, line and column, and a
    // type error adds the source text it points at. An error tied to no element has an empty path
    // and position 0:0.
    std::string errors;
};

class BrokenModel : public testing::TestWithParam<BrokenModelCase> {};

// A broken document must be reported through the system's error list and not by an exception.
// Comparing the whole text means that an additional error fails the case as well.
TEST_P(BrokenModel, ReportsItsErrorsInTheDocument)
{
    TimedAutomataSystem system;
    EXPECT_NO_THROW(loadXmlModelText(GetParam().document.c_str(), system, true));
    EXPECT_EQ(errorsOf(system), GetParam().errors);
}

// Opens the root element that TAIL closes, so a case puts its templates between the two. It
// declares the int v and the clock x that the labels use.
const std::string HEAD = "<nta><declaration>int v; clock x;</declaration>";
const std::string TAIL = "<system>system P;</system></nta>";
// Gives a template the least it needs in these cases: one location, and an init element that
// refers to it by id.
const std::string ONE_LOCATION = "<location id='a'><name>A</name></location><init ref='a'/>";

// Lines count from 1 and columns from 0 within the text of the element, after entities are
// decoded. In "bool b = x;" the x is at column 9, and in "int c d;" the d is at column 6. When the
// text ends too early, the position is the start of the last token: in "x >= 1 &&" the operator
// begins at column 7.
INSTANTIATE_TEST_SUITE_P(
    XmlLoad, BrokenModel,
    testing::Values(
        BrokenModelCase{"unknown_element",
                        HEAD +
                            "<template><name>P</name><location id='a'><graphics/></location>"
                            "<init ref='a'/></template>" +
                            TAIL,
                        "Unknown tag in XML file@/nta/template[1]:1:0"},
        // Errors of the document itself lie in no text of the model.
        BrokenModelCase{"empty_root", "<nta/>", "$Missing_system_tag@/nta:1:0"},
        BrokenModelCase{"no_xml_at_all", "system P;",
                        "The document holds no XML element: a model is an XML document whose "
                        "root element is nta@:0:0"},
        BrokenModelCase{
            "missing_reference",
            HEAD + "<template><name>P</name>" + ONE_LOCATION +
                "<transition><source ref='a'/><target ref='b'/></transition></template>" + TAIL,
            // At the edge that holds it, naming the id.
            "Missing reference: no location or branch point has the id \"b\"@"
            "/nta/template[1]/transition[1]:1:0"},
        BrokenModelCase{"comment_element_in_the_system",
                        HEAD + "<template><name>P</name>" + ONE_LOCATION + "</template>" +
                            "<system><comment/>system P;</system></nta>",
                        "XPath is corrupted@/nta/template[1]:1:0"},
        BrokenModelCase{"truncated",
                        HEAD + "<template><name>P</name>" + ONE_LOCATION + "</template><sys",
                        "XML line 1: Couldn't find end of Start Tag sys@:0:0"},
        BrokenModelCase{
            "label_syntax_error",
            HEAD +
                "<template><name>P</name><location id='a'/><init ref='a'/>"
                "<transition><source ref='a'/><target ref='a'/>"
                "<label kind='guard'>x &gt;= 1 &amp;&amp;</label></transition></template>" +
                TAIL,
            "$syntax_error: $unexpected $end@/nta/template[1]/transition[1]/label[1]:1:7"},
        BrokenModelCase{
            "type_error",
            HEAD +
                "<template><name>P</name><location id='a'/><init ref='a'/>"
                "<transition><source ref='a'/><target ref='a'/>"
                "<label kind='guard'>v++ &gt; 1</label></transition></template>" +
                TAIL,
            "$Guard_must_be_side-effect_free@/nta/template[1]/transition[1]/label[1]:1:0 "
            "v++ > 1"},
        // A type error quotes the text it points at, on its line.
        BrokenModelCase{"declaration_type_error_on_line_two",
                        "<nta><declaration>int v; clock x;\nbool b = x;</declaration>"
                        "<template><name>P</name>" +
                            ONE_LOCATION + "</template>" + TAIL,
                        "$Must_be_computable_at_compile_time@/nta/declaration:2:9 x"},
        BrokenModelCase{"declaration_error_on_line_three",
                        "<nta><declaration>int a;\nint b;\nint c d;\n</declaration>"
                        "<template><name>P</name>" +
                            ONE_LOCATION + "</template>" + TAIL,
                        "$syntax_error: $unexpected T_ID, $expecting ';' $or ','@"
                        "/nta/declaration:3:6"},
        BrokenModelCase{"keyword_as_location_name",
                        HEAD +
                            "<template><name>P</name><location id='id7'><name>sup</name></location>"
                            "<init ref='id7'/></template>" +
                            TAIL,
                        "$Keywords_are_not_allowed_here@/nta/template[1]/location[1]/name:1:0"},
        BrokenModelCase{"missing_system",
                        HEAD + "<template><name>P</name>" + ONE_LOCATION +
                            "</template><queries/></nta>",
                        "$Missing_system_tag@/nta:1:0"}),
    [](const testing::TestParamInfo<BrokenModelCase>& info) {
        return std::string(info.param.what);
    });

// The name "sup" is a keyword and is refused, which one of the cases above checks as an error.
// Here the template must still get its location, named by an underscore and the id, so "id7" gives
// "_id7".
TEST(XmlLoad, KeywordNamedLocationIsDeclaredByItsId)
{
    TimedAutomataSystem system;
    loadXmlModelText((HEAD +
                      "<template><name>P</name><location id='id7'><name>sup</name>"
                      "</location><init ref='id7'/></template>" +
                      TAIL)
                         .c_str(),
                     system, true);
    const tmpldecl_t* p = findTemplate(system, "P");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(locationNames(*p), std::vector<std::string>{"_id7"});
    // The init element refers to the id, so it still finds the location under its replacement
    // name.
    EXPECT_EQ(p->initialLocation.getName(), "_id7");
}

TEST(XmlLoad, PathOfALabelDeepInTheDocument)
{
    // Puts a comments label ahead of the invariant, which makes the invariant the second label of
    // its location.
    auto location = [](const std::string& id, const std::string& invariant) {
        return "<location id='" + id + "'><label kind='comments'>c</label>" +
               "<label kind='invariant'>" + invariant + "</label></location>";
    };
    TimedAutomataSystem system;
    // Only the location d is malformed, with a parenthesis left open. It is the third location of
    // the second template, so a path counted over the whole document, or over invariants alone,
    // would differ from the expected one.
    loadXmlModelText((HEAD + "<template><name>P</name>" + location("a", "x &lt;= 1") +
                      "<init ref='a'/></template><template><name>Q</name>" +
                      location("b", "x &lt;= 1") + location("c", "x &lt;= 1") +
                      location("d", "x &lt;= (1") + "<init ref='b'/></template>" +
                      "<system>system P, Q;</system></nta>")
                         .c_str(),
                     system, true);
    ASSERT_EQ(system.getErrors().size(), 1u);
    EXPECT_EQ(system.getErrors()[0].start.path, "/nta/template[2]/location[3]/label[2]");
}

TEST(XmlLoad, ParseErrorsStopTheTypeCheck)
{
    // The guard has a side effect and the invariant is no invariant: errors
    // for the checker, which must not run after the syntax error.
    TimedAutomataSystem system;
    // Three labels are wrong, but only the doubled ":=" in the assignment is a syntax error. The
    // others parse and would be reported by the type checker.
    loadXmlModelText((HEAD +
                      "<template><name>P</name><location id='a'>"
                      "<label kind='invariant'>v = 2</label></location><init ref='a'/>"
                      "<transition><source ref='a'/><target ref='a'/>"
                      "<label kind='guard'>v++ &gt; 1</label>"
                      "<label kind='assignment'>v := := 1</label>"
                      "</transition></template>" +
                      TAIL)
                         .c_str(),
                     system, true);
    // One error means that the checker did not run, since the guard and the invariant would have
    // added their own.
    ASSERT_EQ(system.getErrors().size(), 1u) << errorsOf(system);
    // Type errors quote the text they point at, while this syntax error carries none.
    EXPECT_EQ(system.getErrors()[0].context, "");
    EXPECT_EQ(system.getErrors()[0].start.path, "/nta/template[1]/transition[1]/label[2]");
}

TEST(XmlLoad, HugeDocumentLoads)
{
    // About 50 MB: a declaration text of 12 MB, beyond the default limits
    // of libxml2, and 38 MB in comments of 1 MB.
    std::string xml = "<nta><declaration>int first;\n/*";
    // The filler sits inside a comment of the modelling language, so the declaration text is long
    // but declares only two variables.
    xml.append(12u << 20, 'c');
    xml += "*/\nint last;</declaration>";
    // The 38 blocks of 2^20 characters and the 12 above make 50 times 2^20, or 52,428,800
    // characters of filler.
    for (int i = 0; i < 38; ++i) {
        xml += "<!--";
        xml.append(1u << 20, 'c');
        xml += "-->";
    }
    xml += "<template><name>P</name>" + ONE_LOCATION + "</template>" + TAIL;
    TimedAutomataSystem system;
    EXPECT_EQ(loadXmlModelText(xml.c_str(), system, true), 0);
    EXPECT_EQ(errorsOf(system), "");
    // The variable is declared after the long comment, so finding it shows that the text was read
    // to its end and not cut off.
    EXPECT_FALSE(system.getGlobals().declarationScope.resolve("last").empty());
}

TEST(XmlLoad, EntityBombIsADocumentError)
{
    std::string xml = "<!DOCTYPE nta [<!ENTITY a0 'aaaaaaaaaaaaaaaa'>";
    // An entity refers eight times to the one before it, so its expanded length grows eightfold at
    // each level. Starting from 16 characters, a15 would expand to 16 * 8^15 = 2^49 characters,
    // although the document itself stays small.
    for (int i = 1; i <= 15; ++i) {
        xml += "<!ENTITY a" + std::to_string(i) + " '";
        for (int j = 0; j < 8; ++j) xml += "&a" + std::to_string(i - 1) + ";";
        xml += "'>";
    }
    // The reference stands in an attribute value. The root element is written out here instead of
    // using HEAD, because the document type must come before it.
    xml += "]><nta><template><name>P</name><location id='&a15;'/></template>" + TAIL;
    TimedAutomataSystem system;
    // A steady clock is not moved by changes to the system time, so the measured span is reliable.
    const auto start = std::chrono::steady_clock::now();
    loadXmlModelText(xml.c_str(), system, true);
    // The bound is generous for reading a short text but far too small for expanding the entities,
    // so it shows that the document is refused without expansion.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    // The error concerns the document as a whole, so it has no path and the position 0:0.
    EXPECT_EQ(errorsOf(system), "Nested entities are not allowed in XML document@:0:0");
}

} // namespace
