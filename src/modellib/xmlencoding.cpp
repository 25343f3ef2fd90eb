/*
 * Works out a document's encoding from its first bytes and its XML declaration, handling the text
 * as raw bytes. utf8FromUtf16Document rejects UTF-32, decodes UTF-16 unit by unit into UTF-8, and
 * only then has relabelDeclaration correct the declared name, because declaredEncoding searches
 * for ASCII characters. checkDeclaredAscii uses the same lookup to decide whether a text has to be
 * scanned at all. Bad content is reported by throwing XmlDocumentError.
 */
#include "modellib/xmlencoding.h"

#include <cstdint>
#include <cstdio>
#include <strings.h>

#include "modellib/xmlreader.h"

namespace VORN {

namespace {

// Plain char may be signed, in which case 0xFE would be negative and fail the comparisons below.
// The index must be within the text.
uint8_t byteAt(std::string_view text, size_t i) { return static_cast<uint8_t>(text[i]); }

bool startsWithBytes(std::string_view text, std::initializer_list<uint8_t> bytes)
{
    if (text.size() < bytes.size()) return false;
    size_t i = 0;
    for (uint8_t b : bytes)
        if (byteAt(text, i++) != b) return false;
    return true;
}

// Picks the shortest form by value: the lead byte carries the top bits and each following byte six
// more. For 0x20AC the three-byte branch gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

[[noreturn]] void notUtf16(size_t line, const char* what)
{
    throw XmlDocumentError("XML line " + std::to_string(line) +
                           ": The document is in UTF-16, but " + what);
}

// The declaration of a converted text names the encoding it is now in;
// libxml2 would otherwise read UTF-8 bytes as the UTF-16 they claim to be.
void relabelDeclaration(std::string& text)
{
    const std::string_view name = declaredEncoding(text);
    // Must precede the pointer subtraction: when no name was found the view does not point into
    // text.
    if (name.empty()) return;
    // The view points into text itself, so the difference is the name's offset. It is taken before
    // replace, which may move the buffer.
    const size_t at = static_cast<size_t>(name.data() - text.data());
    text.replace(at, name.size(), "UTF-8");
}

} // namespace

bool startsAsUtf16(std::string_view text)
{
    return startsWithBytes(text, {0xFE, 0xFF}) || startsWithBytes(text, {0xFF, 0xFE}) ||
           startsWithBytes(text, {0, '<'}) || startsWithBytes(text, {'<', 0});
}

std::string_view declaredEncoding(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!text.starts_with("<?xml")) return {};
    const size_t end = text.find("?>");
    // Without a closing "?>" end is npos, and substr then takes the whole rest of the text.
    const std::string_view declaration = text.substr(0, end);
    size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return {};
    // Steps over the eight letters of "encoding".
    at += 8;
    auto skipBlanks = [&] {
        while (at < declaration.size() &&
               (declaration[at] == ' ' || declaration[at] == '\t' || declaration[at] == '\n'))
            ++at;
    };
    skipBlanks();
    if (at >= declaration.size() || declaration[at] != '=') return {};
    ++at;
    skipBlanks();
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
    // The closing quote must be the same character as the opening one.
    const char quote = declaration[at++];
    const size_t close = declaration.find(quote, at);
    if (close == std::string_view::npos) return {};
    return declaration.substr(at, close - at);
}

std::optional<std::string> utf8FromUtf16Document(std::string_view text)
{
    // Has to come before the UTF-16 test: FF FE 00 00 also begins with the little-endian UTF-16
    // mark, and '<' 0 0 0 with its "<".
    if (startsWithBytes(text, {0, 0, 0, '<'}) || startsWithBytes(text, {'<', 0, 0, 0}) ||
        startsWithBytes(text, {0, 0, 0xFE, 0xFF}) || startsWithBytes(text, {0xFF, 0xFE, 0, 0})) {
        throw XmlDocumentError("The document is in UTF-32, which the server does not read: a "
                               "model is in UTF-8, UTF-16 or the encoding its XML declaration "
                               "names");
    }
    if (!startsAsUtf16(text)) return std::nullopt;
    // The first byte settles the order: FE from the mark, or 0 as the high half of "<", means
    // big-endian.
    const bool bigEndian = byteAt(text, 0) == 0xFE || byteAt(text, 0) == 0;
    size_t start = 0;
    // Only a byte-order mark begins with FE or FF, and it is skipped; a leading "<" is content and
    // is kept.
    if (byteAt(text, 0) >= 0xFE) start = 2;
    auto unit = [&](size_t i) -> uint32_t {
        const uint32_t a = byteAt(text, i), b = byteAt(text, i + 1);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    std::string out;
    out.reserve(text.size());
    size_t line = 1;
    for (size_t i = start; i < text.size(); i += 2) {
        // unit reads two bytes, so an odd byte at the end must be caught first.
        if (i + 1 >= text.size()) notUtf16(line, "its last character has only one byte");
        uint32_t code = unit(i);
        if (code >= 0xDC00 && code <= 0xDFFF)
            notUtf16(line, "it holds the second half of a surrogate pair without the first");
        if (code >= 0xD800 && code <= 0xDBFF) {
            // The second unit occupies bytes i + 2 and i + 3; the size test comes first so that
            // unit does not read past the end.
            if (i + 3 >= text.size() || unit(i + 2) < 0xDC00 || unit(i + 2) > 0xDFFF)
                notUtf16(line, "it holds the first half of a surrogate pair without the second");
            // Each half supplies ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i skips the second half.
            code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        }
        if (code == '\n') ++line;
        if (code == '\r') continue;
        appendUtf8(out, code);
    }
    relabelDeclaration(out);
    return out;
}

void checkDeclaredAscii(std::string_view text)
{
    const std::string_view name = declaredEncoding(text);
    static const char* const asciiNames[] = {"ascii", "us-ascii", "ansi_x3.4-1968", "iso646-us"};
    bool ascii = false;
    for (const char* known : asciiNames) {
        // The lengths are compared first because the view is not null-terminated and a mere prefix
        // must not match; letter case is ignored.
        ascii = ascii || (name.size() == std::char_traits<char>::length(known) &&
                          strncasecmp(name.data(), known, name.size()) == 0);
    }
    if (!ascii) return;
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t byte = byteAt(text, i);
        if (byte == '\n') {
            ++line;
            // Columns count from here: with lineStart 10, a byte at index 12 is at column 3.
            lineStart = i + 1;
        } else if (byte > 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", byte);
            throw XmlDocumentError(
                "XML line " + std::to_string(line) + ": The document declares the encoding " +
                std::string(name) + " but holds the byte " + hex +
                ", which is not ASCII, at column " + std::to_string(i - lineStart + 1));
        }
    }
}

} // namespace VORN
