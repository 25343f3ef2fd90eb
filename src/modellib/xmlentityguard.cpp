#include "modellib/xmlentityguard.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>

namespace VORN {

namespace {

using xml::fail;
using xml::text;

// What the guard learns from a document. A document without internal
// general entities is only parsed up to its first element. One that declares
// some is scanned to its end, without building a tree, and the references to
// them may expand to at most the size of the document: the pull reader
// expands them when it reads an attribute, and a few kilobytes of
// references to a big entity would otherwise become gigabytes.
struct EntityGuard {
    size_t budget = 0;   // bytes that references may expand to
    size_t expanded = 0; // bytes they expand to so far
    int errors = 0;
    bool declaresEntities = false;
    bool nested = false;
    bool tooLarge = false;
    bool tooManyErrors = false;
};

EntityGuard& guardOf(void* ctx)
{
    return *static_cast<EntityGuard*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

// Whether a stored replacement text refers to an entity other than the
// predefined ones. Character references were resolved when the entity was
// declared; one that is left ("&#38;#38;" declared) yields a character when
// used, not a reference, and counts as harmless.
bool refersToEntity(const xmlChar* content)
{
    if (!content) return false;
    static const char* const predefined[] = {"lt;", "gt;", "amp;", "apos;", "quot;"};
    for (const char* p = text(content); (p = std::strchr(p, '&')) != nullptr; ++p) {
        if (p[1] == '#') continue;
        bool harmless = false;
        for (const char* name : predefined) {
            if (std::strncmp(p + 1, name, std::strlen(name)) == 0) harmless = true;
        }
        if (!harmless) return true;
    }
    return false;
}

// Counts what a reference to the named entity expands to; stops the parse
// once the budget is spent.
void expand(void* ctx, const xmlChar* name)
{
    auto ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    EntityGuard& guard = guardOf(ctx);
    const xmlEntityPtr entity = ctxt->myDoc ? xmlGetDocEntity(ctxt->myDoc, name) : nullptr;
    if (entity && entity->content && entity->length > 0) {
        guard.expanded += static_cast<size_t>(entity->length);
    }
    if (guard.expanded > guard.budget) {
        guard.tooLarge = true;
        xmlStopParser(ctxt);
    }
}

void guardEntityDecl(void* ctx, const xmlChar* name, int type, const xmlChar* publicId,
                     const xmlChar* systemId, xmlChar* content)
{
    EntityGuard& guard = guardOf(ctx);
    if (type == XML_INTERNAL_GENERAL_ENTITY) {
        if (refersToEntity(content)) {
            guard.nested = true;
            // Stop before any attribute value or default can expand it.
            xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
            return;
        }
        guard.declaresEntities = true;
    }
    // Keep the declaration: a parameter entity may declare further entities
    // when it is referred to later in the subset, and references are
    // measured against it.
    xmlSAX2EntityDecl(ctx, name, type, publicId, systemId, content);
}

void guardSubsetEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    if (!guardOf(ctx).declaresEntities) xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void guardElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**,
                  int attributeCount, int, const xmlChar** attributes)
{
    if (!guardOf(ctx).declaresEntities) {
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
        return;
    }
    // Attribute values come with their entity references as written; an
    // ampersand of the text itself comes as a character reference.
    std::string name;
    for (int i = 0; i < attributeCount; ++i) {
        const char* p = text(attributes[5 * i + 3]);
        const char* end = text(attributes[5 * i + 4]);
        while ((p = static_cast<const char*>(std::memchr(p, '&', end - p))) != nullptr) {
            const char* semicolon = static_cast<const char*>(std::memchr(p, ';', end - p));
            if (!semicolon) break;
            if (p[1] != '#') {
                name.assign(p + 1, semicolon);
                expand(ctx, reinterpret_cast<const xmlChar*>(name.c_str()));
                if (guardOf(ctx).tooLarge) return;
            }
            p = semicolon + 1;
        }
    }
}

void guardElement1(void* ctx, const xmlChar*, const xmlChar**)
{
    // Only parsers in the old SAX mode call this; ours stops here.
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void guardReference(void* ctx, const xmlChar* name) { expand(ctx, name); }

// The reader reports the same errors again; the guard only counts them.
void guardError(void* ctx, xmlErrorPtr)
{
    auto ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (!ctxt || !ctxt->_private) return;
    EntityGuard& guard = guardOf(ctx);
    if (++guard.errors > MAX_XML_ERRORS) {
        guard.tooManyErrors = true;
        xmlStopParser(ctxt);
    }
}

} // namespace

void checkXmlEntities(const char* text, size_t length)
{
    if (length > static_cast<size_t>(INT_MAX)) {
        fail("XML document too large");
    }
    // The document is parsed the way the pull reader parses it (a push
    // parser with the reader's options), so it declares the same entities
    // as in the real reading. Without internal general entities the parse
    // stops at the end of the internal subset or at the first element,
    // whichever comes first, and the rest of the document is never pushed.
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof(sax));
    xmlSAXVersion(&sax, 2);
    sax.entityDecl = guardEntityDecl;
    sax.externalSubset = guardSubsetEnd;
    sax.startElementNs = guardElement;
    sax.startElement = guardElement1;
    sax.reference = guardReference;
    // No tree: the content of the document is only looked at, not kept.
    sax.endElementNs = nullptr;
    sax.endElement = nullptr;
    sax.characters = nullptr;
    sax.ignorableWhitespace = nullptr;
    sax.cdataBlock = nullptr;
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;
    sax.serror = guardError;
    sax.error = nullptr;
    sax.warning = nullptr;
    sax.fatalError = nullptr;

    const int first = static_cast<int>(std::min<size_t>(length, 4));
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, text, first, "");
    if (!ctxt) throw std::bad_alloc();
    xmlCtxtUseOptions(ctxt, READER_OPTIONS);
    EntityGuard guard;
    guard.budget = length;
    ctxt->_private = &guard;

    constexpr size_t CHUNK = 16384;
    size_t offset = static_cast<size_t>(first);
    for (;;) {
        const size_t n = std::min(CHUNK, length - offset);
        const bool last = offset + n == length;
        xmlParseChunk(ctxt, text + offset, static_cast<int>(n), last ? 1 : 0);
        offset += n;
        if (last || ctxt->instate == XML_PARSER_EOF) break;
    }
    if (ctxt->myDoc) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    if (guard.nested) {
        fail("Nested entities are not allowed in XML document");
    }
    if (guard.tooLarge) {
        fail("Entity references expand too much in XML document");
    }
    if (guard.tooManyErrors) {
        fail("Too many errors in XML document");
    }
}

} // namespace VORN
