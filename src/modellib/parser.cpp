#include "modellib/parser.h"

#include <cstring>
#include <string>

#include "base/exceptions.h"
#include "modellib/builder.h"
#include "modellib/keywords.h"
#include "modellib/parser_state.h"
#include "modellib/positiontracker.h"
#include "parser_generated.hpp"

namespace VORN {

namespace parser_state {

ParserBuilder* builder = nullptr;
int32_t syntax = 0;
int startToken = 0;
bool runCountNext = false;

void reportError(const char* message)
{
    // The same cut as formatError's.
    size_t length = std::strlen(message);
    builder->handleError(std::string(message, length < maxMessageBytes ? length : maxMessageBytes));
}

} // namespace parser_state

namespace {

int startTokenOf(int part, bool newSyntax)
{
    switch (part) {
    case PART_DECLARATION: return newSyntax ? T_NEW_DECLARATION : T_OLD_DECLARATION;
    case PART_INSTANTIATION: return newSyntax ? T_NEW_INST : T_OLD_INST;
    case PART_SYSTEM: return T_NEW_SYSTEM;
    case PART_PARAMETERS: return newSyntax ? T_NEW_PARAMETERS : T_OLD_PARAMETERS;
    case PART_INVARIANT: return newSyntax ? T_NEW_INVARIANT : T_OLD_INVARIANT;
    case PART_EXPONENTIALRATE: return T_EXPONENTIALRATE;
    case PART_SELECT: return T_NEW_SELECT;
    case PART_GUARD: return newSyntax ? T_NEW_GUARD : T_OLD_GUARD;
    case PART_SYNC: return T_NEW_SYNC;
    case PART_ASSIGN: return newSyntax ? T_NEW_ASSIGN : T_OLD_ASSIGN;
    case PART_PROBABILITY: return T_PROBABILITY;
    case PART_INSTANCELINE: return T_INSTANCELINE;
    case PART_MESSAGE: return T_MESSAGE;
    case PART_UPDATE: return T_UPDATE;
    case PART_CONDITION: return T_CONDITION;
    default: return 0;
    }
}

// One parse: the globals are set up here and cleared again however the
// parse ends, also when a builder exception passes through.
class Parse {
public:
    Parse(const char* text, ParserBuilder& builder, int32_t syntax, int startToken) : text(text)
    {
        // The scanner and the parser keep their state in globals: a parse
        // started from a builder callback would corrupt the running one.
        if (parser_state::builder != nullptr) {
            throw Bug("The parser is not reentrant");
        }
        lexerBeginText(text);
        parser_state::syntax = syntax;
        parser_state::startToken = startToken;
        parser_state::builder = &builder;
    }

    ~Parse()
    {
        parser_state::builder = nullptr;
        parser_state::startToken = 0;
        parser_state::runCountNext = false;
        lexerEndText();
    }

    Parse(const Parse&) = delete;
    Parse& operator=(const Parse&) = delete;

    int run(const std::string& path, bool keepText)
    {
        PositionTracker::setPath(*parser_state::builder, path);
        if (keepText) parser_state::builder->addSourceText(PositionTracker::position, text);
        // Until the first lexeme, errors refer to the start of this text.
        vorn_lloc.start = vorn_lloc.end = PositionTracker::position;
        return vorn_parse() == 0 ? 0 : -1;
    }

private:
    const char* text;
};

} // namespace

int parseModelText(const char* text, ParserBuilder* builder, bool newSyntax, int part,
                   const std::string& path)
{
    int startToken = startTokenOf(part, newSyntax);
    if (startToken == 0) {
        throw Bug("parseModelText: unknown part code");
    }
    int32_t syntax = SYNTAX_MODEL | (newSyntax ? SYNTAX_NEW : SYNTAX_OLD);
    Parse parse(text, *builder, syntax, startToken);
    return parse.run(path, true);
}

int parseQueryText(const char* text, ParserBuilder* builder, const std::string& path)
{
    Parse parse(text, *builder, SYNTAX_PROPERTY, T_PROPERTY);
    return parse.run(path, false);
}

} // namespace VORN
