// Labels and declarations that XML markup splits into several text nodes,
// through the built server: the model checked is the whole text, and an
// error after the markup points at the right place of it.
#include <gtest/gtest.h>

#include <string>

#include "server_process.h"

// Named, so that its names stay apart from those of other files compiled
// in one unit with it.
namespace xml_text_session {
namespace {

// P moves from a to b over one edge; w starts at 7 unless the declaration
// says otherwise.
std::string model(const std::string& declaration, const std::string& guard,
                  const std::string& update, const std::string& doctype = "")
{
    return doctype + "<nta><declaration>" + declaration +
           "</declaration><template><name>P</name><location id=\"a\"><name>a</name></location>"
           "<location id=\"b\"><name>b</name></location><init ref=\"a\"/><transition>"
           "<source ref=\"a\"/><target ref=\"b\"/><label kind=\"guard\">" +
           guard + "</label><label kind=\"assignment\">" + update +
           "</label></transition></template><system>system P;</system></nta>\n";
}

struct SplitCase {
    const char* name;
    std::string model;
    std::string query;
    const std::string& reply;
};

class SplitLabel : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitLabel, IsCheckedWhole)
{
    EXPECT_EQ(afterLoad(loadText(GetParam().model) + query(GetParam().query)), GetParam().reply);
}

const std::string decl = "int v; int w = 7;";

INSTANTIATE_TEST_SUITE_P(
    XmlText, SplitLabel,
    testing::Values(
        // The second conjunct, after the markup, is false: b is unreachable.
        SplitCase{"CommentInGuard", model(decl, "w == 7 <!-- c --> &amp;&amp; v == 5", "v = 1"),
                  "E<> P.b", notSatisfied},
        SplitCase{"ProcessingInstructionInGuard",
                  model(decl, "w == 7 <?x y?> &amp;&amp; v == 5", "v = 1"), "E<> P.b",
                  notSatisfied},
        SplitCase{
            "CdataAndCommentInGuard",
            model(decl, "<![CDATA[w > 6]]><!-- c\n --> &amp;&amp; <![CDATA[v > 0]]>", "v = 1"),
            "E<> P.b", notSatisfied},
        SplitCase{"EntityInGuard",
                  model(decl, "w == 7 &amp;&amp; &g;", "v = 1",
                        "<!DOCTYPE nta [<!ENTITY g \"v == 5\">]>"),
                  "E<> P.b", notSatisfied},
        // The second assignment, after the comment, is made.
        SplitCase{"CommentInUpdate", model(decl, "w == 7", "v = 1 <!-- c -->, w = 9"),
                  "E<> P.b && w == 9", satisfied},
        // The second variable, after the comment, keeps its initial value.
        SplitCase{"CommentInDeclaration", model("int v;<!-- c --> int w = 7;", "w == 7", "v = 1"),
                  "E<> P.b", satisfied},
        SplitCase{"ProcessingInstructionInDeclaration",
                  model("int v;<?x y?> int w = 3;", "w == 7", "v = 1"), "E<> P.b", notSatisfied}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(XmlText, AnErrorAfterACommentPointsAtItsTextAndQuotesIt)
{
    // Positions count in the text without the comment: "v" is the 12th
    // character of "w == 0  && v[1] == 1" and of its second line after a
    // comment that spans lines.
    const std::string oneLine = model(decl, "w == 0 <!-- c --> &amp;&amp; v[1] == 1", "v = 1");
    const std::string twoLines =
        model(decl, "w == 0 <!-- a\nb --> &amp;&amp;\n  v[1] == 1", "v = 1");
    const std::string rejection = "ok\nerror\n/nta/template[1]/transition[1]/label[1].\n";
    EXPECT_EQ(runServer(loadText(oneLine)).output,
              greeting + rejection + "1 12 1 13\n$Array_expected.\nv.\n.\n0\n");
    EXPECT_EQ(runServer(loadText(twoLines)).output,
              greeting + rejection + "2 3 2 4\n$Array_expected.\nv.\n.\n0\n");
}

} // namespace
} // namespace xml_text_session
