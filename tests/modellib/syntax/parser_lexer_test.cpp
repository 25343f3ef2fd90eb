// The scanner on its own: tokens, keywords by syntax, literals, comments,
// line records and lexer errors.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/parser_recorder.h"
#include "modellib/keywords.h"
#include "modellib/parser_state.h"
#include "modellib/positiontracker.h"
#include "parser_generated.hpp"

namespace {

using kelmir_test::RecordingBuilder;
using namespace VORN;

// Model texts carry the model bit plus one bit for the old or new dialect, query texts only the
// property bit. The dialect changes the result for the same word: "struct" is T_STRUCT under NEW
// but T_ID(struct) under OLD, and "const" is T_CONST under NEW but T_OLDCONST under OLD.
constexpr int32_t OLD = SYNTAX_MODEL | SYNTAX_OLD;
constexpr int32_t NEW = SYNTAX_MODEL | SYNTAX_NEW;
constexpr int32_t QUERY = SYNTAX_PROPERTY;

// Turns a token code into the text that the expected strings use. A named token missing from the
// map comes out as "token" plus its number, so a new token used in a case needs an entry here
// before its name can match.
std::string tokenName(int token)
{
// Pairs the token's value with its own spelling through the # operator, so the printed name can't
// drift from the enumerator.
#define NAME(t)                                                                                    \
    {                                                                                              \
        t, #t                                                                                      \
    }
    static const std::map<int, std::string> names = {
        NAME(T_ID),         NAME(T_TYPENAME),    NAME(T_NAT),
        NAME(T_FLOATING),   NAME(T_POS_NEG_MAX), NAME(T_ERROR),
        NAME(T_AG),         NAME(T_AF),          NAME(T_EG),
        NAME(T_EF),         NAME(T_AG_PLUS),     NAME(T_EF_PLUS),
        NAME(T_AG_MULT),    NAME(T_EF_MULT),     NAME(T_BOX),
        NAME(T_DIAMOND),    NAME(T_GT),          NAME(T_LT),
        NAME(T_LEQ),        NAME(T_GEQ),         NAME(T_EQ),
        NAME(T_NEQ),        NAME(T_LEADSTO),     NAME(T_DECREMENT),
        NAME(T_INCREMENT),  NAME(T_ARROW),       NAME(T_UNCONTROL_ARROW),
        NAME(T_MINUS),      NAME(T_MITL_AND),    NAME(T_MITL_OR),
        NAME(T_ASSIGNMENT), NAME(T_ASSLSHIFT),   NAME(T_LSHIFT),
        NAME(T_MIN),        NAME(T_MAX),         NAME(T_HASH),
        NAME(T_EXCLAM),     NAME(T_STRUCT),      NAME(T_IF),
        NAME(T_SQRT),       NAME(T_CONST),       NAME(T_OLDCONST),
        NAME(T_DEADLOCK),   NAME(T_KW_XOR),      NAME(T_BOOL),
        NAME(T_CLOCK),      NAME(T_INT),         NAME(T_SUP),
        NAME(T_PROBA),      NAME(T_MITL_NEXT),   NAME(T_RANDOM_WEIBULL),
        NAME(T_BOOL_OR),    NAME(T_OR),          NAME(T_BOOL_AND),
        NAME(T_DIV),        NAME(T_MULT),        NAME(T_RANDOM),
    };
#undef NAME
    // Codes below 128 are the characters themselves, which the scanner returns for
    // single-character tokens. A newline is written as backslash and n so that the token list
    // stays on one line; an apostrophe simply becomes three apostrophes.
    if (token < 128) {
        return std::string("'") +
               (token == '\n' ? std::string("\\n") : std::string(1, char(token))) + "'";
    }
    auto it = names.find(token);
    return it == names.end() ? "token" + std::to_string(token) : it->second;
}

// Runs the scanner over a whole text as the parser would.
std::string lex(const char* text, int32_t syntax, RecordingBuilder& builder)
{
    // The scanner takes its builder and syntax from these static fields, not from arguments, so
    // they are set before the first token is read.
    parser_state::builder = &builder;
    parser_state::syntax = syntax;
    parser_state::startToken = 0;
    lexerBeginText(text);
    // Starts the offset at 0 and the line at 1 and gives the builder the base that the expected
    // offsets count from. The position itself runs on from text to text, so spans could not be
    // compared with fixed numbers without this call.
    PositionTracker::setPath(builder, "/test");
    std::string tokens;
    // The scanner returns 0 at the end of the input, which ends the loop. A T_ERROR token does
    // not, so scanning goes on after a lexer error.
    for (int token; (token = vorn_lex()) != 0;) {
        if (!tokens.empty()) {
            tokens += " ";
        }
        tokens += tokenName(token);
        // The value in vorn_lval is read just for the token kinds printed with one; for other
        // tokens it may still hold what an earlier token left.
        if (token == T_ID || token == T_TYPENAME) {
            tokens += "(" + vorn_lval.text + ")";
        } else if (token == T_NAT) {
            tokens += "(" + std::to_string(vorn_lval.number) + ")";
        } else if (token == T_FLOATING) {
            // The stream's default format gives short decimals: 1.5e-3 prints as 0.0015 and 7e2 as
            // 700, where std::to_string would pad with zeros.
            std::ostringstream out;
            out << vorn_lval.floating;
            tokens += "(" + out.str() + ")";
        }
    }
    lexerEndText();
    // The builder belongs to the calling test and dies with it, so the static pointer must not
    // keep its address.
    parser_state::builder = nullptr;
    return tokens;
}

struct LexCase {
    const char* name;
    int32_t syntax;
    const char* text;
    const char* tokens;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's bytes. It has to stay in the namespace of the type.
void PrintTo(const LexCase& c, std::ostream* os) { *os << c.name; }

class LexerTest : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexerTest, Tokens)
{
    const LexCase& c = GetParam();
    RecordingBuilder builder;
    // T is the one name the builder knows as a type, which makes "T x T1" scan as T_TYPENAME(T)
    // T_ID(x) T_ID(T1): the whole identifier is looked up, not a prefix.
    builder.typeNames = {"T"};
    EXPECT_EQ(lex(c.text, c.syntax, builder), c.tokens);
    EXPECT_EQ(builder.errors(), "");
}

// Points that are easy to miss: a run of \n is one token and a run of \r\n another, so
// "a\n\n\r\n\r\nb" has two newlines. 2147483648 is one past the largest int and gets
// T_POS_NEG_MAX, with or without leading zeros, so that a minus sign before it can still form the
// smallest int. "A[]" is one token, but "A []" is the letter and a box.
const LexCase lexCases[] = {
    {"Identifiers", NEW, "x1_2# _ A AB A# E1 a$b",
     "T_ID(x1_2#) T_ID(_) 'A' T_ID(AB) T_ID(A#) T_ID(E1) T_ID(a$b)"},
    {"QueryLines", QUERY, "A[] x > 0\nE<> y", "T_AG T_ID(x) T_GT T_NAT(0) '\\n' T_EF T_ID(y)"},
    {"ModelNewlinesAreNoTokens", NEW, "A[] x > 0\nE<> y",
     "T_AG T_ID(x) T_GT T_NAT(0) T_EF T_ID(y)"},
    {"NewlineRunIsOneToken", QUERY, "a\n\n\r\n\r\nb", "T_ID(a) '\\n' '\\n' T_ID(b)"},
    {"LineContinuationIsNoToken", QUERY, "a \\ \t\nb", "T_ID(a) T_ID(b)"},
    {"BoxAfterBlank", NEW, "A [] A[]+ E<>+ A[]* E<>* A<> E[] <> []",
     "'A' T_BOX T_AG_PLUS T_EF_PLUS T_AG_MULT T_EF_MULT T_AF T_EG T_DIAMOND T_BOX"},
    {"Numbers", NEW, "1.5e-3 1. .5 7e2 007 0000 2147483647 2147483648 02147483648",
     "T_FLOATING(0.0015) T_NAT(1) '.' '.' T_NAT(5) T_FLOATING(700) T_NAT(7) T_NAT(0) "
     "T_NAT(2147483647) T_POS_NEG_MAX T_POS_NEG_MAX"},
    {"LongestMatch", NEW, "<=> a.b --> x-- -> -u-> <<= << <? >? =< => == != ! /\\ \\/ #",
     "T_LEQ T_GT T_ID(a) '.' T_ID(b) T_LEADSTO T_ID(x) T_DECREMENT T_ARROW T_UNCONTROL_ARROW "
     "T_ASSLSHIFT T_LSHIFT T_MIN T_MAX T_LEQ T_GEQ T_EQ T_NEQ T_EXCLAM T_MITL_AND T_MITL_OR "
     "T_HASH"},
    {"SingleCharacters", NEW, ". , ; : { } [ ] ( ) ? ' \\ & = :=",
     "'.' ',' ';' ':' '{' '}' '[' ']' '(' ')' '?' ''' '\\' '&' T_ASSIGNMENT T_ASSIGNMENT"},
    {"OperatorSpellings", NEW, "|| | && / *", "T_BOOL_OR T_OR T_BOOL_AND T_DIV T_MULT"},
    {"Comments", NEW, "/* a\n b */ x // y */ z\n w", "T_ID(x) T_ID(w)"},
    {"NewKeywords", NEW, "struct if sqrt const xor int random_weibull",
     "T_STRUCT T_IF T_SQRT T_CONST T_KW_XOR T_INT T_RANDOM_WEIBULL"},
    {"OldKeywords", OLD, "struct if sqrt const xor int",
     "T_ID(struct) T_ID(if) T_ID(sqrt) T_OLDCONST T_ID(xor) T_INT"},
    {"QueryKeywords", QUERY, "bool clock const deadlock sup Pr X int",
     "T_ID(bool) T_ID(clock) T_ID(const) T_DEADLOCK T_SUP T_PROBA T_MITL_NEXT T_INT"},
    {"QueryWordsAreIdentifiersInModels", NEW, "deadlock sup Pr X",
     "T_ID(deadlock) T_ID(sup) T_ID(Pr) T_ID(X)"},
    {"NamesOfOtherQueriesAreIdentifiers", QUERY, "control simulation consistency",
     "T_ID(control) T_ID(simulation) T_ID(consistency)"},
    {"KeywordsAreCaseSensitive", NEW, "Int INT If", "T_ID(Int) T_ID(INT) T_ID(If)"},
    {"TypeNames", NEW, "T x T1", "T_TYPENAME(T) T_ID(x) T_ID(T1)"},
};
// The lambda makes the case name part of the test name, so names must be unique in the table and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, LexerTest, ::testing::ValuesIn(lexCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Errors are written as message@start-end, counted in bytes from the start of the text with the
// end exclusive, and joined by "; ".
struct LexErrorCase {
    const char* name;
    const char* text;
    const char* tokens;
    const char* errors;
};

void PrintTo(const LexErrorCase& c, std::ostream* os) { *os << c.name; }

class LexerErrorTest : public ::testing::TestWithParam<LexErrorCase> {};

TEST_P(LexerErrorTest, ReportsAtTheLexeme)
{
    const LexErrorCase& c = GetParam();
    RecordingBuilder builder;
    EXPECT_EQ(lex(c.text, NEW, builder), c.tokens);
    EXPECT_EQ(builder.errors(), c.errors);
}

// "\xC3" is split from "a" in BrokenCharacters because a hex escape would swallow the a as another
// digit. The bytes after it are an overlong form and a surrogate, neither valid UTF-8, hence five
// separate errors. The unclosed comment is reported at its last character, 9-10, and yields no
// T_ERROR token.
const LexErrorCase lexErrorCases[] = {
    {"Overflow", "2147483649 1", "T_ERROR T_NAT(1)", "$Overflow@0-10"},
    {"HugeNumber", "123456789012345678901234567890", "T_ERROR", "$Overflow@0-30"},
    {"UnknownSymbols", "a $ @ \" ` ~", "T_ID(a) T_ERROR T_ERROR T_ERROR T_ERROR T_ERROR",
     "$Unknown_symbol@2-3; $Unknown_symbol@4-5; $Unknown_symbol@6-7; $Unknown_symbol@8-9; "
     "$Unknown_symbol@10-11"},
    {"CarriageReturnAlone", "a\rb", "T_ID(a) T_ERROR T_ID(b)", "$Unknown_symbol@1-2"},
    {"ControlAndHighBytes", "\x01\x80\xff", "T_ERROR T_ERROR T_ERROR",
     "$Unknown_symbol@0-1; $Unknown_symbol@1-2; $Unknown_symbol@2-3"},
    // A character of several bytes is one error at its whole encoding; bytes
    // that form no character stay one error each.
    {"CharactersOfSeveralBytes", "a \xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80",
     "T_ID(a) T_ERROR T_ERROR T_ERROR",
     "$Unknown_symbol@2-4; $Unknown_symbol@5-8; $Unknown_symbol@8-12"},
    {"BrokenCharacters",
     "\xC3"
     "a\xC0\x80\xED\xA0\x80",
     "T_ERROR T_ID(a) T_ERROR T_ERROR T_ERROR T_ERROR T_ERROR",
     "$Unknown_symbol@0-1; $Unknown_symbol@2-3; $Unknown_symbol@3-4; $Unknown_symbol@4-5; "
     "$Unknown_symbol@5-6; $Unknown_symbol@6-7"},
    {"UnclosedComment", "x /* abc \n", "T_ID(x)", "$Comment_not_closed@9-10"},
};
INSTANTIATE_TEST_SUITE_P(Texts, LexerErrorTest, ::testing::ValuesIn(lexErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LexerAnnotationTest, ExpectationCommentsReachTheBuilder)
{
    class ExpectRecorder : public RecordingBuilder {
    public:
        std::vector<std::string> expectations;
        void handleExpect(const char* text) override { expectations.push_back(text); }
    } builder;
    // The annotation lexeme runs to the next blank, past a "*/".
    EXPECT_EQ(lex("/* EXPECT:T*/ x */ y /* EXPECT: z */", QUERY, builder), "T_ID(y)");
    EXPECT_EQ(builder.expectations, (std::vector<std::string>{"T*/", ""}));
}

TEST(LexerPositionTest, LinesAreRecordedWithTheirOffsets)
{
    RecordingBuilder builder;
    EXPECT_EQ(lex("a\n\nb\r\nc \\\n/*\n*/d", NEW, builder), "T_ID(a) T_ID(b) T_ID(c) T_ID(d)");
    EXPECT_EQ(builder.lineRecords, (std::vector<std::string>{"1@0", "3@3", "4@6", "5@10", "6@13"}));
}

TEST(LexerPositionTest, EveryTextStartsOnePositionAfterThePrevious)
{
    RecordingBuilder builder;
    lex("abc", NEW, builder);
    uint32_t first = builder.base;
    EXPECT_EQ(PositionTracker::position, first + 3);
    lex("", NEW, builder);
    // "abc" ends at first + 3 and the next text starts at first + 4. The gap keeps the end of one
    // text distinct from the start of the next, even when a text is empty.
    EXPECT_EQ(builder.base, first + 4);
    EXPECT_EQ(PositionTracker::offset, 0);
    EXPECT_EQ(PositionTracker::line, 1);
    EXPECT_EQ(PositionTracker::path, "/test");
}

TEST(LexerPositionTest, IncrementReportsTheSpanAndReturnsTheStart)
{
    RecordingBuilder builder;
    PositionTracker::setPath(builder, "/nta/template[1]/label[2]");
    uint32_t start = PositionTracker::position;
    EXPECT_EQ(PositionTracker::increment(builder, 5), start);
    EXPECT_EQ(builder.getSpanStart(), start);
    EXPECT_EQ(builder.getSpanEnd(), start + 5);
    EXPECT_EQ(PositionTracker::offset, 5);
    // Advances the line by two, from 1 to 3, and records it at the current offset 5; the offset
    // itself was moved by increment.
    PositionTracker::newline(builder, 2);
    EXPECT_EQ(builder.lineRecords, (std::vector<std::string>{"1@0", "3@5"}));
}

TEST(KeywordTest, LookupIsExact)
{
    const Keyword* keyword = lookupKeyword("random_weibull", 14);
    ASSERT_NE(keyword, nullptr);
    EXPECT_EQ(keyword->token, T_RANDOM_WEIBULL);
    EXPECT_EQ(keyword->syntax, 6);
    // The length decides, not the terminator: the first 6 characters of "random_weibull" are the
    // keyword "random", and the first 3 of "intx" are "int".
    EXPECT_EQ(lookupKeyword("random_weibull", 6)->token, T_RANDOM);
    EXPECT_EQ(lookupKeyword("intx", 3)->token, T_INT);
    EXPECT_EQ(lookupKeyword("", 0), nullptr);
    EXPECT_EQ(lookupKeyword("random_weibullx", 15), nullptr);
    EXPECT_EQ(lookupKeyword("Int", 3), nullptr);
}

TEST(KeywordTest, IsKeywordUsesTheSyntaxMask)
{
    // The same word changes with the mask: "control" is a keyword under 5 but not under 3,
    // "struct" under 2 but not under 1. A plain name such as "x" is none even under 7.
    EXPECT_TRUE(isKeyword("int", 5));
    EXPECT_TRUE(isKeyword("control", 5));
    EXPECT_TRUE(isKeyword("specification", 4));
    EXPECT_FALSE(isKeyword("control", 3));
    EXPECT_FALSE(isKeyword("struct", 1));
    EXPECT_TRUE(isKeyword("struct", 2));
    EXPECT_TRUE(isKeyword("deadlock", 5));
    EXPECT_FALSE(isKeyword("deadlock", 3));
    EXPECT_FALSE(isKeyword("x", 7));
}

} // namespace
