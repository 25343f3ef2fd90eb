#pragma once

// The entity guard: a document's internal entities are measured before the
// pull reader, which expands references in attribute values, ever sees the
// document.

#include <cstddef>
#include <stdexcept>

#include <libxml/parser.h>

#include "base/exceptions.h"

namespace VORN {

// Shared by the guard and the reader.
namespace xml {

// A document refused while it is read.
[[noreturn]] inline void fail(const char* message) { throw ClientError(message); }

// libxml2's characters as the C string they are.
inline const char* text(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

} // namespace xml

// The libxml2 options of the pull reader, and of the guard's parse, which
// must declare the same entities: recovery, no CDATA nodes and no size
// limits, as models need; never the network, and no option that loads a DTD,
// substitutes entities or includes other documents.
constexpr int READER_OPTIONS =
    XML_PARSE_RECOVER | XML_PARSE_NOCDATA | XML_PARSE_HUGE | XML_PARSE_NONET;

// Reading gives up after this many errors of libxml2. Some of its errors
// copy all the text read so far into the report (a comment full of double
// hyphens makes one at every pair), so unbounded recovery is quadratic.
constexpr int MAX_XML_ERRORS = 100;

// Throws std::runtime_error when the document type declaration of the text
// declares an internal general entity whose replacement text refers to
// another entity (such entities expand exponentially), or when the
// references to internal entities in the document would expand to more than
// the size of the document itself. Either is refused before the pull reader,
// which expands references in attribute values, ever sees the document.
void checkXmlEntities(const char* text, size_t length);

} // namespace VORN
