#pragma once

// Whether anyone still receives the replies while a query runs: a query can
// take hours, and one whose answer nobody can read only keeps a processor
// busy.

namespace server {

// Thrown out of a running query when the client has gone. It is no error
// of the program (no std::exception): the command loop ends the server with
// status 0 and writes nothing more.
struct ClientGone {};

// True when standard output leads nowhere any more: its reader closed the
// pipe or socket, or a write to it has failed. The end of standard input
// alone is no sign: a client may send its last command, close its side and
// still read the answer, which the protocol promises. False while the
// protocol runs on other streams than the process's own. Costs one poll.
bool clientGone();

} // namespace server
