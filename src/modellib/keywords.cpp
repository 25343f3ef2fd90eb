/*
 * Maps a word of the modelling or query language to its grammar token and to the mask of syntaxes
 * in which it is reserved. The rows stand grouped by mask for reading, and the first lookup builds
 * an array of pointers to them sorted by word, which later lookups share. lookupKeyword searches
 * that array and ignores syntax, so its caller must test the mask itself. isKeyword builds on it
 * and adds the mask test. Nothing is written after the sort, and returned pointers refer to the
 * static table, so they stay valid and must not be freed.
 */
#include "modellib/keywords.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "parser_generated.hpp"

namespace VORN {

namespace {

// No mask here includes SYNTAX_MODEL (8), so testing a keyword against that bit alone never
// matches.
constexpr int32_t ALL = SYNTAX_OLD | SYNTAX_NEW | SYNTAX_PROPERTY;      // 7
constexpr int32_t MODEL = SYNTAX_OLD | SYNTAX_NEW;                      // 3
constexpr int32_t NEW = SYNTAX_NEW;                                     // 2
constexpr int32_t NEW_QUERY = SYNTAX_NEW | SYNTAX_PROPERTY;             // 6
constexpr int32_t QUERY = SYNTAX_PROPERTY;                              // 4
// Keeping the query bit beside the not-lexed bit lets an ordinary query mask still match these
// names: 20 & 4 is 4.
constexpr int32_t QUERY_ONLY_NAME = SYNTAX_PROPERTY | SYNTAX_NOT_LEXED; // 20

// Rows may stand in any order because lookups use the sorted copy, but each word must appear once:
// the search returns a single row, so a second row's token and mask would be ignored.
constexpr Keyword keywords[] = {
    {"and", T_KW_AND, ALL},
    {"false", T_FALSE, ALL},
    {"imply", T_KW_IMPLY, ALL},
    {"int", T_INT, ALL},
    {"not", T_KW_NOT, ALL},
    {"or", T_KW_OR, ALL},
    {"scalar", T_SCALAR, ALL},
    {"system", T_SYSTEM, ALL},
    {"true", T_TRUE, ALL},

    {"assign", T_ASSIGN, MODEL},
    {"bool", T_BOOL, MODEL},
    {"branchpoint", T_BRANCHPOINT, MODEL},
    {"broadcast", T_BROADCAST, MODEL},
    {"chan", T_CHAN, MODEL},
    {"clock", T_CLOCK, MODEL},
    {"commit", T_COMMIT, MODEL},
    {"const", T_CONST, MODEL},
    {"double", T_DOUBLE, MODEL},
    {"guard", T_GUARD, MODEL},
    {"init", T_INIT, MODEL},
    {"priority", T_PRIORITY, MODEL},
    {"probability", T_PROBABILITY, MODEL},
    {"process", T_PROCESS, MODEL},
    {"state", T_STATE, MODEL},
    {"sync", T_SYNC, MODEL},
    {"trans", T_TRANS, MODEL},
    {"urgent", T_URGENT, MODEL},
    {"void", T_VOID, MODEL},

    {"IO", T_IO, NEW},
    {"after_update", T_AFTER, NEW},
    {"assert", T_ASSERT, NEW},
    {"before_update", T_BEFORE, NEW},
    {"default", T_DEFAULT, NEW},
    {"do", T_DO, NEW},
    {"dynamic", T_DYNAMIC, NEW},
    {"else", T_ELSE, NEW},
    {"exit", T_EXIT, NEW},
    {"for", T_FOR, NEW},
    {"gantt", T_GANTT, NEW},
    {"hybrid", T_HYBRID, NEW},
    {"if", T_IF, NEW},
    {"meta", T_META, NEW},
    {"progress", T_PROGRESS, NEW},
    {"query", T_QUERY, NEW},
    {"return", T_RETURN, NEW},
    {"select", T_SELECT, NEW},
    {"spawn", T_SPAWN, NEW},
    {"struct", T_STRUCT, NEW},
    {"typedef", T_TYPEDEF, NEW},
    {"while", T_WHILE, NEW},
    {"xor", T_KW_XOR, NEW},

    {"exists", T_EXISTS, NEW_QUERY},
    {"forall", T_FORALL, NEW_QUERY},
    {"sum", T_SUM, NEW_QUERY},
    {"abs", T_ABS, NEW_QUERY},
    {"fabs", T_FABS, NEW_QUERY},
    {"exp", T_EXP, NEW_QUERY},
    {"exp2", T_EXP2, NEW_QUERY},
    {"expm1", T_EXPM1, NEW_QUERY},
    {"ln", T_LN, NEW_QUERY},
    {"log", T_LOG, NEW_QUERY},
    {"log10", T_LOG10, NEW_QUERY},
    {"log2", T_LOG2, NEW_QUERY},
    {"log1p", T_LOG1P, NEW_QUERY},
    {"sqrt", T_SQRT, NEW_QUERY},
    {"cbrt", T_CBRT, NEW_QUERY},
    {"sin", T_SIN, NEW_QUERY},
    {"cos", T_COS, NEW_QUERY},
    {"tan", T_TAN, NEW_QUERY},
    {"asin", T_ASIN, NEW_QUERY},
    {"acos", T_ACOS, NEW_QUERY},
    {"atan", T_ATAN, NEW_QUERY},
    {"sinh", T_SINH, NEW_QUERY},
    {"cosh", T_COSH, NEW_QUERY},
    {"tanh", T_TANH, NEW_QUERY},
    {"asinh", T_ASINH, NEW_QUERY},
    {"acosh", T_ACOSH, NEW_QUERY},
    {"atanh", T_ATANH, NEW_QUERY},
    {"erf", T_ERF, NEW_QUERY},
    {"erfc", T_ERFC, NEW_QUERY},
    {"tgamma", T_TGAMMA, NEW_QUERY},
    {"lgamma", T_LGAMMA, NEW_QUERY},
    {"ceil", T_CEIL, NEW_QUERY},
    {"floor", T_FLOOR, NEW_QUERY},
    {"trunc", T_TRUNC, NEW_QUERY},
    {"round", T_ROUND, NEW_QUERY},
    {"fint", T_FINT, NEW_QUERY},
    {"ilogb", T_ILOGB, NEW_QUERY},
    {"logb", T_LOGB, NEW_QUERY},
    {"fpclassify", T_FPCLASSIFY, NEW_QUERY},
    {"isfinite", T_ISFINITE, NEW_QUERY},
    {"isinf", T_ISINF, NEW_QUERY},
    {"isnan", T_ISNAN, NEW_QUERY},
    {"isnormal", T_ISNORMAL, NEW_QUERY},
    {"signbit", T_SIGNBIT, NEW_QUERY},
    {"isunordered", T_ISUNORDERED, NEW_QUERY},
    {"random", T_RANDOM, NEW_QUERY},
    {"random_poisson", T_RANDOM_POISSON, NEW_QUERY},
    {"fmod", T_FMOD, NEW_QUERY},
    {"fmax", T_FMAX, NEW_QUERY},
    {"fmin", T_FMIN, NEW_QUERY},
    {"fdim", T_FDIM, NEW_QUERY},
    {"pow", T_POW, NEW_QUERY},
    {"hypot", T_HYPOT, NEW_QUERY},
    {"atan2", T_ATAN2, NEW_QUERY},
    {"ldexp", T_LDEXP, NEW_QUERY},
    {"nextafter", T_NEXTAFTER, NEW_QUERY},
    {"copysign", T_COPYSIGN, NEW_QUERY},
    {"random_arcsine", T_RANDOM_ARCSINE, NEW_QUERY},
    {"random_beta", T_RANDOM_BETA, NEW_QUERY},
    {"random_gamma", T_RANDOM_GAMMA, NEW_QUERY},
    {"random_normal", T_RANDOM_NORMAL, NEW_QUERY},
    {"random_weibull", T_RANDOM_WEIBULL, NEW_QUERY},
    {"fma", T_FMA, NEW_QUERY},
    {"random_tri", T_RANDOM_TRI, NEW_QUERY},

    {"Pr", T_PROBA, QUERY},
    {"Pmax", T_PMAX, QUERY},
    {"X", T_MITL_NEXT, QUERY},
    {"deadlock", T_DEADLOCK, QUERY},
    {"foreach", T_FOREACH, QUERY},
    {"inf", T_INF, QUERY},
    {"numOf", T_NUMOF, QUERY},
    {"sat", T_SCENARIO, QUERY},
    {"simulate", T_SIMULATE, QUERY},
    {"sup", T_SUP, QUERY},

    // Names of queries of other tools: never keywords for the lexer, but the
    // XML reader refuses them as names.
    {"consistency", T_ID, QUERY_ONLY_NAME},
    {"control", T_ID, QUERY_ONLY_NAME},
    {"control_t", T_ID, QUERY_ONLY_NAME},
    {"implementation", T_ID, QUERY_ONLY_NAME},
    {"refinement", T_ID, QUERY_ONLY_NAME},
    {"simulation", T_ID, QUERY_ONLY_NAME},
    {"specification", T_ID, QUERY_ONLY_NAME},
};

constexpr size_t KEYWORD_COUNT = sizeof(keywords) / sizeof(keywords[0]);
// Adding or removing a row stops the build here until the number is adjusted.
static_assert(KEYWORD_COUNT == 132);

// Length of the longest words, such as "random_poisson". Nothing checks it against the table, so a
// longer keyword added without raising it would never be found.
constexpr size_t MAX_KEYWORD_LENGTH = 14;

// The table sorted by word, built once; a plain array of pointers, so it
// needs no destruction at exit.
const std::array<const Keyword*, KEYWORD_COUNT>& sortedKeywords()
{
    // Initialisation of a local static runs once, even if several threads make the first call
    // together.
    static const std::array<const Keyword*, KEYWORD_COUNT> sorted = [] {
        std::array<const Keyword*, KEYWORD_COUNT> table{};
        for (size_t i = 0; i < KEYWORD_COUNT; ++i) {
            table[i] = &keywords[i];
        }
        // strcmp orders by unsigned bytes, as string_view's < does in the search, and the two must
        // agree. Capitals therefore come first ("X" before "abs") and a prefix before its
        // extensions ("exp", "exp2", "expm1").
        std::sort(table.begin(), table.end(), [](const Keyword* a, const Keyword* b) {
            return std::strcmp(a->word, b->word) < 0;
        });
        return table;
    }();
    return sorted;
}

} // namespace

// The text needs no terminating null, since only length characters are read.
const Keyword* lookupKeyword(const char* text, size_t length)
{
    if (length == 0 || length > MAX_KEYWORD_LENGTH) {
        return nullptr;
    }
    std::string_view word(text, length);
    const auto& table = sortedKeywords();
    // Finds the first word not less than the text, which may be a mere neighbour: "exp3" lands on
    // "expm1", and "xyz" runs past "xor" to the end. Hence the end and equality tests that follow.
    auto it = std::lower_bound(table.begin(), table.end(), word,
                               [](const Keyword* k, std::string_view w) { return k->word < w; });
    if (it != table.end() && (*it)->word == word) {
        return *it;
    }
    return nullptr;
}

// Unlike lookupKeyword, this needs null-terminated text. "for" has mask 2, so it matches
// SYNTAX_NEW (2 & 2) but not SYNTAX_OLD (2 & 1 is 0); a mask of 0 matches nothing.
bool isKeyword(const char* text, int32_t mask)
{
    const Keyword* keyword = lookupKeyword(text, std::strlen(text));
    return keyword != nullptr && (keyword->syntax & mask) != 0;
}

} // namespace VORN
