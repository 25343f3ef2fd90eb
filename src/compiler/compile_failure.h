#pragma once

// The compile error of an expression, placed at its span in the source.

#include <string>

#include "base/compile_error.h"
#include "modellib/expression.h"

namespace compiling {

[[noreturn]] inline void fail(const VORN::expression_t& e, const std::string& message)
{
    const VORN::srcspan_t p = e.getPosition();
    throw CompileError(message, p.start, p.end);
}

// A model larger than the tables of the compiled system can hold.
[[noreturn]] inline void sizeLimit() { throw CompileError("$Size_limit_exceeded"); }

inline bool hasType(const VORN::expression_t& e, VORN::nodekind_t kind)
{
    return e.getType().is(kind);
}

// A clock itself rather than a value computed from clocks (an identifier,
// array element or record member of clock type): its value is the clock's
// number.
inline bool isPlainClock(const VORN::expression_t& e)
{
    using K = VORN::nodekind_t;
    const K kind = e.getKind();
    if (kind == K::DYNAMIC_EVAL) return hasType(e, K::CLOCK);
    return (kind == K::IDENTIFIER || kind == K::ARRAY || kind == K::DOT) && hasType(e, K::CLOCK);
}

} // namespace compiling
