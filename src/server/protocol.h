#pragma once

#include <cstddef>
#include <exception>
#include <iosfwd>
#include <string>
#include <string_view>

// Protocol violation or invalid option value. The message is formatted
// printf-style into a fixed buffer and cut at 255 characters. Text that comes
// from the client must be passed as an argument, never as the format.
class ProtocolError : public std::exception {
public:
    explicit ProtocolError(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
    const char* what() const noexcept override { return message; }

private:
    char message[256];
};

// The first error found in a query's text. The message is taken literally and
// cut at 255 characters.
class InputError : public std::exception {
public:
    explicit InputError(std::string_view text) noexcept;
    const char* what() const noexcept override { return message; }

private:
    char message[256];
};

namespace server {

// The streams the protocol runs on: standard input and output, unless a
// ProtocolStreams object routes them elsewhere (tests drive the server
// in-process this way).
std::istream& protocolInput();
std::ostream& protocolOutput();

class ProtocolStreams {
public:
    ProtocolStreams(std::istream& in, std::ostream& out);
    ~ProtocolStreams();
    ProtocolStreams(const ProtocolStreams&) = delete;
    ProtocolStreams& operator=(const ProtocolStreams&) = delete;

private:
    std::istream* savedIn;
    std::ostream* savedOut;
};

// Reads a client document, ended by a line holding only ".", into the given
// stream. Carriage returns are dropped; the text is otherwise taken as it is
// (dots are not un-doubled). Returns false when the input ends first.
bool readDocument(std::ostream& document);

// Writes the text with every "." doubled and then ".\n" directly behind it.
void writeBlock(std::string_view text);
// The same doubling without the terminating ".\n".
void writeEscaped(std::string_view text);

// Reads one line of the protocol input and removes its newline, and a
// carriage return before it. At most maxLength characters are kept; the rest
// of an over-long line is read and discarded, so the next read starts on the
// next line. Returns false when the
// input had ended before the line (line is then empty); a last line without a
// newline is still returned.
bool readLine(std::string& line, std::size_t maxLength);

// True when the protocol input has nothing more to read.
bool atEndOfInput();

// Skips the input up to and including the next "." that is directly followed
// by a newline (carriage returns are dropped first). Returns false when the
// input ends before it.
bool skipToTerminator();
// Reads the same way, keeping what came before that dot in text.
bool readSection(std::string& text);

// "error\n" and the message as an escaped block.
void writeErrorReply(const char* message);

// A message key with what it is about behind it in parentheses, the way a
// query error carries its place: a client that matches the key finds it at
// the start of the message, and a user reads which item was wrong.
// The message fits the 255 characters an error reply carries: a detail too
// long for it is cut and ends in "...", and the closing parenthesis stays.
std::string withDetail(std::string_view key, std::string_view detail);

// The text cut so that it and the tail behind it fit the 255 characters of
// an error reply's message: the tail (a place, a closing parenthesis) is
// always kept whole, and a cut text ends in "...".
std::string fittedMessage(std::string_view text, std::string_view tail);

// A line of the client's as an error reply may quote it: a carriage return
// reads "\r" and any other control character but the tab "\xHH", so that
// the reply keeps its lines whatever the client sent.
std::string visibleText(std::string_view text);

} // namespace server
