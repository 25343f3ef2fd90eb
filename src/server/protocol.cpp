#include "server/protocol.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <iostream>

ProtocolError::ProtocolError(const char* fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(message, sizeof(message), fmt, args);
    va_end(args);
}

InputError::InputError(std::string_view text) noexcept
{
    std::size_t n = text.size() < sizeof(message) - 1 ? text.size() : sizeof(message) - 1;
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

namespace server {

namespace {
std::istream* inputStream = &std::cin;
std::ostream* outputStream = &std::cout;

constexpr int endOfFile = std::char_traits<char>::eof();

// Next character of the input with carriage returns dropped, or endOfFile.
int nextCharacterWithoutCR(std::streambuf& in)
{
    int c;
    do {
        c = in.sbumpc();
    } while (c == '\r');
    return c;
}
} // namespace

std::istream& protocolInput() { return *inputStream; }
std::ostream& protocolOutput() { return *outputStream; }

ProtocolStreams::ProtocolStreams(std::istream& in, std::ostream& out)
    : savedIn(inputStream), savedOut(outputStream)
{
    inputStream = &in;
    outputStream = &out;
}

ProtocolStreams::~ProtocolStreams()
{
    inputStream = savedIn;
    outputStream = savedOut;
}

bool readDocument(std::ostream& document)
{
    std::streambuf& in = *protocolInput().rdbuf();
    // The window holds the last three characters read. It starts as if a
    // newline came before the document, so that a document that is only the
    // line "." ends there instead of swallowing the commands behind it; that
    // assumed newline is never written out.
    char window[3] = {'\n', 0, 0};
    bool assumedNewline = true;
    for (int i = 1; i < 3; ++i) {
        int c = nextCharacterWithoutCR(in);
        if (c == endOfFile) return false;
        window[i] = static_cast<char>(c);
    }
    // Written on in pieces: a model can be a hundred megabytes, and a call
    // of the stream per character costs more than reading it.
    std::string piece;
    constexpr std::size_t pieceSize = 1 << 16;
    piece.reserve(pieceSize);
    for (;;) {
        if (window[0] == '\n' && window[1] == '.' && window[2] == '\n') {
            if (!assumedNewline) piece.push_back('\n');
            document.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            return true;
        }
        if (!assumedNewline) piece.push_back(window[0]);
        if (piece.size() >= pieceSize) {
            document.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            piece.clear();
        }
        assumedNewline = false;
        int c = nextCharacterWithoutCR(in);
        if (c == endOfFile) return false;
        window[0] = window[1];
        window[1] = window[2];
        window[2] = static_cast<char>(c);
    }
}

void writeEscaped(std::string_view text)
{
    std::ostream& out = protocolOutput();
    std::size_t start = 0;
    for (std::size_t dot = text.find('.'); dot != std::string_view::npos;
         dot = text.find('.', start)) {
        out.write(text.data() + start, static_cast<std::streamsize>(dot + 1 - start));
        out.put('.');
        start = dot + 1;
    }
    out.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
}

void writeBlock(std::string_view text)
{
    writeEscaped(text);
    protocolOutput().write(".\n", 2);
}

bool readLine(std::string& line, std::size_t maxLength)
{
    std::streambuf& in = *protocolInput().rdbuf();
    line.clear();
    int c = in.sbumpc();
    if (c == endOfFile) return false;
    std::size_t length = 0; // characters of the line read, kept or not
    int last = endOfFile;
    while (c != endOfFile && c != '\n') {
        if (line.size() < maxLength) line.push_back(static_cast<char>(c));
        ++length;
        last = c;
        c = in.sbumpc();
    }
    // A client that ends its lines with CR LF stays in step: the carriage
    // return is dropped here as readDocument drops it, but only when it was
    // the line's last character and was kept.
    if (last == '\r' && length <= maxLength) line.pop_back();
    return true;
}

bool atEndOfInput() { return protocolInput().rdbuf()->sgetc() == endOfFile; }

bool skipToTerminator()
{
    std::streambuf& in = *protocolInput().rdbuf();
    bool afterDot = false;
    for (;;) {
        int c = nextCharacterWithoutCR(in);
        if (c == endOfFile) return false;
        if (afterDot && c == '\n') return true;
        afterDot = c == '.';
    }
}

bool readSection(std::string& text)
{
    std::streambuf& in = *protocolInput().rdbuf();
    text.clear();
    bool afterDot = false;
    for (;;) {
        const int c = nextCharacterWithoutCR(in);
        if (c == endOfFile) return false;
        if (afterDot && c == '\n') {
            text.pop_back();
            return true;
        }
        afterDot = c == '.';
        text.push_back(static_cast<char>(c));
    }
}

void writeErrorReply(const char* message)
{
    protocolOutput().write("error\n", 6);
    writeBlock(message);
}

std::string withDetail(std::string_view key, std::string_view detail)
{
    std::string message(key);
    message += " (";
    message += detail;
    return fittedMessage(message, ")");
}

std::string fittedMessage(std::string_view text, std::string_view tail)
{
    // The buffers of ProtocolError and InputError hold 255 characters.
    constexpr std::size_t limit = 255;
    constexpr std::string_view ellipsis = "...";
    if (text.size() + tail.size() <= limit) return std::string(text) + std::string(tail);
    std::size_t keep =
        limit > tail.size() + ellipsis.size() ? limit - tail.size() - ellipsis.size() : 0;
    // A character of several bytes is not cut in two.
    while (keep > 0 && keep < text.size() &&
           (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    std::string message(text.substr(0, keep));
    message += ellipsis;
    message += tail;
    return message.size() <= limit ? message : message.substr(message.size() - limit);
}

std::string visibleText(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            shown += "\\r";
        } else if ((u < 0x20 && c != '\t') || u == 0x7F) {
            shown += "\\x";
            shown += hex[u >> 4];
            shown += hex[u & 0xF];
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace server
