// Fuzz target of the parser entry points. The first byte of an input chooses
// the entry point, the part code, the syntax and a builder operation that
// throws a TypeException; the rest is the text.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "modellib/builder.h"
#include "modellib/parser.h"
#include "parser_recorder.h"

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

const char* const throwing[] = {
    "",        "exprId",    "typeDuplicate", "exprBinary",
    "declVar", "procState", "procEdgeBegin", "exprCallEnd",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    const int part = parts[selector & 15];
    const bool newSyntax = (selector & 16) == 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    kelmir_test::RecordingBuilder builder;
    builder.typeNames = {"T", "S", "int"};
    builder.throwOn = throwing[selector >> 5];
    try {
        if (part == 0) {
            VORN::parseQueryText(text.c_str(), &builder, "/fuzz");
        } else {
            VORN::parseModelText(text.c_str(), &builder, newSyntax, part, "/fuzz");
        }
    } catch (const VORN::NotSupportedException&) {
        // The recording builder implements everything; nothing may refuse.
        __builtin_trap();
    }
    return 0;
}
