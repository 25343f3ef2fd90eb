#pragma once

#include <cstddef>
#include <exception>
#include <iosfwd>
#include <string>
#include <string_view>

// The bytes an error reply's message may take once it is shown: 255
// characters of at most four bytes each (an escape is four characters), and
// the terminating zero.
inline constexpr std::size_t errorMessageBytes = 1024;

// Protocol violation or invalid option value. The message is formatted
// printf-style into a fixed buffer; the reply shows it as echoedText does.
// Text that comes from the client must be passed as an argument, never as
// the format.
class ProtocolError : public std::exception {
public:
    explicit ProtocolError(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
    const char* what() const noexcept override { return message; }

private:
    char message[errorMessageBytes];
};

// The first error found in a query's text. The message is taken literally;
// the reply shows it as echoedText does.
class InputError : public std::exception {
public:
    explicit InputError(std::string_view text) noexcept;
    const char* what() const noexcept override { return message; }

private:
    char message[errorMessageBytes];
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
// (dots are not un-doubled). A document in UTF-16 (a byte-order mark, or "<"
// in either byte order, as its first two bytes) is taken byte for byte, up
// to the newline before its line ".". Returns false when the input ends
// first.
bool readDocument(std::ostream& document);

// Writes the text with every "." doubled and then ".\n" directly behind it.
void writeBlock(std::string_view text);
// The same doubling without the terminating ".\n".
void writeEscaped(std::string_view text);

// Reads one line of the protocol input and removes its newline, and a
// carriage return before it. At most maxLength bytes are kept, less the
// bytes of a UTF-8 character that the limit cuts; the rest of an over-long
// line is read and discarded, so the next read starts on the next line. Returns false when the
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

// "error\n" and the message, shown as echoedText does, as an escaped block.
void writeErrorReply(std::string_view message);

// A message key with what it is about behind it in parentheses, the way a
// query error carries its place: a client that matches the key finds it at
// the start of the message, and a user reads which item was wrong. A detail
// too long for the message is cut as echoedText cuts it, and the closing
// parenthesis stays.
std::string withDetail(std::string_view key, std::string_view detail);

// Every text the server echoes (an error reply's message; the path, message
// and context of an error-context block) is shown this way, whatever the
// client or its model held: valid UTF-8 and the tab as they are, a carriage
// return as "\r", every other control character, DEL, a C1 control
// character (U+0080 to U+009F, by its code) and every byte that is not part
// of valid UTF-8 as "\x" and two upper-case hex digits. The reply then keeps
// its lines and is valid UTF-8.
//
// The text and the tail behind it take at most 255 characters as shown. A
// longer text is cut between two whole characters or escapes and ends in
// "..."; the tail (a place in a query, a closing parenthesis) stays whole.
// Showing a shown text again leaves it as it is.
std::string echoedText(std::string_view text, std::string_view tail = {});

} // namespace server
