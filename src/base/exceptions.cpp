/*
 * Fills the fixed message buffers of the formatted errors and sets up the texts and positions that
 * the other errors carry. The printf-style constructors share one macro and go through format(),
 * whereas SuccessorException copies its texts literally and owns two of them on the C heap.
 */
#include "base/exceptions.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

// The text is cut to 255 characters so that the terminating null still fits.
void KelmirException::format(const char* fmt, va_list args) noexcept
{
    std::vsnprintf(message, sizeof(message), fmt, args);
}

#define KELMIR_FORMATTING_CTOR(Class)                                                              \
    Class::Class(const char* fmt, ...) noexcept                                                    \
    {                                                                                              \
        va_list args;                                                                              \
        va_start(args, fmt);                                                                       \
        format(fmt, args);                                                                         \
        va_end(args);                                                                              \
    }

KELMIR_FORMATTING_CTOR(SystemException)
KELMIR_FORMATTING_CTOR(ModelFailure)

#undef KELMIR_FORMATTING_CTOR

namespace {
// Null is stored as an empty string, so the getters can return the pointer as it is. The copy
// comes from malloc and must be released with free.
char* copyText(const char* text)
{
    char* copy = strdup(text ? text : "");
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}
} // namespace

SuccessorException::SuccessorException(const char* state, const char* context, const char* message)
    : state(copyText(state)), context(copyText(context))
{
    // The "%s" keeps a percent sign in the message from being read as a conversion.
    std::snprintf(this->message, sizeof(this->message), "%s", message ? message : "");
}

// Copies both strings, because each object frees its own in the destructor. The base starts with
// an empty message, so the text is copied over separately.
SuccessorException::SuccessorException(const SuccessorException& other)
    : ModelFailure(), state(copyText(other.state)), context(copyText(other.context))
{
    std::memcpy(message, other.message, sizeof(message));
}

SuccessorException::~SuccessorException()
{
    std::free(state);
    std::free(context);
}

CannotEvaluateExpression::CannotEvaluateExpression(const std::string& message, int32_t start,
                                                   int32_t end, int32_t stateId,
                                                   std::string context)
    : ClientError(message), start(start), end(end), stateId(stateId), context(std::move(context))
{}

CannotEvaluateExpression::CannotEvaluateExpression(const std::string& message)
    : CannotEvaluateExpression(message, NO_START, NO_END)
{}

// The message is fixed; the invariant's text travels beside it for the handler to show.
InitialStateUndefinedException::InitialStateUndefinedException(int32_t start, int32_t end,
                                                               std::string invariantText)
    : ClientError("Invalid invariant for this state"),
      start(start),
      end(end),
      invariantText(std::move(invariantText))
{}
