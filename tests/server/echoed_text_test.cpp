// The one form in which the server echoes text to the client: what is kept,
// what is escaped, and where a long text is cut.

#include "server/protocol.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

// Named, as the test files are compiled several to a unit.
namespace echoed_text {

using namespace server;

// A part of several bytes is appended whole, so the result holds as many characters as times says,
// not as many bytes: 256 times a two-byte character is 512 bytes. Zero or a negative count gives
// an empty string.
std::string repeat(const std::string& part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) text += part;
    return text;
}

// The characters a text shows, each escape counted by its characters.
size_t characters(const std::string& shown)
{
    // Counts the bytes that do not have the form 10xxxxxx, which in valid UTF-8 is one for each
    // character. The euro sign's three bytes give 1, while the escape \x7F, written out in ASCII,
    // gives 4.
    size_t n = 0;
    for (const char c : shown)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// One call and its exact result: text may be cut to make room, tail is what must follow it, and
// shown is both after escaping and cutting. The name becomes part of the test's name, so it must
// be unique and keep to letters and digits.
struct EchoCase {
    const char* name;
    std::string text;
    std::string tail;
    std::string shown;
};

class EchoedText : public testing::TestWithParam<EchoCase> {};

TEST_P(EchoedText, ShowsTheTextInOneForm)
{
    const EchoCase& c = GetParam();
    const std::string shown = echoedText(c.text, c.tail);
    EXPECT_EQ(shown, c.shown);
    // The limit is on characters as shown, so a string of 255 two-byte characters passes although
    // it has 510 bytes.
    EXPECT_LE(characters(shown), 255u);
    // What the server shows it shows again unchanged.
    EXPECT_EQ(echoedText(shown), shown);
}

// Kept as separate bytes so that cases can take a prefix with substr and get a character that
// breaks off early.
const std::string euro = "\xE2\x82\xAC";      // 3 bytes
const std::string smile = "\xF0\x9F\x98\x80"; // 4 bytes

// A text over 255 characters keeps at most 252 and gains "...". An escape that would cross that
// mark is dropped whole: 250 letters and a four-character escape make 254, so only the 250 letters
// stay. A tail takes its share first: with 12 characters of tail, 255 - 12 - 3 leaves 240 for the
// text; with 17, 235 are left, which hold 58 escapes of four (232) but not 59 (236). Some literals
// are split in two because a hex escape takes in every hex digit that follows it, so "A" or "bbbb"
// written directly after one would change the byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, EchoedText,
    testing::Values(
        EchoCase{"Ascii", "$Unknown_identifier: x", "", "$Unknown_identifier: x"},
        EchoCase{"Empty", "", "", ""}, EchoCase{"TabKept", "a\tb", "", "a\tb"},
        EchoCase{"CarriageReturn", "ver\rsion", "", "ver\\rsion"},
        EchoCase{"LineFeed", "a\nb", "", "a\\x0Ab"},
        EchoCase{"ZeroByte", std::string("a\0b", 3), "", "a\\x00b"},
        EchoCase{"Escape", "\x1B[0m", "", "\\x1B[0m"}, EchoCase{"Delete", "1\x7F", "", "1\\x7F"},
        EchoCase{"FirstC1Character", "a\xC2\x80", "", "a\\x80"},
        EchoCase{"NextLine", "a\xC2\x85z", "", "a\\x85z"},
        EchoCase{"LastC1Character", "\xC2\x9F", "", "\\x9F"},
        EchoCase{"NoBreakSpaceKept", "a\xC2\xA0z", "", "a\xC2\xA0z"},
        EchoCase{"MultiByteCharactersKept", "\xC3\xA9" + euro + smile, "",
                 "\xC3\xA9" + euro + smile},
        EchoCase{"LoneLeadByte", "int w = \xC3;", "", "int w = \\xC3;"},
        EchoCase{"LoneContinuationByte", "\xA9", "", "\\xA9"},
        EchoCase{"LeadByteBeforeAscii",
                 "\xC3"
                 "A",
                 "", "\\xC3A"},
        EchoCase{"OverlongTwoBytes", "\xC0\xAF", "", "\\xC0\\xAF"},
        EchoCase{"OverlongThreeBytes", "\xE0\x80\xAF", "", "\\xE0\\x80\\xAF"},
        EchoCase{"OverlongFourBytes", "\xF0\x80\x80\xAF", "", "\\xF0\\x80\\x80\\xAF"},
        EchoCase{"Surrogate", "\xED\xA0\x80", "", "\\xED\\xA0\\x80"},
        EchoCase{"AboveTheLastCode", "\xF4\x90\x80\x80", "", "\\xF4\\x90\\x80\\x80"},
        EchoCase{"LastCodeKept", "\xF4\x8F\xBF\xBF", "", "\xF4\x8F\xBF\xBF"},
        EchoCase{"NeverALeadByte", "\xF5\xFF", "", "\\xF5\\xFF"},
        EchoCase{"TruncatedAtTheEnd", "x" + euro.substr(0, 2), "", "x\\xE2\\x82"},
        EchoCase{"TruncatedBeforeAscii", smile.substr(0, 3) + "x", "", "\\xF0\\x9F\\x98x"},
        EchoCase{"TruncatedBeforeACharacter", "\xE2\x82" + euro, "", "\\xE2\\x82" + euro},
        // The cut counts characters as shown, not bytes.
        EchoCase{"Exactly255", std::string(255, 'q'), "", std::string(255, 'q')},
        EchoCase{"Just256", std::string(256, 'q'), "", std::string(252, 'q') + "..."},
        EchoCase{"Exactly255TwoByte", repeat("\xC3\xA9", 255), "", repeat("\xC3\xA9", 255)},
        EchoCase{"Just256TwoByte", repeat("\xC3\xA9", 256), "", repeat("\xC3\xA9", 252) + "..."},
        EchoCase{"ThreeByteLastOfTheCut", std::string(251, 'a') + euro + "bcde", "",
                 std::string(251, 'a') + euro + "..."},
        EchoCase{"FourByteEndsAFullText", std::string(254, 'a') + smile, "",
                 std::string(254, 'a') + smile},
        EchoCase{"FourBytePastTheCut", std::string(252, 'a') + smile + smile + smile + smile, "",
                 std::string(252, 'a') + "..."},
        EchoCase{"EscapeEndsAFullText", std::string(251, 'a') + "\x7F", "",
                 std::string(251, 'a') + "\\x7F"},
        EchoCase{"EscapeNotCutInTwo", std::string(250, 'a') + "\x7F" + "bbbb", "",
                 std::string(250, 'a') + "..."},
        EchoCase{"CarriageReturnNotCutInTwo", std::string(251, 'a') + "\r" + "bbbb", "",
                 std::string(251, 'a') + "..."},
        // A tail stays whole, shown the same way.
        EchoCase{"TailFits", "hello", ": Unknown command", "hello: Unknown command"},
        EchoCase{"TailShown", "a", "\r)", "a\\r)"},
        EchoCase{"TextCutBeforeTail", std::string(300, 'q'), " (1:5-1:305)",
                 std::string(240, 'q') + "... (1:5-1:305)"},
        EchoCase{"EscapedTextCutBeforeTail", repeat("\x01", 80), ": Unknown command",
                 repeat("\\x01", 58) + "...: Unknown command"},
        EchoCase{"TailTooLongIsCutWithTheText", "ab", std::string(300, 't'),
                 "ab" + std::string(250, 't') + "..."}),
    [](const testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

// Error replies and messages bound to a detail go through the same form.
TEST(ErrorReplyText, IsShownAsEchoedText)
{
    std::istringstream in;
    std::ostringstream out;
    {
        // writeErrorReply is given no stream: its reply reaches out through this object, which
        // must therefore exist before the call. The block ends its life before out is read.
        ProtocolStreams streams(in, out);
        writeErrorReply("bad\x7F.\xC3");
    }
    // The dot inside the text is doubled, and the single dot after the last escape closes the
    // reply.
    EXPECT_EQ(out.str(), "error\nbad\\x7F..\\xC3.\n");
    EXPECT_EQ(withDetail("$State_inconsistent_with_current_system", "location\r\xC2\x85"),
              "$State_inconsistent_with_current_system (location\\r\\x85)");
    // The closing parenthesis outlives the cut: 6 characters of "$Key (", 245 of the detail and 4
    // of "...)" make 255.
    const std::string cut = withDetail("$Key", std::string(300, 'd'));
    EXPECT_EQ(cut, "$Key (" + std::string(245, 'd') + "...)");
}

} // namespace echoed_text
