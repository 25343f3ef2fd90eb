#include "server/protocol.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <iostream>

#include "modellib/xmlencoding.h"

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
// A document in UTF-16 is taken byte for byte: a byte 13 there may be half
// of any character. The newline before the line "." (and a carriage return
// before either newline) is the protocol's framing, not half of the
// document's last character, which always leaves an even number of bytes.
bool readUtf16Document(std::streambuf& in, std::ostream& document, char first, char second)
{
    std::string text{first, second};
    for (;;) {
        const int c = in.sbumpc();
        if (c == endOfFile) return false;
        text.push_back(static_cast<char>(c));
        if (c != '\n') continue;
        std::string_view tail(text);
        const std::size_t before = tail.ends_with("\n.\r\n") ? 4 : tail.ends_with("\n.\n") ? 3 : 0;
        if (before == 0) continue;
        text.resize(text.size() - before);
        if (text.size() % 2 == 1 && text.back() == '\r') text.pop_back();
        document.write(text.data(), static_cast<std::streamsize>(text.size()));
        return true;
    }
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
    if (VORN::startsAsUtf16(std::string_view(window + 1, 2)))
        return readUtf16Document(in, document, window[1], window[2]);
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

namespace {

// A line cut at its byte limit may end inside a UTF-8 character; what is
// kept of it is no character, and an echo of the line would show its bytes.
void dropCutCharacter(std::string& line)
{
    const std::size_t size = line.size();
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(line[size - back]);
        if ((byte & 0xC0) == 0x80) continue;    // a continuation byte
        if (byte < 0xC2 || byte > 0xF4) return; // no lead byte: nothing is cut
        const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        if (needed > back) line.resize(size - back);
        return;
    }
}

} // namespace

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
    if (length > maxLength) dropCutCharacter(line);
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

void writeErrorReply(std::string_view message)
{
    protocolOutput().write("error\n", 6);
    writeBlock(echoedText(message));
}

std::string withDetail(std::string_view key, std::string_view detail)
{
    std::string message(key);
    message += " (";
    message += detail;
    return echoedText(message, ")");
}

namespace {

// The most characters an echoed text takes, its tail included.
constexpr std::size_t echoLimit = 255;
constexpr std::string_view ellipsis = "...";

// The length of the valid UTF-8 character at the start of text, or 0 when
// its first byte begins none: a stray continuation byte, an overlong form,
// a surrogate, a code above U+10FFFF or a sequence cut short.
std::size_t utf8Length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    return length;
}

void appendEscape(std::string& shown, unsigned char code)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    shown += "\\x";
    shown += hex[code >> 4];
    shown += hex[code & 0xF];
}

// Appends the shown form of the character (or stray byte) at the start of
// text; returns how many bytes of text it took and adds the characters it
// shows to count.
std::size_t appendShown(std::string& shown, std::string_view text, std::size_t& count)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        if (lead == '\r') {
            shown += "\\r";
            count += 2;
        } else if ((lead < 0x20 && lead != '\t') || lead == 0x7F) {
            appendEscape(shown, lead);
            count += 4;
        } else {
            shown += static_cast<char>(lead);
            count += 1;
        }
        return 1;
    }
    const std::size_t length = utf8Length(text);
    if (length == 0) {
        appendEscape(shown, lead);
        count += 4;
        return 1;
    }
    if (lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
        // U+0080 to U+009F, shown by its code as the C0 controls are.
        appendEscape(shown, static_cast<unsigned char>(text[1]));
        count += 4;
    } else {
        shown.append(text.data(), length);
        count += 1;
    }
    return length;
}

// The shown form of the whole text, and its number of characters.
std::string shownWhole(std::string_view text, std::size_t& count)
{
    std::string shown;
    count = 0;
    for (std::size_t at = 0; at < text.size();) at += appendShown(shown, text.substr(at), count);
    return shown;
}

} // namespace

std::string echoedText(std::string_view text, std::string_view tail)
{
    std::size_t tailCount;
    const std::string shownTail = shownWhole(tail, tailCount);
    if (tailCount + ellipsis.size() > echoLimit) {
        // No room before a tail that long: it is cut as the text is.
        std::string whole(text);
        whole += tail;
        return echoedText(whole);
    }
    const std::size_t room = echoLimit - tailCount;
    // Showing stops as soon as the text is known not to fit: a context can
    // be a whole document.
    std::string shown;
    shown.reserve(std::min(text.size(), room) + shownTail.size() + ellipsis.size());
    std::size_t count = 0;
    std::size_t cutBytes = 0; // where a cut text ends: the last boundary that leaves room
    for (std::size_t at = 0; at < text.size();) {
        at += appendShown(shown, text.substr(at), count);
        if (count > room) {
            shown.resize(cutBytes);
            shown += ellipsis;
            break;
        }
        if (count + ellipsis.size() <= room) cutBytes = shown.size();
    }
    shown += shownTail;
    return shown;
}

} // namespace server
