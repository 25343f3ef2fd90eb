#pragma once

// State that the lexer, the grammar and the parser entry points share for the
// duration of one parse. The parser is not reentrant: one parse at a time.

#include <cstdint>
#include <exception>

namespace VORN {

class ParserBuilder;

namespace parser_state {

extern ParserBuilder* builder; // the builder of the running parse, null between parses
extern int32_t syntax;         // SYNTAX_* flags of the running parse
extern int startToken;         // returned by the next call of the lexer when not 0
// The next token is the run count of a statistical query (set by the grammar
// once it has read the ';' before the count; the lexer's next call clears it).
extern bool runCountNext;

// Reports an error through the builder at its current span. The message is
// data, never a format, and is cut to maxMessageBytes.
void reportError(const char* message);

} // namespace parser_state

// The scanner's side of a parse: a fresh buffer over a copy of the text, and
// its release. Both also reset the scanner's start condition, so that a parse
// that ended in a comment (or was left by an exception) leaves nothing behind.
void lexerBeginText(const char* text);
void lexerEndText();

} // namespace VORN

// The scanner: the next token code; its value and span are left in vorn_lval
// and vorn_lloc.
int vorn_lex();
