#include "server/commands.h"

#include "server/build_info.h"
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

// Reads a client document and drops it.
bool discardDocument()
{
    std::ostream discard(nullptr);
    return readDocument(discard);
}

// Reads a symbolic state text and drops it: the locations up to a ".", then
// zone lines each ended by a "." up to a line holding only ".", then the
// values up to a ".".
bool discardSymbolicState()
{
    if (!skipToTerminator()) return false;
    std::string line;
    for (;;) {
        if (!readLine(line, maxOptionLineLength)) return false;
        if (line == ".") break;
        if (!skipToTerminator()) return false;
    }
    return skipToTerminator();
}

void getSystemInfo() { notAvailable("getSystemInfo"); }

void newXMLSystem(const char* command)
{
    if (!discardDocument()) throw ProtocolError("Protocol violation when receiving system");
    notAvailable(command);
}

void newXMLSystem2() { newXMLSystem("newXMLSystem2"); }
void newXMLSystem3() { newXMLSystem("newXMLSystem3"); }

void getInitialState() { notAvailable("getInitialState"); }

void getTransitions()
{
    discardSymbolicState();
    notAvailable("getTransitions");
}

void concreteGetInitial() { notAvailable("concreteGetInitial"); }

void concreteGetSuccessor()
{
    // The delay, the state and the transition end with a "." and a newline.
    skipToTerminator();
    notAvailable("concreteGetSuccessor");
}

void modelCheck()
{
    if (!discardDocument()) throw ProtocolError("Protocol violation when receiving property");
    notAvailable("modelCheck");
}

void modelCheckFromState()
{
    if (discardSymbolicState() && !discardDocument())
        throw ProtocolError("Protocol violation when receiving property");
    notAvailable("modelCheckFromState");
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
