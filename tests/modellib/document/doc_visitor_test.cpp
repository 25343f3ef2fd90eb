/*
 * Runs the statement and expression visitors over hand-built function bodies and checks what each
 * one hands over or collects. The recording visitors write strings, so order and omissions show in
 * a single comparison, while the collecting visitors fill a set or list owned by the test. Later
 * tests ask whether calling a function involves floating point, which means following calls into
 * other bodies, including recursive ones. Symbols come from one global scope in the fixture, and
 * block scopes are its children.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <set>
#include <string>

#include "doc_fixture.h"
#include "modellib/declarations.h"
#include "modellib/statement.h"
#include "modellib/statementvisitor.h"

using namespace VORN;
using namespace docfix;

namespace {

// Sees the leaves only, and names them in the order met.
class LeafRecorder : public AbstractStatementVisitor {
public:
    std::string log;
    int32_t visitStatement(Statement* s) override
    {
        // The bar ends each entry, so even a statement that prints as nothing leaves a trace.
        log += s->toString("") + "|";
        // The length grows with each leaf, so the value identifies the leaf that returned it.
        return static_cast<int32_t>(log.size());
    }
};

class ExpressionRecorder : public ExpressionVisitor {
public:
    std::string log;
    // The brackets make an empty expression visible, as "<>".
    void visitExpression(const expression_t& e) override { log += "<" + e.toString() + ">"; }
};

class DocVisitor : public ::testing::Test {
protected:
    // Must stay ahead of x, y and b: members are initialised in declaration order, and their
    // initialisers add symbols to this scope.
    scope_t globals = scope_t::createRoot();
    symref_t x = globals.addSymbol("x", intType());
    symref_t y = globals.addSymbol("y", intType());
    symref_t b = globals.addSymbol("b", intType());

    // The raw pointer goes straight into the enclosing statement, and no test deletes it.
    Statement* setX(int v) { return new ExprStatement(assign(id(x), num(v))); }
    BlockStatement* block() { return new BlockStatement(scope_t::createChild(globals)); }

    // { x = 1; while (y) { x = 2; } if (b) x = 3; else { return y; }
    //   switch (x) { case 1: break; default: continue; } assert(x); ; }
    std::unique_ptr<BlockStatement> body()
    {
        std::unique_ptr<BlockStatement> top(block());
        top->appendStatement(setX(1));
        BlockStatement* loop = block();
        loop->appendStatement(setX(2));
        top->appendStatement(new WhileStatement(id(y), loop));
        BlockStatement* other = block();
        other->appendStatement(new ReturnStatement(id(y)));
        // One branch is a bare statement and the other a block, so both forms are walked.
        top->appendStatement(new IfStatement(id(b), setX(3), other));
        auto* sw = new SwitchStatement(scope_t::createChild(globals), id(x));
        auto* one = new CaseStatement(scope_t::createChild(globals), num(1));
        one->appendStatement(new BreakStatement());
        auto* dflt = new DefaultStatement(scope_t::createChild(globals));
        dflt->appendStatement(new ContinueStatement());
        sw->appendStatement(one);
        sw->appendStatement(dflt);
        top->appendStatement(sw);
        top->appendStatement(new AssertStatement(id(x)));
        top->appendStatement(new EmptyStatement());
        return top;
    }
};

TEST_F(DocVisitor, AbstractVisitorSendsEveryLeafInSourceOrder)
{
    LeafRecorder r;
    std::unique_ptr<BlockStatement> top = body();
    const int32_t result = top->accept(&r);
    EXPECT_EQ(r.log, "x = 1;|x = 2;|x = 3;|return y;|break;|continue;|assert(x);||");
    // The full log has 60 characters. The assert leaf returned 59, so 60 can only come from the
    // empty statement after it.
    EXPECT_EQ(result, static_cast<int32_t>(r.log.size())); // the last leaf's result

    LeafRecorder empty;
    std::unique_ptr<BlockStatement> none(block());
    // A block without leaves has no result to pass on and gives 0.
    EXPECT_EQ(none->accept(&empty), 0);
    EXPECT_EQ(empty.log, "");
}

TEST_F(DocVisitor, ExpressionVisitorHandsConditionsBeforeNestedStatements)
{
    ExpressionRecorder r;
    std::unique_ptr<BlockStatement> top = body();
    EXPECT_EQ(top->accept(&r), 0);
    // The pieces are the assignment, the loop condition and its body, the if condition and both
    // branches, then the switch value, the case value 1 and the assertion. Break, continue and the
    // empty statement add nothing.
    EXPECT_EQ(r.log, "<x = 1><y><x = 2><b><x = 3><y><x><1><x>");

    ExpressionRecorder loops;
    // The step is handed over before the body, so "x = 9" precedes "x = 4"; this is not the order
    // of execution. The do loop below likewise gives its condition b before its body.
    ForStatement f(assign(id(x), num(0)), id(y), assign(id(x), num(9)), setX(4));
    f.accept(&loops);
    DoWhileStatement d(setX(5), id(b));
    d.accept(&loops);
    ReturnStatement plain;
    plain.accept(&loops); // hands over the empty expression
    EXPECT_EQ(loops.log, "<x = 0><y><x = 9><x = 4><b><x = 5><>");
}

TEST_F(DocVisitor, DependenciesIncludeInitialisersOfBlockLocals)
{
    // int f() { int a = b; return a; }
    funcdecl_t f;
    // Declared after f so that it is destroyed first, since its scope holds a symbol tied to a
    // record inside f.
    std::unique_ptr<BlockStatement> top(block());
    f.localVariables.emplace_back();
    vardecl_t& local = f.localVariables.back();
    // Passing the record is what lets the visitor get from the symbol in the block scope to the
    // initialiser set on the next line.
    local.symbol = top->scope.addSymbol("a", intType(), &local);
    local.initialiser = id(b);
    top->scope.addSymbol("T", type_t::createTypeDef("T", intType())); // no record: skipped
    top->appendStatement(new ReturnStatement(id(local.symbol)));

    std::set<symref_t> deps;
    CollectDependenciesVisitor dv(deps);
    top->accept(&dv);
    // The return statement yields a itself, and b comes only from the initialiser of a.
    EXPECT_EQ(deps, (std::set<symref_t>{b, local.symbol}));

    std::set<symref_t> changes;
    CollectChangesVisitor cv(changes);
    top->accept(&cv);
    // Initialising a local does not count as a change.
    EXPECT_TRUE(changes.empty());
}

TEST_F(DocVisitor, ChangesAccumulateOverSeveralBodies)
{
    std::set<symref_t> changes;
    CollectChangesVisitor cv(changes);
    ExprStatement first(assign(id(x), id(y)));
    first.accept(&cv);
    // The variable y is only read, so it stays out of the set.
    EXPECT_EQ(changes, (std::set<symref_t>{x}));
    ExprStatement second(assign(id(b), num(1)));
    second.accept(&cv);
    // A second accept adds to the caller's set instead of starting afresh, so x is still there.
    EXPECT_EQ(changes, (std::set<symref_t>{x, b}));
}

TEST_F(DocVisitor, DynamicExpressionsAreCollectedOnce)
{
    // { spawn P(); x = 1; numof(P) + 1; }
    std::unique_ptr<BlockStatement> top(block());
    const expression_t spawn = expression_t::createNary(nodekind_t::SPAWN, {num(0)});
    top->appendStatement(new ExprStatement(spawn));
    top->appendStatement(setX(1));
    const expression_t numof = expression_t::createUnary(nodekind_t::NUMOF, num(0));
    const expression_t sum = bin(nodekind_t::PLUS, numof, num(1));
    top->appendStatement(new ExprStatement(sum));

    std::list<expression_t> found;
    CollectDynamicExpressions dv(found);
    top->accept(&dv);
    // The plain assignment between the two dynamic expressions is not collected.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.front(), spawn);
    EXPECT_EQ(found.back(), sum); // the enclosing expression, not its dynamic part
}

// A function declared in a test: f() { body }.
struct TestFunction {
    funcdecl_t record;
    TestFunction(scope_t& scope, const std::string& name)
    {
        // The symbol keeps the address of the record, so an object of this type must stay where it
        // was built.
        record.symbol = scope.addSymbol(name, type_t::createFunction(intType(), {}, {}), &record);
        record.body = std::make_unique<BlockStatement>(scope_t::createChild(scope));
    }
    void add(Statement* s) { record.body->appendStatement(s); }
    // The qualification is needed because this member hides the fixture function of the same name.
    expression_t call() const { return docfix::call(record.symbol, {}); }
};

TEST_F(DocVisitor, FloatingPointTestLooksIntoCalledFunctions)
{
    symref_t d = globals.addSymbol("d", doubleType());
    TestFunction usesDouble(globals, "usesDouble");
    usesDouble.add(new ExprStatement(assign(id(d), num(1))));
    TestFunction plain(globals, "plain");
    plain.add(new ExprStatement(usesDouble.call()));
    TestFunction noFP(globals, "noFP");
    noFP.add(setX(1));

    EXPECT_TRUE(expression_t::functionBodyUsesFP(*usesDouble.record.body));
    // The double lies two calls away: plain calls usesDouble, whose body assigns d.
    EXPECT_TRUE(plain.call().usesFP());
    EXPECT_FALSE(noFP.call().usesFP());

    funcdecl_t declaredOnly; // no body yet
    EXPECT_FALSE(declaredOnly.bodyUsesFP());
}

TEST_F(DocVisitor, FloatingPointTestEndsOnRecursion)
{
    symref_t d = globals.addSymbol("d", doubleType());

    // f() { return f(); }
    TestFunction self(globals, "self");
    // The function calls itself, so a search that did not remember visited bodies would not end.
    self.add(new ReturnStatement(self.call()));
    EXPECT_FALSE(self.call().usesFP());

    // g() { h(); } h() { g(); d = 1; }: the double is found from either end.
    TestFunction g(globals, "g");
    TestFunction h(globals, "h");
    g.add(new ExprStatement(h.call()));
    // The call back to g stands before the assignment to d. Meeting a body already visited must
    // therefore end only that branch, not the whole search.
    h.add(new ExprStatement(g.call()));
    h.add(new ExprStatement(assign(id(d), num(1))));
    EXPECT_TRUE(g.call().usesFP());
    EXPECT_TRUE(h.call().usesFP());
    EXPECT_TRUE(g.record.bodyUsesFP());
    EXPECT_TRUE(h.record.bodyUsesFP());

    // A chain of functions each calling the next twice: every body is
    // walked once per test, so this answers at once.
    std::vector<std::unique_ptr<TestFunction>> chain;
    // Held by pointer because growing the vector would otherwise move records that symbols point
    // to.
    for (int k = 0; k < 40; ++k) {
        chain.push_back(std::make_unique<TestFunction>(globals, "c" + std::to_string(k)));
    }
    // Links 39 pairs and leaves the last body without a call. Following both calls each time would
    // reach that body 2^39 times, over 500 billion.
    for (int k = 0; k + 1 < 40; ++k) {
        chain[k]->add(new ExprStatement(chain[k + 1]->call()));
        chain[k]->add(new ExprStatement(chain[k + 1]->call()));
    }
    chain.back()->add(setX(1));
    EXPECT_FALSE(chain.front()->call().usesFP());
    // The same chain must now answer differently, so a result from the earlier question may not be
    // reused.
    chain.back()->add(new ExprStatement(assign(id(d), num(2))));
    EXPECT_TRUE(chain.front()->call().usesFP());
}

} // namespace
