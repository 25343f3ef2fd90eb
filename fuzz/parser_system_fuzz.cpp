// Fuzz target of the parser driving the system builder over one document.
// An input is a sequence of texts separated by zero bytes; the first byte of
// each text chooses its part code and syntax, and all texts go to the same
// builder, as the texts of one model document do. A text of the last part
// slot is a query text: its properties are built over the document so far
// and checked by a type checker of it.

#include <cstddef>
#include <cstdint>
#include <string>

#include <vector>

#include "modellib/builder.h"
#include "modellib/expressionbuilder.h"
#include "modellib/parser.h"
#include "modellib/system.h"
#include "modellib/systembuilder.h"
#include "modellib/typechecker.h"

namespace {

const int parts[] = {
    VORN::PART_DECLARATION,
    VORN::PART_INSTANTIATION,
    VORN::PART_SYSTEM,
    VORN::PART_PARAMETERS,
    VORN::PART_INVARIANT,
    VORN::PART_EXPONENTIALRATE,
    VORN::PART_SELECT,
    VORN::PART_GUARD,
    VORN::PART_SYNC,
    VORN::PART_ASSIGN,
    VORN::PART_PROBABILITY,
    VORN::PART_INSTANCELINE,
    VORN::PART_MESSAGE,
    VORN::PART_UPDATE,
    VORN::PART_CONDITION,
    0, // queries
};

// Keeps the properties of a query text, as the verifier's query builder does.
class PropertyKeeper : public VORN::ExpressionBuilder {
public:
    using VORN::ExpressionBuilder::ExpressionBuilder;
    void property() override { properties.push_back(popExpression("property")); }
    void scenario(const char*) override {}

    std::vector<VORN::expression_t> properties;
};

void checkQueries(VORN::TimedAutomataSystem& document, const std::string& text)
{
    PropertyKeeper queries(document);
    VORN::parseQueryText(text.c_str(), &queries, "/fuzz/query");
    VORN::TypeChecker checker(document, 0);
    for (const VORN::expression_t& property : queries.properties) {
        checker.checkProperty(property);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VORN::TimedAutomataSystem document;
    VORN::SystemBuilder builder(document);
    size_t begin = 0;
    while (begin < size) {
        size_t end = begin;
        while (end < size && data[end] != 0) {
            ++end;
        }
        if (end > begin) {
            const uint8_t selector = data[begin];
            std::string text(reinterpret_cast<const char*>(data + begin + 1), end - begin - 1);
            try {
                if (parts[selector & 15] == 0) {
                    checkQueries(document, text);
                } else {
                    VORN::parseModelText(text.c_str(), &builder, (selector & 16) == 0,
                                         parts[selector & 15], "/fuzz");
                }
            } catch (const VORN::NotSupportedException&) {
                // A refusal ends the load with an error; it is no fault.
                return 0;
            }
        }
        begin = end + 1;
    }
    return 0;
}
