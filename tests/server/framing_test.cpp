// The text primitives of the protocol: reading client documents and lines,
// and writing escaped blocks.

#include "server/protocol.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>

namespace {

using namespace server;

// Takes the characters straight from the stream buffer, so what is left is returned even when the
// stream's state flags already report end of input. The call consumes them.
std::string restOf(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in.rdbuf()), {});
}

// The document and rest fields are compared only when complete is true, so cases that must fail
// leave them empty.
struct DocumentCase {
    const char* name;
    std::string input;
    bool complete;
    std::string document;
    std::string rest; // what is left of the input afterwards
};

class ReadDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(ReadDocument, StopsAtTheDotLine)
{
    const DocumentCase& c = GetParam();
    std::istringstream in(c.input);
    std::ostringstream out;
    // readDocument takes no input stream as argument: it works on the pair handed over here, so
    // this object has to exist before the call.
    ProtocolStreams streams(in, out);
    std::ostringstream document;
    EXPECT_EQ(readDocument(document), c.complete);
    if (c.complete) {
        EXPECT_EQ(document.str(), c.document);
        EXPECT_EQ(restOf(in), c.rest);
    }
    // Reading sends nothing to the client, not even when the input ends before the dot line.
    EXPECT_EQ(out.str(), "");
}

// The dot ends a document only when it is alone on its line and a newline follows: ". " with a
// space is content, and "x\n." is incomplete. Dots inside the text stay as they are, with no
// undoubling to mirror what writeBlock does on output.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDocument,
    ::testing::Values(
        DocumentCase{"OneLine", "<nta/>\n.\nversion\n", true, "<nta/>\n", "version\n"},
        DocumentCase{"CarriageReturnsDropped", "<nta/>\r\n.\r\nquit\r\n", true, "<nta/>\n",
                     "quit\r\n"},
        DocumentCase{"DotsKeptAsTheyAre", "a..b\n.c\n. \n.\n", true, "a..b\n.c\n. \n", ""},
        DocumentCase{"EmptyLineBeforeDot", "\n.\nx", true, "\n", "x"},
        DocumentCase{"OnlyTheDotLine", ".\nversion\n", true, "", "version\n"},
        DocumentCase{"DotLineAtTheEndWithoutNewline", "x\n.", false, "", ""},
        DocumentCase{"EndsBeforeTheDot", "<nta>\n<system/>\n", false, "", ""},
        DocumentCase{"NothingAtAll", "", false, "", ""},
        DocumentCase{"OneCharacter", "x", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The text travels as a view with its length, so a null character inside it reaches the writer
// instead of ending it.
std::string escaped(void (*write)(std::string_view), std::string_view text)
{
    std::istringstream in;
    std::ostringstream out;
    ProtocolStreams streams(in, out);
    write(text);
    return out.str();
}

TEST(WriteBlock, DoublesEveryDotAndEndsWithDotLine)
{
    EXPECT_EQ(escaped(writeBlock, "a.b"), "a..b.\n");
    EXPECT_EQ(escaped(writeBlock, ""), ".\n");
    EXPECT_EQ(escaped(writeBlock, "line\n"), "line\n.\n");
    // The second line's two dots become four and the terminator adds a fifth, because no newline
    // is put before it when the text lacks one.
    EXPECT_EQ(escaped(writeBlock, ".\n.."), "..\n.....\n");
    // The explicit lengths keep the null character: four characters go in, and seven come out with
    // the doubled dot, the final dot and the newline.
    EXPECT_EQ(escaped(writeBlock, std::string_view("a\0.b", 4)), std::string("a\0..b.\n", 7));
}

TEST(WriteEscaped, DoublesDotsWithoutTerminator)
{
    EXPECT_EQ(escaped(writeEscaped, "1.0.2"), "1..0..2");
    EXPECT_EQ(escaped(writeEscaped, ""), "");
}

TEST(ReadLine, CutsLongLinesAndDiscardsTheirRest)
{
    std::istringstream in("short\n" + std::string(150, 'a') + "\n\nlast");
    std::ostringstream out;
    ProtocolStreams streams(in, out);
    std::string line;
    ASSERT_TRUE(readLine(line, 98));
    EXPECT_EQ(line, "short");
    ASSERT_TRUE(readLine(line, 98));
    // Of the 150 characters 98 are kept; the other 52 go with their newline, so the next read
    // gives the empty line and not a remainder.
    EXPECT_EQ(line, std::string(98, 'a'));
    ASSERT_TRUE(readLine(line, 98));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(atEndOfInput());
    ASSERT_TRUE(readLine(line, 98));
    EXPECT_EQ(line, "last");
    EXPECT_TRUE(atEndOfInput());
    // A failed read also clears the line, so no text of the previous one lingers.
    EXPECT_FALSE(readLine(line, 98));
    EXPECT_EQ(line, "");
}

// A line's last carriage return is dropped, as a client writing CR LF needs;
// any other carriage return is part of the line.
TEST(ReadLine, DropsOneTrailingCarriageReturn)
{
    struct Case {
        std::string input;
        std::string line;
    };
    const Case cases[] = {
        {"order 1\r\n", "order 1"},
        {"\r\n", ""},
        {"a\r\r\n", "a\r"},
        {"a\rb\n", "a\rb"},
        {"\rversion\n", "\rversion"},
        {"last\r", "last"},
        {std::string(97, 'a') + "\r\n", std::string(97, 'a')},
        // A cut line never kept its carriage return.
        {std::string(98, 'a') + "\r\n", std::string(98, 'a')},
        {std::string(120, 'a') + "\r\n", std::string(98, 'a')},
    };
    for (const Case& c : cases) {
        // A following line shows that exactly one line was consumed. It is added only behind a
        // newline, since otherwise it would join the line under test.
        const bool newline = c.input.back() == '\n';
        std::istringstream in(newline ? c.input + "next\n" : c.input);
        std::ostringstream out;
        ProtocolStreams streams(in, out);
        std::string line;
        ASSERT_TRUE(readLine(line, 98));
        EXPECT_EQ(line, c.line) << c.input.size() << " characters";
        if (newline) {
            ASSERT_TRUE(readLine(line, 98));
            EXPECT_EQ(line, "next");
        }
    }
}

TEST(SkipToTerminator, StopsBehindDotNewline)
{
    // Here the dot need only be the last character of its line, before an optional carriage
    // return: "3 ." and "4." both end the skip, while the dot in "1.5" does not. The last line has
    // no such dot, so the third skip runs out of input and fails.
    std::istringstream in("1.5 2 0\n3 .\nnext\n4.\r\nlast\n1.0 2.5\n");
    std::ostringstream out;
    ProtocolStreams streams(in, out);
    EXPECT_TRUE(skipToTerminator());
    std::string line;
    ASSERT_TRUE(readLine(line, 98));
    EXPECT_EQ(line, "next");
    EXPECT_TRUE(skipToTerminator());
    ASSERT_TRUE(readLine(line, 98));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(skipToTerminator());
}

TEST(ProtocolErrors, MessagesAreBoundedAndTakenAsArguments)
{
    // The buffers hold every character a reply shows; the reply cuts there.
    std::string longText(2000, 'z');
    ProtocolError p("%s: Unknown command", longText.c_str());
    // One byte of the buffer goes to the terminating null. The 2000 characters must be at least as
    // many as fit, so that the cut falls before the colon.
    EXPECT_EQ(std::string(p.what()), std::string(errorMessageBytes - 1, 'z'));
    InputError i(longText);
    EXPECT_EQ(std::string(i.what()), std::string(errorMessageBytes - 1, 'z'));
    // Text from a query is never read as a format.
    EXPECT_STREQ(InputError("100%s sure %n").what(), "100%s sure %n");
}

} // namespace
