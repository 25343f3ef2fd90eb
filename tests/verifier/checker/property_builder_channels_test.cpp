// Statistical queries are refused unless every channel of the compiled model
// (the global channel table) is a broadcast channel.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/object.h"
#include "model/channels.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "../core/scenario_model_text.h"
#include "verifier/checker/property_builder.h"

namespace {

// Template P sends on c and receives on b; the channel table is filled as
// the compiler fills it for the declared channels.
std::string model(const std::string& declarations)
{
    // The two edges name c and b, so the declarations given must declare both channels for the
    // model to load without errors. The text goes into the XML unescaped.
    return "<nta><declaration>" + declarations +
           "</declaration><template><name>P</name>"
           "<location id='a'><name>A</name></location>"
           "<location id='b'><name>B</name></location><init ref='a'/>"
           "<transition><source ref='a'/><target ref='b'/>"
           "<label kind='synchronisation'>c!</label></transition>"
           "<transition><source ref='b'/><target ref='a'/>"
           "<label kind='synchronisation'>b?</label></transition>"
           "</template><system>system P;</system></nta>";
}

using scenario_text::errorsOf;

// The channel table is global and outlives a test, so it is emptied on both sides: before, so that
// channels left by other tests cannot decide the answer, and after, so that this test leaves none
// behind.
class BroadcastOnly : public ::testing::Test {
protected:
    void SetUp() override { ChannelTable::clear(); }
    void TearDown() override { ChannelTable::clear(); }
};

TEST_F(BroadcastOnly, StatisticalQueriesNeedEveryChannelBroadcast)
{
    struct Case {
        const char* declarations;
        // Position k here belongs to names[k] in the loop below, so the kinds must repeat by hand
        // what the declarations say.
        std::vector<uint8_t> kinds; // of c and b, in declaration order
        const char* statisticalError;
    } cases[] = {
        {"chan c, b;",
         {ChannelTable::HANDSHAKE, ChannelTable::HANDSHAKE},
         "All channels must be broadcast"},
        {"broadcast chan c; chan b;",
         {ChannelTable::BROADCAST, ChannelTable::HANDSHAKE},
         "All channels must be broadcast"},
        {"chan c; broadcast chan b;",
         {ChannelTable::HANDSHAKE, ChannelTable::BROADCAST},
         "All channels must be broadcast"},
        {"broadcast chan c, b;", {ChannelTable::BROADCAST, ChannelTable::BROADCAST}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declarations);
        // Without this the channels of earlier cases would stay in the table, and the last case,
        // which has only broadcast channels, would still be refused because of their handshake
        // entries.
        ChannelTable::clear();
        const std::string names[] = {"c", "b"};
        for (size_t k = 0; k < c.kinds.size(); ++k)
            ChannelTable::addChannel(false, c.kinds[k], names[k]);
        VORN::TimedAutomataSystem document;
        VORN::loadXmlModelText(model(c.declarations).c_str(), document, true);
        ASSERT_EQ(errorsOf(document), "");
        base::ref<PropertyBuilder> builder(new PropertyBuilder(document));

        for (const char* query : {"Pr[<=10](<> P.B)", "simulate[<=10]{P.B}"}) {
            // Errors collect in the document, so they are dropped before each query; otherwise the
            // refusal of the first query would be read again with the second.
            document.clearErrors();
            builder->parse(query);
            EXPECT_EQ(errorsOf(document), c.statisticalError) << query;
        }
        // Symbolic queries do not care.
        document.clearErrors();
        builder->parse("E<> P.B");
        EXPECT_EQ(errorsOf(document), "");
        // One property, although this builder has now parsed three texts: the list holds the
        // result of the latest parse.
        ASSERT_EQ(builder->getProperties().size(), 1u);
        EXPECT_EQ(builder->getProperties()[0].kind, PK_EF);
    }
}

// A model without channels passes.
TEST_F(BroadcastOnly, AModelWithoutChannelsPasses)
{
    // Nothing is added to the table that SetUp emptied, so there is no channel that could fail the
    // check.
    VORN::TimedAutomataSystem document;
    VORN::loadXmlModelText("<nta><declaration>int i;</declaration><template><name>P</name>"
                           "<location id='a'><name>A</name></location><init ref='a'/></template>"
                           "<system>system P;</system></nta>",
                           document, true);
    ASSERT_EQ(errorsOf(document), "");
    base::ref<PropertyBuilder> builder(new PropertyBuilder(document));
    // This template has no location B, so the goal is stated over the global i.
    builder->parse("Pr[<=10](<> i == 1)");
    EXPECT_EQ(errorsOf(document), "");
    ASSERT_EQ(builder->getProperties().size(), 1u);
    EXPECT_EQ(builder->getProperties()[0].kind, PK_PR_DIAMOND);
}

} // namespace
