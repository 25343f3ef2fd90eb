/*
 * Builds small models with a chart as XML text, lets the Composer rewrite the parsed document in
 * place, and compares the resulting edges, names and answers with the expected ones. The path is
 * the same throughout: load the text, compile it, resolve the chart's symbol, and give document,
 * compiler, system and chart to the Composer. The first tests run only the steps that instrument
 * senders and receivers; the later ones run the whole translation, which also adds an observer
 * process. A system compiled before the rewriting does not show it, so the tests compile the
 * document again where they need the result. The last test puts the composed model through the
 * model checker.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/object.h"
#include "compiler/compiler.h"
#include "model/process.h"
#include "model/system.h"
#include "model_checker_fixture.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "../core/scenario_model_text.h"
#include "verifier/scenario/scenario_translator.h"

namespace {

using namespace scenario_text;

using VORN::expression_t;
using VORN::symref_t;
using VORN::tmpldecl_t;

// A chart over the lines S and R with one message from S to R on the given
// channel; extra goes in front of the instance lines (a parameter).
std::string chart(const std::string& channel, const std::string& extra = "")
{
    // The message refers to the instances by their ids s and r, while the names S and R tie the
    // lines to the processes. The channel goes into the XML as it stands, so it may be an indexed
    // element such as c[2].
    return "<lsc><name>Chart</name>" + extra +
           "<type>Universal</type><mode>permissive</mode>"
           "<instance id='s'><name>S</name></instance><instance id='r'><name>R</name></instance>"
           "<message><source ref='s'/><target ref='r'/><lsclocation>1</lsclocation>"
           "<label kind='message'>" +
           channel + "</label></message></lsc>";
}

// A sender S and a receiver R (process numbers 1 and 2) and the chart.
struct ComposerModel {
    // The members are declared in order of dependence: the compiler points to the document, and
    // the translator is given all of the others. They are destroyed in reverse, so nothing
    // outlives what it was built on.
    VORN::TimedAutomataSystem document;
    base::ref<Compiler> compiler;
    base::ref<System> system;
    std::unique_ptr<Composer> translator;

    ComposerModel(const std::string& declarations, const std::string& sender,
                  const std::string& receiver, const std::string& chartText,
                  const std::string& instances = "")
    {
        // The instances stand in front of the system line, so S can be a process made from another
        // template, as in S = T(c, 1).
        const std::string xml = "<nta><declaration>" + declarations + "</declaration>" + sender +
                                receiver + chartText + "<system>" + instances +
                                "system S, R;</system></nta>";
        VORN::loadXmlModelText(xml.c_str(), document, true);
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
        // used in a constructor. A broken model is reported here and construction goes on.
        EXPECT_EQ(errorsOf(document), "") << "in the model";
        compiler = base::ref<Compiler>(new Compiler(&document));
        system = base::ref<System>(compiler->compileSystem());
        // The name is the fixed one that chart() writes, so a chart text passed in must declare
        // Chart.
        symref_t symbol = document.getGlobals().declarationScope.resolve("Chart");
        translator = std::make_unique<Composer>(document, compiler.get(), system,
                                                VORN::asInstance(symbol.getData()));
    }

    // The composition without the observer.
    void compose()
    {
        // The order matters. The suffix is chosen first, because the second half of a split edge
        // sends on the channel copy that carries it. Guards and tags come last and are added to
        // the halves, which is why the expected texts read "mayFire && !nxtCmt" and "mayFire =
        // false, src = 1" in that order.
        translator->prepareSystem();
        translator->chooseChannelSuffix();
        translator->splitSendingEdges();
        translator->guardCommittedSends();
        translator->tagSendersAndReceivers();
    }

    // The lookup goes by process name and returns the template behind it: for S = T(c, 1) the name
    // S yields T's edges. An unknown name throws, since there is no template to refer to.
    tmpldecl_t& templateOf(const std::string& process)
    {
        for (VORN::procdecl_t& p : document.getProcesses())
            if (p.symbol.getName() == process) return *p.templateRecord;
        throw std::logic_error("no process " + process);
    }

    // "source -> target | guard | sync | update" for every edge.
    std::vector<std::string> edges(const std::string& process)
    {
        // The edges come out in the order of the template, so the tests also fix where a split
        // puts its halves. A guard or update that is missing prints as 1.
        std::vector<std::string> out;
        for (const VORN::edgedecl_t& e : templateOf(process).edges) {
            out.push_back(e.sourceLocation->symbol.getName() + " -> " +
                          e.targetLocation->symbol.getName() + " | " + e.guard.toString() + " | " +
                          e.synchronisation.toString() + " | " + e.assignment.toString());
        }
        return out;
    }

    bool committed(const std::string& process, const std::string& location)
    {
        // A name that does not resolve counts as not committed; the empty symbol is tested first
        // so that its type is never asked for.
        const symref_t s = templateOf(process).declarationScope.resolve(location);
        return !s.empty() && s.getType().is(VORN::nodekind_t::COMMITTED);
    }
};

// One location with a loop, so the receiver is ready for c at any time and never limits the
// sender.
const std::string RECEIVER =
    tmpl("R", loc("r"), "r", edge("r", "r", label("synchronisation", "c?")));

// The locations s and t are there in any case and the argument adds more beside them; the labels
// go on the single edge from s to t.
std::string sender(const std::string& locations, const std::string& labels)
{
    return tmpl("S", loc("s") + loc("t") + locations, "s", edge("s", "t", labels));
}

TEST(ScenarioComposer, SendOnAChartChannelIsSplitThroughACommittedLocation)
{
    ComposerModel m("chan c; int i;",
                    sender("", label("guard", "i == 0") + label("synchronisation", "c!") +
                                   label("assignment", "i = 1")),
                    RECEIVER, chart("c"));
    m.compose();
    EXPECT_EQ(errorsOf(m.document), "");
    // The first half keeps the original guard, channel and update and adds its own parts behind
    // them; the second repeats the send on the copy c_o. The first half needs mayFire and clears
    // it, and the second sets it again, so no other split send can start in between. src = 1 is
    // the process number of S.
    EXPECT_EQ(m.edges("S"),
              (std::vector<std::string>{
                  "s -> o_id0 | i == 0 && mayFire | c! | i = 1, mayFire = false, src = 1",
                  "o_id0 -> t | 1 | c_o! | mayFire = true"}));
    // No time passes in a committed location, so the send on the copy follows the original send
    // without delay.
    EXPECT_TRUE(m.committed("S", "o_id0"));
    // Receivers are tagged, never split.
    EXPECT_EQ(m.edges("R"), (std::vector<std::string>{"r -> r | 1 | c? | dst = 2"}));
}

TEST(ScenarioComposer, NamesAndLabelsOfSplitEdges)
{
    // The new location is called o_id0, with another o_ in front while the name is taken, hence
    // o_o_id0. The suffix gives way as soon as some global channel ends in it: data_o rules out _o
    // although c_o itself is free, and the copy becomes c_o0. A guard of true and an update of 1
    // say nothing and are dropped instead of being joined. An edge on a channel the chart does not
    // use stays whole and untagged.
    struct Case {
        const char* what;
        std::string declarations;
        std::string extraLocations;
        std::string labels;
        std::vector<std::string> edges;
    } cases[] = {
        {"a taken intermediate name",
         "chan c;",
         loc("o_id0"),
         label("synchronisation", "c!"),
         {"s -> o_o_id0 | mayFire | c! | mayFire = false, src = 1",
          "o_o_id0 -> t | 1 | c_o! | mayFire = true"}},
        {"a global channel ending in _o",
         "chan c, data_o;",
         "",
         label("synchronisation", "c!"),
         {"s -> o_id0 | mayFire | c! | mayFire = false, src = 1",
          "o_id0 -> t | 1 | c_o0! | mayFire = true"}},
        {"a constant update",
         "chan c;",
         "",
         label("guard", "true") + label("synchronisation", "c!") + label("assignment", "1"),
         {"s -> o_id0 | mayFire | c! | mayFire = false, src = 1",
          "o_id0 -> t | 1 | c_o! | mayFire = true"}},
        {"a send on another channel",
         "chan c, d;",
         "",
         label("synchronisation", "d!"),
         {"s -> t | 1 | d! | 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Composing changes the document, so each row starts from a model of its own.
        ComposerModel m(c.declarations, sender(c.extraLocations, c.labels), RECEIVER, chart("c"));
        m.compose();
        EXPECT_EQ(errorsOf(m.document), "");
        EXPECT_EQ(m.edges("S"), c.edges);
    }
}

TEST(ScenarioComposer, AReferenceParameterIsInstrumentedAsItsArgument)
{
    // S = T(c, 1) sends on its parameter out, bound to the chart's channel.
    ComposerModel m("chan c, d;",
                    "<template><name>T</name><parameter>chan &amp;out, const int k</parameter>" +
                        loc("s") + loc("t") + "<init ref='s'/>" +
                        edge("s", "t", label("synchronisation", "out!")) + "</template>",
                    RECEIVER, chart("c"), "S = T(c, 1);");
    m.compose();
    EXPECT_EQ(errorsOf(m.document), "");
    // The first half still sends on the parameter out, whereas the second names the global copy
    // c_o directly. The chart's channel is recognised through the argument c, not through the name
    // used in the template.
    EXPECT_EQ(m.edges("S"),
              (std::vector<std::string>{"s -> o_id0 | mayFire | out! | mayFire = false, src = 1",
                                        "o_id0 -> t | 1 | c_o! | mayFire = true"}));
    // The template now refers to c_o and the new variables from the inside; compiling again shows
    // that these names resolve there.
    base::ref<Compiler> again(new Compiler(&m.document));
    EXPECT_NO_THROW(base::ref<System>(again->compileSystem()));
}

TEST(ScenarioComposer, CommittedSendersWaitForTheObserver)
{
    ComposerModel m("chan c;",
                    tmpl("S", loc("s", "<committed/>") + loc("t"), "s",
                         edge("s", "t", label("synchronisation", "c!"))),
                    RECEIVER, chart("c"));
    m.compose();
    // Only a send that leaves a committed location gets the extra !nxtCmt; the same edge from a
    // plain location is guarded by mayFire alone. The sender is thus held back while the observer
    // is itself about to leave a committed location.
    EXPECT_EQ(m.edges("S"), (std::vector<std::string>{
                                "s -> o_id0 | mayFire && !nxtCmt | c! | mayFire = false, src = 1",
                                "o_id0 -> t | 1 | c_o! | mayFire = true"}));
}

TEST(ScenarioComposer, EveryElementOfAChartChannelArrayIsInstrumented)
{
    // The chart names c[2] only, yet neither send uses just that element: one has the fixed index
    // 1, the other an index chosen by a select over 0 to 3.
    const std::string sendEdges =
        edge("s", "t", label("synchronisation", "c[1]!")) +
        edge("s", "t", label("select", "i : int[0,3]") + label("synchronisation", "c[i]!"));
    ComposerModel m("chan c[4];", tmpl("S", loc("s") + loc("t"), "s", sendEdges),
                    tmpl("R", loc("r"), "r", edge("r", "r", label("synchronisation", "c[2]?"))),
                    chart("c[2]"));
    m.compose();
    EXPECT_EQ(errorsOf(m.document), "");
    // A selected value is known only on its own edge, so the first half stores it in o_i for the
    // second. With i = 3 the first half sends on c[3] and sets o_i = 3, and the second then sends
    // on c_o[3]. A constant index needs no such variable. Each split gets a location of its own,
    // o_id0 and o_id1.
    EXPECT_EQ(m.edges("S"), (std::vector<std::string>{
                                "s -> o_id0 | mayFire | c[1]! | mayFire = false, src = 1",
                                "o_id0 -> t | 1 | c_o[1]! | mayFire = true",
                                "s -> o_id1 | mayFire | c[i]! | mayFire = false, o_i = i, src = 1",
                                "o_id1 -> t | 1 | c_o[o_i]! | mayFire = true"}));
    EXPECT_EQ(m.edges("R"), (std::vector<std::string>{"r -> r | 1 | c[2]? | dst = 2"}));

    // The copy is an array over the original's index range, and the select
    // stays on the half that communicates.
    const symref_t copy = m.document.getGlobals().declarationScope.resolve("c_o");
    ASSERT_FALSE(copy.empty());
    // Prints the bounds as expressions without evaluating them, so the range of an array of 4
    // reads "0..4 - 1" and not "0..3".
    const auto range = [](const symref_t& array) {
        const auto [lower, upper] = array.getType().getArraySize().getRange();
        return lower.toString() + ".." + upper.toString();
    };
    EXPECT_EQ(range(copy), range(m.document.getGlobals().declarationScope.resolve("c")));
    EXPECT_EQ(range(copy), "0..4 - 1");
    const tmpldecl_t& s = m.templateOf("S");
    // Each send has become two edges in a row, so indexes 2 and 3 are the halves of the send with
    // the select.
    EXPECT_EQ(s.edges[2].selectScope.getSize(), 1u);
    EXPECT_EQ(s.edges[3].selectScope.getSize(), 0u);

    // The instrumented model compiles.
    base::ref<Compiler> again(new Compiler(&m.document));
    EXPECT_NO_THROW(base::ref<System>(again->compileSystem()));
}

// ---- the whole translation ----

TEST(ScenarioComposer, TranslationAddsAnObserverUnderAFreeName)
{
    // The observer's name grows by _o until no global declaration has it: obsTA, then obsTA_o,
    // then obsTA_o_o.
    struct Case {
        std::string declarations;
        const char* observer;
    } cases[] = {
        {"chan c;", "obsTA"},
        {"chan c; int obsTA;", "obsTA_o"},
        {"chan c; int obsTA, obsTA_o;", "obsTA_o_o"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.observer);
        ComposerModel m(c.declarations, sender("", label("synchronisation", "c!")), RECEIVER,
                        chart("c"));
        // Runs the instrumentation as well as the observer's construction, so compose() must not
        // be called before it.
        m.translator->translate();
        EXPECT_EQ(errorsOf(m.document), "");
        EXPECT_EQ(m.document.observerName, c.observer);
        EXPECT_TRUE(m.document.isObserverAdded());

        // The observer is added behind the processes of the model, so S and R keep their numbers 1
        // and 2, which the src and dst tags use.
        const VORN::procdecl_t& last = m.document.getProcesses().back();
        EXPECT_EQ(last.symbol.getName(), c.observer);
        // The template's name stays the same in all rows; only the process name has to give way.
        EXPECT_EQ(last.templateRecord->symbol.getName(), "obsTATemplate");
        // The observer listens on the copies only; entering a committed
        // location raises nxtCmt.
        bool raises = false;
        for (const VORN::edgedecl_t& e : last.templateRecord->edges) {
            if (!e.synchronisation.empty()) {
                // Hearing the original c would make the observer a further partner on the model's
                // own channel and could change its behaviour.
                EXPECT_EQ(e.synchronisation.getSymbol().getName(), "c_o");
            }
            if (e.assignment.toString().find("nxtCmt = true") != std::string::npos) raises = true;
        }
        EXPECT_TRUE(raises);

        base::ref<Compiler> again(new Compiler(&m.document));
        base::ref<System> compiled(again->compileSystem());
        // The two processes of the model and the observer. The assertion is fatal because the next
        // line reads index 2.
        ASSERT_EQ(compiled->processes.size(), 3u);
        EXPECT_EQ(compiled->processes[2]->name, c.observer);
    }
}

TEST(ScenarioComposer, TheObserverTakesTheChartInstanceArguments)
{
    // Chart(a) instantiated as Bound = Chart(2 + 1): the observer's
    // instance binds a to the same argument.
    const std::string xml = "<nta><declaration>chan c;</declaration>" +
                            sender("", label("synchronisation", "c!")) + RECEIVER +
                            chart("c", "<parameter>const int a</parameter>") +
                            "<system>Bound = Chart(2 + 1); system S, R;</system></nta>";
    // Set up by hand, because ComposerModel resolves the bare Chart, while this test needs the
    // instance Bound.
    VORN::TimedAutomataSystem document;
    VORN::loadXmlModelText(xml.c_str(), document, true);
    ASSERT_EQ(errorsOf(document), "");
    base::ref<Compiler> compiler(new Compiler(&document));
    base::ref<System> system(compiler->compileSystem());
    symref_t bound = document.getGlobals().declarationScope.resolve("Bound");
    ASSERT_FALSE(bound.empty());
    Composer translator(document, compiler.get(), system, VORN::asInstance(bound.getData()));
    translator.translate();
    EXPECT_EQ(errorsOf(document), "");
    ASSERT_NE(translator.observer, nullptr);
    ASSERT_EQ(translator.observer->argumentMap.size(), 1u);
    EXPECT_EQ(translator.observer->argumentMap.begin()->first.getName(), "a");
    // The argument is taken over as an expression and not evaluated, so its text is still "2 + 1"
    // and not 3.
    EXPECT_EQ(translator.observer->argumentMap.begin()->second.toString(), "2 + 1");
}

TEST(ScenarioComposer, AnErrorRecordedWhileTranslatingFailsTheTranslation)
{
    // The chart has a parameter that nothing binds: declaring the observer
    // records "$Too_few_arguments", and the translation fails with it.
    ComposerModel m("chan c;", sender("", label("synchronisation", "c!")), RECEIVER,
                    chart("c", "<parameter>const int a</parameter>"));
    // Stays empty if nothing is thrown, so a translation that wrongly succeeds fails the
    // comparison below.
    std::string message;
    try {
        m.translator->translate();
    } catch (const std::exception& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "$Too_few_arguments");
}

// A client's request is passed by the server to a recorder, then answered
// with ack or nack. After a request the server always records it (followed);
// it does not always acknowledge it (violated by nack).
std::string serverModel()
{
    // While waiting, the client accepts either answer, so it never forces the server's choice.
    const std::string client = tmpl("Client", loc("idle") + loc("waiting"), "idle",
                                    edge("idle", "waiting", label("synchronisation", "req!")) +
                                        edge("waiting", "idle", label("synchronisation", "ack?")) +
                                        edge("waiting", "idle", label("synchronisation", "nack?")));
    // The request sets y to 0. The invariant y <= 2 together with the guard y >= 1 makes the
    // server record between 1 and 2, and y <= 4 makes it answer by 4, so neither step can be put
    // off for ever. Between ack and nack nothing decides. The comparison signs are escaped because
    // the labels are pasted into XML.
    const std::string server =
        tmpl("Server",
             loc("ready") + loc("recording", label("invariant", "y &lt;= 2")) +
                 loc("answering", label("invariant", "y &lt;= 4")),
             "ready",
             edge("ready", "recording",
                  label("synchronisation", "req?") + label("assignment", "y = 0")) +
                 edge("recording", "answering",
                      label("guard", "y &gt;= 1") + label("synchronisation", "rec!")) +
                 edge("answering", "ready", label("synchronisation", "ack!")) +
                 edge("answering", "ready", label("synchronisation", "nack!")));
    const std::string recorder =
        tmpl("Recorder", loc("on"), "on", edge("on", "on", label("synchronisation", "rec?")));
    // The prechart line at position 2 separates the messages: req at 1 lies before it and is the
    // condition, the answer at 3 lies after it and is what must follow. A value of 0 for to sends
    // the answer to the Client, any other value to the Recorder.
    const auto lsc = [](const std::string& name, const std::string& answer, int to) {
        return "<lsc><name>" + name +
               "</name><type>Universal</type><mode>invariant</mode>"
               "<instance id='c'><name>Client</name></instance>"
               "<instance id='s'><name>Server</name></instance>"
               "<instance id='r'><name>Recorder</name></instance>"
               "<prechart><lsclocation>2</lsclocation></prechart>"
               "<message><source ref='c'/><target ref='s'/><lsclocation>1</lsclocation>"
               "<label kind='message'>req</label></message>"
               "<message><source ref='s'/><target ref='" +
               std::string(to == 0 ? "c" : "r") +
               "'/><lsclocation>3</lsclocation><label kind='message'>" + answer +
               "</label></message></lsc>";
    };
    // Both charts stand in the one model; each round of the test composes only the chart it names.
    return "<nta><declaration>chan req, rec, ack, nack; clock y;</declaration>" + client + server +
           recorder + lsc("Recorded", "rec", 1) + lsc("Acked", "ack", 0) +
           "<system>system Client, Server, Recorder;</system></nta>";
}

TEST(ScenarioComposer, TheComposedModelAnswersTheChartsLeadsTo)
{
    struct Case {
        const char* chart;
        int32_t status;
    } cases[] = {{"Recorded", JS_SATISFIED}, {"Acked", JS_NOT_SATISFIED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chart);
        VORN::TimedAutomataSystem document;
        VORN::loadXmlModelText(serverModel().c_str(), document, true);
        ASSERT_EQ(errorsOf(document), "");
        {
            // The inner block ends the life of the compiler, the system and the translator before
            // the checker starts; only the rewritten document is carried on.
            base::ref<Compiler> compiler(new Compiler(&document));
            base::ref<System> system(compiler->compileSystem());
            symref_t chart = document.getGlobals().declarationScope.resolve(c.chart);
            Composer translator(document, compiler.get(), system,
                                VORN::asInstance(chart.getData()));
            translator.translate();
        }
        // The checker is given the document after the translation, so the system it checks
        // includes the observer.
        base::ref<ModelChecker> checker(new ModelChecker(&document, OptionRecord()));
        checker->checkSystem();
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        // Asks whether the observer, once in lmin, always gets to lmax. For Recorded it does,
        // since rec follows each req; for Acked a run in which the server picks nack is a
        // counterexample.
        builder->parse("obsTA.lmin --> obsTA.lmax");
        // Fatal, because the job below takes the first property; a query that does not parse
        // prints the recorded errors.
        ASSERT_EQ(builder->getProperties().size(), 1u) << errorsOf(document);
        base::ref<TestJob> job(new TestJob(builder->getProperties()[0]));
        checker->check(*job);
        EXPECT_EQ(job->status, c.status);
        // Gives up this reference before job, builder and document are destroyed at the end of the
        // round.
        checker.reset();
    }
}

} // namespace
