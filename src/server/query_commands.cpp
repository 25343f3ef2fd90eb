#include "server/query_commands.h"

#include "base/system_info.h"
#include "model/symbolic_state.h"
#include "server/options.h"
#include "server/protocol.h"
#include "server/server_state.h"
#include "server/symbolic_commands.h"

#include <cerrno>
#include <iostream>
#include <sstream>
#include <string>

namespace server {

namespace {

// Reads the query document; end of input first is a protocol violation.
std::string readQuery()
{
    std::ostringstream text;
    if (!readDocument(text)) throw ProtocolError("Protocol violation when receiving property");
    return text.str();
}

} // namespace

void modelCheck()
{
    try {
        ensureModelChecker();
    } catch (const ProtocolError&) {
        // The query is read all the same, so that its lines are not taken
        // for commands.
        readQuery();
        throw;
    }
    readQuery();
    throw ProtocolError("modelCheck is not available yet");
}

void modelCheckFromState()
{
    try {
        ensureModelChecker();
    } catch (const ProtocolError&) {
        if (discardSymbolicState()) readQuery();
        throw;
    }
    std::string error;
    SymbolicState* state = readSymbolicState(*currentModelChecker->getSystem(), error);
    if (state != nullptr) state->release();
    readQuery();
    if (!error.empty()) throw ProtocolError("%s", error.c_str());
    throw ProtocolError("modelCheckFromState is not available yet");
}

void getSystemInfo()
{
    MemoryInfo memory;
    errno = 0;
    readMemoryInfo(memory);
    if (errno != 0) std::cerr << "Error while getting memory info: " << errno;
    if (memory.totalWithSwap > 0) serverOptions.progress = true;
    std::ostream& out = protocolOutput();
    out << "ok\n"
        << static_cast<int64_t>(memory.totalWithSwap) << ' '
        << static_cast<int64_t>(memory.physTotal) << ' ' << static_cast<int64_t>(memory.swapTotal)
        << "\n.\n";
    out.flush();
}

} // namespace server
