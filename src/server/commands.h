#pragma once

#include <string>
#include <string_view>

namespace server {

// A command of the protocol: its name, matched exactly and case-sensitively
// against the whole command line, and its handler (none for "quit").
struct Command {
    std::string_view name;
    void (*handler)();
};

// Longest command line taken; the rest of a longer line is discarded.
constexpr std::size_t maxCommandLineLength = 99;

// The table entry whose name is the whole line, or null.
const Command* findCommand(std::string_view line);

// The one-line text that "version" sends (before escaping).
std::string versionBanner();

void version();
void concreteModelCheck();

} // namespace server
