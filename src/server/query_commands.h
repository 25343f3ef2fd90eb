#pragma once

// Query commands, their result reply, progress lines and the system
// information command.

namespace server {

void modelCheck();
void modelCheckFromState();
void getSystemInfo();

} // namespace server
