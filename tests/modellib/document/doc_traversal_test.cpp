/*
 * Checks which parts of a document the visitor walk reports, and in what order. A recording
 * visitor turns callbacks into short strings, a fixture builds one document holding many kinds of
 * declaration, and the tests compare the resulting log with a list written out by hand. The build
 * order in the fixture and the expected lists depend on each other, so a change to one needs a
 * change to the other. The last test uses a bare document and the base visitor instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doc_fixture.h"
#include "modellib/system.h"

using namespace VORN;
using namespace docfix;

namespace {

// Writes one entry per callback.
class Recorder : public SystemVisitor {
public:
    std::vector<std::string> log;
    // Becomes the answer of enterTemplate. False makes the walk pass over the contents of the
    // template and its leave callback too.
    bool walkTemplates = true;

    void enterSystem(TimedAutomataSystem&) override { log.push_back("enterSystem"); }
    void leaveSystem(TimedAutomataSystem&) override { log.push_back("leaveSystem"); }
    void visitVariable(vardecl_t& v) override { log.push_back("var " + v.symbol.getName()); }
    // Logs before answering, so a refused template still leaves its "enter" entry.
    bool enterTemplate(tmpldecl_t& t) override
    {
        log.push_back("enter " + t.symbol.getName());
        return walkTemplates;
    }
    void leaveTemplate(tmpldecl_t& t) override { log.push_back("leave " + t.symbol.getName()); }
    void visitLocation(locdecl_t& l) override { log.push_back("loc " + l.symbol.getName()); }
    void visitEdge(edgedecl_t& e) override { log.push_back("edge " + std::to_string(e.index)); }
    void visitInstance(instdecl_t& i) override { log.push_back("inst " + i.symbol.getName()); }
    void visitProcess(instdecl_t& p) override { log.push_back("proc " + p.symbol.getName()); }
    void visitFunction(funcdecl_t& f) override { log.push_back("func " + f.symbol.getName()); }
    void visitTypeDef(symref_t s) override { log.push_back("typedef " + s.getName()); }
    void visitIODecl(iospec_t& io) override { log.push_back("io " + io.instanceName); }
    void visitProgressMeasure(progressdecl_t& p) override
    {
        // The measure is logged as text, so num(7) gives "progress 7" and can be told from the
        // num(9) placed inside the template.
        log.push_back("progress " + p.measure.toString());
    }
    void visitGanttDecl(ganttdecl_t& g) override { log.push_back("gantt " + g.name); }
    void visitInstanceLine(lscInstanceLine_t& l) override
    {
        log.push_back("line " + std::to_string(l.number));
    }
    void visitMessage(lscMessage_t& m) override
    {
        log.push_back("message " + std::to_string(m.number));
    }
    void visitCondition(lscCondition_t& c) override
    {
        log.push_back("condition " + std::to_string(c.number));
    }
    void visitUpdate(lscUpdate_t& u) override
    {
        log.push_back("update " + std::to_string(u.number));
    }
};

class DocTraversal : public ::testing::Test {
protected:
    TimedAutomataSystem doc;

    void SetUp() override
    {
        declarations_t& g = doc.getGlobals();
        // Symbols added through this local variable show up in the walk of doc: "typedef T" is
        // expected although T is added only here.
        scope_t global = g.declarationScope;
        doc.addVariable(g, intType(), "a", expression_t());
        global.addSymbol("T", type_t::createTypeDef("T", intType()));
        doc.addVariable(g, type_t::createArray(intType(), intType()), "arr", expression_t());
        doc.addVariable(g, type_t::createRecord({intType()}, {"f"}), "rec", expression_t());
        doc.addVariable(g, type_t::createLeaf(nodekind_t::CHANNEL), "ch", expression_t());
        global.addSymbol("orphan", intType()); // no record: passed over
        funcdecl_t* f = nullptr;
        doc.addFunction(g, type_t::createFunction(intType(), {}, {}), "f", f);

        scope_t params = scope_t::createRoot();
        // The parameter gets no entry of its own: the log goes from "enter P" straight to "loc A".
        params.addSymbol("p", intType());
        tmpldecl_t* P = doc.addTemplate("P", params, true, "", "");
        locdecl_t* A = doc.addLocation(*P, "A", {}, {});
        doc.addVariable(*P, intType(), "local", expression_t());
        // Declared between "local" and "C" to show that a branch point gets no callback: the log
        // has "var local" followed directly by "loc C".
        branchdecl_t* B = doc.addBranchpoint(*P, "B");
        locdecl_t* C = doc.addLocation(*P, "C", {}, {});
        doc.addEdge(*P, A->symbol, B->symbol, false, "");
        doc.addEdge(*P, B->symbol, C->symbol, false, "");
        funcdecl_t* pf = nullptr;
        doc.addFunction(*P, type_t::createFunction(intType(), {}, {}), "pf", pf);
        doc.addProgressMeasure(*P, {}, num(9)); // inside a template: not visited

        tmpldecl_t* S = doc.addTemplate("S", scope_t::createRoot(), false, "", "");
        lscInstanceLine_t* l0 = doc.addInstanceLine(*S);
        l0->symbol =
            S->declarationScope.addSymbol("L0", type_t::createLeaf(nodekind_t::INSTANCE_LINE), l0);
        lscInstanceLine_t* l1 = doc.addInstanceLine(*S); // never named: no symbol
        symref_t s0 = l0->symbol;
        // Added out of kind order; the walk groups them by kind.
        doc.addCondition(*S, {s0}, 1, false, false);
        doc.addLscUpdate(*S, s0, 2, false);
        // Two messages show that order within one kind is kept. Numbers count per kind, so these
        // are 0 and 1 while the condition and the update are 0 as well.
        doc.addMessage(*S, s0, s0, 3, false);
        doc.addMessage(*S, s0, s0, 4, false);
        (void)l1;

        tmpldecl_t* D = doc.addDynamicTemplate("D", scope_t::createRoot());
        doc.addLocation(*D, "DL", {}, {});

        // Q binds the parameter p of P to 1. Being both an instance and a process, it is logged
        // twice, as "inst Q" and later as "proc Q".
        instdecl_t* Q = doc.addInstance("Q", *P, scope_t::createRoot(), {num(1)});
        doc.addProcess(*Q);
        // Declared after the templates and Q, yet expected right after "func f": the walk finishes
        // the global variables, types and functions before it enters a template.
        doc.addVariable(g, boolType(), "late", expression_t());

        doc.addIODecl()->instanceName = "Q";
        doc.addProgressMeasure(g, {}, num(7));
        ganttdecl_t chart;
        chart.name = "G";
        doc.addGantt(g, chart);
    }
};

TEST_F(DocTraversal, VisitsTheWholeDocumentInItsFixedOrder)
{
    Recorder r;
    doc.accept(r);
    // The first variable, "t(0)", is not added by SetUp; the document brings it along itself. The
    // list also shows what is left out: "orphan", p, B, l1 and the progress measure of P.
    const std::vector<std::string> expected = {
        "enterSystem",
        // global symbols in declaration order
        "var t(0)",
        "var a",
        "typedef T",
        "var arr",
        "var rec",
        "var ch",
        "func f",
        "var late",
        // templates: declaration scope, edges, messages, updates, conditions
        "enter P",
        "loc A",
        "var local",
        "loc C",
        "func pf",
        "edge 0",
        "edge 1",
        "leave P",
        "enter S",
        "line 0",
        "message 0",
        "message 1",
        "update 0",
        "condition 0",
        "leave S",
        // dynamic templates
        "enter D",
        "loc DL",
        "leave D",
        // instances (templates included) and processes, in global scope order
        "inst P",
        "inst S",
        "inst D",
        "inst Q",
        "proc Q",
        "io Q",
        "progress 7",
        "gantt G",
        "leaveSystem",
    };
    EXPECT_EQ(r.log, expected);
}

// With templates refused, the three "enter" entries follow each other with nothing between them.
// The instances, among them those named after the templates, are still reported.
TEST_F(DocTraversal, RefusedTemplatesAreSkippedWhole)
{
    Recorder r;
    r.walkTemplates = false;
    doc.accept(r);
    const std::vector<std::string> expected = {
        "enterSystem", "var t(0)", "var a",   "typedef T", "var arr",    "var rec", "var ch",
        "func f",      "var late", "enter P", "enter S",   "enter D",    "inst P",  "inst S",
        "inst D",      "inst Q",   "proc Q",  "io Q",      "progress 7", "gantt G", "leaveSystem",
    };
    EXPECT_EQ(r.log, expected);
}

TEST_F(DocTraversal, SymbolsDeclaredDuringTheWalkAreMet)
{
    // A visitor that declares a global variable when it meets the first one.
    class Declaring : public Recorder {
    public:
        // Hides the fixture member of the same name inside this class, and must be set before
        // accept because the first variable already uses it.
        TimedAutomataSystem* doc = nullptr;
        void visitVariable(vardecl_t& v) override
        {
            Recorder::visitVariable(v);
            // Limits the declaration to one. Without the test, visiting "added" would declare
            // another variable, and so on without end.
            if (v.symbol.getName() == "t(0)") {
                doc->addVariable(doc->getGlobals(), intType(), "added", expression_t());
            }
        }
    } r;
    r.doc = &doc;
    doc.accept(r);
    // Stops the test before the index below could run past the end of a short log.
    ASSERT_GE(r.log.size(), 10u);
    // Entries 0 to 8 run from "enterSystem" to "var late", so the new variable takes index 9,
    // where "enter P" stands in the undisturbed walk.
    EXPECT_EQ(r.log[9], "var added");
}

// The base visitor can be used as it is: it agrees to enter templates, and the walk leaves the
// document with the single variable it started with.
TEST(DocTraversalDefaults, DefaultVisitorWalksWithoutEffect)
{
    TimedAutomataSystem doc;
    doc.addTemplate("P", scope_t::createRoot(), true, "", "");
    SystemVisitor nothing;
    doc.accept(nothing);
    EXPECT_TRUE(nothing.enterTemplate(doc.getTemplates().front()));
    EXPECT_EQ(doc.getGlobals().variables.size(), 1u);
}

} // namespace
