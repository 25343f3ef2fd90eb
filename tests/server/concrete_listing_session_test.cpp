// A concrete step whose target holds but whose transitions cannot all be
// listed, through the built server: the step gives its new state, and the
// listing's error follows it in place of the records.
#include <gtest/gtest.h>

#include <string>

#include "reply_reader.h"
#include "server_process.h"

namespace concrete_listing {
namespace {

using reply::Reply;
using reply::ReplyReader;

// P loops on L, counting w down; below -1 the update leaves w's range.
const char* const countdown = "<nta><declaration>int[-1,3] w;</declaration><template><name>P</name>"
                              "<location id=\"L\"><name>L</name></location><init ref=\"L\"/>"
                              "<transition><source ref=\"L\"/><target ref=\"L\"/>"
                              "<label kind=\"assignment\">w = w - 1</label></transition></template>"
                              "<system>system P;</system></nta>\n";

TEST(ConcreteListingSessions, AStepStandsWhenListingItsStateFails)
{
    const struct {
        int from;
        const char* nested;  // of the step
        const char* listing; // after the new state
    } cases[] = {
        {1, "ok", "ok"},    // to 0, from which -1 is listed
        {0, "ok", "error"}, // to -1, from which nothing can be listed
        {-1, "error", ""},  // the step itself leaves the range
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.from);
        const std::string state = "1 0 2 " + std::to_string(k.from) + " 0";
        const ServerRun run =
            runServer(loadText(countdown) + "concreteGetSuccessor\n0\n" + state + "\n1 0 0 0\n.\n" +
                      query("E<> w == " + std::to_string(k.from - 1)));
        EXPECT_EQ(run.exitStatus, 0);
        ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
        const Reply step = reader.read("concreteGetSuccessor");
        const Reply reached = reader.read("modelCheck");
        EXPECT_TRUE(reader.atEnd()) << run.output;
        EXPECT_EQ(step.status, "ok");
        EXPECT_EQ(step.nested, k.nested) << run.output;
        EXPECT_EQ(step.listing, k.listing) << run.output;
        const std::string failure = "Assignment of value '" + std::to_string(k.from - 1) +
                                    "' to variable 'w' is out of range";
        if (std::string(k.nested) == "error") {
            // What the checker cannot reach either.
            EXPECT_EQ(reached.verdict, 'E');
            ASSERT_TRUE(step.errorContext.has_value());
            EXPECT_EQ(step.errorContext->message, failure);
            continue;
        }
        // The new state is one the checker reaches.
        EXPECT_EQ(reached.verdict, 'T');
        ASSERT_TRUE(step.concreteState.has_value());
        EXPECT_EQ(step.concreteState->pairs[0].value, std::to_string(k.from - 1));
        if (std::string(k.listing) == "ok") {
            EXPECT_EQ(step.concreteRecords.size(), 1u);
            continue;
        }
        // The update of the loop that no longer fits, at its place.
        EXPECT_TRUE(step.concreteRecords.empty());
        ASSERT_TRUE(step.errorContext.has_value());
        EXPECT_EQ(step.errorContext->message,
                  "Assignment of value '-2' to variable 'w' is out of range");
        EXPECT_EQ(step.errorContext->path, "/nta/template[1]/transition[1]/label[1]");
        EXPECT_EQ(step.errorContext->context, "w = w - 1");
    }
}

} // namespace
} // namespace concrete_listing
