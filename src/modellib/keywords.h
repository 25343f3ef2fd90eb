#pragma once

// Keywords of the modelling and query language and the syntax masks that say
// in which syntaxes a word is a keyword.

#include <cstddef>
#include <cstdint>

namespace VORN {

// Syntax flags of one parse, and the bits of a keyword's syntax mask.
enum : int32_t {
    SYNTAX_OLD = 1,       // old model syntax
    SYNTAX_NEW = 2,       // new model syntax
    SYNTAX_PROPERTY = 4,  // queries
    SYNTAX_MODEL = 8,     // set with SYNTAX_OLD or SYNTAX_NEW for every model text
    SYNTAX_NOT_LEXED = 16 // a keyword for isKeyword only: the lexer returns an identifier
};

struct Keyword {
    const char* word;
    int token;      // token code of the grammar
    int32_t syntax; // mask of SYNTAX_* bits
};

// The keyword whose word equals the text exactly (case matters), or null.
const Keyword* lookupKeyword(const char* text, size_t length);

// True when the text is a keyword whose syntax mask shares a bit with mask.
bool isKeyword(const char* text, int32_t mask);

} // namespace VORN
