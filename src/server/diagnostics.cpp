#include "server/diagnostics.h"

#include "modellib/documenttext.h"
#include "modellib/system.h"
#include "server/protocol.h"

#include <cstdint>
#include <limits>
#include <ostream>

namespace server {

void writeErrorBlock(const VORN::diagnostic_t& record, const std::string* source)
{
    std::ostream& out = protocolOutput();
    writeBlock(echoedText(record.start.path));
    const uint32_t spanStart = static_cast<uint32_t>(record.span.start);
    const uint32_t spanEnd = static_cast<uint32_t>(record.span.end);
    // Besides a span before its line records, a record at no particular
    // place (the span that ends at the largest int) has no lines to show,
    // and neither has one whose numbers would not fit the int the client
    // reads them into.
    const uint32_t intMax = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    const bool unresolvable = spanStart < record.start.position || spanEnd < record.end.position ||
                              spanEnd == intMax || record.start.line < 0 || record.end.line < 0 ||
                              spanStart - record.start.position >= intMax ||
                              spanEnd - record.end.position >= intMax;
    if (unresolvable) {
        out << "0 1 0 2147483647\n";
        writeBlock(echoedText(record.message));
        writeBlock(echoedText(record.context));
        return;
    }
    out << static_cast<uint32_t>(record.start.line) << ' '
        << (spanStart - record.start.position + 1) << ' ' << static_cast<uint32_t>(record.end.line)
        << ' ' << (spanEnd - record.end.position + 1) << '\n';
    writeBlock(echoedText(record.message));
    if (!record.start.path.empty()) {
        writeBlock(echoedText(record.context));
    } else if (source != nullptr) {
        const bool placed = spanStart != 0 && spanEnd != 0 && record.start.position != 0;
        writeBlock(echoedText(placed ? sourceAt(record, *source) : std::string_view(*source)));
    } else {
        writeBlock("(bug: lost path to error context)");
    }
}

std::string_view sourceAt(const VORN::diagnostic_t& record, std::string_view source)
{
    const auto spanStart = static_cast<uint32_t>(record.span.start);
    const auto spanEnd = static_cast<uint32_t>(record.span.end);
    if (spanStart == 0 || spanStart < record.start.position) return {};
    // The span is taken on trust from the record only as far as the text
    // reaches.
    const std::size_t offset = spanStart - record.start.position;
    const std::size_t length = spanEnd - spanStart;
    return offset < source.size() ? source.substr(offset, length) : std::string_view();
}

void nameAsWritten(VORN::diagnostic_t& record, std::string_view written)
{
    const std::string& named = record.context;
    std::string& message = record.message;
    if (named.empty() || written.empty() || named.size() > message.size() ||
        message.compare(message.size() - named.size(), named.size(), named) != 0)
        return;
    message.replace(message.size() - named.size(), named.size(), written);
    record.context = std::string(written);
}

void writeDiagnostics(std::string_view heading, const std::vector<VORN::diagnostic_t>& records,
                      const std::string& leftOut)
{
    std::ostream& out = protocolOutput();
    for (const VORN::diagnostic_t& record : records) {
        out << heading << '\n';
        writeErrorBlock(record);
    }
    if (leftOut.empty()) return;
    // One record more, at no place, keeps the reply in the client's grammar.
    VORN::diagnostic_t summary;
    summary.message = leftOut;
    out << heading << '\n';
    writeErrorBlock(summary);
}

std::string leftOutErrors(const VORN::TimedAutomataSystem& document)
{
    // The parser stops at the first error the document leaves out.
    if (document.getOmittedErrors() == 0) return {};
    return "More than " + std::to_string(VORN::TimedAutomataSystem::maxDiagnostics) +
           " errors: the rest of the document was not read";
}

std::string leftOutWarnings(const VORN::TimedAutomataSystem& document)
{
    const uint64_t n = document.getOmittedWarnings();
    if (n == 0) return {};
    return std::to_string(n) + (n == 1 ? " more warning is" : " more warnings are") + " not shown";
}

VORN::diagnostic_t makeDiagnostic(const VORN::TimedAutomataSystem& document, int32_t start,
                                  int32_t end, std::string message, std::string context)
{
    VORN::diagnostic_t record;
    if (!document.getPositions().empty()) {
        record.start = document.findPosition(static_cast<uint32_t>(start));
        record.end = document.findPosition(static_cast<uint32_t>(end));
    }
    record.span = VORN::srcspan_t(start, end);
    record.message = std::move(message);
    record.context = std::move(context);
    return record;
}

std::string runtimeContext(VORN::TimedAutomataSystem* document, int32_t start, int32_t end,
                           const std::string& context)
{
    if (!context.empty() || document == nullptr) return context;
    // While a model loads its texts are at hand: the place's own text.
    const VORN::srcspan_t span(start, end);
    std::string text = document->sourceTextOf(span);
    if (!text.empty()) return text;
    return VORN::expressionTextAt(*document, span);
}

} // namespace server
