// Fuzz target of the XML model reader. The first byte of an input chooses
// the road (a recording builder under the reader alone, or the whole loading
// entry with the system builder and the type checker), the syntax and a
// builder operation that throws a TypeException; the rest is the document.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include <libxml/parser.h>

#include "modellib/builder.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "modellib/xmlreader.h"
#include "parser_recorder.h"

namespace {

const char* const throwing[] = {
    "",
    "procState",
    "procEdgeBegin",
    "procBegin",
    "procMessage",
    "procCondition",
    "hasPrechart",
    "procStateInit",
};

void silent(void*, const char*, ...) {}

// The reader passes libxml2's errors on to standard error, several for most
// fuzzed documents; they would bury the fuzzer's own progress lines. glibc
// lets the stderr stream be reassigned, so while one input is read it writes
// to /dev/null. libFuzzer writes through the stream it took at start-up and
// the sanitizers write to the descriptor itself, so their reports still
// reach the terminal.
class QuietStandardError {
public:
    QuietStandardError() : saved(stderr)
    {
        static FILE* const sink = std::fopen("/dev/null", "w");
        if (sink != nullptr) stderr = sink;
    }
    ~QuietStandardError() { stderr = saved; }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    FILE* saved;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool silenced = (xmlSetGenericErrorFunc(nullptr, silent), true);
    (void)silenced;
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    const bool newSyntax = (selector & 8) == 0;
    const bool wholeLoad = (selector & 16) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    QuietStandardError quiet;

    if (wholeLoad) {
        // The loading entry turns every exception of bad input into an
        // error of the document; only memory exhaustion may leave it.
        VORN::TimedAutomataSystem system;
        try {
            VORN::loadXmlModelText(text, system, newSyntax);
        } catch (const std::bad_alloc&) {
        } catch (...) {
            __builtin_trap();
        }
        return 0;
    }

    kelmir_test::RecordingBuilder builder;
    builder.typeNames = {"T", "S"};
    builder.throwOn = throwing[selector & 7];
    try {
        VORN::readXmlModelText(text, &builder, newSyntax);
    } catch (const VORN::NotSupportedException&) {
        // The recording builder implements every operation.
        __builtin_trap();
    } catch (const std::exception&) {
        // Structural errors, and TypeExceptions outside the guarded steps.
    }
    return 0;
}
