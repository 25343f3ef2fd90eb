/*
 * Checks how query text becomes a list of classified properties, and which queries are refused for
 * which models. Most tests build a small XML model, load it into a document, let a property
 * builder parse queries over it, and then compare the document's error text with the properties
 * kept. A refusal may leave no property, or leave one behind with its kind, and the tests pin down
 * which. Unknown or unsuitable scenario names surface as exceptions instead. The reading of
 * expectation texts is tested directly, without a model.
 */
#include "verifier/checker/property_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/object.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "../core/scenario_model_text.h"

namespace {

using VORN::TimedAutomataSystem;

// A model with one template P (locations A, initial, and B) whose single edge
// carries the given guard and synchronisation; the system text declares the
// processes.
std::string model(const std::string& declarations, const std::string& guard,
                  const std::string& sync, const std::string& system, const std::string& extra = "")
{
    // An empty guard or synchronisation leaves its label out altogether. All pieces are pasted
    // into XML as they stand, so callers write &lt; and &gt; for comparisons. The extra text lands
    // between template P and the system section, which is where a second template or a chart goes.
    std::string edge = "<transition><source ref='a'/><target ref='b'/>";
    if (!guard.empty()) edge += "<label kind='guard'>" + guard + "</label>";
    if (!sync.empty()) edge += "<label kind='synchronisation'>" + sync + "</label>";
    edge += "</transition>";
    return "<nta><declaration>" + declarations +
           "</declaration>"
           "<template><name>P</name><location id='a'><name>A</name></location>"
           "<location id='b'><name>B</name></location><init ref='a'/>" +
           edge + "</template>" + extra + "<system>" + system + "</system></nta>";
}

// The guarded edge sends on b. With b? in its place the same model would count as having a guarded
// broadcast receiver, which restricts the formulas allowed.
const std::string PLAIN = model("clock x; int i; broadcast chan b;", "x &gt; 1", "b!", "system P;");

using scenario_text::errorsOf;

// A loaded document and a property builder over it.
class PropertyQuery {
public:
    // An expectation rather than an assertion, because the fatal gtest macros return from the
    // function and cannot be used in a constructor. After a model error the test is marked failed,
    // but the builder is still made.
    explicit PropertyQuery(const std::string& xml)
    {
        VORN::loadXmlModelText(xml.c_str(), document, true);
        EXPECT_EQ(errorsOf(document), "") << "in the model";
        builder = new PropertyBuilder(document);
    }

    // Parses the text; the errors it left in the document.
    std::string parse(const std::string& text)
    {
        // Keeps the returned text to the errors of this one parse.
        document.clearErrors();
        builder->parse(text.c_str());
        return errorsOf(document);
    }

    // Refers to the builder's own list, which the next parse starts afresh; look at the properties
    // before parsing again.
    const std::vector<ParsedProperty>& properties() const { return builder->getProperties(); }

    // Declared before the builder, which works on it, so that it is destroyed after the builder.
    // It is public because some tests change it between loading and parsing.
    TimedAutomataSystem document;
    base::ref<PropertyBuilder> builder;
};

// Each query form yields its kind; the refused forms leave their message.
TEST(PropertyBuilder, KindsAndRefusalsOfQueryForms)
{
    struct Case {
        const char* query;
        int32_t kind;        // -1: no property is added
        const char* message; // error left in the document
    } cases[] = {
        {"A[] i == 0", PK_AG, ""},
        {"E<> i == 1", PK_EF, ""},
        {"E[] i == 0", PK_EG, ""},
        {"A<> i == 1", PK_AF, ""},
        {"i == 0 --> i == 1", PK_LEADSTO, ""},
        {"sup: x, i", PK_SUP, ""},
        {"inf{i == 0}: x", PK_INF, ""},
        {"Pr[<=10]([] i == 0) >= 0.5", PK_PR_BOX_TEST, ""},
        {"Pr[<=10](<> i == 1) >= 0.5", PK_PR_DIAMOND_TEST, ""},
        {"Pr[<=10]([] i == 0)", PK_PR_BOX, ""},
        {"Pr[<=10](<> i == 1)", PK_PR_DIAMOND, ""},
        {"Pr[<=10](<> i == 1) >= Pr[<=10]([] i == 0)", PK_PR_COMPARE, ""},
        {"E[<=10; 100](max: i)", PK_EXPECTATION, ""},
        {"simulate[<=10]{i, x}", PK_SIMULATE, ""},
        {"simulate[<=10; 5]{i} : 2 : i == 1", PK_SIMULATE_FILTERED, ""},
        {"Pr (i == 0 U[0,5] i == 1)", PK_MITL, ""},
        // Deadlock only under E<> and A[].
        {"E<> deadlock", PK_EF, ""},
        {"A[] not deadlock", PK_AG, ""},
        {"E[] deadlock", -1, "$Cannot_handle_this_deadlock_predicate"},
        {"A<> (i == 1 || (x > 2 && deadlock))", -1, "$Cannot_handle_this_deadlock_predicate"},
        {"i == 0 --> deadlock", -1, "$Cannot_handle_this_deadlock_predicate"},
        // No run procedure exists for these: the property stays, unclassified.
        {"A[]* i == 0", 0, "$Invalid_property_type"},
        {"E<>* i == 1", 0, "$Invalid_property_type"},
        // A type error: nothing is added.
        {"E<> i = 1", -1, "$Property_must_be_side-effect_free"},
    };
    // One builder serves all cases in turn, so a refused query must also leave nothing behind that
    // disturbs the next one.
    PropertyQuery q(PLAIN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string errors = q.parse(c.query);
        // Only the start of the error text is compared. An empty message is found at position 0 of
        // any text, so the cases that expect no error need the stricter check that follows.
        EXPECT_EQ(errors.find(c.message), 0u) << errors;
        if (!*c.message) {
            EXPECT_EQ(errors, "");
        }
        if (c.kind < 0) {
            EXPECT_TRUE(q.properties().empty());
        } else {
            // Kind 0 comes here too: the query was refused with a message, yet its property and
            // formula are in the list.
            ASSERT_EQ(q.properties().size(), 1u);
            EXPECT_EQ(q.properties()[0].kind, c.kind);
            EXPECT_FALSE(q.properties()[0].formula.empty());
        }
    }
}

TEST(PropertyBuilder, EachFormulaOfATextIsNumberedWithItsLine)
{
    PropertyQuery q(PLAIN);
    EXPECT_EQ(q.parse("E<> i == 1\nA[] i >= 0\n"), "");
    ASSERT_EQ(q.properties().size(), 2u);
    EXPECT_EQ(q.properties()[0].index, 0);
    EXPECT_EQ(q.properties()[0].line, 1);
    EXPECT_EQ(q.properties()[0].kind, PK_EF);
    EXPECT_EQ(q.properties()[1].index, 1);
    EXPECT_EQ(q.properties()[1].line, 2);
    EXPECT_EQ(q.properties()[1].kind, PK_AG);

    // A new parse starts a new list.
    EXPECT_EQ(q.parse("A<> i == 1"), "");
    ASSERT_EQ(q.properties().size(), 1u);
    EXPECT_EQ(q.properties()[0].index, 0);
}

// The annotation stands on a line of its own before the query. The first property takes all three
// pieces, with 2MB stored as 2048 and 500MS as 500; the second keeps zero limits and no
// expectation.
TEST(PropertyBuilder, ExpectCommentAnnotatesTheNextQueryOnly)
{
    PropertyQuery q(PLAIN);
    EXPECT_EQ(q.parse("/* EXPECT:sat,2MB,500MS */\nE<> i == 1\nA[] i >= 0"), "");
    ASSERT_EQ(q.properties().size(), 2u);
    const ParsedProperty& first = q.properties()[0];
    EXPECT_TRUE(first.hasExpectation);
    EXPECT_EQ(first.expectedValue, 1.0);
    EXPECT_EQ(first.memoryLimit, 2048u);
    EXPECT_EQ(first.timeLimit, 500u);
    const ParsedProperty& second = q.properties()[1];
    EXPECT_FALSE(second.hasExpectation);
    EXPECT_EQ(second.memoryLimit, 0u);
    EXPECT_EQ(second.timeLimit, 0u);
}

TEST(PropertyBuilder, ExpectTexts)
{
    constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
    // NaN stands for the expected verdict "error". It compares unequal even to itself, so the
    // check below has to use isnan.
    const double NAN_ = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* text;
        bool has;
        double value;
        // In kilobytes, with fractions of one dropped: 1.5GB is 1.5 * 1024 * 1024 = 1572864, 2048B
        // is 2 and 100B is 0. An unknown unit such as XB leaves the limit at 0.
        uint64_t memory;
        // In milliseconds: 2H is 2 * 3600 * 1000 = 7200000. A lone M means minutes, so 3M is
        // 180000 and sets no memory limit. The value 9.3e18 is beyond the signed 64-bit range but
        // fits the unsigned one, so it is kept and not clamped.
        uint64_t time;
    } cases[] = {
        {"SAT,2MB,500MS", true, 1.0, 2048, 500},
        {"sat,2mb,500ms", true, 1.0, 2048, 500},
        {"T", true, 1.0, 0, 0},
        {"Unsatisfied", true, 0.0, 0, 0},
        {"error", true, NAN_, 0, 0},
        {"0.25", true, 0.25, 0, 0},
        // Later pieces overwrite earlier ones field by field.
        {"TRUE,F,3KB,1KB", true, 0.0, 1, 0},
        // Numbers and units are read skipping blanks; words are compared as
        // they are.
        {"2MB, 3 S", false, 0.0, 2048, 3000},
        {"2MB, SAT", false, 0.0, 2048, 0},
        {"1.5GB,2H", false, 0.0, 1572864, 7200000},
        {"1TB,1D", false, 0.0, 1073741824, 86400000},
        {"3M,2048B", false, 0.0, 2, 180000},
        {"100B", false, 0.0, 0, 0},
        {"10XB,MAYBE", false, 0.0, 0, 0},
        // Limits outside the unsigned range are clamped, never converted
        // with undefined behaviour.
        {"-5MB,-1S", false, 0.0, 0, 0},
        {"1e30TB,1e300D", false, 0.0, MAX, MAX},
        {"9.3e18MS", false, 0.0, 0, 9300000000000000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh property for each text, so a field that no piece sets shows its initial value:
        // no expectation, value 0 and both limits 0.
        ParsedProperty p;
        // gtest allows one capture of standard error at a time, so each one is ended by
        // GetCapturedStderr before the next case begins.
        testing::internal::CaptureStderr();
        PropertyBuilder::readExpectation(c.text, p);
        // Bad pieces are passed over: the client's text is no business of
        // standard error.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(p.hasExpectation, c.has);
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(p.expectedValue));
        } else {
            EXPECT_EQ(p.expectedValue, c.value);
        }
        EXPECT_EQ(p.memoryLimit, c.memory);
        EXPECT_EQ(p.timeLimit, c.time);
    }
}

TEST(PropertyBuilder, PrioritiesAndGuardedBroadcastReceiversRestrictFormulas)
{
    // The < between P1 and P2 in the system line is what declares priorities; the edge has neither
    // guard nor synchronisation, so only the priorities can cause a refusal.
    const std::string priorities =
        model("clock x; int i;", "", "", "P1 = P(); P2 = P();\nsystem P1 &lt; P2;");
    const std::string guardedReceiver =
        model("clock x; int i; broadcast chan b;", "x &gt; 1", "b?", "system P;");
    struct Case {
        const char* query;
        const char* message;
    } cases[] = {
        {"E<> i == 1", ""},
        {"E<>* i == 1",
         "$Cannot_handle_this_formula_for_models_with_priorities_or_guarded_broadcast_receivers"},
        {"A[]* i == 0",
         "$Cannot_handle_this_formula_for_models_with_priorities_or_guarded_broadcast_receivers"},
        {"E<> deadlock",
         "$Cannot_handle_deadlock_predicate_for_models_with_priorities_or_guarded_broadcast_"
         "receivers"},
    };
    for (const std::string& xml : {priorities, guardedReceiver}) {
        PropertyQuery q(xml);
        // Makes sure the model really has one of the two features, as the refusals below would
        // otherwise be tested against the wrong cause.
        ASSERT_TRUE(q.document.declaresPriorities() || q.document.hasGuardedBroadcastReceivers);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.query);
            EXPECT_EQ(q.parse(c.query), c.message);
            // These refusals add no property. With the plain model, "E<>* i == 1" is refused by a
            // later check and does leave one, of kind 0.
            EXPECT_EQ(q.properties().size(), *c.message ? 0u : 1u);
        }
    }

    // Statistical queries refuse priorities after the kind is stored.
    PropertyQuery q(priorities);
    EXPECT_EQ(q.parse("Pr[<=10](<> i == 1)"), "Priorities are not supported");
    ASSERT_EQ(q.properties().size(), 1u);
    EXPECT_EQ(q.properties()[0].kind, PK_PR_DIAMOND);
}

// The synchronisation mode is the type checker's record; it is set here
// directly.
TEST(PropertyBuilder, CspSynchronisationWithPrioritiesIsRefusedForEveryKind)
{
    PropertyQuery q(model("chan c; int i;", "", "", "P1 = P(); P2 = P();\nsystem P1 &lt; P2;"));
    ASSERT_TRUE(q.document.declaresPriorities());
    // Changed after the builder was made and still expected to take effect on the next parse.
    q.document.syncMode = VORN::SyncMode::CSP;
    EXPECT_EQ(q.parse("E<> i == 1"), "CSP synchronization is not implemented with priorities.");
    // The refusal comes after classification, so the property stays in the list with its kind.
    ASSERT_EQ(q.properties().size(), 1u);
    EXPECT_EQ(q.properties()[0].kind, PK_EF);
    EXPECT_EQ(q.parse("sup: i"), "CSP synchronization is not implemented with priorities.");

    // The counterpart: CSP mode without priorities is accepted, so it is the combination that is
    // refused.
    PropertyQuery noPriorities(model("chan c; int i;", "", "", "system P;"));
    noPriorities.document.syncMode = VORN::SyncMode::CSP;
    EXPECT_EQ(noPriorities.parse("E<> i == 1"), "");
}

TEST(PropertyBuilder, DynamicTemplatesOnlyForStatisticalQueries)
{
    // D is declared dynamic in the global declarations and defined by the extra template; the
    // system line starts only P.
    PropertyQuery q(model("int i;\ndynamic D();", "", "", "system P;",
                          "<template><name>D</name><location id='d'><name>L</name></location>"
                          "<init ref='d'/></template>"));
    EXPECT_EQ(q.parse("E<> i == 1"), "Dynamic templates are only supported for SMC queries");
    EXPECT_TRUE(q.properties().empty());
    EXPECT_EQ(q.parse("Pr[<=10](<> i == 1)"), "");
    ASSERT_EQ(q.properties().size(), 1u);
    EXPECT_EQ(q.properties()[0].kind, PK_PR_DIAMOND);
    EXPECT_EQ(q.parse("Pr (i == 0 U[0,5] i == 1)"), "");
    EXPECT_EQ(q.parse("simulate[<=10]{i}"), "");
}

// The channel check is answered by a hook; with a model whose channels are
// not all broadcast it refuses the statistical kinds and nothing else.
TEST(PropertyBuilder, StatisticalQueriesNeedBroadcastChannels)
{
    // The only channel of the plain model is a broadcast channel, so the refusals below come from
    // this override alone.
    class HandshakeModel : public PropertyBuilder {
    public:
        using PropertyBuilder::PropertyBuilder;

    protected:
        bool everyChannelIsBroadcast() const override { return false; }
    };
    TimedAutomataSystem document;
    VORN::loadXmlModelText(PLAIN.c_str(), document, true);
    base::ref<PropertyBuilder> builder(new HandshakeModel(document));
    for (const char* query :
         {"Pr[<=10](<> i == 1)", "Pr[<=10]([] i == 0) >= 0.5", "E[<=10; 100](min: i)",
          "simulate[<=10]{i}", "Pr[<=10](<> i == 1) >= Pr[<=10]([] i == 0)"}) {
        SCOPED_TRACE(query);
        document.clearErrors();
        builder->parse(query);
        EXPECT_EQ(errorsOf(document), "All channels must be broadcast");
    }
    // The MITL query also begins with Pr, yet it is not held to the broadcast rule.
    for (const char* query : {"E<> i == 1", "Pr (i == 0 U[0,5] i == 1)", "sup: i"}) {
        SCOPED_TRACE(query);
        document.clearErrors();
        builder->parse(query);
        EXPECT_EQ(errorsOf(document), "");
    }
    EXPECT_NO_THROW(PropertyBuilder::requireBroadcastChannels(true));
}

TEST(PropertyBuilder, ScenarioNamesMustNameAScenario)
{
    PropertyQuery q(PLAIN);
    // A bad scenario name leaves parse as an exception, not as an error in the document. FAIL is
    // reached only if nothing was thrown, and it ends the test.
    try {
        q.parse("sat: nosuch");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "$No_such_scenario: nosuch");
    }
    try {
        // P exists, but as an ordinary template, so the message differs from the one for an
        // unknown name.
        q.parse("sat: P");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "$Not_a_LSC_template: P");
    }
    // The builder can be used again afterwards.
    EXPECT_EQ(q.parse("E<> i == 1"), "");
    EXPECT_EQ(q.properties().size(), 1u);

    // A model with a chart S, whose two instances are both of P and exchange one message on c.
    // Naming it gives a scenario property.
    PropertyQuery chart(
        model("int i; chan c;", "", "c!", "system P;",
              "<lsc><name>S</name><type>Universal</type><mode>permissive</mode>"
              "<instance id='i1'><name>P</name></instance>"
              "<instance id='i2'><name>P</name></instance>"
              "<message><source ref='i1'/><target ref='i2'/><lsclocation>1</lsclocation>"
              "<label kind='message'>c</label></message></lsc>"));
    EXPECT_EQ(chart.parse("sat: S"), "");
    ASSERT_EQ(chart.properties().size(), 1u);
    EXPECT_EQ(chart.properties()[0].kind, PK_SCENARIO);
}

TEST(PropertyBuilder, DeadlockSearchAndStatisticalFormulas)
{
    // The first formula hides deadlock under three nested operators, so the search has to descend
    // through both || and && to find it. The second has the same kind of operands without
    // deadlock.
    PropertyQuery q(PLAIN);
    q.parse("E<> (i == 0 || (x > 1 && (i < 3 || deadlock)))\nE<> i == 0 && x > 1\n"
            "Pr[<=10](<> i == 1)");
    ASSERT_EQ(q.properties().size(), 3u);
    EXPECT_TRUE(PropertyBuilder::containsDeadlock(q.properties()[0].formula));
    EXPECT_FALSE(PropertyBuilder::containsDeadlock(q.properties()[1].formula));
    EXPECT_FALSE(PropertyBuilder::isStatisticalFormula(q.properties()[1].formula));
    EXPECT_TRUE(PropertyBuilder::isStatisticalFormula(q.properties()[2].formula));
    // An empty expression is accepted and simply contains no deadlock.
    EXPECT_FALSE(PropertyBuilder::containsDeadlock(VORN::expression_t()));
}

} // namespace
