/*
 * Tests without blocking whether the process's standard output still has a reader.
 */
#include "server/client_watch.h"

#include <poll.h>
#include <unistd.h>

#include <iostream>

#include "server/protocol.h"

namespace server {

bool clientGone()
{
    if (&protocolOutput() != &std::cout) return false;
    if (!std::cout.good()) return true;
    // No events are requested because poll reports POLLERR and POLLHUP regardless.
    pollfd output{STDOUT_FILENO, 0, 0};
    return ::poll(&output, 1, 0) > 0 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

} // namespace server
