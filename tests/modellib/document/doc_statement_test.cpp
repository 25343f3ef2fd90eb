/*
 * Pins the exact text that toString() gives for statement trees, the answers of alwaysReturns(),
 * and the ownership of statements by a block. The argument of toString() is the indentation of the
 * outer statement, and bodies are printed one tab deeper. A block ends each of its statements with
 * a newline, whereas a single statement ends without one. That difference decides where the
 * closing braces stand in the expected strings.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "doc_fixture.h"
#include "modellib/statement.h"

using namespace VORN;
using namespace docfix;

namespace {

class DocStatement : public ::testing::Test {
protected:
    scope_t scope = scope_t::createRoot();
    symref_t x = scope.addSymbol("x", intType());
    symref_t c = scope.addSymbol("c", boolType());

    // The caller gets a raw pointer and must hand it to an owner, such as a unique_ptr or a block.
    Statement* setX(int v) { return new ExprStatement(assign(id(x), num(v))); }
    // Each block gets a fresh child of the fixture's scope. The raw pointer needs an owner here
    // too.
    BlockStatement* block() { return new BlockStatement(scope_t::createChild(scope)); }
};

TEST_F(DocStatement, LeafStatementsPrintWithTheirPrefix)
{
    // The unique_ptr makes a row impossible to copy, so the loop over the rows has to bind them by
    // reference.
    struct Case {
        std::unique_ptr<Statement> stat;
        std::string text;
    };
    Case cases[] = {
        {std::make_unique<EmptyStatement>(), ""},
        {std::unique_ptr<Statement>(setX(1)), "\t\tx = 1;"},
        {std::make_unique<AssertStatement>(id(c)), "\t\tassert(c);"},
        {std::make_unique<ReturnStatement>(num(3)), "\t\treturn 3;"},
        {std::make_unique<ReturnStatement>(), "\t\treturn ;"}, // the blank stays
        {std::make_unique<BreakStatement>(), "\t\tbreak;"},
        {std::make_unique<ContinueStatement>(), "\t\tcontinue;"},
    };
    for (const Case& k : cases) EXPECT_EQ(k.stat->toString("\t\t"), k.text);
}

TEST_F(DocStatement, WhileLoopAndReturnInABodyBlock)
{
    BlockStatement* inner = block();
    inner->appendStatement(setX(1));
    std::unique_ptr<BlockStatement> body(block());
    // A block prints no braces of its own: the outer one begins directly with the while, and the
    // single pair around x = 1 comes from the loop.
    body->appendStatement(new WhileStatement(id(x), inner));
    body->appendStatement(new ReturnStatement());
    EXPECT_EQ(body->toString("\t"), "\twhile(x)\n"
                                    "\t{\n"
                                    "\t\tx = 1;\n"
                                    "\t}\n"
                                    "\treturn ;\n");
}

TEST_F(DocStatement, LoopsWithASingleStatementBodyCloseOnTheSameLine)
{
    WhileStatement w(id(c), setX(2));
    // The body x = 2; brings no newline, so the prefix and the closing brace follow it on the same
    // line.
    EXPECT_EQ(w.toString("\t"), "\twhile(c)\n\t{\n\t\tx = 2;\t}");

    ForStatement f(assign(id(x), num(0)), bin(nodekind_t::LT, id(x), num(3)),
                   assign(id(x), bin(nodekind_t::PLUS, id(x), num(1))), setX(5));
    // The braces of a for loop carry no prefix.
    EXPECT_EQ(f.toString("\t"), "\tfor (x = 0; x < 3; x = x + 1)\n{\n\t\tx = 5;}");

    // Empty parts print as nothing but their separators stay, which gives "; ; " between the
    // parentheses.
    ForStatement empty(expression_t(), expression_t(), expression_t(), new EmptyStatement());
    EXPECT_EQ(empty.toString(""), "for (; ; )\n{\n}");
}

TEST_F(DocStatement, DoWhileKeepsItsCondition)
{
    BlockStatement* body = block();
    body->appendStatement(setX(1));
    // The body is a block, so its last newline puts the closing brace on a line of its own, with
    // the condition after it and no newline at the end.
    DoWhileStatement d(body, bin(nodekind_t::LT, id(x), num(3)));
    EXPECT_EQ(d.toString("\t"), "\tdo {\n\t\tx = 1;\n\t} while (x < 3);");
}

TEST_F(DocStatement, IfWithAndWithoutElse)
{
    IfStatement plain(id(c), setX(1));
    EXPECT_EQ(plain.toString("\t"), "\tif (c)\n\t{\n\t\tx = 1;\t}");

    // Both branches are blocks here, so each closing brace starts a new line, unlike in the
    // single-statement case above.
    BlockStatement* thenBlock = block();
    thenBlock->appendStatement(setX(1));
    BlockStatement* elseBlock = block();
    elseBlock->appendStatement(setX(2));
    IfStatement both(id(c), thenBlock, elseBlock);
    // "else" follows the closing brace directly.
    EXPECT_EQ(both.toString(""), "if (c)\n{\n\tx = 1;\n}else {\n\tx = 2;\n}");
}

TEST_F(DocStatement, SwitchCaseAndDefaultBlocks)
{
    auto* caseOne = new CaseStatement(scope_t::createChild(scope), num(1));
    caseOne->appendStatement(setX(1));
    caseOne->appendStatement(new BreakStatement());
    auto* other = new DefaultStatement(scope_t::createChild(scope));
    other->appendStatement(setX(0));
    SwitchStatement sw(scope_t::createChild(scope), id(x));
    sw.appendStatement(caseOne);
    sw.appendStatement(other);
    // A case ends its last statement with a newline and the switch adds one more after the case,
    // which leaves the empty line. From the prefix of one tab, the case label gets two and its
    // statements three.
    EXPECT_EQ(sw.toString("\t"), "\tswitch(x)\n"
                                 "\t{\n"
                                 "\t\tcase 1:\n"
                                 "\t\t\tx = 1;\n"
                                 "\t\t\tbreak;\n"
                                 "\n"
                                 "\t\tx = 0;\n"
                                 "\n"
                                 "\t}");
}

TEST_F(DocStatement, IterationPrintsTheRangeTypeName)
{
    // for (i : T): the builder wraps the declared type (a label naming T) in const.
    const type_t named =
        type_t::createPrefix(nodekind_t::CONSTANT, type_t::createLabel(intType(), "T"));
    // The loop variable lives in a scope of its own below the fixture's scope, as the statement
    // takes both the symbol and its scope.
    scope_t loopScope = scope_t::createChild(scope);
    symref_t i = loopScope.addSymbol("i", named);
    // The printed name is found below the const wrapper: it is the label T, not the integer type
    // that the label names.
    IterationStatement overNamed(i, loopScope, setX(1));
    EXPECT_EQ(overNamed.toString("\t"), "\tfor (i : T)\n{\n\t\tx = 1;}");

    // A range without a label has no name to print, so nothing stands after the colon.
    const type_t anonymous =
        type_t::createPrefix(nodekind_t::CONSTANT, type_t::createRange(intType(), num(0), num(5)));
    symref_t j = loopScope.addSymbol("j", anonymous);
    // A loop may be printed before it has a body. A null body and an empty statement give the same
    // text.
    IterationStatement overRange(j, loopScope, nullptr);
    EXPECT_EQ(overRange.toString(""), "for (j : )\n{\n}");
    overRange.setBody(new EmptyStatement());
    EXPECT_EQ(overRange.toString(""), "for (j : )\n{\n}");
}

TEST_F(DocStatement, EmptyStatementInABlockLeavesAnEmptyLine)
{
    std::unique_ptr<BlockStatement> b(block());
    EXPECT_EQ(b->toString("\t"), "");
    b->appendStatement(new EmptyStatement());
    b->appendStatement(setX(1));
    // The empty statement prints as an empty string, without the prefix, and the block still adds
    // its newline. An empty block printed nothing at all.
    EXPECT_EQ(b->toString("\t"), "\n\tx = 1;\n");
}

TEST_F(DocStatement, AlwaysReturns)
{
    auto ret = [] { return new ReturnStatement(num(1)); };
    // Gathers raw statements into a new block that takes them over. The block itself is returned
    // raw, so each row must pass it on to an owner or a parent statement.
    auto blockOf = [&](std::initializer_list<Statement*> stats) {
        BlockStatement* b = block();
        for (Statement* s : stats) b->appendStatement(s);
        return b;
    };
    struct Case {
        const char* what;
        std::unique_ptr<Statement> stat;
        bool returns;
    };
    // The last statement of a block decides, so a return followed by an assignment gives false. An
    // if needs an else, and both branches must return. A do-while runs its body at least once and
    // takes over the body's answer, while the body of a while or for may not run at all.
    Case cases[] = {
        {"return", std::unique_ptr<Statement>(ret()), true},
        {"empty block", std::unique_ptr<Statement>(blockOf({})), false},
        {"if else both return",
         std::make_unique<IfStatement>(id(c), ret(), new ReturnStatement(num(2))), true},
        {"if without else", std::make_unique<IfStatement>(id(c), ret()), false},
        {"if whose then does not return", std::make_unique<IfStatement>(id(c), setX(1), ret()),
         false},
        {"block ending in return after an if without else",
         std::unique_ptr<Statement>(blockOf({new IfStatement(id(c), setX(1)), ret()})), true},
        {"block ending in an assignment after a return",
         std::unique_ptr<Statement>(blockOf({ret(), setX(1)})), false},
        {"do-while around a returning block",
         std::make_unique<DoWhileStatement>(blockOf({ret()}), id(c)), true},
        {"while around a returning block",
         std::make_unique<WhileStatement>(id(c), blockOf({ret()})), false},
        {"for around a returning block",
         std::make_unique<ForStatement>(expression_t(), id(c), expression_t(), blockOf({ret()})),
         false},
        {"expression", std::unique_ptr<Statement>(setX(1)), false},
        {"break", std::make_unique<BreakStatement>(), false},
    };
    for (const Case& k : cases) EXPECT_EQ(k.stat->alwaysReturns(), k.returns) << k.what;

    // A switch whose every case returns still does not count.
    SwitchStatement sw(scope_t::createChild(scope), id(x));
    // The case and the default each end in a return, which would be enough for a plain block, yet
    // both answer false like the switch around them.
    auto* caseOne = new CaseStatement(scope_t::createChild(scope), num(1));
    caseOne->appendStatement(ret());
    sw.appendStatement(caseOne);
    auto* other = new DefaultStatement(scope_t::createChild(scope));
    other->appendStatement(ret());
    sw.appendStatement(other);
    EXPECT_FALSE(caseOne->alwaysReturns());
    EXPECT_FALSE(other->alwaysReturns());
    EXPECT_FALSE(sw.alwaysReturns());
}

// Records its destruction in a shared log.
class Tracer : public EmptyStatement {
public:
    // Keeps a reference to the log, so the string must outlive every tracer that writes to it.
    Tracer(std::string& log, char name) : log(log), name(name) {}
    ~Tracer() override { log += name; }

private:
    std::string& log;
    char name;
};

TEST_F(DocStatement, BlockOwnsItsStatements)
{
    // Declared outside the inner braces, so the log can still be read after the block and its
    // statements are destroyed.
    std::string log;
    {
        std::unique_ptr<BlockStatement> b(block());
        EXPECT_EQ(b->back(), nullptr);
        EXPECT_EQ(b->takeLastStatement(), nullptr); // empty: nothing to take
        b->appendStatement(new Tracer(log, 'a'));
        b->appendStatement(new Tracer(log, 'b'));
        b->appendStatement(new Tracer(log, 'c'));
        // Taking a statement passes its ownership to the caller. The block shrinks to two, but
        // nothing is destroyed, and the log stays empty until the pointer is reset.
        std::unique_ptr<Statement> taken(b->takeLastStatement());
        EXPECT_EQ(b->size(), 2u);
        EXPECT_EQ(log, "");
        taken.reset();
        EXPECT_EQ(log, "c");
    }
    // The remaining statements go from the last to the first.
    EXPECT_EQ(log, "cba");
}

} // namespace
