// The worked examples of the client guide (docs/protocol.md), replayed
// through the server: a client is written from the guide alone, so what it
// shows must be what the server writes, byte for byte, except what differs
// from run to run (the revision and build date, the machine's figures, and
// the values that statistical queries sample).
//
// An example is a run of indented lines "> " (sent) and "< " (written). A
// line "…" stands for any number of lines, and "…" inside a line for any
// text. Unless the table below says otherwise, an example runs with
// examples/lossy-retry.xml loaded.

#include "server_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct GuideExchange {
    int line = 0; // where it starts in the guide
    std::vector<std::string> sent;
    std::vector<std::string> written;
};

std::vector<GuideExchange> guideExchanges()
{
    std::ifstream in(KELMIR_GUIDE_PATH);
    EXPECT_TRUE(in) << KELMIR_GUIDE_PATH;
    static const std::regex exchangeLine(R"(^( {4}| {6})([<>])(?: (.*))?$)");
    std::vector<GuideExchange> exchanges;
    bool inExchange = false;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        std::smatch m;
        if (!std::regex_match(text, m, exchangeLine)) {
            inExchange = false;
            continue;
        }
        if (!inExchange) exchanges.push_back(GuideExchange{number, {}, {}});
        inExchange = true;
        (m[2] == ">" ? exchanges.back().sent : exchanges.back().written).push_back(m[3]);
    }
    return exchanges;
}

// What may differ between the guide and a run.
enum class Varies {
    Nothing,
    Figures, // the machine's memory and times: every number
    Samples, // statistical results: every number, the form of an interval,
             // and what a random run does (the example is run again until
             // one run has the example's shape)
};

struct ExchangeSetup {
    const char* key;    // a text that the example's sent or written lines hold
    std::string before; // commands before the example
    std::string input;  // what is sent, for an example that shows only replies
    Varies varies = Varies::Nothing;
};

std::string example(const char* name) { return loadExample(name); }

std::string withTrace(const std::string& load) { return load + "setOptions\ntrace 1\n.\n"; }

const std::vector<ExchangeSetup>& setups()
{
    static const std::vector<ExchangeSetup> table = {
        {"getSystemInfo", "", "", Varies::Figures},
        {"E<> Sender.failed", "getSystemInfo\n" + example("lossy-retry.xml"), "", Varies::Figures},
        {"newXMLSystem3", "", "", Varies::Nothing},
        {"$syntax_error: $unexpected ';'", "",
         loadText("<nta><declaration>int a;\nint b;\nint c;\nint d;\nint e;\nint f;\nint g;\n"
                  "int x = 1 +;</declaration><template><name>P</name><location id=\"a\"/>"
                  "<init ref=\"a\"/></template><system>system P;</system></nta>\n"),
         Varies::Nothing},
        {"$Must_be_computable_at_compile_time", "",
         loadText("<nta><declaration>clock c;\nbool b = c;</declaration><template><name>P</name>"
                  "<location id=\"a\"/><init ref=\"a\"/></template><system>system P;</system>"
                  "</nta>\n"),
         Varies::Nothing},
        {"Proc(1).critical", example("fischer.xml"), "", Varies::Nothing},
        {"A[] not deadlock", withTrace(example("lossy-retry.xml")), "", Varies::Nothing},
        {"Sender.ok) >= 0.9", example("lossy-retry.xml"), "", Varies::Samples},
        {"E[<=100; 1000](max: tries)", example("lossy-retry.xml"), "", Varies::Samples},
        {"Pr[<=100](<> Sender.ok)\n.", withTrace(example("lossy-retry.xml")), "", Varies::Samples},
        {"sat: Logged", example("logged-requests.xml"), "", Varies::Nothing},
        // The initial location stops y; the edge out of it is taken after one
        // time unit.
        {"E<> Timer.running",
         loadText("<nta><declaration>clock x, y;</declaration><template><name>Timer</name>"
                  "<location id=\"a\"><name>paused</name><label kind=\"invariant\">"
                  "x &lt;= 3 &amp;&amp; y' == 0</label></location>"
                  "<location id=\"b\"><name>running</name></location><init ref=\"a\"/>"
                  "<transition><source ref=\"a\"/><target ref=\"b\"/>"
                  "<label kind=\"guard\">x &gt;= 1</label></transition></template>"
                  "<system>system Timer;</system></nta>\n"),
         "", Varies::Nothing},
        {"$Local_extrapolation_is_used_with_diagonal_constraints",
         loadText("<nta><declaration>clock x, y;</declaration><template><name>P</name>"
                  "<location id=\"a\"><name>l0</name></location>"
                  "<location id=\"b\"><name>l1</name></location><init ref=\"a\"/>"
                  "<transition><source ref=\"a\"/><target ref=\"b\"/>"
                  "<label kind=\"guard\">x - y &lt;= 1 &amp;&amp; x &gt;= 2</label>"
                  "<label kind=\"assignment\">y = 0</label></transition>"
                  "<transition><source ref=\"b\"/><target ref=\"a\"/>"
                  "<label kind=\"assignment\">x = 0</label></transition></template>"
                  "<system>system P;</system></nta>\n"),
         "", Varies::Nothing},
        // n is 0 for exactly three time units; a run visits states only at 0
        // and 3. Every run decides alike, so nothing varies.
        {"Pr([][1,2] n == 0)",
         loadText("<nta><declaration>int n = 0;</declaration><template><name>P</name>"
                  "<declaration>clock x;</declaration><location id=\"a\"><name>A</name>"
                  "<label kind=\"invariant\">x &lt;= 3</label></location>"
                  "<location id=\"d\"><name>Done</name></location><init ref=\"a\"/>"
                  "<transition><source ref=\"a\"/><target ref=\"d\"/>"
                  "<label kind=\"guard\">x &gt;= 3</label>"
                  "<label kind=\"assignment\">n = 1</label></transition></template>"
                  "<system>system P;</system></nta>\n"),
         "", Varies::Nothing},
        // The guard on the edge out of the branch point would keep v from 1.
        {"E<> v == 1",
         loadText("<nta><declaration>int v = -1;</declaration><template><name>P</name>"
                  "<location id=\"a\"><name>A</name></location>"
                  "<location id=\"e\"><name>E</name></location><branchpoint id=\"b\"/>"
                  "<init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"b\"/>"
                  "</transition><transition><source ref=\"b\"/><target ref=\"e\"/>"
                  "<label kind=\"select\">i : int[0,5]</label>"
                  "<label kind=\"guard\">i != 1</label>"
                  "<label kind=\"assignment\">v = i</label></transition></template>"
                  "<system>system P;</system></nta>\n"),
         "", Varies::Nothing},
    };
    return table;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string masked(std::string line, Varies varies)
{
    static const std::regex build(R"(\(rev\.\. [^)]*\), [A-Z][a-z]+ [0-9]+)");
    line = std::regex_replace(line, build, "(rev.. #), #");
    if (varies == Varies::Nothing) return line;
    // A number, in a data line or escaped in a text (its dot doubled); not
    // the digits of a colour such as 0x0000FF.
    static const std::regex number(R"((^|[^\w.])-?[0-9]+(\.{1,2}[0-9]+)?(e[-+]?[0-9]+)?(?![\w]))");
    line = std::regex_replace(line, number, "$1#");
    if (varies == Varies::Samples) {
        // "≥ lo", "≤ hi" and "[lo,hi]" are the one interval, by what the runs gave.
        static const std::regex interval(R"(^R (≥ #|≤ #|\[#,#\])\\$)");
        line = std::regex_replace(line, interval, "R interval\\");
    }
    return line;
}

bool lineMatches(const std::string& pattern, const std::string& line)
{
    const std::string::size_type gap = pattern.find("…");
    if (gap == std::string::npos) return pattern == line;
    const std::string head = pattern.substr(0, gap);
    const std::string tail = pattern.substr(gap + std::string("…").size());
    return line.size() >= head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the lines from i on match the patterns from p on; a pattern "…"
// takes any number of lines.
bool linesMatch(const std::vector<std::string>& patterns, size_t p,
                const std::vector<std::string>& lines, size_t i)
{
    if (p == patterns.size()) return i == lines.size();
    if (patterns[p] == "…") {
        for (size_t k = i; k <= lines.size(); ++k)
            if (linesMatch(patterns, p + 1, lines, k)) return true;
        return false;
    }
    return i < lines.size() && lineMatches(patterns[p], lines[i]) &&
           linesMatch(patterns, p + 1, lines, i + 1);
}

const ExchangeSetup* setupOf(const GuideExchange& exchange)
{
    const std::string text = joined(exchange.sent) + joined(exchange.written);
    const ExchangeSetup* found = nullptr;
    for (const ExchangeSetup& setup : setups()) {
        if (text.find(setup.key) == std::string::npos) continue;
        EXPECT_EQ(found, nullptr) << "two setups fit the example at line " << exchange.line;
        found = &setup;
    }
    return found;
}

// Every setup of the table still belongs to an example of the guide.
TEST(GuideReplay, EverySetupHasItsExample)
{
    const std::vector<GuideExchange> exchanges = guideExchanges();
    for (const ExchangeSetup& setup : setups()) {
        int uses = 0;
        for (const GuideExchange& exchange : exchanges)
            if (setupOf(exchange) == &setup) ++uses;
        EXPECT_EQ(uses, 1) << setup.key;
    }
}

TEST(GuideReplay, TheGreetingIsAsShown)
{
    const std::vector<GuideExchange> exchanges = guideExchanges();
    ASSERT_FALSE(exchanges.empty());
    EXPECT_TRUE(exchanges.front().sent.empty());
    EXPECT_EQ(joined(exchanges.front().written), greeting);
    EXPECT_EQ(runServer("").output, greeting);
}

TEST(GuideReplay, EveryExampleIsWhatTheServerWrites)
{
    const std::string marker = "guide-replay-marker";
    const std::string markerReply = "error\n" + marker + ": Unknown command.\n";
    const std::vector<GuideExchange> exchanges = guideExchanges();
    int replayed = 0;
    for (size_t e = 1; e < exchanges.size(); ++e) {
        const GuideExchange& exchange = exchanges[e];
        // An example that shows only what is sent (a document's form, the
        // command that ends the server) has no reply to compare.
        if (exchange.written.empty()) continue;
        const ExchangeSetup* setup = setupOf(exchange);
        const std::string before = setup ? setup->before : example("lossy-retry.xml");
        const std::string input =
            exchange.sent.empty() && setup ? setup->input : joined(exchange.sent);
        ASSERT_FALSE(input.empty()) << "no input for the example at line " << exchange.line;
        const Varies varies = setup ? setup->varies : Varies::Nothing;

        std::vector<std::string> patterns;
        for (const std::string& line : exchange.written) patterns.push_back(masked(line, varies));
        const int attempts = varies == Varies::Samples ? 12 : 1;
        std::string output;
        bool matched = false;
        for (int attempt = 0; attempt < attempts && !matched; ++attempt) {
            const ServerRun run = runServer(before + marker + "\n" + input);
            EXPECT_EQ(run.errorOutput, "") << exchange.line;
            const std::string::size_type at = run.output.find(markerReply);
            ASSERT_NE(at, std::string::npos) << exchange.line << "\n" << run.output;
            output = run.output.substr(at + markerReply.size());
            std::vector<std::string> lines;
            for (const std::string& line : linesOf(output)) lines.push_back(masked(line, varies));
            matched = linesMatch(patterns, 0, lines, 0);
        }
        EXPECT_TRUE(matched) << "the example at line " << exchange.line << " of the guide shows:\n"
                             << joined(exchange.written) << "the server writes:\n"
                             << output;
        ++replayed;
    }
    EXPECT_GE(replayed, 20);
}

} // namespace
