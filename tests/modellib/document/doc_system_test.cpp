/*
 * Tests the document object that collects templates, instances, processes, scenario elements,
 * queries, priorities and diagnostics. An add call typically creates a record, gives it a symbol
 * in a scope, and lets the symbol's data point back to the record, so the tests follow the link in
 * both directions. Order matters: a template comes before its instances, an instance before its
 * process, and positions before the diagnostics that are to be located. Repeated names, surplus
 * arguments and an empty position table are checked for what they leave behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "doc_fixture.h"
#include "modellib/system.h"

using namespace VORN;
using namespace docfix;

namespace {

// Returns the text of a TypeException. Another exception type passes through and fails the test,
// and a call that does not throw gives a marker that matches no expected message.
std::string typeError(const std::function<void()>& f)
{
    try {
        f();
    } catch (const TypeException& e) {
        return e.what();
    }
    return "<no exception>";
}

class DocSystem : public ::testing::Test {
protected:
    TimedAutomataSystem doc;

    // A template P(int x, int y).
    tmpldecl_t* templateWithParameters(const std::string& name = "P")
    {
        // Each call starts a new root scope, so the x and y of two templates are different
        // symbols.
        scope_t params = scope_t::createRoot();
        params.addSymbol("x", intType());
        params.addSymbol("y", intType());
        return doc.addTemplate(name, params, true, "", "");
    }
};

TEST_F(DocSystem, NewDocumentHoldsOnlyTheBuiltInClock)
{
    EXPECT_FALSE(doc.hasErrors());
    EXPECT_FALSE(doc.hasWarnings());
    EXPECT_TRUE(doc.getTemplates().empty());
    EXPECT_TRUE(doc.getProcesses().empty());
    EXPECT_TRUE(doc.queriesEmpty());
    EXPECT_FALSE(doc.declaresPriorities());
    EXPECT_FALSE(doc.usesStrictInvariants());
    EXPECT_FALSE(doc.usesStopwatches());
    EXPECT_FALSE(doc.hasStrictControllableGuards());
    EXPECT_FALSE(doc.isObserverAdded());
    EXPECT_FALSE(doc.hasUrgentClockGuards);
    EXPECT_FALSE(doc.hasGuardedBroadcastReceivers);
    EXPECT_EQ(doc.syncMode, VORN::SyncMode::NONE);
    EXPECT_EQ(doc.observerName, "");

    const declarations_t& g = doc.getGlobals();
    // Later tests have to count this clock too: after two variables have been added, the global
    // list holds three.
    ASSERT_EQ(g.variables.size(), 1u);
    const vardecl_t& clock = g.variables.front();
    EXPECT_EQ(clock.symbol.getName(), "t(0)");
    EXPECT_EQ(clock.symbol.getType().getKind(), nodekind_t::CLOCK);
    EXPECT_TRUE(clock.initialiser.empty());
    // The address is compared, so clock has to be a reference to the stored record and not a copy.
    EXPECT_EQ(clock.symbol.getData(), &clock);
    EXPECT_EQ(g.declarationScope.getSize(), 1u);
    EXPECT_FALSE(g.declarationScope.hasParent());
}

TEST_F(DocSystem, TemplateRecordAndItsScope)
{
    tmpldecl_t* t = templateWithParameters();
    // A template is its own template record. Instances made from it, directly or through another
    // instance, therefore end up at the same record.
    EXPECT_EQ(t->templateRecord, t);
    EXPECT_EQ(t->argumentCount, 0u);
    EXPECT_EQ(t->unboundCount, 2u);
    EXPECT_TRUE(t->isTimedAutomaton);
    EXPECT_FALSE(t->isDynamic);
    EXPECT_FALSE(t->isDefined);
    EXPECT_EQ(t->symbol.getType().getKind(), nodekind_t::INSTANCE);
    // The size of an instance type is the number of parameters still open: two here, and none for
    // an instance with both arguments given.
    EXPECT_EQ(t->symbol.getType().size(), 2u);
    // A template is an instance as well, so both casts succeed on the same symbol. For a plain
    // instance only the second one does.
    EXPECT_EQ(asTemplate(t->symbol.getData()), t);
    EXPECT_EQ(asInstance(t->symbol.getData()), t);
    EXPECT_EQ(doc.getGlobals().declarationScope.resolve("P"), t->symbol);
    // Parameters first, and the global scope is seen through the parent.
    ASSERT_EQ(t->declarationScope.getSize(), 2u);
    EXPECT_EQ(t->declarationScope.getSymbol(0).getName(), "x");
    EXPECT_EQ(t->declarationScope.getParent(), doc.getGlobals().declarationScope);
    EXPECT_FALSE(t->declarationScope.resolve("t(0)").empty());

    // The third argument chooses between automaton and scenario, and with it the kind of the
    // symbol's type.
    tmpldecl_t* chart =
        doc.addTemplate("C", scope_t::createRoot(), false, "Universal", "Invariant");
    EXPECT_EQ(chart->symbol.getType().getKind(), nodekind_t::LSC_INSTANCE);
    EXPECT_EQ(chart->scenarioType, "Universal");
    EXPECT_EQ(doc.getTemplates().size(), 2u);
}

TEST_F(DocSystem, InvariantScenarios)
{
    struct Case {
        bool automaton;
        const char* mode;
        bool invariant;
    };
    // The mode is compared without regard to case but as a whole word, so "invariants" does not
    // match. An automaton is no invariant scenario, whatever its mode says.
    const Case cases[] = {
        {false, "invariant", true},  {false, "INVARIANT", true},   {false, "Invariant", true},
        {false, "iteration", false}, {false, "invariants", false}, {false, "", false},
        {true, "invariant", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter keeps the names distinct, since a repeated name would throw before the
        // check.
        tmpldecl_t* t = doc.addTemplate("S" + std::to_string(n++), scope_t::createRoot(),
                                        c.automaton, "", c.mode);
        EXPECT_EQ(t->isInvariant(), c.invariant) << c.mode << " " << c.automaton;
    }
}

TEST_F(DocSystem, DuplicateNamesAreAddedAndThenReported)
{
    tmpldecl_t* t = templateWithParameters();
    // The parameter x already takes the name in the template's scope, so a location x collides
    // with it.
    EXPECT_EQ(typeError([&] { doc.addLocation(*t, "x", expression_t(), expression_t()); }),
              "$Duplicate_definition_of x");
    // The location is there, and the scope holds two symbols named x.
    ASSERT_EQ(t->locations.size(), 1u);
    EXPECT_EQ(t->declarationScope.getSize(), 3u);
    // With two symbols of one name, resolve() gives the later one, here the location and not the
    // parameter.
    EXPECT_EQ(t->declarationScope.resolve("x"), t->locations.front().symbol);

    EXPECT_EQ(typeError([&] { doc.addBranchpoint(*t, "y"); }), "$Duplicate_definition_of y");
    EXPECT_EQ(t->branchpoints.size(), 1u);

    doc.addVariable(doc.getGlobals(), intType(), "v", num(1));
    EXPECT_EQ(typeError([&] { doc.addVariable(doc.getGlobals(), intType(), "v", num(2)); }),
              "$Duplicate_definition_of v");
    // Three records: the built-in clock and both variables named v. The second v exists but has an
    // empty initialiser, so the value 2 was not stored.
    ASSERT_EQ(doc.getGlobals().variables.size(), 3u);
    EXPECT_EQ(doc.getGlobals().variables.back().initialiser, expression_t());

    // A name of the global scope does not clash inside a template.
    EXPECT_NO_THROW(doc.addVariable(*t, intType(), "v", num(3)));
    // The initialiser is stored here because no exception cut the call short.
    EXPECT_EQ(t->variables.back().initialiser.getValue(), 3);

    funcdecl_t* f = nullptr;
    EXPECT_TRUE(
        doc.addFunction(doc.getGlobals(), type_t::createFunction(intType(), {}, {}), "f", f));
    funcdecl_t* again = nullptr;
    // A repeated function name is reported by the result false and not by an exception. The output
    // pointer is set all the same, to a second record with its own symbol, so a caller can go on
    // with the body.
    EXPECT_FALSE(
        doc.addFunction(doc.getGlobals(), type_t::createFunction(intType(), {}, {}), "f", again));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, f);
    EXPECT_EQ(doc.getGlobals().functions.size(), 2u);
    EXPECT_EQ(asFunction(again->symbol.getData()), again);
    EXPECT_EQ(again->body, nullptr);

    scope_t body = scope_t::createChild(doc.getGlobals().declarationScope);
    // The record goes into the function's list while the symbol goes into the given body scope,
    // which is why both are passed.
    doc.addLocalVariable(*f, body, intType(), "l", num(4));
    EXPECT_EQ(typeError([&] { doc.addLocalVariable(*f, body, intType(), "l", num(5)); }),
              "$Duplicate_definition_of l");
    ASSERT_EQ(f->localVariables.size(), 2u);
    EXPECT_EQ(f->localVariables.front().initialiser.getValue(), 4);
    // As with global variables, the repeated name leaves a record without its initialiser, while
    // the first one keeps the value 4.
    EXPECT_TRUE(f->localVariables.back().initialiser.empty());
    EXPECT_EQ(body.getSize(), 2u);
}

TEST_F(DocSystem, LocationsBranchpointsAndEdgesAreNumbered)
{
    tmpldecl_t* t = templateWithParameters();
    const expression_t inv = num(1);
    locdecl_t* a = doc.addLocation(*t, "A", inv, expression_t());
    locdecl_t* b = doc.addLocation(*t, "B", expression_t(), expression_t());
    branchdecl_t* bp = doc.addBranchpoint(*t, "BP");
    // Locations and branchpoints are counted apart, so the first branchpoint gets 0 although two
    // locations exist.
    EXPECT_EQ(a->index, 0);
    EXPECT_EQ(b->index, 1);
    EXPECT_EQ(bp->index, 0);
    EXPECT_EQ(a->invariant, inv);
    EXPECT_TRUE(b->invariant.empty());
    EXPECT_TRUE(b->exponentialRate.empty());
    EXPECT_TRUE(b->costRate.empty());
    EXPECT_EQ(a->symbol.getType().getKind(), nodekind_t::LOCATION);
    EXPECT_EQ(bp->symbol.getType().getKind(), nodekind_t::BRANCHPOINT);

    // Each end is given as a symbol, and its record decides which of two pointers is set. For e0
    // the source is a location and the target a branchpoint, so the other two pointers stay null.
    edgedecl_t* e0 = doc.addEdge(*t, a->symbol, bp->symbol, true, "act");
    edgedecl_t* e1 = doc.addEdge(*t, bp->symbol, b->symbol, false, "");
    EXPECT_EQ(e0->index, 0);
    EXPECT_EQ(e1->index, 1);
    EXPECT_EQ(e0->sourceLocation, a);
    EXPECT_EQ(e0->sourceBranchpoint, nullptr);
    EXPECT_EQ(e0->targetBranchpoint, bp);
    EXPECT_EQ(e0->targetLocation, nullptr);
    EXPECT_EQ(e1->sourceBranchpoint, bp);
    EXPECT_EQ(e1->targetLocation, b);
    EXPECT_TRUE(e0->isControllable);
    EXPECT_EQ(e0->actionName, "act");
    EXPECT_TRUE(e0->guard.empty());
    EXPECT_TRUE(e0->selectValues.empty());

    // The next index follows the last edge, even when a caller renumbered it.
    e1->index = 7;
    // Counting the edges would give 2 here, but one more than the last index gives 8.
    EXPECT_EQ(doc.addEdge(*t, a->symbol, b->symbol, false, "")->index, 8);

    // Records keep their addresses as more are added.
    for (int i = 0; i < 200; ++i) doc.addLocation(*t, "L" + std::to_string(i), {}, {});
    // The pointer a was taken before 200 more locations were added. Symbols and edges hold such
    // addresses, so they must not move.
    EXPECT_EQ(asLocation(a->symbol.getData()), a);
    EXPECT_EQ(t->locations.front().symbol, a->symbol);
}

TEST_F(DocSystem, EdgeEndsWithoutMatchingRecordsStayNull)
{
    tmpldecl_t* t = templateWithParameters();
    // A location-typed symbol without a location record, and a variable.
    symref_t fake = t->declarationScope.addSymbol("F", type_t::createLeaf(nodekind_t::LOCATION));
    vardecl_t* v = doc.addVariable(*t, intType(), "v", expression_t());
    // The first symbol has the right type but no record, the second has a record of the wrong
    // kind. Neither fills a pointer, and the edge is still created.
    edgedecl_t* e = doc.addEdge(*t, fake, v->symbol, false, "");
    EXPECT_EQ(e->sourceLocation, nullptr);
    EXPECT_EQ(e->sourceBranchpoint, nullptr);
    EXPECT_EQ(e->targetLocation, nullptr);
    EXPECT_EQ(e->targetBranchpoint, nullptr);
}

TEST_F(DocSystem, InstancesBindArgumentsInOrder)
{
    tmpldecl_t* t = templateWithParameters();
    // These symbols are the keys of the argument maps below, so an argument is looked up by
    // parameter symbol and not by name.
    const symref_t x = t->parameters.getSymbol(0);
    const symref_t y = t->parameters.getSymbol(1);
    const expression_t one = num(1), two = num(2);

    // A named scope, so that its growth can be checked after the call.
    scope_t none = scope_t::createRoot();
    instdecl_t* q = doc.addInstance("Q", *t, none, {one, two});
    EXPECT_EQ(q->unboundCount, 0u);
    EXPECT_EQ(q->argumentCount, 2u);
    EXPECT_EQ(q->templateRecord, t);
    EXPECT_EQ(q->argumentMap.at(x), one);
    EXPECT_EQ(q->argumentMap.at(y), two);
    // Bound parameters are kept in the list. Q has none of its own, so its two entries are x and y
    // of P, while its type lists no open ones.
    ASSERT_EQ(q->parameters.getSize(), 2u);
    EXPECT_EQ(none.getSize(), 2u); // the caller's scope itself grew
    EXPECT_EQ(q->symbol.getType().getKind(), nodekind_t::INSTANCE);
    EXPECT_EQ(q->symbol.getType().size(), 0u);
    EXPECT_EQ(asInstance(q->symbol.getData()), q);
    EXPECT_EQ(asTemplate(q->symbol.getData()), nullptr);

    // A partial instance R(int z) = P(z) binds x to z and leaves y open; an
    // instance of R then binds R's own free parameter.
    scope_t own = scope_t::createRoot();
    const symref_t z = own.addSymbol("z", intType());
    // The argument is an expression over R's own parameter, so the map holds x with the identifier
    // z as its value.
    instdecl_t* r = doc.addInstance("R", *t, own, {id(z)});
    EXPECT_EQ(r->unboundCount, 1u);
    EXPECT_EQ(r->argumentCount, 1u);
    // R's own parameter comes first and those of P follow, so an argument for R at index 0 meets z
    // and not x.
    ASSERT_EQ(r->parameters.getSize(), 3u);
    EXPECT_EQ(r->parameters.getSymbol(0), z);
    EXPECT_EQ(r->parameters.getSymbol(1), x);
    EXPECT_EQ(r->argumentMap.count(y), 0u);

    instdecl_t* s = doc.addInstance("S", *r, scope_t::createRoot(), {num(7)});
    EXPECT_EQ(s->templateRecord, t);
    EXPECT_EQ(s->argumentMap.at(z).getValue(), 7);
    // The map entry for x is carried over from R without replacing z by 7. The value of x is found
    // in two steps, from x to z and from z to 7.
    EXPECT_EQ(s->argumentMap.at(x).getKind(), nodekind_t::IDENTIFIER);

    // More arguments than the source has parameters: the extra ones bind nothing.
    instdecl_t* over = doc.addInstance("O", *t, scope_t::createRoot(), {one, two, num(3)});
    // The count tells how many arguments were given, the map how many found a parameter: 3 against
    // 2.
    EXPECT_EQ(over->argumentCount, 3u);
    EXPECT_EQ(over->argumentMap.size(), 2u);

    // No arguments are needed here: the call decides the kind of the symbol's type, although the
    // source is an automaton template.
    instdecl_t* chart = doc.addLscInstance("CI", *t, scope_t::createRoot(), {});
    EXPECT_EQ(chart->symbol.getType().getKind(), nodekind_t::LSC_INSTANCE);
}

TEST_F(DocSystem, ProcessesAreCopiesUnderNewSymbols)
{
    tmpldecl_t* t = templateWithParameters();
    tmpldecl_t* u = doc.addTemplate("U", scope_t::createRoot(), true, "", "");
    instdecl_t* q = doc.addInstance("Q", *t, scope_t::createRoot(), {num(1), num(2)});
    scope_t own = scope_t::createRoot();
    // This parameter stays open in R, and it alone makes the difference between a process and a
    // process set below.
    own.addSymbol("z", intType());
    instdecl_t* set = doc.addInstance("R", *t, own, {num(1)});

    doc.addProcess(*q);
    doc.addProcess(*set);
    doc.addProcess(*u); // a template named directly in the system line
    ASSERT_EQ(doc.getProcesses().size(), 3u);
    // Has to be a reference: the address of the stored record is compared with the data of its
    // symbol.
    procdecl_t& pq = doc.getProcesses().front();
    EXPECT_NE(pq.symbol, q->symbol);
    EXPECT_EQ(pq.symbol.getName(), "Q");
    EXPECT_EQ(pq.symbol.getType().getKind(), nodekind_t::PROCESS);
    EXPECT_EQ(pq.templateRecord, t);
    // The process keeps the arguments of the instance, while its symbol is a new one with the same
    // name.
    EXPECT_EQ(pq.argumentMap, q->argumentMap);
    EXPECT_EQ(asInstance(pq.symbol.getData()), &pq);
    // Q has no open parameter and becomes a single process. R still has z open, so its symbol gets
    // the set kind.
    EXPECT_EQ(std::next(doc.getProcesses().begin())->symbol.getType().getKind(),
              nodekind_t::PROCESS_SET);
    // A process copied from a template is an instance record, not a template.
    procdecl_t& pu = doc.getProcesses().back();
    EXPECT_EQ(asTemplate(pu.symbol.getData()), nullptr);
    EXPECT_EQ(asInstance(pu.symbol.getData()), &pu);
    EXPECT_EQ(pu.templateRecord, u);

    // Both symbols of the name are in the global scope; the process is the later one.
    EXPECT_EQ(doc.getGlobals().declarationScope.resolve("Q"), pq.symbol);

    // A copy of the symbol is needed, because pq refers to a record that the removal destroys and
    // must not be used after it.
    symref_t gone = pq.symbol;
    doc.removeProcess(gone);
    EXPECT_EQ(doc.getProcesses().size(), 2u);
    // With the later symbol gone from the scope, the name leads back to the instance, which the
    // removal leaves in place.
    EXPECT_EQ(doc.getGlobals().declarationScope.resolve("Q"), q->symbol);
    EXPECT_EQ(gone.getData(), nullptr); // no pointer into the destroyed record
    doc.removeProcess(gone);            // unknown now: nothing happens
    EXPECT_EQ(doc.getProcesses().size(), 2u);
}

TEST_F(DocSystem, DynamicTemplates)
{
    tmpldecl_t* d0 = doc.addDynamicTemplate("D0", scope_t::createRoot());
    templateWithParameters("Static");
    // The list is asked for once before D1 is added and again afterwards, so a list kept from the
    // first call would have to be brought up to date.
    std::vector<tmpldecl_t*>& index = doc.getDynamicTemplates();
    ASSERT_EQ(index.size(), 1u);
    // An empty scope handle is accepted in place of parameters and leaves nothing unbound.
    tmpldecl_t* d1 = doc.addDynamicTemplate("D1", scope_t());
    EXPECT_TRUE(d0->isDynamic);
    EXPECT_FALSE(d0->isDefined);
    EXPECT_TRUE(d0->isTimedAutomaton);
    // The index counts dynamic templates only, so the static one added in between does not use up
    // a number.
    EXPECT_EQ(d0->dynamicIndex, 0);
    EXPECT_EQ(d1->dynamicIndex, 1);
    EXPECT_EQ(d1->unboundCount, 0u);
    EXPECT_EQ(doc.getDynamicTemplates(), (std::vector<tmpldecl_t*>{d0, d1}));
    EXPECT_EQ(doc.getDynamicTemplate("D1"), d1);
    // Lookup by name covers dynamic templates only and distinguishes upper from lower case.
    EXPECT_EQ(doc.getDynamicTemplate("Static"), nullptr);
    EXPECT_EQ(doc.getDynamicTemplate("d1"), nullptr);
    // Dynamic templates are kept apart from the ordinary ones, so only the static one is counted
    // here.
    EXPECT_EQ(doc.getTemplates().size(), 1u);
}

TEST_F(DocSystem, ScenarioElementsAreNumberedPerKind)
{
    tmpldecl_t* chart = doc.addTemplate("C", scope_t::createRoot(), false, "", "");
    lscInstanceLine_t* l0 = doc.addInstanceLine(*chart);
    lscInstanceLine_t* l1 = doc.addInstanceLine(*chart);
    EXPECT_EQ(l0->number, 0);
    EXPECT_EQ(l1->number, 1);
    EXPECT_EQ(l0->templateRecord, nullptr);
    const type_t lineType = type_t::createLeaf(nodekind_t::INSTANCE_LINE);
    // The record is attached as data because the calls below take symbols and reach the lines
    // through them.
    symref_t s0 = chart->declarationScope.addSymbol("A", lineType, l0);
    symref_t s1 = chart->declarationScope.addSymbol("B", lineType, l1);
    // It has the type of a line but no record, to show what an anchor without a line becomes.
    symref_t notALine = chart->declarationScope.addSymbol("N", lineType);

    lscMessage_t* m0 = doc.addMessage(*chart, s0, s1, 10, true);
    lscMessage_t* m1 = doc.addMessage(*chart, s1, s0, 20, false);
    lscUpdate_t* u0 = doc.addLscUpdate(*chart, s1, 15, false);
    lscCondition_t* c0 = doc.addCondition(*chart, {s1, notALine, s0}, 5, false, true);
    // Messages, updates and conditions each have their own count, so the first update and the
    // first condition are 0 although two messages exist.
    EXPECT_EQ(m0->number, 0);
    EXPECT_EQ(m1->number, 1);
    EXPECT_EQ(u0->number, 0);
    EXPECT_EQ(c0->number, 0);
    EXPECT_EQ(m0->source, l0);
    EXPECT_EQ(m0->destination, l1);
    EXPECT_TRUE(m0->isInPrechart);
    EXPECT_EQ(m1->location, 20);
    EXPECT_EQ(u0->instanceLine, l1);
    // Anchors keep the order of the symbols given, and a symbol without a line leaves a null
    // entry, so a reader of the list must allow for null.
    EXPECT_EQ(c0->anchors, (std::vector<lscInstanceLine_t*>{l1, nullptr, l0}));
    EXPECT_TRUE(c0->isHot);
    EXPECT_TRUE(m0->label.empty());
    EXPECT_EQ(lscMessage_t().number, -1); // an empty element

    // Binding a line to an instance fills its instance part only.
    tmpldecl_t* p = templateWithParameters();
    // Unlike addInstance(), binding a line must not declare a name in the global scope, so the
    // size is taken before and compared afterwards.
    const size_t globalsBefore = doc.getGlobals().declarationScope.getSize();
    doc.bindInstanceLine(*l0, *p, scope_t::createRoot(), {num(1), num(2)});
    EXPECT_EQ(doc.getGlobals().declarationScope.getSize(), globalsBefore);
    EXPECT_EQ(l0->templateRecord, p);
    EXPECT_EQ(l0->boundInstance, p->symbol);
    EXPECT_TRUE(l1->boundInstance.empty());
    instdecl_t* q = doc.addInstance("Q", *p, scope_t::createRoot(), {num(1), num(2)});
    // Q has no open parameters, so no arguments are passed, and the line takes over the arguments
    // already bound in Q.
    doc.bindInstanceLine(*l1, *q, scope_t::createRoot(), {});
    EXPECT_EQ(l1->boundInstance, q->symbol); // the instance, while the template is P
    EXPECT_EQ(l1->templateRecord, p);
    EXPECT_EQ(l1->argumentMap, q->argumentMap);
    EXPECT_EQ(l0->argumentCount, 2u);
    EXPECT_EQ(l0->argumentMap.size(), 2u);
    EXPECT_EQ(l0->parameters.getSize(), 2u);
    // Binding fills the existing record in place, so the symbol still leads to the same line, both
    // as a line and as an instance.
    EXPECT_EQ(asInstanceLine(s0.getData()), l0);
    EXPECT_EQ(asInstance(s0.getData()), l0);
}

TEST_F(DocSystem, DeclarationListsAndCopies)
{
    tmpldecl_t* from = templateWithParameters("From");
    tmpldecl_t* to = doc.addTemplate("To", scope_t::createRoot(), true, "", "");
    vardecl_t* v = doc.addVariable(*from, intType(), "v", num(3));
    doc.copyVariables(*from, *to);
    ASSERT_EQ(to->variables.size(), 1u);
    // The copy shares the symbol of the original and makes no new one. It is also entered in the
    // target's scope, so the name resolves there to the same symbol.
    EXPECT_EQ(to->variables.front().symbol, v->symbol);
    EXPECT_EQ(to->variables.front().initialiser, v->initialiser);
    EXPECT_EQ(to->declarationScope.resolve("v"), v->symbol);
    doc.copyVariables(*to, *to); // onto itself: doubles once, never runs on
    EXPECT_EQ(to->variables.size(), 2u);

    doc.addProgressMeasure(doc.getGlobals(), expression_t(), num(1));
    ganttdecl_t chart;
    chart.name = "g";
    chart.entries.push_back(ganttentry_t{scope_t::createRoot(), num(1), num(2)});
    doc.addGantt(doc.getGlobals(), chart);
    // The record is stored first and filled through the returned pointer, so the name set
    // afterwards must show up in the document.
    iospec_t* io = doc.addIODecl();
    io->instanceName = "P";
    EXPECT_EQ(doc.getGlobals().progressMeasures.size(), 1u);
    EXPECT_EQ(doc.getGlobals().ganttCharts.front().entries.size(), 1u);
    EXPECT_EQ(&doc.getGlobals().ioDeclarations.front(), io);

    doc.addQuery(querydecl_t{"A[] not deadlock", "safety", "/nta/queries/query[1]"});
    ASSERT_EQ(doc.getQueries().size(), 1u);
    EXPECT_FALSE(doc.queriesEmpty());
    EXPECT_EQ(doc.getQueries()[0].comment, "safety");

    // The two update expressions are separate, so setting the first leaves the second empty.
    doc.setBeforeUpdate(num(1));
    EXPECT_EQ(doc.getBeforeUpdate().getValue(), 1);
    EXPECT_TRUE(doc.getAfterUpdate().empty());
}

TEST_F(DocSystem, Priorities)
{
    // Zero is also the answer for an unknown process, so setting it does not count as declaring
    // priorities.
    doc.setProcPriority("P", 0);
    EXPECT_FALSE(doc.declaresPriorities());
    EXPECT_EQ(doc.getProcPriority("P"), 0);
    EXPECT_EQ(doc.getProcPriority("unknown"), 0);
    doc.setProcPriority("P", 2);
    EXPECT_TRUE(doc.declaresPriorities());
    // A second call for the same name replaces the value.
    doc.setProcPriority("P", 3);
    EXPECT_EQ(doc.getProcPriority("P"), 3);

    // A fresh system is needed, since the process priority set above already makes doc report
    // declared priorities.
    TimedAutomataSystem other;
    // Channels are added to the level begun last, so without one there is nothing to hold them.
    EXPECT_EQ(typeError([&] { other.addChanPriority(',', num(1)); }),
              "Channel priority without a priority level");
    other.beginChanPriority(expression_t()); // the default priority
    EXPECT_TRUE(other.declaresPriorities());
    other.addChanPriority('<', num(1));
    other.addChanPriority(',', num(2));
    // Starts a second level. The two channels stay with the first, and the new one has no members
    // yet.
    other.beginChanPriority(num(3));
    const std::list<priolevel_t>& levels = other.getChanPriorities();
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_TRUE(levels.front().head.empty());
    ASSERT_EQ(levels.front().members.size(), 2u);
    // Each member keeps the separator it was given with, so the written order and grouping can be
    // told apart later.
    EXPECT_EQ(levels.front().members.front().separator, '<');
    EXPECT_EQ(levels.front().members.back().channel.getValue(), 2);
    EXPECT_TRUE(levels.back().members.empty());
}

TEST_F(DocSystem, DiagnosticsAreLocatedThroughThePositionTable)
{
    doc.addPosition(1, 0, 1, "/nta/declaration");
    doc.addPosition(12, 11, 2, "/nta/declaration");
    doc.addPosition(40, 0, 1, "/nta/template[1]/label[1]");

    doc.addError(srcspan_t(5, 20), "$Clock_expected", "(typechecking)");
    doc.addWarning(srcspan_t(41, 44), "$Expression_has_no_effect");
    doc.addError(srcspan_t(5, 20), "$Clock_expected", "(typechecking)"); // not filtered

    // The repeated error is kept as a second entry, while the warning goes to a list of its own.
    ASSERT_EQ(doc.getErrors().size(), 2u);
    const diagnostic_t& e = doc.getErrors()[0];
    EXPECT_EQ(e.start.line, 1);
    EXPECT_EQ(e.end.line, 2); // the span ends on the next line
    // The column is not stored but worked out from span and line: the start gives 5 - 1 = 4 and
    // the end 20 - 12 = 8. The cast avoids mixing signed and unsigned values in the subtraction.
    EXPECT_EQ(e.span.start - static_cast<int32_t>(e.start.position), 4); // column of the start
    EXPECT_EQ(e.span.end - static_cast<int32_t>(e.end.position), 8);
    EXPECT_EQ(e.start.path, "/nta/declaration");
    EXPECT_EQ(e.message, "$Clock_expected");
    EXPECT_EQ(e.context, "(typechecking)");
    ASSERT_EQ(doc.getWarnings().size(), 1u);
    EXPECT_EQ(doc.getWarnings()[0].start.path, "/nta/template[1]/label[1]");
    EXPECT_EQ(doc.getWarnings()[0].context, "");

    // A span without position lies on no line of any text.
    doc.addError(srcspan_t(), "$Something");
    // Both ends hold the default line record, although the table is filled and a lookup would have
    // found a line.
    EXPECT_EQ(doc.getErrors().back().start, Positions::line_t());
    EXPECT_EQ(doc.getErrors().back().end, Positions::line_t());
    EXPECT_EQ(doc.findPosition(13).line, 2);

    // 39 is below the last record at 40 and is refused, even though the path is a different one.
    EXPECT_THROW(doc.addPosition(39, 0, 1, ""), std::logic_error);
    // Errors and warnings are cleared separately, so the warning recorded above has to survive
    // this call.
    doc.clearErrors();
    EXPECT_FALSE(doc.hasErrors());
    EXPECT_TRUE(doc.hasWarnings());
    doc.clearWarnings();
    EXPECT_FALSE(doc.hasWarnings());
}

TEST_F(DocSystem, DiagnosticsPastTheLimitAreOnlyCounted)
{
    const size_t limit = TimedAutomataSystem::maxDiagnostics;
    // Seven diagnostics of each kind go past the limit. The lists stop at the limit and the rest
    // raise the counters, which limits the memory used by a long run of errors. The limit holds
    // for each kind on its own.
    for (size_t i = 0; i < limit + 7; ++i) {
        doc.addError(srcspan_t(1, 2), "$Duplicate_definition_of x");
        doc.addWarning(srcspan_t(1, 2), "$Unused");
    }
    EXPECT_EQ(doc.getErrors().size(), limit);
    EXPECT_EQ(doc.getOmittedErrors(), 7u);
    EXPECT_EQ(doc.getWarnings().size(), limit);
    EXPECT_EQ(doc.getOmittedWarnings(), 7u);
    doc.clearErrors();
    doc.clearWarnings();
    // Clearing resets the counter with the list, so the next error is stored again and not just
    // counted.
    EXPECT_EQ(doc.getOmittedErrors(), 0u);
    EXPECT_EQ(doc.getOmittedWarnings(), 0u);
    doc.addError(srcspan_t(1, 2), "$Clock_expected");
    EXPECT_EQ(doc.getErrors().size(), 1u);
}

TEST_F(DocSystem, DiagnosticOnAnEmptyPositionTableIsStillRecorded)
{
    // No position has been added, so a direct lookup would throw. Recording must get by without
    // one, or the message itself would be lost.
    doc.addError(srcspan_t(3, 9), "$The_initial_state_is_undefined", "ctx");
    doc.addWarning(srcspan_t(), "$Unused");
    ASSERT_EQ(doc.getErrors().size(), 1u);
    const diagnostic_t& e = doc.getErrors()[0];
    EXPECT_EQ(e.message, "$The_initial_state_is_undefined");
    EXPECT_EQ(e.span, srcspan_t(3, 9));
    EXPECT_EQ(e.start.position, 0u);
    EXPECT_EQ(e.start.line, 1);
    EXPECT_EQ(e.start.path, "");
    EXPECT_EQ(e.end, e.start);
    EXPECT_EQ(doc.getWarnings().size(), 1u);
    // Looking a position up is still an error on an empty table.
    EXPECT_THROW(doc.findPosition(3), std::logic_error);
}

TEST_F(DocSystem, FeatureFlags)
{
    // The first three calls take no argument and set their flag, whereas the observer flag is
    // given a value and can be taken back.
    doc.noteStrictInvariant();
    doc.noteStopwatchUse();
    doc.noteStrictControllableGuard();
    doc.setObserverAdded(true);
    EXPECT_TRUE(doc.usesStrictInvariants());
    EXPECT_TRUE(doc.usesStopwatches());
    EXPECT_TRUE(doc.hasStrictControllableGuards());
    EXPECT_TRUE(doc.isObserverAdded());
    doc.setObserverAdded(false);
    EXPECT_FALSE(doc.isObserverAdded());
    // Records and symbols refer to each other by address, so a system copied member by member
    // would still point into the first one.
    EXPECT_FALSE(std::is_copy_constructible_v<TimedAutomataSystem>);
}

} // namespace
