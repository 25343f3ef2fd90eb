// A model whose initial state breaks an invariant is refused at load,
// through the built server, whether the invariant's bound is an integer or a
// floating-point value that zones cannot take.
#include <gtest/gtest.h>

#include <string>

#include "reply_reader.h"
#include "server_process.h"

namespace initial_invariant {
namespace {

using reply::Reply;
using reply::ReplyReader;

// P waits in A under x <= d and may move to Done.
std::string model(const std::string& declaration)
{
    return "<nta><declaration>int n = 0; " + declaration +
           "</declaration><template><name>P</name><declaration>clock x;</declaration>"
           "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= d</label>"
           "</location><location id=\"d\"><name>Done</name></location><init ref=\"a\"/>"
           "<transition><source ref=\"a\"/><target ref=\"d\"/>"
           "<label kind=\"assignment\">n = 1</label></transition></template>"
           "<system>system P;</system></nta>\n";
}

TEST(InitialInvariantSessions, AnInitialStateOutsideItsInvariantIsRefusedAtLoad)
{
    const struct {
        const char* declaration;
        bool loads;
    } cases[] = {
        {"int d = -1;", false},    {"double d = -1.0;", false}, {"double d = -0.5;", false},
        {"double d = 0.0;", true}, {"double d = 1.5;", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.declaration);
        const ServerRun run =
            runServer(loadText(model(k.declaration)) + query("Pr[<=20; 100](<> P.Done)"));
        EXPECT_EQ(run.exitStatus, 0);
        ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        const Reply load = reader.read("newXMLSystem3");
        const Reply next = reader.read("modelCheck");
        EXPECT_TRUE(reader.atEnd());
        EXPECT_EQ(load.loaded, k.loads) << run.output;
        if (k.loads) {
            EXPECT_EQ(next.verdict, 'T') << run.output;
            continue;
        }
        ASSERT_EQ(load.diagnostics.size(), 1u) << run.output;
        const reply::ErrorContext& where = load.diagnostics[0].second;
        EXPECT_EQ(where.message, "$The_initial_state_is_undefined");
        EXPECT_EQ(where.path, "/nta/template[1]/location[1]/label[1]");
        EXPECT_EQ(where.position, (std::vector<uint64_t>{1, 1, 1, 7}));
        EXPECT_EQ(where.context, "x <= d");
        // No model stays.
        EXPECT_EQ(next.status, "error");
        EXPECT_EQ(next.message, "No system received");
    }
}

} // namespace
} // namespace initial_invariant
