// What a load that fails tells the user: each reply must say what is wrong
// in the user's terms and where, since the client shows nothing else.

#include "server_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The reply to a load that failed with one error, at the path and place
// given, without context.
std::string rejection(const std::string& path, const std::string& place, const std::string& message)
{
    return "ok\nerror\n" + path + ".\n" + place + "\n" + message + ".\n.\n.\n0\n";
}

const std::string noPlace = "0 1 0 2147483647";

std::string replyTo(const std::string& input)
{
    const ServerRun run = runServer(input);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.errorOutput, "");
    return run.output;
}

TEST(LoadMessages, DanglingReferenceNamesTheIdAtItsTransition)
{
    const std::string model =
        "<nta><declaration>int n;</declaration><template><name>P</name>"
        "<location id=\"a\"><name>a</name></location><location id=\"b\"><name>b</name></location>"
        "<init ref=\"a\"/>\n"
        "<transition><source ref=\"a\"/><target ref=\"b\"/><label kind=\"guard\">n &lt; 5</label>"
        "</transition>\n"
        "<transition><source ref=\"b\"/><target ref=\"zz\"/></transition>\n"
        "</template><system>system P;</system></nta>\n";
    EXPECT_EQ(replyTo(loadText(model)),
              greeting + rejection("/nta/template[1]/transition[2]", "1 1 1 2",
                                   "Missing reference: no location or branch point has the id "
                                   "\"zz\""));
}

struct BrokenLoad {
    const char* name;
    std::string document;
    std::string reply;
};

class BrokenDocumentLoad : public testing::TestWithParam<BrokenLoad> {};

TEST_P(BrokenDocumentLoad, SaysWhatIsWrong)
{
    EXPECT_EQ(replyTo("newXMLSystem3\n" + GetParam().document + ".\n"),
              greeting + GetParam().reply);
}

const std::string modelNoun = "a model is an XML document whose root element is nta";

INSTANTIATE_TEST_SUITE_P(
    LoadMessages, BrokenDocumentLoad,
    testing::Values(
        BrokenLoad{"Empty", "", rejection("", noPlace, "The document is empty: " + modelNoun)},
        BrokenLoad{"NoElement", "hello\n",
                   rejection("", noPlace, "The document holds no XML element: " + modelNoun)},
        BrokenLoad{"RootNeverClosed", "<nta>\n",
                   rejection("", noPlace,
                             "The document ends before the element nta is closed: its end tag "
                             "</nta> is missing")},
        BrokenLoad{"EmptyRoot", "<nta/>\n", rejection("/nta", "1 1 1 2", "$Missing_system_tag")},
        BrokenLoad{"NoSystem", "<nta><declaration>int x;</declaration></nta>\n",
                   rejection("/nta", "1 1 1 2", "$Missing_system_tag")},
        // libxml2 complains of bytes the declared encoding cannot decode
        // outside the reader's handler; none of it may reach standard error.
        BrokenLoad{"UndecodableBytes",
                   "<?xml version=\"1.0\" encoding=\"utf-7\"?>\n<label>n++, m = 0</label>\n",
                   rejection("", noPlace, "Missing nta or project element")},
        // libxml2 stops at the byte and blames the markup after it.
        BrokenLoad{"AsciiDeclaredOtherByte",
                   "<?xml version=\"1.0\" encoding=\"ascii\"?>\n<nta>\n"
                   "<template><name>caf\xC3\xA9</name></template></nta>\n",
                   rejection("", noPlace,
                             "XML line 3: The document declares the encoding ascii but holds the "
                             "byte 0xC3, which is not ASCII, at column 20")},
        BrokenLoad{"Utf16OddLength", std::string("\xFE\xFF\0<\0n\0t\0a\0>\0", 13) + "\n",
                   rejection("", noPlace,
                             "XML line 1: The document is in UTF-16, but its last character has "
                             "only one byte")},
        BrokenLoad{"Utf16HalfSurrogate", std::string("<\0a\0\n\0\x3D\xD8!\0", 10) + "\n",
                   rejection("", noPlace,
                             "XML line 2: The document is in UTF-16, but it holds the first half "
                             "of a surrogate pair without the second")},
        BrokenLoad{"Utf32", std::string("<\0\0\0n\0\0\0", 8) + "\n",
                   rejection("", noPlace,
                             "The document is in UTF-32, which the server does not read: a model "
                             "is in UTF-8, UTF-16 or the encoding its XML declaration names")}),
    [](const testing::TestParamInfo<BrokenLoad>& info) { return std::string(info.param.name); });

// The model as UTF-16 code units of the given byte order, from its UTF-8.
std::string utf16(const std::string& utf8, bool bigEndian, bool byteOrderMark)
{
    std::string out;
    auto unit = [&](unsigned value) {
        const char high = static_cast<char>(value >> 8), low = static_cast<char>(value & 0xFF);
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    };
    if (byteOrderMark) unit(0xFEFF);
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        unsigned code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        if (code < 0x10000) {
            unit(code);
        } else {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// A model in UTF-16 loads as the same model in UTF-8 does, whatever its byte
// order, its mark and its line ends: a byte 13 or 10 inside it is half of a
// character, and the newline before the line "." is the protocol's.
TEST(LoadMessages, Utf16ModelLoadsAsItsUtf8)
{
    const std::string model =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<nta><declaration>// \xE0\xB4\x8A "
        "\xF0\x9F\x98\x80 \xC4\x8A\r\nint v;\nclock x;</declaration>\r\n<template><name>P</name>"
        "<location id=\"a\"><name>a</name><label kind=\"invariant\">x &lt;= 3</label></location>"
        "<init ref=\"a\"/></template><system>system P;</system></nta>";
    std::string asUtf8 = model;
    asUtf8.replace(asUtf8.find("UTF-16"), 6, "UTF-8");
    const std::string expected = replyTo(loadText(asUtf8 + "\n") + query("E<> P.a && x == 3"));
    ASSERT_NE(expected.find("ok\nT\n"), std::string::npos) << expected;
    for (bool bigEndian : {true, false}) {
        for (bool mark : {true, false}) {
            for (const char* end : {"\n", "\r\n"}) {
                SCOPED_TRACE(std::string(bigEndian ? "BE" : "LE") + (mark ? " mark" : "") +
                             (end[0] == '\r' ? " CRLF" : ""));
                const std::string session = "newXMLSystem3\n" + utf16(model, bigEndian, mark) +
                                            end + "." + end + query("E<> P.a && x == 3");
                EXPECT_EQ(replyTo(session), expected);
            }
        }
    }
}

// The initial location written before the branch point: the walk stops at
// the branch point, though the system element is there.
TEST(LoadMessages, ElementOutOfOrderIsNamed)
{
    std::string model = readExample("lossy-retry.xml");
    const std::string branchpoint = "<branchpoint id=\"s_outcome\" x=\"160\" y=\"0\"/>";
    const std::string init = "<init ref=\"s_send\"/>";
    const auto b = model.find(branchpoint);
    ASSERT_NE(b, std::string::npos);
    model.erase(b, branchpoint.size());
    const auto i = model.find(init);
    ASSERT_NE(i, std::string::npos);
    model.insert(i + init.size(), branchpoint);
    EXPECT_EQ(replyTo(loadText(model)),
              greeting + rejection("/nta/template[1]/branchpoint[1]", "1 1 1 2",
                                   "The element branchpoint is out of order: the elements of a "
                                   "template come in the order name, parameter, declaration, "
                                   "location, branchpoint, init, transition"));
}

// Only queries follow the system: a declaration placed after it would
// otherwise be dropped from the model without a word.
TEST(LoadMessages, ModelPartAfterTheSystemIsNamed)
{
    const std::string model = "<nta><template><name>P</name><location id=\"a\"/><init ref=\"a\"/>"
                              "</template><system>system P;</system><declaration>int n = 1;"
                              "</declaration><queries/></nta>\n";
    EXPECT_EQ(replyTo(loadText(model)),
              greeting + rejection("/nta/declaration", "1 1 1 2",
                                   "The element declaration is out of order: the elements of a "
                                   "model come in the order declaration, template, lsc, "
                                   "instantiation, system, queries"));
}

// The first error of a model in the older syntax says so; the others, and
// the errors of a model that is wrong in either syntax, stay as the parser
// gives them.
TEST(LoadMessages, OlderSyntaxIsNamedInTheFirstError)
{
    const std::string hint = " (the model is written in the older syntax of the modelling "
                             "language: the server reads it when started with KELMIR_OLD_SYNTAX "
                             "set).\n";
    const std::string older =
        replyTo(loadExample("fischer-old.xml", KELMIR_EXAMPLES_DIR "/models"));
    EXPECT_EQ(older.find("ok\n.\nok\nerror\n/nta/declaration.\n2 7 2 8\n$syntax_error: $unexpected "
                         "T_ID" +
                         hint),
              0u)
        << older;
    EXPECT_EQ(occurrences(older, "KELMIR_OLD_SYNTAX"), 1u) << older;

    const std::string wrong = replyTo(loadText(
        "<nta><declaration>int x = ;</declaration><template><name>P</name><location id=\"a\"/>"
        "<init ref=\"a\"/></template><system>system P;</system></nta>\n"));
    EXPECT_NE(wrong.find("$syntax_error"), std::string::npos) << wrong;
    EXPECT_EQ(occurrences(wrong, "KELMIR_OLD_SYNTAX"), 0u) << wrong;
}

// The invariant as written, over the whole label: not the conjunction the
// type checker turns it into.
TEST(LoadMessages, UndefinedInitialStateShowsTheInvariantAsWritten)
{
    const std::string model =
        "<nta><declaration>int n; clock x;</declaration><template><name>P</name>"
        "<location id=\"a\"><name>a</name><label kind=\"invariant\">x&lt;=3 &amp;&amp;  "
        "n&gt;0</label></location><init ref=\"a\"/></template><system>system P;</system></nta>\n";
    EXPECT_EQ(replyTo(loadText(model)),
              greeting + "ok\nerror\n/nta/template[1]/location[1]/label[1].\n1 1 1 13\n"
                         "$The_initial_state_is_undefined.\nx<=3 &&  n>0.\n.\n0\n");
}

TEST(LoadMessages, SizeLimitSaysWhichOne)
{
    const std::string model =
        "<nta><declaration>int a[20000000];</declaration><template><name>P</name>"
        "<location id=\"a\"/><init ref=\"a\"/></template><system>system P;</system></nta>\n";
    const std::string reply = replyTo(loadText(model));
    EXPECT_NE(reply.find("ok\nerror\n/nta/declaration.\n1 6 1 16\n$Size_limit_exceeded: a "
                         "variable holds at most 16777216 cells.\n"),
              std::string::npos)
        << reply;
}

} // namespace
