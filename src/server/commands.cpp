#include "server/commands.h"

#include "server/build_info.h"
#include "server/model_commands.h"
#include "server/query_commands.h"
#include "server/symbolic_commands.h"
#include "server/options.h"
#include "server/protocol.h"

#include <ostream>

namespace server {

namespace {

// Commands whose real handlers are not part of the server yet answer an
// error and leave the server running. Whatever input the command carries is
// read first, so that it is not taken for commands.
[[noreturn]] void notAvailable(const char* command)
{
    throw ProtocolError("%s is not available yet", command);
}

void concreteGetInitial() { notAvailable("concreteGetInitial"); }

void concreteGetSuccessor()
{
    // The delay, the state and the transition end with a "." and a newline.
    skipToTerminator();
    notAvailable("concreteGetSuccessor");
}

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
    for (const Command& c : commands)
        if (c.name == line) return &c;
    return nullptr;
}

std::string versionBanner()
{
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
