/*
 * Maps a command line to its handler through one constant table, which executeCommandLine searches
 * before calling what it finds. Handlers take no arguments, so one that needs more input, such as
 * concreteGetSuccessor, reads it itself.
 */
#include "server/commands.h"

#include "server/build_info.h"
#include "server/concrete_commands.h"
#include "server/model_commands.h"
#include "server/options.h"
#include "server/protocol.h"
#include "server/query_commands.h"
#include "server/symbolic_commands.h"

#include <ostream>

namespace server {

namespace {

// A null handler makes executeCommandLine quit, so any other command needs a real one.
constexpr Command commands[] = {
    {"quit", nullptr},
    {"version", version},
    {"setOptions", setOptions},
    {"getOptionsInfo", getOptionsInfo},
    {"getSystemInfo", getSystemInfo},
    {"newXMLSystem2", newXMLSystem2},
    {"newXMLSystem3", newXMLSystem3},
    {"getInitialState", getInitialState},
    {"getTransitions", getTransitions},
    {"concreteGetInitial", concreteGetInitial},
    {"concreteGetSuccessor", concreteGetSuccessor},
    {"concreteModelCheck", concreteModelCheck},
    {"modelCheck", modelCheck},
    {"modelCheckFromState", modelCheckFromState},
};

} // namespace

const Command* findCommand(std::string_view line)
{
    // Nothing is trimmed: "version " with a trailing space finds no entry.
    for (const Command& c : commands)
        if (c.name == line) return &c;
    return nullptr;
}

std::string versionBanner()
{
    // Adjacent literals are joined at compile time, so each macro here must expand to a string
    // literal, not a number.
    return "(" KELMIR_EDITION ") KELMIR version " KELMIR_VERSION " (rev. " KELMIR_REVISION
           "), " KELMIR_BUILD_MONTH " " KELMIR_BUILD_YEAR " -- server.";
}

void version()
{
    protocolOutput() << "ok\n";
    writeBlock(versionBanner());
}

void concreteModelCheck() { protocolOutput() << "ok\n.\n"; }

} // namespace server
