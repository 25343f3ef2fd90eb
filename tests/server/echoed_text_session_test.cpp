// Texts the server echoes from a client's input, through the built server:
// every reply stays valid UTF-8 and keeps its lines whatever bytes the model
// or the command line held, and a long context is cut as a message is.

#include "server_process.h"

#include <gtest/gtest.h>

#include <string>

// Named, as the test files are compiled several to a unit.
namespace echoed_session {

// A model whose declarations are "int v = " and the text given.
std::string modelWith(const std::string& initialiser)
{
    return "<nta><declaration>int v = " + initialiser +
           "</declaration><template><name>P</name><location id='a'><name>A</name></location>"
           "<init ref='a'/></template><system>system P;</system></nta>\n";
}

// Whether the text is well-formed UTF-8 (no overlong form, no surrogate).
bool validUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high) return false;
        for (size_t k = 2; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

struct EchoSession {
    const char* name;
    std::string input;
    std::string reply; // everything after the greeting
};

class EchoedReply : public testing::TestWithParam<EchoSession> {};

TEST_P(EchoedReply, StaysValidUtf8OnItsLines)
{
    const EchoSession& c = GetParam();
    const ServerRun run = runServer(c.input);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.errorOutput, "");
    EXPECT_EQ(run.output, greeting + c.reply);
    EXPECT_TRUE(validUtf8(run.output)) << run.output;
}

const std::string rejected = ".\n0\n";
const std::string acute = "\xC3\xA9";

std::string repeat(const std::string& part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) text += part;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, EchoedReply,
    testing::Values(
        // A character the scanner does not know was taken byte by byte:
        // two errors quoted one byte each, no UTF-8 alone. It is one
        // character, at its two bytes.
        EchoSession{"CharacterTheScannerDoesNotKnow", loadText(modelWith("\xC3\xA9;")),
                    "ok\n"
                    "error\n/nta/declaration.\n1 9 1 11\n$Unknown_symbol.\n\xC3\xA9.\n"
                    "error\n/nta/declaration.\n1 9 1 11\n$syntax_error: $unexpected T_ERROR.\n"
                    "\xC3\xA9.\n" +
                        rejected},
        EchoSession{"FourByteCharacterTheScannerDoesNotKnow",
                    loadText(modelWith("\xF0\x9F\x98\x80;")),
                    "ok\n"
                    "error\n/nta/declaration.\n1 9 1 13\n$Unknown_symbol.\n\xF0\x9F\x98\x80.\n"
                    "error\n/nta/declaration.\n1 9 1 13\n$syntax_error: $unexpected T_ERROR.\n"
                    "\xF0\x9F\x98\x80.\n" +
                        rejected},
        // A DEL was echoed raw, though the unknown command escapes it.
        EchoSession{"DeleteInALoadContext", loadText(modelWith("1\x7F;")),
                    "ok\n"
                    "error\n/nta/declaration.\n1 10 1 11\n$Unknown_symbol.\n\\x7F.\n"
                    "error\n/nta/declaration.\n1 10 1 11\n"
                    "$syntax_error: $unexpected T_ERROR, $expecting ';' $or ','.\n\\x7F.\n" +
                        rejected},
        // A 600-character name was echoed whole in the context. A cut text
        // ends in "...": on the wire its dots doubled, then the closing dot.
        EchoSession{"LongContextCut", loadText(modelWith(std::string(600, 'q') + ";")),
                    "ok\n"
                    "error\n/nta/declaration.\n1 9 1 609\n$Unknown_identifier: " +
                        std::string(231, 'q') + ".......\n" + std::string(252, 'q') + ".......\n" +
                        rejected},
        // A context of several-byte characters (an expression as written,
        // its comment included) is cut after 255 of them, between two.
        EchoSession{"LongContextOfTwoByteCharacters",
                    loadText("<nta><declaration>int n; const int k = n /* " + repeat(acute, 300) +
                             " */ + 1;</declaration><template><name>P</name><location id='a'>"
                             "<name>A</name></location><init ref='a'/></template>"
                             "<system>system P;</system></nta>\n"),
                    "ok\nerror\n/nta/declaration.\n1 22 1 634\n"
                    "$Must_be_computable_at_compile_time.\nn /* " +
                        repeat(acute, 247) + ".......\n" + rejected},
        // The command line: C1 controls and stray bytes escaped, a character
        // of several bytes kept.
        EchoSession{"UnknownCommand", "ver\xC2\x85sion\xFF\xC3\xA9\t\n",
                    "error\nver\\x85sion\\xFF\xC3\xA9\t: Unknown command.\n"},
        // A line is read up to 99 bytes: a character the limit cut was
        // echoed as its lone first bytes.
        EchoSession{"CommandLineCutInsideACharacter", repeat(acute, 50) + "\n",
                    "error\n" + repeat(acute, 49) + ": Unknown command.\n"},
        EchoSession{"CommandLineCutInsideAThreeByteCharacter",
                    std::string(97, 'v') + "\xE2\x82\xAC\n",
                    "error\n" + std::string(97, 'v') + ": Unknown command.\n"},
        // A character the limit does not cut stays, and a stray byte at the
        // limit is no character to leave out.
        EchoSession{"CommandLineEndingOnAWholeCharacter", std::string(97, 'v') + acute + "w\n",
                    "error\n" + std::string(97, 'v') + acute + ": Unknown command.\n"},
        EchoSession{"CommandLineCutAfterAStrayByte", std::string(98, 'v') + "\xFF\xFF\n",
                    "error\n" + std::string(98, 'v') + "\\xFF: Unknown command.\n"}),
    [](const testing::TestParamInfo<EchoSession>& info) { return std::string(info.param.name); });

} // namespace echoed_session
