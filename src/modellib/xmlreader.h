#pragma once

// The reader of model documents in XML. It walks the document once, front to
// back, with libxml2's pull reader: the structure (templates, locations,
// branch points, edges, scenario parts, queries) becomes builder calls, and
// every label and declaration text goes to the text parser with the part
// code that says what it is and with an XPath-like path of its element, so
// that later errors in the text can point at the element.
//
// The reader is a forward-only scanner over element starts: each read step
// looks at the next element start in document order, whatever its depth, and
// takes it when it has the tag the step wants or leaves it for a later step.
// The document structure is enforced only as far as the order of the steps
// enforces it; end tags are checked for proper nesting.
//
// Structural errors are thrown as std::runtime_error; model errors go to the
// builder and the reading goes on.

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <libxml/xmlreader.h>

#include "base/exceptions.h"

namespace VORN {

class ParserBuilder;

// A document that libxml2 could not read: the reason and line of its first
// error, as "XML line 7: Opening and ending tag mismatch: ...". Such an error
// has no place in the model's texts.
class XmlDocumentError : public ClientError {
public:
    using ClientError::ClientError;
};

// Reads a whole model document into the builder; newSyntax is handed to the
// text parser unchanged. A document in UTF-16 is read as the UTF-8 it
// converts to; any other ends at its first NUL byte. Returns 0, or -1 when no pull reader could be made
// over the text. Throws std::runtime_error for structural errors (unknown
// element, bad nesting, truncated document, missing reference, entities that
// expand out of proportion), XmlDocumentError instead when libxml2 reported
// an error before the reading failed, std::logic_error when
// a path through a "comment" element is asked for, and lets every builder
// exception other than TypeException through. The builder keeps what it
// received until then.
int32_t readXmlModelText(const std::string& text, ParserBuilder* builder, bool newSyntax);

class XMLReader {
public:
    // The elements the reader knows; every other element name is an error.
    enum class Tag : uint8_t {
        NTA,
        IMPORTS,
        DECLARATION,
        TEMPLATE,
        INSTANTIATION,
        SYSTEM,
        NAME,
        PARAMETER,
        LOCATION,
        INIT,
        TRANSITION,
        URGENT,
        COMMITTED,
        BRANCHPOINT,
        SOURCE,
        TARGET,
        LABEL,
        NAIL,
        LSC,
        TYPE,
        MODE,
        YLOCCOORD,
        LSCLOCATION,
        PRECHART,
        INSTANCE,
        TEMPERATURE,
        MESSAGE,
        CONDITION,
        UPDATE,
        ANCHOR,
        SBML,
        QUERIES,
        QUERY,
        FORMULA,
        COMMENT,
        PROJECT,
        NONE // matches no element: a path through every open element
    };
    static constexpr size_t TAG_COUNT = static_cast<size_t>(Tag::NONE);

    // The code of an element name (exact, case-sensitive), or NONE.
    static Tag lookupTag(const char* name);

    // Takes over the pull reader (freed by the destructor) and advances once,
    // so that the reader stands on the first node of the document.
    // The text, when given, only serves to say why a broken document could
    // not be read; it must outlive the reader.
    XMLReader(xmlTextReaderPtr reader, ParserBuilder* builder, bool newSyntax,
              const char* text = nullptr);
    virtual ~XMLReader();
    XMLReader(const XMLReader&) = delete;
    XMLReader& operator=(const XMLReader&) = delete;

    void readDocument();

private:
    // The children started so far at one depth: the last one and how many of
    // each tag (the 1-based index of an indexed path segment).
    struct Level {
        Tag last = Tag::NONE;
        std::array<uint32_t, TAG_COUNT> counts{};
    };

    // Prints an error of libxml2 and stops the parse after too many.
    static void xmlError(void* arg, xmlErrorPtr error);

    int nodeType() const;
    bool isEmptyElement() const;
    Tag currentTag() const;
    void advance();
    bool begin(Tag tag, bool skipEmpty = false);
    bool isEnd(Tag tag);
    // begin without skipEmpty that gives up at the end of the parent element.
    bool beginWithin(Tag tag, Tag parent);
    bool isInPrechart(int32_t location) const;
    std::string buildXPath(Tag stopTag) const;

    void openText(const std::string& path);
    void mark(const std::string& path);
    void error(const char* message);
    void reportCaught(const std::exception& e);

    // The text of the element the cursor has just entered, as XML means it:
    // its text, CDATA and the replacement text of its entity references,
    // joined in document order, without its comments and processing
    // instructions. Leaves the cursor on the node after that text (a child
    // element or the element's end). False when the text is blank.
    bool readContent(std::string& content);
    std::string readIdentifier(bool raw);
    std::string readElementIdentifier(Tag tag, bool raw);
    std::string readName(bool required);
    int32_t parseElementText(const char* text, int32_t part);
    // A reference names the id of an element read before; holder is the
    // element the error points at when it does not.
    std::string readReference(const char* attribute, Tag holder);
    [[noreturn]] void failReference(const char* attribute, const xmlChar* id, Tag holder);
    std::string readSource(Tag holder);
    std::string readTarget(Tag holder);
    std::string readAnchor();
    std::vector<std::string> readAnchors();
    int32_t readLscLocation();
    bool readLabel(bool required, const char* kindName);
    int32_t readLocationLabel();
    std::string takeId();

    void readTextElement(Tag tag, int32_t part);
    void readDeclaration();
    void readParameter();
    bool readTemplate();
    bool readLocation();
    bool readBranchpoint();
    void readInit();
    bool readTransition();
    bool readLscTemplate();
    bool readInstance();
    void readPrechart();
    bool readMessage();
    bool readCondition();
    bool readLscUpdate();
    void readInstantiation();
    // False when the walk stopped at an element out of order (reported):
    // nothing more is read then.
    bool readSystem();
    std::string misplacedElement() const;
    void reportMissingSystem();
    void readQueries();
    bool readQuery();

    xmlTextReaderPtr reader;
    std::map<std::string, std::string> ids; // id attribute -> name
    ParserBuilder* builder;
    bool newSyntax;
    std::vector<Level> levels; // one per open element, plus the root level
    bool rootIsNta = true;
    int32_t prechartLocation = -1;
    std::string chartType;
    std::string chartMode;
    int xmlErrors = 0; // errors libxml2 reported so far
    bool gaveUp = false;
    std::string firstXmlError;      // "XML line N: reason" of the first one
    std::string firstXmlReason;     // the reason alone
    bool elementLeftUnread = false; // an element reader gave up on a caught error
    const char* documentText;       // null when not given

public:
    // Why the document could not be read, after libxml2 reported an error:
    // its first reason, except where that reason misleads (the pull reader
    // calls a document that has no element at all empty, and one that ends
    // inside an element one with extra content at its end). Empty when
    // libxml2 reported nothing.
    std::string describeXmlError() const;
};

} // namespace VORN
