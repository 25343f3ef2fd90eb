#include "modellib/xmlreader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <strings.h>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "modellib/builder.h"
#include "modellib/exceptions.h"
#include "modellib/keywords.h"
#include "modellib/parser.h"
#include "modellib/positiontracker.h"
#include "modellib/xmlencoding.h"
#include "modellib/xmlentityguard.h"

namespace VORN {

namespace {

// libxml2 reader node types.
enum : int {
    NODE_ELEMENT = 1,
    NODE_TEXT = 3,
    NODE_CDATA = 4,
    NODE_ENTITY_REFERENCE = 5,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_WHITESPACE = 13,
    NODE_SIGNIFICANT_WHITESPACE = 14,
    NODE_END_ELEMENT = 15,
};

// Keywords are refused as names in the old and in the query syntax too.
constexpr int32_t NAME_KEYWORD_MASK = SYNTAX_OLD | SYNTAX_PROPERTY;

// Errors that libxml2 itself reports are cut like formatError's texts.
constexpr size_t MAX_MESSAGE = maxMessageBytes;

struct TagInfo {
    const char* name;
    XMLReader::Tag tag;
    const char* segment; // null: no segment (a path through it is corrupt)
    bool indexed;
};

using Tag = XMLReader::Tag;

// In the order of the tag codes.
constexpr TagInfo TAGS[] = {
    {"nta", Tag::NTA, "/nta", false},
    {"imports", Tag::IMPORTS, "/imports", false},
    {"declaration", Tag::DECLARATION, "/declaration", false},
    {"template", Tag::TEMPLATE, "/template[", true},
    {"instantiation", Tag::INSTANTIATION, "/instantiation", false},
    {"system", Tag::SYSTEM, "/system", false},
    {"name", Tag::NAME, "/name", false},
    {"parameter", Tag::PARAMETER, "/parameter", false},
    {"location", Tag::LOCATION, "/location[", true},
    {"init", Tag::INIT, "/init", false},
    {"transition", Tag::TRANSITION, "/transition[", true},
    {"urgent", Tag::URGENT, "/urgent", false},
    {"committed", Tag::COMMITTED, "/committed", false},
    {"branchpoint", Tag::BRANCHPOINT, "/branchpoint[", true},
    {"source", Tag::SOURCE, "/source", false},
    {"target", Tag::TARGET, "/target", false},
    {"label", Tag::LABEL, "/label[", true},
    {"nail", Tag::NAIL, "/nail[", true},
    {"lsc", Tag::LSC, "/lscTemplate[", true},
    {"type", Tag::TYPE, "/type", false},
    {"mode", Tag::MODE, "/mode", false},
    {"yloccoord", Tag::YLOCCOORD, "/ylocoord[", true},
    {"lsclocation", Tag::LSCLOCATION, "/lsclocation", false},
    {"prechart", Tag::PRECHART, "/prechart", false},
    {"instance", Tag::INSTANCE, "/instance[", true},
    {"temperature", Tag::TEMPERATURE, "/temperature[", true},
    {"message", Tag::MESSAGE, "/message[", true},
    {"condition", Tag::CONDITION, "/condition[", true},
    {"update", Tag::UPDATE, "/update[", true},
    {"anchor", Tag::ANCHOR, "/anchor[", true},
    {"sbml", Tag::SBML, "/sbml[", true},
    {"queries", Tag::QUERIES, "/queries", false},
    {"query", Tag::QUERY, "/query[", true},
    {"formula", Tag::FORMULA, "/formula", false},
    {"comment", Tag::COMMENT, nullptr, false},
    {"project", Tag::PROJECT, "/project", false},
};
static_assert(std::size(TAGS) == XMLReader::TAG_COUNT);

const TagInfo& info(Tag tag) { return TAGS[static_cast<size_t>(tag)]; }

// The element names sorted, for a binary search.
struct SortedNames {
    std::array<const TagInfo*, XMLReader::TAG_COUNT> entries{};
    SortedNames()
    {
        for (size_t i = 0; i < XMLReader::TAG_COUNT; ++i) entries[i] = &TAGS[i];
        std::sort(entries.begin(), entries.end(), [](const TagInfo* a, const TagInfo* b) {
            return std::string_view(a->name) < std::string_view(b->name);
        });
    }
};

using xml::fail;

// The end of a document without errors of its own, met while the walk still
// looks for elements.
class EndOfDocument : public ClientError {
public:
    using ClientError::ClientError;
};

// Owns a string that libxml2 allocated.
struct XmlFree {
    void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlString = std::unique_ptr<xmlChar, XmlFree>;

using xml::text;
const char* text(const XmlString& s) { return text(s.get()); }

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// External entities and DTDs are never fetched, whatever a document names.
xmlParserInputPtr noExternalEntities(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void quietGenericError(void*, const char*, ...) {}

// ---- the size of markup ----

// libxml2's pull reader feeds its parser 512 bytes at a time. While one
// comment, CDATA section, processing instruction, declaration or tag that
// has not ended yet holds more than about 10 MB, every further chunk makes
// the parser scan all of it again: reading it would take hours. Text is
// consumed as it comes and may be of any size.
constexpr size_t MAX_MARKUP = 8000000;

size_t findFrom(const char* text, size_t length, size_t from, std::string_view what)
{
    const std::string_view all(text, length);
    const size_t at = all.find(what, from);
    return at == std::string_view::npos ? length : at + what.size();
}

// The end of a tag or a declaration that starts at from: the first '>' that
// is outside quotes (and, for declarations, outside brackets and comments).
size_t endOfMarkup(const char* text, size_t length, size_t from, bool declaration)
{
    int depth = 0;
    for (size_t i = from + 1; i < length; ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            const void* q = std::memchr(text + i + 1, c, length - i - 1);
            if (!q) return length;
            i = static_cast<size_t>(static_cast<const char*>(q) - text);
        } else if (declaration && std::string_view(text + i, length - i).substr(0, 4) == "<!--") {
            i = findFrom(text, length, i + 4, "-->") - 1;
        } else if (declaration && c == '[') {
            ++depth;
        } else if (declaration && c == ']') {
            if (depth > 0) --depth;
        } else if (c == '>' && depth == 0) {
            return i + 1;
        }
    }
    return length;
}

void checkMarkupSizes(const char* text, size_t length)
{
    size_t i = 0;
    while (i < length) {
        const void* lt = std::memchr(text + i, '<', length - i);
        if (!lt) break;
        const size_t start = static_cast<size_t>(static_cast<const char*>(lt) - text);
        const std::string_view rest(text + start, length - start);
        size_t end;
        if (rest.substr(0, 4) == "<!--") {
            end = findFrom(text, length, start + 4, "-->");
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            end = findFrom(text, length, start + 9, "]]>");
        } else if (rest.substr(0, 2) == "<?") {
            end = findFrom(text, length, start + 2, "?>");
        } else {
            end = endOfMarkup(text, length, start, rest.substr(0, 2) == "<!");
        }
        if (end - start > MAX_MARKUP) fail("Markup too large in XML document");
        i = end;
    }
}

// The elements of a text: how many start, and which are still open at its
// end, the innermost last. A rough scan, for describing a document that
// libxml2 could not read: comments, processing instructions, CDATA sections
// and declarations are passed over, and an end tag closes the innermost
// element of its name.
struct ElementScan {
    size_t started = 0;
    std::vector<std::string_view> open;
};

ElementScan scanElements(const char* text, size_t length)
{
    ElementScan scan;
    const std::string_view all(text, length);
    auto nameAt = [&](size_t from) {
        size_t end = from;
        while (end < length && !isBlank(text[end]) && text[end] != '/' && text[end] != '>') ++end;
        return all.substr(from, end - from);
    };
    size_t i = 0;
    while (i < length) {
        const size_t start = all.find('<', i);
        if (start == std::string_view::npos) break;
        const std::string_view rest = all.substr(start);
        if (rest.substr(0, 4) == "<!--") {
            i = findFrom(text, length, start + 4, "-->");
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            i = findFrom(text, length, start + 9, "]]>");
        } else if (rest.substr(0, 2) == "<?") {
            i = findFrom(text, length, start + 2, "?>");
        } else if (rest.substr(0, 2) == "<!") {
            i = endOfMarkup(text, length, start, true);
        } else if (rest.substr(0, 2) == "</") {
            const std::string_view name = nameAt(start + 2);
            for (size_t k = scan.open.size(); k > 0; --k) {
                if (scan.open[k - 1] == name) {
                    scan.open.resize(k - 1);
                    break;
                }
            }
            i = endOfMarkup(text, length, start, false);
        } else {
            const std::string_view name = nameAt(start + 1);
            i = endOfMarkup(text, length, start, false);
            if (name.empty()) continue;
            ++scan.started;
            if (i == length && text[length - 1] != '>') break;
            if (text[i - 2] != '/') scan.open.push_back(name);
        }
    }
    return scan;
}

} // namespace

// ---- entry ----

int32_t readXmlModelText(const std::string& document, ParserBuilder* builder, bool newSyntax)
{
    xmlSetExternalEntityLoader(noExternalEntities);
    // Some of libxml2's complaints (a document in an encoding its bytes do
    // not follow) bypass the reader's handler and would go to standard
    // error; the reply already says what is wrong with the document.
    xmlSetGenericErrorFunc(nullptr, quietGenericError);
    // Everything below reads the document as ASCII-compatible text that
    // ends at its first NUL byte, as libxml2 is given it.
    const std::optional<std::string> fromUtf16 = utf8FromUtf16Document(document);
    const char* const text = fromUtf16 ? fromUtf16->c_str() : document.c_str();
    const size_t length = std::strlen(text);
    checkDeclaredAscii(std::string_view(text, length));
    checkMarkupSizes(text, length);
    checkXmlEntities(text, length);
    xmlTextReaderPtr pull =
        xmlReaderForMemory(text, static_cast<int>(length), "", "", READER_OPTIONS);
    if (!pull) return -1;
    XMLReader reader(pull, builder, newSyntax, text);
    try {
        reader.readDocument();
    } catch (const NotSupportedException&) {
        // A builder's refusal is not the document's fault.
        throw;
    } catch (const std::runtime_error&) {
        // What the reader stumbled over follows from what libxml2 found
        // wrong first; that is what the client needs to see.
        const std::string reason = reader.describeXmlError();
        if (!reason.empty()) throw XmlDocumentError(reason);
        throw;
    }
    return 0;
}

// ---- element names ----

XMLReader::Tag XMLReader::lookupTag(const char* name)
{
    static const SortedNames sorted;
    if (!name) return Tag::NONE;
    const std::string_view key(name);
    auto it = std::lower_bound(sorted.entries.begin(), sorted.entries.end(), key,
                               [](const TagInfo* e, std::string_view k) { return e->name < k; });
    if (it != sorted.entries.end() && (*it)->name == key) return (*it)->tag;
    return Tag::NONE;
}

// ---- cursor ----

XMLReader::XMLReader(xmlTextReaderPtr reader, ParserBuilder* builder, bool newSyntax,
                     const char* text)
    : reader(reader), builder(builder), newSyntax(newSyntax), documentText(text)
{
    try {
        xmlTextReaderSetStructuredErrorHandler(reader, &XMLReader::xmlError, this);
        levels.emplace_back();
        advance();
    } catch (const NotSupportedException&) {
        xmlFreeTextReader(reader);
        throw;
    } catch (const std::runtime_error&) {
        xmlFreeTextReader(reader);
        if (!firstXmlError.empty()) throw XmlDocumentError(describeXmlError());
        throw;
    } catch (...) {
        xmlFreeTextReader(reader);
        throw;
    }
}

XMLReader::~XMLReader() { xmlFreeTextReader(reader); }

void XMLReader::xmlError(void* arg, xmlErrorPtr error)
{
    auto self = static_cast<XMLReader*>(arg);
    if (!error) return;
    // The client's document is the client's to hear about, in the reply;
    // the first error is the one that explains the rest.
    if (self->firstXmlError.empty()) {
        std::string reason = error->message ? error->message : "error";
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        self->firstXmlError = "XML line " + std::to_string(error->line) + ": " + reason;
        self->firstXmlReason = reason;
    }
    if (++self->xmlErrors > MAX_XML_ERRORS && error->ctxt) {
        self->gaveUp = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(error->ctxt));
    }
}

std::string XMLReader::describeXmlError() const
{
    if (firstXmlError.empty()) return std::string();
    const bool misleading = firstXmlReason == "Document is empty" ||
                            firstXmlReason == "Extra content at the end of the document" ||
                            firstXmlReason == "Start tag expected, '<' not found";
    if (!misleading) return firstXmlError;
    // The pull reader stops before it hands on the nodes of a document it
    // fails on, so what the document holds is taken from its text.
    if (documentText == nullptr) return firstXmlError;
    const size_t length = std::strlen(documentText);
    bool blank = true;
    for (size_t i = 0; blank && i < length; ++i) blank = isBlank(documentText[i]);
    if (blank) return "The document is empty: a model is an XML document whose root element is nta";
    const ElementScan scan = scanElements(documentText, length);
    if (scan.started == 0) {
        return "The document holds no XML element: a model is an XML document whose root element "
               "is nta";
    }
    if (!scan.open.empty()) {
        const std::string name(scan.open.back());
        return "The document ends before the element " + name + " is closed: its end tag </" +
               name + "> is missing";
    }
    return firstXmlError;
}

int XMLReader::nodeType() const { return xmlTextReaderNodeType(reader); }

bool XMLReader::isEmptyElement() const { return xmlTextReaderIsEmptyElement(reader) == 1; }

XMLReader::Tag XMLReader::currentTag() const
{
    const Tag tag = lookupTag(text(xmlTextReaderConstLocalName(reader)));
    if (tag == Tag::NONE) fail("Unknown tag in XML file");
    return tag;
}

void XMLReader::advance()
{
    const int type = nodeType();
    if (type == NODE_END_ELEMENT || (type == NODE_ELEMENT && isEmptyElement())) {
        // The root level never closes: an end without a start is bad nesting
        // too, not an empty stack.
        if (levels.size() < 2) fail("Invalid nesting in XML document");
        levels.pop_back();
        if (levels.back().last != currentTag()) fail("Invalid nesting in XML document");
    }
    const int read = xmlTextReaderRead(reader);
    if (read != 1) {
        if (gaveUp) fail("Too many errors in XML document");
        // A well-formed document that ends where the walk still looks for
        // elements lacks what it looks for; the callers say what that is.
        if (read == 0 && firstXmlError.empty())
            throw EndOfDocument("Unexpected end of XML document");
        fail("Unexpected end of XML document");
    }
    if (nodeType() == NODE_ELEMENT) {
        const Tag tag = currentTag();
        Level& level = levels.back();
        level.last = tag;
        ++level.counts[static_cast<size_t>(tag)];
        levels.emplace_back();
    }
}

bool XMLReader::begin(Tag tag, bool skipEmpty)
{
    for (;;) {
        while (nodeType() != NODE_ELEMENT) advance();
        if (currentTag() != tag) return false;
        if (!skipEmpty || !isEmptyElement()) return true;
        advance();
    }
}

bool XMLReader::beginWithin(Tag tag, Tag parent)
{
    for (;;) {
        const int type = nodeType();
        if (type == NODE_ELEMENT) return currentTag() == tag;
        if (type == NODE_END_ELEMENT && currentTag() == parent) return false;
        advance();
    }
}

bool XMLReader::isEnd(Tag tag)
{
    for (int type = nodeType(); type == NODE_WHITESPACE || type == NODE_SIGNIFICANT_WHITESPACE;
         type = nodeType()) {
        advance();
    }
    return nodeType() == NODE_END_ELEMENT && currentTag() == tag;
}

std::string XMLReader::buildXPath(Tag stopTag) const
{
    std::string path;
    for (const Level& level : levels) {
        if (level.last == Tag::NONE) break;
        const TagInfo& tag = info(level.last);
        if (!tag.segment) throw std::logic_error("XPath is corrupted");
        path += tag.segment;
        if (tag.indexed) {
            path += std::to_string(level.counts[static_cast<size_t>(level.last)]);
            path += ']';
        }
        if (level.last == stopTag) break;
    }
    return path;
}

// ---- positions and errors ----

void XMLReader::openText(const std::string& path) { PositionTracker::setPath(*builder, path); }

void XMLReader::mark(const std::string& path)
{
    openText(path);
    PositionTracker::increment(*builder, 1);
}

void XMLReader::error(const char* message) { builder->handleError(message); }

void XMLReader::reportCaught(const std::exception& e)
{
    elementLeftUnread = true;
    std::string message = e.what();
    if (message.size() > MAX_MESSAGE) message.resize(MAX_MESSAGE);
    builder->handleError(message);
}

// ---- texts ----

bool XMLReader::readContent(std::string& content)
{
    content.clear();
    // A comment or processing instruction splits the text into several
    // nodes; reading the first alone cut a guard short without a word.
    for (;;) {
        const int type = nodeType();
        if (type == NODE_TEXT || type == NODE_CDATA || type == NODE_WHITESPACE ||
            type == NODE_SIGNIFICANT_WHITESPACE) {
            if (const xmlChar* value = xmlTextReaderConstValue(reader)) content += text(value);
        } else if (type == NODE_ENTITY_REFERENCE) {
            // Entities are never substituted while parsing, so the reference
            // stands for its replacement text here. Only internal entities
            // have one, and the entity guard bounds what they expand to; an
            // external one is never read, and leaving it out without a word
            // would change the text.
            const xmlNodePtr node = xmlTextReaderCurrentNode(reader);
            const auto* entity =
                node != nullptr ? reinterpret_cast<const xmlEntity*>(node->children) : nullptr;
            if (entity != nullptr && entity->type == XML_ENTITY_DECL &&
                entity->etype == XML_INTERNAL_GENERAL_ENTITY) {
                XmlString value(xmlNodeGetContent(node));
                if (value) content += text(value);
            } else {
                mark(buildXPath(Tag::NONE));
                const std::string name = node != nullptr && node->name ? text(node->name) : "";
                std::string message = "External entity not read: &" + name + ";";
                if (message.size() > MAX_MESSAGE) message.resize(MAX_MESSAGE);
                error(message.c_str());
            }
        } else if (type != NODE_COMMENT && type != NODE_PROCESSING_INSTRUCTION) {
            break;
        }
        advance();
    }
    return std::any_of(content.begin(), content.end(), [](char c) { return !isBlank(c); });
}

std::string XMLReader::readIdentifier(bool raw)
{
    std::string whole;
    if (!readContent(whole)) return std::string();
    openText(buildXPath(Tag::NONE));
    PositionTracker::increment(*builder, static_cast<uint32_t>(whole.size()));

    std::string result;
    if (raw) {
        result = whole;
    } else {
        size_t i = 0;
        while (i < whole.size() && isBlank(whole[i])) ++i;
        if (i == whole.size()) {
            error("Identifier expected");
            return std::string();
        }
        if (!isLetter(whole[i]) && whole[i] != '_') {
            error("Invalid identifier");
            return std::string();
        }
        const size_t start = i;
        while (i < whole.size() && (isLetter(whole[i]) || isDigit(whole[i]) || whole[i] == '_' ||
                                    whole[i] == '#' || whole[i] == '$')) {
            ++i;
        }
        result = whole.substr(start, i - start);
        while (i < whole.size() && isBlank(whole[i])) ++i;
        if (i != whole.size()) {
            error("Invalid identifier");
            return std::string();
        }
    }
    if (isKeyword(result.c_str(), NAME_KEYWORD_MASK)) {
        error("$Keywords_are_not_allowed_here");
        return std::string();
    }
    return result;
}

std::string XMLReader::readElementIdentifier(Tag tag, bool raw)
{
    if (!begin(tag, true)) return std::string();
    advance();
    return readIdentifier(raw);
}

std::string XMLReader::readName(bool required)
{
    std::string name = readElementIdentifier(Tag::NAME, required);
    if (required && name.empty()) error("$Instance_name_is_required");
    return name;
}

int32_t XMLReader::parseElementText(const char* value, int32_t part)
{
    return parseModelText(value, builder, newSyntax, part, buildXPath(Tag::NONE));
}

void XMLReader::readTextElement(Tag tag, int32_t part)
{
    if (!begin(tag, true)) return;
    advance();
    std::string content;
    if (readContent(content)) parseElementText(content.c_str(), part);
}

void XMLReader::readDeclaration() { readTextElement(Tag::DECLARATION, PART_DECLARATION); }

void XMLReader::readParameter() { readTextElement(Tag::PARAMETER, PART_PARAMETERS); }

// ---- references ----

void XMLReader::failReference(const char* attribute, const xmlChar* id, Tag holder)
{
    // The id alone would not tell the user which of many edges is broken:
    // the error points at the element that holds the reference.
    const std::string element = text(xmlTextReaderConstLocalName(reader));
    std::string message = "Missing reference: ";
    if (id == nullptr) {
        message += "the " + element + " has no \"" + attribute + "\" attribute";
    } else {
        switch (holder) {
        case Tag::TRANSITION: message += "no location or branch point"; break;
        case Tag::INIT: message += "no location"; break;
        default: message += "no instance"; break;
        }
        message += " has the id \"";
        message += text(id);
        message += '"';
    }
    if (message.size() > MAX_MESSAGE) message.resize(MAX_MESSAGE);
    mark(buildXPath(holder));
    fail(message.c_str());
}

std::string XMLReader::readReference(const char* attribute, Tag holder)
{
    XmlString id(xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>(attribute)));
    if (!id) failReference(attribute, nullptr, holder);
    auto it = ids.find(text(id));
    if (it == ids.end()) failReference(attribute, id.get(), holder);
    std::string name = it->second;
    id.reset();
    advance();
    return name;
}

std::string XMLReader::readSource(Tag holder)
{
    if (!begin(Tag::SOURCE)) fail("Missing source element");
    return readReference("ref", holder);
}

std::string XMLReader::readTarget(Tag holder)
{
    if (!begin(Tag::TARGET)) fail("Missing target element");
    return readReference("ref", holder);
}

std::string XMLReader::readAnchor()
{
    if (!begin(Tag::ANCHOR)) fail("Missing anchor element");
    return readReference("instanceid", Tag::UPDATE);
}

std::vector<std::string> XMLReader::readAnchors()
{
    std::vector<std::string> anchors;
    while (begin(Tag::ANCHOR)) anchors.push_back(readReference("instanceid", Tag::CONDITION));
    if (anchors.empty()) fail("Missing anchor element");
    return anchors;
}

int32_t XMLReader::readLscLocation()
{
    if (!begin(Tag::LSCLOCATION) || isEmptyElement()) fail("Missing LSC location");
    advance();
    std::string digits;
    if (!readContent(digits)) fail("Missing LSC location");
    openText(buildXPath(Tag::NONE));
    PositionTracker::increment(*builder, static_cast<uint32_t>(digits.size()));
    const long number = std::strtol(digits.c_str(), nullptr, 10);
    if (number == -1) fail("Missing LSC location");
    // Out-of-range numbers saturate instead of wrapping into other values.
    return static_cast<int32_t>(std::clamp<long>(number, INT32_MIN, INT32_MAX));
}

std::string XMLReader::takeId()
{
    XmlString id(xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("id")));
    if (!id) fail("Missing id attribute");
    return text(id);
}

// ---- labels ----

bool XMLReader::readLabel(bool required, const char* kindName)
{
    if (begin(Tag::LABEL, true)) {
        XmlString kind(xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("kind")));
        advance();
        std::string content;
        if (kind && readContent(content)) {
            static const struct {
                const char* kind;
                int32_t part;
            } parts[] = {
                {"invariant", PART_INVARIANT}, {"select", PART_SELECT},
                {"guard", PART_GUARD},         {"synchronisation", PART_SYNC},
                {"assignment", PART_ASSIGN},   {"probability", PART_PROBABILITY},
                {"message", PART_MESSAGE},     {"update", PART_UPDATE},
                {"condition", PART_CONDITION},
            };
            for (const auto& p : parts) {
                if (std::strcmp(text(kind), p.kind) == 0) {
                    parseElementText(content.c_str(), p.part);
                    break;
                }
            }
        }
        return true;
    }
    if (required) {
        openText(buildXPath(Tag::NONE));
        if (std::strcmp(kindName, "message") == 0) {
            error("$Message_label_is_required");
        } else if (std::strcmp(kindName, "update") == 0) {
            error("$Update_label_is_required");
        } else if (std::strcmp(kindName, "condition") == 0) {
            error("$Condition_label_is_required");
        }
    }
    return false;
}

int32_t XMLReader::readLocationLabel()
{
    if (!begin(Tag::LABEL, true)) return -1;
    XmlString kind(xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("kind")));
    advance();
    std::string content;
    if (!kind || !readContent(content)) return -1;
    const char* value = content.c_str();
    if (std::strcmp(text(kind), "invariant") == 0) {
        return parseElementText(value, PART_INVARIANT) == 0 ? 0 : -1;
    }
    if (std::strcmp(text(kind), "exponentialrate") == 0) {
        return parseElementText(value, PART_EXPONENTIALRATE) == 0 ? 1 : -1;
    }
    return -1;
}

// ---- templates ----

bool XMLReader::readTemplate()
{
    if (!begin(Tag::TEMPLATE, true)) return false;
    const std::string path = buildXPath(Tag::TEMPLATE);
    bool initRead = false;
    try {
        advance();
        const std::string name = readName(false);
        readParameter();
        mark(path);
        builder->procBegin(name.c_str(), true, "", "");
        readDeclaration();
        while (readLocation()) {}
        while (readBranchpoint()) {}
        mark(path);
        readInit();
        initRead = true;
        while (readTransition()) {}
        mark(path);
        builder->procEnd();
    } catch (const TypeException& e) {
        reportCaught(e);
    } catch (const EndOfDocument&) {
        // Looking for the template's elements ran to the end of the
        // document: the initial location is missing too.
        if (!initRead) {
            mark(path);
            error("$Missing_initial_location");
        }
        throw;
    }
    return true;
}

bool XMLReader::readLocation()
{
    if (!begin(Tag::LOCATION)) return false;
    try {
        const std::string path = buildXPath(Tag::LOCATION);
        const std::string id = takeId();
        advance();
        std::string name = readName(false);
        bool hasInvariant = false;
        bool hasRate = false;
        while (begin(Tag::LABEL, true)) {
            const int32_t r = readLocationLabel();
            if (r == 0) hasInvariant = true;
            if (r == 1) hasRate = true;
        }
        const bool urgent = begin(Tag::URGENT);
        if (urgent) advance();
        const bool committed = begin(Tag::COMMITTED);
        if (committed) advance();
        if (name.empty()) name = "_" + id;
        ids[id] = name;
        mark(path);
        builder->procState(name.c_str(), hasInvariant, hasRate);
        if (committed) builder->procStateCommit(name.c_str());
        if (urgent) builder->procStateUrgent(name.c_str());
    } catch (const TypeException& e) {
        reportCaught(e);
    }
    return true;
}

bool XMLReader::readBranchpoint()
{
    if (!begin(Tag::BRANCHPOINT)) return false;
    try {
        const std::string path = buildXPath(Tag::BRANCHPOINT);
        const std::string id = takeId();
        advance();
        const std::string name = "_" + id;
        ids[id] = name;
        mark(path);
        builder->procBranchpoint(name.c_str());
    } catch (const TypeException& e) {
        reportCaught(e);
    }
    return true;
}

void XMLReader::readInit()
{
    if (!begin(Tag::INIT)) {
        error("$Missing_initial_location");
        return;
    }
    XmlString ref(xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("ref")));
    if (ref) {
        auto it = ids.find(text(ref));
        if (it == ids.end()) failReference("ref", ref.get(), Tag::INIT);
        try {
            builder->procStateInit(it->second.c_str());
        } catch (const TypeException& e) {
            reportCaught(e);
        }
    } else {
        error("$Missing_initial_location");
    }
    ref.reset();
    advance();
}

bool XMLReader::readTransition()
{
    if (!begin(Tag::TRANSITION, true)) return false;
    try {
        bool controllable = true;
        if (XmlString c{xmlTextReaderGetAttribute(
                reader, reinterpret_cast<const xmlChar*>("controllable"))}) {
            controllable = std::strcmp(text(c), "true") == 0;
        }
        std::string action = "SKIP";
        if (XmlString a{
                xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("action"))}) {
            action = text(a);
        }
        advance();
        const std::string source = readSource(Tag::TRANSITION);
        const std::string target = readTarget(Tag::TRANSITION);
        builder->procEdgeBegin(source.c_str(), target.c_str(), controllable, action.c_str());
        while (readLabel(false, "")) {}
        while (begin(Tag::NAIL, true)) advance();
        builder->procEdgeEnd(source.c_str(), target.c_str());
    } catch (const TypeException& e) {
        reportCaught(e);
    }
    return true;
}

// ---- scenarios ----

bool XMLReader::isInPrechart(int32_t location) const
{
    // Without a prechart nothing is in it, whatever the location.
    return prechartLocation != -1 && location < prechartLocation;
}

bool XMLReader::readLscTemplate()
{
    if (!begin(Tag::LSC, true)) return false;
    try {
        const std::string path = buildXPath(Tag::LSC);
        advance();
        const std::string name = readName(false);
        if (auto* abstract = dynamic_cast<AbstractBuilder*>(builder)) {
            abstract->lscTemplateNames.push_back(name);
        }
        readParameter();
        chartType = readElementIdentifier(Tag::TYPE, false);
        chartMode = readElementIdentifier(Tag::MODE, false);
        mark(path);
        builder->procBegin(name.c_str(), false, chartType, chartMode);
        readDeclaration();
        while (begin(Tag::YLOCCOORD, true)) advance();
        while (readInstance()) {}
        readPrechart();
        while (readMessage()) {}
        while (readCondition()) {}
        while (readLscUpdate()) {}
        mark(path);
        builder->procEnd();
    } catch (const TypeException& e) {
        reportCaught(e);
    }
    return true;
}

bool XMLReader::readInstance()
{
    if (!begin(Tag::INSTANCE)) return false;
    try {
        const std::string path = buildXPath(Tag::INSTANCE);
        const std::string id = takeId();
        advance();
        mark(path);
        const std::string name = readName(true);
        ids[id] = name;
        mark(path);
        builder->procInstanceLine();
        parseElementText(name.c_str(), PART_INSTANCELINE);
    } catch (const TypeException& e) {
        reportCaught(e);
    }
    return true;
}

void XMLReader::readPrechart()
{
    try {
        if (!begin(Tag::PRECHART)) {
            prechartLocation = -1;
            builder->hasPrechart(false);
            return;
        }
        const std::string path = buildXPath(Tag::PRECHART);
        advance();
        prechartLocation = readLscLocation();
        if (strcasecmp(chartType.c_str(), "existential") == 0) {
            mark(path);
            error("$Existential_charts_must_not_have_prechart");
        }
        builder->hasPrechart(true);
    } catch (const TypeException& e) {
        reportCaught(e);
    }
}

bool XMLReader::readMessage()
{
    if (!begin(Tag::MESSAGE, true)) return false;
    try {
        const std::string path = buildXPath(Tag::MESSAGE);
        advance();
        const std::string source = readSource(Tag::MESSAGE);
        const std::string target = readTarget(Tag::MESSAGE);
        const int32_t location = readLscLocation();
        const bool inPrechart = isInPrechart(location);
        mark(path);
        builder->procMessage(source.c_str(), target.c_str(), location, inPrechart);
        mark(path);
        readLabel(true, "message");
    } catch (const TypeException& e) {
        reportCaught(e);
    }
    return true;
}

bool XMLReader::readCondition()
{
    if (!begin(Tag::CONDITION, true)) return false;
    try {
        const std::string path = buildXPath(Tag::CONDITION);
        advance();
        const std::vector<std::string> anchors = readAnchors();
        const int32_t location = readLscLocation();
        const bool inPrechart = isInPrechart(location);
        mark(path);
        if (!begin(Tag::TEMPERATURE, true)) fail("Missing temperature");
        advance();
        const std::string temperature = readIdentifier(false);
        const bool hot = temperature == "hot";
        builder->procCondition(anchors, location, inPrechart, hot);
        readLabel(true, "condition");
    } catch (const TypeException& e) {
        reportCaught(e);
    }
    return true;
}

bool XMLReader::readLscUpdate()
{
    if (!begin(Tag::UPDATE, true)) return false;
    try {
        const std::string path = buildXPath(Tag::UPDATE);
        advance();
        const std::string anchor = readAnchor();
        const int32_t location = readLscLocation();
        const bool inPrechart = isInPrechart(location);
        mark(path);
        builder->procLscUpdate(anchor.c_str(), location, inPrechart);
        readLabel(true, "update");
    } catch (const TypeException& e) {
        reportCaught(e);
    }
    return true;
}

// ---- instantiation, system, queries ----

void XMLReader::readInstantiation()
{
    if (!begin(Tag::INSTANTIATION)) return;
    // An empty element has no text: what follows it is its parent's.
    const bool empty = isEmptyElement();
    advance();
    std::string content;
    if (!empty && !readContent(content)) content.clear();
    parseElementText(content.c_str(), PART_INSTANTIATION);
}

bool XMLReader::readSystem()
{
    if (!begin(Tag::SYSTEM)) {
        // After an element reader gave up, the children it left unread
        // stop the walk: its error says what is wrong.
        if (elementLeftUnread) {
            reportMissingSystem();
            return true;
        }
        // The walk stopped at an element it has no step for. When the
        // system element comes later, what the user must mend is the
        // order, not a missing system.
        const std::string path = buildXPath(Tag::NONE);
        const std::string message = misplacedElement();
        do {
            advance();
        } while (nodeType() != NODE_ELEMENT || currentTag() != Tag::SYSTEM);
        mark(path);
        error(message.c_str());
        return false;
    }
    // An empty element has no text: what follows it is its parent's.
    const bool empty = isEmptyElement();
    advance();
    std::string content;
    if (!empty && !readContent(content)) content.clear();
    parseElementText(content.c_str(), PART_SYSTEM);
    while (!isEnd(Tag::SYSTEM)) advance();
    return true;
}

std::string XMLReader::misplacedElement() const
{
    // The order of the children the walk takes, for the elements whose
    // children it reads in a fixed order.
    static const struct {
        Tag parent;
        const char* what;
        std::vector<Tag> order;
    } orders[] = {
        {Tag::NTA,
         "a model",
         {Tag::DECLARATION, Tag::TEMPLATE, Tag::LSC, Tag::INSTANTIATION, Tag::SYSTEM,
          Tag::QUERIES}},
        {Tag::PROJECT,
         "a model",
         {Tag::DECLARATION, Tag::TEMPLATE, Tag::LSC, Tag::INSTANTIATION, Tag::SYSTEM,
          Tag::QUERIES}},
        {Tag::TEMPLATE,
         "a template",
         {Tag::NAME, Tag::PARAMETER, Tag::DECLARATION, Tag::LOCATION, Tag::BRANCHPOINT, Tag::INIT,
          Tag::TRANSITION}},
        {Tag::LOCATION, "a location", {Tag::NAME, Tag::LABEL, Tag::URGENT, Tag::COMMITTED}},
        {Tag::TRANSITION, "a transition", {Tag::SOURCE, Tag::TARGET, Tag::LABEL, Tag::NAIL}},
        {Tag::LSC,
         "a chart",
         {Tag::NAME, Tag::PARAMETER, Tag::TYPE, Tag::MODE, Tag::DECLARATION, Tag::YLOCCOORD,
          Tag::INSTANCE, Tag::PRECHART, Tag::MESSAGE, Tag::CONDITION, Tag::UPDATE}},
        {Tag::MESSAGE, "a message", {Tag::SOURCE, Tag::TARGET, Tag::LSCLOCATION, Tag::LABEL}},
        {Tag::CONDITION,
         "a condition",
         {Tag::ANCHOR, Tag::LSCLOCATION, Tag::TEMPERATURE, Tag::LABEL}},
        {Tag::UPDATE, "an update", {Tag::ANCHOR, Tag::LSCLOCATION, Tag::LABEL}},
    };
    const Tag element = levels.size() >= 2 ? levels[levels.size() - 2].last : Tag::NONE;
    const Tag parent = levels.size() >= 3 ? levels[levels.size() - 3].last : Tag::NONE;
    const char* name = element == Tag::NONE ? "?" : info(element).name;
    for (const auto& o : orders) {
        if (o.parent != parent) continue;
        const bool known = std::find(o.order.begin(), o.order.end(), element) != o.order.end();
        std::string message = std::string("The element ") + name +
                              (known ? " is out of order" : " is not expected here") +
                              ": the elements of " + o.what + " come in the order ";
        for (size_t i = 0; i < o.order.size(); ++i) {
            if (i > 0) message += ", ";
            message += info(o.order[i]).name;
        }
        return message;
    }
    return std::string("The element ") + name + " is not expected here";
}

void XMLReader::readQueries()
{
    if (!begin(Tag::QUERIES)) {
        // Only queries follow the system. A part of the model placed after
        // it would be left out of the model without a word; other elements
        // a tool may add there stay ignored.
        const Tag tag = currentTag();
        if (tag == Tag::DECLARATION || tag == Tag::TEMPLATE || tag == Tag::LSC ||
            tag == Tag::INSTANTIATION || tag == Tag::SYSTEM) {
            const std::string path = buildXPath(Tag::NONE);
            const std::string message = misplacedElement();
            mark(path);
            error(message.c_str());
        }
        return;
    }
    // An empty list has no end for the loop below to find.
    if (isEmptyElement()) return;
    for (;;) {
        advance();
        if (isEnd(Tag::QUERIES)) break;
        if (!readQuery()) break;
    }
}

bool XMLReader::readQuery()
{
    if (!begin(Tag::QUERY)) return false;
    builder->queryBegin();
    if (isEmptyElement()) {
        // Nothing inside; the caller's advance steps over it.
        builder->queryEnd();
        return true;
    }
    advance();
    // The formula and the comment are looked for inside this query only:
    // a query without comment must neither take the next query's elements
    // nor run off the end of the document.
    if (beginWithin(Tag::FORMULA, Tag::QUERY)) {
        const std::string path = buildXPath(Tag::FORMULA);
        const bool empty = isEmptyElement();
        advance();
        std::string formula;
        const bool hasText = !empty && readContent(formula);
        builder->queryFormula(hasText ? formula.c_str() : nullptr, path.c_str());
    }
    if (beginWithin(Tag::COMMENT, Tag::QUERY)) {
        const bool empty = isEmptyElement();
        advance();
        std::string comment;
        const bool hasText = !empty && readContent(comment);
        builder->queryComment(hasText ? comment.c_str() : nullptr);
    }
    builder->queryEnd();
    while (!isEnd(Tag::QUERY)) advance();
    return true;
}

// ---- the document ----

void XMLReader::readDocument()
{
    try {
        if (begin(Tag::NTA, true)) {
            rootIsNta = true;
        } else if (begin(Tag::PROJECT, true)) {
            rootIsNta = false;
        } else {
            fail("Missing nta or project element");
        }
        advance();
        readDeclaration();
        while (readTemplate()) {}
        while (readLscTemplate()) {}
        readInstantiation();
        if (!readSystem()) {
            builder->done();
            return;
        }
    } catch (const EndOfDocument&) {
        // The document ended while the walk still looked for the elements
        // in front of the system, an empty root included: the system is
        // what the user must add.
        const Tag root = levels.front().last;
        if (root != Tag::NTA && root != Tag::PROJECT) throw;
        rootIsNta = root == Tag::NTA;
        reportMissingSystem();
        builder->done();
        return;
    }
    advance();
    if (!isEnd(rootIsNta ? Tag::NTA : Tag::PROJECT)) readQueries();
    builder->done();
}

void XMLReader::reportMissingSystem()
{
    mark(buildXPath(rootIsNta ? Tag::NTA : Tag::PROJECT));
    error("$Missing_system_tag");
}

} // namespace VORN
