// The reply reader written from the guide's grammars: every reply of the
// demo session and of every example's own queries is read by it, and bytes
// out of grammar are caught.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "reply_reader.h"
#include "server_process.h"

namespace {

using reply::Reply;
using reply::ReplyReader;

// A client session as scripts/demo plays it: what is sent, and the command
// of every reply in order.
struct DemoSession {
    std::string input;
    std::vector<std::string> commands;
};

std::vector<std::string> fileLines(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

// Comment lines ("#") are not sent; a line "<< path" sends the lines of a
// file of the project (a model) in its place.
DemoSession readSession(const std::string& path)
{
    const std::string root = std::string(KELMIR_EXAMPLES_DIR) + "/..";
    std::vector<std::string> lines;
    for (const std::string& l : fileLines(path)) {
        if (!l.empty() && l[0] == '#') continue;
        if (l.rfind("<< ", 0) == 0) {
            for (const std::string& m : fileLines(root + "/" + l.substr(3))) lines.push_back(m);
            continue;
        }
        lines.push_back(l);
    }
    DemoSession s;
    size_t i = 0;
    auto send = [&](size_t k) { s.input += lines[k] + "\n"; };
    // Sends up to and including the next line ".".
    auto throughDot = [&] {
        while (i < lines.size()) {
            send(i);
            if (lines[i++] == ".") return;
        }
    };
    while (i < lines.size()) {
        const std::string command = lines[i];
        send(i++);
        if (command.empty()) continue;
        s.commands.push_back(command);
        if (command == "setOptions" || command == "newXMLSystem2" || command == "newXMLSystem3" ||
            command == "modelCheck" || command == "concreteGetSuccessor") {
            throughDot();
        } else if (command == "getTransitions" || command == "modelCheckFromState") {
            throughDot(); // locations
            while (i < lines.size()) {
                const bool end = lines[i] == ".";
                throughDot(); // a zone line and its ".", or the zone's end
                if (end) break;
            }
            throughDot(); // values
            if (command == "modelCheckFromState") throughDot();
        }
    }
    return s;
}

// Every reply of the shipped demo session, read by the guide's grammars: a
// client written from the guide stays in step with all of it.
TEST(ReplyReader, DemoSessionRepliesFollowTheGuide)
{
    const DemoSession session = readSession(std::string(KELMIR_EXAMPLES_DIR) + "/session.txt");
    ASSERT_FALSE(session.commands.empty());
    const ServerRun run = runServer(session.input, 120);
    ASSERT_FALSE(run.timedOut);
    ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    std::vector<Reply> replies;
    for (const std::string& command : session.commands) {
        replies.push_back(reader.read(command));
        ASSERT_TRUE(replies.back().wellFormed) << run.output;
    }
    EXPECT_TRUE(reader.atEnd()) << "unread output from line " << reader.lineNumber();
    EXPECT_EQ(run.exitStatus, 0);

    // The session shows every kind of work; each shows up in its reply.
    auto count = [&](auto&& has) {
        size_t n = 0;
        for (const Reply& r : replies) n += has(r) ? 1 : 0;
        return n;
    };
    EXPECT_GE(count([](const Reply& r) { return r.loaded; }), 2u);
    EXPECT_GE(count([](const Reply& r) { return r.symbolicState.has_value(); }), 1u);
    EXPECT_GE(count([](const Reply& r) { return !r.symbolicRecords.empty(); }), 2u);
    EXPECT_GE(count([](const Reply& r) { return !r.concreteRecords.empty(); }), 1u);
    EXPECT_GE(count([](const Reply& r) { return r.symbolicTrace && !r.traceTransitions.empty(); }),
              1u);
    EXPECT_GE(count([](const Reply& r) { return !r.plot.empty(); }), 1u);
    EXPECT_GE(count([](const Reply& r) { return r.status == "error"; }), 1u);
}

// The queries each example model carries all run: none is refused and none
// ends in an error verdict. Statistical queries run with a wide interval so
// that the test stays short. fischer.xml is left to scripts/demo: its
// deadlock check over six processes takes seconds even unsanitized.
class ExampleQueries : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleQueries, AllRun)
{
    const std::string text = readExample(GetParam());
    std::string input = "setOptions\nstatistical 0.05 0.05 0.2 0.2 0.2 0.9 1.1 0 0 4096\n.\n" +
                        loadExample(GetParam());
    const std::regex formula("<formula>([^<]*)</formula>");
    std::vector<std::string> queries;
    for (auto m = std::sregex_iterator(text.begin(), text.end(), formula);
         m != std::sregex_iterator(); ++m) {
        std::string q = (*m)[1];
        for (auto [entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
            for (size_t at; (at = q.find(entity)) != std::string::npos;)
                q.replace(at, std::string(entity).size(), c);
        queries.push_back(q);
        input += query(q);
    }
    EXPECT_FALSE(queries.empty());
    const ServerRun run = runServer(input, 120);
    ASSERT_FALSE(run.timedOut);
    ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_EQ(reader.read("setOptions").status, "ok");
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded) << run.output;
    for (const std::string& q : queries) {
        const Reply r = reader.read("modelCheck");
        ASSERT_TRUE(r.wellFormed);
        EXPECT_EQ(r.status, "ok") << q << ": " << r.message;
        EXPECT_NE(r.verdict, 'E') << q << ": " << r.resultText;
    }
    EXPECT_TRUE(reader.atEnd());
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleQueries,
                         ::testing::Values("broadcast-urgent.xml", "dynamic-jobs.xml",
                                           "fischer-rates.xml", "logged-requests.xml",
                                           "lossy-retry.xml", "train-gate.xml"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Bytes the guide does not allow are caught, each at its place.
TEST(ReplyReader, BytesOutOfGrammarFailTheTest)
{
    struct Case {
        const char* what;
        const char* command;
        const char* output;
    };
    const Case cases[] = {
        {"status word", "version", "okay\nx.\n"},
        {"single dot inside a block", "version", "ok\nversion 0.1.\n"},
        {"block never closed", "version", "ok\nversion\n"},
        {"missing dot after options", "setOptions", "ok\n"},
        {"three memory figures", "getSystemInfo", "ok\n1 2\n.\n"},
        {"load verdict", "newXMLSystem3", "ok\n.\n2\n"},
        {"locations without their blank", "getInitialState", "ok\nok\n0\n.\n.\n\n.\n"},
        {"record kind", "getTransitions", "ok\n4\n\n.\n"},
        {"transition without its semicolon", "getTransitions",
         "ok\n2\n0 \n.\n.\n\n.\n1 0 1 \n.\n\n.\n"},
        {"concrete state not followed by ok", "concreteGetSuccessor",
         "ok\nok\n1 0 1 0 0 0.000000 1 inf 1 \n\n.\n0 \n.\n"},
        {"verdict letter", "modelCheck", "ok\nX\n.\n0 -1 0 \n"},
        {"trace part", "modelCheck", "ok\nT\n.\n0 -1 0\n"},
        {"result line without backslash", "modelCheck", "ok\nT\nM x\nR 1\n.\n0 -1 0 \n"},
        {"progress before getSystemInfo", "modelCheck", "progress\n0 0 0 0 0 0 0 0 0 0 .\nok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NONFATAL_FAILURE(
            {
                ReplyReader reader(c.output);
                reader.read(c.command);
            },
            "expected");
    }
}

} // namespace
