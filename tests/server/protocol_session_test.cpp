// End-to-end sessions: the built server is started, a whole client session
// is written to its standard input, and its standard output and exit status
// are compared byte for byte.

#include "server/build_info.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A single dot closes a reply on the wire, so a dot that belongs to the text is sent twice: "1.0"
// becomes "1..0". The argument must be raw text, because a second pass would double the dots
// again.
std::string doubleDots(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        // The character itself is already appended, so this adds only the second dot of the pair.
        if (c == '.') out += '.';
    }
    return out;
}

// Adds the status line and the closing dot, but escapes nothing. The caller passes the message as
// it appears on the wire, with dots doubled and an inner carriage return written as backslash and
// r: "get..Options: Unknown command" is the reply to the command "get.Options".
std::string errorReply(const std::string& escapedMessage)
{
    return "error\n" + escapedMessage + ".\n";
}

// Built from the macros of the build's own header, so the expectation follows a change of version
// or revision. Those two pass through doubleDots; the other macros are joined to the literals as
// they are. The literals are already in wire form: "rev.." is one dot of text, and "server..." is
// one dot of text followed by the dot that closes the reply.
std::string versionReply()
{
    return std::string("ok\n(" KELMIR_EDITION ") KELMIR version ") + doubleDots(KELMIR_VERSION) +
           " (rev.. " + doubleDots(KELMIR_REVISION) +
           "), " KELMIR_BUILD_MONTH " " KELMIR_BUILD_YEAR " -- server...\n";
}

// One row of a table: what the client sends and what must come back. Both parameterized suites
// below take their rows in this form.
struct Session {
    // Becomes part of the test's name through sessionName, so it must be unique within its table
    // and hold only letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // The whole of standard input. A row need not end with quit, since the server also leaves its
    // loop at the end of input, and some rows leave out the last newline on purpose.
    std::string input;
    std::string replies; // everything after the greeting
    // Each row of the tables below expects 0, even where the session ends in a protocol violation:
    // an error is reported in the reply, not in the exit status.
    int exitStatus;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Session. Without it a failure would describe the parameter by a dump of the struct's bytes.
void PrintTo(const Session& s, std::ostream* os) { *os << s.name; }

class ProtocolSession : public ::testing::TestWithParam<Session> {};

// Sends the input unchanged and compares everything the server wrote with the greeting followed by
// the row's replies. Because the comparison is exact, a reply too many fails as surely as a
// missing one; this is how the rows check that each command is answered once.
TEST_P(ProtocolSession, RepliesAndExitStatus)
{
    const Session& s = GetParam();
    ServerRun run = runServer(s.input);
    // Stops the test at a timeout, since the output is then incomplete and the comparisons below
    // would only add failures that follow from the hang.
    ASSERT_FALSE(run.timedOut) << "server hung; output so far:\n" << run.output;
    EXPECT_EQ(run.output, greeting + s.replies);
    EXPECT_EQ(run.exitStatus, s.exitStatus);
}

// Passed to both instantiations, so that a test is listed under its row's name, as in
// CommandLoop/ProtocolSession.RepliesAndExitStatus/VersionBanner, and not under the row's index.
std::string sessionName(const ::testing::TestParamInfo<Session>& info) { return info.param.name; }

// The same session written by a client that ends its lines with CR LF: every
// newline not already preceded by a carriage return gets one. The replies
// must not change, since the server drops a trailing carriage return from
// command and option lines as from documents.
std::string withCrLf(const std::string& input)
{
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The test for i == 0 comes first because the first character has no predecessor to look
        // at. The predecessor is read from the input, not from the output, so "\n\n" becomes
        // "\r\n\r\n", while an existing "\r\n" stays as it is.
        if (input[i] == '\n' && (i == 0 || input[i - 1] != '\r')) out += '\r';
        out += input[i];
    }
    return out;
}

// A suite of its own, so that a table can be run with ProtocolSession alone. The carriage return
// table does so, as its rows choose their own line ends.
class CrLfSession : public ::testing::TestWithParam<Session> {};

TEST_P(CrLfSession, RepliesAsToNewlines)
{
    const Session& s = GetParam();
    // Only the input is converted. The expected replies keep their plain newlines, so a server
    // that copied the client's line ends into its answers would fail here.
    ServerRun run = runServer(withCrLf(s.input));
    ASSERT_FALSE(run.timedOut) << "server hung; output so far:\n" << run.output;
    EXPECT_EQ(run.output, greeting + s.replies);
    EXPECT_EQ(run.exitStatus, s.exitStatus);
}

// Every table of sessions runs twice: as written, and with CR LF line ends.
#define INSTANTIATE_SESSIONS(name, sessions)                                                       \
    INSTANTIATE_TEST_SUITE_P(name, ProtocolSession, ::testing::ValuesIn(sessions), sessionName);   \
    INSTANTIATE_TEST_SUITE_P(name, CrLfSession, ::testing::ValuesIn(sessions), sessionName)

// ---------------------------------------------------------------- the loop

const std::string line99(99, 'x');

// A command is matched whole and by case, so "Quit" and "quit " are unknown. Lines are cut at 99
// characters before the lookup: of 100000 dots 99 are kept, and the reply shows them doubled as
// 198. A "version" at the end of a row proves that the server still reads at a line's start, or,
// after quit, that it reads no more.
const Session commandLoopSessions[] = {
    Session{"EndOfInputAfterGreeting", "", "", 0},
    Session{"EmptyLinesGetNoReply", "\n\n\n", "", 0},
    Session{"QuitEndsSilently", "quit\nversion\n", "", 0},
    Session{"QuitLookalikesAreUnknown", "Quit\nquit \nqui\nquit\nversion\n",
            errorReply("Quit: Unknown command") + errorReply("quit : Unknown command") +
                errorReply("qui: Unknown command"),
            0},
    Session{"UnknownCommandIsEscaped", "get.Options\n", errorReply("get..Options: Unknown command"),
            0},
    Session{"LastLineWithoutNewlineIsExecuted", "concreteModelCheck", "ok\n.\n", 0},
    Session{"ConcreteModelCheckReadsNothingFurther", "concreteModelCheck\nversion\n",
            "ok\n.\n" + versionReply(), 0},
    Session{"VersionBanner", "version\n", versionReply(), 0},
    Session{"CommandOf99CharactersIsLookedUpWhole", line99 + "\nversion\n",
            errorReply(line99 + ": Unknown command") + versionReply(), 0},
    // The rest of an over-long line is discarded, not read as the command
    // "quit".
    Session{"OverLongCommandLineAnsweredOnce", line99 + "quit\nversion\n",
            errorReply(line99 + ": Unknown command") + versionReply(), 0},
    Session{"VeryLongCommandLine", std::string(100000, '.') + "\nversion\n",
            errorReply(std::string(198, '.') + ": Unknown command") + versionReply(), 0},
};
// Gives two groups of tests with the prefix CommandLoop, one for each suite. They may share the
// prefix because the suite names differ.
INSTANTIATE_SESSIONS(CommandLoop, commandLoopSessions);

// The rejection of a model whose system line names no template, the name
// quoted as its context.
const std::string undefinedProcessP =
    "ok\nerror\n/nta/system.\n1 8 1 9\n$No_such_process: P.\nP.\n.\n0\n";

// Only one carriage return, and only at the end of a line, is dropped.
const Session carriageReturnSessions[] = {
    Session{"MixedLineEnds", "version\r\nconcreteModelCheck\nversion\r\n",
            versionReply() + "ok\n.\n" + versionReply(), 0},
    Session{"EmptyCrLfLineGetsNoReply", "\r\n\r\nversion\r\n", versionReply(), 0},
    Session{"QuitWithCrLf", "quit\r\nversion\r\n", "", 0},
    Session{"UnknownCommandWithoutItsCarriageReturn", "help\r\n",
            errorReply("help: Unknown command"), 0},
    // A carriage return that is not the line's end is part of the line; the
    // reply shows it, so that a client splitting lines on it stays in step.
    Session{"CarriageReturnInsideLineShown", "ver\rsion\r\n",
            errorReply("ver\\rsion: Unknown command"), 0},
    Session{"SecondCarriageReturnShown", "version\r\r\n", errorReply("version\\r: Unknown command"),
            0},
    Session{"LastLineWithoutNewline", "version\r", versionReply(), 0},
    Session{"OptionNameWithoutValue", "setOptions\r\norder\r\n.\r\nversion\r\n",
            errorReply("$syntax_error") + versionReply(), 0},
    Session{"OptionValuesWithCrLf",
            "setOptions\r\nreuse T\r\nzoneFormat 0\r\n"
            "statistical 0.01 0.01 0.05 0.05 0.05 0.9 1.1 0 0 4096 0.01\r\n.\r\nversion\r\n",
            "ok\n.\n" + versionReply(), 0},
    Session{"CutCommandLineLosesItsCarriageReturn", std::string(99, 'y') + "\r\nversion\r\n",
            errorReply(std::string(99, 'y') + ": Unknown command") + versionReply(), 0},
    Session{"ModelWithCrLf",
            "newXMLSystem2\r\n<nta>\r\n<system>system P;</system>\r\n</nta>\r\n.\r\nversion\r\n",
            undefinedProcessP + versionReply(), 0},
};
// Leaves out the CR LF suite: withCrLf would make the mixed line ends of the first row uniform and
// leave the input of the other rows as it is, so nothing new would be tested.
INSTANTIATE_TEST_SUITE_P(CarriageReturns, ProtocolSession,
                         ::testing::ValuesIn(carriageReturnSessions), sessionName);

// ------------------------------------- commands not built, or without a model

// A command that needs a model reads all of its input before it answers
// that there is none.
const std::string noSystem = errorReply("No system received");

// The "version" behind a command's data shows that exactly this data was consumed. Had the server
// answered before reading it, the lines left over would be taken for commands and draw replies of
// their own. Where the input ends before the closing dot, the protocol violation is reported and
// not the missing system.
const Session unavailableCommandSessions[] = {
    Session{"GetInitialState", "getInitialState\nversion\n", noSystem + versionReply(), 0},
    Session{"ConcreteGetInitial", "concreteGetInitial\nversion\n", noSystem + versionReply(), 0},
    Session{"ModelIsReadAndDropped",
            "newXMLSystem2\n<nta>\n<system>system P;</system>\n</nta>\n.\nversion\n",
            undefinedProcessP + versionReply(), 0},
    Session{"EmptyModelDocumentKeepsSync", "newXMLSystem3\n.\nversion\n",
            "ok\nerror\n.\n0 1 0 2147483647\nThe document is empty: a model is an XML "
            "document whose root element is nta.\n.\n.\n0\n" +
                versionReply(),
            0},
    Session{"ModelCutByEndOfInput", "newXMLSystem2\n<nta>\n",
            errorReply("Protocol violation when receiving system"), 0},
    Session{"QueryWithCarriageReturns", "modelCheck\r\nE<> true\r\n.\r\nversion\n",
            noSystem + versionReply(), 0},
    Session{"QueryIsReadAndDropped", "modelCheck\nA[] not deadlock\r\n.\r\nversion\n",
            noSystem + versionReply(), 0},
    Session{"QueryCutByEndOfInput", "modelCheck\nE<> P.done\n",
            errorReply("Protocol violation when receiving property"), 0},
    Session{"SymbolicStateIsReadAndDropped",
            "getTransitions\n0 1 \n.\n1\n0 -4\n.\n2 1 6\n.\n.\n3 0 \n.\nversion\n",
            noSystem + versionReply(), 0},
    Session{"StateAndQueryAreReadAndDropped",
            "modelCheckFromState\n0 \n.\n.\n\n.\nE<> true\n.\nversion\n", noSystem + versionReply(),
            0},
    Session{"ConcreteStepIsReadAndDropped",
            "concreteGetSuccessor\n1.5\n2 0 1 3 4 0 2.5 1.25\n1 0 0 0\n.\nversion\n",
            noSystem + versionReply(), 0},
};
// The query rows that already carry carriage returns do not get a second one in the CR LF run,
// since withCrLf skips such line ends. A second one would count as part of the line, because the
// server drops only one.
INSTANTIATE_SESSIONS(UnavailableCommands, unavailableCommandSessions);

// ---------------------------------------------------------------- options

std::string setOptionsSession(const std::string& optionLines)
{
    // Each option line must bring its own newline, since the closing dot is recognised only on a
    // line of its own. An empty argument gives "setOptions\n.\n", which is valid and sets nothing.
    return "setOptions\n" + optionLines + ".\n";
}

// The reply of a command that succeeds with nothing to say: the status line, then at once the
// closing dot.
const std::string okDot = "ok\n.\n";
// Expected both for text that does not start with an integer, such as "x" or a lone "-", and for a
// number outside the int range. Text behind a readable integer is no error: "+2junk" and "30MB"
// are accepted.
const std::string badInteger = errorReply("Bad integer value");
// Case matters: "reuse True" is accepted by its first letter, while "smcparametric true" is
// refused, and so is the digit 2.
const std::string badBoolean = errorReply("Protocol violation: T, F, 0 or 1 expected");
// The values are checked from left to right and the first bad or missing one is named:
// "statistical 0.5 0.5" lacks its third value and yields alpha. The name must be spelled as the
// server prints it. The resolution has a message of its own and does not come through here.
std::string badStatistical(const std::string& parameter)
{
    return errorReply("Bad value for statistical parameter " + parameter);
}

// Nine valid statistical values: everything up to the bucket count.
const std::string nineValues = "statistical 0.01 0.02 0.05 0.05 0.05 0.9 1.1 0 0";

// A row for a bad statistical value puts valid values before it, so that the error can only come
// from the position under test. Limits are tried on both sides: a bucket count of 2000 passes and
// 2001 fails, a resolution of 256 or 20000 passes and 100 or 20001 fails. For the cut at 98
// characters, "order 1" and 91 blanks fill the line exactly and "rest" is lost; nineValues is
// padded to 98 in the same way, so its "4096" is lost and the resolution counts as missing.
const Session setOptionsSessions[] = {
    Session{"NothingToSet", setOptionsSession(""), okDot, 0},
    Session{"AcceptedAndIgnoredValues",
            setOptionsSession("order 7\nreduction 3\nrepresentation 0\nreuse True\n"
                              "trace 3\nextrapolation 9\nzoneFormat 0\nhashsize 99\n"
                              "hashsize 27\nsmcparametric 0\nmodest F\nnoSuchOption 1\n"
                              "order +2junk\norder 2147483647\norder -2147483648\n"),
            okDot, 0},
    Session{"StatisticalTenValues", setOptionsSession(nineValues + " 4096\n"), okDot, 0},
    Session{"StatisticalElevenValues", setOptionsSession(nineValues + " 256 0.5e-2\n"), okDot, 0},
    Session{"StatisticalBadTimeStepIgnored", setOptionsSession(nineValues + " 20000 -1\n"), okDot,
            0},
    Session{"StatisticalExponentForms",
            setOptionsSession("statistical 1e-2 1E-2 5e-2 .05 0.05 9e-1 1.1e0 2.5 2000 4.096e3\n"),
            okDot, 0},

    Session{"NameOnly", setOptionsSession("order\n"), errorReply("$syntax_error"), 0},
    Session{"NameAndBlanksOnly", setOptionsSession("order   \n"), errorReply("$syntax_error"), 0},
    Session{"EmptyOptionLine", setOptionsSession("\n"), errorReply("$syntax_error"), 0},
    Session{"LeadingBlank", setOptionsSession(" order 1\n"), okDot, 0},
    Session{"OrderNotInteger", setOptionsSession("order x\n"), badInteger, 0},
    Session{"ReductionNotInteger", setOptionsSession("reduction -\n"), badInteger, 0},
    Session{"RepresentationNotInteger", setOptionsSession("representation x\n"), badInteger, 0},
    Session{"TextBehindIntegerIgnored", setOptionsSession("representation 1.x\nhashsize 30MB\n"),
            okDot, 0},
    Session{"TraceNotInteger", setOptionsSession("trace some\n"), badInteger, 0},
    Session{"ExtrapolationNotInteger", setOptionsSession("extrapolation ?\n"), badInteger, 0},
    Session{"ZoneFormatNotInteger", setOptionsSession("zoneFormat +\n"), badInteger, 0},
    Session{"HashsizeNotInteger", setOptionsSession("hashsize big\n"), badInteger, 0},
    Session{"InvalidReduction", setOptionsSession("reduction 4\n"), errorReply("Invalid reduction"),
            0},
    Session{"NegativeReduction", setOptionsSession("reduction -1\n"),
            errorReply("Invalid reduction"), 0},
    Session{"InvalidRepresentation", setOptionsSession("representation 4\n"),
            errorReply("Invalid representation"), 0},
    Session{"InvalidTrace", setOptionsSession("trace 4\n"),
            errorReply("Invalid setting for trace option"), 0},
    Session{"InvalidZoneFormat", setOptionsSession("zoneFormat 2\n"),
            errorReply("Invalid zone format"), 0},
    Session{"ReuseNotBoolean", setOptionsSession("reuse yes\n"), badBoolean, 0},
    Session{"SmcparametricNotBoolean", setOptionsSession("smcparametric true\n"), badBoolean, 0},
    Session{"ModestNotBoolean", setOptionsSession("modest 2\n"), badBoolean, 0},

    // Integers outside the int range are refused, never wrapped (4294967297
    // would wrap to the valid zone format 1).
    Session{"IntegerOverflow", setOptionsSession("order 2147483648\n"), badInteger, 0},
    Session{"IntegerUnderflow", setOptionsSession("hashsize -2147483649\n"), badInteger, 0},
    Session{"WrappingInteger", setOptionsSession("zoneFormat 4294967297\n"), badInteger, 0},
    Session{"HugeInteger", setOptionsSession("trace 99999999999999999999999999\n"), badInteger, 0},

    Session{"DeltaMinusZero", setOptionsSession("statistical 0\n"), badStatistical("deltaMinus"),
            0},
    Session{"DeltaMinusUnreadable", setOptionsSession("statistical abc\n"),
            badStatistical("deltaMinus"), 0},
    Session{"DeltaPlusOne", setOptionsSession("statistical 0.5 1\n"), badStatistical("deltaPlus"),
            0},
    Session{"AlphaMissing", setOptionsSession("statistical 0.5 0.5\n"), badStatistical("alpha"), 0},
    Session{"BetaAboveOne", setOptionsSession("statistical 0.5 0.5 0.5 1.5\n"),
            badStatistical("beta"), 0},
    Session{"EpsilonNegative", setOptionsSession("statistical 0.5 0.5 0.5 0.5 -0.5\n"),
            badStatistical("epsilon"), 0},
    Session{"U0Zero", setOptionsSession("statistical 0.5 0.5 0.5 0.5 0.5 0\n"),
            badStatistical("u0"), 0},
    Session{"U1Negative", setOptionsSession("statistical 0.5 0.5 0.5 0.5 0.5 1 -2\n"),
            badStatistical("u1"), 0},
    Session{"U1Overflowing", setOptionsSession("statistical 0.5 0.5 0.5 0.5 0.5 1 1e999\n"),
            badStatistical("u1"), 0},
    Session{"BucketWidthNegative", setOptionsSession("statistical 0.5 0.5 0.5 0.5 0.5 1 2 -1\n"),
            badStatistical("histogram bucket width"), 0},
    Session{"BucketCountNegative", setOptionsSession("statistical 0.5 0.5 0.5 0.5 0.5 1 2 0 -1\n"),
            badStatistical("histogram bucket count"), 0},
    Session{"BucketCountAbove2000",
            setOptionsSession("statistical 0.5 0.5 0.5 0.5 0.5 1 2 0 2001\n"),
            badStatistical("histogram bucket count"), 0},
    Session{"BucketCountBeyondInt",
            setOptionsSession("statistical 0.5 0.5 0.5 0.5 0.5 1 2 0 1e12\n"),
            badStatistical("histogram bucket count"), 0},
    Session{"ResolutionMissing", setOptionsSession(nineValues + "\n"),
            errorReply("Resolution should be between 256 and 20000"), 0},
    Session{"ResolutionTooSmall", setOptionsSession(nineValues + " 100\n"),
            errorReply("Resolution should be between 256 and 20000"), 0},
    Session{"ResolutionTooLarge", setOptionsSession(nineValues + " 20001\n"),
            errorReply("Resolution should be between 256 and 20000"), 0},

    // One reply per command: after an error the remaining option lines
    // and the "." are read by setOptions, not taken for commands.
    Session{"OneReplyAfterOptionError",
            "setOptions\norder x\nreduction 1\nstatistical 0\n.\nversion\n",
            badInteger + versionReply(), 0},
    Session{"OptionErrorThenEndOfInput", "setOptions\nreuse maybe\norder 1\n", badBoolean, 0},
    Session{"OptionsCutByEndOfInput", "setOptions\norder 1\n",
            errorReply("Protocol violation when receiving options"), 0},
    Session{"LastDotWithoutNewline", "setOptions\norder 1\n.", okDot, 0},
    Session{"OptionLinesLookLikeCommands", "setOptions\nquit 1\nversion 2\n.\nversion\n",
            okDot + versionReply(), 0},

    // Option lines are cut at 98 characters and the rest is discarded:
    // the rest would otherwise be a line without a value.
    Session{"OverLongOptionLineRestDiscarded",
            setOptionsSession("order 1" + std::string(91, ' ') + "rest\n"), okDot, 0},
    Session{"OverLongOptionLineValueCut",
            setOptionsSession(nineValues + std::string(98 - nineValues.size(), ' ') + "4096\n"),
            errorReply("Resolution should be between 256 and 20000"), 0},
};
// Two rows depend on how the input ends. After a bad option line the end of input adds no second
// error, so only the boolean message is expected. A last dot without a newline still closes the
// options, and withCrLf leaves that dot bare, so both suites test it.
INSTANTIATE_SESSIONS(SetOptions, setOptionsSessions);

// --------------------------------------------------------- getOptionsInfo

std::string choice(const std::string& name, const std::string& display)
{
    // The arguments are inserted without any XML escaping, so they must hold no quotes or markup.
    // The document is compared byte for byte, which makes the order of the attributes and the
    // single quotes part of the expectation.
    return "<choice name='" + name + "' display='" + display + "'/>";
}

// All values are strings, because their spelling is compared and not their numeric value: "1e-99"
// must arrive in just this form. Fractions are passed with the dot doubled, so "0..01" stands for
// 0.01.
std::string parameter(const std::string& name, const std::string& display, const std::string& min,
                      const std::string& max, const std::string& dflt, const std::string& fracmin,
                      const std::string& fracmax)
{
    return "<parameter name='" + name + "' display='" + display + "' type='decimal' rangemin='" +
           min + "' rangemax='" + max + "' default='" + dflt + "' fracmin='" + fracmin +
           "' fracmax='" + fracmax + "'/>";
}

// Written with the dots already doubled, as they appear on the wire.
const std::string optionsDocumentOnWire =
    "<?xml version='1..0' encoding='UTF-8'?><server>"
    "<option name='order' type='choice' default='0' display='m_option_searchOrder'>" +
    choice("0", "m_option_breadthFirst") + choice("1", "m_option_depthFirst") +
    choice("2", "m_option_randomDepthFirst") + "</option>" +
    "<option name='reduction' type='choice' default='1' display='m_option_reduction'>" +
    choice("0", "m_option_none") + choice("1", "m_option_conservative") +
    choice("2", "m_option_aggressive") + choice("3", "m_option_extreme") + "</option>" +
    "<option name='representation' type='choice' default='0' display='m_option_representation'>" +
    choice("0", "m_option_DBM") + choice("1", "m_option_compact") +
    choice("2", "m_option_underApproximation") + choice("3", "m_option_overApproximation") +
    "</option>" + "<option name='trace' type='choice' default='0' display='m_option_trace'>" +
    choice("0", "m_option_none") + choice("1", "m_option_some") + choice("2", "m_option_shortest") +
    choice("3", "m_option_fastest") + "</option>" +
    "<option name='extrapolation' type='choice' default='0' display='m_option_extrapolation'>" +
    choice("0", "m_option_automatic") + choice("1", "m_option_none") +
    choice("2", "m_option_difference") + choice("3", "m_option_local") +
    choice("4", "m_option_lowerUpper") + "</option>" +
    "<option name='hashsize' type='choice' default='27' display='m_option_hashSize'>" +
    choice("25", "4MB") + choice("27", "16MB") + choice("29", "64MB") + choice("31", "256MB") +
    choice("32", "512MB") + "</option>" +
    "<option name='reuse' type='boolean' default='1' display='m_option_reuse'/>"
    "<option name='smcparametric' type='boolean' default='1' display='m_option_smc_param'/>"
    "<option name='modest' type='boolean' default='0' display='Modest'/>"
    "<option name='statistical' type='parameterset' display='m_option_statistical'>" +
    parameter("0", "m_option_delta_minus", "1e-99", "1", "0..01", "1", "9") +
    parameter("1", "m_option_delta_plus", "1e-99", "1", "0..01", "1", "9") +
    parameter("2", "m_option_alpha", "1e-99", "1", "0..05", "1", "9") +
    parameter("3", "m_option_beta", "1e-99", "1", "0..05", "1", "9") +
    parameter("4", "m_option_epsilon", "1e-99", "1", "0..05", "1", "9") +
    parameter("5", "m_option_u0", "1e-99", "1e99", "0..9", "1", "9") +
    parameter("6", "m_option_u1", "1e-99", "1e99", "1..1", "1", "9") +
    parameter("7", "m_option_bucket_width", "0", "1e9", "0", "1", "9") +
    parameter("8", "m_option_bucket_count", "0", "2000", "0", "0", "0") +
    parameter("9", "m_option_resolution", "256", "1e9", "4096", "0", "0") +
    parameter("10", "m_option_dt", "1e-10", "1e-1", "0..01", "1", "9") + "</option></server>";

// The document is a single line, and the dot right behind its last tag closes the reply. The
// second row sets representation 2, reuse 0 and resolution 300, yet expects the defaults 0, 1 and
// 4096 in an unchanged document.
const Session getOptionsInfoSessions[] = {
    Session{"FixedDocument", "getOptionsInfo\n", "ok\n" + optionsDocumentOnWire + ".\n", 0},
    // The document describes what the client may offer, not the values set.
    Session{"UnchangedBySetOptions",
            "setOptions\nrepresentation 2\nreuse 0\n" + nineValues + " 300\n.\ngetOptionsInfo\n",
            okDot + "ok\n" + optionsDocumentOnWire + ".\n", 0},
};
INSTANTIATE_SESSIONS(GetOptionsInfo, getOptionsInfoSessions);

// versionReply takes the month from the build header, so the sessions above accept whatever that
// macro holds. This test compares the month with a fixed list instead, and so would notice a name
// in another language or an abbreviation.
TEST(VersionBanner, NamesTheBuildMonthInEnglish)
{
    ServerRun run = runServer("version\n");
    ASSERT_FALSE(run.timedOut);
    // Ends at the opening parenthesis, because the edition that follows depends on the build.
    const std::string prefix = greeting + "ok\n(";
    ASSERT_EQ(run.output.compare(0, prefix.size(), prefix), 0) << run.output;
    // Despite its name, this is the index of the parenthesis that closes the revision. The search
    // runs from the end so that an earlier match cannot be taken for it. The three characters
    // found are skipped below: in "7), May" the match is at 1 and the month starts at 4.
    std::size_t comma = run.output.rfind("), ");
    ASSERT_NE(comma, std::string::npos) << run.output;
    std::string monthAndYear = run.output.substr(comma + 3);
    const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                            "July",    "August",   "September", "October", "November", "December"};
    bool found = false;
    // The blank behind the name is compared too, hence the length plus one, so a longer word that
    // merely starts with a month's name does not match.
    for (const char* m : months)
        found = found || monthAndYear.compare(0, std::strlen(m) + 1, std::string(m) + " ") == 0;
    EXPECT_TRUE(found) << monthAndYear;
    // The expected tail is 14 characters long, newline included. Of its three dots the first two
    // are one doubled dot of text and the third closes the reply, so nothing may follow the
    // banner.
    EXPECT_EQ(monthAndYear.substr(monthAndYear.size() - 14), " -- server...\n");
}

} // namespace
