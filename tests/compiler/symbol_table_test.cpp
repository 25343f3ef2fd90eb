// The compiler's symbol tree over small loaded models: the entries that each
// kind of declaration makes, lookup through the scope chain, process sets and
// instances with their parameters, function frames, dynamic instance frames,
// offsets and the debug listing.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "compiler/symbol_table.h"
#include "modellib/loader.h"
#include "modellib/records.h"
#include "modellib/system.h"

namespace {

using VORN::nodekind_t;
using VORN::symref_t;
using VORN::TimedAutomataSystem;

// Loads the model (one template P with a location, perhaps more templates)
// and fails the test on any document error.
void load(TimedAutomataSystem& document, const std::string& globals,
          const std::string& parameters = "", const std::string& locals = "",
          const std::string& system = "system P;", const std::string& moreTemplates = "")
{
    const std::string xml = "<nta><declaration>" + globals +
                            "</declaration><template><name>P</name><parameter>" + parameters +
                            "</parameter><declaration>" + locals +
                            "</declaration><location id=\"a\"><name>A</name></location>"
                            "<init ref=\"a\"/></template>" +
                            moreTemplates + "<system>" + system + "</system></nta>";
    ASSERT_EQ(VORN::loadXmlModelText(xml.c_str(), document, true), 0);
    for (const VORN::diagnostic_t& e : document.getErrors()) ADD_FAILURE() << e.message;
}

std::vector<std::string> childNames(const Symbol* entry)
{
    std::vector<std::string> names;
    for (const Symbol* c = entry->firstChild.get(); c != nullptr; c = c->next.get())
        names.push_back(c->name);
    return names;
}

std::vector<Symbol*> children(const Symbol* entry)
{
    std::vector<Symbol*> list;
    for (Symbol* c = entry->firstChild.get(); c != nullptr; c = c->next.get()) list.push_back(c);
    return list;
}

Symbol* childNamed(const Symbol* entry, const std::string& name)
{
    for (Symbol* c = entry->firstChild.get(); c != nullptr; c = c->next.get())
        if (c->name == name) return c;
    return nullptr;
}

symref_t globalSymbol(TimedAutomataSystem& document, const std::string& name)
{
    return document.getGlobals().declarationScope.resolve(name);
}

VORN::tmpldecl_t& templateP(TimedAutomataSystem& document)
{
    return document.getTemplates().front();
}

symref_t localSymbol(TimedAutomataSystem& document, const std::string& name)
{
    VORN::scope_t scope = templateP(document).declarationScope;
    return scope.getSymbol(static_cast<uint32_t>(scope.getIndexOf(name)));
}

// ---- declarations by kind --------------------------------------------------

TEST(SymbolTable, GlobalDeclarationsGetOneEntryEachShapedByTheirType)
{
    TimedAutomataSystem document;
    load(document, "const int N = 2;\n"
                   "typedef int[0,3] small;\n"
                   "int x = 3;\n"
                   "small a[N] = {1, 2};\n"
                   "struct { int f; bool g; } r;\n"
                   "clock c;\n"
                   "chan ch;\n"
                   "double d = 1.5;\n"
                   "void f() { }\n");
    Symbol root;
    root.declareScope(document.getGlobals().declarationScope);

    // The reference clock first; typedefs, templates and the process of the
    // system line: only the process makes an entry.
    EXPECT_EQ(childNames(&root),
              (std::vector<std::string>{"t(0)", "N", "x", "a", "r", "c", "ch", "d", "f", "P"}));
    for (Symbol* entry : children(&root)) {
        EXPECT_EQ(entry->parent, &root);
        EXPECT_EQ(entry->symbol.getName(), entry->name);
        VORN::scope_t globals = document.getGlobals().declarationScope;
        EXPECT_EQ(entry->id, globals.getIndexOf(entry->symbol)) << entry->name;
        EXPECT_EQ(entry->data, entry->symbol.getData()) << entry->name;
    }

    struct Expect {
        const char* name;
        bool hasExpression;
        const char* initialiser;
    };
    // Value cells take the variable's initialiser (empty when none was
    // written); channels, functions and processes have none.
    for (const Expect& e :
         {Expect{"N", true, "2"}, Expect{"x", true, "3"}, Expect{"a", true, "1, 2"},
          Expect{"r", true, ""}, Expect{"c", true, ""}, Expect{"d", true, "1.500000"},
          Expect{"ch", false, ""}, Expect{"f", false, ""}, Expect{"P", false, ""}}) {
        Symbol* entry = childNamed(&root, e.name);
        ASSERT_NE(entry, nullptr) << e.name;
        EXPECT_EQ(entry->hasExpression, e.hasExpression) << e.name;
        EXPECT_EQ(entry->expression.empty() ? "" : entry->expression.toString(),
                  std::string(e.initialiser))
            << e.name;
        EXPECT_FALSE(entry->isReference);
        EXPECT_FALSE(entry->isParameter);
    }

    // Leaves have no children; an array has one unnamed element entry of the
    // element type; a record one entry per field, numbered by field index.
    EXPECT_TRUE(childNames(childNamed(&root, "x")).empty());
    EXPECT_TRUE(childNames(childNamed(&root, "ch")).empty());
    Symbol* a = childNamed(&root, "a");
    ASSERT_EQ(childNames(a), std::vector<std::string>{""});
    EXPECT_TRUE(a->firstChild->type.is(nodekind_t::INT));
    EXPECT_FALSE(a->firstChild->type.is(nodekind_t::ARRAY));
    EXPECT_EQ(a->firstChild->data, a->data);

    Symbol* r = childNamed(&root, "r");
    ASSERT_EQ(childNames(r), (std::vector<std::string>{"f", "g"}));
    EXPECT_EQ(r->findById(1), childNamed(r, "g"));
    EXPECT_EQ(r->findById(0), childNamed(r, "f"));
    EXPECT_EQ(r->findById(2), nullptr);
    // Fields carry the symbol of the entry the record was declared in (the
    // root has none), so they are reached by index, never by symbol.
    EXPECT_TRUE(childNamed(r, "g")->symbol.empty());
    EXPECT_TRUE(childNamed(r, "g")->type.is(nodekind_t::BOOL));

    Symbol* f = childNamed(&root, "f");
    ASSERT_EQ(childNames(f), std::vector<std::string>{"return value"});
    EXPECT_TRUE(f->firstChild->type.is(nodekind_t::VOID));
}

TEST(SymbolTable, NestedArraysAndRecordsDescribeEveryLevel)
{
    TimedAutomataSystem document;
    load(document, "struct { int v[2]; struct { bool k; } inner; } rs[3];\n");
    Symbol root;
    root.declareScope(document.getGlobals().declarationScope);

    Symbol* rs = childNamed(&root, "rs");
    ASSERT_NE(rs, nullptr);
    Symbol* element = rs->firstChild.get();
    ASSERT_NE(element, nullptr);
    EXPECT_TRUE(element->type.is(nodekind_t::RECORD));
    ASSERT_EQ(childNames(element), (std::vector<std::string>{"v", "inner"}));
    Symbol* v = element->findById(0);
    ASSERT_EQ(childNames(v), std::vector<std::string>{""});
    Symbol* inner = element->findById(1);
    ASSERT_EQ(childNames(inner), std::vector<std::string>{"k"});
    EXPECT_TRUE(inner->firstChild->type.is(nodekind_t::BOOL));
}

// ---- functions -------------------------------------------------------------

TEST(SymbolTable, FunctionLocalsOfNestedBlocksAreDirectChildrenAfterTheReturnValue)
{
    TimedAutomataSystem document;
    load(document, "int g;\n"
                   "int f(int p, int &amp;q) {\n"
                   "  int a = p;\n"
                   "  { int b; for (i : int[0,2]) { int c = i; a = a + c; } }\n"
                   "  if (a > 0) { int d; d = 1; } else { int e; e = 2; }\n"
                   "  while (a > 5) { int w; a--; }\n"
                   "  return a + q;\n"
                   "}\n");
    Symbol root;
    root.declareScope(document.getGlobals().declarationScope);

    Symbol* f = childNamed(&root, "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(childNames(f), (std::vector<std::string>{"return value", "p", "q", "a", "b", "i", "c",
                                                       "d", "e", "w"}));
    EXPECT_TRUE(f->firstChild->type.is(nodekind_t::INT));
    for (Symbol* local : children(f)) {
        // Flat: only the reference parameter has a child (its shape).
        if (local->name == "q") continue;
        EXPECT_TRUE(childNames(local).empty()) << local->name;
    }

    // Parameters and locals are found by their symbols from the function's
    // entry, globals through the parent.
    Symbol* q = childNamed(f, "q");
    EXPECT_TRUE(q->isReference);
    EXPECT_EQ(f->find(q->symbol), q);
    EXPECT_EQ(f->find(childNamed(f, "i")->symbol), childNamed(f, "i"));
    EXPECT_EQ(f->find(globalSymbol(document, "g")), childNamed(&root, "g"));
    // A local with an initialiser keeps it; the loop variable has none.
    EXPECT_EQ(childNamed(f, "a")->expression.toString(), "p");
    EXPECT_EQ(childNamed(f, "c")->expression.toString(), "i");
    EXPECT_FALSE(childNamed(f, "i")->hasExpression);
}

// ---- processes -------------------------------------------------------------

TEST(SymbolTable, ProcessSetGetsOneLevelPerFreeParameterAboveItsMembers)
{
    TimedAutomataSystem document;
    load(document, "", "const int[0,1] i, const int[0,2] j", "int x = i; clock y;", "system P;");
    Symbol root;
    root.declareScope(document.getGlobals().declarationScope);

    Symbol* p = childNamed(&root, "P");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->type.is(nodekind_t::PROCESS_SET));
    // Two free parameters: two nested levels of the same name and type.
    ASSERT_EQ(childNames(p), std::vector<std::string>{"P"});
    Symbol* level2 = p->firstChild.get();
    EXPECT_EQ(level2->type, p->type);
    ASSERT_EQ(childNames(level2), std::vector<std::string>{"P"});
    Symbol* members = level2->firstChild.get();
    ASSERT_EQ(childNames(members), (std::vector<std::string>{"i", "j", "x", "y", "A"}));

    struct Expect {
        const char* name;
        int32_t id;
        bool isParameter;
        bool hasExpression;
    };
    // Parameters are numbered by their place in the template's parameter
    // list, the template's declarations by their index after them.
    for (const Expect& e :
         {Expect{"i", 0, true, true}, Expect{"j", 1, true, true}, Expect{"x", 2, false, true},
          Expect{"y", 3, false, true}, Expect{"A", 4, false, false}}) {
        Symbol* m = childNamed(members, e.name);
        EXPECT_EQ(m->id, e.id) << e.name;
        EXPECT_EQ(m->isParameter, e.isParameter) << e.name;
        EXPECT_EQ(m->hasExpression, e.hasExpression) << e.name;
    }
    // Free parameters are bound to nothing.
    EXPECT_TRUE(childNamed(members, "i")->expression.empty());
    EXPECT_EQ(childNamed(members, "x")->expression.toString(), "i");
    EXPECT_EQ(childNamed(members, "i")->symbol, localSymbol(document, "i"));
    EXPECT_EQ(members->find(localSymbol(document, "y")), childNamed(members, "y"));
}

TEST(SymbolTable, InstanceParametersCarryTheirArgumentsAndReferencesTheirShape)
{
    TimedAutomataSystem document;
    load(document, "int g[2]; int h;", "const int k, int &amp;r, int &amp;s[2]", "int loc;",
         "Q = P(5, h, g); system Q;");
    Symbol root;
    root.declareScope(document.getGlobals().declarationScope);

    Symbol* q = childNamed(&root, "Q");
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->type.is(nodekind_t::PROCESS));
    ASSERT_EQ(childNames(q), (std::vector<std::string>{"k", "r", "s", "loc", "A"}));
    EXPECT_EQ(childNamed(q, "k")->expression.toString(), "5");
    EXPECT_EQ(childNamed(q, "r")->expression.toString(), "h");
    EXPECT_EQ(childNamed(q, "s")->expression.toString(), "g");
    EXPECT_EQ(childNamed(q, "loc")->id, 3);

    // A reference parameter: the entry is marked and its one child has the
    // referenced type without the reference, prefixes kept.
    Symbol* r = childNamed(q, "r");
    EXPECT_TRUE(r->isReference);
    ASSERT_EQ(childNames(r), std::vector<std::string>{"r"});
    EXPECT_FALSE(r->firstChild->type.is(nodekind_t::REF));
    EXPECT_TRUE(r->firstChild->type.is(nodekind_t::INT));
    Symbol* s = childNamed(q, "s");
    ASSERT_EQ(childNames(s), std::vector<std::string>{"s"});
    EXPECT_TRUE(s->firstChild->type.is(nodekind_t::ARRAY));
    EXPECT_EQ(childNames(s->firstChild.get()), std::vector<std::string>{""});
    EXPECT_FALSE(s->firstChild->isReference);

    // The argument map of the document is left as it was.
    EXPECT_EQ(VORN::asInstance(q->data)->argumentMap.size(), 3u);
}

TEST(SymbolTable, DynamicInstanceFramesHoldTheTemplatesParametersAndDeclarations)
{
    TimedAutomataSystem document;
    load(document, "dynamic D(const int k);", "", "", "system P;",
         "<template><name>D</name><parameter>const int k</parameter>"
         "<declaration>int v = k; clock w;</declaration>"
         "<location id=\"d\"><name>L</name></location><init ref=\"d\"/>"
         "</template>");
    Symbol root;
    root.declareScope(document.getGlobals().declarationScope);
    ASSERT_EQ(document.getDynamicTemplates().size(), 1u);
    VORN::tmpldecl_t* d = document.getDynamicTemplates().front();

    const size_t before = childNames(&root).size();
    Symbol* first = root.declareDynamicInstance(d);
    Symbol* second = root.declareDynamicInstance(d);
    ASSERT_NE(first, second);
    EXPECT_EQ(childNames(&root).size(), before + 2);
    EXPECT_EQ(root.lastChild.get(), second);
    EXPECT_EQ(first->name, "");
    EXPECT_TRUE(first->type.is(nodekind_t::PROCESS));
    EXPECT_EQ(first->data, d);
    EXPECT_EQ(childNames(first), (std::vector<std::string>{"k", "v", "w", "L"}));
    Symbol* k = childNamed(first, "k");
    EXPECT_TRUE(k->isParameter);
    EXPECT_TRUE(k->hasExpression);
    EXPECT_EQ(k->id, 0);
    EXPECT_EQ(childNamed(first, "v")->id, 1);
    EXPECT_EQ(childNamed(first, "v")->expression.toString(), "k");

    // Each frame resolves the template's symbols to its own entries.
    const symref_t v = childNamed(first, "v")->symbol;
    EXPECT_EQ(first->find(v), childNamed(first, "v"));
    EXPECT_EQ(second->find(v), childNamed(second, "v"));

    // Only template records make frames.
    EXPECT_THROW(root.declareDynamicInstance(nullptr), Bug);
}

// ---- lookup ----------------------------------------------------------------

TEST(SymbolTable, FindWalksUpTheScopesAndTheNearestEntryWins)
{
    TimedAutomataSystem document;
    load(document, "int x; int y;", "", "int x; int f(int x) { return x; }", "system P;");
    Symbol root;
    root.declareScope(document.getGlobals().declarationScope);
    Symbol* p = childNamed(&root, "P");
    ASSERT_NE(p, nullptr);
    Symbol* f = childNamed(p, "f");
    ASSERT_NE(f, nullptr);

    const symref_t globalX = globalSymbol(document, "x");
    const symref_t localX = localSymbol(document, "x");
    EXPECT_EQ(f->find(globalSymbol(document, "y")), childNamed(&root, "y"));
    EXPECT_EQ(f->find(globalX), childNamed(&root, "x"));
    EXPECT_EQ(f->find(localX), childNamed(p, "x"));
    EXPECT_EQ(f->find(childNamed(f, "x")->symbol), childNamed(f, "x"));

    // The same symbol entered at two levels resolves to the nearer one.
    Symbol* shadow = f->addChild("x", globalX.getType());
    shadow->symbol = globalX;
    EXPECT_EQ(f->find(globalX), shadow);
    EXPECT_EQ(p->find(globalX), childNamed(&root, "x"));

    // Unknown and null symbols find nothing.
    EXPECT_EQ(f->find(symref_t()), nullptr);
    EXPECT_EQ(f->find(VORN::scope_t::createRoot().addSymbol("z", globalX.getType())), nullptr);
}

TEST(SymbolTable, FindInAWideScopeSeesEntriesAddedOrNamedAfterEarlierLookups)
{
    // Enough globals for the scope to index its children.
    std::string globals;
    for (int i = 0; i < 40; ++i) globals += "int v" + std::to_string(i) + ";\n";
    TimedAutomataSystem document;
    load(document, globals);
    Symbol root;
    root.declareScope(document.getGlobals().declarationScope);

    for (int i = 0; i < 40; ++i) {
        const symref_t s = globalSymbol(document, "v" + std::to_string(i));
        ASSERT_EQ(root.find(s), childNamed(&root, "v" + std::to_string(i))) << i;
    }

    VORN::scope_t other = VORN::scope_t::createRoot();
    const symref_t late = other.addSymbol("late", globalSymbol(document, "v0").getType());
    const symref_t named = other.addSymbol("named", late.getType());
    EXPECT_EQ(root.find(late), nullptr);

    // Appended after the index was built.
    Symbol* lateEntry = root.addChild("late", late.getType());
    lateEntry->symbol = late;
    EXPECT_EQ(root.find(late), lateEntry);

    // Appended unnamed, looked past, and given its symbol afterwards.
    Symbol* unnamed = root.addChild("", late.getType());
    EXPECT_EQ(root.find(named), nullptr);
    unnamed->symbol = named;
    EXPECT_EQ(root.find(named), unnamed);

    // Two entries of one symbol: the first in child order answers.
    const symref_t twice = other.addSymbol("twice", late.getType());
    Symbol* earlier = root.addChild("twice", late.getType());
    Symbol* later = root.addChild("twice", late.getType());
    earlier->symbol = twice;
    later->symbol = twice;
    EXPECT_EQ(root.find(twice), earlier);
}

// ---- cells -----------------------------------------------------------------

TEST(SymbolTable, OffsetsAreRelativeToTheParent)
{
    Symbol root;
    const VORN::type_t intType = VORN::type_t::createLeaf(nodekind_t::INT);
    Symbol* outer = root.addChild("outer", intType);
    Symbol* inner = outer->addChild("inner", intType);

    root.setOffset(0);
    EXPECT_EQ(root.offset, 0u);
    root.setOffset(4);
    EXPECT_EQ(root.offset, 4u);
    root.setOffset(0);

    outer->setOffset(10);
    EXPECT_EQ(outer->offset, 10u);
    for (int32_t n : {10, 17, 1000}) {
        inner->setOffset(n);
        EXPECT_EQ(inner->offset, static_cast<uint32_t>(n - 10));
        EXPECT_EQ(inner->getAbsoluteOffset(), n);
    }
    // Moving the parent moves the child with it.
    outer->setOffset(20);
    EXPECT_EQ(inner->getAbsoluteOffset(), 1010);
}

TEST(SymbolTable, PrintListsEveryEntryIndentedByDepth)
{
    Symbol root;
    const VORN::type_t intType = VORN::type_t::createLeaf(nodekind_t::INT);
    Symbol* a = root.addChild("a", VORN::type_t::createArray(intType, intType));
    a->lower = 0;
    a->upper = 3;
    a->size = 4;
    a->offset = 2;
    Symbol* element = a->addChild("", intType);
    element->size = 1;
    Symbol* r = root.addChild("r", intType);
    r->isReference = true;

    std::ostringstream out;
    root.print(out, ">");
    const std::string arrayType = a->type.toString();
    EXPECT_EQ(out.str(), ">name: '', array: 0 to 0, size: 0, offset: 0, ref: 0, type: " +
                             root.type.toString() + "\n" +
                             ">    name: 'a', array: 0 to 3, size: 4, offset: 2, ref: 0, type: " +
                             arrayType + "\n" +
                             ">        name: '', array: 0 to 0, size: 1, offset: 0, ref: 0, "
                             "type: (int)\n"
                             ">    name: 'r', array: 0 to 0, size: 0, offset: 0, ref: 1, type: "
                             "(int)\n");
}

// ---- lifetime --------------------------------------------------------------

TEST(SymbolTable, AWideTreeIsReleasedWithoutDeepRecursion)
{
    const VORN::type_t intType = VORN::type_t::createLeaf(nodekind_t::INT);
    auto* root = new Symbol();
    for (int i = 0; i < 100000; ++i) root->addChild("v", intType);
    // A child kept elsewhere outlives the tree and forgets its parent.
    base::ref<Symbol> kept(root->firstChild->next.get());
    delete root;
    EXPECT_EQ(kept->parent, nullptr);
    EXPECT_EQ(kept->getRefCount(), 1);
}

} // namespace
