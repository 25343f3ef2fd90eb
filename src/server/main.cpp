/*
 * Process entry point, whose exit status is whatever server::serverMain returns.
 */
#include "server/command_loop.h"

int main() { return server::serverMain(); }
