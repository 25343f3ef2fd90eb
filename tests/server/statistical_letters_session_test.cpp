// The letter of a statistical answer under the symbolic options, through the
// built server: the runs are concrete, but where the options make the
// analysis approximate a "T" is "M" and an "F" may be "N"; such an answer,
// like every "M" and "N", comes without its witness run.
#include <gtest/gtest.h>

#include <string>

#include "reply_reader.h"
#include "server_process.h"

namespace statistical_letters {
namespace {

using reply::Reply;
using reply::ReplyReader;

// P leaves l0 for l1 once x >= 2, after an exponential wait: within 10 time
// units nearly every run gets there. With differences, the edge also needs
// x - y <= 1 and sets y to 3: clock differences with a reset to a value
// other than 0.
std::string model(bool differences)
{
    return std::string("<nta><declaration>clock x, y;</declaration><template><name>P</name>"
                       "<location id=\"l0\"><name>l0</name>"
                       "<label kind=\"exponentialrate\">1</label></location>"
                       "<location id=\"l1\"><name>l1</name></location><init ref=\"l0\"/>"
                       "<transition><source ref=\"l0\"/><target ref=\"l1\"/>"
                       "<label kind=\"guard\">") +
           (differences ? "x - y &lt;= 1 &amp;&amp; x &gt;= 2</label>"
                          "<label kind=\"assignment\">y = 3</label>"
                        : "x &gt;= 2</label>") +
           "</transition></template><system>system P;</system></nta>\n";
}

TEST(StatisticalLetterSessions, AnApproximateLetterComesWithoutItsWitness)
{
    const char* const estimate = "Pr[<=10](<> P.l1)";
    const char* const rejected = "Pr[<=10](<> P.l1) <= 0.5";
    const struct {
        const char* name;
        const char* options;
        bool differences;
        const char* query;
        char verdict;
        bool witness;
    } cases[] = {
        {"exact estimate", "trace 1", false, estimate, 'T', true},
        {"exact rejected test", "trace 1", false, rejected, 'F', true},
        {"hulls without a trace", "representation 3", false, estimate, 'M', false},
        {"hulls, a rejected test", "representation 3\ntrace 1", false, rejected, 'F', true},
        {"hulls with a trace", "representation 3\ntrace 1", false, estimate, 'T', true},
        {"bit states, an estimate", "representation 2\ntrace 1", false, estimate, 'T', true},
        {"bit states, a rejected test", "representation 2\ntrace 1", false, rejected, 'N', false},
        {"differences with a reset", "trace 1", true, estimate, 'M', false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const ServerRun run = runServer(std::string("setOptions\n") + k.options + "\n.\n" +
                                        loadText(model(k.differences)) + query(k.query));
        EXPECT_EQ(run.exitStatus, 0);
        ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        EXPECT_EQ(reader.read("setOptions").status, "ok");
        ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
        const Reply r = reader.read("modelCheck");
        EXPECT_TRUE(r.wellFormed) << run.output;
        EXPECT_EQ(r.verdict, k.verdict) << run.output;
        EXPECT_EQ(r.concreteTrace, k.witness) << run.output;
        EXPECT_TRUE(reader.atEnd());
    }
}

} // namespace
} // namespace statistical_letters
