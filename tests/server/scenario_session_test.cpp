// Scenario queries through the built server: refused names, the two charts
// of the example, and a model that is the same before and after them.

#include "server_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(ScenarioSession, NamesThatAreNoChartAreRefusedAndTheServerGoesOn)
{
    EXPECT_EQ(afterLoad(loadExample("fischer.xml") + query("sat: nosuch") + query("sat: turn") +
                        query("E<> Proc(1).critical")),
              "error\n$No_such_scenario: nosuch.\n"
              "error\n$Not_a_LSC_template: turn.\n" +
                  satisfied);
}

TEST(ScenarioSession, TheExampleFollowsOneChartAndViolatesTheOther)
{
    const std::string model = loadExample("logged-requests.xml");
    const std::string ownQueries = query("A[] not deadlock") + query("E<> served == 10");
    const std::string before = afterLoad(model + "getInitialState\n" + ownQueries);

    // With traces on: a scenario's counter-example runs through the private
    // copy's observer, which the client never saw, so no trace comes back.
    const std::string after =
        afterLoad(model + "setOptions\ntrace 1\n.\n" + query("sat: Logged") + query("sat: Acked") +
                  "setOptions\ntrace 0\n.\n" + "getInitialState\n" + ownQueries);
    const std::string optionsReply = "ok\n.\n";
    ASSERT_EQ(after.substr(0, optionsReply.size()), optionsReply) << after;
    std::string rest = after.substr(optionsReply.size());
    EXPECT_EQ(rest.substr(0, satisfied.size() + notSatisfied.size()), satisfied + notSatisfied)
        << rest;
    rest = rest.substr(std::min(rest.size(), satisfied.size() + notSatisfied.size()));
    ASSERT_EQ(rest.substr(0, optionsReply.size()), optionsReply) << rest;
    // The initial state shows the model's own processes, and its own
    // queries answer as they did before the charts were checked.
    EXPECT_EQ(rest.substr(optionsReply.size()), before);
}

TEST(ScenarioSession, ARefusedChartIsAnErrorReply)
{
    // A chart without messages has no cut at which the main chart begins.
    std::string xml = readExample("logged-requests.xml");
    const std::string chart = "<lsc><name>Empty</name><type>Universal</type><mode>invariant</mode>"
                              "<instance id='e1'><name>Client</name></instance></lsc>\n";
    xml.insert(xml.find("<system>"), chart);
    EXPECT_EQ(
        afterLoad("newXMLSystem3\n" + xml + ".\n" + query("sat: Empty") + query("sat: Logged")),
        "error\n$Invalid_scenario: Empty.\n" + satisfied);
}

} // namespace
