#pragma once

// What the XML reader needs to know of a document's encoding before libxml2
// reads it: the guards that measure the document and the descriptions of its
// errors read its bytes as ASCII-compatible text, which a UTF-16 document is
// not, and libxml2's own reason for a byte its declared encoding does not
// allow names the first thing that byte broke instead of the byte.

#include <optional>
#include <string>
#include <string_view>

namespace VORN {

// Whether the text's first two bytes are those of a UTF-16 text: a
// byte-order mark, or "<" in either byte order. No text in an
// ASCII-compatible encoding starts so.
bool startsAsUtf16(std::string_view text);

// A document in UTF-16 (a byte-order mark, or "<" as its first character in
// either byte order) as UTF-8, its XML declaration's encoding rewritten to
// say so, and its carriage returns dropped as the protocol drops them from
// every other document; std::nullopt for a document in any other encoding.
// Throws XmlDocumentError for a UTF-16 document that is not proper UTF-16
// (an odd number of bytes, a surrogate without its pair) and for a document
// in UTF-32, which is not read.
std::optional<std::string> utf8FromUtf16Document(std::string_view text);

// The encoding named by the XML declaration at the start of an
// ASCII-compatible text, or an empty view.
std::string_view declaredEncoding(std::string_view text);

// Throws XmlDocumentError naming the first byte above 127, and its line and
// byte column, of a document whose declaration names ASCII.
void checkDeclaredAscii(std::string_view text);

} // namespace VORN
