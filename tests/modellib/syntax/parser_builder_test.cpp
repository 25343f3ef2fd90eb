// The refusing base of the builder protocol, and refusals during a parse.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/parser_recorder.h"
#include "modellib/builder.h"
#include "modellib/exceptions.h"
#include "modellib/parser.h"

namespace {

using namespace VORN;

// Implements only what the abstract builder leaves pure.
class MinimalBuilder : public AbstractBuilder {
public:
    // Messages in order of arrival; the bounded-message test reads by index what `formatError`
    // delivered through `handleError`.
    std::vector<std::string> errors;
    std::vector<std::string> warnings;

    // Positions are accepted and dropped, so parses with this builder keep no record of lines or
    // paths.
    void addPosition(uint32_t, int32_t, int32_t, const std::string&) override {}
    void handleError(const std::string& message) override { errors.push_back(message); }
    void handleWarning(const std::string& message) override { warnings.push_back(message); }
    // These three return quietly instead of refusing, so they can't appear in the refusal table
    // below. `exprMitlUntil` is not overridden here and does refuse, in both its forms.
    void exprBuiltinFunction3(nodekind_t) override {}
    void exprMitlDiamond(int32_t, int32_t) override {}
    void exprMitlBox(int32_t, int32_t) override {}
};

// Pairs one builder call with the exact text its refusal must carry. The call takes the abstract
// type, so a case exercises the base interface and nothing specific to the test's builder.
struct RefusalCase {
    const char* message;
    std::function<void(AbstractBuilder&)> call;
};

// Each operation must throw NotSupportedException with its own text. Some texts differ from the
// name of the operation called, and the table pins them as they are.
TEST(AbstractBuilderTest, RefusesWithTheOperationName)
{
    const std::vector<RefusalCase> cases = {
        {"typeDuplicate is not supported", [](AbstractBuilder& b) { b.typeDuplicate(); }},
        {"exprNar is not supported", [](AbstractBuilder& b) { b.exprNar(1); }},
        {"typeArrayOfSize is not supported", [](AbstractBuilder& b) { b.typeArrayOfSize(0); }},
        {"breakStatement is not supported", [](AbstractBuilder& b) { b.breakStatement(); }},
        {"continueStatement is not supported", [](AbstractBuilder& b) { b.continueStatement(); }},
        {"switchStatement is not supported", [](AbstractBuilder& b) { b.switchStatement(); }},
        {"caseBegin is not supported", [](AbstractBuilder& b) { b.caseBegin(); }},
        {"defaultEnd is not supported", [](AbstractBuilder& b) { b.defaultEnd(); }},
        {"declInitialieserList is not supported",
         [](AbstractBuilder& b) { b.declInitialieserList(2); }},
        {"instancNameEnd is not supported", [](AbstractBuilder& b) { b.instancNameEnd("P", 1); }},
        // Blocks are refused with the texts of the template operations.
        {"procBegin is not supported", [](AbstractBuilder& b) { b.blockBegin(); }},
        {"procEnd is not supported", [](AbstractBuilder& b) { b.blockEnd(); }},
        {"procEnd is not supported", [](AbstractBuilder& b) { b.procEnd(); }},
        {"queryBegin not implemented is not supported", [](AbstractBuilder& b) { b.queryBegin(); }},
        // Both forms of the overloaded operations share one text.
        {"procMessage is not supported", [](AbstractBuilder& b) { b.procMessage(0); }},
        {"procMessage is not supported",
         [](AbstractBuilder& b) { b.procMessage("a", "b", 1, false); }},
        {"procCondition is not supported", [](AbstractBuilder& b) { b.procCondition(); }},
        {"procLscUpdate is not supported",
         [](AbstractBuilder& b) { b.procLscUpdate("a", 1, true); }},
        {"exprMitlUntil is not supported", [](AbstractBuilder& b) { b.exprMitlUntil(); }},
        {"exprMitlUntil is not supported", [](AbstractBuilder& b) { b.exprMitlUntil(0, 5); }},
        {"exprMITLDynamicForAllBegin is not supported",
         [](AbstractBuilder& b) { b.exprMITLDynamicForAllBegin(); }},
        {"exprDynamicProcessExpr is not supported",
         [](AbstractBuilder& b) { b.exprDynamicProcessExpr(); }},
        {"declDynamicTemplate is not supported",
         [](AbstractBuilder& b) { b.declDynamicTemplate("D"); }},
        {"queryFormula is not supported",
         [](AbstractBuilder& b) { b.queryFormula(nullptr, nullptr); }},
        {"parse is not supported", [](AbstractBuilder& b) { b.parse("A<> x"); }},
    };
    // One builder serves every case, so an operation has to refuse regardless of the refusals
    // before it.
    MinimalBuilder builder;
    for (const auto& c : cases) {
        try {
            // The failure below is reached only when the call returns normally, and it doesn't
            // stop the loop. An exception of another type isn't caught here, so it ends the test
            // and skips the remaining cases.
            c.call(builder);
            ADD_FAILURE() << "no refusal: " << c.message;
        } catch (const NotSupportedException& e) {
            // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Counterpart of the refusal table: these base operations have a default that does not throw.
// `isType` answers false even for "int", so a builder that knows type names has to override it.
TEST(AbstractBuilderTest, ImplementsTheQuietOperations)
{
    MinimalBuilder builder;
    EXPECT_FALSE(builder.isType("int"));
    EXPECT_FALSE(builder.isType("T"));
    EXPECT_NO_THROW(builder.done());
    EXPECT_NO_THROW(builder.handleExpect("T"));
    EXPECT_TRUE(builder.lscTemplateNames.empty());
}

// Before any `setPosition` the span runs from 0 to 2147483647, the largest signed 32-bit value,
// and the first call replaces both ends.
TEST(AbstractBuilderTest, StartsWithTheSpanOfNoPosition)
{
    MinimalBuilder builder;
    EXPECT_EQ(builder.getSpanStart(), 0u);
    EXPECT_EQ(builder.getSpanEnd(), 2147483647u);
    builder.setPosition(12, 15);
    EXPECT_EQ(builder.getSpanStart(), 12u);
    EXPECT_EQ(builder.getSpanEnd(), 15u);
}

// The bound applies to the whole formatted message and not to the inserted argument: "42:" takes
// three bytes, which leaves maxMessageBytes - 3 for the x's. The 1100 characters must stay longer
// than the bound, or nothing would be cut.
TEST(AbstractBuilderTest, FormattedMessagesAreBounded)
{
    MinimalBuilder builder;
    std::string longText(1100, 'x');
    builder.formatError("%s", longText.c_str());
    builder.formatWarning("%d:%s", 42, longText.c_str());
    ASSERT_EQ(builder.errors.size(), 1u);
    EXPECT_EQ(builder.errors[0], std::string(VORN::maxMessageBytes, 'x'));
    ASSERT_EQ(builder.warnings.size(), 1u);
    EXPECT_EQ(builder.warnings[0], "42:" + std::string(VORN::maxMessageBytes - 3, 'x'));
    // A short message after a cut one arrives whole, with its leading dollar sign kept.
    builder.formatError("$Unknown_identifier: %s", "y");
    EXPECT_EQ(builder.errors[1], "$Unknown_identifier: y");
}

TEST(AbstractBuilderTest, NotSupportedIsNoTypeException)
{
    // The parser catches TypeException only; a refusal must not look like
    // one. It is the client's error all the same.
    NotSupportedException refusal("x is not supported");
    // Going through the standard base makes both casts look at the run-time type, much as a catch
    // clause does.
    const std::exception* error = &refusal;
    EXPECT_EQ(dynamic_cast<const TypeException*>(error), nullptr);
    EXPECT_NE(dynamic_cast<const ClientError*>(error), nullptr);
}

// Refusals are thrown from two places, a builder callback and a callback of the lexer, and must
// reach the caller unchanged. The last parse then shows that neither left anything behind.
TEST(ParserRefusalTest, RefusalsPassThroughAndLeaveTheParserUsable)
{
    // For `int x;` the first operation refused is typeInt, which this builder does not override.
    MinimalBuilder refusing;
    try {
        parseModelText("int x;", &refusing, true, PART_DECLARATION, "");
        ADD_FAILURE() << "no refusal";
    } catch (const NotSupportedException& e) {
        EXPECT_STREQ(e.what(), "typeInt is not supported");
    }
    // A refusal from the lexer's own callback, in the middle of a comment.
    class RefusingExpect : public MinimalBuilder {
    public:
        void handleExpect(const char*) override { throw NotSupportedException("no"); }
        // Accepts the identifier x quietly. EXPECT_THROW checks only the exception's type, so a
        // refusal of exprId would pass for the one from `handleExpect`.
        void exprId(const char*) override {}
    } expectRefusing;
    EXPECT_THROW(parseModelText("x /* EXPECT:y", &expectRefusing, true, PART_GUARD, ""),
                 NotSupportedException);

    // The text before this one was abandoned inside an unclosed comment. Lexer state surviving
    // from it would show here as an error or as missing calls.
    kelmir_test::RecordingBuilder builder;
    EXPECT_EQ(parseModelText("a + 1", &builder, true, PART_GUARD, ""), 0);
    EXPECT_EQ(builder.errors(), "");
    EXPECT_EQ(builder.calls(), "exprId(a); exprNar(1); exprBinary(PLUS); procGuard");
}

// A part code the parser does not know ends in std::logic_error, not in a recorded syntax error or
// a return value.
TEST(ParserRefusalTest, UnknownPartCodeIsABug)
{
    kelmir_test::RecordingBuilder builder;
    EXPECT_THROW(parseModelText("x", &builder, true, 2, ""), std::logic_error);
    EXPECT_THROW(parseModelText("x", &builder, true, 14, ""), std::logic_error);
}

// The inner call is made from a callback of the outer parse. Its std::logic_error leaves that
// callback and passes through the outer parse to the caller.
TEST(ParserRefusalTest, ParseInsideAParseIsABug)
{
    class Nesting : public kelmir_test::RecordingBuilder {
    public:
        void exprId(const char* name) override
        {
            // The inner parse has a builder of its own, so the nesting is rejected even though the
            // two parses share no builder.
            RecordingBuilder inner;
            parseModelText("y", &inner, true, PART_GUARD, "");
        }
    } builder;
    EXPECT_THROW(parseModelText("x", &builder, true, PART_GUARD, ""), std::logic_error);
    // The outer parse was left cleanly.
    kelmir_test::RecordingBuilder next;
    // If the outer parse still counted as running after the exception, this call would throw as
    // well.
    EXPECT_EQ(parseModelText("z", &next, true, PART_GUARD, ""), 0);
    EXPECT_EQ(next.calls(), "exprId(z); procGuard");
}

} // namespace
